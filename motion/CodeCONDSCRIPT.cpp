// The console commands of the analytical conditions: conditions, columns.
#include "config/CodeMISC.h"
#include "motion/CodeCOND.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

QString checkConditions(Context& c, const ScriptCommand& cmd)
{
    if (cmd.args.size() == 1) {
        const QString& name = cmd.args[0];
        if (name.trimmed().size() > COLUMN_NAME_WIDTH)
            return QStringLiteral("conditions: a column condition name has at most %1 characters, not \"%2\"")
                .arg(COLUMN_NAME_WIDTH)
                .arg(name);
        ColumnRecord r;
        QString why;
        return CondFindColumn(c, name, r, why) ? QString() : QStringLiteral("conditions: ") + why;
    }
    QString e = ScriptArgCount(cmd, 3, 3);
    if (!e.isEmpty()) return QStringLiteral("conditions takes KV NA SIZE or the NAME of a column condition");
    for (const QString& v : cmd.args)
        if (!ScriptIsNumber(v)) return QStringLiteral("conditions takes numbers (kilovolts, nA, microns), not \"%1\"").arg(v);
    return QString();
}

QString number(const QString& text)
{
    double v = 0.0;
    MotionWholeNumber(text, v);
    return QString::number(v);
}

bool conditions(Context& c, const ScriptCommand& cmd, bool)
{
    if (cmd.args.size() == 3) {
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
    const int method = c.settings.ColumnConditionPresent ? 1 : 0;
    CondSetColumn(c, float(number(r.takeoff).toDouble()), float(number(r.kilovolts).toDouble()),
                  float(number(r.beamCurrent).toDouble()), float(number(r.beamSize).toDouble()), method, name);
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
