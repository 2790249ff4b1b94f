// The JEOL 8900 rlogin back end against the simulated workstation of the peer
// program (telvoran-sim --type 7) on loopback TCP: six logins, the crystal
// check, moves, counts, beam current, PHA, crystals, column conditions,
// shut-down, the password rule, and every fault on any connection.
//
// The program's virtual clock runs at the peer's speed (F simulated seconds
// per wall second), so the back end's deadlines (reply 1000 s, move 120 s,
// crystal flip 20 s) keep their meaning and cost 1/F of their length.
#include "ConfigFixture.h"
#include "SimPeerProcess.h"
#include "TestSupport.h"
#include "backends/jeolrlogin/CodeJEOLRLOGIN.h"
#include "backends/jeolrlogin/CodePASSWORD.h"
#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimProgramDir.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

namespace {

const QString kPassword = QStringLiteral("Sesame-0pen!");

struct RloginPeer : ::testing::Test {
    TestBench bench;
    SimPeerProcess peer;
    QStringList& finalState = peer.finalState;
    QElapsedTimer wall;
    double start = 0.0;
    double factor = 50.0;
    Context& c() { return bench.c(); }

    void SetUp() override
    {
        CopyProgramFiles(bench.dir.path());
        ASSERT_TRUE(SimPeerProcess::fit(7, bench.dir.path()));
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        c().model.interfaceType = 7;
        c().settings.Rlogin_Login = QStringLiteral("probe");
        c().settings.Rlogin_Password = kPassword;
        c().settings.UserDataDirectory = bench.dir.path();
        c().flags.interfaceEnabled = true;
    }
    void TearDown() override
    {
        if (c().rt.backend) c().rt.backend->CloseInterface(c());
        stopPeer();
    }

    // Starts the peer (pure iron) at the given speed; the program's clock follows it.
    void startPeer(double speed = 50.0, const QStringList& extra = {})
    {
        factor = speed;
        QString error;
        ASSERT_TRUE(peer.start(7, bench.dir.path(), bench.path(QStringLiteral("transcript")),
                               QStringList{QStringLiteral("--speed"), QString::number(speed), QStringLiteral("--password"), kPassword} +
                                   extra,
                               error))
            << error.toStdString();
        c().settings.Rlogin_IPAddress = peer.endpoint;
        VirtualClock& clock = bench.clock();
        clock.setStep(0.0);
        wall.start();
        start = clock.now();
        clock.onYield = [this, &clock] {
            QThread::usleep(200);
            const double t = start + double(wall.nsecsElapsed()) * 1e-9 * factor;
            if (t > clock.now()) clock.advance(t - clock.now());
        };
    }
    void stopPeer() { peer.stop(); }
    JeolRloginInterface& rlogin() { return *static_cast<JeolRloginInterface*>(c().rt.backend.get()); }
    void init()
    {
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << c().scriptedUi()->lastText().toStdString();
    }
    // What the workstation received (connection number, line), once it has caught up.
    QStringList requests(int connection = -1) { return peer.requests(connection + 1); }
    template <class F>
    bool until(F done)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000) {
            if (done()) return true;
            if (c().ierror) return false;
            c().clock().yield();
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
    QString messages()
    {
        QString all;
        for (const ScriptedUi::Prompt& p : bench.ui().prompts) all += p.title + QStringLiteral(": ") + p.text + QLatin1Char('\n');
        return all;
    }
};

TEST_F(RloginPeer, StartsWithSixLoginsAndChecksTheCrystals)
{
    startPeer();
    c().flags.debugMode = true;
    init();
    ASSERT_EQ(c().model.numberOfTunableSpecs, 5);
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(rlogin().connection(i).isOpen()) << i;
        const QStringList lines = requests(i);
        ASSERT_GE(lines.size(), 3) << i;
        // The handshake, then the password (blanked by the peer) and the window
        // size the workstation asked for, in the order the urgent byte came.
        EXPECT_EQ(lines[0], QStringLiteral("\\x00probe\\x00probe\\x00dumb/38400\\x00")) << i;
        EXPECT_TRUE(lines.mid(1, 2).contains(QStringLiteral("********"))) << i;
        EXPECT_EQ(lines.mid(1, 2).filter(QStringLiteral("\\xff\\xffss\\x00\\x18\\x00\\xff")).size(), 1) << i;
        if (i == 0) continue;
        // The crystal check: the crystal in place, then the workstation's name for its position.
        EXPECT_EQ(lines.value(3), QStringLiteral("xm_command spc_cryst 2 %1").arg(i));
        EXPECT_TRUE(lines.value(4).startsWith(QStringLiteral("xm_command spc_cryname 2 %1 ").arg(i)));
    }
    EXPECT_FALSE(bench.ui().asked(QStringLiteral("do not match"))) << messages().toStdString();

    // The default state reads every position and crystal through the connections.
    RealTimeSetDefaultState(c());
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_TRUE(requests(0).contains(QStringLiteral("xm_command stg_posit 2")));
    for (int k = 1; k <= 5; ++k) EXPECT_FALSE(c().model.motors[k].crystal.trimmed().isEmpty());

    const QString log = bench.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Jeol Rlogin [ 5] prompt received")));
    EXPECT_TRUE(log.contains(QStringLiteral("JEOL Rlogin (Incoming) Command spc_cryname was received")));
    EXPECT_TRUE(QFileInfo::exists(bench.path(QStringLiteral("CSTOOLS_TCPIP_Trace_3.LOG"))));

    RealTimeCloseInterface(c());
    EXPECT_FALSE(c().ierror);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(rlogin().connection(i).isConnected()) << i;
    EXPECT_TRUE(bench.logText().contains(QStringLiteral("Jeol Rlogin interface closed")));

    // The password is in no file the program wrote, nor in its log.
    EXPECT_FALSE(bench.logText().contains(kPassword));
    int files = 0;
    for (QDirIterator it(bench.dir.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        EXPECT_FALSE(f.readAll().contains(kPassword.toLatin1())) << f.fileName().toStdString();
        ++files;
    }
    EXPECT_GT(files, 6);
}

TEST_F(RloginPeer, MovesSpectrometersAndTheStage)
{
    startPeer();
    init();
    const MotorRow& sp2 = c().model.motors[2];
    const float target = std::round((sp2.lowLimit + sp2.highLimit) / 2.0f * 10.0f) / 10.0f;
    RealTimeMoveMotor(c(), 2, target);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_TRUE(requests(2).contains(QStringLiteral("xm_command spc_posit 1 2 ") + JeolRloginNumber(target)));
    ASSERT_TRUE(motorStops(2)) << messages().toStdString();
    EXPECT_NEAR(c().model.motors[2].position, target, std::fabs(target) * 5e-5);

    // A single stage axis moves by a displacement; the others stay "0".
    const int x = c().model.numberOfTunableSpecs + 1, y = x + 1;
    RealTimeGetMotorPosition(c(), x);
    const float x0 = c().model.motors[x].position;
    const float xTarget = std::round(c().model.motors[x].lowLimit * 0.5f + c().model.motors[x].highLimit * 0.5f) + 1.5f;
    RealTimeMoveMotor(c(), x, xTarget);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    const QRegularExpressionMatch displ = QRegularExpression(QStringLiteral("^xm_command stg_displ 1 (\\S+) 0 0$"))
                                              .match(requests(0).filter(QStringLiteral("stg_displ")).value(0));
    ASSERT_TRUE(displ.hasMatch()) << requests(0).join(QLatin1Char('|')).toStdString();
    EXPECT_NEAR(displ.captured(1).toDouble(), xTarget - x0, 0.001);
    ASSERT_TRUE(motorStops(x)) << messages().toStdString();
    EXPECT_NEAR(c().model.motors[x].position, xTarget, 0.001);

    // Within 0.0002 of the present coordinate nothing is sent.
    const qsizetype before = requests(0).size();
    RealTimeMoveMotor(c(), x, c().model.motors[x].position + 0.0001f);
    ASSERT_FALSE(c().ierror);
    const QStringList after = requests(0).mid(before);
    EXPECT_EQ(after, QStringList{QStringLiteral("xm_command stg_posit 2")});

    // All three axes at once, absolute.
    RealTimeMoveStageMotors(c(), 1, xTarget - 1.0f, c().model.motors[y].position + 2.0f,
                            c().model.motors[y + 1].position, 0.0f);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_EQ(requests(0).filter(QStringLiteral("stg_posit 1")).size(), 1);
    ASSERT_TRUE(motorStops(y)) << messages().toStdString();

    // A position the workstation refuses (the limits are wider in the program) blanks the beam first.
    c().model.motors[2].highLimit += 1000.0f;
    RealTimeMoveMotor(c(), 2, c().model.motors[2].highLimit);
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("is out of range for spectrometer  2"))) << messages().toStdString();
    EXPECT_EQ(requests(0).last(), QStringLiteral("xm_command eos_pcd 1 1"));
}

TEST_F(RloginPeer, CountsReadsTheBeamAndSetsThePHA)
{
    c().settings.PHAHardwarePresent = true;
    c().settings.WriteOnlyPHAHardware = false;
    startPeer();
    init();
    RealTimeFaraday(c(), 2);  // cup out: the beam on the sample
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_EQ(requests(0).last(), QStringLiteral("xm_command eos_pcd 1 0"));
    Sample sample;
    RealTimeStartCounts(c(), 1, 2.0f, 100000, 1, sample);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_TRUE(requests(1).contains(QStringLiteral("xm_command spc_xrcnt 2 1 2")));
    bool done = false;
    ASSERT_TRUE(until([&] {
        RealTimeGetCounts(c(), 1, 1, done);
        return done;
    })) << messages().toStdString();
    EXPECT_FLOAT_EQ(c().rt.counting[1].lastCountTime, 2.0f);
    EXPECT_GT(c().rt.counting[1].lastCounts, 0.0f);

    // The beam current with the cup in: nA from amperes.
    RealTimeFaraday(c(), 1);
    float nA = 0.0f, t = 0.0f;
    ASSERT_TRUE(rlogin().GetFaraday(c(), nA, t)) << messages().toStdString();
    EXPECT_NEAR(nA, c().settings.BeamCurrent, c().settings.BeamCurrent * 0.05f);

    // PHA written ×10 and read back.
    RealTimeSetPHAParameters(c(), 3, 1.5f, 4.0f, 32.0f, 1720.0f, -1, 0.0f);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_TRUE(requests(3).contains(QStringLiteral("xm_command spc_pha 1 3 15 40 1 32 1720")));
    float b = 0, w = 0, g = 0, bias = 0, dt = 0;
    int mode = 0;
    RealTimeGetPHA(c(), 3, b, w, g, bias, mode, dt);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_FLOAT_EQ(b, 1.5f);
    EXPECT_FLOAT_EQ(w, 4.0f);
    EXPECT_FLOAT_EQ(g, 32.0f);
    EXPECT_FLOAT_EQ(bias, 1720.0f);
    EXPECT_EQ(mode, -1);
}

TEST_F(RloginPeer, ChangesCrystalsAndSetsTheColumn)
{
    startPeer();
    init();
    const ScalerRow& s1 = c().model.scalers[1];
    ASSERT_GE(s1.numberOfCrystals, 2);
    QString now = c().model.motors[1].crystal;
    RealtimeGetCrystalPosition(c(), 1, now);
    const QString other = MiscStringsAreSame(now, s1.crystals[1]) ? s1.crystals[2] : s1.crystals[1];
    c().model.scalers[1].flipFlag = 1;
    RealTimeChangeCrystal(c(), 1, other);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    ASSERT_TRUE(until([&] {
        bool status = false;
        RealTimeGetCrystalStatus(c(), 1, status);
        return status;
    })) << messages().toStdString();
    QString in;
    RealtimeGetCrystalPosition(c(), 1, in);
    EXPECT_TRUE(MiscStringsAreSame(in, other)) << in.toStdString();

    // Column conditions by value: voltage, current and size, then nothing when they hold.
    c().settings.OperatingVoltagePresent = c().settings.BeamCurrentPresent = c().settings.BeamSizePresent = true;
    // Long enough for the column to settle (time constants 5, 3 and 1 s).
    c().settings.KilovoltChangeDelay = 30.0f;
    c().settings.BeamCurrentChangeDelay = 20.0f;
    c().settings.BeamSizeChangeDelay = 10.0f;
    c().settings.Jeol8900PreAcquireString = QStringLiteral("eos_cmd pb off");
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 5.0f, 0, QString());
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    QStringList sent = requests(0);
    for (const char* line : {"eos_cmd pb off", "eos_cmd acc", "eos_cmd pcd", "xm_command stg_bmcur 2", "eos_cmd pd",
                             "eos_cmd acc 20", "auto_mda -v 3E-08", "eos_cmd pd 5"})
        EXPECT_TRUE(sent.contains(QString::fromLatin1(line))) << line;
    EXPECT_EQ(rlogin().columnCache().kilovolts, 20.0f);
    const qsizetype before = sent.size();
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 5.0f, 0, QString());
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    sent = requests(0).mid(before);
    EXPECT_FALSE(sent.contains(QStringLiteral("eos_cmd acc 20"))) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("eos_cmd pd 5")));

    // 10.2 kV is no valid voltage: refused after blanking.
    RealTimeSetConditions(c(), 40.0f, 10.2f, 30.0f, 5.0f, 0, QString());
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("is an invalid kilovolts value"))) << messages().toStdString();
    EXPECT_EQ(requests(0).last(), QStringLiteral("xm_command eos_pcd 1 1"));

    // A column condition file: saved from the column, then loaded (27 keys), once.
    rlogin().JeolRloginGetColumnCondition(c(), QStringLiteral("probe1"));
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    ASSERT_TRUE(QFileInfo::exists(bench.path(QStringLiteral("probe1.PCC"))));
    rlogin().JeolRloginGetColumnCondition(c(), QStringLiteral("probe1"));
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("already exists")));
    c().settings.ColumnConditionPresent = true;
    const qsizetype loaded = requests(0).size();
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 5.0f, 1, QStringLiteral("probe1"));
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    const QStringList keys = requests(0).mid(loaded).filter(QRegularExpression(QStringLiteral("^eos_cmd [a-z]+ .+")));
    EXPECT_EQ(keys.size(), 27) << keys.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("eos_cmd acc 20.0")));
    // The same file again with the column as it is: nothing is sent.
    RealTimeSetConditions(c(), 40.0f, 20.0f, 30.0f, 5.0f, 1, QStringLiteral("probe1"));
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_EQ(requests(0).mid(loaded).filter(QRegularExpression(QStringLiteral("^eos_cmd [a-z]+ .+"))).size(), 27);

    // Filament standby and its restore; the restore before any standby sends nothing.
    const qsizetype fs = requests(0).size();
    RealTimeFilamentStandby(c(), 2);
    EXPECT_EQ(requests(0).size(), fs);
    RealTimeFilamentStandby(c(), 1);
    RealTimeFilamentStandby(c(), 2);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    EXPECT_EQ(requests(0).mid(fs), (QStringList{QStringLiteral("eos_cmd fs"), QStringLiteral("eos_cmd fs 80"),
                                                QStringLiteral("eos_cmd fs 50")}));
}

TEST_F(RloginPeer, AWrongPasswordEndsTheStartUp)
{
    startPeer();
    c().settings.Rlogin_Password = QStringLiteral("guess");
    RealTimeInitInterface(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("refused the login of probe on Jeol Rlogin interface [ 0]")))
        << messages().toStdString();
    EXPECT_FALSE(rlogin().connection(0).isConnected());
}

// A workstation that keeps printing cannot hold a wait past its limit: each
// wait takes every line that has come and looks at its limit after each. The
// blanking's reply is found in the middle of the chatter, and the program's
// beam state follows the blanking (the process timer does not turn it on again).
TEST_F(RloginPeer, AWaitEndsInItsLimitWhileTheWorkstationKeepsPrinting)
{
    struct Case {
        const char* fault;
        int motor;        // the move that meets it (0: the column is set instead)
        const char* box;  // the message
    };
    const Case cases[] = {
        {"flood@spc_posit:1/3", 2, "Command response wait on Jeol Rlogin interface [ 2] timed out waiting for spc_posit"},
        {"longline@spc_posit:1/3", 2, "Command response wait on Jeol Rlogin interface [ 2] timed out waiting for spc_posit"},
        // On connection 0: the blanking's reply comes in the middle of the flood.
        {"flood@eos_cmd:1", 0, "String echo wait on Jeol Rlogin interface [ 0] timed out waiting for eos_cmd acc"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.fault);
        bench.ui().prompts.clear();
        c().rt.backend.reset();
        c().settings.Rlogin_ReplyTimeout = 0.0f;  // the login's own limits
        c().settings.OperatingVoltagePresent = true;
        c().settings.Jeol8900PreAcquireString.clear();
        startPeer(50.0, {QStringLiteral("--fault"), QString::fromLatin1(k.fault), QStringLiteral("--flood-rate"),
                         QStringLiteral("20000")});
        init();
        c().settings.Rlogin_ReplyTimeout = 3.0f;
        RealTimeFaraday(c(), 2);  // the beam on the sample
        ASSERT_FALSE(c().ierror) << messages().toStdString();
        const double t0 = c().clock().now();
        const qsizetype logStart = bench.logText().size();
        QElapsedTimer took;
        took.start();
        if (k.motor > 0) RealTimeMoveMotor(c(), k.motor, (c().model.motors[2].lowLimit + c().model.motors[2].highLimit) / 2.0f);
        else RealTimeSetConditions(c(), 40.0f, 15.0f, 20.0f, 1.0f, 0, QString());
        EXPECT_TRUE(c().ierror);
        EXPECT_TRUE(messages().contains(QString::fromLatin1(k.box))) << messages().toStdString();
        EXPECT_FALSE(messages().contains(QStringLiteral("could not be blanked"))) << messages().toStdString();
        // The limit, the blanking's own, and room for a loaded machine.
        EXPECT_LE(c().clock().now() - t0, 3.0 + 3.0 + 30.0);
        EXPECT_LT(took.elapsed(), 30000);
        // Bounded whatever came.
        for (int i = 0; i < 6; ++i) {
            EXPECT_LE(rlogin().connection(i).buffer.pending().size(),
                      RloginReceiveBuffer::kMaxPending + RloginReceiveBuffer::kMaxLine);
        }
        if (QLatin1String(k.fault).startsWith(QLatin1String("longline"))) {
            EXPECT_EQ(bench.logText().mid(logStart).count(QStringLiteral("Jeol Rlogin [ 2] received more than it keeps")), 1)
                << bench.logText().mid(logStart).toStdString();
        }
        CountProcessTimer(c());
        EXPECT_FALSE(c().flags.beamOn);
        RealTimeCloseInterface(c());
        stopPeer();
        ASSERT_FALSE(finalState.isEmpty());
        EXPECT_TRUE(finalState.last().contains(QStringLiteral("Faraday cup in"))) << finalState.last().toStdString();
        finalState.clear();
    }
}

// The login's waits too: chatter in place of the first shell prompt ends the
// start-up at the login limit; the banner's "denied" refuses nothing (every
// start-up passes it).
TEST_F(RloginPeer, ALoginFloodedInPlaceOfItsPromptEndsAtTheLoginLimit)
{
    c().settings.Rlogin_ReplyTimeout = 3.0f;
    startPeer(5.0, {QStringLiteral("--fault"), QStringLiteral("flood@login:1"), QStringLiteral("--flood-rate"),
                     QStringLiteral("20000")});
    QElapsedTimer took;
    took.start();
    RealTimeInitInterface(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("No shell prompt from the JEOL workstation on Jeol Rlogin interface [ 0] "
                                                "within 3 seconds after the login")))
        << messages().toStdString();
    EXPECT_LT(took.elapsed(), 30000);
}

// The shell's prompt that comes back without what a command waits for (a
// workstation without the command) ends the wait at once: the message shows
// the shell's own text, the beam is blanked first, and the limit (here 1000
// seconds) is not waited out.
struct NotFoundCase {
    const char* fault;
    const char* operation;  // startup, move, count, beam, voltage, current, focus, peak
    const char* box;        // part of the message
};

class RloginNotFound : public RloginPeer, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(RloginNotFound, EndsAtOnceWithTheShellsText)
{
    const NotFoundCase& k = GetParam();
    const QString op = QString::fromLatin1(k.operation);
    c().flags.debugMode = true;
    c().settings.OperatingVoltagePresent = op == QLatin1String("voltage");
    c().settings.BeamCurrentPresent = op == QLatin1String("current");
    c().settings.Jeol8900PreAcquireString.clear();
    // The peer at real speed: the program's clock is the wall clock's pace.
    startPeer(1.0, {QStringLiteral("--fault"), QString::fromLatin1(k.fault)});
    QElapsedTimer took;
    took.start();
    if (op == QLatin1String("startup")) {
        RealTimeInitInterface(c());
    } else {
        init();
        RealTimeFaraday(c(), 2);
        ASSERT_FALSE(c().ierror) << messages().toStdString();
        took.start();
        Sample sample;
        bool done = false;
        if (op == QLatin1String("move")) RealTimeMoveMotor(c(), 2, (c().model.motors[2].lowLimit + c().model.motors[2].highLimit) / 2.0f);
        else if (op == QLatin1String("count")) {
            RealTimeStartCounts(c(), 1, 60.0f, 100000, 1, sample);
            while (!c().ierror && !done && took.elapsed() < 20000) {
                c().clock().yield();
                RealTimeGetCounts(c(), 1, 1, done);
            }
        } else if (op == QLatin1String("beam")) {
            float nA = 0.0f, t = 0.0f;
            c().rt.backend->GetFaraday(c(), nA, t);
        } else if (op == QLatin1String("voltage") || op == QLatin1String("current")) {
            RealTimeSetConditions(c(), 40.0f, 15.0f, 25.0f, 1.0f, 0, QString());
        } else if (op == QLatin1String("focus")) {
            RealTimeAutoFocus(c());
        } else if (op == QLatin1String("peak")) {
            RealTimeROMStartPeak(c(), 1, 100.0f);
            while (!c().ierror && !done && took.elapsed() < 20000) {
                c().clock().yield();
                RealTimeROMWaitPeak(c(), 1, done);
            }
        }
    }
    EXPECT_TRUE(c().ierror);
    const QString text = messages();
    EXPECT_TRUE(text.contains(QString::fromLatin1(k.box))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(": command not found"))) << text.toStdString();
    EXPECT_LT(took.elapsed(), 10000);  // room for a loaded machine: the limit is 1000 s
    // The beam-blank attempt, logged, and carried out.
    EXPECT_TRUE(bench.logText().contains(QStringLiteral("JEOL Rlogin (Outgoing) Command eos_pcd is being sent")));
    EXPECT_TRUE(requests(0).contains(QStringLiteral("xm_command eos_pcd 1 1")));
    RealTimeCloseInterface(c());
    stopPeer();
    ASSERT_FALSE(finalState.isEmpty());
    EXPECT_TRUE(finalState.last().contains(QStringLiteral("Faraday cup in"))) << finalState.last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RloginNotFound,
    ::testing::Values(
        NotFoundCase{"notfound@spc_cryst:1/2", "startup",
                     "No spc_cryst reply on Jeol Rlogin interface [ 1]: the shell answered \"xm_command spc_cryst 2 1\" "
                     "with \"-bash: xm_command: command not found\" and its prompt"},
        NotFoundCase{"notfound@spc_posit:1/3", "move", "No spc_posit reply on Jeol Rlogin interface [ 2]"},
        NotFoundCase{"notfound@spc_xrcnt:1/2", "count", "No spc_xrcnt reply on Jeol Rlogin interface [ 1]"},
        NotFoundCase{"notfound@stg_bmcur:1", "beam", "No stg_bmcur reply on Jeol Rlogin interface [ 0]"},
        NotFoundCase{"notfound@eos_cmd:1", "voltage", "answered \"eos_cmd acc\" with \"-bash: eos_cmd: command not found\""},
        NotFoundCase{"notfound@auto_mda:1", "current", "answered \"auto_mda -v 2.5E-08\" with \"-bash: auto_mda"},
        NotFoundCase{"notfound@caf_focus:1", "focus", "answered \"caf_focus\" with \"-bash: caf_focus"},
        NotFoundCase{"notfound@pksk:1/2", "peak", "with \"-bash: pksk: command not found\""}),
    [](const ::testing::TestParamInfo<NotFoundCase>& i) { return std::string(i.param.operation); });

// After a reply wait has run out, a reply that comes late does not answer the
// next command of its name: the connection is resynchronised first (a comment
// line whose echo comes after everything the shell still had to say).
TEST_F(RloginPeer, ALateReplyDoesNotAnswerTheNextCommand)
{
    // The second spc_posit on spectrometer 2's connection (a position read while it moves) answers 3 s late.
    startPeer(50.0, {QStringLiteral("--fault"), QStringLiteral("slow@spc_posit:2/3"), QStringLiteral("--slow-delay"),
                     QStringLiteral("0.06")});
    c().flags.debugMode = true;
    init();
    c().settings.Rlogin_ReplyTimeout = 2.0f;
    const MotorRow& m = c().model.motors[2];
    // The far end of its range, so that it moves for a while.
    const float far = m.position - m.lowLimit > m.highLimit - m.position ? m.lowLimit + 1.0f : m.highLimit - 1.0f;
    RealTimeMoveMotor(c(), 2, far);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    float late = 0.0f;
    rlogin().JeolRloginGetMotorPosition(c(), 2, late);
    ASSERT_TRUE(c().ierror);
    float now = 0.0f;
    rlogin().JeolRloginGetMotorPosition(c(), 2, now);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    const QStringList sent = requests(2);
    const qsizetype sync = sent.indexOf(QStringLiteral("# telvoran resync 1"));
    ASSERT_GE(sync, 0) << sent.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(sent.mid(sync + 1, 1), QStringList{QStringLiteral("xm_command spc_posit 2 2")});
    EXPECT_TRUE(bench.logText().contains(QStringLiteral("late output dropped: eos]%> spc_posit READ 2")))
        << bench.logText().toStdString();
    // What the workstation answered to the second read, not to the first.
    QFile f(peer.transcript);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList replies = QString::fromLatin1(f.readAll())
                                    .split(QLatin1Char('\n'))
                                    .filter(QRegularExpression(QStringLiteral("^3< .*spc_posit READ 2 2 ")));
    ASSERT_GE(replies.size(), 2);
    const double first = replies[0].section(QLatin1Char(' '), -1).remove(QStringLiteral("\\r\\n")).toDouble();
    const double second = replies.last().section(QLatin1Char(' '), -1).remove(QStringLiteral("\\r\\n")).toDouble();
    // (The position travels as a 32-bit float.)
    const double tolerance = std::fabs(second) * 1e-6 + 1e-3;
    ASSERT_GT(std::fabs(first - second), tolerance) << "the spectrometer did not move between the reads";
    EXPECT_NEAR(now, second, tolerance);
}

// Taking the cup out fails: the beam is blanked as after any failure, and the
// message says nothing of a beam that could not be blanked.
TEST_F(RloginPeer, AFailedCupOutBlanksAndSaysSo)
{
    startPeer(50.0, {QStringLiteral("--fault"), QStringLiteral("silence@eos_pcd:1")});
    init();
    c().settings.Rlogin_ReplyTimeout = 2.0f;
    RealTimeFaraday(c(), 2);
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("timed out waiting for eos_pcd"))) << messages().toStdString();
    EXPECT_FALSE(messages().contains(QStringLiteral("could not be blanked"))) << messages().toStdString();
    EXPECT_TRUE(requests(0).contains(QStringLiteral("xm_command eos_pcd 1 1")));
}

// A column condition file whose value would be more than one word in the
// shell is refused with its path and line, before anything is typed.
TEST_F(RloginPeer, AColumnConditionFileCannotInjectShellCommands)
{
    startPeer();
    init();
    c().settings.ColumnConditionPresent = true;
    for (const char* value : {"ON; touch pwned", "1\rrm -rf ~/important"}) {
        SCOPED_TRACE(value);
        QStringList values;
        for (int i = 0; i < 33; ++i) values << QStringLiteral("0");
        values[3] = QString::fromLatin1(value);
        const QString path = bench.path(QStringLiteral("evil.PCC"));
        QFile::remove(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(JeolRloginColumnFileText(values));
        f.close();
        const qsizetype before = requests(0).size();
        RealTimeSetConditions(c(), 40.0f, 15.0f, 20.0f, 1.0f, 1, QStringLiteral("evil"));
        EXPECT_TRUE(c().ierror);
        EXPECT_TRUE(bench.ui().asked(QStringLiteral("Column condition file ") + path +
                                     QStringLiteral(" cannot be read: line 4 holds the value")))
            << messages().toStdString();
        const QString typed = requests(0).mid(before).join(QLatin1Char('|'));
        EXPECT_FALSE(typed.contains(QStringLiteral("eos_cmd lamp "))) << typed.toStdString();
        EXPECT_FALSE(typed.contains(QStringLiteral("pwned")) || typed.contains(QStringLiteral("rm -rf"))) << typed.toStdString();
    }
}

// The workstation's peak search must end within its limit, too.
TEST_F(RloginPeer, APeakSearchThatDoesNotEndInTimeIsStopped)
{
    c().settings.Rlogin_ReplyTimeout = 2.0f;
    startPeer(5.0);
    init();
    RealTimeFaraday(c(), 2);
    RealTimeROMStartPeak(c(), 1, 100.0f);
    ASSERT_FALSE(c().ierror) << messages().toStdString();
    bool done = false;
    QElapsedTimer took;
    took.start();
    // One poll a tick of the position timer.
    while (!c().ierror && !done && took.elapsed() < 20000) {
        c().clock().yield();
        RealTimeROMWaitPeak(c(), 1, done);
    }
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("The peak search on spectrometer 1 (Jeol Rlogin interface [ 1]) did not "
                                                "end within 2 seconds")))
        << messages().toStdString();
    EXPECT_TRUE(requests(0).contains(QStringLiteral("xm_command eos_pcd 1 1")));
}

TEST_F(RloginPeer, ABlankPasswordIsAskedForInTheWindow)
{
    struct Typing : IWindows {
        QStringList answers;  // "" cancels
        bool passwordLoad(QString& password) override
        {
            const QString a = answers.takeFirst();
            if (a == QLatin1String("<cancel>")) return false;
            password = a;
            return true;
        }
    };
    auto typing = std::make_shared<Typing>();
    typing->answers = {QStringLiteral("<cancel>"), QStringLiteral("   "), QStringLiteral("  ") + kPassword};
    c().setWindows(typing);
    c().settings.Rlogin_Password = QStringLiteral("  ");
    startPeer();
    // Cancel: start-up ends without a message.
    RealTimeInitInterface(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().prompts.isEmpty()) << messages().toStdString();
    // Blank as typed: the settings file is named.
    RealTimeInitInterface(c());
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(bench.ui().asked(QStringLiteral("Rlogin IP Password (Rlogin interface) is blank as entered or as "
                                                "specified in ") +
                                 c().paths.ini));
    // Typed (with blanks around it): the six logins go through.
    init();
    EXPECT_TRUE(rlogin().connection(5).isOpen());
}

struct FaultCase {
    const char* kind;
    int connection;  // the program's connection the fault hits
};

class RloginFault : public RloginPeer, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RloginFault, EndsWithAMessageNamingTheConnection)
{
    const FaultCase& k = GetParam();
    // The peer counts its connections from 1; a login takes 3 exchanges, a spectrometer's crystal check 2 more.
    const int served = k.connection == 0 ? 3 : 5;
    startPeer(1000.0, {QStringLiteral("--fault"),
                       QStringLiteral("%1@%2/%3").arg(QLatin1String(k.kind)).arg(served).arg(k.connection + 1)});
    init();
    const int motor = k.connection == 0 ? c().model.numberOfTunableSpecs + 1 : k.connection;
    const bool blankable = k.connection != 0;
    if (blankable) {
        RealTimeFaraday(c(), 2);  // the beam on the sample: the failure must blank it
        ASSERT_FALSE(c().ierror) << messages().toStdString();
    }
    const MotorRow& m = c().model.motors[motor];
    const double t0 = c().clock().now();
    QElapsedTimer took;
    took.start();
    RealTimeMoveMotor(c(), motor, (m.lowLimit + m.highLimit) / 2.0f + 1.0f);
    if (!c().ierror) motorStops(motor);
    EXPECT_TRUE(c().ierror) << k.kind;
    const QString text = messages();
    EXPECT_TRUE(text.contains(QStringLiteral("Jeol Rlogin interface [") + MiscStr(k.connection) + QLatin1Char(']')))
        << text.toStdString();
    // Within the reply limit and the blanking's short wait, on the virtual clock.
    EXPECT_LE(c().clock().now() - t0, 1000.0 + 5.0 + 60.0);
    EXPECT_LT(took.elapsed(), 15000);
    EXPECT_EQ(text.contains(QStringLiteral("The beam could not be blanked")), !blankable) << text.toStdString();
    stopPeer();
    ASSERT_FALSE(finalState.isEmpty());
    if (blankable) EXPECT_TRUE(finalState.last().contains(QStringLiteral("Faraday cup in"))) << finalState.last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Faults, RloginFault,
                         ::testing::Values(FaultCase{"silence", 2}, FaultCase{"slow", 2}, FaultCase{"garbage", 2},
                                           FaultCase{"drop", 2}, FaultCase{"silence", 0}, FaultCase{"slow", 0},
                                           FaultCase{"garbage", 0}, FaultCase{"drop", 0}, FaultCase{"drop", 5}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                             return std::string(i.param.kind) + "_connection" + std::to_string(i.param.connection);
                         });

}  // namespace
