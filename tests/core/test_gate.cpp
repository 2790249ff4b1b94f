// The gate on the demonstration instrument: one activity at a time whatever
// starts it, exit through one list of every activity, the beam blanked at
// shutdown, found peaks not rebuilt under a running peak centering, the count
// window's buttons back only after an ending has run, a periodic tick inside a
// wait keeping the waiting step's error flag.
#include "PeakBench.h"
#include "counting/CodeRATE.h"
#include "motion/CodeCOND.h"
#include "motion/CodeMOVE.h"
#include "peaking/CodePHA.h"
#include "peaking/CodeWAVESCAN.h"
#include "realtime/Gate.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeINIT.h"
#include "shell/CodeSCRIPT.h"

#include <gtest/gtest.h>

namespace {

// Every PHA scan interval 0.2 s over forty intervals, identical baselines.
void planPHA(Context& c)
{
    for (int s = 1; s <= c.model.numberOfScalers(); ++s) {
        ScalerRow& r = c.model.scalers[size_t(s)];
        r.phaBaseline = 1.0f;
        r.phaWindow = 4.0f;
    }
    c.settings.PHAIntervals = 40;
    c.settings.PHACountTime = 0.2f;
}

// A short wavescan of spectrometer 2.
void planWavescan(Context& c)
{
    WaveRow& r = c.count.wave.rows[2];
    r.start = 40000.0f;
    r.stop = 41000.0f;
    r.points = 6;
    r.countTime = 0.2f;
}

struct Activity {
    const char* name;
    bool Flags::*flag;
    std::function<void(PeakBench&)> start;
    bool& (*stepping)(Context&);
};

const std::vector<Activity>& activities()
{
    static const std::vector<Activity> list = {
        {"Count", &Flags::counting, [](PeakBench& b) { CountStartButton(b.c()); },
         [](Context& c) -> bool& { return c.count.stepping; }},
        {"PeakCentering", &Flags::peaking, [](PeakBench& b) { WaveStartPeakButton(b.c()); },
         [](Context& c) -> bool& { return c.peak.stepping; }},
        {"Wavescan", &Flags::wavescan,
         [](PeakBench& b) {
             planWavescan(b.c());
             WaveStartWavescan(b.c(), b.c().count.sample);
         },
         [](Context& c) -> bool& { return c.peak.scan.stepping; }},
        {"PHAScan", &Flags::phaScanning,
         [](PeakBench& b) {
             planPHA(b.c());
             StartPHAButton(b.c());
             StartPHAGetPHADistribution(b.c());
         },
         [](Context& c) -> bool& { return c.pha.scan.stepping; }},
    };
    return list;
}

// The activity started on spectrometer 2 and ticked until it runs.
void startIn(PeakBench& b, const Activity& a, int ticks)
{
    Context& c = b.c();
    b.select({2});
    a.start(b);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    for (int i = 0; i < ticks; ++i) RealTimeTick(c);
    ASSERT_TRUE(c.flags.*a.flag);
}

int running(const Flags& f)
{
    return int(f.moving) + int(f.peaking) + int(f.counting) + int(f.wavescan) + int(f.calibrating) + int(f.phaScanning);
}

}  // namespace

// Exit stops whatever runs through the gate's one list: a step waiting inside
// (each activity's own step flag) holds it off, and once the step is out every
// activity, the PHA scan too, is stopped: flags clear, beam blanked, the
// suite's process flag lowered.
TEST(Gate, ExitStopsEveryActivityOnceItsStepIsOutOfItsWait)
{
    for (const Activity& a : activities()) {
        SCOPED_TRACE(a.name);
        PeakBench b;
        Context& c = b.c();
        startIn(b, a, 3);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(c.flags.beamOn);

        a.stepping(c) = true;  // as while a wait inside the step turns the event loop
        EXPECT_FALSE(InitStopActivities(c));
        EXPECT_TRUE(c.flags.*a.flag);
        EXPECT_TRUE(c.flags.stopRequest);
        a.stepping(c) = false;
        EXPECT_TRUE(InitStopActivities(c));
        EXPECT_EQ(running(c.flags), 0);
        EXPECT_FALSE(c.flags.beamOn);
        EXPECT_EQ(b.processFlag2(), QStringLiteral("0"));
    }
}

// The shutdown blanks the beam before the interface closes, whatever left it on.
TEST(Gate, ShutdownBlanksTheBeamWhateverLeftItOn)
{
    PeakBench b;
    Context& c = b.c();
    RealTimeFaraday(c, 2);
    ASSERT_TRUE(c.flags.beamOn);
    InitShutdown(c);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_FALSE(b.demo->initialized);
}

// Nothing starts beside a running activity, whatever asks: every start routine
// refuses by itself with the gate's one message, and the running activity goes
// on alone.
TEST(Gate, EveryStartRoutineRefusesBesideARunningActivity)
{
    struct Starter {
        const char* name;
        std::function<void(PeakBench&)> start;
    };
    const std::vector<Starter> starters = {
        {"count", [](PeakBench& b) { CountStartButton(b.c()); }},
        {"peak centering", [](PeakBench& b) { WaveStartPeakButton(b.c()); }},
        {"wavescan", [](PeakBench& b) { WaveStartWavescanButton(b.c()); }},
        {"PHA scan", [](PeakBench& b) { StartPHAGetPHADistribution(b.c()); }},
        {"move",
         [](PeakBench& b) {
             MoveLoadCurrent(b.c());
             MoveLoadMotor(b.c(), 1, b.c().model.motors[1].position + 1000.0f);
             MoveStartMove(b.c(), false);
         }},
        {"conditions", [](PeakBench& b) { CondApply(b.c()); }},
        {"ratemeter", [](PeakBench& b) { RateOpen(b.c()); }},
        {"PHA settings", [](PeakBench& b) { StartPHASave(b.c(), b.c().pha.view); }},
    };
    for (const Activity& a : activities()) {
        SCOPED_TRACE(a.name);
        PeakBench b;
        Context& c = b.c();
        startIn(b, a, 1);
        if (HasFatalFailure()) return;
        for (const Starter& s : starters) {
            SCOPED_TRACE(s.name);
            b.bench.ui().prompts.clear();
            const float target = b.demo->target[1];
            s.start(b);
            EXPECT_TRUE(c.ierror);
            EXPECT_FLOAT_EQ(b.demo->target[1], target);  // nothing commanded
            EXPECT_EQ(running(c.flags), 1);
            EXPECT_TRUE(c.flags.*a.flag);
            ASSERT_EQ(b.bench.ui().prompts.size(), 1);
            EXPECT_TRUE(b.bench.ui().prompts[0].text.contains(QStringLiteral(" is in progress. Wait until it has finished")))
                << b.bench.ui().prompts[0].text.toStdString();
            EXPECT_FALSE(c.count.rate.loaded);
            RealTimeTick(c);  // the running activity goes on
        }
        b.tickUntilIdle();
        EXPECT_EQ(running(c.flags), 0);
    }
}

// Listing the spectrometer setup or opening the ratemeter in the middle of a
// peak centering rebuilds nothing under it: the found peak becomes the on-peak
// position exactly as in an undisturbed run.
TEST(Gate, ListingTheSetupDuringAPeakCenteringKeepsTheFoundPeak)
{
    auto run = [](bool disturb) {
        PeakBench b({}, 3);
        Context& c = b.c();
        b.select({2});
        b.peak->center[2] = c.model.motors[2].position + 150.0f;
        WaveStartPeakButton(c);
        EXPECT_FALSE(c.ierror);
        for (int i = 0; i < 5; ++i) RealTimeTick(c);
        EXPECT_TRUE(c.flags.peaking);
        if (disturb) {
            // Between two ticks, as the menu items are at hand.
            WaveListSpectrometerSetupMenu(c);
            EXPECT_FALSE(RateOpen(c));
        }
        b.tickUntilIdle();
        EXPECT_TRUE(c.peak.completed);
        EXPECT_FALSE(c.count.rate.loaded);
        return std::pair<float, float>{c.count.wave.rows[2].onPeak, c.count.sample.onPeaks[c.model.scalerOfMotor(2)]};
    };
    const auto quiet = run(false);
    const auto listed = run(true);
    EXPECT_FLOAT_EQ(listed.first, quiet.first);
    EXPECT_FLOAT_EQ(listed.second, quiet.second);
}

// The count window's buttons stay off between a calibration run's peaks and
// until a wavescan's ending (Faraday wait, motors stopped, return to the peak)
// has run completely.
TEST(Gate, CountButtonsComeBackOnlyAfterAnEndingHasRun)
{
    PeakBench b;
    Context& c = b.c();
    c.flags.calibrating = true;  // between two standards: no move, no peak centering
    EXPECT_FALSE(CountGetButtons(c).startPeakCenter);
    EXPECT_FALSE(CountGetButtons(c).startCount);
    c.flags.calibrating = false;
    EXPECT_TRUE(CountGetButtons(c).startPeakCenter);

    b.select({2});
    planWavescan(c);
    long early = 0;
    b.bench.clock().onYield = [&] {
        if (CountGetButtons(c).startWavescan) ++early;
    };
    WaveStartWavescan(c, c.count.sample);
    ASSERT_FALSE(c.ierror);
    b.tickUntilIdle();
    b.bench.clock().onYield = nullptr;
    EXPECT_TRUE(c.peak.scan.completed);
    EXPECT_EQ(early, 0);
    EXPECT_TRUE(CountGetButtons(c).startWavescan);
}

// A periodic tick that runs inside a step's wait (and fails) leaves the error
// flag of the step as it found it: the scan does not end as failed.
TEST(Gate, APeriodicTickInsideAWaitKeepsTheStepsErrorFlag)
{
    PeakBench b;
    Context& c = b.c();
    b.select({2});
    planWavescan(c);
    int fired = 0;
    PeriodicTimer failing(c, [&] {
        ++fired;
        IOWarning(c, QStringLiteral("Elsewhere"), QStringLiteral("A timer's own failure"));
    });
    b.bench.clock().onYield = [&] {
        if (c.peak.scan.stepping && fired < 3) failing.fire();
    };
    WaveStartWavescan(c, c.count.sample);
    ASSERT_FALSE(c.ierror);
    b.tickUntilIdle();
    b.bench.clock().onYield = nullptr;
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(c.peak.scan.completed);
    EXPECT_FALSE(c.peak.scan.failed);
}

// A stop asked for before a sub-step starts (here: a move the running activity
// starts itself) survives the sub-step's start; an operator's new start clears
// a stop left over from before.
TEST(Gate, AStopSurvivesASubStepAndIsClearedByTheNextOperatorStart)
{
    PeakBench b;
    Context& c = b.c();
    c.flags.stopRequest = true;
    {
        GateOwner owner(c);  // the running activity's own work
        MoveLoadCurrent(c);
        MoveLoadMotor(c, 1, c.model.motors[1].position + 1000.0f);
        MoveStartMove(c, false);
    }
    EXPECT_TRUE(c.flags.stopRequest);
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.moving);
    EXPECT_FALSE(c.flags.stopRequest);

    c.flags.stopRequest = true;  // Escape pressed while idle
    CountStartButton(c);
    ASSERT_FALSE(c.ierror);
    RealTimeTick(c);
    EXPECT_TRUE(c.flags.counting);
    b.tickUntilIdle();
}
