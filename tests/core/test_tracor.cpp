// The TRACOR back end against the simulated instrument's TRACOR front end,
// over a real serial line: a pty pair made by the peer program with socat.
// The transcript shows every frame the controller received as its byte values.
#include "ConfigFixture.h"
#include "OperationRun.h"
#include "SimPeerProcess.h"
#include "TestSupport.h"
#include "backends/tracor/CodeTRACOR.h"
#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "sim/SimPhysics.h"
#include "sim/SimProgramDir.h"
#include "xray/CodeXRAY.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cmath>
#include <QThread>
#include <memory>
#include <xraylib.h>

using namespace tracor;

namespace {

// A frame as the transcript shows it; reals are given as floats.
struct Bytes {
    QByteArray b;
    Bytes& operator<<(int v)
    {
        b += char(v & 0xFF);
        return *this;
    }
    Bytes& operator<<(float v)
    {
        QByteArray r;
        QString error;
        TRACORConvertReal(v, r, error);
        b += r;
        return *this;
    }
};
template <class... T>
QString frame(T... parts)
{
    Bytes p;
    (p << ... << parts);
    return TRACORConvertASCII(TRACORFrame(p.b));
}

struct TracorLine : ::testing::Test {
    TestBench bench;
    SimPeerProcess peer;
    Context& c() { return bench.c(); }

    void SetUp() override
    {
        CopyProgramFiles(bench.dir.path());
        ASSERT_TRUE(SimPeerProcess::fit(4, bench.dir.path()));
        QString error;
        ASSERT_TRUE(SimLoadProgramDir(bench.dir.path(), c().model, c().settings, error)) << error.toStdString();
        c().model.interfaceType = 4;
        c().settings.HandShaking = 0;
        c().settings.SerialTimeout = 1.0f;
        c().flags.interfaceEnabled = true;
    }
    void TearDown() override { peer.stop(); }

    void startPeer(const QStringList& extra = {})
    {
        QString error;
        ASSERT_TRUE(peer.start(4, bench.dir.path(), bench.path(QStringLiteral("transcript")), extra, error))
            << error.toStdString();
        c().settings.SerialDevice = peer.endpoint;
    }
    QStringList requests() const { return peer.requests(); }
    QStringList since(int n) const { return requests().mid(n); }
    int sent() const { return int(requests().size()); }
    void init()
    {
        c().rt.backend.reset();
        RealTimeInitInterface(c());
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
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
        return XrayCalculatePositions(c(), 0, motor, 1, p.twoD, p.k,
                                      float(12398.54 / (SimLineEnergy(z, KL3_LINE) * 1000.0)));
    }
    QString lastBox() const
    {
        const auto& p = bench.ctx->scriptedUi()->prompts;
        return p.isEmpty() ? QString() : p.last().title + QStringLiteral(": ") + p.last().text;
    }
};

TEST_F(TracorLine, StartUpTakesOverTheControllerAndReadsItsCrystals)
{
    startPeer();
    for (int k = 1; k <= 5; ++k) c().model.motors[k].crystal = QStringLiteral("PET");
    init();
    QStringList expected{frame(5, 255, 10), frame(2, 1), frame(5, 255, 10)};
    for (int k = 1; k <= 5; ++k) expected << frame(6, 23 + k, 6, 0.0f);
    for (int k = 1; k <= 5; ++k) expected << frame(5, 23 + k, 3);
    EXPECT_EQ(requests(), expected);
    // The crystals in place are the controller's (the shipped first crystals), not the program's guess.
    const char* inPlace[] = {"", "TAP", "LIF", "PET", "TAP", "LIF"};
    for (int k = 1; k <= 5; ++k) EXPECT_EQ(c().model.motors[k].crystal, QString::fromLatin1(inPlace[k])) << k;
    RealTimeCloseInterface(c());
    EXPECT_FALSE(c().ierror);
}

TEST_F(TracorLine, TheInterfaceRefusesWhatTheControllerCannotAddress)
{
    struct Case {
        int fixed, tunable, stage;
        const char* message;
    };
    for (const Case& k : {Case{1, 5, 3, "The TRACOR interface does not support FIXED spectrometers"},
                          Case{0, 5, 4, "The TRACOR interface does not support a W (rotation) motor"},
                          Case{0, 9, 0, "The TRACOR interface does not support more than 8 spectrometers"}}) {
        c().model.numberOfFixedSpecs = k.fixed;
        c().model.numberOfTunableSpecs = k.tunable;
        c().model.numberOfStageMotors = k.stage;
        c().rt.backend.reset();
        RealTimeInitInterface(c());
        EXPECT_TRUE(c().ierror);
        EXPECT_EQ(lastBox(), QStringLiteral("TRACORInitInterface: ") + QString::fromLatin1(k.message));
    }
}

TEST_F(TracorLine, MovesAreReportedFinishedByTheControllerAndReadBack)
{
    startPeer();
    init();
    struct Case {
        int motor, command, subtype;
        float target;
    };
    // Backlash type 1 (the program's own backlash): the controller is asked for none (2).
    for (const Case& k : {Case{2, 25, 7, 50000.0f}, Case{6, 16, 1, 25.5f}, Case{8, 18, 1, 10.25f}}) {
        SCOPED_TRACE(k.motor);
        const int before = sent();
        RealTimeMoveMotor(c(), k.motor, k.target);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        ASSERT_TRUE(motorStops(k.motor)) << lastBox().toStdString();
        EXPECT_NEAR(c().model.motors[k.motor].position, k.target, 1.0 / c().model.motors[k.motor].stepsPerUnit);
        const QStringList got = since(before);
        EXPECT_EQ(got.first(), frame(k.command, k.subtype, 2, k.target, 7));
        EXPECT_TRUE(got.contains(frame(5, k.command, 2)));  // the axis' state while it runs
        EXPECT_EQ(got.last(), frame(5, k.command, 1));      // the position once stopped
    }
    // Backlash type 2 (none by the program): the controller's own (1).
    c().settings.SpecBacklashType = 2;
    const int before = sent();
    RealTimeMoveMotor(c(), 2, 49000.0f);
    EXPECT_EQ(since(before).first(), frame(25, 7, 1, 49000.0f, 7));
    ASSERT_TRUE(motorStops(2));

    // A declared position is the controller's from then on.
    RealTimeSetMotor(c(), 1, 30000.0f);
    ASSERT_FALSE(c().ierror);
    EXPECT_EQ(requests().last(), frame(6, 24, 1, 30000.0f));
    c().model.motors[1].position = 0.0f;
    RealTimeGetMotorPosition(c(), 1);
    EXPECT_FLOAT_EQ(c().model.motors[1].position, 30000.0f);
}

TEST_F(TracorLine, AMoveIntoALimitSwitchIsReportedAndTheCupGoesIn)
{
    startPeer();
    init();
    RealTimeFaraday(c(), 2);
    c().model.motors[2].limitBypass = true;  // past the limit switch beyond the high limit
    RealTimeMoveMotor(c(), 2, c().model.motors[2].highLimit + 5000.0f);
    ASSERT_FALSE(c().ierror);
    bool stopped = false;
    EXPECT_FALSE(until([&] {
        RealTimeGetMotorStatus(c(), 2, stopped);
        return stopped;
    }));
    EXPECT_EQ(lastBox(), QStringLiteral("TRACORGetMotorStatus: Bad status returned for motor  2 (The axis has hit the "
                                        "upper limit switch (hardware limit))"));
    EXPECT_EQ(requests().last(), frame(7, 1));
    EXPECT_FALSE(c().flags.beamOn);
}

TEST_F(TracorLine, CountsFollowTheBeamAndTheLine)
{
    startPeer();
    init();
    const float peak = linePosition(2, 26);
    RealTimeMoveMotor(c(), 2, peak);
    ASSERT_TRUE(motorStops(2));
    Sample sample;
    auto count = [&](int faraday) {
        RealTimeFaraday(c(), faraday);
        const int before = sent();
        RealTimeStartCounts(c(), 2, 2.0f, 1000000, 1, sample);
        EXPECT_EQ(since(before), QStringList{frame(25, 1, 2.0f)});
        bool done = false;
        EXPECT_TRUE(until([&] {
            RealTimeGetCounts(c(), 2, 1, done);
            return done;
        })) << lastBox().toStdString();
        EXPECT_NEAR(c().rt.counting[2].lastCountTime, 2.0f, 1e-4f);
        return c().rt.counting[2].lastCounts;
    };
    // 20 nA on iron at the Fe Kα peak: thousands of counts in 2 s.
    EXPECT_GT(count(2), 5000.0f);
    EXPECT_EQ(count(1), 0.0f);  // the cup in: nothing
}

TEST_F(TracorLine, CrystalChangesUseTheControllersCodes)
{
    startPeer();
    init();
    RealTimeChangeCrystal(c(), 2, QStringLiteral("pet"));
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(requests().last(), frame(25, 2, 1));  // PET is code 1
    bool done = false;
    ASSERT_TRUE(until([&] {
        RealTimeGetCrystalStatus(c(), 2, done);
        return done;
    })) << lastBox().toStdString();
    QString inPlace;
    RealtimeGetCrystalPosition(c(), 2, inPlace);
    EXPECT_EQ(inPlace, QStringLiteral("PET"));
    EXPECT_EQ(requests().last(), frame(5, 25, 3));

    struct Case {
        int motor;
        const char* crystal;
        const char* box;
    };
    // LDE2 has no code; RAP has one, but the spectrometer holds none (the controller refuses with 132).
    c().model.scalers[2].crystals[3] = QStringLiteral("RAP");
    c().model.scalers[2].numberOfCrystals = 3;
    for (const Case& k : {Case{1, "LDE2", "TRACORChangeCrystal: Crystal code for LDE2 not found"},
                          Case{2, "RAP", "TRACORGetCrystalStatus: Bad crystal status returned for spectrometer  2 "
                                         "(Crystal change error, for example, illegal crystal code or crystal not found)"}}) {
        SCOPED_TRACE(k.crystal);
        RealTimeFaraday(c(), 2);
        RealTimeChangeCrystal(c(), k.motor, QString::fromLatin1(k.crystal));
        if (!c().ierror) until([&] {
            RealTimeGetCrystalStatus(c(), k.motor, done);
            return done;
        });
        EXPECT_TRUE(c().ierror);
        EXPECT_EQ(lastBox(), QString::fromLatin1(k.box));
        EXPECT_EQ(requests().last(), frame(7, 1));  // the cup went in
    }
}

TEST_F(TracorLine, BeamCurrentsAndTheAcceleratingVoltage)
{
    startPeer();
    init();
    RealTimeStartFaraday(c(), 1.0f, 20.0f);
    RealTimeGetFaraday(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_NEAR(c().rt.faraday.reading, 20.0f, 0.5f);  // BeamCurrent=20 of the shipped settings
    EXPECT_EQ(requests().mid(requests().size() - 2), QStringList({frame(7, 1), frame(5, 0, 2)}));
    RealTimeStartAbsorbed(c(), 1.0f, 20.0f);
    RealTimeGetAbsorbed(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_NEAR(c().rt.absorbed.reading, 20.0f * (1.0f - 0.28f), 0.5f);  // iron backscatters about 28 %
    EXPECT_EQ(requests().mid(requests().size() - 2), QStringList({frame(7, 2), frame(5, 0, 1)}));
    RealTimeSetConditions(c(), 40.0f, 20.0f, 20.0f, 1.0f, 0, QString());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    EXPECT_EQ(requests().last(), frame(6, 255, 3, 20.0f));
}

TEST_F(TracorLine, PhaSettingsAreWrittenAndReadBack)
{
    startPeer();
    init();
    struct Case {
        float baseline, window, gain, bias;
        int mode;
    };
    for (const Case& k : {Case{1.5f, 4.0f, 16.0f, 1720.0f, -1}, Case{0.5f, 3.0f, 64.0f, 1650.0f, 0}}) {
        SCOPED_TRACE(k.mode);
        const int before = sent();
        RealTimeSetPHAParameters(c(), 3, k.baseline, k.window, k.gain, k.bias, k.mode, 0.0f);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        EXPECT_EQ(since(before), QStringList({frame(6, 26, 7, k.baseline), frame(6, 26, 8, k.window),
                                              frame(6, 26, 9, k.gain), frame(6, 26, 10, k.bias),
                                              frame(6, 26, 11, k.mode != 0 ? 1.0f : 0.0f)}));
        float b = 0, w = 0, g = 0, bias = 0, d = 0;
        int mode = 7;
        RealTimeGetPHA(c(), 3, b, w, g, bias, mode, d);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        EXPECT_FLOAT_EQ(b, k.baseline);
        EXPECT_FLOAT_EQ(w, k.window);
        EXPECT_FLOAT_EQ(g, k.gain);
        EXPECT_FLOAT_EQ(bias, k.bias);
        EXPECT_EQ(mode, k.mode);
    }
}

TEST_F(TracorLine, TheControllersPeakSearchEndsOnTheLineAndHandsOverItsPoints)
{
    startPeer();
    init();
    const float peak = linePosition(2, 26);
    RealTimeFaraday(c(), 2);
    RealTimeMoveMotor(c(), 2, peak + 150.0f);
    ASSERT_TRUE(motorStops(2));
    RealTimeROMStartPeak(c(), 2, 100.0f);
    ASSERT_FALSE(c().ierror);
    EXPECT_EQ(requests().last(), frame(25, 3, 100.0f, c().settings.QuickscanCountTime,
                                       c().model.scalers[2].minPeakCounts));
    bool done = false;
    ASSERT_TRUE(until([&] {
        RealTimeROMWaitPeak(c(), 2, done);
        return done;
    })) << lastBox().toStdString();
    RealTimeGetMotorPosition(c(), 2);
    EXPECT_NEAR(c().model.motors[2].position, peak, 35.0f);

    auto data = std::make_unique<ROMPeakData>();
    RealTimeROMGetData(c(), 2, 1, *data);
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // The last point of a search is no scan point: 15 points, 14 kept.
    ASSERT_EQ(data->numberOfPoints[1], 14);
    int best = 1;
    for (int i = 2; i <= 14; ++i)
        if (data->counts[1][i] > data->counts[1][best]) best = i;
    EXPECT_NEAR(data->positions[1][best], peak, 60.0f);
    EXPECT_GT(data->positions[1][14], data->positions[1][1]);

    // With the cup in the search finds nothing: status 255.
    RealTimeFaraday(c(), 1);
    RealTimeROMStartPeak(c(), 2, 100.0f);
    until([&] {
        RealTimeROMWaitPeak(c(), 2, done);
        return done;
    });
    EXPECT_TRUE(c().ierror);
    EXPECT_EQ(lastBox(), QStringLiteral("TRACORROMWaitPeak: Bad status returned for spectrometer  2 (Generic failure "
                                        "or requested function not implemented)"));
}

TEST_F(TracorLine, ClearingTheLinkStopsEverything)
{
    startPeer({QStringLiteral("--speed"), QStringLiteral("1")});  // the move still runs when the clear comes
    init();
    RealTimeGetMotorPosition(c(), 2);
    const float from = c().model.motors[2].position;
    const float target = from > 60000.0f ? from - 30000.0f : from + 30000.0f;
    RealTimeMoveMotor(c(), 2, target);
    ASSERT_FALSE(c().ierror);
    const int before = sent();
    RealTimeStringClear(c());
    ASSERT_FALSE(c().ierror) << lastBox().toStdString();
    // The echo first (answers from before the clear are dropped), remote mode, stop.
    const QStringList got = since(before);
    ASSERT_EQ(got.size(), 3);
    EXPECT_TRUE(got[0].startsWith(QStringLiteral("170 2 1 ")));
    EXPECT_EQ(got.mid(1), QStringList({frame(5, 255, 10), frame(9)}));
    ASSERT_TRUE(motorStops(2));
    // Stopped on the way: short of the target by far.
    EXPECT_GT(std::fabs(c().model.motors[2].position - target), 20000.0f) << from << " " << target;
}

TEST_F(TracorLine, EveryFaultEndsInAClearMessageInBoundedTimeWithTheBeamBlanked)
{
    const int served = 3 + 5 + 5 + 1;  // the start-up, then the cup out
    struct Case {
        const char* fault;
        const char* box;  // the start of the message
    };
    for (const Case& k : {Case{"silence", "TRACORStringInput: No answer from the TRACOR controller within 1 seconds"},
                          Case{"slow", "TRACORStringInput: No answer from the TRACOR controller within 1 seconds"},
                          Case{"garbage", "TRACORStringInput: "},
                          Case{"drop", "CommSerialPort: The serial line was lost"}}) {
        SCOPED_TRACE(k.fault);
        startPeer({QStringLiteral("--fault"), QStringLiteral("%1@%2").arg(QString::fromLatin1(k.fault)).arg(served),
                   QStringLiteral("--slow-delay"), QStringLiteral("2.5")});
        bench.ui().prompts.clear();
        init();
        RealTimeFaraday(c(), 2);
        ASSERT_FALSE(c().ierror);
        ASSERT_TRUE(c().flags.beamOn);
        QElapsedTimer t;
        t.start();
        RealTimeGetMotorPosition(c(), 2);
        // The read and the cup's answer each wait at most the time-out.
        EXPECT_LT(t.elapsed(), 12000);  // room for a loaded machine
        EXPECT_TRUE(c().ierror);
        ASSERT_FALSE(bench.ui().prompts.isEmpty());
        EXPECT_TRUE(lastBox().startsWith(QString::fromLatin1(k.box))) << lastBox().toStdString();
        RealTimeCloseInterface(c());
        const QStringList got = QLatin1String(k.fault) == QLatin1String("drop")
                                    ? since(served + 1)
                                    : peer.requestsWith(frame(7, 1), served + 1).mid(served + 1);
        peer.stop();
        if (QLatin1String(k.fault) == QLatin1String("drop")) {
            // A dropped line cannot carry the cup command: the operator is told to blank the beam.
            EXPECT_TRUE(lastBox().endsWith(QStringLiteral("The beam could not be blanked: blank it at the instrument")));
        } else {
            // The controller received the cup command, whatever became of its answer.
            EXPECT_TRUE(got.contains(frame(7, 1))) << got.join(QStringLiteral(" | ")).toStdString();
            ASSERT_EQ(peer.finalState.size(), 1);
            EXPECT_TRUE(peer.finalState.last().startsWith(QStringLiteral("beam blanked (Faraday cup in)")));
        }
        peer.finalState.clear();
    }
}

// An operation that the controller keeps reporting as running (its state
// variable reads 0 after the start-up and no report comes) is given up at its
// limit on the program's clock, with the cup put in first.
TEST_F(TracorLine, AnOperationTheControllerNeverEndsIsGivenUp)
{
    const int served = 3 + 5 + 5;  // the start-up
    struct Case {
        const char* what;
        const char* box;
    };
    for (const Case& k : {Case{"move", "TRACORGetMotorStatus: The move of motor 2 did not end in time"},
                          Case{"count", "TRACORGetCounts: The count of scaler 2 did not end in time"},
                          Case{"peak", "TRACORROMWaitPeak: The peak search on spectrometer 2 did not end in time"}}) {
        SCOPED_TRACE(k.what);
        startPeer({QStringLiteral("--fault"), QStringLiteral("busy@%1").arg(served)});
        bench.ui().prompts.clear();
        init();
        RealTimeFaraday(c(), 2);
        ASSERT_FALSE(c().ierror) << lastBox().toStdString();
        const bool done = RunOperationOnASlowClock(c(), bench.clock(), QString::fromLatin1(k.what), 2);
        EXPECT_TRUE(c().ierror);
        EXPECT_FALSE(done);
        EXPECT_TRUE(lastBox().startsWith(QString::fromLatin1(k.box))) << lastBox().toStdString();
        EXPECT_EQ(peer.requestsWith(frame(7, 1)).last(), frame(7, 1));
        EXPECT_FALSE(c().flags.beamOn);
        RealTimeCloseInterface(c());
        peer.stop();
        peer.finalState.clear();
    }
}

TEST_F(TracorLine, ALateAnswerIsNotTakenForTheNextOne)
{
    // Every answer comes 2.5 s late. The position read gives up after 1 s, so
    // does the cup command after it; the next read is sent before the late
    // position arrives and must get its own answer, not that position.
    startPeer({QStringLiteral("--fault"), QStringLiteral("slow@13"), QStringLiteral("--slow-delay"), QStringLiteral("2.5")});
    init();
    RealTimeGetMotorPosition(c(), 2);
    ASSERT_TRUE(c().ierror);
    c().settings.SerialTimeout = 4.0f;
    float current = -1.0f, unused = 0.0f;
    ASSERT_TRUE(c().rt.backend->GetFaraday(c(), current, unused)) << lastBox().toStdString();
    EXPECT_FALSE(c().ierror);
    EXPECT_NEAR(current, 20.0f, 0.5f);  // the cup is in: the beam current, not a spectrometer position
}

}  // namespace
