// Peak centering on the demonstration instrument, ticks driven by hand: each
// method comes back to a peak that sits where the search starts, and
// converges on a peak that stays put a known distance away; weak peaks,
// missing background, the cycle limit, a stop request, a failing counter and a
// peak beyond the motor's travel each end as they should, leave the beam safe
// and change no on-peak position.
#include "PeakBench.h"
#include "peaking/CodeALIGN.h"
#include "peaking/CodeINCREMENT.h"
#include "shell/CodeRESULTS.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const char* const kMethodNames[] = {"Interval", "Parabolic", "ROM"};

// The results table as logged: title, header, one line per spectrometer.
struct Table {
    QString title, header;
    QStringList rows;
};

Table tableOf(const QStringList& log)
{
    Table t;
    for (int i = 0; i < log.size(); ++i) {
        if (!log[i].endsWith(QStringLiteral(" Peak Center Results :"))) continue;
        t.title = log[i];
        t.header = log.value(i + 1);
        for (int k = i + 2; k < log.size() && !log[k].isEmpty(); ++k) t.rows << log[k];
    }
    return t;
}

// One 8-character cell of a table row.
QString cell(const QString& row, int i) { return row.mid(8 * i, 8); }

// Records what the windows were asked to show.
struct PeakWindowsSpy : IWindows {
    QList<PeakCenterPlot> peakPlots;
    QList<AlignPlot> alignPlots;
    QStringList statuses;
    void showPeakCenterPlot(const PeakCenterPlot& p) override { peakPlots << p; }
    void showAlignmentPlot(const AlignPlot& p) override { alignPlots << p; }
    void statusShow(const QString& t) override { statuses << t; }
};

void noDefaultBlank(const QString& ini)
{
    SetIniKey(ini, QStringLiteral("Faraday"), QStringLiteral("DefaultBlankBeamFlag"), QStringLiteral("0"));
}

}  // namespace

// ---- decisions ----------------------------------------------------------------------

struct DropCase {
    double best, latest, seconds;
    bool reverses;
};

class PeakDrop : public ::testing::TestWithParam<DropCase> {};

// Interval halving reverses and halves its step only for a drop larger than
// one standard deviation of the newest count.
TEST_P(PeakDrop, ReversesOnlyBeyondOneStandardDeviation)
{
    const DropCase& d = GetParam();
    EXPECT_EQ(WavePeakDropReverses(d.best, d.latest, d.seconds), d.reverses)
        << d.best << " -> " << d.latest << " over " << d.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakDrop,
                         ::testing::Values(DropCase{400, 399, 10, false},  // 10 counts against sqrt(3990) = 63
                                           DropCase{400, 394, 10, false},  // 60 against 62.8
                                           DropCase{400, 393, 10, true},   // 70 against 62.7
                                           DropCase{400, 450, 10, false},  // a rise never reverses
                                           DropCase{10000, 9900, 1, true}, DropCase{10000, 9910, 1, false}));

struct MiddleCase {
    double low, middle, high;
    bool highest;
};

class PeakMiddle : public ::testing::TestWithParam<MiddleCase> {};

// The parabolic fit is taken only when the middle is above both sides by more
// than its square root.
TEST_P(PeakMiddle, IsHighestByMoreThanItsSquareRoot)
{
    const MiddleCase& m = GetParam();
    EXPECT_EQ(WaveParabolicMiddleIsHighest(m.low, m.middle, m.high), m.highest);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakMiddle,
                         ::testing::Values(MiddleCase{95, 100, 80, false},  // sqrt(100) = 10 > 100 - 95
                                           MiddleCase{80, 100, 95, false}, MiddleCase{89, 100, 89, true},
                                           MiddleCase{90, 100, 50, true},  // 10 is not above 10
                                           MiddleCase{2340, 10010, 2340, true}, MiddleCase{120, 100, 50, false}));

TEST(PeakCentroid, TheVertexOfTheParabolaKeptBetweenTheOuterPoints)
{
    // y = -(u - 30)^2: vertex 30 to the right of the middle
    EXPECT_DOUBLE_EQ(WaveParabolicCentroid(45000.0, 60.0, -1.0, 44850.0, 45150.0), 45030.0);
    EXPECT_DOUBLE_EQ(WaveParabolicCentroid(45000.0, -600.0, -1.0, 44850.0, 45150.0), 44850.0);
    EXPECT_DOUBLE_EQ(WaveParabolicCentroid(45000.0, 1.0, 0.0, 44850.0, 45150.0), 45000.0);  // no curvature: stay
}

TEST(PeakNames, StatusWindowNamesOfEachMethod)
{
    struct {
        int method, index;
        const char* name;
    } const cases[] = {{PeakInterval, 1, "Set PHA"},         {PeakInterval, 3, "Wait Move On Peak"},
                       {PeakInterval, 14, "Move Motor"},     {PeakInterval, 17, "Wait Peak Counts"},
                       {PeakParabolic, 13, "Wait Lo Counts"}, {PeakParabolic, 18, "Move High"},
                       {PeakParabolic, 29, "Wait New Counts"}, {PeakROM, 2, "Move Hi Peak"},
                       {PeakROM, 12, "Start On Counts"},     {PeakROM, 18, "Start (Final) ROM Peak"},
                       {PeakROM, 23, "Wait Peak Counts"}};
    for (const auto& k : cases) EXPECT_EQ(WavePeakStateNames(k.method).value(k.index), QString::fromLatin1(k.name));
    EXPECT_EQ(WavePeakStateNames(PeakInterval).size(), 18);
    EXPECT_EQ(WavePeakStateNames(PeakParabolic).size(), 30);
    EXPECT_EQ(WavePeakStateNames(PeakROM).size(), 24);
}

// ---- the demonstration instrument: the peak sits where the search starts ----------------

class PeakOnDemo : public ::testing::TestWithParam<int> {};

// The demonstration centres its peak on the on-peak position being peaked, so
// every method finds it where it started (within the instrument's own
// positioning: up to 1/20000 of the target on a move and 1/100000 of stop
// tolerance, on the move onto the peak and its backlash pass; or the search's
// stop size for interval halving), and logs the results table as given.
TEST_P(PeakOnDemo, ComesBackToWhereItStarted)
{
    const int method = GetParam();
    PeakBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    std::array<float, 6> start{};
    for (int m = 1; m <= 5; ++m) start[m] = c.count.wave.rows[m].onPeak;
    c.count.wave.peakCenterMethod = method;
    const QString results = b.bench.path(QStringLiteral("run.csv"));
    ASSERT_TRUE(ResultsOpen(c, results));
    WaveStartPeakButton(c);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    EXPECT_TRUE(c.flags.peaking);
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_EQ(b.processFlag2(), QStringLiteral("1"));
    b.tickUntilIdle();
    EXPECT_FALSE(c.flags.peaking);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(c.peak.completed);
    EXPECT_FALSE(c.peak.failed);
    EXPECT_FALSE(c.flags.beamOn);  // DefaultBlankBeamFlag
    EXPECT_FALSE(c.rt.statusVisible);
    EXPECT_EQ(b.processFlag2(), QStringLiteral("0"));

    const Table t = tableOf(b.logLines());
    EXPECT_EQ(t.title, QString::fromLatin1(kMethodNames[method]) + QStringLiteral(" Peak Center Results :"));
    EXPECT_EQ(t.header, QStringLiteral("   Motor  Peaked  OnPeak  StartI   StopI StartPB  StopPB"));
    ASSERT_EQ(t.rows.size(), 5);
    for (int m = 1; m <= 5; ++m) {
        const QString& row = t.rows[m - 1];
        EXPECT_EQ(row.size(), 56) << row.toStdString();
        EXPECT_EQ(cell(row, 0), QStringLiteral("       %1").arg(m));
        EXPECT_EQ(cell(row, 1), QStringLiteral("   Yes  "));
        const float onPeak = c.count.wave.rows[m].onPeak;
        EXPECT_EQ(cell(row, 2), MiscAutoFormat(onPeak));
        const double tolerance = method == PeakInterval ? c.count.wave.peakingStopSize[m] : start[m] / 10000.0;
        EXPECT_NEAR(onPeak, start[m], tolerance) << "motor " << m;
        // about 10010 counts per second on the peak, less the deadtime loss
        EXPECT_NEAR(cell(row, 3).toDouble(), 9700.0, 300.0);
        EXPECT_NEAR(cell(row, 4).toDouble(), 9700.0, 300.0);
        EXPECT_GT(cell(row, 5).toDouble(), 800.0);  // on-peak over a background of about 11 cps
        EXPECT_TRUE(cell(row, 5).contains(QRegularExpression(QStringLiteral("\\d\\.\\d\\d$"))));
    }
    // The results file has the table's rows too: one per spectrometer, after one header.
    QFile f(results);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList rows = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), 6) << rows.join('\n').toStdString();
    for (int m = 1; m <= 5; ++m) {
        EXPECT_TRUE(rows[m].startsWith(QStringLiteral("peak,"))) << rows[m].toStdString();
        EXPECT_TRUE(rows[m].contains(QString::fromLatin1(kMethodNames[method]))) << rows[m].toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, PeakOnDemo, ::testing::Values(PeakInterval, PeakParabolic, PeakROM),
                         [](const ::testing::TestParamInfo<int>& i) { return std::string(kMethodNames[i.param]); });

// ---- a peak that stays put -----------------------------------------------------------------

struct OffsetCase {
    int method;
    double offsetSigmas;   // where the peak is, from the start, in standard deviations
    double toleranceSigmas;
    int maxCycles;
};

class PeakFixed : public ::testing::TestWithParam<OffsetCase> {};

// Started a known distance off a peak that stays put, each method ends on it.
// The demonstration peak's standard deviation s is 88/150 of the peaking start
// step. Parabolic: a parabola through three points of a Gaussian 1.7 s apart
// puts its vertex within a quarter s of the peak once the middle point is the
// highest (0.3 s with the count noise). Interval halving stops when its step
// falls below the stop size (0.17 s) and keeps the point before the last
// reversal: within two stop sizes; from 2 s off it needs up to 15 cycles, so
// the limit is raised for it. ROM: the instrument's search lands on the peak,
// within the instrument's positioning (1/10000 of the position).
TEST_P(PeakFixed, EndsOnThePeak)
{
    const OffsetCase& k = GetParam();
    PeakBench b;
    Context& c = b.c();
    const int m = 2;
    b.select({m});
    c.model.scalers[c.model.scalerOfMotor(m)].maxPeakingCycles = k.maxCycles;
    const float start = c.count.wave.rows[m].onPeak;
    const double s = b.sigma(m, start);
    const float peak = float(start + k.offsetSigmas * s);
    b.peak->center[m] = peak;
    c.count.wave.peakCenterMethod = k.method;
    WaveStartPeakButton(c);
    ASSERT_FALSE(c.ierror);
    const float hi0 = c.count.sample.hiPeaks[m], lo0 = c.count.sample.loPeaks[m];
    b.tickUntilIdle();
    ASSERT_TRUE(c.peak.completed);
    ASSERT_EQ(c.peak.results.size(), 1);
    const PeakResult& r = c.peak.results[0];
    ASSERT_TRUE(r.peaked) << b.logLines().join('\n').toStdString();
    const double tolerance = k.method == PeakROM ? peak / 10000.0 : k.toleranceSigmas * s;
    EXPECT_NEAR(r.onPeak, peak, tolerance) << "sigma " << s;
    EXPECT_EQ(c.count.wave.rows[m].onPeak, r.onPeak);  // the setup follows the peak
    EXPECT_GT(r.stopIntensity, r.startIntensity);
    // The off-peak positions moved with the peak.
    const float d = r.onPeak - start;
    EXPECT_NEAR(c.count.sample.hiPeaks[m], hi0 + d, 0.01);
    EXPECT_NEAR(c.count.sample.loPeaks[m], lo0 + d, 0.01);
    if (k.method == PeakROM) EXPECT_EQ(b.peak->searches, QList<int>{m});
    else EXPECT_GT(c.peak.specs[m].points, 1);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PeakFixed,
                         ::testing::Values(OffsetCase{PeakParabolic, 1.0, 0.3, 10}, OffsetCase{PeakParabolic, -2.5, 0.3, 10},
                                           OffsetCase{PeakInterval, 1.0, 0.34, 20}, OffsetCase{PeakInterval, -2.0, 0.34, 20},
                                           OffsetCase{PeakROM, 1.5, 0.0, 10}));

// With UpdatePeakWaveScanPositions off, the wavescan limits stay where they
// were after a successful peak; on, they move with it.
TEST(Peak, WavescanLimitsFollowThePeakOnlyWhenAsked)
{
    for (bool update : {false, true}) {
        PeakBench b([update](const QString& ini) {
            SetIniKey(ini, QStringLiteral("Software"), QStringLiteral("UpdatePeakWaveScanPositions"), QString::fromLatin1(update ? "1" : "0"));
        });
        Context& c = b.c();
        ASSERT_EQ(c.settings.UpdatePeakWaveScanPositions, update);
        b.select({3});
        const WaveRow before = c.count.wave.rows[3];
        b.peak->center[3] = before.onPeak + 150.0f;
        WaveStartPeakButton(c);
        b.tickUntilIdle();
        ASSERT_TRUE(c.peak.results.value(0).peaked);
        const WaveRow& after = c.count.wave.rows[3];
        const float d = after.onPeak - before.onPeak;
        EXPECT_GT(std::fabs(d), 100.0f);
        EXPECT_NEAR(after.start, update ? before.start + d : before.start, 0.01) << update;
        EXPECT_NEAR(after.stop, update ? before.stop + d : before.stop, 0.01) << update;
    }
}

struct WeakCase {
    const char* name;
    double peak, background;  // counts per second
    const char* message;
};

class PeakWeak : public ::testing::TestWithParam<WeakCase> {};

// A weak peak, or one too close to its background, ends only its own
// spectrometer: logged, "No" in the table, its on-peak position unchanged; the
// run itself ends normally.
TEST_P(PeakWeak, IsRefusedAndThePositionLeftAlone)
{
    const WeakCase& w = GetParam();
    PeakBench b;
    Context& c = b.c();
    b.select({1, 2});
    const float start1 = c.count.wave.rows[1].onPeak;
    const float start2 = c.count.wave.rows[2].onPeak;
    const double s2 = b.sigma(2, start2);
    b.peak->rate = [&](int m, float x) {
        if (m != 2) return 10000.0 * std::exp(-0.5 * std::pow((x - start1) / b.sigma(1, start1), 2)) + 10.0;
        return w.peak * std::exp(-0.5 * std::pow((x - start2) / s2, 2)) + w.background;
    };
    WaveStartPeakButton(c);
    b.tickUntilIdle();
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(c.peak.completed);
    EXPECT_FALSE(c.peak.failed);
    const QStringList log = b.logLines();
    const QString line = log.filter(QString::fromLatin1(w.message)).value(0);
    EXPECT_TRUE(line.startsWith(QStringLiteral("LIF ") + QString::fromLatin1(w.message) + QStringLiteral(" 2 on ")))
        << log.join('\n').toStdString();
    const Table t = tableOf(log);
    ASSERT_EQ(t.rows.size(), 2);
    EXPECT_EQ(cell(t.rows[0], 1), QStringLiteral("   Yes  "));
    EXPECT_EQ(cell(t.rows[1], 1), QStringLiteral("   No   "));
    EXPECT_EQ(c.count.wave.rows[2].onPeak, start2);
    EXPECT_EQ(c.count.sample.onPeaks[2], start2);
    EXPECT_EQ(c.peak.specs[2].points, 0);  // refused before the search
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakWeak,
                         ::testing::Values(WeakCase{"PeakToBackground", 80.0, 60.0, "Insufficient Peak To Background on Spectrometer "},
                                           WeakCase{"PeakCounts", 60.0, 1.0, "Insufficient Peak Counts on Spectrometer "}),
                         [](const ::testing::TestParamInfo<WeakCase>& i) { return std::string(i.param.name); });

// No background at either off-peak position: a warning titled with the
// method's routine, the whole run ends through the stop path with the beam
// blanked (although the default beam state is unblanked) and nothing changed.
TEST(Peak, NoBackgroundEndsTheRunWithTheBeamBlanked)
{
    PeakBench b(noDefaultBlank);
    Context& c = b.c();
    ASSERT_FALSE(c.settings.DefaultBlankBeamFlag);
    b.select({1, 2});
    std::array<float, 6> start{};
    for (int m = 1; m <= 5; ++m) start[m] = c.count.wave.rows[m].onPeak;
    b.peak->rate = [&](int m, float x) { return std::fabs(x - start[m]) < 100.0f ? 5000.0 : 0.0; };
    WaveStartPeakButton(c);
    b.tickUntilIdle();
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_TRUE(c.peak.failed);
    EXPECT_FALSE(c.peak.completed);
    // The first spectrometer to finish its background counts ends the run.
    ASSERT_EQ(b.bench.ui().prompts.size(), 1);
    EXPECT_TRUE(b.bench.ui().lastText() == QStringLiteral("No background counts on motor  1") ||
                b.bench.ui().lastText() == QStringLiteral("No background counts on motor  2"))
        << b.bench.ui().lastText().toStdString();
    EXPECT_EQ(b.bench.ui().prompts.value(0).title, QStringLiteral("WaveDoPeakParabolic"));
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_EQ(b.processFlag2(), QStringLiteral("0"));
    for (int m = 1; m <= 5; ++m) EXPECT_EQ(c.count.wave.rows[m].onPeak, start[m]);
    EXPECT_TRUE(tableOf(b.logLines()).rows.isEmpty());
    // The next tick finds nothing left to stop.
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.beamOn);
}

struct CyclesCase {
    int method;
    int maxCycles;
    double offsetSigmas;
    int points;  // counted before giving up
};

class PeakCycles : public ::testing::TestWithParam<CyclesCase> {};

// One cycle beyond the maximum ends the spectrometer with "Unable to finish
// peak center for motor " and leaves its position.
TEST_P(PeakCycles, BeyondTheMaximumTheSpectrometerGivesUp)
{
    const CyclesCase& k = GetParam();
    PeakBench b;
    Context& c = b.c();
    b.select({4});
    c.model.scalers[c.model.scalerOfMotor(4)].maxPeakingCycles = k.maxCycles;
    const float start = c.count.wave.rows[4].onPeak;
    b.peak->center[4] = float(start + k.offsetSigmas * b.sigma(4, start));
    c.count.wave.peakCenterMethod = k.method;
    WaveStartPeakButton(c);
    b.tickUntilIdle();
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(c.peak.completed);
    const QStringList log = b.logLines();
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to finish peak center for motor  4"))) << log.join('\n').toStdString();
    EXPECT_FALSE(c.peak.results.value(0).peaked);
    EXPECT_EQ(c.count.wave.rows[4].onPeak, start);
    EXPECT_EQ(c.peak.specs[4].points, k.points);
    EXPECT_EQ(c.peak.specs[4].cycle, k.maxCycles + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakCycles,
                         ::testing::Values(CyclesCase{PeakInterval, 3, 0.0, 3},     // a point per cycle
                                           CyclesCase{PeakParabolic, 2, 2.5, 6}));  // three points per cycle

// A stop request in the middle of a run (the status window's Cancel) ends it
// on the next tick: flags down, motors and counters stopped, the beam as the
// settings say, no on-peak position changed, the run marked failed.
TEST(Peak, StopRequestInTheMiddleOfARun)
{
    PeakBench b;
    Context& c = b.c();
    std::array<float, 6> start{};
    for (int m = 1; m <= 5; ++m) start[m] = c.count.wave.rows[m].onPeak;
    for (int m = 1; m <= 5; ++m) b.peak->center[m] = start[m] + 200.0f;  // every spectrometer has to move
    c.flags.calibrating = true;  // a stop ends a calibration run too
    {
        GateOwner run(c);  // the calibration run starts its own peak centering
        WaveStartPeakButton(c);
    }
    // Into the search of the first spectrometer.
    int ticks = 0;
    while (c.peak.specs[1].stepState < 18 && ticks < 100000) {
        RealTimeTick(c);
        ++ticks;
    }
    ASSERT_TRUE(c.flags.peaking);
    RealTimeStatusCancel(c);
    RealTimeTick(c);
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.flags.calibrating);
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_FALSE(c.rt.statusVisible);
    EXPECT_TRUE(c.peak.failed);
    EXPECT_FALSE(c.flags.beamOn);
    for (int m = 1; m <= 5; ++m) {
        EXPECT_EQ(c.count.wave.rows[m].onPeak, start[m]);
        EXPECT_EQ(b.peak->target[m], c.model.motors[m].position) << "motor " << m << " stopped";
    }
    EXPECT_EQ(b.processFlag2(), QStringLiteral("0"));
    EXPECT_TRUE(tableOf(b.logLines()).rows.isEmpty());
}

// The position timer keeps ticking while a step waits (a backlash pass): such
// a tick neither steps the run again nor stops it; the run ends as it would
// without them.
TEST(Peak, TicksDuringAWaitInsideAStepLeaveTheRunAlone)
{
    PeakBench b;
    Context& c = b.c();
    b.select({2});
    int nested = 0;
    bool inside = false;
    b.bench.clock().onYield = [&] {
        if (inside || !c.flags.peaking) return;
        inside = true;
        ++nested;
        RealTimeTick(c);
        inside = false;
    };
    WaveStartPeakButton(c);
    b.tickUntilIdle();
    b.bench.clock().onYield = nullptr;
    EXPECT_GT(nested, 10);
    EXPECT_TRUE(c.peak.completed);
    EXPECT_FALSE(c.peak.failed);
    ASSERT_EQ(c.peak.results.size(), 1);
    EXPECT_TRUE(c.peak.results[0].peaked);
    EXPECT_EQ(c.peak.specs[2].points, 4);  // one pass: middle, high, low, the new position
    EXPECT_EQ(tableOf(b.logLines()).rows.size(), 1);
}

// The operator stops during a wait inside a step: the wait ends, and the tick
// that was waiting stops the run.
TEST(Peak, StopDuringAWaitInsideAStep)
{
    PeakBench b(noDefaultBlank);
    Context& c = b.c();
    b.select({2});
    const float start = c.count.wave.rows[2].onPeak;
    bool pressed = false;
    b.bench.clock().onYield = [&] {
        if (!pressed && c.flags.peaking && c.peak.specs[2].stepState == 15) c.flags.stopRequest = pressed = true;
    };
    WaveStartPeakButton(c);
    b.tickUntilIdle();
    b.bench.clock().onYield = nullptr;
    ASSERT_TRUE(pressed);
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_TRUE(c.peak.failed);
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_TRUE(c.flags.beamOn);  // a stop is no failure: the default beam state
    EXPECT_EQ(c.count.wave.rows[2].onPeak, start);
}

struct FailureCase {
    const char* name;
    int failCountStart;     // the count start that fails (0: none)
    float peakAbove;        // the fixed peak, above the high limit by this much (0: no fixed peak)
    const char* title;
};

class PeakFailure : public ::testing::TestWithParam<FailureCase> {};

// A real-time failure in the middle of a cycle (the counter does not answer;
// the search walks into the motor's limit) is reported by the failing
// operation, ends the whole run with the beam blanked, and leaves every
// on-peak position as it was, also those of spectrometers peaked already.
TEST_P(PeakFailure, EndsTheRunWithTheBeamBlanked)
{
    const FailureCase& f = GetParam();
    PeakBench b(noDefaultBlank);
    Context& c = b.c();
    b.select({1, 5});
    if (f.peakAbove > 0.0f) {
        // Spectrometer 5 starts four standard deviations below its peak,
        // which lies just beyond its high limit; the hi off-peak position is
        // held at the limit, on the peak's flank, so the weak-peak refusals
        // are switched off for it. The search climbs into the limit.
        c.count.wave.rows[5].onPeak = 87700.0f;
        b.peak->center[5] = c.model.motors[5].highLimit + f.peakAbove;
        c.count.wave.peakCenterMethod = PeakInterval;
        ScalerRow& row = c.model.scalers[c.model.scalerOfMotor(5)];
        row.minPeakToBackground = 0.0f;
        row.minPeakCounts = 0.0f;
    }
    b.peak->failCountStart = f.failCountStart;
    const float start1 = c.count.wave.rows[1].onPeak, start5 = c.count.wave.rows[5].onPeak;
    WaveStartPeakButton(c);
    ASSERT_FALSE(c.ierror);
    b.tickUntilIdle();
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_TRUE(c.peak.failed);
    ASSERT_FALSE(b.bench.ui().prompts.isEmpty());
    EXPECT_EQ(b.bench.ui().prompts[0].title, QString::fromLatin1(f.title)) << b.bench.ui().lastText().toStdString();
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_EQ(c.count.wave.rows[1].onPeak, start1);
    EXPECT_EQ(c.count.wave.rows[5].onPeak, start5);
    EXPECT_EQ(b.processFlag2(), QStringLiteral("0"));
}

INSTANTIATE_TEST_SUITE_P(Cases, PeakFailure,
                         ::testing::Values(FailureCase{"CounterMidCycle", 9, 0.0f, "DemoStartCounts"},
                                           FailureCase{"BeyondTheLimit", 0, 50.0f, "RealTimeMoveMotor"}),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// ROM peaking on an instrument other than the TRACOR passes over the centroid
// moves and the final search: "Wait ROM Peak" goes to "Start Peak Counts" in
// one tick. The instrument's search points become the peak center array.
TEST(Peak, RomPeakingPassesOverTheCentroidMoves)
{
    PeakBench b;
    Context& c = b.c();
    b.select({2});
    c.count.wave.peakCenterMethod = PeakROM;
    WaveStartPeakButton(c);
    QList<int> states;
    b.tickUntilIdle(200000, [&] {
        if (states.isEmpty() || states.last() != c.peak.specs[2].stepState) states << c.peak.specs[2].stepState;
    });
    const int wait = int(states.indexOf(15));
    ASSERT_GE(wait, 0);
    // Within the tick that ends the search: "Start Peak Counts" (a command,
    // run at once), then its wait.
    EXPECT_EQ(states.value(wait + 1), 23);
    for (int s = 16; s <= 21; ++s) EXPECT_FALSE(states.contains(s)) << s;
    EXPECT_TRUE(c.peak.results.value(0).peaked);
}

TEST(Peak, TheArrayKeepsFiftyPoints)
{
    PeakBench b;
    Context& c = b.c();
    c.rt.counting[3].lastCounts = 1234.0f;
    PeakSpectrometer& p = c.peak.specs[3];
    p.points = 49;
    WaveAddNextPoint(c, 3, 3);
    WaveAddNextPoint(c, 3, 3);
    EXPECT_EQ(p.points, 50);
    EXPECT_EQ(p.pointCounts[50], 1234.0f);
    EXPECT_EQ(p.pointPositions[50], c.model.motors[3].position);
}

TEST(Peak, NothingSelectedIsRefused)
{
    PeakBench b;
    Context& c = b.c();
    b.select({});
    WaveStartPeakButton(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_FALSE(c.flags.peaking);
    EXPECT_EQ(b.bench.ui().prompts.value(0).title, QStringLiteral("WaveStartPeak"));
    EXPECT_TRUE(b.bench.ui().lastText().startsWith(
        QStringLiteral("There are no spectrometers currently selected for peaking. First go to the Count Acquisition window and")));
}

// The status window shows each running spectrometer's state and cycle.
TEST(Peak, StatusTextNamesStatesAndCycles)
{
    auto spy = std::make_shared<PeakWindowsSpy>();
    PeakBench b({}, 1, spy);
    Context& c = b.c();
    b.select({1, 3});
    WaveStartPeakButton(c);
    b.tickUntilIdle();
    // Labels and plain words, not motor numbers and state names.
    EXPECT_TRUE(spy->statuses.contains(QStringLiteral("Sp1 moving to on-peak, Sp3 moving to on-peak")))
        << spy->statuses.mid(0, 5).join('|').toStdString();
    EXPECT_TRUE(spy->statuses.filter(QStringLiteral("Sp1 counting")).size() > 0) << spy->statuses.join('|').toStdString();
    EXPECT_TRUE(spy->statuses.filter(QStringLiteral("Wait ")).isEmpty()) << spy->statuses.join('|').toStdString();
}

// The plot of the last peak centering: nothing to plot before one ran.
TEST(Peak, PlotOfThePeakCenterArray)
{
    auto spy = std::make_shared<PeakWindowsSpy>();
    PeakBench b({}, 1, spy);
    Context& c = b.c();
    WavePlotPeakCenter(c, 2);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.bench.ui().lastText(), QStringLiteral("Insufficient number of points in peak center array"));
    EXPECT_EQ(b.bench.ui().prompts.value(0).title, QStringLiteral("WavePlotPeakCenter"));
    EXPECT_TRUE(spy->peakPlots.isEmpty());
    b.select({2});
    WaveStartPeakButton(c);
    b.tickUntilIdle();
    WavePlotPeakCenter(c, 2);
    EXPECT_FALSE(c.ierror);
    ASSERT_EQ(spy->peakPlots.size(), 1);
    const PeakCenterPlot& p = spy->peakPlots[0];
    const PeakSpectrometer& s = c.peak.specs[2];
    ASSERT_EQ(p.positions.size(), s.points);
    EXPECT_EQ(p.positions.size(), 4);  // middle, high, low, the new position
    EXPECT_EQ(p.bottomTitle, QStringLiteral("Spectrometer 2"));
    // Counts per second, as the log's lines give them.
    EXPECT_EQ(p.leftTitle, QStringLiteral("Counts per second"));
    for (int i = 0; i < p.positions.size(); ++i) {
        EXPECT_EQ(p.positions[i], s.pointPositions[i + 1]);
        ASSERT_GT(s.pointTimes[i + 1], 0.0f);
        EXPECT_DOUBLE_EQ(p.counts[i], double(s.pointCounts[i + 1]) / s.pointTimes[i + 1]);
    }
    EXPECT_GT(p.counts[0], p.counts[1] * 2);  // the middle above the sides
    // The last point counted on the new on-peak position: the stop intensity of the log.
    EXPECT_NEAR(p.counts.last(), c.peak.specs[2].stopIntensity, 0.5);
}

// The X stage steps by the increment while peaking, and only then.
TEST(Peak, StageIncrementDuringPeaking)
{
    PeakBench b;
    Context& c = b.c();
    WaveSetup& w = c.count.wave;
    w.incrementDuringPeaking = true;
    w.incrementSize = 10.0f;     // microns
    w.incrementInterval = 5.0f;  // seconds
    const int x = c.model.xMotor;
    const float x0 = c.model.motors[x].position;
    b.select({2});
    VirtualClock& clock = b.bench.clock();
    const double t0 = clock.now();
    QList<double> stepTimes;
    float last = x0;
    WaveStartPeakButton(c);
    b.tickUntilIdle(200000, [&] {
        clock.advance(c.settings.RealTimeInterval);
        if (c.model.motors[x].position != last) stepTimes << clock.now();
        last = c.model.motors[x].position;
    });
    const double seconds = clock.now() - t0;
    const long steps = c.peak.increment.steps;
    // A step is taken by the first tick at which it is due: never sooner than
    // the interval after the one before, and late only by the waits of a tick.
    EXPECT_EQ(stepTimes.size(), steps);
    EXPECT_GT(steps, 5);
    EXPECT_LE(double(steps), seconds / 5.0);
    for (int i = 1; i < stepTimes.size(); ++i) EXPECT_GE(stepTimes[i] - stepTimes[i - 1], 5.0 - 1e-6) << i;
    EXPECT_NEAR(c.model.motors[x].position, x0 + 0.01f * float(steps), 0.001f * float(steps) + 0.001f);
    EXPECT_FALSE(c.peak.increment.running);
    const float after = c.model.motors[x].position;
    clock.advance(60.0);
    WaveIncrementStep(c);
    EXPECT_EQ(c.model.motors[x].position, after);
}

// ---- alignment ----------------------------------------------------------------------------

struct AlignSaveCase {
    const char* zStart;
    const char* zStop;
    const char* intervals;
    const char* message;  // empty: accepted
};

class AlignSave : public ::testing::TestWithParam<AlignSaveCase> {};

TEST_P(AlignSave, ChecksTheParameters)
{
    const AlignSaveCase& k = GetParam();
    PeakBench b;
    Context& c = b.c();
    WaveAlignSave(c, AlignView{QString::fromLatin1(k.zStart), QString::fromLatin1(k.zStop), QString::fromLatin1(k.intervals)});
    EXPECT_EQ(b.bench.ui().lastText(), QString::fromLatin1(k.message));
    EXPECT_EQ(c.ierror, *k.message != 0);
    if (*k.message) EXPECT_EQ(b.bench.ui().prompts.value(0).title, QStringLiteral("WaveAlignSave"));
    else EXPECT_EQ(c.peak.align.intervals, QString::fromLatin1(k.intervals).toInt());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AlignSave,
    ::testing::Values(AlignSaveCase{"9.5", "10.5", "6", ""}, AlignSaveCase{"9", "11", "50", ""},
                      AlignSaveCase{"8.5", "10", "6", "Z start position is out of range (must be between  9 and  11)"},
                      AlignSaveCase{"9.5", "11.5", "6", "Z stop position is out of range (must be between  9 and  11)"},
                      AlignSaveCase{"10", "10", "6", "Z start equals Z stop position"},
                      AlignSaveCase{"9.5", "10.5", "1", "Z intervals is out of range (must be between 2 and  50)"},
                      AlignSaveCase{"9.5", "10.5", "51", "Z intervals is out of range (must be between 2 and  50)"}));

TEST(Align, WithoutParametersTheRunIsRefusedAndThePeakCenteringEnds)
{
    PeakBench b;
    Context& c = b.c();
    c.count.wave.alignPeakCenter = true;
    WaveStartPeakButton(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.bench.ui().asked(QStringLiteral(
        "Alignment peak center parameters are not initialized, click the Peak/Scan Options | Alignment Parameters "
        "buttons and specify a Z range and intervals")));
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.flags.beamOn);
}

// A whole run: the stage visits every Z position, a peak centering runs at
// each, and the table lists exactly one line per point for every selected
// spectrometer with the Z read after it; the chart follows the run.
TEST(Align, RunOverStageZ)
{
    auto spy = std::make_shared<PeakWindowsSpy>();
    PeakBench b({}, 1, spy);
    Context& c = b.c();
    b.select({2, 4});
    AlignState& a = c.peak.align;
    WaveAlignSave(c, AlignView{QStringLiteral("9"), QStringLiteral("10"), QStringLiteral("6")});
    ASSERT_FALSE(c.ierror);
    c.count.wave.alignPeakCenter = true;
    const int z = c.model.zMotor;
    QList<float> zAtPeaks;
    WaveStartPeakButton(c);
    ASSERT_FALSE(c.ierror) << b.bench.ui().lastText().toStdString();
    EXPECT_NEAR(a.zStep, 0.2f, 1e-6);
    b.tickUntilIdle(400000, [&] {
        if (c.flags.peaking && a.zMove == 0 && c.peak.specs[2].stepState == 5 &&
            (zAtPeaks.isEmpty() || zAtPeaks.last() != c.model.motors[z].position))
            zAtPeaks << c.model.motors[z].position;
    });
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_TRUE(a.completed);
    EXPECT_FALSE(c.peak.failed);
    EXPECT_TRUE(b.bench.ui().asked(QStringLiteral("Alignment peak center completed")));
    // A notice, not a failure: not filed in the error file.
    QFile filed(c.paths.errorFile);
    EXPECT_FALSE(filed.open(QIODevice::ReadOnly) && filed.readAll().contains("Alignment peak center completed"));
    ASSERT_EQ(zAtPeaks.size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(zAtPeaks[i], 9.0 + 0.2 * i, 0.001) << i;

    const QStringList log = b.logLines();
    for (int m : {2, 4}) {
        const int at = int(log.indexOf(QStringLiteral("Alignment Peaking Results for motor  %1").arg(m)));
        ASSERT_GE(at, 1);
        EXPECT_TRUE(log[at - 1].isEmpty());
        EXPECT_EQ(log[at + 1], QStringLiteral("   Z-Pos  Counts On-Peak     P/B"));
        for (int i = 1; i <= 6; ++i) {
            const QString line = log.value(at + 1 + i);
            ASSERT_EQ(line.size(), 32) << line.toStdString();
            EXPECT_EQ(line.left(8), MiscAutoFormat(a.z[i]));
            EXPECT_NEAR(line.left(8).toDouble(), 9.0 + 0.2 * (i - 1), 0.001);
            EXPECT_NEAR(line.mid(8, 8).toDouble(), 9700.0, 300.0);
            EXPECT_EQ(line.mid(16, 8), MiscAutoFormat(a.onPeak[m][i]));
        }
        EXPECT_FALSE(log.value(at + 8).startsWith(QStringLiteral("   ")));  // exactly six lines
    }
    EXPECT_EQ(log.filter(QStringLiteral("Alignment Peaking Results for motor")).size(), 2);
    EXPECT_EQ(log.filter(QStringLiteral("Parabolic Peak Center Results :")).size(), 6);
    ASSERT_FALSE(spy->alignPlots.isEmpty());
    const AlignPlot& last = spy->alignPlots.last();
    EXPECT_TRUE(last.complete);
    ASSERT_EQ(last.spectrometers.size(), 2);
    EXPECT_EQ(last.spectrometers[0].motor, 2);
    EXPECT_EQ(last.spectrometers[1].z.size(), 6);
    EXPECT_FALSE(c.flags.beamOn);
}
