/*
 * Exercises the demonstration interface with exact figures. DemoBench installs a DemoInterface as
 * the real-time backend and replaces its random draw with a settable value, so 0.5 gives
 * noise-free results and 0 or 0.999999 give the two extremes. Tests move motors, count, read beam
 * current and set column conditions, either through the RealTime* layer or by calling Demo*
 * methods directly. The bench's clock is simulated, so waits are measured exactly, and its onYield
 * hook can raise a stop request partway through a wait. The backend must be installed and
 * RealTimeInitInterface run before any of this; a never-initialised DemoInterface is expected to
 * refuse with a warning prompt.
 */
#include "xray/CodeXRAY.h"
// The demonstration instrument, driven through the real-time layer where the
// layer is involved, with an injected random source so every figure is exact.
#include "RealTimeBench.h"
#include "config/CodeMISC.h"
#include "realtime/CodeDEMO.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A bench with the demonstration interface installed and initialised. The
// random source returns `r` (0.5: no noise).
struct DemoBench : RealTimeBench {
    // Defaults to no fixed spectrometers, two tunable ones and four stage motors, which are passed
    // to RealTimeBench to size the model.
    explicit DemoBench(int fixed = 0, int tunable = 2, int stage = 4) : RealTimeBench(fixed, tunable, stage)
    {
        // A raw pointer is kept before ownership moves into ctx->rt.backend; it stays valid only
        // while the context keeps that backend.
        auto d = std::make_unique<DemoInterface>();
        demo = d.get();
        // The lambda captures this, so a test that changes r after construction changes every
        // later draw, including those made while moving or counting.
        demo->setRandom([this] { return r; });
        ctx->rt.backend = std::move(d);
        // The interval sets the simulated travel per read: a 25 s traverse over a 100000-unit
        // range at 0.5 s per read moves 2000 units.
        ctx->settings.RealTimeInterval = 0.5f;
        // Runs last, after the backend and interval are in place; it fills the demo's targets,
        // traverse times and reference beam current from the model.
        RealTimeInitInterface(*ctx);
    }
    DemoInterface* demo = nullptr;
    double r = 0.5;
};

TEST(DemoInit, ThroughTheRealTimeLayer)
{
    DemoBench b;
    ASSERT_FALSE(b.c().ierror);
    EXPECT_TRUE(b.demo->initialized);
    EXPECT_TRUE(b.demo->noise);
    EXPECT_FLOAT_EQ(b.demo->traverseTime[1], 25);
    EXPECT_FLOAT_EQ(b.demo->target[1], b.c().model.motors[1].position);
    // The reference current is the column current at initialisation, which CountBench matches so
    // beam scaling is 1.
    EXPECT_FLOAT_EQ(b.demo->referenceBeamCurrent, b.c().model.column.beamCurrent);
    const QString log = b.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Initializing Demonstration Interface\r\nDemonstration Interface Initialized")));
    // Closing clears the initialised flag, so a later Demo* call would warn as in
    // DemoUninitialized.
    RealTimeCloseInterface(b.c());
    EXPECT_FALSE(b.demo->initialized);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Demonstration Interface Closed")));
}

TEST(DemoMotor, TravelsOneIntervalPerRead)
{
    // Limits 0..100000, traverse 25 s, interval 0.5 s: 2000 units per read.
    DemoBench b;
    Context& c = b.c();
    c.model.motors[1].lowLimit = 0;
    c.model.motors[1].highLimit = 100000;
    // With r = 0.5 the target is exactly 60000; from the start at 50000, five reads of 2000 reach
    // it and the sixth stays put.
    RealTimeMoveMotor(c, 1, 60000);
    ASSERT_FALSE(c.ierror);
    const float expected[] = {52000, 54000, 56000, 58000, 60000, 60000};
    for (float e : expected) {
        RealTimeGetMotorPosition(c, 1);
        ASSERT_FALSE(c.ierror);
        EXPECT_FLOAT_EQ(c.model.motors[1].position, e);
    }
    // From 60000 toward 57000 the first read gives 58000, and the next stops at 57000 instead of
    // stepping to 56000.
    RealTimeMoveMotor(c, 1, 57000);  // down, clamped at the target
    RealTimeGetMotorPosition(c, 1);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 58000);
    RealTimeGetMotorPosition(c, 1);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 57000);
}

TEST(DemoMotor, StatusReportsStoppedOnTheFirstPollAfterArrival)
{
    DemoBench b;
    Context& c = b.c();
    c.model.motors[1].lowLimit = 0;
    c.model.motors[1].highLimit = 100000;
    RealTimeMoveMotor(c, 1, 60000);
    int polls = 0;
    bool stopped = false;
    while (!stopped && polls < 20) {
        // Each status poll also advances the motor: the fifth poll reaches 60000, and stopped is
        // only reported on the sixth.
        RealTimeGetMotorStatus(c, 1, stopped);
        ASSERT_FALSE(c.ierror);
        ++polls;
    }
    EXPECT_EQ(polls, 6);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, 60000);
    EXPECT_TRUE(c.model.motors[1].moveComplete);
}

TEST(DemoMotor, NoiseKeepsTargetsWithinOneTwentyThousandth)
{
    // 0.999999 stands in for the top of the half-open unit interval that DemoRandom checks the
    // built-in generator against.
    for (double r : {0.0, 0.999999}) {
        DemoBench b;
        b.r = r;
        Context& c = b.c();
        RealTimeMoveMotor(c, 1, 50000);
        // Noise scales the target by (r - 0.5) / 10000: for r = 0, 50000 becomes 49997.5, within
        // 2.5 = 50000 / 20000.
        EXPECT_NEAR(b.demo->target[1], 50000 + (r - 0.5) * 5, 0.004);
        EXPECT_LE(std::fabs(b.demo->target[1] - 50000), 2.5f);
        // It arrives exactly there and reads stopped.
        c.model.motors[1].position = 40000;
        bool stopped = false;
        for (int i = 0; i < 40 && !stopped; ++i) RealTimeGetMotorStatus(c, 1, stopped);
        EXPECT_TRUE(stopped);
        EXPECT_FLOAT_EQ(c.model.motors[1].position, b.demo->target[1]);
        // W never gets noise; stage moves give each axis its own draw.
        RealTimeMoveStageMotors(c, 0, 10, -10, 5, 2);
        const Model& m = c.model;
        EXPECT_NEAR(b.demo->target[m.xMotor], 10 + (r - 0.5) * 10 / 10000, 1e-5);
        EXPECT_NEAR(b.demo->target[m.yMotor], -10 - (r - 0.5) * 10 / 10000, 1e-5);
        EXPECT_NEAR(b.demo->target[m.zMotor], 5 + (r - 0.5) * 5 / 10000, 1e-5);
        EXPECT_FLOAT_EQ(b.demo->target[m.wMotor], 2);
    }
}

TEST(DemoMotor, WTurnsOneWayAndWrapsRound)
{
    DemoBench b;
    Context& c = b.c();
    const int w = c.model.wMotor;
    MotorRow& row = c.model.motors[w];
    row.lowLimit = 1;
    row.highLimit = 4;
    row.position = 3;
    // Setting the target equal to the position makes the first read a motor at rest, so the move
    // starts cleanly from 3.
    b.demo->target[w] = 3;
    RealTimeGetMotorPosition(c, w);  // at rest
    RealTimeMoveMotor(c, w, 2);      // direction 0: up through 4, back in at 1
    ASSERT_FALSE(c.ierror);
    bool stopped = false;
    bool wrapped = false;
    int polls = 0;
    float last = row.position;
    while (!stopped && polls < 500) {
        RealTimeGetMotorStatus(c, w, stopped);
        ASSERT_FALSE(c.ierror);
        // Direction 0 only counts upward, so any fall in position between polls can only be the
        // wrap from 4 back to 1.
        if (row.position < last) wrapped = true;
        EXPECT_TRUE(row.position <= 4.0f) << row.position;
        last = row.position;
        ++polls;
    }
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(wrapped);
    EXPECT_FLOAT_EQ(row.position, 2);
    EXPECT_FLOAT_EQ(row.offset, -4);
    EXPECT_GT(polls, 40);  // it went the long way round: 3 units at 0.06 per read
}

TEST(DemoMotor, SecondSetOfWLeavesTheSimulatedTarget)
{
    DemoBench b;
    Context& c = b.c();
    const int w = c.model.wMotor;
    c.model.motors[w].lowLimit = 1;
    c.model.motors[w].highLimit = 4;
    c.model.motors[w].position = 2;
    // The first set of W also moves the simulated target to 2; the second changes only the model
    // position, so the target stays at 2.
    RealTimeSetMotor(c, w, 2);
    RealTimeSetMotor(c, w, 3);
    ASSERT_FALSE(c.ierror);
    EXPECT_FLOAT_EQ(c.model.motors[w].position, 3);
    EXPECT_FLOAT_EQ(b.demo->target[w], 2);
    RealTimeSetMotor(c, 1, 30000);  // any other motor takes every declaration
    EXPECT_FLOAT_EQ(b.demo->target[1], 30000);
}

TEST(DemoMotor, StopAllHoldsEveryMotorWhereItIs)
{
    DemoBench b;
    Context& c = b.c();
    RealTimeMoveMotor(c, 1, 80000);
    RealTimeGetMotorPosition(c, 1);
    // Stop-all copies each motor's current position into its target, which is why the next read
    // does not move.
    RealTimeStopAllMotors(c);
    EXPECT_FLOAT_EQ(b.demo->target[1], c.model.motors[1].position);
    const float here = c.model.motors[1].position;
    RealTimeGetMotorPosition(c, 1);
    EXPECT_FLOAT_EQ(c.model.motors[1].position, here);
}

// ---- position factor -----------------------------------------------------------------------------

struct FactorCase {
    // Distance of the motor from the peak, in Gaussian widths.
    double widths;
    double factor;  // < 0: only "above zero"
};

class PositionFactor : public ::testing::TestWithParam<FactorCase> {};

TEST_P(PositionFactor, GaussianOfTheSizeScale)
{
    DemoBench b;
    Context& c = b.c();
    // Spectrometer 1: limits 10000..90000; the reference crystal (row 3) is LIF.
    const float twoD = c.model.crystals[3].twoD;
    const double P = 50000;
    // With these limits the size scale is sqrt((10000 + 80000) / 50000) = sqrt(1.8) and one width
    // is that times 90000 / 1000, about 120.7 units.
    const double width = std::sqrt((10000.0 + 80000.0) / P) * 90000.0 / 1000.0;  // S = sqrt(1.8) for 2d = reference
    c.model.motors[1].position = float(P + GetParam().widths * width);
    const float f = b.demo->DemoGetPositionFactor(c, 1, float(P), twoD);
    ASSERT_FALSE(c.ierror);
    // Between 12.2 and 12.3 widths the factor changes from a tiny positive value to exactly zero,
    // so the 12.2 case only checks the sign.
    if (GetParam().factor < 0) EXPECT_GT(f, 0.0f);
    else EXPECT_NEAR(f, GetParam().factor, 1e-6 + GetParam().factor * 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Widths, PositionFactor,
                         ::testing::Values(FactorCase{0, 1}, FactorCase{1, std::exp(-0.5)},
                                           FactorCase{3, std::exp(-4.5)}, FactorCase{-3, std::exp(-4.5)},
                                           FactorCase{12.2, -1}, FactorCase{12.3, 0}, FactorCase{40, 0}));

TEST(PositionFactor, ExactlyOnThePeakIsOne)
{
    DemoBench b;
    b.c().model.motors[1].position = 43210;
    // Exact equality: on the peak the factor must be 1.0f with no rounding, whatever the crystal's
    // 2d.
    EXPECT_EQ(b.demo->DemoGetPositionFactor(b.c(), 1, 43210, 25.757f), 1.0f);
}

TEST(SizeScale, DoubledOnlyAboveThirty)
{
    bool neg = false;
    const double ref = 4.0267;
    // At exactly 30 the scale is not doubled; 30.01 doubles it. The neg flag is set only when the
    // peak position is negative.
    const double at30 = XraySizeScaleOf(10000, 90000, 30.0, ref, 50000, neg);
    EXPECT_NEAR(at30, std::pow(30.0 / ref, 0.3333) * std::sqrt(1.8), 1e-9);
    const double above = XraySizeScaleOf(10000, 90000, 30.01, ref, 50000, neg);
    EXPECT_NEAR(above, 2 * std::pow(30.01 / ref, 0.3333) * std::sqrt(1.8), 1e-9);
    EXPECT_FALSE(neg);
    XraySizeScaleOf(10000, 90000, 30.0, ref, -50000, neg);
    EXPECT_TRUE(neg);
}

struct BadFactorCase {
    float onPeak;
    float reference2d;
    const char* text;
};

class BadPositionFactor : public ::testing::TestWithParam<BadFactorCase> {};

TEST_P(BadPositionFactor, Refused)
{
    DemoBench b;
    Context& c = b.c();
    // Each case breaks one input: a negative peak fails before the square root, and a zero peak or
    // a zero reference 2d gives the bad-factor text.
    c.model.crystals[3].twoD = GetParam().reference2d;
    b.demo->DemoGetPositionFactor(c, 1, GetParam().onPeak, 8.742f);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui->prompts.last().title, QStringLiteral("DemoGetPositionFactor"));
    EXPECT_EQ(b.ui->prompts.last().text, QString::fromLatin1(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Cases, BadPositionFactor,
                         ::testing::Values(BadFactorCase{-50000, 4.0267f, "Negative result prior to square root"},
                                           BadFactorCase{0, 4.0267f, "Bad Position Factor"},
                                           BadFactorCase{40000, 0, "Bad Position Factor"}));

// ---- counting ---------------------------------------------------------------------------------------

struct CountBench : DemoBench {
    // Peak 990 plus background 10 gives 1000 counts per second when the motor sits on the peak,
    // the factor is 1 and the beam current equals the reference.
    CountBench()
    {
        Sample& s = sample;
        s.motorNumbers[1] = 1;
        s.onPeaks[1] = 50000;  // the motor sits on the peak: factor 1
        s.twoD[1] = 4.0267f;
        s.demoPeak[1] = 990;
        s.demoBackground[1] = 10;  // 1000 counts per second
        s.elementBeamCurrents[1] = ctx->model.column.beamCurrent;
        ctx->flags.beamOn = true;
    }
    // One poll as the real-time layer makes it (it keeps the last count time).
    bool poll(float& counts, float& elapsed)
    {
        const bool done = demo->DemoGetCounts(*ctx, 1, 1, counts, elapsed);
        ctx->rt.counting[1].lastCounts = counts;
        ctx->rt.counting[1].lastCountTime = elapsed;
        return done;
    }
    void start(float time, qint32 max)
    {
        // Reset before every start so a repeated start in one test does not inherit the previous
        // run's counts or time.
        ctx->rt.counting[1] = ScalerCounting{0, 0, false};
        // The whole run's count total is fixed here at start; the tests read totalCounts straight
        // after this call.
        demo->DemoStartCounts(*ctx, 1, time, max, 1, sample);
    }
    Sample sample;
};

TEST(DemoCounts, CountsToTheTimeOnePollPerInterval)
{
    CountBench b;
    // With 1 s per poll each poll adds 1 s and 1000 counts; the tenth reaches 10 s and 10000
    // counts and reports done.
    b.c().settings.RealTimeInterval = 1;
    b.start(10, 1000000);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_FLOAT_EQ(b.demo->totalCounts[1], 10000);
    float counts = 0, elapsed = 0;
    for (int n = 1; n <= 9; ++n) {
        ASSERT_FALSE(b.poll(counts, elapsed)) << n;
        EXPECT_FLOAT_EQ(elapsed, n);
        EXPECT_FLOAT_EQ(counts, 1000 * n);
    }
    EXPECT_TRUE(b.poll(counts, elapsed));
    EXPECT_FLOAT_EQ(elapsed, 10);
    EXPECT_FLOAT_EQ(counts, 10000);
}

TEST(DemoCounts, StopsAtTheMaximumCounts)
{
    CountBench b;  // interval 0.5
    // At 0.5 s per poll each poll adds 500 counts, so the 1000-count maximum ends counting after
    // 1.0 s instead of 10 s.
    b.start(10, 1000);
    float counts = 0, elapsed = 0;
    EXPECT_FALSE(b.poll(counts, elapsed));
    EXPECT_FLOAT_EQ(counts, 500);
    EXPECT_TRUE(b.poll(counts, elapsed));
    EXPECT_FLOAT_EQ(counts, 1000);
    EXPECT_FLOAT_EQ(elapsed, 1.0f);
}

TEST(DemoCounts, NothingWithTheBeamBlanked)
{
    CountBench b;
    b.c().flags.beamOn = false;
    b.start(2, 1000000);
    // Starting counts at 1 proves the blanked beam writes an explicit zero.
    float counts = 1, elapsed = 0;
    while (!b.poll(counts, elapsed)) {}
    EXPECT_FLOAT_EQ(counts, 0);
    EXPECT_FLOAT_EQ(elapsed, 2);
}

TEST(DemoCounts, BeamCurrentDeadtimeAndPeakPosition)
{
    CountBench b;
    b.sample.elementBeamCurrents[1] = 2 * b.c().model.column.beamCurrent;
    b.sample.deadtimes[1] = 0.0001f;
    b.start(10, 1000000);
    // 1000 cps doubled by the beam, then 2000 / (1 + 0.2)
    EXPECT_NEAR(b.demo->totalCounts[1], 2000.0 / 1.2 * 10, 0.05);

    b.sample.deadtimes[1] = 0;
    b.sample.elementBeamCurrents[1] = b.c().model.column.beamCurrent;
    // 30000 units from the peak the factor is zero, leaving 10 background counts per second, 100
    // over 10 s.
    b.c().model.motors[1].position = 20000;  // far off the peak: background only
    b.start(10, 1000000);
    EXPECT_FLOAT_EQ(b.demo->totalCounts[1], 100);

    b.sample.motorNumbers[1] = 0;  // a fixed spectrometer is always on its peak
    b.start(10, 1000000);
    EXPECT_FLOAT_EQ(b.demo->totalCounts[1], 10000);
}

TEST(DemoCounts, NoiseWithinOneAndAHalfRootN)
{
    for (double r : {0.0, 0.999999}) {
        CountBench b;
        b.r = r;
        b.start(10, 1000000);
        // Count noise is (r - 0.5) times 3 root N: for r = 0, 10000 - 150 = 9850.
        EXPECT_NEAR(b.demo->totalCounts[1], 10000 + (r - 0.5) * 100 * 3, 0.01);
        EXPECT_LE(std::fabs(b.demo->totalCounts[1] - 10000), 150.0f);
    }
}

TEST(DemoCounts, FailedPositionFactorFailsTheStart)
{
    CountBench b;
    b.sample.onPeaks[1] = -50000;
    b.start(10, 1000000);
    EXPECT_TRUE(b.c().ierror);
}

TEST(DemoBeam, FaradayAndAbsorbedWithNoise)
{
    for (double r : {0.0, 0.5, 0.999999}) {
        DemoBench b;
        b.r = r;
        Context& c = b.c();
        float current = 0, time = 7;
        b.demo->StartAbsorbed(c, 0, 100);
        EXPECT_TRUE(b.demo->GetAbsorbed(c, current, time));
        EXPECT_NEAR(current, 78.9, 0.05);
        // Noise is (r - 0.5) times the square root of current / 10000; the same rule gives the 0.1
        // spread on the 100 Faraday reading.
        EXPECT_NEAR(current, 78.9 + (r - 0.5) * std::sqrt(78.9 / 10000), 1e-4);
        EXPECT_FLOAT_EQ(time, 7);  // left to the layer
        b.demo->StartFaraday(c, 0, 100);
        EXPECT_TRUE(b.demo->GetFaraday(c, current, time));
        EXPECT_NEAR(current, 100 + (r - 0.5) * 0.1, 1e-4);
    }
    DemoBench b;
    // The factor multiplies the raw value given to StartFaraday, so 100 becomes a beam current of
    // 200.
    b.c().settings.FaradayCountsToCurrentFactor = 2;
    b.demo->StartFaraday(b.c(), 0, 100);
    EXPECT_FLOAT_EQ(b.demo->beamCurrent, 200);
}

// ---- crystals and column ------------------------------------------------------------------------------

TEST(DemoCrystal, StatusTakesOneIntervalAndStopsOnRequest)
{
    DemoBench b;
    Context& c = b.c();
    // The clock is simulated, so the check shows the status read consumed exactly one 0.5 s
    // interval.
    double t0 = b.clock().now();
    EXPECT_TRUE(b.demo->DemoGetCrystalStatus(c, 1));
    EXPECT_NEAR(b.clock().now() - t0, 0.5, 0.002);
    // The stop request is raised at the first yield, so the second status read returns false and
    // sets ierror.
    b.clock().onYield = [&] { c.flags.stopRequest = true; };
    EXPECT_FALSE(b.demo->DemoGetCrystalStatus(c, 1));
    EXPECT_TRUE(c.ierror);
    c.model.motors[2].crystal = QStringLiteral("TAP");
    QString crystal;
    b.demo->DemoGetCrystalPosition(c, 2, crystal);
    EXPECT_EQ(crystal, QStringLiteral("TAP"));
}

TEST(DemoColumn, EachChangeCostsItsDelay)
{
    DemoBench b;
    Context& c = b.c();
    Settings& s = c.settings;
    s.OperatingVoltagePresent = s.BeamCurrentPresent = s.BeamSizePresent = true;
    s.KilovoltChangeDelay = 5;
    s.BeamCurrentChangeDelay = 3;
    s.BeamSizeChangeDelay = 2;
    // Debug mode is what makes the log lines checked at the end appear.
    c.flags.debugMode = true;
    // Returns simulated seconds spent: all three changes cost 5 + 3 + 2 = 10, a current change 3
    // plus size again 2 = 5, and a kilovolt change redoes all three.
    auto cost = [&](float kv, float cur, float size) {
        const double t0 = b.clock().now();
        b.demo->DemoSetConditions(c, 40, kv, cur, size);
        EXPECT_FALSE(c.ierror);
        return b.clock().now() - t0;
    };
    EXPECT_NEAR(cost(15, 30, 2), 10, 0.01);   // everything
    EXPECT_NEAR(cost(15, 30, 2), 0, 0.01);    // nothing changed
    EXPECT_NEAR(cost(15, 40, 2), 5, 0.01);    // current, then size again
    EXPECT_NEAR(cost(15, 40, 1), 2, 0.01);    // size only
    EXPECT_NEAR(cost(20, 40, 1), 10, 0.01);   // kilovolts set the rest again
    c.rt.forceBeamSize = true;
    EXPECT_NEAR(cost(20, 40, 1), 2, 0.01);
    c.rt.forceBeamSize = false;
    c.rt.conditionMethodChanged = true;
    EXPECT_NEAR(cost(20, 40, 1), 10, 0.01);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Set kilovolts =  15\r\nSet beam current =  30\r\nSet beam size =  2")));
}

TEST(DemoColumn, StopDuringAWaitKeepsWhatWasWritten)
{
    DemoBench b;
    Context& c = b.c();
    c.settings.OperatingVoltagePresent = c.settings.BeamCurrentPresent = true;
    int yields = 0;
    // Stopping on the 100th yield lands after kilovolts are written but before the current is,
    // which keeps its value of -1.
    b.clock().onYield = [&] {
        if (++yields == 100) c.flags.stopRequest = true;
    };
    b.demo->DemoSetConditions(c, 40, 15, 30, 2);
    EXPECT_TRUE(c.ierror);
    EXPECT_FLOAT_EQ(b.demo->column.kilovolts, 15);
    EXPECT_FLOAT_EQ(b.demo->column.current, -1);
}

TEST(DemoColumn, ConditionStringWaitsWhenItChanges)
{
    DemoBench b;
    Context& c = b.c();
    Settings& s = c.settings;
    s.ColumnConditionPresent = true;
    s.KilovoltChangeDelay = 4;
    // Each time the condition string is sent it costs the kilovolt delay of 4 s; an identical
    // repeat costs nothing.
    auto cost = [&](float kv, const char* cond) {
        const double t0 = b.clock().now();
        b.demo->DemoSetColumnCondition(c, 40, kv, c.model.column.beamCurrent, 2, QString::fromLatin1(cond));
        EXPECT_FALSE(c.ierror);
        return b.clock().now() - t0;
    };
    EXPECT_NEAR(cost(15, "SEM"), 4, 0.01);
    EXPECT_NEAR(cost(15, "SEM"), 0, 0.01);
    EXPECT_NEAR(cost(15, " sem "), 4, 0.01);  // compared exactly: another string
    EXPECT_NEAR(cost(15, "WDS"), 4, 0.01);
    // Once operating voltage is present, a change of kilovolts sends the same condition again.
    s.OperatingVoltagePresent = true;        // the column is at 15 kV
    EXPECT_NEAR(cost(20, "WDS"), 4, 0.01);   // another voltage: sent again
    // With no column condition present, even a new string costs no wait.
    s.ColumnConditionPresent = false;
    EXPECT_NEAR(cost(20, "XYZ"), 0, 0.01);
}

// ---- before initialisation ------------------------------------------------------------------------------

struct UninitCase {
    // Routine name expected as the prompt title; text is the exact wording, which differs between
    // routines.
    const char* routine;
    const char* text;
    std::function<void(DemoInterface&, Context&)> run;
};

class DemoUninitialized : public ::testing::TestWithParam<UninitCase> {};

TEST_P(DemoUninitialized, WarnsWithItsOwnWording)
{
    // A plain bench and an uninitialised DemoInterface, so every call here meets the
    // not-initialised check.
    RealTimeBench b;
    DemoInterface d;
    GetParam().run(d, b.c());
    EXPECT_TRUE(b.c().ierror);
    ASSERT_FALSE(b.ui->prompts.isEmpty());
    EXPECT_EQ(b.ui->prompts.last().title, QString::fromLatin1(GetParam().routine));
    EXPECT_EQ(b.ui->prompts.last().text, QString::fromLatin1(GetParam().text));
    EXPECT_EQ(b.ui->prompts.last().style, Mb::Exclamation);
}

INSTANTIATE_TEST_SUITE_P(
    Routines, DemoUninitialized,
    ::testing::Values(
        UninitCase{"DemoMoveMotor", "Demonstration interface not initialized",
                   [](DemoInterface& d, Context& c) { d.DemoMoveMotor(c, 1, 1); }},
        UninitCase{"DemoGetMotorPosition", "Demonstration interface not initialized",
                   [](DemoInterface& d, Context& c) {
                       float p;
                       d.DemoGetMotorPosition(c, 1, p);
                   }},
        UninitCase{"DemoGetCounts", "Demonstration interface not initialized",
                   [](DemoInterface& d, Context& c) {
                       float n, t;
                       d.DemoGetCounts(c, 1, 1, n, t);
                   }},
        UninitCase{"DemoFaraday", "Demonstration interface not initialized",
                   [](DemoInterface& d, Context& c) { d.DemoFaraday(c, 1); }},
        UninitCase{"DemoSetDetector", "Demonstration interface is not initialized",
                   [](DemoInterface& d, Context& c) { d.DemoSetDetector(c, 1, 1, 1, 1, 1); }},
        UninitCase{"DemoGetTiltRotation", "Demonstration interface is not initialized",
                   [](DemoInterface& d, Context& c) {
                       float t, r;
                       d.DemoGetTiltRotation(c, t, r);
                   }},
        UninitCase{"DemoGetTiltRotationStatus", "Demonstration interface is not initalized",
                   [](DemoInterface& d, Context& c) { d.DemoGetTiltRotationStatus(c); }},
        UninitCase{"DemoGetMotorPosition1", "Demo interface is not initialized yet",
                   [](DemoInterface& d, Context& c) { d.DemoGetMotorPosition1(c, 1); }}));

// These two return quietly without initialisation: no error flag and no prompt.
TEST(DemoUninitialized, VelocityAndCounterStopNeedNoInitialisation)
{
    RealTimeBench b;
    DemoInterface d;
    d.DemoGetVelocity(b.c(), 1);
    d.DemoStopAllCounters(b.c());
    EXPECT_FALSE(b.c().ierror);
    EXPECT_TRUE(b.ui->prompts.isEmpty());
}

TEST(DemoRandom, OwnGeneratorStaysInTheUnitInterval)
{
    // No random source is injected here, so this tests the interface's own generator.
    DemoInterface d;
    for (int i = 0; i < 10000; ++i) {
        const double r = d.random();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
}

}  // namespace
