/*
 * Pulse-height analysis for the scalers: the PHA window's view is built from the model, what the
 * user types is checked, stored and sent to the instrument, and settings can be read back from it.
 * A PHA distribution scan is started by StartPHAGetPHADistribution. It refuses unless every scaler
 * shares one baseline and window, copies each scaler's settings into c.pha.scan.stored, builds an
 * empty table, sets the beam and raises phaScanning. Each position timer tick then calls
 * StartPHADoScan through the routines that StartPHARegister installs: it sets all scalers to one
 * differential interval, polls their counts and writes them into that interval's table row.
 * endScan closes every ending by putting the stored settings back.
 */
#include "peaking/CodePHA.h"

#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The scan holds the gate and reports its warnings under this title. The guarded blocks use the
// routine name instead.
const QString kScanTitle = QStringLiteral("StartGetPHADistribution");

// Every per-scaler loop here uses this count, so no loop goes past MAXSPEC even when the model
// lists more scalers.
int scalerCount(const Context& c) { return std::min(c.model.numberOfScalers(), MAXSPEC); }

void debugLine(Context& c, const QString& text)
{
    // Baseline, window and range lines are written to the log only in debug mode.
    if (c.flags.debugMode) IOWriteLog(c, text);
}

// The index of the selected option of a detector kind: the current one, or the
// default one until a selection was made; 0 when the scaler has none.
int selectedOption(const ScalerRow& sc, int kind, int current)
{
    const DetectorKind& d = sc.detector[size_t(kind)];
    // Option indices are 1-based. For example, a current index of 0 with default 2 gives 2, while
    // a current index of 5 on a kind with 3 options gives 0.
    const int i = current > 0 ? current : d.defaultIndex;
    return i >= 1 && i <= std::min(d.count, MAXDETOPT) ? i : 0;
}

int currentIndex(const Context& c, int scaler, int kind)
{
    const size_t s = size_t(scaler);
    // Any kind other than slit size or slit position reads the detector mode.
    return kind == DetSlitSize ? c.rt.slitSize[s] : kind == DetSlitPosition ? c.rt.slitPosition[s] : c.rt.detectorMode[s];
}

QStringList optionTexts(const DetectorKind& d)
{
    QStringList list;
    // Element 0 of the options is skipped, so the list holds options 1..count, trimmed.
    for (int i = 1; i <= std::min(d.count, MAXDETOPT); ++i) list << d.options[size_t(i)].trimmed();
    return list;
}

// Sets every scaler to the present interval's window and starts its count.
void startInterval(Context& c)
{
    PHAScan& scan = c.pha.scan;
    const int type = c.settings.PHAHardwareType;
    for (int s = 1; s <= scalerCount(c); ++s) {
        const PHASettings& st = scan.stored[size_t(s)];
        // Each scaler works from its own stored settings. The start check makes baseline and
        // window the same on all of them, so every scaler counts the same interval while keeping
        // its own gain and bias.
        const PHAInterval iv = StartPHAInterval(type, st.baseline, st.window, scan.intervals, scan.interval);
        debugLine(c, QStringLiteral("Baseline: ") + MiscStr(iv.baseline) + QStringLiteral(" Window: ") +
                         MiscStr(iv.window));
        // Differential mode: the counts are those inside the interval's window.
        RealTimeSetPHAParameters(c, s, iv.baseline, iv.window, st.gain, st.bias, -1, st.deadtime);
        // The first failure stops here: later scalers are not started, and started stays unset.
        if (c.ierror) return;
        RealTimeStartCounts(c, s, scan.countTime, scan.sample.maxCounts[size_t(s)], s, scan.sample);
        if (c.ierror) return;
    }
    // Clearing done makes the next step poll every scaler again, and started keeps StartPHADoScan
    // from restarting this interval.
    scan.done.fill(false);
    scan.started = true;
}

// The counts of scaler s for the present interval, per second when normalising.
void record(Context& c, int s)
{
    PHAScan& scan = c.pha.scan;
    const ScalerCounting& sc = c.rt.counting[size_t(s)];
    double counts = sc.lastCounts;
    // With normalising, for example, 1500 counts over 2.5 s become 600 per second. A zero count
    // time leaves the raw counts.
    if (c.count.settings.normalize && sc.lastCountTime != 0.0f) counts /= sc.lastCountTime;
    // Intervals are 1-based and table rows 0-based, so interval 1 fills row 0.
    const int row = scan.interval - 1;
    const PHASettings& st = scan.stored[size_t(s)];
    const PHAInterval iv = StartPHAInterval(c.settings.PHAHardwareType, st.baseline, st.window, scan.intervals, scan.interval);
    scan.table.x[row] = scan.interval;
    // Column 0 is the interval's baseline (the Volts column), and columns 1..n belong to the
    // scalers. Every scaler rewrites the same baseline, since all share one.
    scan.table.data[row][0] = iv.baseline;
    scan.table.data[row][s] = counts;
    // The last argument tells the results whether these counts were divided by the count time.
    ResultsWritePHA(c, s, scan.interval, iv.baseline, iv.window, counts,
                    c.count.settings.normalize && sc.lastCountTime != 0.0f);
}

// Every ending of a scan: nothing is left counting, the beam is blanked and
// the instrument gets the stored settings back, whatever failed on the way.
void endScan(Context& c, bool completed)
{
    PHAScan& scan = c.pha.scan;
    // Recorded first, so the scan's outcome is set even if a step below fails.
    scan.completed = completed;
    bool failed = false;
    // Every step runs even after a failure, so each scaler gets its settings back. failed gathers
    // the error flag after each call.
    IOGuarded(c, QStringLiteral("StartPHAGetPHADistribution"), [&] {
        c.flags.phaScanning = false;
        c.flags.stopRequest = false;
        c.ui().setBusy(false);
        CountUpdateForm(c);
        // Counters are stopped only on an early ending; a completed scan has already read every
        // count.
        if (!completed) {
            RealTimeStopAllCounters(c);
            failed = failed || c.ierror;
        }
        RealTimeFaraday(c, 1);
        failed = failed || c.ierror;
        CountUpdateBeamButtons(c);
        for (int s = 1; s <= scalerCount(c); ++s) {
            const PHASettings& st = scan.stored[size_t(s)];
            // The stored mode puts back the integral or differential setting the scan overrode
            // with -1.
            RealTimeSetPHAParameters(c, s, st.baseline, st.window, st.gain, st.bias, st.mode, st.deadtime);
            failed = failed || c.ierror;
            // The scan's differential mode is not the spectrometer's own.
            c.rt.inteDiffMode[size_t(s)] = st.mode;
        }
        if (completed) {
            // Only a completed scan hands its table to the count data and shows it.
            c.count.data = scan.table;
            c.windows().showDisplayData();
        }
    });
    // Set after the guarded block, so a failure in any step is reported whatever the flag held
    // after the last step.
    if (failed) c.ierror = true;
}

}  // namespace

// ============================================================================
// Pure parts

QString StartPHACheckField(PHAField field, int scaler, const QString& text, double& value)
{
    struct Rule {
        PHAField field;
        const char* what;
        bool perScaler;
        double lo, hi;
        const char* range;
    };
    // Ranges are inclusive, and only count time and intervals are not tied to a scaler.
    static const Rule rules[] = {
        {PHAField::Baseline, "Invalid PHA baseline", true, 0.0, 10.0, "0 and 10"},
        {PHAField::Window, "Invalid PHA window", true, 0.0, 10.0, "0 and 10"},
        {PHAField::Gain, "Invalid PHA gain", true, 0.0, 1000.0, "0 and 1000"},
        {PHAField::Bias, "Invalid PHA detector bias", true, 0.0, 3000.0, "0 and 3000"},
        {PHAField::Deadtime, "Invalid PHA detector deadtime", true, 0.0, 50.0, "0 and 50"},
        {PHAField::CountTime, "Invalid PHA count time", false, 0.01, 1000000.0, "0.01 and 1000000"},
        {PHAField::Intervals, "Invalid PHA intervals", false, 5.0, 500.0, "5 and 500"},
    };
    // The field must be one of the seven rules, since the found entry is used without a check.
    const Rule& r = *std::find_if(std::begin(rules), std::end(rules), [&](const Rule& x) { return x.field == field; });
    // For example, a gain on scaler 2 gives "Invalid PHA gain on scaler 2 (must be between 0 and
    // 1000)".
    const QString message = QString::fromLatin1(r.what) +
                            (r.perScaler ? QStringLiteral(" on scaler ") + MiscStr(scaler) : QString()) +
                            QStringLiteral(" (must be between ") + QString::fromLatin1(r.range) + QStringLiteral(")");
    // Text that is not a number yields value 0 and a reason: an empty field or the trimmed text
    // quoted.
    if (!MiscIsNumber(text, &value)) {
        value = 0.0;
        const QString t = text.trimmed();
        return message + (t.isEmpty() ? QStringLiteral(": no number was entered")
                                      : QStringLiteral(": \"") + t + QStringLiteral("\" is not a number"));
    }
    // Written as a negated range test, so a NaN value fails as well, since both comparisons on it
    // are false.
    if (!(value >= r.lo && value <= r.hi)) return message;
    return QString();
}

PHAInterval StartPHAInterval(int hardwareType, float baseline, float window, int intervals, int j)
{
    // Each interval's baseline is worked out from its number, not added up
    // step by step, so that the last interval ends on the range end exactly.
    const double start = baseline;
    // Under hardware type 1 the window is an upper level, so the range runs from baseline to
    // window. Otherwise the window is a width added to the baseline.
    const double end = hardwareType == 1 ? double(window) : double(baseline) + double(window);
    // With zero or negative intervals the step is 0 and every interval collapses onto the
    // baseline.
    const double step = intervals > 0 ? (end - start) / intervals : 0.0;
    // For example, type 0 with baseline 1, window 4 and 8 intervals gives end 5 and step 0.5, so
    // interval 3 starts at 2.0.
    const double b = start + double(j - 1) * step;
    PHAInterval iv;
    iv.baseline = float(b);
    // The returned window is again an upper level under type 1 or a width otherwise. In the
    // example above, type 1 gives 2.5 and type 0 gives 0.5; interval 8 under type 1 ends at 5.0
    // exactly.
    iv.window = float(hardwareType == 1 ? b + step : step);
    return iv;
}

QString StartPHAChartTitle(const QString& crystal, float gain, float bias)
{
    // The crystal name is trimmed, and Gain and Bias are followed directly by their values.
    return crystal.trimmed() + QStringLiteral(" Gain") + MiscStr(gain) + QStringLiteral(" Bias") + MiscStr(bias);
}

PHASettings StartPHAStoredSettings(const Context& c, int scaler)
{
    // This is the snapshot endScan restores. Its mode comes from the real-time state and its
    // deadtime is in seconds.
    const ScalerRow& sc = c.model.scalers[size_t(scaler)];
    PHASettings s;
    s.baseline = sc.phaBaseline;
    s.window = sc.phaWindow;
    s.gain = sc.phaGain;
    s.bias = sc.phaBias;
    s.mode = c.rt.inteDiffMode[size_t(scaler)];
    s.deadtime = sc.deadtime;
    return s;
}

QString StartPHASelectedOption(const Context& c, int scaler, int kind)
{
    const ScalerRow& sc = c.model.scalers[size_t(scaler)];
    const int i = selectedOption(sc, kind, currentIndex(c, scaler, kind));
    // Returns an empty string when the scaler has no valid option of this kind.
    return i > 0 ? sc.detector[size_t(kind)].options[size_t(i)].trimmed() : QString();
}

// ============================================================================
// The window

void StartPHAButton(Context& c)
{
    c.ierror = false;
    if (!GateAllow(c, QStringLiteral("StartPHALoad"))) return;
    // The acquisition setup is loaded first, and a failure there leaves the window unopened.
    WaveLoad(c);
    if (c.ierror) return;
    StartPHALoad(c);
}

void StartPHALoad(Context& c)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("StartPHALoad"), [&] {
        const Settings& st = c.settings;
        const Model& md = c.model;
        PHAView v;
        for (int i = 1; i <= PHA_WINDOW_ROWS; ++i) {
            PHAView::Row& r = v.rows[size_t(i)];
            // Rows past the scaler count stay disabled, showing only their number.
            r.enabled = i <= scalerCount(c);
            r.label = QString::number(i);
            if (!r.enabled) continue;
            const ScalerRow& sc = md.scalers[size_t(i)];
            r.label += QLatin1Char(' ') + sc.label.trimmed();
            r.baseline = MiscTextBox(MiscFormat(sc.phaBaseline, QStringLiteral("#####.00")));
            r.window = MiscTextBox(MiscFormat(sc.phaWindow, QStringLiteral("#####.00")));
            r.gain = MiscTextBox(MiscFormat(sc.phaGain, QStringLiteral("#####.00")));
            r.bias = MiscTextBox(MiscFormat(sc.phaBias, QStringLiteral("#######.")));
            // Deadtime is stored in seconds and shown in microseconds, matching the 0.000001 scale
            // StartPHASave applies when storing it.
            r.deadtime = MiscTextBox(MiscFormat(double(sc.deadtime) * 1000000.0, QStringLiteral("#####.00")));
            r.differential = c.rt.inteDiffMode[size_t(i)] != 0;
            r.slitSizes = optionTexts(sc.detector[DetSlitSize]);
            r.slitPositions = optionTexts(sc.detector[DetSlitPosition]);
            r.detectorModes = optionTexts(sc.detector[DetMode]);
            r.slitSize = StartPHASelectedOption(c, i, DetSlitSize);
            r.slitPosition = StartPHASelectedOption(c, i, DetSlitPosition);
            r.detectorMode = StartPHASelectedOption(c, i, DetMode);
        }
        // Each group of controls is enabled only when the instrument setting says that hardware is
        // present.
        v.baselineWindowEnabled = st.PHAHardwarePresent;
        v.gainBiasEnabled = st.PHAGainBiasPresent;
        v.modeEnabled = st.PHAInteDiffPresent;
        v.deadtimeEnabled = st.PHADeadtimePresent;
        v.slitSizeEnabled = st.DetectorSlitSizePresent;
        v.slitPositionEnabled = st.DetectorSlitPositionPresent;
        v.detectorModeEnabled = st.DetectorModePresent;
        v.countTime = MiscFormat(st.PHACountTime, QStringLiteral("####0.00"));
        v.intervals = QString::number(st.PHAIntervals);
        v.scanSettingsEnabled = st.PHAHardwarePresent;
        v.setPHA = st.PHAHardwarePresent;
        v.graphPHA = st.PHAHardwarePresent;
        // Reading settings back is offered unless the PHA hardware is write-only.
        v.getPHA = !st.WriteOnlyPHAHardware;
        c.pha.view = v;
    });
}

void StartPHASave(Context& c, const PHAView& v)
{
    const QString routine = QStringLiteral("StartPHASave");
    c.ierror = false;
    if (!GateAllow(c, routine)) return;
    // The operation is held across the whole guarded block, covering both validation and sending.
    GateOperation sending(c, GateActivity::PHASettings);
    IOGuarded(c, routine, [&] {
        Model& md = c.model;
        const Settings& st = c.settings;
        const int n = scalerCount(c);

        // The first pass checks and stores every row before anything is sent. A refused value ends
        // the save with a warning, and values already stored from earlier fields and rows stay in
        // the model.
        for (int i = 1; i <= n; ++i) {
            const PHAView::Row& r = v.rows[size_t(i)];
            ScalerRow& sc = md.scalers[size_t(i)];
            // Each value is stored as soon as it passes (deadtime typed in microseconds).
            const struct {
                PHAField field;
                const QString& text;
                float& stored;
                double scale;
            } values[] = {{PHAField::Baseline, r.baseline, sc.phaBaseline, 1.0},
                          {PHAField::Window, r.window, sc.phaWindow, 1.0},
                          {PHAField::Gain, r.gain, sc.phaGain, 1.0},
                          {PHAField::Bias, r.bias, sc.phaBias, 1.0},
                          {PHAField::Deadtime, r.deadtime, sc.deadtime, 0.000001}};
            for (const auto& f : values) {
                double value = 0.0;
                const QString refused = StartPHACheckField(f.field, i, f.text, value);
                if (!refused.isEmpty()) return IOWarning(c, routine, refused);
                // For example, a deadtime typed as 2.5 is stored as 0.0000025 s.
                f.stored = float(value * f.scale);
            }
            // Differential is kept as -1 and integral as 0, the same -1 that startInterval sends
            // for a scan.
            c.rt.inteDiffMode[size_t(i)] = r.differential ? -1 : 0;

            // A detector kind is checked when the instrument has it and this
            // spectrometer offers options of it (an empty list has nothing to pick).
            struct Kind {
                bool present;
                int kind;
                const QString* text;
                int* stored;
                int (*index)(Context&, int, const QString&);
                const char* message;
            };
            const Kind kinds[] = {
                {st.DetectorSlitSizePresent, DetSlitSize, &r.slitSize, &c.rt.slitSize[size_t(i)], MiscGetSlitSizeIndex,
                 "Slit size is not valid for this spectrometer, try a different spectrometer number or slit size"},
                {st.DetectorSlitPositionPresent, DetSlitPosition, &r.slitPosition, &c.rt.slitPosition[size_t(i)],
                 MiscGetSlitPositionIndex,
                 "Slit position is not valid for this spectrometer, try a different spectrometer number or slit "
                 "position"},
                {st.DetectorModePresent, DetMode, &r.detectorMode, &c.rt.detectorMode[size_t(i)],
                 MiscGetDetectorModeIndex,
                 "Detector mode is not valid for this spectrometer, try a different spectrometer number or detector "
                 "mode"}};
            for (const Kind& k : kinds) {
                // An empty option list is skipped, since the index lookup would have nothing to
                // match.
                if (!k.present || sc.detector[size_t(k.kind)].count < 1) continue;
                const int index = k.index(c, i, k.text->trimmed());
                if (c.ierror) return;
                // An index of 0 means the text matched none of this spectrometer's options.
                if (index == 0) return IOWarning(c, routine, QString::fromLatin1(k.message));
                *k.stored = index;
            }
        }

        // Sending runs only after every row passed, so the instrument never gets a half-checked
        // set.
        for (int i = 1; i <= n; ++i) {
            const PHASettings s = StartPHAStoredSettings(c, i);
            RealTimeSetPHAParameters(c, i, s.baseline, s.window, s.gain, s.bias, s.mode, s.deadtime);
            if (c.ierror) return;
            RealTimeSetDetector(c, i, StartPHASelectedOption(c, i, DetSlitSize),
                                StartPHASelectedOption(c, i, DetSlitPosition), StartPHASelectedOption(c, i, DetMode));
            if (c.ierror) return;
        }

        // Count time and intervals are checked after the instrument was updated, so a refusal here
        // leaves the sent PHA settings in place.
        double value = 0.0;
        QString refused;
        if (!(refused = StartPHACheckField(PHAField::CountTime, 0, v.countTime, value)).isEmpty())
            return IOWarning(c, routine, refused);
        c.settings.PHACountTime = float(value);
        if (!(refused = StartPHACheckField(PHAField::Intervals, 0, v.intervals, value)).isEmpty())
            return IOWarning(c, routine, refused);
        // The range is checked before rounding: "12.6" becomes 13 and "500.4" passes as 500, while
        // "4.6" is refused even though it would round to 5.
        c.settings.PHAIntervals = int(std::lround(value));
    });
}

void StartPHAGetPHA(Context& c)
{
    c.ierror = false;
    if (!GateAllow(c, QStringLiteral("StartPHAGetPHA"))) return;
    GateOperation reading(c, GateActivity::PHASettings);
    IOGuarded(c, QStringLiteral("StartPHAGetPHA"), [&] {
        for (int i = 1; i <= scalerCount(c); ++i) {
            // The stored settings seed the values passed to the read. On a failure the scalers
            // already read stay updated in the model.
            PHASettings s = StartPHAStoredSettings(c, i);
            RealTimeGetPHA(c, i, s.baseline, s.window, s.gain, s.bias, s.mode, s.deadtime);
            if (c.ierror) return;
            ScalerRow& sc = c.model.scalers[size_t(i)];
            sc.phaBaseline = s.baseline;
            sc.phaWindow = s.window;
            sc.phaGain = s.gain;
            sc.phaBias = s.bias;
            c.rt.inteDiffMode[size_t(i)] = s.mode;
            sc.deadtime = s.deadtime;
        }
        // The view is rebuilt so the window shows what the instrument reported.
        StartPHALoad(c);
    });
}

// ============================================================================
// The PHA scan

void StartPHARegister(Context& c)
{
    // These routines are what the position timer calls for the PHA scan activity, once per tick
    // and on a stop.
    ActivityRoutines& a = c.rt.activities[AcqPHAScan];
    a.step = [](Context& ctx) { StartPHADoScan(ctx); };
    a.stop = [](Context& ctx) { StartPHAStopScan(ctx); };
}

void StartPHAGetPHADistribution(Context& c)
{
    const QString routine = QStringLiteral("StartPHAGetPHADistribution");
    c.ierror = false;
    if (!GateStart(c, kScanTitle)) return;
    GateOperation starting(c, GateActivity::PHAScan);
    // Set once the column conditions have been sent. After that, a failed start must go through
    // endScan to restore the beam and settings.
    bool beamTouched = false;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        const Settings& st = c.settings;
        const int n = scalerCount(c);
        // Refused while any other acquisition runs, since the scan takes over every scaler.
        if (c.flags.anyAcquisition())
            return IOWarning(c, kScanTitle, QStringLiteral("A PHA scan cannot start while another acquisition is running"));
        if (n < 1) return IOWarning(c, kScanTitle, QStringLiteral("There are no spectrometers to scan"));
        // The table has a single Volts column, so every scaler must scan the same baseline and
        // window.
        for (int s = 2; s <= n; ++s)
            if (md.scalers[size_t(s)].phaBaseline != md.scalers[1].phaBaseline)
                return IOWarning(c, kScanTitle, QStringLiteral("Baseline settings for all spectrometers must be identical"));
        for (int s = 2; s <= n; ++s)
            if (md.scalers[size_t(s)].phaWindow != md.scalers[1].phaWindow)
                return IOWarning(c, kScanTitle, QStringLiteral("Window settings for all spectrometers must be identical"));
        // An empty range has no intervals to count.
        const float baseline = md.scalers[1].phaBaseline;
        const float window = md.scalers[1].phaWindow;
        const double end = st.PHAHardwareType == 1 ? double(window) : double(baseline) + double(window);
        // For example, under type 1 a baseline of 2 with window 1 gives end 1, which is not above
        // 2 and is refused.
        if (!(end > double(baseline)))
            return IOWarning(c, kScanTitle,
                             st.PHAHardwareType == 1
                                 ? QStringLiteral("The PHA window (an upper level) must be above the baseline for a PHA scan")
                                 : QStringLiteral("The PHA window must be above zero for a PHA scan"));

        PHAScan& scan = c.pha.scan;
        // The whole scan state is reset, so nothing carries over from an earlier scan.
        scan = PHAScan{};
        scan.intervals = st.PHAIntervals;
        scan.countTime = st.PHACountTime;
        for (int s = 1; s <= n; ++s) scan.stored[size_t(s)] = StartPHAStoredSettings(c, s);
        // The sample supplies the crystal names for the chart titles, the per-scaler maximum
        // counts and the beam conditions.
        WaveMakeSample(c, scan.sample);
        if (c.ierror) return;

        CountDataTable& t = scan.table;
        t.kind = 2;
        // Columns are the Volts column plus one per scaler; chartTitles follows the same order,
        // with an empty title for Volts.
        t.columns = n + 1;
        t.rows = scan.intervals;
        t.headings << QStringLiteral("Volts");
        t.chartTitles << QString();
        for (int s = 1; s <= n; ++s) {
            t.headings << QString::number(s);
            t.chartTitles << StartPHAChartTitle(scan.sample.crystalNames[size_t(s)], scan.stored[size_t(s)].gain,
                                                scan.stored[size_t(s)].bias);
        }
        // Rows are allocated in advance, because record writes by index.
        t.x = QVector<double>(scan.intervals, 0.0);
        t.data = QVector<QVector<double>>(scan.intervals, QVector<double>(t.columns, 0.0));

        // Registered here, so the timer's step and stop for this activity reach this scan.
        StartPHARegister(c);
        const Sample& sm = scan.sample;
        RealTimeSetConditions(c, sm.takeoff, sm.kilovolts, sm.beamCurrent, sm.beamSize, st.ColumnConditionMethod,
                              st.ColumnConditionString);
        if (c.ierror) return;
        beamTouched = true;
        RealTimeFaraday(c, 2);
        if (c.ierror) return;
        CountUpdateBeamButtons(c);
        c.ui().setBusy(true);
        for (int s = 1; s <= n; ++s) {
            const PHASettings& p = scan.stored[size_t(s)];
            const double to = st.PHAHardwareType == 1 ? double(p.window) : double(p.baseline) + double(p.window);
            const double range = to - double(p.baseline);
            // The debug lines show each scaler's range and the width of one interval, for example
            // a range of 4 over 8 intervals gives 0.5.
            debugLine(c, QString());
            debugLine(c, QStringLiteral("Total Range: ") + MiscStr(range) + QStringLiteral(" Differential: ") +
                             MiscStr(range / scan.intervals) + QStringLiteral(" Npts: ") + MiscStr(scan.intervals));
        }
        // The interval and the scanning flag are set last, so the timer only ever steps a scan
        // that is fully prepared.
        scan.interval = 1;
        c.flags.phaScanning = true;
        CountUpdateForm(c);
    });
    // A start that fails once the beam may be on ends here, with the beam
    // blanked and the settings put back.
    if (c.ierror && beamTouched) {
        // endScan may clear the error flag while it works, so the failure is set again afterwards.
        endScan(c, false);
        c.ierror = true;
    }
}

void StartPHADoScan(Context& c)
{
    PHAScan& scan = c.pha.scan;
    // A tick that arrives while a step is running, or after the scan ended, does nothing.
    if (scan.stepping || !c.flags.phaScanning) return;
    c.ierror = false;
    // The stepping flag stays raised for this step, which also makes StartPHAStopScan leave the
    // ending to the timer.
    MiscFlagWhile stepping(scan.stepping);
    bool completed = false;
    IOGuarded(c, QStringLiteral("StartPHAGetPHADistribution"), [&] {
        // An interval that has not been started is started here, whether it is the first one or
        // one whose start failed on an earlier tick.
        if (!scan.started) {
            startInterval(c);
            if (c.ierror) return;
        }
        bool all = true;
        for (int s = 1; s <= scalerCount(c); ++s) {
            // A scaler already recorded for this interval is not read again, so each count is
            // written once.
            if (scan.done[size_t(s)]) continue;
            bool done = false;
            RealTimeGetCounts(c, s, s, done);
            if (c.ierror) return;
            if (!done) {
                all = false;
                continue;
            }
            record(c, s);
            scan.done[size_t(s)] = true;
        }
        // The scan waits on later ticks until every scaler has finished the interval.
        if (!all) return;
        // For example, with 8 intervals the scan completes once all counts of interval 8 are in.
        if (scan.interval >= scan.intervals) {
            completed = true;
            return;
        }
        // The next interval starts at once; its counts are polled from the next tick on.
        ++scan.interval;
        scan.started = false;
        startInterval(c);
    });
    // endScan runs outside the guarded block and only on a clean completion. After an error the
    // position timer stops the scan.
    if (completed && !c.ierror) endScan(c, true);
}

ActivityProgress StartPHAGetProgress(const Context& c)
{
    const PHAScan& scan = c.pha.scan;
    ActivityProgress p;
    // For example, 10 intervals of 2 s give a total of 20 s.
    const double total = double(scan.intervals) * double(scan.countTime);
    // An idle scan, no interval yet, or a zero total yields the default progress, which is marked
    // unknown.
    if (!c.flags.phaScanning || scan.interval < 1 || !(total > 0.0)) return p;
    // An interval not yet started counts as a full count time still to come.
    double current = scan.started ? 0.0 : double(scan.countTime);
    if (scan.started)
        for (int s = 1; s <= scalerCount(c); ++s)
            if (!scan.done[size_t(s)])
                current = std::max(current, double(scan.countTime) - double(c.rt.counting[size_t(s)].lastCountTime));
    const double left = double(scan.intervals - scan.interval) * double(scan.countTime) + std::max(0.0, current);
    p.known = true;
    p.fraction = std::clamp(1.0 - left / total, 0.0, 1.0);
    p.secondsLeft = left;
    return p;
}

void StartPHAStopScan(Context& c)
{
    // Nothing to end (the scan has ended on its own), or a step is running:
    // that step ends with the error flag, and the position timer stops the scan then.
    if (!c.flags.phaScanning || c.pha.scan.stepping) return;
    // The error flag is cleared first, so only failures during the ending itself are reported.
    c.ierror = false;
    endScan(c, false);
}
