// Counting, integrated intensities, beam current measurements, PHA settings,
// the process flags file and the sample-row look-ups of the real-time layer,
// against the demonstration instrument and a scripted one.
#include "InstrumentScript.h"
#include "config/CodeMISC.h"
#include "shell/CodeINIT.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// A sample whose element 1 sits on spectrometer 1 at its peak: 1000 counts
// per second on the demonstration instrument.
Sample OnPeakSample(Context& c)
{
    // Only row 1 is filled, and lastElm 1 keeps every look-up to it. The on-peak position is
    // copied from motor 1's current position, so the spectrometer already stands at the peak.
    Sample s;
    s.lastElm = 1;
    s.elsyms[1] = QStringLiteral("Fe");
    s.xrsyms[1] = QStringLiteral("ka");
    s.motorNumbers[1] = 1;
    s.onPeaks[1] = c.model.motors[1].position;
    s.twoD[1] = 4.0267f;
    s.demoPeak[1] = 990;
    s.demoBackground[1] = 10;
    s.elementBeamCurrents[1] = c.model.column.beamCurrent;
    return s;
}

// ---- counting ---------------------------------------------------------------------------------

TEST(RealTimeCounts, DemoCountsAndElapsedTimePerPoll)
{
    // The demonstration instrument advances 0.5 s of count time on each poll.
    DemoRealTimeBench b;  // interval 0.5 s
    Context& c = b.c();
    // Debug mode makes the layer write the start and finish lines that are checked in the log
    // below.
    c.flags.debugMode = true;
    // Faraday 2 takes the cup out and sets beamOn; with the cup in, the counts stay at zero (see
    // BeamOffGivesZeroCounts).
    RealTimeFaraday(c, 2);
    const Sample s = OnPeakSample(c);
    // Scaler 1, 2 s count time, and a maximum of 1000000 counts, so the time limit ends this
    // count.
    RealTimeStartCounts(c, 1, 2, 1000000, 1, s);
    ASSERT_FALSE(c.ierror);
    EXPECT_FALSE(c.rt.counting[1].complete);
    // At 1000 cps, each 0.5 s poll adds 500 counts: 500, 1000, 1500, and then 2000 at 2 s, where
    // the count finishes.
    const struct {
        float counts, time;
        bool done;
    } polls[] = {{500, 0.5f, false}, {1000, 1, false}, {1500, 1.5f, false}, {2000, 2, true}};
    for (const auto& p : polls) {
        // done starts as the opposite of the expected answer, so each poll must write it.
        bool done = !p.done;
        RealTimeGetCounts(c, 1, 1, done);
        ASSERT_FALSE(c.ierror);
        EXPECT_EQ(done, p.done);
        EXPECT_FLOAT_EQ(c.rt.counting[1].lastCounts, p.counts);
        EXPECT_FLOAT_EQ(c.rt.counting[1].lastCountTime, p.time);
    }
    const QString log = b.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Start count scaler  1, counttime  2, maxcounts  1000000")));
    EXPECT_TRUE(log.contains(QStringLiteral("Finished count on scaler  1 with  2000 counts and  2 seconds")));
    // The finish line is logged once, even though the count is polled four times.
    EXPECT_EQ(log.count(QStringLiteral("Finished count")), 1);

    // A finished count is answered from memory, even with the instrument gone.
    RealTimeCloseInterface(c);
    bool done = false;
    RealTimeGetCounts(c, 1, 1, done);
    EXPECT_TRUE(done);
    EXPECT_FALSE(c.ierror);
    EXPECT_FLOAT_EQ(c.rt.counting[1].lastCounts, 2000);
}

TEST(RealTimeCounts, StopsAtTheMaximumCount)
{
    // Here the maximum ends the count: 1000 counts at 1000 cps are reached at the second 0.5 s
    // poll, long before the 10 s count time.
    DemoRealTimeBench b;
    Context& c = b.c();
    RealTimeFaraday(c, 2);
    RealTimeStartCounts(c, 1, 10, 1000, 1, OnPeakSample(c));
    bool done = false;
    int polls = 0;
    // The cap of 100 polls keeps a count that never finishes from hanging the test.
    while (!done && polls < 100) {
        RealTimeGetCounts(c, 1, 1, done);
        ASSERT_FALSE(c.ierror);
        ++polls;
    }
    EXPECT_EQ(polls, 2);
    EXPECT_FLOAT_EQ(c.rt.counting[1].lastCounts, 1000);
    EXPECT_FLOAT_EQ(c.rt.counting[1].lastCountTime, 1);
}

TEST(RealTimeCounts, BeamOffGivesZeroCounts)
{
    DemoRealTimeBench b;
    Context& c = b.c();
    // Faraday 1 puts the cup in and clears beamOn. The count still runs its full 1 s, but it
    // gathers nothing.
    RealTimeFaraday(c, 1);
    EXPECT_FALSE(c.flags.beamOn);
    RealTimeStartCounts(c, 1, 1, 1000000, 1, OnPeakSample(c));
    bool done = false;
    while (!done) {
        RealTimeGetCounts(c, 1, 1, done);
        ASSERT_FALSE(c.ierror);
    }
    EXPECT_FLOAT_EQ(c.rt.counting[1].lastCounts, 0);
    EXPECT_FLOAT_EQ(c.rt.counting[1].lastCountTime, 1);
}

// One start request, with the interface type it runs under and the box text it should raise.
struct StartCase {
    int interfaceType;
    int scaler;
    float time;
    qint32 max;
    const char* message;  // nullptr: accepted
};

class StartCountsChecks : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartCountsChecks, RefusedAfterBlankingOrStarted)
{
    // The scripted instrument records each command it receives, and s.count looks those records
    // up.
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.model.interfaceType = GetParam().interfaceType;
    // The limits are set up after the interface type, so the range checks follow that type.
    InitCountingLimits(c);
    Sample sample = OnPeakSample(c);
    RealTimeStartCounts(c, GetParam().scaler, GetParam().time, GetParam().max, 1, sample);
    if (!GetParam().message) {
        EXPECT_FALSE(c.ierror);
        EXPECT_EQ(s.count(QStringLiteral("StartCounts")), 1);
        // An accepted start sends exactly one StartCounts and shows no box.
        EXPECT_EQ(b.indexOf(QStringLiteral("box")), -1);
        return;
    }
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("StartCounts")), 0);
    // A refused start shows its box with the function name as prefix and sends nothing to the
    // instrument.
    const int box = b.indexOf(QStringLiteral("box RealTimeStartCounts: ") + QString::fromLatin1(GetParam().message));
    ASSERT_GE(box, 0) << b.journal.join(QLatin1Char('\n')).toStdString();
    // The journal shows Faraday 1 just before the box, so the beam is blanked before the user is
    // told.
    EXPECT_EQ(b.indexOf(QStringLiteral("Faraday 1")), box - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartCountsChecks,
    ::testing::Values(StartCase{0, 3, 1, 1000, "Invalid scaler number"},
                      StartCase{0, 0, 1, 1000, "Invalid scaler number"},
                      StartCase{0, 1, 0, 1000, "Count time is zero on scaler  1 for Feka"},
                      StartCase{0, 1, 0.005f, 1000, "Count time of  0.005 is smaller than  0.01"},
                      StartCase{0, 1, 1, 99, "Maximum counts of  99 is too small"},
                      StartCase{0, 1, 1, 100, nullptr},
                      StartCase{8, 1, 600, 1000, nullptr},
                      StartCase{8, 1, 600.5f, 1000, "Count time of  600.5 is larger than  600"},
                      StartCase{8, 1, 0.05f, 1000, "Count time of  0.05 is smaller than  0.1"},
                      StartCase{3, 1, 4295, 1000, "Count time of  4295 is larger than  4294"}));

TEST(RealTimeCounts, ZeroCountTimeFromTheInstrumentIsAFailure)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    // The start must succeed; only the later read fails.
    RealTimeStartCounts(c, 2, 1, 1000, 1, OnPeakSample(c));
    ASSERT_FALSE(c.ierror);
    // The instrument reports a zero count time from now on.
    s.countTime = 0;
    // done starts true, so the failed read has to clear it.
    bool done = true;
    RealTimeGetCounts(c, 2, 1, done);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(done);
    const int box = b.indexOf(QStringLiteral("box RealTimeGetCounts: Zero count time returned from interface on scaler  2"));
    ASSERT_GE(box, 0);
    EXPECT_EQ(b.indexOf(QStringLiteral("Faraday 1")), box - 1);
    // A failed read stores nothing: the count is neither complete nor given counts.
    EXPECT_FALSE(c.rt.counting[2].complete);
    EXPECT_FLOAT_EQ(c.rt.counting[2].lastCounts, 0);
}

TEST(RealTimeCounts, StopAllCountersReachesTheInstrument)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    b.c().flags.debugMode = true;
    // Debug mode is on, so the success line appears in the log.
    RealTimeStopAllCounters(b.c());
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(s.count(QStringLiteral("StopAllCounters")), 1);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("All counters stopped")));
    // A failing instrument reports for itself; the layer adds no line.
    s.failing << QStringLiteral("StopAllCounters");
    RealTimeStopAllCounters(b.c());
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.logText().count(QStringLiteral("All counters stopped")), 1);
}

// ---- integrated intensities ------------------------------------------------------------------------

struct IntegratedBench : RealTimeBench {
    // Motor limits from 0 to 100000 hold the 1000 to 2000 scan. A zero backlash factor makes the
    // scan run upward, from loPeaks to hiPeaks. integratedRanges is the first step size and
    // integratedSteps is the smallest step.
    IntegratedBench() : script(InstallInstrumentScript(*this))
    {
        MotorRow& m = ctx->model.motors[1];
        m.lowLimit = 0;
        m.highLimit = 100000;
        m.backlashFactor = 0;
        sample = OnPeakSample(*ctx);
        sample.loPeaks[1] = 1000;
        sample.hiPeaks[1] = 2000;
        sample.integratedRanges[1] = 300;
        sample.integratedSteps[1] = 5;
    }
    // Runs the scan to its end; returns the positions counted.
    QList<float> run()
    {
        // Count time 2 s and a maximum of 100000 counts. The instrument script decides what each
        // point returns.
        Context& c = *ctx;
        RealTimeStartIntegratedCounts(c, 1, 2, 100000, 1, sample);
        EXPECT_FALSE(c.ierror);
        QList<float> visited;
        int lastPoints = 0;
        bool done = false;
        // The cap of 200 passes stops a scan that never ends.
        for (int pass = 0; pass < 200 && !done; ++pass) {
            RealTimeDoIntegratedCount(c, 1, 1, 1, done);
            EXPECT_FALSE(c.ierror);
            if (c.ierror) break;
            // positions is indexed from 1. A point is recorded the first pass after numberOfPoints
            // grows, so passes that are still moving or counting add nothing.
            const IntegratedScan& s = c.rt.integrated[1];
            if (s.numberOfPoints != lastPoints) {
                lastPoints = s.numberOfPoints;
                visited << s.positions[lastPoints];
            }
        }
        EXPECT_TRUE(done);
        return visited;
    }
    InstrumentScript& script;
    Sample sample;
};

TEST(IntegratedIntensity, EqualCountsKeepTheStepAndClampToTheStop)
{
    IntegratedBench b;
    // The steps stay 300 because the counts never change: 1000, 1300, 1600 and 1900. The next
    // step, to 2200, is clamped to the stop at 2000, and the scan ends there.
    EXPECT_EQ(b.run(), (QList<float>{1000, 1300, 1600, 1900, 2000}));
    // The scaler's result is the point with the most counts (all equal: the first).
    EXPECT_FLOAT_EQ(b.c().rt.counting[1].lastCounts, 100);
    // The scaler's result is the best point's counts and time, not the sum over the scan.
    EXPECT_FLOAT_EQ(b.c().rt.counting[1].lastCountTime, 1);
    EXPECT_TRUE(b.c().rt.counting[1].complete);
    // The scan's step field ends at 5, the integratedSteps value.
    EXPECT_EQ(b.c().rt.integrated[1].step, 5);
}

TEST(IntegratedIntensity, PointExactlyOnTheStopIsCountedTwice)
{
    IntegratedBench b;
    // 1000 + 3 × 300 lands exactly on 1900. The next step is clamped back to 1900, so that
    // position is counted a second time before the scan ends.
    b.sample.hiPeaks[1] = 1900;
    EXPECT_EQ(b.run(), (QList<float>{1000, 1300, 1600, 1900, 1900}));
}

TEST(IntegratedIntensity, PositiveBacklashRunsDownward)
{
    IntegratedBench b;
    // With a positive backlash the scan starts at hiPeaks and steps down. The step from 1100 to
    // 800 is clamped to the 1000 stop.
    b.c().model.motors[1].backlashFactor = 100;
    EXPECT_EQ(b.run(), (QList<float>{2000, 1700, 1400, 1100, 1000}));
}

TEST(IntegratedIntensity, StepFollowsTheRootOfTheCountRatioAndKeepsThePeak)
{
    IntegratedBench b;
    b.c().flags.debugMode = true;
    // 100 counts at the start, 400 from 1300 on (step 300 * sqrt(100/400) = 150),
    // 1e8 from 1750 on (the step would be tiny: raised to the minimum of 5).
    b.script.counts = [](float x) { return x < 1200 ? 100.0f : x < 1700 ? 400.0f : 1e8f; };
    const QList<float> visited = b.run();
    ASSERT_GE(visited.size(), 4);
    EXPECT_EQ(visited.mid(0, 4), (QList<float>{1000, 1300, 1450, 1600}));
    // visited[4] is 1750 and visited[5] is 1755, the first point after the step reaches its
    // minimum.
    EXPECT_FLOAT_EQ(visited[5] - visited[4], 5);
    EXPECT_FLOAT_EQ(visited.last(), 2000);
    // The largest count, 1e8, becomes the scaler's result.
    EXPECT_FLOAT_EQ(b.c().rt.counting[1].lastCounts, 1e8f);
    const QString log = b.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Integrated intensity start position for motor  1 is  1000")));
    EXPECT_TRUE(log.contains(QStringLiteral("Integrated intensity stop position for motor  1 is  2000")));
    EXPECT_TRUE(log.contains(QStringLiteral("Current (2) position for motor  1 is  1300")));
    EXPECT_TRUE(log.contains(QStringLiteral("Integrated intensity stepsize (adjusted) for motor  1 is  150")));
    EXPECT_TRUE(log.contains(QStringLiteral("Integrated intensity acquisition completed for motor  1")));
    // There are 5 points up to 1750, then 50 steps of 5 up to 2000, then 2000 a second time as the
    // point on the stop. That makes 56 intensities.
    EXPECT_TRUE(log.contains(QStringLiteral("Integrated intensity acquisition completed for motor  1\r\n"
                                            "Number of intensities for motor  1 is  56\r\n"
                                            "Peak intensity (cps) for motor  1 is ") +
                             MiscStr(1e8f)));
}

TEST(IntegratedIntensity, ZeroWidthRangeEnds)
{
    IntegratedBench b;
    // Start and stop are both 1000 and both steps are zero. The scan still ends, with two points
    // at 1000.
    b.sample.hiPeaks[1] = 1000;
    b.sample.integratedRanges[1] = 0;
    b.sample.integratedSteps[1] = 0;
    EXPECT_EQ(b.run(), (QList<float>{1000, 1000}));
}

TEST(IntegratedIntensity, PointsGoIntoTheSampleRecord)
{
    IntegratedBench b;
    // 300 counts over 2 s store an intensity of 150 cps at every point.
    b.script.countTime = 2;
    b.script.counts = [](float) { return 300.0f; };
    b.run();
    Sample out;
    // Index 3, 7 is preset to 99 to show that the point count overwrites it.
    // RealTimeReturnIntegrated stores at [3][7] from arguments 7 and 3, in that order.
    out.integratedPoints[3][7] = 99;
    RealTimeReturnIntegrated(b.c(), 7, 3, 1, out);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(out.integratedPoints[3][7], 5);
    // Five points make each per-point array 6 long, because slot 0 goes unused with indices
    // starting at 1.
    ASSERT_EQ(out.integratedPositions.size(), 6);
    const float positions[] = {1000, 1300, 1600, 1900, 2000};
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FLOAT_EQ(out.integratedPositions[i][3][7], positions[i - 1]);
        EXPECT_FLOAT_EQ(out.integratedIntensities[i][3][7], 150);  // counts per second
        EXPECT_FLOAT_EQ(out.integratedCountTimes[i][3][7], 2);
    }
    // A shorter scan on another line keeps what the arrays held.
    b.sample.hiPeaks[1] = 1300;
    b.run();
    RealTimeReturnIntegrated(b.c(), 8, 3, 1, out);
    EXPECT_EQ(out.integratedPoints[3][8], 3);
    // The arrays are not shrunk, so slot 5 of the earlier line still holds 2000.
    EXPECT_EQ(out.integratedPositions.size(), 6);
    EXPECT_FLOAT_EQ(out.integratedPositions[5][3][7], 2000);
}

TEST(IntegratedIntensity, DemonstrationScanFindsThePeak)
{
    // The demonstration motor 1 is left as the bench sets it, so the scan below runs downward.
    DemoRealTimeBench b;
    Context& c = b.c();
    // Command pacing is set to zero for this scan.
    c.settings.CommandPacingInterval = 0;
    RealTimeFaraday(c, 2);
    Sample s = OnPeakSample(c);  // peak at 50000
    s.loPeaks[1] = 49000;
    s.hiPeaks[1] = 51000;
    s.integratedRanges[1] = 200;
    s.integratedSteps[1] = 10;
    // Count time 1 s, with a maximum of 10000000 counts that the demonstration never reaches.
    RealTimeStartIntegratedCounts(c, 1, 1, 10000000, 1, s);
    ASSERT_FALSE(c.ierror);
    bool done = false;
    // Up to 5000 passes for a scan with more than 10 points and a 10 step floor.
    for (int pass = 0; pass < 5000 && !done; ++pass) {
        RealTimeDoIntegratedCount(c, 1, 1, 1, done);
        ASSERT_FALSE(c.ierror);
    }
    ASSERT_TRUE(done);
    // Downward (positive backlash) from 51000 to 49000; the result is the
    // point with the most counts, near the top of the peak (1000 cps).
    const IntegratedScan& scan = c.rt.integrated[1];
    EXPECT_FLOAT_EQ(scan.positions[1], 51000);
    EXPECT_FLOAT_EQ(scan.positions[scan.numberOfPoints], 49000);
    EXPECT_GT(scan.numberOfPoints, 10);
    float best = 0;
    // The maximum is taken over every point except the last one.
    for (int i = 1; i < scan.numberOfPoints; ++i) best = std::max(best, scan.counts[i]);
    EXPECT_FLOAT_EQ(c.rt.counting[1].lastCounts, best);
    // More than 800 of the peak's 1000 cps shows that the best point sits near the top.
    EXPECT_GT(best / c.rt.counting[1].lastCountTime, 800);
}

// ---- Faraday and absorbed current ----------------------------------------------------------------

TEST(BeamCurrent, DemoAbsorbedCurrentIsTheFactorOfTheBeam)
{
    // The absorbed start pulls the Faraday cup out, and the Faraday start puts it back in. The
    // demonstration then reads the two currents as 78.9 and 100.
    DemoRealTimeBench b;
    Context& c = b.c();
    c.settings.FaradayCupPresent = true;
    // FaradayCountTime is 3, yet the demonstration reports a count time of 1.
    c.settings.FaradayCountTime = 3;
    RealTimeStartAbsorbed(c, 1, 100);
    ASSERT_FALSE(c.ierror);
    EXPECT_TRUE(c.flags.beamOn);  // the cup is taken out for the absorbed current
    RealTimeGetAbsorbed(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_TRUE(c.rt.absorbed.done);
    EXPECT_NEAR(c.rt.absorbed.reading, 78.9, 1e-3);
    EXPECT_FLOAT_EQ(c.rt.absorbed.countTime, 1);

    RealTimeStartFaraday(c, 1, 100);
    ASSERT_FALSE(c.ierror);
    EXPECT_FALSE(c.flags.beamOn);  // the cup went in
    RealTimeGetFaraday(c);
    EXPECT_NEAR(c.rt.faraday.reading, 100, 1e-3);
    EXPECT_TRUE(c.rt.faraday.done);
    // After a finished read, no start is still waiting.
    EXPECT_FALSE(c.rt.faraday.startPending);
}

TEST(BeamCurrent, WithoutACupTheFaradayStartUnblanks)
{
    // FaradayCupPresent is left unset here, so the start unblanks with Faraday 2 before it asks
    // for a reading.
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.flags.debugMode = true;
    RealTimeStartFaraday(c, 1, 20);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("Faraday 2")), 1);
    EXPECT_EQ(s.count(QStringLiteral("StartFaraday")), 1);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Faraday current acquisition started...")));
    // With a manual cup the instrument is not asked to start.
    c.settings.FaradayCupType = 1;
    RealTimeStartFaraday(c, 1, 20);
    EXPECT_EQ(s.count(QStringLiteral("StartFaraday")), 1);
    RealTimeStartAbsorbed(c, 1, 20);
    EXPECT_EQ(s.count(QStringLiteral("StartAbsorbed")), 1);
}

// One FaradayCountTime value, the number of readings it should cause, and their mean.
struct AveragesCase {
    float countTime;
    int reads;        // 0: refused
    float mean;
};

class FaradayAverages : public ::testing::TestWithParam<AveragesCase> {};

TEST_P(FaradayAverages, RoundedToTheNearestWholeNumber)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    c.settings.FaradayCountTime = GetParam().countTime;
    // The readings are taken in order, and the fourth, 1000, would be read only if the average ran
    // to four.
    s.faradayReadings = {10, 20, 60, 1000};
    RealTimeStartFaraday(c, 1, 20);
    ASSERT_FALSE(c.ierror);
    RealTimeGetFaraday(c);
    // Too few averages stop before any read, with a question box titled RealtimeGetFaraday3.
    if (GetParam().reads == 0) {
        EXPECT_TRUE(c.ierror);
        EXPECT_TRUE(b.ui->asked(QStringLiteral("Invalid number of faraday averages (must be at least one)")));
        EXPECT_EQ(b.ui->prompts.last().title, QStringLiteral("RealtimeGetFaraday3"));
        EXPECT_EQ(s.count(QStringLiteral("GetFaraday")), 0);
        EXPECT_FALSE(c.rt.faraday.done);
        return;
    }
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(s.count(QStringLiteral("GetFaraday")), GetParam().reads);
    EXPECT_FLOAT_EQ(c.rt.faraday.reading, GetParam().mean);
    // Done: a second poll reads nothing.
    RealTimeGetFaraday(c);
    EXPECT_EQ(s.count(QStringLiteral("GetFaraday")), GetParam().reads);
}

// 2.4 rounds to 2 reads, (10 + 20) / 2 = 15. 2.5 rounds up to 3 reads, (10 + 20 + 60) / 3 = 30. 1
// gives the single reading 10. 0.4 rounds to 0 and is refused.
INSTANTIATE_TEST_SUITE_P(Cases, FaradayAverages,
                         ::testing::Values(AveragesCase{2.4f, 2, 15}, AveragesCase{2.5f, 3, 30},
                                           AveragesCase{1, 1, 10}, AveragesCase{0.4f, 0, 0}));

TEST(BeamCurrent, AbsorbedAveragesRefusedWithTheirOwnTitle)
{
    RealTimeBench b;
    InstallInstrumentScript(b);
    // A count time of 0 rounds to no averages. The absorbed path refuses it under its own title,
    // RealTimeGetAbsorbed3.
    b.c().settings.FaradayCountTime = 0;
    RealTimeStartAbsorbed(b.c(), 1, 20);
    RealTimeGetAbsorbed(b.c());
    EXPECT_TRUE(b.c().ierror);
    EXPECT_GE(b.indexOf(QStringLiteral(
                  "box RealTimeGetAbsorbed3: Invalid number of absorbed current averages (must be at least one)")),
              0);
}

TEST(BeamCurrent, ZeroBeamCountTimeIsRefusedWithTheInterfaceWording)
{
    const struct {
        int type;
        bool absorbed;
        const char* box;
    } cases[] = {{0, false, "box RealTimeStartFaraday: Faraday averages is zero"},
                 {2, false, "box RealTimeStartFaraday: Faraday count time is zero"},
                 {0, true, "box RealTimeStartAbsorbed: Absorbed averages is zero"},
                 {2, true, "box RealTimeStartAbsorbed: Absorbed count time is zero"}};
    for (const auto& k : cases) {
        RealTimeBench b;
        InstrumentScript& s = InstallInstrumentScript(b);
        b.c().model.interfaceType = k.type;
        if (k.absorbed)
            RealTimeStartAbsorbed(b.c(), 0, 20);
        else
            RealTimeStartFaraday(b.c(), 0, 20);
        EXPECT_TRUE(b.c().ierror);
        const int box = b.indexOf(QString::fromLatin1(k.box));
        ASSERT_GE(box, 0) << k.box;
        // The beam is blanked first. Then no command containing Start reaches the instrument.
        EXPECT_EQ(b.indexOf(QStringLiteral("Faraday 1")), box - 1);  // blanked first
        EXPECT_EQ(s.count(QStringLiteral("Start")), 0);
    }
}

TEST(BeamCurrent, ManualEntryOffersTheLastValue)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    // With a manual cup, each read is a prompt answered from the UI queue instead of a GetFaraday
    // command.
    c.settings.FaradayCupType = 1;
    b.ui->queue(QStringLiteral("12.5"));
    RealTimeStartFaraday(c, 1, 20);
    RealTimeGetFaraday(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_FLOAT_EQ(c.rt.faraday.reading, 12.5);
    // A manual entry reports a count time of 1.
    EXPECT_FLOAT_EQ(c.rt.faraday.countTime, 1);
    EXPECT_TRUE(c.rt.faraday.done);
    EXPECT_EQ(s.count(QStringLiteral("GetFaraday")), 0);
    ASSERT_FALSE(b.ui->prompts.isEmpty());
    EXPECT_EQ(b.ui->prompts.last().kind, QStringLiteral("input"));
    EXPECT_EQ(b.ui->prompts.last().text, QStringLiteral("Enter Beam Current in nA"));
    EXPECT_EQ(b.ui->prompts.last().title, QStringLiteral("RealTimeGetFaraday2"));

    // The next prompt's default is 12.5: an unchanged answer keeps it.
    RealTimeStartFaraday(c, 1, 20);
    RealTimeGetFaraday(c);
    EXPECT_FLOAT_EQ(c.rt.faraday.reading, 12.5);

    // An empty answer or Cancel sets the error flag only.
    const int boxes = b.ui->prompts.size();
    // The empty answer goes to the absorbed prompt, titled RealTimeGetAbsorbed2. It adds that one
    // prompt and no error box or error file.
    b.ui->queue(QString());
    RealTimeStartAbsorbed(c, 1, 20);
    RealTimeGetAbsorbed(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.rt.absorbed.done);
    EXPECT_EQ(b.ui->prompts.size(), boxes + 1);
    EXPECT_EQ(b.ui->prompts.last().title, QStringLiteral("RealTimeGetAbsorbed2"));
    EXPECT_FALSE(QFile::exists(c.paths.errorFile));
}

TEST(BeamCurrent, NearZeroReadingWarnsWithoutTheErrorFile)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    // 0.05 nA is below the 0.1 minimum. The reading is still stored and marked done, and ierror is
    // set with a warning box.
    c.settings.MinimumFaradayCounts = 0.1f;
    s.faradayReadings = {0.05f};
    RealTimeStartFaraday(c, 1, 20);
    RealTimeGetFaraday(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(c.rt.faraday.done);
    EXPECT_FLOAT_EQ(c.rt.faraday.reading, 0.05f);
    EXPECT_GE(b.indexOf(QStringLiteral(
                  "box RealTimeGetFaraday: Beam current is near zero (0.05 nA), the filament may be blown, please check")),
              0);
    EXPECT_FALSE(QFile::exists(c.paths.errorFile));
}

TEST(BeamCurrent, IntegratingInstrumentIsPolledUntilDone)
{
    RealTimeBench b;
    InstrumentScript& s = InstallInstrumentScript(b);
    Context& c = b.c();
    // This instrument integrates, so each poll reads once and the layer keeps polling until
    // integratedDone turns true on the third read.
    s.integrates = true;
    s.faradayReadings = {5, 11, 17};
    s.integratedDone = {false, false, true};
    // FaradayCountTime is not used as an averages count here; after three polls the count time is
    // 3.
    c.settings.FaradayCountTime = 9;  // not an average count for this instrument
    RealTimeStartFaraday(c, 2, 20);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(c.rt.faraday.done);
        RealTimeGetFaraday(c);
        ASSERT_FALSE(c.ierror);
    }
    EXPECT_TRUE(c.rt.faraday.done);
    // The reported value is the last reading, 17, not a mean of 5, 11 and 17.
    EXPECT_FLOAT_EQ(c.rt.faraday.reading, 17);
    EXPECT_FLOAT_EQ(c.rt.faraday.countTime, 3);
    EXPECT_EQ(s.count(QStringLiteral("GetFaraday")), 3);
}

TEST(BeamCurrent, ConfirmationAboveTheSafeThreshold)
{
    RealTimeBench b;
    Context& c = b.c();
    c.settings.FaradayBeamCurrentSafeThreshold = 500;
    // 499 is below the 500 threshold, so nothing is asked.
    c.model.column.beamCurrent = 499;
    RealTimeConfirmFaraday(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui->prompts.isEmpty());

    // The threshold counts as reached at 500 exactly. Cancel sets ierror, and a later OK clears
    // it.
    c.model.column.beamCurrent = 500;
    b.ui->queue(QStringLiteral("Cancel"));
    RealTimeConfirmFaraday(c);
    EXPECT_TRUE(c.ierror);
    ASSERT_EQ(b.ui->prompts.size(), 1);
    EXPECT_EQ(b.ui->prompts[0].text,
              QStringLiteral("Beam current may be greater than  500 nA, are you sure it is OK to remove the faraday cup?"));
    EXPECT_EQ(b.ui->prompts[0].style, Mb::OKCancel + Mb::Question);
    EXPECT_EQ(b.ui->prompts[0].title, QStringLiteral("Remove the Faraday Cup"));
    b.ui->queue(QStringLiteral("OK"));
    RealTimeConfirmFaraday(c);
    EXPECT_FALSE(c.ierror);
}

TEST(BeamCurrent, FaradayFlagAndWaits)
{
    RealTimeBench b;
    InstallInstrumentScript(b);
    Context& c = b.c();
    // Inserting the cup, Faraday 1, waits FaradayWaitInTime. Removing it, Faraday 2, waits
    // FaradayWaitOutTime. Process flag 1 records the last state sent.
    c.settings.FaradayWaitInTime = 2;
    c.settings.FaradayWaitOutTime = 3;
    double t0 = b.clock().now();
    RealTimeFaraday(c, 2);
    EXPECT_NEAR(b.clock().now() - t0, 3, 0.01);
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_TRUE(RealtimeProcessFlagsGet(c, 1, 2));
    t0 = b.clock().now();
    RealTimeFaraday(c, 1);
    EXPECT_NEAR(b.clock().now() - t0, 2, 0.01);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_TRUE(RealtimeProcessFlagsGet(c, 1, 1));
}

// ---- PHA ----------------------------------------------------------------------------------------------

struct PHABench : RealTimeBench {
    // PHA hardware type 1 checks the baseline and the window each against the 10 V limit. A bias
    // change waits 4 s.
    PHABench() : script(InstallInstrumentScript(*this))
    {
        ctx->rt.phaEnabled = true;
        ctx->settings.PHAHardwareType = 1;
        ctx->model.limits.phaVoltageLimit = 10;
        ctx->settings.BiasChangeDelay = 4;
    }
    void set(float baseline, float window, float bias = 1700)
    {
        // Scaler 1, gain 100, mode 0 and dead time 2e-6; only baseline, window and bias change
        // between calls.
        RealTimeSetPHAParameters(*ctx, 1, baseline, window, 100, bias, 0, 0.000002f);
    }
    InstrumentScript& script;
};

TEST(PHA, LimitQuestionAndIgnoreForTheRun)
{
    PHABench b;
    Context& c = b.c();
    b.set(1.5f, 9);  // each value within the limit
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui->prompts.isEmpty());
    EXPECT_EQ(b.script.count(QStringLiteral("SetPHAParameters")), 1);

    b.ui->queue(QStringLiteral("No"));
    // Baseline 11 is above 10. Answering No sets ierror and sends nothing, and the ignore flag
    // stays clear.
    b.set(11, 5);
    EXPECT_TRUE(c.ierror);
    ASSERT_EQ(b.ui->prompts.size(), 1);
    EXPECT_EQ(b.ui->prompts[0].text, QStringLiteral("Warning- PHA baseline of  11 or window of  5 is greater than  10. "
                                                     "Do you want to ignore this invalid PHA condition for this run?"));
    EXPECT_EQ(b.ui->prompts[0].title, QStringLiteral("PHA Settings"));
    EXPECT_EQ(b.ui->prompts[0].style, Mb::YesNo + Mb::Question);
    EXPECT_EQ(b.script.count(QStringLiteral("SetPHAParameters")), 1);
    EXPECT_FALSE(c.rt.ignoreInvalidPHA);

    b.ui->queue(QStringLiteral("Yes"));
    // Answering Yes sends the values and sets ignoreInvalidPHA.
    b.set(11, 5);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(c.rt.ignoreInvalidPHA);
    EXPECT_EQ(b.script.count(QStringLiteral("SetPHAParameters 1 11 5 100 1700 0 2e-06")), 1);

    // With ignoreInvalidPHA set, values over the limit go through without a further prompt.
    b.set(12, 14);  // no more questions this run
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(b.ui->prompts.size(), 2);
}

TEST(PHA, SumOfBaselineAndWindowWithTheOtherHardware)
{
    PHABench b;
    b.c().settings.PHAHardwareType = 0;
    b.ui->queue(QStringLiteral("No"));
    // Hardware type 0 checks the sum instead: 1.5 + 9 = 10.5, which is above 10. 1 + 9 = 10 is not
    // above it.
    b.set(1.5f, 9);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Warning- PHA baseline of  1.5 + window of  9 is greater than  10. "
                                               "Do you want to ignore this invalid PHA condition for this run?"));
    b.set(1, 9);
    EXPECT_FALSE(b.c().ierror);
}

TEST(PHA, RangeChecksAndDisabledHardware)
{
    const struct {
        int scaler;
        float baseline, window, gain, bias;
        int mode;
        float deadtime;
        const char* message;
    } cases[] = {{3, 1, 1, 1, 1, 0, 0, "Scaler number out of range"},
                 {1, -0.1f, 1, 1, 1, 0, 0, "PHA parameter out of range"},
                 {1, 1, 15.5f, 1, 1, 0, 0, "PHA parameter out of range"},
                 {1, 1, 1, 1001, 1, 0, 0, "PHA parameter out of range"},
                 {1, 1, 1, 1, 2001, 0, 0, "PHA parameter out of range"},
                 {1, 1, 1, 1, 1, 1, 0, "PHA parameter out of range"},
                 {1, 1, 1, 1, 1, -2, 0, "PHA parameter out of range"},
                 {1, 1, 1, 1, 1, 0, 0.0001f, "PHA parameter out of range"},
                 {2, 1, 1, 1000, 2000, -1, 0.000099f, nullptr}};
    for (const auto& k : cases) {
        PHABench b;
        // The voltage limit is raised to 100, so the limit question never comes up.
        b.c().model.limits.phaVoltageLimit = 100;
        RealTimeSetPHAParameters(b.c(), k.scaler, k.baseline, k.window, k.gain, k.bias, k.mode, k.deadtime);
        if (!k.message) {
            EXPECT_FALSE(b.c().ierror);
            EXPECT_EQ(b.script.count(QStringLiteral("SetPHAParameters")), 1);
            continue;
        }
        EXPECT_TRUE(b.c().ierror) << k.message;
        const int box = b.indexOf(QStringLiteral("box RealTimeSetPHAParameters: ") + QString::fromLatin1(k.message));
        EXPECT_GE(box, 0) << k.message;
        EXPECT_EQ(b.indexOf(QStringLiteral("Faraday 1")), box - 1);
        EXPECT_EQ(b.script.count(QStringLiteral("SetPHAParameters")), 0);
    }
    PHABench b;
    // With PHA disabled, a setting is silently skipped: no command and no error.
    b.c().rt.phaEnabled = false;
    b.set(1, 1);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(b.script.count(QStringLiteral("SetPHAParameters")), 0);
}

TEST(PHA, BiasChangeWaitsOnlyForARealChange)
{
    PHABench b;
    Context& c = b.c();
    c.flags.debugMode = true;
    auto cost = [&](float bias) {
        const double t0 = b.clock().now();
        b.set(1, 2, bias);
        EXPECT_FALSE(c.ierror);
        return b.clock().now() - t0;
    };
    // There is no wait the first time, because no earlier bias exists to compare with.
    EXPECT_NEAR(cost(1700), 0, 0.01);  // from never set
    EXPECT_NEAR(cost(1700), 0, 0.01);  // unchanged
    // Only a real change waits the full BiasChangeDelay of 4 s.
    EXPECT_NEAR(cost(1750), 4, 0.01);  // 1700 to 1750
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Setting scaler  1 PHA (BWGBMD):  1 2 100 1750  0") +
                                     MiscStr(0.000002f)));

    // A stop request ends the wait with the error flag; the bias was sent.
    int yields = 0;
    // The simulated clock calls onYield while waiting, and the 50th call raises a stop request.
    b.clock().onYield = [&] {
        if (++yields == 50) c.flags.stopRequest = true;
    };
    const double t0 = b.clock().now();
    b.set(1, 2, 1800);
    EXPECT_TRUE(c.ierror);
    EXPECT_LT(b.clock().now() - t0, 4);
    // The new bias is recorded as sent even though the wait was cut short.
    EXPECT_FLOAT_EQ(c.rt.lastBias[1], 1800);
}

TEST(PHA, ReadingTheSettings)
{
    PHABench b;
    Context& c = b.c();
    float v[6] = {9, 9, 9, 9, 9, 9};
    int mode = 7;
    // The bench's PHA hardware is write-only, so the outputs keep their 9s and the 7.
    RealTimeGetPHA(c, 1, v[0], v[1], v[2], v[3], mode, v[5]);  // write-only hardware: untouched
    EXPECT_FALSE(c.ierror);
    EXPECT_FLOAT_EQ(v[0], 9);
    EXPECT_EQ(mode, 7);
    c.settings.WriteOnlyPHAHardware = false;
    c.flags.debugMode = true;
    RealTimeGetPHA(c, 1, v[0], v[1], v[2], v[3], mode, v[5]);
    EXPECT_FLOAT_EQ(v[3], 1650);
    EXPECT_EQ(mode, -1);
    // The six values as read, with no blank added before the mode (a setting's line has one).
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Getting scaler  1 PHA (BWGBMD):  2 3 4 1650-1") + MiscStr(0.000002f)))
        << b.logText().toStdString();
    // Scaler 5 is refused, with the box titled RealTimeGetPHAParameters.
    RealTimeGetPHA(c, 5, v[0], v[1], v[2], v[3], mode, v[5]);
    EXPECT_TRUE(c.ierror);
    EXPECT_GE(b.indexOf(QStringLiteral("box RealTimeGetPHAParameters: Invalid scaler number")), 0);
}

// ---- process flags ---------------------------------------------------------------------------------

TEST(ProcessFlags, CreatedReadAndWrittenOnePerLine)
{
    RealTimeBench b;
    Context& c = b.c();
    const QString path = b.dir.filePath(QStringLiteral("PROCESS.DAT"));
    // A missing file is created with twelve zeros, so flag 5 equals 0.
    EXPECT_TRUE(RealtimeProcessFlagsGet(c, 5, 0));
    EXPECT_FALSE(c.ierror);
    ASSERT_TRUE(QFile::exists(path));
    RealtimeProcessFlagsSet(c, 2, 1);
    // Flags number 1 to 12 and may be negative. Each write rewrites all twelve, one per line.
    RealtimeProcessFlagsSet(c, 12, -3);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("0\n1\n0\n0\n0\n0\n0\n0\n0\n0\n0\n-3\n"));
    f.close();
    EXPECT_TRUE(RealtimeProcessFlagsGet(c, 2, 1));
    // Get reports whether the flag equals the given value.
    EXPECT_FALSE(RealtimeProcessFlagsGet(c, 2, 0));
    EXPECT_FALSE(c.ierror);
    // Nothing else is left in the directory (the file is replaced whole).
    EXPECT_EQ(QDir(b.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("PROCESS.DAT")});
}

TEST(ProcessFlags, OtherProgramsWritingsAreRead)
{
    RealTimeBench b;
    Context& c = b.c();
    QFile f(b.dir.filePath(QStringLiteral("PROCESS.DAT")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Commas, spaces, and CR or LF all separate values. Twelve values are read in order, so flag 4
    // is 7 and flag 12 is 9.
    f.write("2, 1, 7 7\r\n0 0 0\n0,0,0,0,9");
    f.close();
    EXPECT_TRUE(RealtimeProcessFlagsGet(c, 1, 2));
    EXPECT_TRUE(RealtimeProcessFlagsGet(c, 4, 7));
    RealtimeProcessFlagsSet(c, 1, 1);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The rewrite keeps the flags read from the file and puts one per line.
    EXPECT_EQ(f.readAll(), QByteArray("1\n1\n7\n7\n0\n0\n0\n0\n0\n0\n0\n9\n"));
}

TEST(ProcessFlags, UnreadableFileIsDeletedThenRecreated)
{
    // Three values, a word instead of a number, and a value of 99999 each make the file
    // unreadable.
    for (const QByteArray& bad : {QByteArray("1 2 3"), QByteArray("1 2 3 4 5 6 7 8 9 10 eleven 12"),
                                  QByteArray("1 2 3 4 5 6 7 8 9 10 11 99999")}) {
        RealTimeBench b;
        Context& c = b.c();
        const QString path = b.dir.filePath(QStringLiteral("PROCESS.DAT"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
        f.close();
        // An unreadable file returns false, shows one Critical box, and is deleted.
        EXPECT_FALSE(RealtimeProcessFlagsGet(c, 1, 1));
        EXPECT_TRUE(c.ierror);
        ASSERT_EQ(b.ui->prompts.size(), 1);
        EXPECT_EQ(b.ui->prompts[0].title, QStringLiteral("RealtimeProcessFlagsGet"));
        EXPECT_EQ(b.ui->prompts[0].style, Mb::Critical);
        EXPECT_FALSE(QFile::exists(path));

        // The next write starts again from twelve zeros.
        RealtimeProcessFlagsSet(c, 3, 1);
        EXPECT_FALSE(c.ierror);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("0\n0\n1\n0\n0\n0\n0\n0\n0\n0\n0\n0\n"));
        f.close();
    }
}

TEST(ProcessFlags, FlagNumberOutsideTheTwelveIsRefused)
{
    RealTimeBench b;
    Context& c = b.c();
    // 13 is past the twelfth flag and 0 is below the first; both set ierror, and Get returns
    // false.
    RealtimeProcessFlagsSet(c, 13, 1);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(RealtimeProcessFlagsGet(c, 0, 0));
    EXPECT_TRUE(c.ierror);
}

// ---- sample-row look-ups ------------------------------------------------------------------------------

TEST(SampleRows, ScalerOfARow)
{
    RealTimeBench b(2, 3, 4);  // scalers Sc1, Sc2 fixed; 3, 4, 5 tunable
    Context& c = b.c();
    Sample s;
    s.lastElm = 4;
    // Row 1 is on tunable spectrometer 2, which maps to scaler 2 + 2 = 4 after the two fixed
    // scalers. Row 2 has no motor, so its symbol names a fixed scaler; " sc2 " matches Sc2 once
    // the blanks are dropped and case is ignored.
    s.motorNumbers = {0, 2, 0, 4, 0};
    s.elsyms[2] = QStringLiteral(" sc2 ");
    s.elsyms[4] = QStringLiteral("Fe");
    EXPECT_EQ(RealTimeGetScalerNumber(c, 1, s), 4);
    EXPECT_EQ(RealTimeGetScalerNumber(c, 2, s), 2);
    EXPECT_FALSE(c.ierror);
    // Motor 4 is more than the 3 tunable spectrometers, so the result is 0 with an error box.
    EXPECT_EQ(RealTimeGetScalerNumber(c, 3, s), 0);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Invalid tunable spectrometer number"));
    // Row 4 has no motor, and "Fe" names no fixed scaler.
    EXPECT_EQ(RealTimeGetScalerNumber(c, 4, s), 0);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui->lastText(), QStringLiteral("Invalid fixed spectrometer element symbol for this microprobe setup"));
    EXPECT_EQ(b.ui->prompts.last().title, QStringLiteral("RealTimeGetScalerNumber"));
    // These refusals do not blank the beam or write the error file.
    EXPECT_EQ(b.indexOf(QStringLiteral("Faraday")), -1);
    EXPECT_FALSE(QFile::exists(c.paths.errorFile));
}

TEST(SampleRows, OrderOnASpectrometer)
{
    RealTimeBench b;
    Sample s;
    s.lastElm = 5;
    // Spectrometer 2 holds rows 1, 3 and 5, spectrometer 1 holds row 2, and spectrometer 3 holds
    // none.
    s.motorNumbers = {0, 2, 1, 2, 0, 2};
    Context& c = b.c();
    EXPECT_EQ(RealTimeGetChannelNumber(c, 2, 1, s), 1);
    EXPECT_EQ(RealTimeGetChannelNumber(c, 2, 2, s), 3);
    EXPECT_EQ(RealTimeGetChannelNumber(c, 2, 3, s), 5);
    // There is no fourth row on spectrometer 2, so the result is 0.
    EXPECT_EQ(RealTimeGetChannelNumber(c, 2, 4, s), 0);
    EXPECT_EQ(RealTimeGetChannelNumber(c, 1, 1, s), 2);
    EXPECT_EQ(RealTimeGetChannelNumber(c, 3, 1, s), 0);
    // The result is how many rows are on the spectrometer: 3 for spectrometer 2, though its last
    // row is 5.
    EXPECT_EQ(RealTimeGetLastElement(c, 2, s), 3);
    EXPECT_EQ(RealTimeGetLastElement(c, 1, s), 1);
    EXPECT_EQ(RealTimeGetLastElement(c, 3, s), 0);
}

}  // namespace
