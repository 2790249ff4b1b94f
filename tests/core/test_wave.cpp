// The acquisition setup: defaults from the current positions, the window's
// checks, the sample record built from it and its listing.
#include "CountBench.h"
#include "xray/CodeXRAY.h"

#include <gtest/gtest.h>

namespace {

// WaveLoad on a fresh bench gives rows 1 to 5 the current motor position as on-peak, 100 points
// and 6 s. The motor's backlash sign picks which end the range starts from, so motor 2, with a
// negative factor, gets its start and stop swapped compared with the others.
TEST(WaveLoad, DefaultsFromTheCurrentPositionAndTheBacklashSide)
{
    CountBench b;
    Context& c = b.c();
    // Only motor 2 is changed, so the else branch checks motors 1 and 3 to 5 with the bench's own
    // backlash setting.
    c.model.motors[2].backlashFactor = -200;  // Sp2 approaches from below
    WaveLoad(c);
    ASSERT_FALSE(c.ierror);
    const WaveSetup& w = c.count.wave;
    for (int i = 1; i <= 5; ++i) {
        const WaveRow& r = w.rows[i];
        EXPECT_TRUE(r.peakFlag);
        EXPECT_EQ(r.onPeak, c.model.motors[i].position);
        EXPECT_EQ(r.points, 100);
        EXPECT_EQ(r.countTime, 6.0f);
        const CrystalParameters p = MiscGetCrystalParameters(c, c.model.motors[i].crystal);
        // The expected ends are recomputed with the same call and the same crystal parameters, so
        // the check holds whatever crystals the bench mounts.
        const float above = XrayCalculatePositions(c, 3, i, 1, p.twoD, p.k, r.onPeak);
        const float below = XrayCalculatePositions(c, 4, i, 1, p.twoD, p.k, r.onPeak);
        if (i == 2) {
            EXPECT_EQ(r.start, below);
            EXPECT_EQ(r.stop, above);
        } else {
            EXPECT_EQ(r.start, above);  // the scan starts above the peak
            EXPECT_EQ(r.stop, below);
        }
    }
    const WaveOptionsView& v = c.count.waveView;
    // The view enables rows up to 5 and leaves row 6 off, matching the five rows checked above.
    EXPECT_TRUE(v.rows[5].enabled);
    EXPECT_FALSE(v.rows[6].enabled);
    EXPECT_EQ(v.rows[1].motor, QStringLiteral("1"));
    EXPECT_EQ(v.rows[1].onPeak, QStringLiteral("40000.0"));
    EXPECT_EQ(v.rows[1].time, QStringLiteral("6.00"));
    // With 100 points there are 99 intervals, so the shown step is (stop − start) / 99. It may be
    // negative, and it is compared loosely because the text is rounded.
    EXPECT_NEAR(CountVal(v.rows[1].step), (w.rows[1].stop - w.rows[1].start) / 99.0, 0.01);
    EXPECT_EQ(v.method, 1);
    EXPECT_FALSE(v.romEnabled);
    EXPECT_FALSE(v.calibrateEnabled);  // the calibration run is not part of this build
    EXPECT_FALSE(v.alignEnabled);
    EXPECT_TRUE(v.stageEnabled);
}

// A second WaveLoad refills only rows whose on-peak is zero; rows already set keep their values
// and flags.
TEST(WaveLoad, AnUnsetOnPeakPicksUpTheCurrentPositionAgain)
{
    CountBench b;
    Context& c = b.c();
    WaveLoad(c);
    WaveRow& r = c.count.wave.rows[3];
    // A zero on-peak marks the row unset, and peakFlag is cleared so the reload has to set it
    // again.
    r.onPeak = 0;
    r.peakFlag = false;
    c.count.wave.rows[1].peakFlag = false;
    // A position different from the first load's makes the refill visible.
    b.place(3, 61234);
    WaveLoad(c);
    EXPECT_EQ(r.onPeak, 61234.0f);
    EXPECT_TRUE(r.peakFlag);
    EXPECT_FALSE(c.count.wave.rows[1].peakFlag);  // a set row is kept
}

// Unlike WaveLoad, WaveReset overwrites every row's on-peak, set or not, and refreshes the view
// text with one decimal.
TEST(WaveReset, EveryOnPeakBecomesTheCurrentPosition)
{
    CountBench b;
    Context& c = b.c();
    WaveLoad(c);
    b.place(1, 25000);
    b.place(4, 70000);
    WaveReset(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(c.count.wave.rows[1].onPeak, 25000.0f);
    EXPECT_EQ(c.count.wave.rows[4].onPeak, 70000.0f);
    EXPECT_EQ(c.count.waveView.rows[4].onPeak, QStringLiteral("70000.0"));
}

// One refused or accepted save: the view field to edit on row 2, the text put into it, and the
// expected prompt text. An empty message means the save must succeed.
struct SaveCase {
    const char* field;
    const char* value;
    const char* message;
};

class WaveSaveCheck : public ::testing::TestWithParam<SaveCase> {};

// Each case edits one field of a copy of the view and saves it. It expects ierror exactly when a
// message is given, with that message as the last prompt, titled WaveSave.
TEST_P(WaveSaveCheck, RefusesWithItsMessage)
{
    CountBench b;
    Context& c = b.c();
    WaveLoad(c);
    // A copy, so the stored setup can change only through WaveSave.
    WaveOptionsView v = c.count.waveView;
    const QString field = QString::fromLatin1(GetParam().field);
    const QString value = QString::fromLatin1(GetParam().value);
    WaveOptionsView::Row& r = v.rows[2];
    if (field == "onPeak") r.onPeak = value;
    if (field == "start") r.start = value;
    if (field == "stop") r.stop = value;
    if (field == "points") r.points = value;
    if (field == "time") r.time = value;
    // The "both" case ignores its value and turns on align and calibrate together.
    if (field == "both") v.align = v.calibrate = true;
    if (field == "size") v.incrementSize = value;
    if (field == "interval") v.incrementInterval = value;
    v.rows[1].points = QStringLiteral("77");  // row 1 is stored before row 2 is checked
    WaveSave(c, v);
    const QString message = QString::fromLatin1(GetParam().message);
    // For accepted cases, no prompt text may appear.
    EXPECT_EQ(c.ierror, !message.isEmpty());
    EXPECT_EQ(b.bench.ui().lastText(), message);
    if (!message.isEmpty()) {
        EXPECT_EQ(b.bench.ui().prompts.last().title, QStringLiteral("WaveSave"));
    }
    // Row 1 is stored even when row 2 is refused, so a failed save can leave earlier rows already
    // changed.
    EXPECT_EQ(c.count.wave.rows[1].points, 77);
}

// Motor 2 accepts 20000 to 88000, and non-numeric text fails like an out-of-range value. The
// interval accepts 0 to 60 inclusive. An increment size of 1000 is refused but −999.5 passes, and
// 12.6 points is accepted.
INSTANTIATE_TEST_SUITE_P(
    Fields, WaveSaveCheck,
    ::testing::Values(
        SaveCase{"onPeak", "90000",
                 "On Peak position is out of range for motor  2 (must be between  20000 and  88000)"},
        SaveCase{"start", "19999", "Start position is out of range for motor  2 (must be between  20000 and  88000)"},
        SaveCase{"stop", "x", "Stop position is out of range for motor  2 (must be between  20000 and  88000)"},
        SaveCase{"points", "1", "Insufficient number of points on motor  2"},
        SaveCase{"time", "0", "Count time is out of range for motor  2"},
        SaveCase{"both", "", "Cannot have both Align and Calibrate Peak Center options checked"},
        SaveCase{"size", "1000", "Wavescan X Increment is out of range"},
        SaveCase{"size", "-999.5", ""},
        SaveCase{"interval", "60", ""},
        SaveCase{"interval", "60.5", "Wavescan X Increment Interval is out of range (must be between 0 and 60)"},
        SaveCase{"interval", "-0.1", "Wavescan X Increment Interval is out of range (must be between 0 and 60)"},
        SaveCase{"points", "12.6", ""}));

// Saving parses each view text into the row and copies the option flags and increments.
TEST(WaveSave, StoresTheRowsAndOptions)
{
    CountBench b;
    Context& c = b.c();
    WaveLoad(c);
    WaveOptionsView v = c.count.waveView;
    v.rows[3].onPeak = QStringLiteral("45000");
    v.rows[3].start = QStringLiteral("44000");
    v.rows[3].stop = QStringLiteral("46000");
    v.rows[3].points = QStringLiteral("12.6");
    v.rows[3].time = QStringLiteral("2.5");
    v.rows[3].peak = false;
    v.method = 0;
    v.incrementPeaking = true;
    v.incrementSize = QStringLiteral("5");
    v.incrementInterval = QStringLiteral("20");
    WaveSave(c, v);
    ASSERT_FALSE(c.ierror);
    const WaveRow& r = c.count.wave.rows[3];
    EXPECT_EQ(r.onPeak, 45000.0f);
    EXPECT_EQ(r.start, 44000.0f);
    EXPECT_EQ(r.stop, 46000.0f);
    // The text "12.6" is rounded to 13, not truncated.
    EXPECT_EQ(r.points, 13);
    EXPECT_EQ(r.countTime, 2.5f);
    EXPECT_FALSE(r.peakFlag);
    EXPECT_EQ(c.count.wave.peakCenterMethod, 0);
    EXPECT_TRUE(c.count.wave.incrementDuringPeaking);
    EXPECT_EQ(c.count.wave.incrementSize, 5.0f);
    EXPECT_EQ(c.count.wave.incrementInterval, 20.0f);
    // (46000 − 44000) / (11 − 1) = 200, printed as " 200.000". One point has no interval, so the
    // text is empty.
    EXPECT_EQ(WaveStepSizeText(v.rows[3].start, v.rows[3].stop, QStringLiteral("11")), QStringLiteral(" 200.000"));
    EXPECT_TRUE(WaveStepSizeText(v.rows[3].start, v.rows[3].stop, QStringLiteral("1")).isEmpty());
}

// WaveMakeSample turns the loaded setup into a sample with one element per spectrometer, numbered
// 1 to 5.
TEST(WaveMakeSample, ElementsDescribeTheScalers)
{
    CountBench b;
    Context& c = b.c();
    WaveLoad(c);
    Sample s;
    // The counting setting's maximum count is copied into every element.
    c.count.settings.maxCount = 5000;
    WaveMakeSample(c, s);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(s.lastElm, 5);
    EXPECT_EQ(s.beamCurrent, 20.0f);
    EXPECT_EQ(s.kilovolts, 15.0f);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(s.elsyms[k], QStringLiteral(" %1").arg(k));
        EXPECT_TRUE(s.xrsyms[k].isEmpty());
        EXPECT_EQ(s.motorNumbers[k], k);
        EXPECT_EQ(s.crystalNames[k], c.model.motors[k].crystal);
        EXPECT_GT(s.twoD[k], 0.0f);
        EXPECT_EQ(s.onPeakTimes[k], 10.0f);
        EXPECT_EQ(s.hiPeakTimes[k], 5.0f);
        EXPECT_EQ(s.maxCounts[k], 5000);
        EXPECT_EQ(s.demoPeak[k], 10000.0f);
        EXPECT_EQ(s.demoBackground[k], 10.0f);
        EXPECT_GT(s.hiPeaks[k], s.onPeaks[k]);
        EXPECT_LT(s.loPeaks[k], s.onPeaks[k]);
        // The integrated step is the hi–lo span over 200 and the range the span over 10; for
        // example, a 2000 span gives a step of 10 and a range of 200.
        EXPECT_FLOAT_EQ(s.integratedSteps[k], (s.hiPeaks[k] - s.loPeaks[k]) / 200.0f);
        EXPECT_FLOAT_EQ(s.integratedRanges[k], (s.hiPeaks[k] - s.loPeaks[k]) / 10.0f);
        EXPECT_EQ(s.deadtimes[k], c.model.scalers[k].deadtime);
        EXPECT_EQ(s.gains[k], 32.0f);
        EXPECT_GT(c.count.wave.peakingStartSize[k], c.count.wave.peakingStopSize[k]);
    }
    EXPECT_EQ(s.slitSizes[1], QStringLiteral("Wide"));
    EXPECT_EQ(s.detectorModes[1], QStringLiteral("Integral"));
    c.rt.slitSize[2] = 1;  // "Narrow" selected on Sp2
    // Rebuilding the same sample reflects the changed slit for element 2 only, while element 1
    // still reads Wide.
    WaveMakeSample(c, s);
    EXPECT_EQ(s.slitSizes[2], QStringLiteral("Narrow"));
    EXPECT_EQ(s.slitSizes[1], QStringLiteral("Wide"));
}

// The crystal name is matched case-sensitively, so the lowercased name is treated as not mounted.
// Its 2d comes out zero, and WaveMakeSample sets ierror with that message.
TEST(WaveMakeSample, ACurrentCrystalOfAnotherCaseIsNotMounted)
{
    CountBench b;
    Context& c = b.c();
    WaveLoad(c);
    c.model.motors[2].crystal = c.model.motors[2].crystal.toLower();  // the exact name is compared
    Sample s;
    WaveMakeSample(c, s);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.bench.ui().lastText(), QStringLiteral("Crystal 2d is zero"));
}

// The listing logs 16 label lines, each followed by a value line of five 9-character columns (5 ×
// 9 = 45).
TEST(WaveList, LabelThenOneValuePerSpectrometer)
{
    CountBench b;
    Context& c = b.c();
    WaveListSpectrometerSetupMenu(c);
    ASSERT_FALSE(c.ierror);
    const QStringList log = b.newLog();
    ASSERT_EQ(log.size(), 32);
    const char* labels[] = {"Motor", "Crystal", "On Peak", "Hi Peak", "Lo Peak", "Wavescan Start", "Wavescan Stop",
                            "Wavescan Points", "Wavescan Count Time", "PHA Baseline", "PHA Window", "PHA Gain",
                            "PHA Bias", "PHA Deadtime (usec)", "Peaking Start Size", "Peaking Stop Size"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(log[2 * i], QString::fromLatin1(labels[i]));
        EXPECT_EQ(log[2 * i + 1].size(), 45) << labels[i];
    }
    // Values sit at odd indices: log[1] holds the motor numbers, log[5] the on-peak values, log[7]
    // the hi peaks, log[15] the points and log[27] the deadtimes.
    EXPECT_EQ(log[1], QStringLiteral("       1        2        3        4        5 "));
    EXPECT_EQ(log[5].left(9), QStringLiteral(" 40000.0 "));
    EXPECT_EQ(log[15], QStringLiteral("     100      100      100      100      100 "));
    EXPECT_EQ(log[27], QStringLiteral(" 3.00000  3.20000  2.90000  3.10000  3.00000 "));
    // Hi peak values use MiscAutoFormat, each followed by one blank.
    EXPECT_EQ(log[7].left(9), MiscAutoFormat(c.count.sample.hiPeaks[1]) + QLatin1Char(' '));
}

}  // namespace
