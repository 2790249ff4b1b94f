// The pulse-height analysers on the demonstration instrument: the "PHA
// Parameters" window's validation, storing and sending, reading back, the PHA
// scan (intervals, normalising, the settings put back, ending in the middle)
// and the console commands pha and phascan.
#include "CountBench.h"
#include "shell/CodeRESULTS.h"
#include "TestSupport.h"
#include "counting/CodeCOUNT.h"
#include "peaking/CodePHA.h"
#include "shell/CodeSCRIPT.h"

#include <QTemporaryFile>
#include <cmath>
#include <gtest/gtest.h>

namespace {

// The demonstration instrument with PHA boards: every setting sent is
// recorded (with whether the interface was open), reading gives what the
// boards hold, and the counters can be made to stop answering.
class PHADemo : public DemoInterface {
public:
    // One record per SetPHAParameters call. The open flag holds the interface's initialized state
    // at the moment of sending, so the early-ending test can check that the stored settings went
    // back out before the interface closed.
    struct Sent {
        int scaler;
        PHASettings s;
        bool open;
    };
    QList<Sent> sent;
    // Indexed by scaler number, so slots 1 to MAXSPEC are used and slot 0 is never touched by
    // these tests. Tests write here directly to give the boards values that differ from the scaler
    // table.
    std::array<PHASettings, MAXSPEC + 1> boards{};
    // When set, GetCounts warns and reports failure instead of counting; PHAScanEndsEarly uses
    // this for its CounterFailure ending.
    bool countersFail = false;
    bool displayShown = false;

    // Records the send and mirrors it into boards, so a later GetPHAParameters reads back what was
    // last sent, as a read-write board would.
    void SetPHAParameters(Context&, int scaler, float baseline, float window, float gain, float bias, int mode,
                          float deadtime) override
    {
        sent << Sent{scaler, PHASettings{baseline, window, gain, bias, mode, deadtime}, initialized};
        boards[size_t(scaler)] = sent.last().s;
    }
    void GetPHAParameters(Context&, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                          float& deadtime) override
    {
        // Reads only what boards holds and never the scaler table, so a read-back that differs
        // from the table shows the values really came from the boards.
        const PHASettings& b = boards[size_t(scaler)];
        baseline = b.baseline;
        window = b.window;
        gain = b.gain;
        bias = b.bias;
        mode = b.mode;
        deadtime = b.deadtime;
    }
    bool GetCounts(Context& c, int scaler, int row, float& counts, float& time) override
    {
        // The warning text goes out through IOWarning, and CounterFailure expects it verbatim as
        // the last prompt.
        if (countersFail) {
            IOWarning(c, QStringLiteral("PHADemoGetCounts"), QStringLiteral("Counter board not answering"));
            return false;
        }
        return DemoInterface::GetCounts(c, scaler, row, counts, time);
    }
    // The last settings sent to a scaler.
    PHASettings last(int scaler) const
    {
        // Walks backwards so the most recent send to that scaler wins; a scaler that was never
        // sent anything gets a default-constructed PHASettings.
        for (qsizetype i = sent.size() - 1; i >= 0; --i)
            if (sent[i].scaler == scaler) return sent[i].s;
        return {};
    }
};

// Counts each showing of the "Display Data" window.
class DisplayHook : public IWindows {
public:
    // Counted rather than shown: a finished scan must show the window exactly once, and a scan
    // that ends early must never show it.
    void showDisplayData() override { ++shown; }
    int shown = 0;
};

struct PHABench {
    // The lambda captures both arguments by value and writes them into the ini before the program
    // loads it, so the bench starts with the requested hardware type and write-only setting.
    explicit PHABench(int hardwareType = 0, bool writeOnly = false)
    {
        auto d = std::make_unique<PHADemo>();
        // The raw pointer is taken before ownership moves into CountBench, and it stays valid for
        // as long as b lives.
        demo = d.get();
        b = std::make_unique<CountBench>(
            [=](const QString& ini) {
                SetIniKey(ini, QStringLiteral("PHA"), QStringLiteral("PHAHardwareType"), QString::number(hardwareType));
                SetIniKey(ini, QStringLiteral("Hardware"), QStringLiteral("WriteOnlyPHAHardware"), writeOnly ? "1" : "0");
            },
            hooks, std::move(d));
        // Start-up already sent every scaler's defaults; clearing them lets tests count only their
        // own sends, for example one per scaler after a single save.
        demo->sent.clear();  // the start-up's defaults
    }
    Context& c() { return b->c(); }
    ScriptedUi& ui() { return b->bench.ui(); }
    // Every scaler's table settings.
    void setAll(float baseline, float window, float gain = 32.0f, float bias = 1700.0f)
    {
        // Only baseline, window, gain and bias change, and every scaler gets the same values;
        // deadtime and the detector mode keep what the program loaded.
        for (int s = 1; s <= c().model.numberOfScalers(); ++s) {
            ScalerRow& r = c().model.scalers[size_t(s)];
            r.phaBaseline = baseline;
            r.phaWindow = window;
            r.phaGain = gain;
            r.phaBias = bias;
        }
    }
    // Every scaler at baseline 1 V, window 4 V; the scan's intervals and seconds each.
    void plan(int intervals, float seconds = 0.5f)
    {
        // With hardware type 0 the window is a width, so plan(5) gives intervals of 4 / 5 = 0.8 V
        // starting at 1.0 V, as the results-file test expects.
        setAll(1.0f, 4.0f);
        c().settings.PHAIntervals = intervals;
        c().settings.PHACountTime = seconds;
    }
    // The window's view as StartPHALoad fills it.
    PHAView loaded()
    {
        // The view is returned by value, so a test can edit its copy and hand it to StartPHASave
        // without touching c().pha.view first.
        StartPHAButton(c());
        EXPECT_FALSE(c().ierror);
        return c().pha.view;
    }
    // As "Graph PHA" in the window the count window's "PHA" opened.
    void scan()
    {
        StartPHAButton(c());
        ASSERT_FALSE(c().ierror);
        StartPHAGetPHADistribution(c());
        ASSERT_FALSE(c().ierror) << ui().lastText().toStdString();
        // These ASSERTs return from scan() and not from the calling test, so a failed start only
        // stops the ticking and the caller's own checks still run.
        ASSERT_TRUE(c().flags.phaScanning);
        b->tickUntilIdle();
    }

    // Declared before b and initialized before the constructor body runs, so the hook already
    // exists when it is passed to CountBench.
    std::shared_ptr<DisplayHook> hooks = std::make_shared<DisplayHook>();
    PHADemo* demo = nullptr;
    std::unique_ptr<CountBench> b;
};

// Counts per second the demonstration instrument gives on its peak, at the
// reference beam, after the counter's deadtime.
double rate(Context& c, int s)
{
    // Dead-time loss applied to 10010 counts/s: with the 3.20 us deadtime that row 2 shows, 10010
    // / (1 + 10010 × 0.0000032) gives about 9699 counts/s.
    const double r = 10000.0 + 10.0;
    return r / (1.0 + r * c.model.scalers[size_t(s)].deadtime);
}

// ---- validation -----------------------------------------------------------------------

enum class Where { Baseline, Window, Gain, Bias, Deadtime, SlitSize, DetectorMode, CountTime, Intervals };

struct SaveCase {
    Where field;
    int scaler;
    const char* text;
    const char* message;
    // Count time and intervals are checked only after every scaler's settings have gone out, so
    // refusing them still leaves one send per scaler.
    bool sentBefore;  // the scalers' settings went out before the refusal
};

void PrintTo(const SaveCase& k, std::ostream* os) { *os << "scaler " << k.scaler << " \"" << k.text << "\""; }

class PHASaveTable : public ::testing::TestWithParam<SaveCase> {};

TEST_P(PHASaveTable, RefusedWithItsMessageAndNothingSentPastIt)
{
    const SaveCase& k = GetParam();
    PHABench p;
    Context& c = p.c();
    PHAView v = p.loaded();
    const float countTime = c.settings.PHACountTime;
    const int intervals = c.settings.PHAIntervals;
    // Row 1's gain must still be stored after the refusal, which shows that saving keeps each
    // field as it goes rather than all or nothing.
    v.rows[1].gain = QStringLiteral("40");  // an earlier, good change
    PHAView::Row& r = v.rows[size_t(k.scaler)];
    const QString text = QString::fromLatin1(k.text);
    switch (k.field) {
    case Where::Baseline: r.baseline = text; break;
    case Where::Window: r.window = text; break;
    case Where::Gain: r.gain = text; break;
    case Where::Bias: r.bias = text; break;
    case Where::Deadtime: r.deadtime = text; break;
    case Where::SlitSize: r.slitSize = text; break;
    case Where::DetectorMode: r.detectorMode = text; break;
    case Where::CountTime: v.countTime = text; break;
    case Where::Intervals: v.intervals = text; break;
    }
    // Taking the count first lets the test require exactly one new message for the refusal.
    const qsizetype prompts = p.ui().prompts.size();
    StartPHASave(c, v);
    EXPECT_TRUE(c.ierror);
    ASSERT_EQ(p.ui().prompts.size(), prompts + 1);
    EXPECT_EQ(p.ui().prompts.last().title, QStringLiteral("StartPHASave"));
    EXPECT_EQ(p.ui().lastText().toStdString(), k.message);
    // What was stored before the refusal stays stored; the refused value is not stored.
    EXPECT_EQ(c.model.scalers[1].phaGain, 40.0f);
    EXPECT_EQ(c.settings.PHACountTime, countTime);
    EXPECT_EQ(c.settings.PHAIntervals, intervals);
    EXPECT_EQ(p.demo->sent.size(), k.sentBefore ? c.model.numberOfScalers() : 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryField, PHASaveTable,
    ::testing::Values(
        SaveCase{Where::Baseline, 2, "10.5", "Invalid PHA baseline on scaler  2 (must be between 0 and 10)", false},
        SaveCase{Where::Baseline, 3, "-0.1", "Invalid PHA baseline on scaler  3 (must be between 0 and 10)", false},
        SaveCase{Where::Window, 2, "10.01", "Invalid PHA window on scaler  2 (must be between 0 and 10)", false},
        SaveCase{Where::Gain, 4, "1000.5", "Invalid PHA gain on scaler  4 (must be between 0 and 1000)", false},
        SaveCase{Where::Bias, 2, "3000.5", "Invalid PHA detector bias on scaler  2 (must be between 0 and 3000)", false},
        SaveCase{Where::Deadtime, 5, "50.5", "Invalid PHA detector deadtime on scaler  5 (must be between 0 and 50)",
                 false},
        SaveCase{Where::SlitSize, 2, "Medium",
                 "Slit size is not valid for this spectrometer, try a different spectrometer number or slit size", false},
        SaveCase{Where::DetectorMode, 3, "Pulse",
                 "Detector mode is not valid for this spectrometer, try a different spectrometer number or detector mode",
                 false},
        SaveCase{Where::CountTime, 1, "0.005", "Invalid PHA count time (must be between 0.01 and 1000000)", true},
        SaveCase{Where::Intervals, 1, "501", "Invalid PHA intervals (must be between 5 and 500)", true},
        SaveCase{Where::Intervals, 1, "4.6", "Invalid PHA intervals (must be between 5 and 500)", true},
        // Text in a number field is refused, never read as 0 or as its leading digits.
        SaveCase{Where::Baseline, 2, "abc",
                 "Invalid PHA baseline on scaler  2 (must be between 0 and 10): \"abc\" is not a number", false},
        SaveCase{Where::Gain, 2, "12abc",
                 "Invalid PHA gain on scaler  2 (must be between 0 and 1000): \"12abc\" is not a number", false},
        SaveCase{Where::Bias, 3, " ",
                 "Invalid PHA detector bias on scaler  3 (must be between 0 and 3000): no number was entered", false},
        SaveCase{Where::CountTime, 1, "1,5",
                 "Invalid PHA count time (must be between 0.01 and 1000000): \"1,5\" is not a number", true}));

TEST(PHASave, EdgeValuesAreStoredAndSent)
{
    PHABench p;
    Context& c = p.c();
    PHAView v = p.loaded();
    PHAView::Row& r = v.rows[3];
    // Every value sits on the inclusive end of its range; the slit size is padded and in lower
    // case, and it still matches "Narrow".
    r.baseline = QStringLiteral("0");
    r.window = QStringLiteral("10");
    r.gain = QStringLiteral("1000");
    r.bias = QStringLiteral("2000");
    r.deadtime = QStringLiteral("50");
    r.differential = true;
    r.slitSize = QStringLiteral(" narrow ");
    r.detectorMode = QStringLiteral("Differential");
    v.countTime = QStringLiteral("0.01");
    v.intervals = QStringLiteral("12.4");
    StartPHASave(c, v);
    ASSERT_FALSE(c.ierror) << p.ui().lastText().toStdString();
    const ScalerRow& sc = c.model.scalers[3];
    EXPECT_EQ(sc.phaBaseline, 0.0f);
    EXPECT_EQ(sc.phaWindow, 10.0f);
    EXPECT_EQ(sc.phaGain, 1000.0f);
    EXPECT_EQ(sc.phaBias, 2000.0f);
    // 50 us becomes 0.00005 s, and the window shows it again in microseconds as "50.00".
    EXPECT_FLOAT_EQ(sc.deadtime, 0.00005f);  // entered in microseconds
    // Ticking "differential" is stored as mode -1, and the same -1 goes to the board.
    EXPECT_EQ(c.rt.inteDiffMode[3], -1);
    // Narrow and Differential are stored as the numbers 1 and 2, and StartPHALoad turns them back
    // into names.
    EXPECT_EQ(c.rt.slitSize[3], 1);
    EXPECT_EQ(c.rt.detectorMode[3], 2);
    EXPECT_FLOAT_EQ(c.settings.PHACountTime, 0.01f);
    EXPECT_EQ(c.settings.PHAIntervals, 12);
    ASSERT_EQ(p.demo->sent.size(), c.model.numberOfScalers());
    const PHASettings s = p.demo->last(3);
    EXPECT_EQ(s.baseline, 0.0f);
    EXPECT_EQ(s.window, 10.0f);
    EXPECT_EQ(s.gain, 1000.0f);
    EXPECT_EQ(s.bias, 2000.0f);
    EXPECT_EQ(s.mode, -1);
    EXPECT_FLOAT_EQ(s.deadtime, 0.00005f);
    // The window shows what was stored.
    StartPHALoad(c);
    EXPECT_EQ(c.pha.view.rows[3].slitSize, QStringLiteral("Narrow"));
    EXPECT_EQ(c.pha.view.rows[3].deadtime, QStringLiteral("50.00"));
    EXPECT_TRUE(c.pha.view.rows[3].differential);
}

TEST(PHALoad, ColumnsAndButtonsFollowThePresenceSettings)
{
    PHABench p;
    Context& c = p.c();
    const PHAView& v = p.loaded();
    EXPECT_TRUE(v.baselineWindowEnabled && v.gainBiasEnabled && v.modeEnabled);
    EXPECT_FALSE(v.deadtimeEnabled);       // PHADeadtimePresent=0
    EXPECT_FALSE(v.slitPositionEnabled);   // DetectorSlitPositionPresent=0
    EXPECT_TRUE(v.setPHA && v.graphPHA && v.getPHA && v.scanSettingsEnabled);
    // Five scalers on this instrument: row 5 is editable and row 6 is not.
    EXPECT_TRUE(v.rows[5].enabled);
    EXPECT_FALSE(v.rows[6].enabled);
    EXPECT_EQ(v.rows[1].baseline, QStringLiteral("1.00"));
    // Bias is shown without decimals, unlike baseline and deadtime, which have two.
    EXPECT_EQ(v.rows[1].bias, QStringLiteral("1700"));  // no bare point
    EXPECT_EQ(v.rows[2].deadtime, QStringLiteral("3.20"));
    EXPECT_EQ(v.rows[1].slitSizes, QStringList({"Narrow", "Wide"}));
    // With no PHA hardware every button and the baseline/window columns are disabled, even though
    // the write-only setting is also on.
    c.settings.PHAHardwarePresent = false;
    c.settings.WriteOnlyPHAHardware = true;
    StartPHALoad(c);
    EXPECT_FALSE(c.pha.view.setPHA || c.pha.view.graphPHA || c.pha.view.getPHA || c.pha.view.scanSettingsEnabled ||
                 c.pha.view.baselineWindowEnabled);
}

// ---- reading back ---------------------------------------------------------------------

TEST(PHAGet, ReadsTheBoardsUnlessWriteOnly)
{
    for (bool writeOnly : {false, true}) {
        PHABench p(0, writeOnly);
        Context& c = p.c();
        for (int s = 1; s <= c.model.numberOfScalers(); ++s)
            p.demo->boards[size_t(s)] = PHASettings{2.5f, 3.0f, 64.0f, 1650.0f + float(s), -1, 0.000004f};
        StartPHAGetPHA(c);
        ASSERT_FALSE(c.ierror);
        const ScalerRow& sc = c.model.scalers[4];
        if (writeOnly) {
            // Write-only hardware cannot be read, so the table keeps the values the ini loaded:
            // 1.0 V, 1700 V and integral mode.
            EXPECT_EQ(sc.phaBaseline, 1.0f);
            EXPECT_EQ(sc.phaBias, 1700.0f);
            EXPECT_EQ(c.rt.inteDiffMode[4], 0);
        } else {
            EXPECT_EQ(sc.phaBaseline, 2.5f);
            EXPECT_EQ(sc.phaWindow, 3.0f);
            EXPECT_EQ(sc.phaGain, 64.0f);
            EXPECT_EQ(sc.phaBias, 1654.0f);
            EXPECT_EQ(c.rt.inteDiffMode[4], -1);
            EXPECT_FLOAT_EQ(sc.deadtime, 0.000004f);
            EXPECT_EQ(c.pha.view.rows[4].bias, QStringLiteral("1654"));  // the window is filled again
        }
    }
}

// ---- the scan ---------------------------------------------------------------------------

struct IntervalCase {
    int type;
    float baseline, window;
    int intervals, j;
    float expectBaseline, expectWindow;
};

void PrintTo(const IntervalCase& k, std::ostream* os) { *os << "type " << k.type << " interval " << k.j << " of " << k.intervals; }

class PHAIntervalTable : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(PHAIntervalTable, BaselineAndWindowOfAnInterval)
{
    const IntervalCase& k = GetParam();
    const PHAInterval iv = StartPHAInterval(k.type, k.baseline, k.window, k.intervals, k.j);
    // Type 0: the step is window/intervals = 4/20 = 0.2, and interval j starts at 1 + (j−1)·0.2,
    // so j=20 gives 4.8. Type 1: the step is (5−1)/20 = 0.2 and the window is baseline+step, so
    // j=20 gives 4.8 and 5.0. For 500 intervals the step is 9/500 = 0.018, and 0.5 + 499·0.018 =
    // 9.482.
    EXPECT_FLOAT_EQ(iv.baseline, k.expectBaseline);
    EXPECT_FLOAT_EQ(iv.window, k.expectWindow);
}

INSTANTIATE_TEST_SUITE_P(
    BothHardwareTypes, PHAIntervalTable,
    ::testing::Values(IntervalCase{0, 1.0f, 4.0f, 20, 1, 1.0f, 0.2f}, IntervalCase{0, 1.0f, 4.0f, 20, 2, 1.2f, 0.2f},
                      IntervalCase{0, 1.0f, 4.0f, 20, 20, 4.8f, 0.2f},
                      // The window is an upper level: the last one ends on it exactly.
                      IntervalCase{1, 1.0f, 5.0f, 20, 1, 1.0f, 1.2f}, IntervalCase{1, 1.0f, 5.0f, 20, 20, 4.8f, 5.0f},
                      IntervalCase{1, 0.5f, 9.5f, 500, 500, 9.482f, 9.5f}));

struct ScanCase {
    int type;
    float baseline, window;
    int intervals;
    // The expected interval width, written out directly instead of being computed by the test.
    float step;
};

void PrintTo(const ScanCase& k, std::ostream* os) { *os << "PHAHardwareType " << k.type; }

class PHAScanOnTheDemo : public ::testing::TestWithParam<ScanCase> {};

TEST_P(PHAScanOnTheDemo, OneRowPerIntervalThenTheStoredSettingsBack)
{
    const ScanCase& k = GetParam();
    PHABench p(k.type);
    Context& c = p.c();
    p.setAll(k.baseline, k.window);
    // During the scan every scaler is sent mode -1; scaler 2 checks that each scaler's own mode is
    // restored afterwards, not a single mode shared by all.
    c.rt.inteDiffMode[2] = -1;  // one spectrometer in differential mode of its own
    c.settings.PHAIntervals = k.intervals;
    c.settings.PHACountTime = 0.5f;
    p.scan();

    EXPECT_FALSE(c.flags.phaScanning);
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_FALSE(c.ierror) << p.ui().lastText().toStdString();
    EXPECT_FALSE(c.flags.beamOn);  // left blanked
    EXPECT_TRUE(c.pha.scan.completed);
    const int n = c.model.numberOfScalers();

    // What each interval sent: its baseline, its window, differential mode.
    ASSERT_EQ(p.demo->sent.size(), (k.intervals + 1) * n);
    for (int j = 1; j <= k.intervals; ++j) {
        const float b = k.baseline + float(j - 1) * k.step;
        for (int s = 1; s <= n; ++s) {
            const PHASettings& sent = p.demo->sent[(j - 1) * n + (s - 1)].s;
            EXPECT_NEAR(sent.baseline, b, 1e-5) << j;
            // Type 1 sends an upper level (baseline + step), and type 0 sends the width itself.
            EXPECT_NEAR(sent.window, k.type == 1 ? b + k.step : k.step, 1e-5) << j;
            EXPECT_EQ(sent.mode, -1);
            EXPECT_EQ(sent.gain, 32.0f);
            EXPECT_EQ(sent.bias, 1700.0f);
        }
    }
    // Then every scaler's stored settings, its own mode included.
    for (int s = 1; s <= n; ++s) {
        const PHASettings last = p.demo->last(s);
        EXPECT_EQ(last.baseline, k.baseline);
        EXPECT_EQ(last.window, k.window);
        EXPECT_EQ(last.mode, s == 2 ? -1 : 0);
        EXPECT_EQ(c.rt.inteDiffMode[size_t(s)], s == 2 ? -1 : 0);
    }

    // The result in the "Display Data" window: volts, then counts per scaler.
    EXPECT_EQ(p.hooks->shown, 1);
    const CountDataTable& t = c.count.data;
    EXPECT_EQ(t.kind, 2);
    ASSERT_EQ(t.rows, k.intervals);
    ASSERT_EQ(t.data.size(), k.intervals);
    EXPECT_EQ(t.headings, QStringList({"Volts", "1", "2", "3", "4", "5"}));
    // x is the 1-based interval number; column 0 holds that interval's baseline in volts, and each
    // scaler column holds its rate × 0.5 s.
    for (int r = 0; r < t.rows; ++r) {
        EXPECT_EQ(t.x[r], r + 1);
        EXPECT_NEAR(t.data[r][0], k.baseline + r * k.step, 1e-5);
        for (int s = 1; s <= n; ++s) EXPECT_NEAR(t.data[r][s], rate(c, s) * 0.5, 0.01) << r << " " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(BothHardwareTypes, PHAScanOnTheDemo,
                         ::testing::Values(ScanCase{0, 1.0f, 4.0f, 20, 0.2f}, ScanCase{1, 1.0f, 5.0f, 20, 0.2f}));

// The scan's progress: the count time still to count against the whole
// scan's, rising on every tick, nothing known once it has ended.
TEST(PHAScan, ProgressFollowsTheIntervals)
{
    PHABench p;
    Context& c = p.c();
    p.plan(10);
    StartPHAButton(c);
    // Before the scan starts nothing is known, although the PHA window is already open.
    EXPECT_FALSE(StartPHAGetProgress(c).known);
    StartPHAGetPHADistribution(c);
    ASSERT_TRUE(c.flags.phaScanning);
    ActivityProgress last = StartPHAGetProgress(c);
    EXPECT_TRUE(last.known);
    EXPECT_NEAR(last.secondsLeft, 5.0, 1e-6);  // ten intervals of 0.5 s, none counted
    while (c.flags.phaScanning) {
        // Taken before the tick so that a failure names the interval being counted when the
        // progress was read.
        const int interval = c.pha.scan.interval;
        RealTimeTick(c);
        if (!c.flags.phaScanning) break;
        const ActivityProgress now = StartPHAGetProgress(c);
        EXPECT_GE(now.fraction, last.fraction);
        EXPECT_LE(now.secondsLeft, last.secondsLeft);
        // Never less left than the intervals not begun.
        EXPECT_GE(now.secondsLeft, (10 - c.pha.scan.interval) * 0.5 - 1e-6) << interval;
        last = now;
    }
    // The last progress read before the end shows most of the scan done; after the end, progress
    // is unknown again.
    EXPECT_GT(last.fraction, 0.8);
    EXPECT_FALSE(StartPHAGetProgress(c).known);
}

// The process timer ticks inside the waits of the scan's start (the beam's
// settling time after the unblanking): it reads the beam state back from
// PROCESS.DAT, which must already say the beam is on, or the first intervals
// count with the beam off and come out zero.
TEST(PHAScan, NoIntervalIsZeroWhenTheProcessTimerTicksDuringTheSettlingWait)
{
    PHABench p;
    Context& c = p.c();
    p.plan(6);
    ASSERT_GT(c.settings.FaradayWaitOutTime, 0.0f);
    ASSERT_FALSE(c.flags.beamOn);
    // The process timer fires while the scan waits, never inside its own
    // handler (a timer is not delivered again while its handler runs).
    long processTicks = 0;
    bool inTimer = false;
    p.b->bench.clock().onYield = [&] {
        // CountProcessTimer may itself yield; without this guard the hook would re-enter it.
        if (inTimer) return;
        inTimer = true;
        CountProcessTimer(c);
        inTimer = false;
        ++processTicks;
    };
    p.scan();
    // Cleared here, before processTicks and inTimer go out of scope, because the hook holds
    // references to them and the bench outlives them.
    p.b->bench.clock().onYield = nullptr;
    // Proves the process timer really ran during the scan, so the zero check below is meaningful.
    ASSERT_GT(processTicks, 0);
    ASSERT_TRUE(c.pha.scan.completed);
    ASSERT_EQ(c.count.data.rows, 6);
    for (int r = 0; r < 6; ++r)
        for (int s = 1; s <= c.model.numberOfScalers(); ++s)
            EXPECT_NEAR(c.count.data.data[r][s], rate(c, s) * 0.5, 0.01) << "interval " << r + 1 << ", scaler " << s;
}

TEST(PHAScan, NormalisingDividesByTheTimeCounted)
{
    // A maximum count reached on the first poll: the time counted (one
    // polling interval) is shorter than the count time asked for.
    for (bool normalize : {false, true}) {
        PHABench p;
        Context& c = p.c();
        p.setAll(1.0f, 4.0f);
        c.settings.PHAIntervals = 5;
        c.settings.PHACountTime = 0.6f;
        // A maximum of 1000 is passed on the first poll, so each interval counts for only one
        // RealTimeInterval. Row 2 (the third interval) then holds rate × interval counts, or
        // exactly the rate when normalising divides by that time.
        c.count.settings.maxCount = 1000;
        c.count.settings.normalize = normalize;
        p.scan();
        ASSERT_TRUE(c.pha.scan.completed);
        const double counted = c.settings.RealTimeInterval;
        for (int s = 1; s <= c.model.numberOfScalers(); ++s) {
            const double counts = rate(c, s) * counted;
            EXPECT_NEAR(c.count.data.data[2][s], normalize ? counts / counted : counts, 0.05) << s;
        }
    }
}

// The results file gets each interval of each scaler as it is counted, with
// the baseline and window sent and the counts the "Display Data" window shows.
TEST(PHAScan, ResultsFileRowPerIntervalAndScaler)
{
    PHABench p;
    Context& c = p.c();
    p.plan(5);
    const QString path = p.b->bench.path(QStringLiteral("pha.csv"));
    ASSERT_TRUE(ResultsOpen(c, path));
    p.scan();
    ASSERT_TRUE(c.pha.scan.completed);
    ResultsClose(c);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Lines end in CR LF, and the split drops the empty piece after the last one.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    const int n = c.model.numberOfScalers();
    // One header line, then one line per interval and scaler, written interval by interval.
    ASSERT_EQ(lines.size(), 1 + 5 * n) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Kind,Time,Scaler,Interval,Baseline [V],Window [V],Intensity [counts]"));
    int row = 1;
    for (int j = 1; j <= 5; ++j) {
        for (int s = 1; s <= n; ++s, ++row) {
            const QStringList cells = lines[row].split(QLatin1Char(','));
            ASSERT_EQ(cells.size(), 7) << lines[row].toStdString();
            EXPECT_EQ(cells[0], QStringLiteral("pha"));
            EXPECT_EQ(cells[2].toInt(), s);
            EXPECT_EQ(cells[3].toInt(), j);
            EXPECT_NEAR(cells[4].toDouble(), 1.0 + (j - 1) * 0.8, 1e-5);
            EXPECT_NEAR(cells[5].toDouble(), 0.8, 1e-5);
            // The file's intensity must equal the displayed table cell exactly; the Time column is
            // not checked.
            EXPECT_DOUBLE_EQ(cells[6].toDouble(), c.count.data.data[j - 1][s]);
        }
    }
}

TEST(PHAScan, RefusedWithoutEqualSettingsOrARange)
{
    struct Case {
        int type;
        float baseline2, window2, baseline, window;
        const char* message;
    };
    // Scaler 2 alone differs in the first two cases. In the last two, type 0 refuses a zero width,
    // and type 1 refuses an upper level of 4 under a baseline of 5.
    const Case cases[] = {
        {0, 1.5f, 4.0f, 1.0f, 4.0f, "Baseline settings for all spectrometers must be identical"},
        {0, 1.0f, 3.0f, 1.0f, 4.0f, "Window settings for all spectrometers must be identical"},
        {0, 1.0f, 0.0f, 1.0f, 0.0f, "The PHA window must be above zero for a PHA scan"},
        {1, 5.0f, 4.0f, 5.0f, 4.0f, "The PHA window (an upper level) must be above the baseline for a PHA scan"},
    };
    for (const Case& k : cases) {
        PHABench p(k.type);
        Context& c = p.c();
        p.setAll(k.baseline, k.window);
        c.model.scalers[2].phaBaseline = k.baseline2;
        c.model.scalers[2].phaWindow = k.window2;
        c.flags.beamOn = false;
        StartPHAGetPHADistribution(c);
        EXPECT_TRUE(c.ierror);
        EXPECT_EQ(p.ui().lastText().toStdString(), k.message);
        EXPECT_EQ(p.ui().prompts.last().title, QStringLiteral("StartGetPHADistribution"));
        EXPECT_FALSE(c.flags.phaScanning);
        EXPECT_FALSE(c.flags.beamOn);
        // Refusals happen before the beam is unblanked and before anything is sent to the boards.
        EXPECT_TRUE(p.demo->sent.isEmpty());
    }
}

enum class Ending { StopRequest, CounterFailure, Shutdown };

class PHAScanEndsEarly : public ::testing::TestWithParam<Ending> {};

TEST_P(PHAScanEndsEarly, StoredSettingsBackBeamBlankedNoFlagLeft)
{
    PHABench p;
    Context& c = p.c();
    p.plan(10);
    StartPHAButton(c);
    StartPHAGetPHADistribution(c);
    ASSERT_TRUE(c.flags.phaScanning);
    EXPECT_TRUE(c.flags.beamOn);
    // Ten intervals of 0.5 s; the assertion pins down that seven ticks land in the third interval.
    for (int i = 0; i < 7; ++i) RealTimeTick(c);  // into the third interval
    ASSERT_EQ(c.pha.scan.interval, 3);
    switch (GetParam()) {
    case Ending::StopRequest:
        c.flags.stopRequest = true;  // the window's "Cancel", or SIGTERM in the console
        // The stop request is only acted on at the next tick.
        RealTimeTick(c);
        break;
    case Ending::CounterFailure:
        p.demo->countersFail = true;
        RealTimeTick(c);
        EXPECT_EQ(p.ui().lastText(), QStringLiteral("Counter board not answering"));
        break;
    case Ending::Shutdown:
        // No tick follows: shutting down must end the scan and restore the settings by itself.
        InitShutdown(c);  // the main window closed (SIGTERM to the program)
        break;
    }
    EXPECT_FALSE(c.flags.phaScanning);
    EXPECT_FALSE(c.flags.anyAcquisition());
    EXPECT_FALSE(c.flags.stopRequest);
    EXPECT_FALSE(c.flags.beamOn);
    EXPECT_FALSE(c.pha.scan.completed);
    EXPECT_EQ(p.hooks->shown, 0);
    for (int s = 1; s <= c.model.numberOfScalers(); ++s) {
        const PHASettings last = p.demo->last(s);
        EXPECT_EQ(last.baseline, 1.0f);
        EXPECT_EQ(last.window, 4.0f);
        EXPECT_EQ(last.mode, 0);
        // Checked on every pass of the loop, but it is always the same send: the last restore,
        // which must go out before the interface closes.
        EXPECT_TRUE(p.demo->sent.last().open);  // before the interface closed
    }
    // Nothing more happens on later ticks.
    const qsizetype sent = p.demo->sent.size();
    for (int i = 0; i < 5; ++i) RealTimeTick(c);
    // The ended scan leaves no state that a later tick could resume.
    EXPECT_EQ(p.demo->sent.size(), sent);
}

INSTANTIATE_TEST_SUITE_P(ThreeWays, PHAScanEndsEarly,
                         ::testing::Values(Ending::StopRequest, Ending::CounterFailure, Ending::Shutdown));

TEST(PHAScan, ChartTitleForOneSpectrometer)
{
    PHABench p;
    Context& c = p.c();
    p.setAll(1.0f, 4.0f, 32.0f, 1700.0f);
    c.settings.PHAIntervals = 5;
    p.scan();
    CountPlot plot;
    // The whole block: every spectrometer against the volts, no title.
    CountPlotData(c, 0, 4, 0, 5, 30, plot);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(plot.series.size(), 5);
    EXPECT_EQ(plot.bottomTitle, QStringLiteral("Volts"));
    EXPECT_TRUE(plot.title.isEmpty());
    EXPECT_EQ(plot.series[0].x[1], c.count.data.data[1][0]);
    // One spectrometer: its crystal, gain and bias.
    CountPlotData(c, 0, 4, 2, 2, 5, plot);
    // Gain and bias appear without decimals.
    EXPECT_EQ(plot.title, c.model.motors[2].crystal + QStringLiteral(" Gain 32 Bias 1700"));
    EXPECT_EQ(plot.leftTitle, QStringLiteral("Spec 2 Counts"));
}

// ---- the console ----------------------------------------------------------------------

ScriptCommand command(const QString& line)
{
    QList<ScriptCommand> cmds;
    QString error;
    EXPECT_TRUE(ScriptParse(line, cmds, error));
    // QList::value returns a default ScriptCommand when parsing produced nothing; the EXPECT above
    // records the parse failure but does not stop the test.
    return cmds.value(0);
}

TEST(PHAConsole, ChecksAsTheWindowValidates)
{
    PHABench p;
    Context& c = p.c();
    const struct {
        const char* line;
        const char* problem;
    } cases[] = {
        {"pha 2", ""},
        {"pha Sp3", ""},
        {"pha 6", "no spectrometer \"6\""},
        {"pha 2 1 4", "pha takes 1 or 5 arguments (SPEC [BASELINE WINDOW GAIN BIAS])"},
        {"pha 2 1.5 4 30 1600", ""},
        {"pha 2 11 4 30 1600", "Invalid PHA baseline on scaler  2 (must be between 0 and 10)"},
        {"pha 2 1 4 30 high", "Invalid PHA detector bias on scaler  2 (must be between 0 and 3000): \"high\" is not a number"},
        {"phascan", ""},
        {"phascan 20 0.5", ""},
        {"phascan 4", "Invalid PHA intervals (must be between 5 and 500)"},
        {"phascan 20 0", "Invalid PHA count time (must be between 0.01 and 1000000)"},
        {"phascan 20 0.5 1", "phascan takes 0 to 2 arguments"},
    };
    // An empty string means the line is accepted; refusals give the same text the window gives,
    // and a spectrometer can be named ("Sp3") as well as numbered.
    for (const auto& k : cases) EXPECT_EQ(ScriptCheck(c, command(QString::fromLatin1(k.line))).toStdString(), k.problem) << k.line;
    c.settings.PHAHardwarePresent = false;
    EXPECT_EQ(ScriptCheck(c, command(QStringLiteral("phascan"))),
              QStringLiteral("phascan: no PHA hardware on this instrument (PHAHardwarePresent is off)"));
    // ScriptCheck only returns its text and shows no prompt.
    EXPECT_TRUE(p.ui().prompts.isEmpty());
}

TEST(PHAConsole, ReadSetAndScan)
{
    PHABench p;
    Context& c = p.c();
    p.demo->boards[3] = PHASettings{2.5f, 3.0f, 64.0f, 1650.0f, -1, 0.000004f};
    // Reads board 3 and logs two lines: the PHA values, then the slit size and detector mode.
    ASSERT_TRUE(ScriptExecute(c, command(QStringLiteral("pha 3")), true));
    QStringList log = p.b->newLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0], QStringLiteral("Scaler 3 (Sp3) PHA: baseline 2.50 V, window 3.00 V, gain 64.00, bias 1650 V, "
                                     "differential, deadtime 4.00 us"));
    EXPECT_EQ(log[1], QStringLiteral("Scaler 3 (Sp3) detector: slit size Wide, detector mode Integral"));
    EXPECT_EQ(c.model.scalers[3].phaBaseline, 1.0f);  // printed, not stored

    for (int s = 1; s <= 5; ++s)
        ASSERT_TRUE(ScriptExecute(c, command(QStringLiteral("pha %1 1.5 4 30 1600").arg(s)), true));
    EXPECT_EQ(p.demo->last(4).window, 4.0f);
    EXPECT_EQ(p.demo->last(4).gain, 30.0f);
    p.b->newLog();

    // With a 4 V window and 8 intervals the step is 0.5 V, so row j starts at 1.5 + 0.5·j. The log
    // rounds counts to whole numbers, hence the tolerance of 1.
    ASSERT_TRUE(ScriptExecute(c, command(QStringLiteral("phascan 8 0.4")), true)) << p.ui().lastText().toStdString();
    EXPECT_FALSE(c.flags.anyAcquisition());
    log = p.b->newLog();
    const qsizetype first = log.indexOf(QStringLiteral("PHA distribution (counts, 8 intervals):"));
    ASSERT_GE(first, 0);
    EXPECT_EQ(log[first + 1].simplified(), QStringLiteral("Volts 1 2 3 4 5"));
    ASSERT_EQ(log.size(), first + 2 + 8);
    for (int j = 0; j < 8; ++j) {
        const QStringList cells = log[first + 2 + j].simplified().split(QLatin1Char(' '));
        ASSERT_EQ(cells.size(), 6);
        EXPECT_NEAR(cells[0].toDouble(), 1.5 + 0.5 * j, 1e-5);
        EXPECT_NEAR(cells[1].toDouble(), std::round(rate(c, 1) * 0.4), 1.0);
    }
    // The scan's interval count given on the command line is kept as the setting.
    EXPECT_EQ(c.settings.PHAIntervals, 8);
    EXPECT_EQ(p.demo->last(1).window, 4.0f);  // the stored settings are back
    // A refused setting fails the line and sends nothing.
    p.demo->sent.clear();
    // A bias of 3500 V is over the 3000 V limit, so the line fails and nothing reaches the boards.
    EXPECT_FALSE(ScriptExecute(c, command(QStringLiteral("pha 2 1.5 4 30 3500")), true));
    EXPECT_TRUE(p.demo->sent.isEmpty());
}

}  // namespace
