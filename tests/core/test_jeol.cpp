// The JEOL 8900 socket back end against the simulated instrument's front end
// for it, over loopback TCP: the position reads, the block log lines, the
// refusals at start-up and every fault the peer can inject.
#include "ConfigFixture.h"
#include "SimPeerProcess.h"
#include "TestSupport.h"
#include "realtime/Backend.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimProgramDir.h"
#include "xray/Sample.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <functional>

namespace {

struct JeolSocket : ::testing::Test {
    TestBench bench;
    SimPeerProcess peer;
    // Indexed by motor number from 1, as the model's motors are, so slot 0 stays 0; SetUp fills it
    // before any peer runs, and the tests compare what they read against it.
    std::array<float, MAXMOTOR + 1> start{};  // where the instrument is
    Context& c() { return bench.c(); }

    void SetUp() override
    {
        CopyProgramFiles(bench.dir.path());
        ASSERT_TRUE(SimPeerProcess::fit(2, bench.dir.path()));
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        for (int m = 1; m <= c().model.numberOfMotors(); ++m) start[size_t(m)] = c().model.motors[size_t(m)].position;
        c().model.interfaceType = 2;
        // One second, so a peer held back by the 1.5 s slow delay used below runs past the
        // time-out.
        c().settings.WDS_Timeout = 1.0f;
        c().flags.interfaceEnabled = true;
    }
    void TearDown() override { peer.stop(); }

    void startPeer(const QStringList& extra = {})
    {
        QString error;
        ASSERT_TRUE(peer.start(2, bench.dir.path(), bench.path(QStringLiteral("transcript")), extra, error))
            << error.toStdString();
        c().settings.WDS_IPAddress = peer.endpoint.section(QLatin1Char(':'), 0, 0);
        c().settings.WDS_ServicePort = peer.endpoint.section(QLatin1Char(':'), 1);
    }
    void init()
    {
        // The back end is dropped first so that RealTimeInitInterface starts from none, whatever
        // an earlier init in the same test left.
        c().rt.backend.reset();
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    }
    QString lastBox() const
    {
        const auto& p = bench.ctx->scriptedUi()->prompts;
        // Title and text of the last prompt the scripted UI recorded, or an empty string when
        // nothing was shown, so a message can be checked and printed in one expression.
        return p.isEmpty() ? QString() : p.last().title + QStringLiteral(": ") + p.last().text;
    }
};

TEST_F(JeolSocket, PositionsAreReadWithOneBlockPerSpectrometerAndOneForTheStage)
{
    startPeer();
    init();
    // Every position is set to -1 first, so a motor the read leaves untouched fails the comparison
    // below.
    for (int m = 1; m <= c().model.numberOfMotors(); ++m) c().model.motors[size_t(m)].position = -1.0f;
    RealTimeGetAllPositions(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    for (int m = 1; m <= c().model.numberOfMotors(); ++m)
        EXPECT_NEAR(c().model.motors[size_t(m)].position, start[size_t(m)], 1.0 / c().model.motors[size_t(m)].stepsPerUnit)
            << m;
    QStringList expected;
    // The peer's log must hold five spectrometer requests, P1 to P5 in order, then three identical
    // stage requests; the loop variable only counts them.
    for (int k = 1; k <= 5; ++k) expected << QStringLiteral("SPOR P%1 error 0").arg(k);
    for (int a = 1; a <= 3; ++a) expected << QStringLiteral("GPOR G1 error 0");
    EXPECT_EQ(peer.requests(), expected);
    RealTimeCloseInterface(c());
    EXPECT_FALSE(c().ierror);
}

TEST_F(JeolSocket, DebugModeLogsEveryBlockSentAndReceived)
{
    startPeer();
    init();
    c().flags.debugMode = true;
    // Only log text written after this point is checked, so lines from init do not count.
    const qsizetype before = bench.logText().size();
    float position = 0.0f;
    c().rt.backend->GetMotorPosition(c(), 2, position);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // The data value is the position in whole steps: start[2] × stepsPerUnit, rounded.
    const QString steps = QString::number(qRound(start[2] * c().model.motors[2].stepsPerUnit));
    const QStringList log = bench.logText().mid(before).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const QStringList expected = {
        "JEOL Command SPOR was sent",
        "     Command Byte Number(2 bytes):  16",
        "     Device Code(1 byte): A",
        "     Unit Name(1 byte): P",
        "     Unit Number(1 byte):  2 (+ 48)",
        "     Command ID & Logical Device(1 byte):  65",
        "     Command Name(4 bytes): SPOR",
        "     Error Code(2 bytes):  0",
        "     Program ID(2 bytes):  0",
        "     Process ID(2 bytes):  0",
        "Control block IdCode: 9999",
        "Control block nBytes: 20",
    };
    // Twelve lines describe the block sent, then twelve more the block received and its data
    // value.
    ASSERT_EQ(log.size(), expected.size() + 12);
    EXPECT_EQ(log.mid(0, expected.size()), expected);
    // The received bytes start with the count 0 20, then 'A', 'P' and '2' as ASCII 65, 80 and 50.
    EXPECT_TRUE(log[expected.size()].startsWith(QStringLiteral("JEOL command block bytes (received): 0 20 65 80 50 ")));
    EXPECT_EQ(log[expected.size() + 1], QStringLiteral("JEOL Command SPOR was received"));
    EXPECT_EQ(log.last(), QStringLiteral("     Data Value ( 1):  ") + steps);
}

TEST_F(JeolSocket, TheInterfaceRefusesWhatItCannotServe)
{
    struct Case {
        int fixed, stage;
        const char *address, *port;
        const char* box;
    };
    // Each case sets one refusal: fixed spectrometers, four stage motors, a blank address, an
    // empty port, and a port that is neither a number nor a service name.
    const Case cases[] = {
        {1, 3, "127.0.0.1", "1", "JeolInitInterface: The Jeol interface does not support FIXED spectrometers"},
        {0, 4, "127.0.0.1", "1", "JeolInitInterface: The Jeol interface does not support a W (rotation) motor"},
        {0, 3, " ", "1", "Socket2OpenSocket: No system name or address specified"},
        {0, 3, "127.0.0.1", "", "Socket2OpenSocket: No service name or port specified"},
        {0, 3, "127.0.0.1", "no-such-service-here", "Socket2OpenSocket: The service no-such-service-here is neither a port number nor a known service name"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.box);
        c().model.numberOfFixedSpecs = k.fixed;
        c().model.numberOfStageMotors = k.stage;
        c().settings.WDS_IPAddress = QString::fromLatin1(k.address);
        c().settings.WDS_ServicePort = QString::fromLatin1(k.port);
        // Each case resets the back end so that its init runs from the start.
        c().rt.backend.reset();
        RealTimeInitInterface(c());
        EXPECT_TRUE(c().ierror);
        EXPECT_TRUE(lastBox().startsWith(QString::fromLatin1(k.box))) << lastBox().toStdString();
    }
}

TEST_F(JeolSocket, EveryFaultEndsInAClearMessageInBoundedTime)
{
    struct Case {
        const char* fault;
        const char* text;  // in the message
    };
    // silence and slow must end in the no-reply message, garbage in a bad control block, and drop
    // in a closed connection.
    for (const Case& k : {Case{"silence", "JeolGetResponse: No SPOR reply from the Jeol 8900 at "},
                          Case{"slow", "JeolGetResponse: No SPOR reply from the Jeol 8900 at "},
                          Case{"garbage", "Socket2GetData: Bad socket communication control block (nBytes="},
                          Case{"drop", ": The connection to the Jeol 8900 at "}}) {
        SCOPED_TRACE(k.fault);
        // The slow delay of 1.5 s is longer than the 1 s WDS_Timeout from SetUp, so the slow case
        // ends in the time-out.
        startPeer({QStringLiteral("--fault"), QStringLiteral("%1@0").arg(QString::fromLatin1(k.fault)),
                   QStringLiteral("--slow-delay"), QStringLiteral("1.5")});
        init();
        QElapsedTimer t;
        t.start();
        RealTimeGetMotorPosition(c(), 2);
        EXPECT_LT(t.elapsed(), 10000);  // bounded (the time-out), with room for a loaded machine
        EXPECT_TRUE(c().ierror);
        EXPECT_TRUE(lastBox().contains(QString::fromLatin1(k.text))) << lastBox().toStdString();
        // Every fault message ends with the same advice about the beam.
        EXPECT_TRUE(lastBox().endsWith(QStringLiteral("blank it at the instrument if it must not stay on the sample")));
        EXPECT_FLOAT_EQ(c().model.motors[2].position, start[2]);  // the position held is kept
        // Each case closes and stops its own peer, so the next case starts a new one on a new
        // endpoint.
        RealTimeCloseInterface(c());
        peer.stop();
    }
}

TEST_F(JeolSocket, AfterATimeOutTheNextReadConnectsAgain)
{
    // Only the first read is held back 1.5 s, past the 1 s time-out.
    startPeer({QStringLiteral("--fault"), QStringLiteral("slow@0"), QStringLiteral("--slow-delay"), QStringLiteral("1.5")});
    init();
    RealTimeGetMotorPosition(c(), 2);
    ASSERT_TRUE(c().ierror);
    // Three seconds leaves room for the second read, which is not slowed.
    c().settings.WDS_Timeout = 3.0f;
    c().model.motors[1].position = -1.0f;
    RealTimeGetMotorPosition(c(), 1);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_NEAR(c().model.motors[1].position, start[1], 1.0f);
    // The second read went out on a connection of its own.
    QFile f(peer.transcript);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray t = f.readAll();
    // The "2> " prefix marks what the peer's second connection received.
    EXPECT_TRUE(t.contains("2> SPOR P1 error 0")) << t.toStdString();
}

// Beyond the position read: what is asked of the instrument is accepted and
// nothing is sent; a status answers "not finished" and says the interface
// cannot tell; a reading it cannot make is refused rather than given as 0;
// and the beam is never shown as off.
TEST_F(JeolSocket, StatusesAnswerNotFinishedAndWhatCannotBeKnownIsRefused)
{
    startPeer();
    init();
    // The request count before the calls, so the check below can show that none of them sent
    // anything.
    const int before = int(peer.requests().size());
    // A move far from the present position is accepted without a request; the position kept is
    // checked at the end.
    RealTimeMoveMotor(c(), 2, 50000.0f);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    Sample sample;
    RealTimeStartCounts(c(), 1, 1.0f, 100000000, 1, sample);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    RealTimeFaraday(c(), 1);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_TRUE(c().flags.beamOn);  // nothing was inserted or blanked

    Backend& b = *c().rt.backend;
    float value = 0.0f, time = 0.0f;
    struct Case {
        const char* name;
        std::function<bool()> ask;  // finished (or read)?
        QString box;                // the start of the refusal
    };
    const QString cannot = QStringLiteral(": The Jeol 8900 socket interface cannot ");
    // Each case calls the back end directly: the call must return false, set ierror, and show a
    // box starting with its function name and "cannot".
    const Case cases[] = {
        {"motor status",
         [&] {
             // stopped starts true, so a call that left it untouched would look finished; the
             // expectation is that it comes back false.
             bool stopped = true;
             b.GetMotorStatus(c(), 2, stopped);
             return stopped;
         },
         QStringLiteral("JeolGetMotorStatus") + cannot + QStringLiteral("tell whether motor 2 has stopped")},
        {"counts", [&] { return b.GetCounts(c(), 1, 1, value, time); },
         QStringLiteral("JeolGetCounts") + cannot + QStringLiteral("count x-rays (scaler 1)")},
        {"crystal status", [&] { return b.GetCrystalStatus(c(), 1); }, QStringLiteral("JeolGetCrystalStatus") + cannot},
        {"peak search", [&] { return b.ROMWaitPeak(c(), 1); }, QStringLiteral("JeolROMWaitPeak") + cannot},
        {"beam current", [&] { return b.GetFaraday(c(), value, time); },
         QStringLiteral("JeolGetFaraday") + cannot + QStringLiteral("read the beam current")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(k.ask());
        EXPECT_TRUE(c().ierror);
        EXPECT_TRUE(lastBox().startsWith(k.box)) << lastBox().toStdString();
    }
    // Through the layer, a count ends with the refusal, not with 0 counts.
    bool done = false;
    // The same refusal must reach the caller through the real-time layer, with ierror set, rather
    // than a count of 0.
    RealTimeGetCounts(c(), 1, 1, done);
    EXPECT_TRUE(c().ierror);
    EXPECT_TRUE(peer.requests().mid(before).isEmpty()) << peer.requests().mid(before).join('\n').toStdString();
    EXPECT_NEAR(c().model.motors[2].position, start[2], 1.0f);
}

}  // namespace
