// The ratemeter on the demonstration instrument: smoothing, decade scaling,
// peak hold, pausing during an acquisition.
#include "CountBench.h"
#include "counting/CodeRATE.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// The weight is half a second divided by the interval, rounded: 0.5 / 0.1 gives 5 ticks and 0.5 /
// 0.25 gives 2, while an interval of 0 still yields 1.
TEST(Rate, WeightIsHalfASecondOfTicks)
{
    EXPECT_EQ(RateWeight(0.2f), 2);   // 2.5 rounds to even
    EXPECT_EQ(RateWeight(0.1f), 5);
    EXPECT_EQ(RateWeight(0.5f), 1);
    EXPECT_EQ(RateWeight(1.0f), 1);   // 0.5 rounds to 0, at least 1
    EXPECT_EQ(RateWeight(0.25f), 2);
    EXPECT_EQ(RateWeight(0.0f), 1);
}

TEST(Rate, DecadeScaling)
{
    struct Case {
        float rate;
        int gauge;
        int decade;
    };
    // The gauge is the rate divided by 10^(decade - 1), rounded: 2500 in decade 3 gives 25, 101 in
    // decade 2 gives 10, and 99999 in decade 4 gives 99.999, which rounds to 100.
    for (const Case& k : {Case{2500, 25, 3}, Case{100, 100, 1}, Case{0, 0, 1}, Case{101, 10, 2}, Case{99999, 100, 4},
                          Case{12.4f, 12, 1}})
    {
        int g = -1, d = -1;
        RateDecade(k.rate, g, d);
        EXPECT_EQ(g, k.gauge) << k.rate;
        EXPECT_EQ(d, k.decade) << k.rate;
    }
}

TEST(Rate, NoSpectrometersNoRatemeter)
{
    // A bench without spectrometers: opening fails, sets ierror and raises exactly one exclamation
    // prompt.
    TestBench b;
    EXPECT_FALSE(RateOpen(b.c()));
    EXPECT_TRUE(b.c().ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("No spectrometers defined. Ratemeter is unavailable."));
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("Telvoran"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Exclamation);
}

// With RealTimeInterval 0.2 s (w = 2) a steady rate r shows r(1 - (2/3)^n)
// after n count slices.
TEST(Rate, SmoothingApproachesTheSteadyRate)
{
    CountBench b;
    Context& c = b.c();
    ASSERT_EQ(c.settings.RealTimeInterval, 0.2f);
    ASSERT_TRUE(RateOpen(c));
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_EQ(c.count.rate.weight, 2);
    EXPECT_EQ(c.count.rate.intervalMs, 200);
    const double r = b.expectedCounts(1, 10010.0, 1.0);
    // With weight 2 each slice gives (2 * old + sample) / 3, so from 0 the first slice shows r/3
    // and the second 5r/9.
    for (int n = 1; n <= 12; ++n) {
        RateUpdate(c);
        ASSERT_FALSE(c.ierror);
        EXPECT_NEAR(c.count.rate.rows[1].smoothed, r * (1.0 - std::pow(2.0 / 3.0, n)), r * 1e-5) << n;
        // While the smoothed value only rises, the peak follows it on every slice.
        EXPECT_EQ(c.count.rate.rows[1].peak, c.count.rate.rows[1].smoothed);
    }
    const RateRow& row = c.count.rate.rows[1];
    EXPECT_EQ(row.decade, 3);  // full scale 10000
    EXPECT_EQ(row.gauge, int(std::lround(row.smoothed / 100.0)));
    EXPECT_EQ(row.rangeLabel, MiscRight(MiscFormat(row.smoothed, QStringLiteral("######.0"))));
    EXPECT_EQ(row.rangeLabel.size(), 8);
    RateClose(c);
    EXPECT_FALSE(c.flags.beamOn);
}

TEST(Rate, PeakHoldMarkAndUnchecking)
{
    CountBench b;
    Context& c = b.c();
    ASSERT_TRUE(RateOpen(c));
    // A weak line on scaler 2: 40 + 10 counts per second.
    c.count.rate.sample.demoPeak[2] = 40.0f;
    RateRow& row = c.count.rate.rows[2];
    // A steady 50 counts per second on a row already at 50 stays at 50: (2 * 50 + 50) / 3 = 50.
    // The lower value leaves the held peak of 5000 unchanged.
    row.smoothed = 50.0f;
    row.peak = 5000.0f;
    RateUpdate(c);
    EXPECT_NEAR(row.smoothed, 50.0, 0.01);
    EXPECT_EQ(row.gauge, 50);
    EXPECT_EQ(row.decade, 1);
    EXPECT_EQ(row.peak, 5000.0f);
    EXPECT_EQ(row.markPercent, 100);  // beyond full scale: at the right end
    EXPECT_EQ(row.rangeLabel, QStringLiteral("    50.0"));
    // At 80 on decade 1, whose full scale is 100, the mark sits at 80 %.
    row.peak = 80.0f;
    RateUpdate(c);
    EXPECT_EQ(row.markPercent, 80);
    // Unchecking a scaler zeroes its row, and later updates keep it at zero.
    RateSetEnabled(c, 2, false);
    EXPECT_EQ(row.smoothed, 0.0f);
    EXPECT_EQ(row.peak, 0.0f);
    RateUpdate(c);
    EXPECT_EQ(row.smoothed, 0.0f);
    EXPECT_EQ(row.peak, 0.0f);
    EXPECT_GT(c.count.rate.rows[1].smoothed, 0.0f);  // the others go on
}

TEST(Rate, PausesWhileAnAcquisitionRuns)
{
    CountBench b;
    Context& c = b.c();
    ASSERT_TRUE(RateOpen(c));
    // While moving is set an update leaves the row unsmoothed and unstarted; clearing the flag
    // resumes it.
    c.flags.moving = true;
    RateUpdate(c);
    EXPECT_EQ(c.count.rate.rows[1].smoothed, 0.0f);
    EXPECT_FALSE(c.count.rate.rows[1].started);
    c.flags.moving = false;
    RateUpdate(c);
    EXPECT_GT(c.count.rate.rows[1].smoothed, 0.0f);
}

}  // namespace
