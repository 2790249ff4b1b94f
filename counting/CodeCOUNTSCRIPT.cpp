// The console commands of counting: setup, count, mode.
#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "positions/CodeDIGITIZE.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

// The Modes menu switches by name: the caption without blanks, or a short name.
struct ModeName {
    const char* name;
    const char* shortName;
    // Points to the bool in Modes that the entry switches; the mode command writes through it with
    // .* on c.modes, and checkMode compares it to single out MeasureAbsorbed.
    bool Modes::*member;
};
// Table order decides which entry modeOf returns, so a name repeated across entries would only
// ever find its first one.
const ModeName kModes[] = {
    {"CycleCounters", "cycle", &Modes::cycleCounters},
    {"MoveToOffPeaks", "moveoffpeaks", &Modes::moveToOffPeaks},
    {"MeasureOffPeaks", "measureoffpeaks", &Modes::measureOffPeaks},
    {"MeasureFaraday", "faraday", &Modes::measureFaraday},
    {"MeasureAbsorbed", "absorbed", &Modes::measureAbsorbed},
    {"UseStageTraverse", "traverse", &Modes::useStageTraverse},
    {"UseTimeStamp", "timestamp", &Modes::useTimeStamp},
};

// Compares the argument, ignoring case, against each entry's long name and then its short name,
// and returns the first hit, or nullptr when none matches; "FARADAY" and "measurefaraday" both
// find MeasureFaraday.
const ModeName* modeOf(const QString& s)
{
    for (const ModeName& m : kModes)
        if (s.compare(QLatin1String(m.name), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String(m.shortName), Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

// Needs exactly two arguments, a known name and an on/off word. Only switching MeasureAbsorbed on
// is refused when the instrument lacks it; switching it off always passes.
QString checkMode(Context& c, const ScriptCommand& cmd)
{
    QString e = ScriptArgCount(cmd, 2, 2);
    if (!e.isEmpty()) return e;
    const QStringList& a = cmd.args;
    const ModeName* m = modeOf(a[0]);
    if (!m) return QStringLiteral("no mode named \"%1\"").arg(a[0]);
    if (!ScriptIsOnOff(a[1])) return QStringLiteral("mode takes on or off, not \"%1\"").arg(a[1]);
    if (m->member == &Modes::measureAbsorbed && ScriptIsOn(a[1]) && !c.modes.measureAbsorbedEnabled)
        return QStringLiteral("mode MeasureAbsorbed is not available: no absorbed current measurement on this instrument");
    return QString();
}

// Checks three or four arguments, then the spectrometer, element and line names in that order, so
// the first bad one is reported. With a fourth argument only the position is checked; without it
// ScriptLineProblem decides, and its message gets a "setup: " prefix.
QString checkSetup(Context& c, const ScriptCommand& cmd)
{
    const QStringList& a = cmd.args;
    QString e = ScriptArgCount(cmd, 3, 4);
    if (!e.isEmpty()) return e;
    // ScriptSpectrometerOf gives 0 for an unknown name; the non-zero result then indexes
    // c.model.motors below.
    const int m = ScriptSpectrometerOf(c, a[0]);
    if (m == 0) return QStringLiteral("no spectrometer motor \"%1\"").arg(a[0]);
    if (ScriptElementOf(c, a[1]) == 0) return QStringLiteral("no element \"%1\"").arg(a[1]);
    if (ScriptLineOf(c, a[2]) == 0) return QStringLiteral("no x-ray line \"%1\" (ka, kb, la, lb, ma, mb)").arg(a[2]);
    if (a.size() == 4) {
        double position = 0.0;
        const MotorRow& motor = c.model.motors[m];
        if (!ScriptIsNumber(a[3], &position)) return QStringLiteral("\"%1\" is not a position").arg(a[3]);
        // Zero is refused even inside the travel, because WaveLoad treats an on-peak of 0 as unset
        // and would replace it with the motor's current position. With limits 20 to 200, "150"
        // passes while "0" and "250" fail.
        if (position < motor.lowLimit || position > motor.highLimit || position == 0.0)
            return QStringLiteral("on-peak position %1 is outside the travel of spectrometer %2 (%3 to %4)")
                .arg(a[3]).arg(m).arg(double(motor.lowLimit)).arg(double(motor.highLimit));
        return QString();
    }
    e = ScriptLineProblem(c, m, a[1], a[2]);
    return e.isEmpty() ? e : QStringLiteral("setup: ") + e;
}

// The fast flag is not used. The position comes either from the fourth argument as typed or from
// ScriptLinePosition for the element's line, and WaveSetOnPeak then also recomputes the row's
// wavescan start and stop.
bool setup(Context& c, const ScriptCommand& cmd, bool)
{
    const QStringList& a = cmd.args;
    const int m = ScriptSpectrometerOf(c, a[0]);
    float position = 0.0f;
    // An on-peak position given with the line (a search can then start away from it).
    if (a.size() == 4) position = a[3].toFloat();
    else if (!ScriptLinePosition(c, m, a[1], a[2], position)) return false;
    WaveSetOnPeak(c, m, position);
    // WaveSetOnPeak reports failure only through c.ierror, so the log line is written only for a
    // position that was set.
    if (c.ierror) return false;
    IOWriteLog(c, QStringLiteral("Spectrometer") + MiscStr(m) + QStringLiteral(" on peak for ") + a[1] + QLatin1Char(' ') +
                      a[2].toLower() + QStringLiteral(" at") + MiscStr(position));
    IODumpLog(c);
    return true;
}

// The optional cycle count must parse as an integer of 1 or more: "3" passes, while "0", "-1" and
// "2.5" fail. Without scalers the command is refused before any argument is read.
QString checkCount(Context& c, const ScriptCommand& cmd)
{
    QString e = ScriptArgCount(cmd, 0, 1);
    if (!e.isEmpty()) return e;
    if (c.model.numberOfScalers() < 1) return QStringLiteral("count: no spectrometers on this instrument");
    bool ok = true;
    if (!cmd.args.isEmpty() && (cmd.args[0].toInt(&ok) < 1 || !ok))
        return QStringLiteral("count takes a number of cycles of 1 or more, not \"%1\"").arg(cmd.args[0]);
    return QString();
}

// Progress is measured from c.count.resultLines at entry, so earlier counts don't matter; the
// result is whatever ScriptAwait returns once its condition holds.
bool count(Context& c, const ScriptCommand& cmd, bool fast)
{
    // The result lines' heading is written to the log (and so to standard
    // output) by CountDisplay, before the first and whenever it changes.
    const long first = c.count.resultLines;
    if (c.modes.useStageTraverse) {
        // Along the traverse: one cycle per point; the traverse itself switches
        // cycling on at its start and off after its last point.
        if (!cmd.args.isEmpty()) {
            IOWarning(c, QStringLiteral("Script"),
                      QStringLiteral("count along a stage traverse counts once at each of its points: give no number "
                                     "of cycles (or switch the traverse off first)"));
            return false;
        }
        // The success test needs exactly one new result line per traverse point.
        const int points = DigitizeReturnTraverse(c).points;
        CountStartButton(c);
        if (c.ierror) return false;
        return ScriptAwait(c, fast, {}, [&c, first, points](bool idle) {
            return idle && !c.ierror && c.count.resultLines - first == points;
        });
    }
    const int cycles = cmd.args.isEmpty() ? 1 : cmd.args[0].toInt();
    const bool cycling = c.modes.cycleCounters;
    // Cycling is on only when more than one cycle is wanted. The user's Modes setting is kept in
    // cycling and is put back after a failed start or by the wait's condition.
    c.modes.cycleCounters = cycles > 1;
    CountStartButton(c);
    if (c.ierror) {
        c.modes.cycleCounters = cycling;
        return false;
    }
    // Cycling is switched off while the last wanted cycle runs, so the
    // count stops after its result line.
    auto lastCycle = [&c, first, cycles] {
        // With N = 3 and first = 10: once resultLines reaches 12 the difference is 2, cycling goes
        // off, and the running third cycle is the last.
        if (c.count.resultLines - first >= cycles - 1) c.modes.cycleCounters = false;
    };
    return ScriptAwait(c, fast, lastCycle, [&c, first, cycles, cycling](bool idle) {
        // Success needs an idle counter, no error and exactly N new lines; each evaluation also
        // restores the saved cycling setting.
        const bool ok = idle && !c.ierror && c.count.resultLines - first == cycles;
        c.modes.cycleCounters = cycling;
        return ok;
    });
}

}  // namespace

// Each entry pairs a name, its usage, its help text, a check that returns an error message or an
// empty string, and the action.
ScriptEntries CountScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("setup"), QStringLiteral("SPEC ELEMENT LINE [POSITION]"),
                     QStringLiteral("sets the acquisition setup's on-peak position of a spectrometer to an element's line "
                                    "(or to POSITION)"),
                     checkSetup, setup};
    t << ScriptEntry{QStringLiteral("count"), QStringLiteral("[N]"),
                     QStringLiteral("N count cycles (default 1) with the present setup and modes; one result line each "
                                    "(along a stage traverse: one at each point, no N)"),
                     checkCount, count};
    t << ScriptEntry{QStringLiteral("mode"), QStringLiteral("NAME on|off"),
                     QStringLiteral("a Modes menu switch: CycleCounters, MoveToOffPeaks, MeasureOffPeaks, MeasureFaraday, "
                                    "MeasureAbsorbed, UseStageTraverse, UseTimeStamp"),
                     checkMode, [](Context& c, const ScriptCommand& cmd, bool) {
                         // checkMode has already matched the name, so modeOf finds the same entry
                         // here; modesChanged is emitted after the write.
                         c.modes.*(modeOf(cmd.args[0])->member) = ScriptIsOn(cmd.args[1]);
                         emit c.modesChanged();
                         return true;
                     }};
    return t;
}
