// The HX back end's JEOL column control against the simulated column's front
// end over a real serial line (a pty pair made by the peer program), with the
// motion controller and boards simulated in-process.
#include "SimPeerProcess.h"
#include "TestSupport.h"
#include "backends/hx/CodeHX.h"
#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"
#include "sim/SimInstrument.h"
#include "sim/SimProgramDir.h"
#include "sim/drivers/SimDrivers.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>

namespace {

// The program side with the simulated libraries, and the column's peer.
struct ColumnRig {
    // Owns the temporary program folder and the Context that c() hands out, so every setting below
    // goes into that Context.
    TestBench bench;
    SimPeerProcess peer;
    Context& c() { return bench.c(); }

    // Settings are overwritten only after SimLoadProgramDir has filled c().settings from the
    // copied program files, so the values below replace what those files hold rather than being
    // replaced by them.
    void setUp()
    {
        SimDriverOptionsOf() = SimDriverOptions{};
        CopyProgramFiles(bench.dir.path());
        ASSERT_TRUE(SimPeerProcess::fit(1, bench.dir.path()));
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        Settings& s = c().settings;
        c().model.interfaceType = s.InterfaceType = 1;
        s.MotionControllerLibrary = s.CounterTimerLibrary = s.PHALibrary = QStringLiteral("simulated");
        s.CounterTimerType = 0;
        // One second, the wait named in the silence case's expected message, "within 1 seconds".
        s.SerialTimeout = 1.0f;
        s.OperatingVoltagePresent = s.BeamCurrentPresent = s.BeamSizePresent = true;
        s.OperatingVoltageType = 1;
        s.BeamCurrentType = s.BeamSizeType = 2;
        s.MagnificationPresent = true;
        s.MagnificationType = 1;
        s.ColumnConditionPresent = true;
        s.ColumnConditionType = 1;
        c().flags.interfaceEnabled = true;
    }

    // The peer starts first, with any extra arguments such as the fault pair. Only then is its
    // endpoint named as the serial device, so RealTimeInitInterface, which runs next, finds the
    // peer in the settings.
    void start(const QStringList& extra = {})
    {
        QString error;
        ASSERT_TRUE(peer.start(1, bench.dir.path(), bench.path(QStringLiteral("transcript")), extra, error))
            << error.toStdString();
        c().settings.SerialDevice = peer.endpoint;
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << bench.ui().lastText().toStdString();
    }
    // A reference dynamic_cast throws std::bad_cast when the loaded back end is not an
    // HXInterface, so a wrong interface type fails at once instead of yielding a null pointer.
    HXInterface& hx() { return dynamic_cast<HXInterface&>(*c().rt.backend); }
    // The cup is in or the beam blanked.
    bool beamOff()
    {
        const auto sim = SimDriverInstrument(c());
        return sim->blanked() || sim->faradayIn();
    }
    // The commands the column received, without their line ends.
    QStringList commands() const { return peer.requests(); }
};

// gtest skips the test body when SetUp records a fatal failure, and TearDown stops the peer even
// when the body failed.
struct HXColumn : ::testing::Test, ColumnRig {
    void SetUp() override { setUp(); }
    void TearDown() override { peer.stop(); }
};

// Each case runs in its own ColumnRig with a freshly started peer, so the command list, the error
// flag and the beam state start clean.
TEST_F(HXColumn, EachCommandIsSentAndCheckedAsTheColumnExpects)
{
    struct Case {
        const char* name;
        std::function<void(Context&, HXInterface&)> act;
        QStringList sent;  // after start-up
        QString message;   // the failure, or empty
    };
    // With the gun found off, the gun state is queried, switched on and queried again before the
    // voltage is read and set. An HT request past 50 sends only the HT query before failing. An
    // out-of-range beam size, or a column condition of 11 or abc, sends nothing at all. 50.8 nA is
    // the eighth entry of the condenser table below, hence CL 8.
    const Case cases[] = {
        {"voltage, gun off at first",
         [](Context& c, HXInterface& h) { h.HXJEOLSetOperatingVoltage(c, 20.0f, false); },
         {"ACCS", "ACCS ON", "ACCS", "ACC", "ACC 20"}, {}},
        {"voltage by HT code", [](Context& c, HXInterface& h) { h.HXJEOLSetOperatingVoltage2(c, 25.5f, false); },
         {"HT", "HT 51"}, {}},
        {"HT beyond 50 kV", [](Context& c, HXInterface& h) { h.HXJEOLSetOperatingVoltage2(c, 50.5f, false); },
         {"HT"}, QStringLiteral("Kilovolts is out of range (must be between 0 and 50)")},
        {"beam size code", [](Context& c, HXInterface& h) { h.HXJEOLSetBeamSize2(c, 300.0f, false); }, {"PD 60"}, {}},
        {"beam size beyond 300", [](Context& c, HXInterface& h) { h.HXJEOLSetBeamSize2(c, 302.0f, false); }, {},
         QStringLiteral("Beam size is out of range (must be between 0 and 300)")},
        {"beam size coarse and fine", [](Context& c, HXInterface& h) { h.HXJEOLSetBeamSize(c, 12.5f, false); },
         {"OL 1", "OF 25"}, {}},
        {"beam current code", [](Context& c, HXInterface& h) { h.HXJEOLSetBeamCurrent2(c, 50.8f, false); },
         {"CL 8"}, {}},
        {"column condition", [](Context& c, HXInterface& h) { h.HXSetColumnCondition(c, 40, 15, 30, 2, QStringLiteral("3")); },
         {"ACC", "MLOD 3"}, {}},
        {"column condition 11", [](Context& c, HXInterface& h) { h.HXJEOLSetColumnCondition(c, QStringLiteral("11"), false); },
         {}, QStringLiteral("The specified columncondition string 11 does not evaluate to a menu number between 1 and 10")},
        {"column condition abc", [](Context& c, HXInterface& h) { h.HXJEOLSetColumnCondition(c, QStringLiteral("abc"), false); },
         {}, QStringLiteral("The specified columncondition string abc does not evaluate to a menu number between 1 and 10")},
        {"magnification", [](Context& c, HXInterface& h) {
             // The set and the read-back each send one command, so this case expects MG 1000
             // followed by the bare query MG.
             h.HXSetMagnification(c, 1000.0f);
             EXPECT_FLOAT_EQ(h.HXGetMagnification(c), 1000.0f);
         },
         {"MG 1000", "MG"}, {}},
        {"unknown command", [](Context& c, HXInterface& h) { QString t = QStringLiteral("XYZ"); h.HXJEOLString(c, 1, t); },
         {"XYZ"}, QStringLiteral("Format error (a nonexistent command was specified)")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ColumnRig t;
        t.setUp();
        t.start();
        t.c().settings.KilovoltChangeDelay = t.c().settings.BeamSizeChangeDelay = 0.1f;
        t.c().settings.BeamCurrentChangeDelay = t.c().settings.ColumnConditionChangeDelay = 0.1f;
        // start() has already sent its start-up queries, so counting them here lets mid(before)
        // keep only the action's commands.
        const int before = int(t.commands().size());
        EXPECT_EQ(t.commands().first(), QStringLiteral("ACCS"));  // the gun's state, asked at start-up
        t.bench.ui().prompts.clear();
        k.act(t.c(), t.hx());
        EXPECT_EQ(t.commands().mid(before), k.sent);
        // The error flag, the message and the beam state must agree. A case with a message ends in
        // error with the beam blanked or the cup in, and a case without one leaves the beam on.
        EXPECT_EQ(t.c().ierror, !k.message.isEmpty());
        EXPECT_EQ(t.bench.ui().lastText(), k.message);
        EXPECT_EQ(t.beamOff(), !k.message.isEmpty());
        t.peer.stop();
    }
}

// Repeating identical values must send only the gun-state and voltage queries. PD 2 appearing from
// the first call shows which beam-size command the second call left out.
TEST_F(HXColumn, SetConditionsSendsOnlyWhatChanged)
{
    start();
    c().settings.KilovoltChangeDelay = c().settings.BeamSizeChangeDelay = c().settings.BeamCurrentChangeDelay = 0.1f;
    hx().HXSetConditions(c(), 40.0f, 15.0f, 20.0f, 10.0f);
    ASSERT_FALSE(c().ierror) << bench.ui().lastText().toStdString();
    const int after = int(commands().size());
    hx().HXSetConditions(c(), 40.0f, 15.0f, 20.0f, 10.0f);
    EXPECT_EQ(commands().mid(after), (QStringList{"ACCS", "ACC"}));  // the voltage read back, nothing set
    EXPECT_TRUE(commands().contains(QStringLiteral("PD 2")));
}

// The expected code of each current is its position plus one, with the table running from the
// largest current down.
TEST(HXBeamCurrentCalibration, FollowsTheCondenserTable)
{
    const double table[25] = {1690, 1040, 692,  407,  260,  155,  86.7,  50.8,  31.1,  17.6,  11.4,  6.67, 4.16,
                              2.42, 1.51, 0.905, 0.545, 0.338, 0.199, 0.112, 0.059, 0.035, 0.012, 0.01, 0.005};
    // Every current of the table gives its own code (692 nA is CL 3, not the
    // 1040 nA of CL 2).
    for (int i = 0; i < 25; ++i) EXPECT_EQ(hx::beamCurrentCode(float(table[i])), i + 1) << table[i] << " nA";
    // Between two currents, the nearer on a logarithmic scale.
    EXPECT_EQ(hx::beamCurrentCode(900.0f), 2);
    // On a log scale, 800 lies 0.06 decades from 692 (CL 3) and 0.11 from 1040 (CL 2), while 900
    // lies 0.06 from 1040 and 0.11 from 692. The two therefore split between codes 3 and 2.
    EXPECT_EQ(hx::beamCurrentCode(800.0f), 3);
    // A current far above 1690 gives code 1, and zero gives the last code, 25.
    EXPECT_EQ(hx::beamCurrentCode(1.0e6f), 1);
    EXPECT_EQ(hx::beamCurrentCode(0.0f), 25);
}

TEST_F(HXColumn, AColumnThatAnswersGarbageOrNothingEndsWithAMessageAndTheBeamBlanked)
{
    struct Case {
        const char* fault;
        QStringList messages;  // one of them
    };
    // Garbage may be taken either as a missing leading bang or as an overlong answer, so either
    // message is accepted.
    const Case cases[] = {
        {"garbage@1", {QStringLiteral("Bang (!) was not returned as first character in input string"),
                       QStringLiteral("Input string is too long")}},
        {"silence@1", {QStringLiteral("No answer from the JEOL column within 1 seconds to \"ACCS\"")}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        ColumnRig t;
        t.setUp();
        t.start({QStringLiteral("--fault"), QString::fromLatin1(k.fault)});
        QElapsedTimer wall;
        wall.start();
        t.hx().HXJEOLSetOperatingVoltage(t.c(), 15.0f, true);
        EXPECT_TRUE(t.c().ierror);
        // Ten seconds of wall time bounds the whole call, so a silent column must end through the
        // one-second serial timeout instead of blocking.
        EXPECT_LT(wall.elapsed(), 10000);
        bool known = false;
        for (const QString& m : k.messages) known = known || t.bench.ui().lastText().startsWith(m);
        EXPECT_TRUE(known) << t.bench.ui().lastText().toStdString();
        EXPECT_TRUE(t.beamOff());
        t.peer.stop();
    }
}

}  // namespace
