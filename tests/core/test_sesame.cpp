// The SESAME back end against the simulated instrument's SESAME front end,
// over a real serial line: a pty pair made by the peer program with socat.
#include "ConfigFixture.h"
#include "OperationRun.h"
#include "SimPeerProcess.h"
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "backends/sesame/CodeSESAME.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimPhysics.h"
#include "sim/SimProgramDir.h"
#include "xray/CodeXRAY.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <xraylib.h>

namespace {

struct SesameLine : ::testing::Test {
    TestBench bench;
    SimPeerProcess peer;
    QStringList& finalState = peer.finalState;
    Context& c() { return bench.c(); }

    void SetUp() override
    {
        CopyProgramFiles(bench.dir.path());
        ASSERT_TRUE(SimPeerProcess::fit(3, bench.dir.path()));
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        c().model.interfaceType = 3;
        c().settings.SerialTimeout = 1.0f;
        c().flags.interfaceEnabled = true;
    }
    void TearDown() override { stopPeer(); }

    // Starts the peer (speed 50, pure iron) and points the settings at its line.
    void startPeer(const QStringList& extra = {})
    {
        QString error;
        ASSERT_TRUE(peer.start(3, bench.dir.path(), bench.path(QStringLiteral("transcript")), extra, error))
            << error.toStdString();
        c().settings.SerialDevice = peer.endpoint;
    }
    void stopPeer() { peer.stop(); }
    // What the controller received, in order, once it has caught up with the
    // commands that have no answer.
    QStringList requests() { return peer.requests(); }
    void init()
    {
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << c().scriptedUi()->lastText().toStdString();
    }
    // Polls until done() or ten seconds of wall-clock time.
    template <class F>
    bool until(F done)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            if (done()) return true;
            if (c().ierror) return false;
        }
        return false;
    }
    bool motorStops(int motor)
    {
        return until([&] {
            bool stopped = false;
            RealTimeGetMotorStatus(c(), motor, stopped);
            return stopped;
        });
    }
    float linePosition(int motor, int z)
    {
        const CrystalParameters p = MiscGetCrystalParameters(c(), c().model.motors[motor].crystal);
        return XrayCalculatePositions(c(), 0, motor, 1, p.twoD, p.k, float(12398.54 / (SimLineEnergy(z, KL3_LINE) * 1000.0)));
    }
    QString lastBox() const { return bench.ctx->scriptedUi()->prompts.isEmpty() ? QString() : bench.ctx->scriptedUi()->prompts.last().title + QStringLiteral(": ") + bench.ctx->scriptedUi()->prompts.last().text; }
};

QStringList initLines(int spectrometers)
{
    QStringList l{QString(), QStringLiteral("INQ AUTOBL"), QStringLiteral("AUTOBL N")};
    for (int n = 1; n <= spectrometers; ++n) l << QStringLiteral("DEFSP %1").arg(n) << QStringLiteral("SPIDLE 1");
    l << QStringLiteral("BLANK 30");
    for (int n = 1; n <= spectrometers; ++n) l << QStringLiteral("DEFSP %1").arg(n) << QStringLiteral("DEDTIM 0");
    return l;
}

TEST_F(SesameLine, StartUpTakesOverTheControllerAndShutDownRestoresItsAutoBlank)
{
    for (const char* state : {"on", "off"}) {
        SCOPED_TRACE(state);
        startPeer({QStringLiteral("--autoblank"), QString::fromLatin1(state)});
        c().rt.backend.reset();
        init();
        EXPECT_EQ(requests(), initLines(5));
        const QString saved = QString::fromLatin1(state) == QLatin1String("on") ? QStringLiteral("Y") : QStringLiteral("N");
        EXPECT_EQ(static_cast<SesameInterface*>(c().rt.backend.get())->savedAutoBlank(), saved);
        RealTimeCloseInterface(c());
        EXPECT_FALSE(c().ierror);
        EXPECT_EQ(requests().last(), QStringLiteral("AUTOBL ") + saved);
        stopPeer();
        ASSERT_EQ(finalState.size(), 1);
        EXPECT_TRUE(finalState.takeLast().contains(QStringLiteral("auto-blank ") + QString::fromLatin1(state)));
    }
}

TEST_F(SesameLine, TheInterfaceRefusesFixedSpectrometersAndTheRotationMotor)
{
    struct Case {
        int fixed, tunable, stage;
        const char* message;
    };
    // STATUS 6 is the X axis: a sixth spectrometer could not be told from it.
    for (const Case& k : {Case{1, 5, 3, "The SESAME interface does not support FIXED spectrometers"},
                          Case{0, 5, 4, "The SESAME interface does not support a W (rotation) motor"},
                          Case{0, 6, 3, "The SESAME interface does not support more than 5 spectrometers"}}) {
        c().model.numberOfFixedSpecs = k.fixed;
        c().model.numberOfTunableSpecs = k.tunable;
        c().model.numberOfStageMotors = k.stage;
        c().rt.backend.reset();
        RealTimeInitInterface(c());
        EXPECT_TRUE(c().ierror);
        EXPECT_EQ(lastBox(), QStringLiteral("SESAMEInitInterface: ") + QString::fromLatin1(k.message));
    }
}

TEST_F(SesameLine, SpectrometerAndStageMovesArriveAndReadBack)
{
    startPeer();
    init();
    struct Case {
        int motor;
        float target;
        const char *move, *status, *inquiry;
    };
    for (const Case& k : {Case{2, 50000.0f, "Sp2SP 50000.0000", "STATUS 2", "Sp2INQ SP"},
                          Case{6, 25.5f, "X 25.5000", "STATUS 6", "INQ X"},
                          Case{8, 10.25f, "Z 10.2500", "STATUS 8", "INQ Z"}}) {
        SCOPED_TRACE(k.move);
        const int before = int(requests().size());
        RealTimeMoveMotor(c(), k.motor, k.target);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        ASSERT_TRUE(motorStops(k.motor)) << lastBox().toStdString();
        EXPECT_NEAR(c().model.motors[k.motor].position, k.target, 1.0 / c().model.motors[k.motor].stepsPerUnit);
        const QStringList sent = requests().mid(before);
        EXPECT_EQ(sent.first(), QString::fromLatin1(k.move));
        EXPECT_TRUE(sent.contains(QString::fromLatin1(k.status)));
        EXPECT_EQ(sent.last(), QString::fromLatin1(k.inquiry));
    }
    // Declaring a position: the controller reads it back from then on.
    RealTimeSetMotor(c(), 1, 30000.0f);
    RealTimeSetMotor(c(), 7, 40.0f);
    ASSERT_FALSE(c().ierror);
    EXPECT_EQ(requests().mid(requests().size() - 4),
              QStringList({"DEFSP 1", "Sp1SPRPOS 30000.0000", "DEFST Y", "STRPOS 40.0000"}));
    RealTimeGetMotorPosition(c(), 1);
    RealTimeGetMotorPosition(c(), 7);
    EXPECT_FLOAT_EQ(c().model.motors[1].position, 30000.0f);
    EXPECT_FLOAT_EQ(c().model.motors[7].position, 40.0f);
}

TEST_F(SesameLine, CrystalChangesAskTheControllerOrWaitTheirTime)
{
    startPeer();
    init();
    // Crystal change wait -1: the controller's STATUS says when it is done.
    c().model.scalers[2].crystalChangeWait = -1.0f;
    RealTimeChangeCrystal(c(), 2, QStringLiteral("PET"));
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(requests().mid(requests().size() - 2), QStringList({"DEFSP 2", "XTAL PET"}));
    bool done = false;
    ASSERT_TRUE(until([&] {
        RealTimeGetCrystalStatus(c(), 2, done);
        return done;
    }));
    EXPECT_EQ(requests().last(), QStringLiteral("STATUS 2"));
    QString inPlace;
    RealtimeGetCrystalPosition(c(), 2, inPlace);
    EXPECT_EQ(inPlace, QStringLiteral("PET"));
    EXPECT_EQ(requests().last(), QStringLiteral("2INQ XTAL"));

    // Crystal change wait 0: finished after 2 seconds without asking.
    c().model.scalers[3].crystalChangeWait = 0.0f;
    RealTimeChangeCrystal(c(), 3, QStringLiteral("LIF"));
    const int sent = int(requests().size());
    const double t0 = bench.clock().now();
    RealTimeGetCrystalStatus(c(), 3, done);
    EXPECT_TRUE(done);
    EXPECT_GE(bench.clock().now() - t0, 2.0);
    EXPECT_LT(bench.clock().now() - t0, 2.1);
    EXPECT_EQ(requests().size(), sent);
}

TEST_F(SesameLine, CountsFollowTheBeamAndTheLine)
{
    startPeer();
    init();
    const float peak = linePosition(2, 26);
    RealTimeMoveMotor(c(), 2, peak);
    ASSERT_TRUE(motorStops(2));
    Sample sample;
    auto count = [&](int faraday) {
        RealTimeFaraday(c(), faraday);
        RealTimeStartCounts(c(), 2, 2.0f, 1000000, 1, sample);
        bool done = false;
        EXPECT_TRUE(until([&] {
            RealTimeGetCounts(c(), 2, 1, done);
            return done;
        })) << lastBox().toStdString();
        EXPECT_FLOAT_EQ(c().rt.counting[2].lastCountTime, 2.0f);
        return c().rt.counting[2].lastCounts;
    };
    const int before = int(requests().size());
    // 20 nA on iron at the Fe Kα peak: thousands of counts in 2 s.
    EXPECT_GT(count(2), 5000.0f);
    const QStringList sent = requests().mid(before);
    EXPECT_EQ(sent.mid(0, 3), QStringList({"OUT", "2PRTIME 2.00", "Sp2PREXEC"}));
    EXPECT_EQ(sent.mid(sent.size() - 3), QStringList({"STATUS 2", "Sp2INQ PRTIME", "Sp2INQ PRCNT"}));
    // The Faraday cup in: nothing.
    EXPECT_EQ(count(1), 0.0f);
}

TEST_F(SesameLine, FaradayAndAbsorbedCurrents)
{
    startPeer();
    init();
    RealTimeStartFaraday(c(), 1.0f, 20.0f);
    RealTimeGetFaraday(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_NEAR(c().rt.faraday.reading, 20.0f, 0.5f);  // BeamCurrent=20 of the shipped settings
    EXPECT_EQ(requests().mid(requests().size() - 2), QStringList({"IN", "INQ BECUR1"}));
    RealTimeStartAbsorbed(c(), 1.0f, 20.0f);
    RealTimeGetAbsorbed(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // Iron backscatters about 28 % of the beam.
    EXPECT_NEAR(c().rt.absorbed.reading, 20.0f * (1.0f - 0.28f), 0.5f);
    EXPECT_EQ(requests().mid(requests().size() - 2), QStringList({"OUT", "INQ BECUR2"}));
}

TEST_F(SesameLine, PhaSettingsAreSentAndReadBack)
{
    startPeer();
    init();
    struct Case {
        float baseline, window, gain, bias;
        int mode;
        QStringList lines;
        float windowRead;
    };
    // Mode -1: differential, the window as asked; 0: integral, the window to the analyser's 10 V.
    const Case cases[] = {
        {1.5f, 4.0f, 16.0f, 1720.0f, -1, {"DEFSP 2", "Sp2BASELI  1.50", "WINDOW  4.00", "GAIN    16.00", "BIAS  1720", "WINDOW  4.00"}, 4.0f},
        {0.5f, 4.0f, 0.75f, 1650.0f, 0, {"DEFSP 2", "Sp2BASELI   .50", "WINDOW  4.00", "GAIN      .75", "BIAS  1650", "WINDOW  9.50"}, 9.5f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.lines.join(QStringLiteral(" | ")).toStdString());
        const int before = int(requests().size());
        RealTimeSetPHAParameters(c(), 2, k.baseline, k.window, k.gain, k.bias, k.mode, 0.0f);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        EXPECT_EQ(requests().mid(before), k.lines);
        float b = 0, w = 0, g = 0, bias = 0, d = 0;
        int mode = 7;
        RealTimeGetPHA(c(), 2, b, w, g, bias, mode, d);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        EXPECT_FLOAT_EQ(b, k.baseline);
        EXPECT_FLOAT_EQ(w, k.windowRead);
        EXPECT_FLOAT_EQ(g, k.gain);
        EXPECT_FLOAT_EQ(bias, k.bias);
        EXPECT_EQ(mode, k.mode);
    }
    // A gain of 5 is refused before any PHA command is sent (the cup goes in first); 6 is accepted.
    const int before = int(requests().size());
    RealTimeSetPHAParameters(c(), 2, 1.0f, 4.0f, 5.0f, 1700.0f, -1, 0.0f);
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("SESAMESetPHAParameters:  5 is not a valid value for the gain parameter"));
    EXPECT_EQ(requests().mid(before), QStringList({"IN"}));
    RealTimeSetPHAParameters(c(), 2, 1.0f, 4.0f, 6.0f, 1700.0f, -1, 0.0f);
    EXPECT_FALSE(c().ierror);
    EXPECT_TRUE(requests().contains(QStringLiteral("GAIN     6.00")));
}

TEST_F(SesameLine, TheControllersPeakSearchEndsOnTheLine)
{
    startPeer();
    init();
    const float peak = linePosition(2, 26);
    RealTimeFaraday(c(), 2);
    RealTimeMoveMotor(c(), 2, peak + 150.0f);
    ASSERT_TRUE(motorStops(2));
    RealTimeROMStartPeak(c(), 2, 100.0f);
    EXPECT_EQ(requests().last(), QStringLiteral("Sp2PEAK"));
    bool done = false;
    ASSERT_TRUE(until([&] {
        RealTimeROMWaitPeak(c(), 2, done);
        return done;
    })) << lastBox().toStdString();
    RealTimeGetMotorPosition(c(), 2);
    // Kα1 with Kα2 beside it: the peak lies within a third of the line width (about 100 units) of Kα1.
    EXPECT_NEAR(c().model.motors[2].position, peak, 35.0f);

    // With the cup in the search finds nothing: the controller's error -3,
    // which a motor status request then reports too.
    RealTimeFaraday(c(), 1);
    RealTimeROMStartPeak(c(), 2, 100.0f);
    RealTimeROMWaitPeak(c(), 2, done);
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("SESAMEROMWaitPeak: ROM peak status error, SESAME error number = -3"));
    bool stopped = true;
    RealTimeGetMotorStatus(c(), 2, stopped);
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("SESAMEGetMotorStatus: Motor status error, SESAME error number = -3"));
}

TEST_F(SesameLine, EveryFaultEndsInAClearMessageInBoundedTimeWithTheBeamBlanked)
{
    const int served = int(initLines(5).size()) + 1;  // the start-up, then "OUT"
    struct Case {
        const char* fault;
        const char* box;  // the start of the message
    };
    for (const Case& k : {Case{"silence", "SESAMEStringInput: No answer from the SESAME controller within 1 seconds to \"Sp2INQ SP\""},
                          Case{"slow", "SESAMEStringInput: No answer from the SESAME controller within 1 seconds to \"Sp2INQ SP\""},
                          Case{"garbage", "SESAMEGetMotorPosition: The SESAME controller's answer \""},
                          Case{"drop", "CommSerialPort: The serial line was lost"}}) {
        SCOPED_TRACE(k.fault);
        startPeer({QStringLiteral("--fault"), QStringLiteral("%1@%2").arg(QString::fromLatin1(k.fault)).arg(served),
                   QStringLiteral("--slow-delay"), QStringLiteral("1.5")});
        c().rt.backend.reset();
        bench.ui().prompts.clear();
        init();
        RealTimeFaraday(c(), 2);
        ASSERT_FALSE(c().ierror);
        ASSERT_TRUE(c().flags.beamOn);
        QElapsedTimer t;
        t.start();
        RealTimeGetMotorPosition(c(), 2);
        EXPECT_LT(t.elapsed(), 10000);  // bounded (the time-out), with room for a loaded machine
        EXPECT_TRUE(c().ierror);
        ASSERT_FALSE(bench.ui().prompts.isEmpty());
        EXPECT_TRUE(lastBox().startsWith(QString::fromLatin1(k.box))) << lastBox().toStdString();
        RealTimeCloseInterface(c());
        const bool dropped = QLatin1String(k.fault) == QLatin1String("drop");
        const QStringList got = dropped ? QStringList() : peer.requestsWith(QStringLiteral("IN"), served + 1);
        stopPeer();
        // A dropped line cannot carry the "IN": the operator is told to blank the beam.
        if (dropped)
            EXPECT_TRUE(lastBox().endsWith(QStringLiteral("The beam could not be blanked: blank it at the instrument")));
        else {
            EXPECT_FALSE(c().flags.beamOn);
            // The controller received the "IN" and the cup is in.
            EXPECT_TRUE(got.mid(served + 1).contains(QStringLiteral("IN")));
            ASSERT_EQ(finalState.size(), 1);
            EXPECT_TRUE(finalState.takeLast().startsWith(QStringLiteral("beam blanked (Faraday cup in)")));
        }
        finalState.clear();
    }
}

// An operation that the controller keeps reporting as running (every STATUS
// answers 1 after the start-up) is given up at its limit on the program's
// clock, with the cup put in first.
TEST_F(SesameLine, AnOperationTheControllerNeverEndsIsGivenUp)
{
    struct Case {
        const char* what;
        const char* box;
    };
    for (const Case& k : {Case{"move", "SESAMEGetMotorStatus: The move of motor 2 did not end in time"},
                          Case{"count", "SESAMEGetCounts: The count of scaler 2 did not end in time"},
                          Case{"crystal", "SESAMEGetCrystalStatus: The crystal change on spectrometer 2 did not end in time"},
                          Case{"peak", "SESAMEROMWaitPeak: The peak search on spectrometer 2 did not end in time"}}) {
        SCOPED_TRACE(k.what);
        startPeer({QStringLiteral("--fault"), QStringLiteral("busy@%1").arg(initLines(5).size())});
        c().rt.backend.reset();
        bench.ui().prompts.clear();
        init();
        RealTimeFaraday(c(), 2);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        const bool done = RunOperationOnASlowClock(c(), bench.clock(), QString::fromLatin1(k.what), 2);
        EXPECT_TRUE(c().ierror);
        EXPECT_FALSE(done);
        EXPECT_TRUE(lastBox().startsWith(QString::fromLatin1(k.box))) << lastBox().toStdString();
        EXPECT_EQ(requests().last(), QStringLiteral("IN"));
        EXPECT_FALSE(c().flags.beamOn);
        RealTimeCloseInterface(c());
        stopPeer();
        finalState.clear();
    }
}

TEST_F(SesameLine, ALateAnswerIsNotTakenForTheNextOne)
{
    // Every answer comes 1.5 s late: the first inquiry gives up after 1 s; the
    // next one waits 3 s and must get its own answer, not the late position.
    startPeer({QStringLiteral("--fault"), QStringLiteral("slow@%1").arg(initLines(5).size()), QStringLiteral("--slow-delay"),
               QStringLiteral("1.5")});
    init();
    RealTimeGetMotorPosition(c(), 2);
    ASSERT_TRUE(c().ierror);
    QThread::msleep(800);  // the late position arrives meanwhile
    c().settings.SerialTimeout = 3.0f;
    float current = -1.0f, unused = 0.0f;
    ASSERT_TRUE(c().rt.backend->GetFaraday(c(), current, unused)) << lastBox().toStdString();
    EXPECT_FALSE(c().ierror);
    EXPECT_NEAR(current, 20.0f, 0.5f);  // the cup is in: the beam current, not a spectrometer position
}

}  // namespace
