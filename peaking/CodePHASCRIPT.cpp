// The console commands of the pulse-height analysers: pha, phascan.
#include "config/CodeMISC.h"
#include "peaking/CodePHA.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

// A scaler by number (1..scalers, as the rows of the "PHA Parameters" window),
// or a tunable spectrometer by its motor label; 0 when there is none.
int scalerOf(Context& c, const QString& s)
{
    // A whole number is taken as a scaler row and accepted only within 1..min(scalers, MAXSPEC),
    // so "0", or "5" on a four-scaler instrument, gives 0. Any other text is looked up as a motor
    // label, and the motor is mapped to its scaler.
    bool ok = false;
    const int n = s.toInt(&ok);
    if (ok) return n >= 1 && n <= std::min(c.model.numberOfScalers(), MAXSPEC) ? n : 0;
    const int m = ScriptSpectrometerOf(c, s);
    return m > 0 ? c.model.scalerOfMotor(m) : 0;
}

// Builds the name used in every printed line, as "Scaler 2 (label)" with the label trimmed. s must
// index the scaler table, which checkPHA has ensured by refusing a 0 from scalerOf.
QString scalerName(Context& c, int s)
{
    return QStringLiteral("Scaler ") + QString::number(s) + QStringLiteral(" (") +
           c.model.scalers[size_t(s)].label.trimmed() + QStringLiteral(")");
}

// The deadtime is held in seconds and printed in microseconds, so 0.000003 prints as 3.00 us. Mode
// 0 reads as integral and any other value as differential.
QString phaText(const PHASettings& p)
{
    return QStringLiteral("baseline ") + MiscFormat(p.baseline, QStringLiteral("####0.00")) + QStringLiteral(" V, window ") +
           MiscFormat(p.window, QStringLiteral("####0.00")) + QStringLiteral(" V, gain ") +
           MiscFormat(p.gain, QStringLiteral("####0.00")) + QStringLiteral(", bias ") +
           MiscFormat(p.bias, QStringLiteral("######0")) + QStringLiteral(" V, ") +
           (p.mode != 0 ? QStringLiteral("differential") : QStringLiteral("integral")) + QStringLiteral(", deadtime ") +
           MiscFormat(double(p.deadtime) * 1000000.0, QStringLiteral("####0.00")) + QStringLiteral(" us");
}

// The detector options selected for a scaler, for the kinds the instrument has.
QString detectorText(Context& c, int s)
{
    // Only the kinds the instrument declares present are listed.
    const Settings& st = c.settings;
    const struct {
        bool present;
        int kind;
        const char* name;
    } kinds[] = {{st.DetectorSlitSizePresent, DetSlitSize, "slit size"},
                 {st.DetectorSlitPositionPresent, DetSlitPosition, "slit position"},
                 {st.DetectorModePresent, DetMode, "detector mode"}};
    QStringList parts;
    for (const auto& k : kinds) {
        // A kind the scaler has no options for is left out of the line. A kind that has options
        // but no selected text shows "(none)".
        if (!k.present || c.model.scalers[size_t(s)].detector[size_t(k.kind)].count < 1) continue;
        const QString option = StartPHASelectedOption(c, s, k.kind);
        parts << QString::fromLatin1(k.name) + QLatin1Char(' ') + (option.isEmpty() ? QStringLiteral("(none)") : option);
    }
    return parts.isEmpty() ? QStringLiteral("no detector options") : parts.join(QStringLiteral(", "));
}

void writeLines(Context& c, const QStringList& lines)
{
    for (const QString& l : lines) IOWriteLog(c, l);
    IODumpLog(c);
}

// Runs before pha with the same arguments. One argument reads the settings and five set them, so
// any other count is refused before the scaler is looked up.
QString checkPHA(Context& c, const ScriptCommand& cmd)
{
    const QStringList& a = cmd.args;
    if (a.size() != 1 && a.size() != 5) return QStringLiteral("pha takes 1 or 5 arguments (SPEC [BASELINE WINDOW GAIN BIAS])");
    const int s = scalerOf(c, a[0]);
    if (s == 0) return QStringLiteral("no spectrometer \"%1\"").arg(a[0]);
    // Reading needs no PHA hardware; only setting the values does.
    if (a.size() == 1) return QString();
    if (!c.settings.PHAHardwarePresent)
        return QStringLiteral("pha: the PHA settings cannot be set on this instrument (PHAHardwarePresent is off)");
    const PHAField fields[] = {PHAField::Baseline, PHAField::Window, PHAField::Gain, PHAField::Bias};
    // The window's ranges, then those of the real-time layer that sends them
    // (its bias range ends at 2000 V where the window's ends at 3000 V).
    const RealTimeRange sent[] = {RT_PHA_BASELINE, RT_PHA_WINDOW, RT_PHA_GAIN, RT_PHA_BIAS};
    const char* const names[] = {"baseline", "window", "gain", "bias"};
    // Each value must pass the window's own field check first, then the real-time range. The value
    // is narrowed to float before the range test because float is the type it is sent as.
    for (int i = 0; i < 4; ++i) {
        double value = 0.0;
        const QString refused = StartPHACheckField(fields[i], s, a[i + 1], value);
        if (!refused.isEmpty()) return refused;
        if (!sent[i].holds(double(float(value))))
            return QStringLiteral("pha: the instrument interface takes a PHA %1 of %2 to %3, not %4")
                .arg(QLatin1String(names[i]))
                .arg(double(sent[i].lo))
                .arg(double(sent[i].hi))
                .arg(a[i + 1]);
    }
    // An empty message means the command is accepted.
    return QString();
}

bool pha(Context& c, const ScriptCommand& cmd, bool)
{
    const QStringList& a = cmd.args;
    // checkPHA has already accepted a[0], so s is a valid scaler here.
    const int s = scalerOf(c, a[0]);
    if (a.size() == 5) {
        // The same validation, storing and sending as the window's "Set PHA".
        StartPHALoad(c);
        if (c.ierror) return false;
        PHAView v = c.pha.view;
        PHAView::Row& r = v.rows[size_t(s)];
        r.baseline = a[1];
        r.window = a[2];
        r.gain = a[3];
        r.bias = a[4];
        StartPHASave(c, v);
        if (c.ierror) return false;
        // This prints the settings stored by the save, not the text that was typed.
        writeLines(c, {scalerName(c, s) + QStringLiteral(" PHA set: ") + phaText(StartPHAStoredSettings(c, s))});
        return true;
    }
    // Starting from the stored settings gives every field a value, which the instrument's reading
    // then overwrites.
    PHASettings p = StartPHAStoredSettings(c, s);
    RealTimeGetPHA(c, s, p.baseline, p.window, p.gain, p.bias, p.mode, p.deadtime);
    if (c.ierror) return false;
    QString source = QStringLiteral(" PHA: ");
    if (c.settings.WriteOnlyPHAHardware) source = QStringLiteral(" PHA (write-only hardware, the settings last sent): ");
    writeLines(c, {scalerName(c, s) + source + phaText(p),
                   scalerName(c, s) + QStringLiteral(" detector: ") + detectorText(c, s)});
    return true;
}

QString checkPHAScan(Context& c, const ScriptCommand& cmd)
{
    QString e = ScriptArgCount(cmd, 0, 2);
    if (!e.isEmpty()) return e;
    if (c.model.numberOfScalers() < 1) return QStringLiteral("phascan: no spectrometers on this instrument");
    if (!c.settings.PHAHardwarePresent)
        return QStringLiteral("phascan: no PHA hardware on this instrument (PHAHardwarePresent is off)");
    double value = 0.0;
    // Intervals and count time belong to the scan, not to one scaler, so scaler 0 is passed. Only
    // the values that were given are checked.
    if (cmd.args.size() >= 1 && !(e = StartPHACheckField(PHAField::Intervals, 0, cmd.args[0], value)).isEmpty()) return e;
    if (cmd.args.size() >= 2 && !(e = StartPHACheckField(PHAField::CountTime, 0, cmd.args[1], value)).isEmpty()) return e;
    return QString();
}

bool phaScanResult(Context& c, bool idle);

bool phaScan(Context& c, const ScriptCommand& cmd, bool fast)
{
    // As the count window's "PHA" and the window's "Graph PHA": the settings
    // are validated and sent, then the scan runs.
    StartPHAButton(c);
    if (c.ierror) return false;
    // The loaded view is copied. A value given on the command line replaces the window's value,
    // and a missing one keeps the window's value.
    PHAView v = c.pha.view;
    if (cmd.args.size() >= 1) v.intervals = cmd.args[0];
    if (cmd.args.size() >= 2) v.countTime = cmd.args[1];
    StartPHASave(c, v);
    if (c.ierror) return false;
    StartPHAGetPHADistribution(c);
    if (c.ierror) return false;
    // The command waits for the scan to end; phaScanResult then prints the table and gives the
    // command's result.
    return ScriptAwait(c, fast, {}, [&c](bool idle) { return phaScanResult(c, idle); });
}

// The end of a PHA scan: its table, one line per interval.
bool phaScanResult(Context& c, bool idle)
{
    const PHAScan& scan = c.pha.scan;
    // scan.interval is the interval in progress when the scan stopped, so "stopped at interval 7
    // of 20" reports 6 counted.
    if (!scan.completed) {
        IOWarning(c, QStringLiteral("ScriptPHAScan"),
                  QStringLiteral("The PHA scan was stopped after %1 of %2 intervals").arg(scan.interval - 1).arg(scan.intervals));
        return false;
    }
    // One line per interval: the baseline in volts, then each scaler's counts.
    const CountDataTable& t = scan.table;
    // The count format follows the count window's normalize setting: one decimal for counts per
    // second, whole numbers for raw counts.
    const QString pattern = c.count.settings.normalize ? QStringLiteral("######.0") : QStringLiteral("#######.");
    QStringList lines;
    QString heading = MiscRight(QStringLiteral("Volts")) + QLatin1Char(' ');
    // Column 0 holds the volts and has its own heading, so the table's headings are read from
    // column 1 on.
    for (int col = 1; col < t.columns; ++col) heading += MiscRight(t.headings.value(col)) + QLatin1Char(' ');
    lines << QStringLiteral("PHA distribution (") +
                 (c.count.settings.normalize ? QStringLiteral("counts per second") : QStringLiteral("counts")) +
                 QStringLiteral(", ") + QString::number(t.rows) + QStringLiteral(" intervals):");
    lines << heading;
    for (int r = 0; r < t.rows; ++r) {
        QString line = MiscAutoFormat(float(t.data[r][0])) + QLatin1Char(' ');
        for (int col = 1; col < t.columns; ++col) line += MiscRight(MiscFormat(t.data[r][col], pattern)) + QLatin1Char(' ');
        lines << line;
    }
    writeLines(c, lines);
    // The command succeeds only once the caller reports idle and no error has been raised while
    // writing.
    return idle && !c.ierror;
}

}  // namespace

// Each entry gives the name, the usage, the help text, the check routine and the run routine.
ScriptEntries PHAScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("pha"), QStringLiteral("SPEC [BASELINE WINDOW GAIN BIAS]"),
                     QStringLiteral("prints a spectrometer's PHA and detector settings as read from the instrument, or "
                                    "sets its PHA baseline and window (V), gain and bias (V) as the PHA window does"),
                     checkPHA, pha};
    t << ScriptEntry{QStringLiteral("phascan"), QStringLiteral("[INTERVALS [TIME]]"),
                     QStringLiteral("PHA scan of every spectrometer (intervals 5 to 500, seconds per interval); prints "
                                    "one line per interval: baseline volts, then counts per spectrometer"),
                     checkPHAScan, phaScan};
    return t;
}
