// The console commands of the analytical conditions: conditions, columns.
#include "config/CodeMISC.h"
#include "motion/CodeCOND.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

// Why the column cannot be set to these values (the ranges the real-time
// layer accepts); empty when it can.
QString rangeProblem(const QString& what, double takeoff, double kilovolts, double current, double size)
{
    // Each value is cast to float and back, so the range test sees it at the precision the run
    // sends, not the double that was parsed.
    const struct {
        const char* name;
        double value;
        RealTimeRange range;
        const char* unit;
    } values[] = {// as the run sends them: 32-bit floats
                  {"takeoff", double(float(takeoff)), RT_TAKEOFF, " degrees"},
                  {"kilovolts", double(float(kilovolts)), RT_KILOVOLTS, " kV"},
                  {"beam current", double(float(current)), RT_BEAM_CURRENT, " nA"},
                  {"beam size", double(float(size)), RT_BEAM_SIZE, " microns"}};
    // Only the first value outside its range is reported. The order takeoff, kilovolts, current,
    // size decides which one when several fail.
    for (const auto& v : values)
        if (!v.range.holds(v.value))
            return QStringLiteral("conditions: ") + what + QStringLiteral("the %1 %2 is outside %3 to %4%5")
                                                          .arg(QLatin1String(v.name))
                                                          .arg(QString::number(v.value))
                                                          .arg(double(v.range.lo))
                                                          .arg(double(v.range.hi))
                                                          .arg(QLatin1String(v.unit));
    // An empty result means every value is in range, and the check function passes it on as no
    // objection.
    return QString();
}

QString number(const QString& text)
{
    // The result of MiscIsNumber is not consulted; whatever v holds after the call is formatted.
    double v = 0.0;
    MiscIsNumber(text, &v);
    return QString::number(v);
}

// A single argument is looked up as a column condition name and its values range-checked;
// otherwise exactly three numbers are required. An empty return lets the run function go ahead.
QString checkConditions(Context& c, const ScriptCommand& cmd)
{
    if (cmd.args.size() == 1) {
        const QString& name = cmd.args[0];
        // The name is trimmed before its length is compared with COLUMN_NAME_WIDTH.
        if (name.trimmed().size() > COLUMN_NAME_WIDTH)
            return QStringLiteral("conditions: a column condition name has at most %1 characters, not \"%2\"")
                .arg(COLUMN_NAME_WIDTH)
                .arg(name);
        ColumnRecord r;
        QString why;
        if (!CondFindColumn(c, name, r, why)) return QStringLiteral("conditions: ") + why;
        // This form takes its takeoff from the record, while the three-number form keeps the
        // column's present takeoff.
        return rangeProblem(QStringLiteral("the column condition \"") + r.name + QStringLiteral("\" of ") +
                                CondColumnPath(c) + QStringLiteral(" cannot be set: "),
                            number(r.takeoff).toDouble(), number(r.kilovolts).toDouble(),
                            number(r.beamCurrent).toDouble(), number(r.beamSize).toDouble());
    }
    QString e = ScriptArgCount(cmd, 3, 3);
    // With one argument handled above, 0, 2 or 4 or more arguments land here and get the usage
    // line instead of ScriptArgCount's text.
    if (!e.isEmpty()) return QStringLiteral("conditions takes KV NA SIZE or the NAME of a column condition");
    double v[3] = {};
    for (int i = 0; i < 3; ++i)
        if (!ScriptIsNumber(cmd.args[i], &v[i]))
            return QStringLiteral("conditions takes numbers (kilovolts, nA, microns), not \"%1\"").arg(cmd.args[i]);
    return rangeProblem(QString(), double(c.model.column.takeoff), v[0], v[1], v[2]);
}

bool conditions(Context& c, const ScriptCommand& cmd, bool)
{
    if (cmd.args.size() == 3) {
        // The arguments were checked as numbers by checkConditions, so toFloat is used without its
        // own check. Method 0 and the present ColumnConditionString are passed.
        CondSetColumn(c, c.model.column.takeoff, cmd.args[0].toFloat(), cmd.args[1].toFloat(), cmd.args[2].toFloat(), 0,
                      c.settings.ColumnConditionString);
        IODumpLog(c);
        return !c.ierror;
    }
    // A name of COLUMN.DAT: its values, and the name itself when the column
    // takes column condition strings.
    const QString name = cmd.args[0].trimmed();
    ColumnRecord r;
    QString why;
    if (!CondFindColumn(c, name, r, why)) {
        IOWarning(c, QStringLiteral("ScriptConditions"), why);
        return false;
    }
    // Method 1 sets the condition by name on instruments with column condition strings; 0 sends
    // the values only, as the log line says.
    const int method = c.settings.ColumnConditionPresent ? 1 : 0;
    CondSetColumn(c, float(number(r.takeoff).toDouble()), float(number(r.kilovolts).toDouble()),
                  float(number(r.beamCurrent).toDouble()), float(number(r.beamSize).toDouble()), method, name);
    // A failure inside CondSetColumn writes no log line.
    if (c.ierror) return false;
    IOWriteLog(c, QStringLiteral("Column condition ") + name + QStringLiteral(": takeoff ") + number(r.takeoff) +
                      QStringLiteral(", kilovolts ") + number(r.kilovolts) + QStringLiteral(", beam current ") +
                      number(r.beamCurrent) + QStringLiteral(" nA, beam size ") + number(r.beamSize) +
                      (method ? QStringLiteral(" microns, set by name")
                              : QStringLiteral(" microns, set as analytical conditions (no column condition strings "
                                               "on this instrument)")));
    IODumpLog(c);
    return true;
}

}  // namespace

ScriptEntries CondScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("conditions"), QStringLiteral("KV NA SIZE | NAME"),
                     QStringLiteral("sets kilovolts, beam current (nA) and beam size (microns), or the column "
                                    "condition NAME of the column condition table"),
                     checkConditions, conditions};
    // columns accepts no arguments at all: both the minimum and maximum argument count are 0.
    t << ScriptEntry{QStringLiteral("columns"), QString(),
                     QStringLiteral("lists the column condition table (COLUMN.DAT)"),
                     [](Context&, const ScriptCommand& cmd) { return ScriptArgCount(cmd, 0, 0); },
                     [](Context& c, const ScriptCommand&, bool) {
                         CondListColumns(c);
                         IODumpLog(c);
                         return !c.ierror;
                     }};
    return t;
}
