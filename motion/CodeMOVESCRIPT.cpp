// The console commands of motion: where, move, moveto, stage, crystal.
#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "motion/CodeMOVEFORM.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

#include <array>

namespace {

// Builds two CR LF-joined rows, one of MiscRight labels and one of MiscAutoFormat positions. The
// rows cover motors 1 to numberOfMotors in the same order, so each value sits under the label of
// its motor.
QString positionsText(Context& c)
{
    QString labels, values;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        labels += MiscRight(c.model.motors[m].label);
        values += MiscAutoFormat(c.model.motors[m].position);
    }
    return labels + QStringLiteral("\r\n") + values;
}

bool where(Context& c, const ScriptCommand&, bool)
{
    RealTimeGetAllPositions(c);
    // A failed read ends the command before anything is logged, so positions that were not just
    // read are never written as if they were.
    if (c.ierror) return false;
    IOWriteLog(c, positionsText(c));
    QString crystals = QStringLiteral("Crystals:");
    // Only motors 1 to numberOfTunableSpecs carry a crystal, so the stage motors that follow them
    // are left out of this line.
    for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m)
        crystals += QLatin1Char(' ') + c.model.motors[m].label + QStringLiteral(" \"") + c.model.motors[m].crystal + QLatin1Char('"');
    IOWriteLog(c, crystals);
    const ColumnConditions& k = c.model.column;
    IOWriteLog(c, QStringLiteral("Column conditions: takeoff") + MiscStr(k.takeoff) + QStringLiteral(", kilovolts") +
                      MiscStr(k.kilovolts) + QStringLiteral(", beam current") + MiscStr(k.beamCurrent) +
                      QStringLiteral(" nA, beam size") + MiscStr(k.beamSize) + QStringLiteral(" microns"));
    IOWriteLog(c, QStringLiteral("Beam: ") + (c.flags.beamOn ? QStringLiteral("on") : QStringLiteral("off (Faraday cup in or beam blanked)")));
    IODumpLog(c);
    return true;
}

// The move commands load the move request from the present positions, set
// their targets and run the move engine.
bool loadAndMove(Context& c, bool fast, const std::function<bool()>& load)
{
    // Everything the command itself adds to the request comes after this load, and the engine runs
    // only when both the load and the command's own step leave no error.
    MoveLoadCurrent(c);
    if (c.ierror) return false;
    // A load step that returns false, such as a line position that cannot be found, stops the
    // command with the request loaded but no move run.
    if (!load() || c.ierror) return false;
    return ScriptRunMove(c, fast);
}

// Checks every pair before anything moves and gives back the first problem found; an empty text
// means the command is accepted.
QString checkMove(Context& c, const ScriptCommand& cmd)
{
    const QStringList& a = cmd.args;
    // An odd count means a motor has no position, for example "move 3 1000 X"; such a command is
    // refused as a whole.
    if (a.isEmpty() || a.size() % 2 != 0) return QStringLiteral("move takes pairs of a motor and a position");
    for (int i = 0; i < a.size(); i += 2) {
        const int m = ScriptMotorOf(c, a[i]);
        if (m == 0) return QStringLiteral("no motor \"%1\"").arg(a[i]);
        double position = 0.0;
        if (!ScriptIsNumber(a[i + 1], &position)) return QStringLiteral("\"%1\" is not a position").arg(a[i + 1]);
        // Each target is checked against its motor's limits, so one out-of-range pair refuses the
        // whole command and none of its motors move.
        const QString e = ScriptLimitProblem(c, m, position);
        if (!e.isEmpty()) return QStringLiteral("move: ") + e;
    }
    return QString();
}

QString checkMoveto(Context& c, const ScriptCommand& cmd)
{
    const QStringList& a = cmd.args;
    // Exactly three arguments: the spectrometer, the element and the line, checked in that order.
    QString e = ScriptArgCount(cmd, 3, 3);
    if (!e.isEmpty()) return e;
    if (ScriptSpectrometerOf(c, a[0]) == 0) return QStringLiteral("no spectrometer motor \"%1\"").arg(a[0]);
    if (ScriptElementOf(c, a[1]) == 0) return QStringLiteral("no element \"%1\"").arg(a[1]);
    if (ScriptLineOf(c, a[2]) == 0) return QStringLiteral("no x-ray line \"%1\" (ka, kb, la, lb, ma, mb)").arg(a[2]);
    e = ScriptLineProblem(c, ScriptSpectrometerOf(c, a[0]), a[1], a[2]);
    // An empty text (no problem) is given back unchanged; any other text gets the command's name
    // in front.
    return e.isEmpty() ? e : QStringLiteral("moveto: ") + e;
}

QString checkStage(Context& c, const ScriptCommand& cmd)
{
    QString e = ScriptArgCount(cmd, 2, 4);
    if (!e.isEmpty()) return e;
    // The count is capped by the instrument's stage motors, so "stage X Y Z" is refused when the
    // instrument has only two.
    if (cmd.args.size() > c.model.numberOfStageMotors)
        return QStringLiteral("stage takes at most %1 positions on this instrument").arg(c.model.numberOfStageMotors);
    for (int i = 0; i < cmd.args.size(); ++i) {
        double position = 0.0;
        if (!ScriptIsNumber(cmd.args[i], &position)) return QStringLiteral("\"%1\" is not a position").arg(cmd.args[i]);
        // Stage argument i belongs to motor numberOfTunableSpecs + 1 + i. For example, with four
        // tunable spectrometers X is motor 5 and Y is motor 6.
        e = ScriptLimitProblem(c, c.model.numberOfTunableSpecs + 1 + i, position);
        if (!e.isEmpty()) return QStringLiteral("stage: ") + e;
    }
    return QString();
}

// The mounted crystal of that name on a spectrometer motor, or empty.
QString mountedCrystal(Context& c, int motor, const QString& name)
{
    // Searches slots 1 to numberOfCrystals of the spectrometer's scaler row, never past MAXCRYS.
    // It gives back the row's own text, so the request carries the mounted name rather than the
    // typed one.
    const ScalerRow& row = c.model.scalers[c.model.scalerOfMotor(motor)];
    for (int i = 1; i <= row.numberOfCrystals && i <= MAXCRYS; ++i)
        if (MiscStringsAreSame(row.crystals[i], name)) return row.crystals[i];
    return QString();
}

QString checkCrystal(Context& c, const ScriptCommand& cmd)
{
    QString e = ScriptArgCount(cmd, 2, 2);
    if (!e.isEmpty()) return e;
    const int m = ScriptSpectrometerOf(c, cmd.args[0]);
    if (m == 0) return QStringLiteral("no spectrometer motor \"%1\"").arg(cmd.args[0]);
    const QString crystal = mountedCrystal(c, m, cmd.args[1]);
    // The checker does more than check: on success it also records the planned crystal, which
    // later lines of the script and this command's flip test see.
    if (crystal.isEmpty()) return QStringLiteral("crystal \"%1\" is not mounted on spectrometer %2").arg(cmd.args[1]).arg(m);
    // A change needs the spectrometer's crystal flipping (the move engine refuses it otherwise).
    if (!MiscStringsAreSame(crystal, ScriptPlannedCrystal(c, m)) && c.model.scalers[c.model.scalerOfMotor(m)].flipFlag == 0)
        return QStringLiteral("crystal: crystal flipping is not available on spectrometer %1").arg(m);
    // The lines after this one find the spectrometer on that crystal.
    ScriptPlanCrystal(c, m, crystal);
    return QString();
}

}  // namespace

// Each entry holds the name, the argument usage, the help text, the checker and the runner. Every
// runner except where goes through loadAndMove.
ScriptEntries MoveScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("where"), QString(),
                     QStringLiteral("reads and logs every motor position, the crystals, the column conditions and the beam state"),
                     [](Context&, const ScriptCommand& cmd) { return ScriptArgCount(cmd, 0, 0); }, where};
    t << ScriptEntry{QStringLiteral("move"), QStringLiteral("MOTOR POSITION [MOTOR POSITION ...]"),
                     QStringLiteral("moves motors (number or label) to positions, through the move engine"), checkMove,
                     [](Context& c, const ScriptCommand& cmd, bool fast) {
                         return loadAndMove(c, fast, [&] {
                             for (int i = 0; i < cmd.args.size(); i += 2)
                                 MoveLoadMotor(c, ScriptMotorOf(c, cmd.args[i]), cmd.args[i + 1].toFloat());
                             return true;
                         });
                     }};
    t << ScriptEntry{QStringLiteral("moveto"), QStringLiteral("MOTOR ELEMENT LINE"),
                     QStringLiteral("moves a spectrometer to an element's line on its present crystal"), checkMoveto,
                     [](Context& c, const ScriptCommand& cmd, bool fast) {
                         return loadAndMove(c, fast, [&] {
                             const int m = ScriptSpectrometerOf(c, cmd.args[0]);
                             float position = 0.0f;
                             // When no position can be found for the line on the present crystal,
                             // false is given back and nothing is loaded for the motor.
                             if (!ScriptLinePosition(c, m, cmd.args[1], cmd.args[2], position)) return false;
                             MoveLoadMotor(c, m, position);
                             return true;
                         });
                     }};
    t << ScriptEntry{QStringLiteral("stage"), QStringLiteral("X Y [Z [W]]"), QStringLiteral("moves the stage axes"), checkStage,
                     [](Context& c, const ScriptCommand& cmd, bool fast) {
                         return loadAndMove(c, fast, [&] {
                             // Index 0 is unused, so the axes sit at 1 to 4. MoveLoadStageArray
                             // fills the array first, so any axis without an argument keeps the
                             // value it loaded.
                             std::array<float, 5> p{};
                             MoveLoadStageArray(c, p);
                             if (c.ierror) return false;
                             // Argument i goes to p[i + 1]. For example, "stage 10 20" sets p[1]
                             // and p[2] and leaves p[3] and p[4] as loaded.
                             for (int i = 0; i < cmd.args.size(); ++i) p[size_t(i) + 1] = cmd.args[i].toFloat();
                             MoveLoadStage(c, p);
                             return true;
                         });
                     }};
    t << ScriptEntry{QStringLiteral("crystal"), QStringLiteral("MOTOR NAME"),
                     QStringLiteral("changes a spectrometer's crystal (through the flip position when needed)"), checkCrystal,
                     [](Context& c, const ScriptCommand& cmd, bool fast) {
                         return loadAndMove(c, fast, [&] {
                             const int m = ScriptSpectrometerOf(c, cmd.args[0]);
                             // Only the crystal is asked for here. The motor's position stays as
                             // MoveLoadCurrent loaded it, and the move engine carries out any
                             // flip.
                             MoveRequestRow& r = c.motion.request[m];
                             r.requested = true;
                             r.targetCrystal = mountedCrystal(c, m, cmd.args[1]);
                             return true;
                         });
                     }};
    return t;
}
