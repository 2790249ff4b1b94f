/*
 * Fills and reads the move window and the confirm window, and turns their entries into motor
 * requests or declared positions. Columns map to motors by number: spectrometer column i is motor
 * i + 1 and stage column i is the motor after the tunable spectrometers, and a column with no
 * motor gets 0 and is skipped everywhere. The move window's texts become rows of c.motion.request
 * through MoveGetMotorCrystalText, ready for MoveStartMove, while an element, line and crystal
 * choice yields a target text through MoveXrayUpdate. The confirm window instead hands the typed
 * positions and crystals to RealTimeSetMotor and the crystal set-up, moving nothing. Most entry
 * points clear c.ierror, run inside IOGuarded and return at the first step that sets it.
 */
#include "motion/CodeMOVEFORM.h"
#include "shell/Guarded.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "motion/CodeRECALB.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "xray/CodeXRAY.h"

#include <QFile>
#include <cmath>
#include <exception>

namespace {

// Stage columns follow the tunable spectrometers: with 4 tunable spectrometers and 3 stage motors,
// columns 0, 1 and 2 give motors 5, 6 and 7, and column 3 gives 0.
int stageMotorOf(Context& c, int column)
{
    return column < c.model.numberOfStageMotors ? c.model.numberOfTunableSpecs + 1 + column : 0;
}

// Column 0 is motor 1; a column beyond the tunable spectrometers gives 0.
int specMotorOf(Context& c, int column) { return column < c.model.numberOfTunableSpecs ? column + 1 : 0; }

QString positionText(Context& c, int motor)
{
    const float p = c.model.motors[motor].position;
    // The W motor is shown rounded to a whole number by MoveRoundW, so it matches the target a
    // move would use; other motors are auto-formatted.
    if (RealTimeIsWMotor(c, motor)) return MiscTextBox(MiscFormat(MoveRoundW(p), QStringLiteral("#######0")));
    return MiscTextBox(MiscAutoFormat(p));
}

// The crystals mounted on a spectrometer motor, and the index of the current one
// (the first when the current crystal is not mounted).
void fillCrystals(Context& c, int motor, MoveColumn& col)
{
    const ScalerRow& s = c.model.scalers[c.model.scalerOfMotor(motor)];
    col.crystals.clear();
    // Crystal slots count from 1 and are capped at MAXCRYS.
    for (int i = 1; i <= s.numberOfCrystals && i <= MAXCRYS; ++i) col.crystals << s.crystals[i];
    // An empty list leaves no selection (-1); otherwise the first crystal is chosen unless the
    // loop below finds the current one.
    col.crystalIndex = col.crystals.isEmpty() ? -1 : 0;
    for (int i = 0; i < col.crystals.size(); ++i)
        if (MiscStringsAreSame(col.crystals[i], c.model.motors[motor].crystal)) col.crystalIndex = i;
}

bool nothingInProgress(Context& c) { return !GateBusy(c); }

}  // namespace

// ============================================================================
// The move window

MoveEnables MoveGetEnables(Context& c)
{
    MoveEnables e;
    // A move, automation, an acquisition of this program (count, peak
    // centering, wavescan, calibration) or of another one of the suite.
    const bool busy = !nothingInProgress(c);
    const bool on = !busy;
    e.updatePositions = e.jogStage = e.jogSpectrometers = e.go = e.stage = e.xSpin = e.ySpin = on;
    e.positionGo = e.positionUpdate = on;
    // With a Faraday stage the beam buttons stay off, even when idle.
    e.beam = e.stageMapBeam = on && !c.settings.FaradayStagePresent;
    // The stage button also needs at least one stage bitmap.
    if (c.settings.StageBitMapCount == 0) e.stage = false;
    // Without stage motors every stage control is off regardless of the busy state.
    if (c.model.numberOfStageMotors == 0) {
        e.xSpin = e.ySpin = e.incrementSpin = e.incrementText = e.jogStage = e.positions = false;
    }
    return e;
}

void MoveSetEnables(Context& c)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("MoveSetEnables"), [&] { c.windows().moveSetEnables(); });
}

void MoveWindowRefresh(Context& c)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("MoveLoadMove"), [&] { c.windows().moveWindowRefresh(); });
}

void MoveUpdateForm(Context& c, MoveView& view)
{
    c.ierror = false;
    // Cleared first, so a caller can tell whether this pass showed positions.
    view.positionsShown = false;
    // During a quiet move the texts are not refreshed; positionsShown stays false.
    if (c.motion.quiet && c.flags.moving) return;
    for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
        MoveColumn& col = view.stage[i];
        col.motor = stageMotorOf(c, i);
        if (col.motor == 0) continue;
        col.label = c.model.motors[col.motor].label;
        col.text = positionText(c, col.motor);
    }
    for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
        MoveColumn& col = view.spec[i];
        col.motor = specMotorOf(c, i);
        if (col.motor == 0) continue;
        col.label = c.model.motors[col.motor].label;
        col.text = positionText(c, col.motor);
    }
    view.positionsShown = true;
}

void MoveLoadMove(Context& c, MoveView& view)
{
    const QString routine = QStringLiteral("MoveLoadMove");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        // The enables come first; an error there stops the whole load.
        MoveSetEnables(c);
        if (c.ierror) return;
        for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
            view.stage[i].motor = stageMotorOf(c, i);
            view.stage[i].textEnabled = view.stage[i].motor != 0;
        }
        view.stageBacklashEnabled = md.numberOfStageMotors > 0;
        view.specBacklashEnabled = md.numberOfTunableSpecs > 0;

        QStringList symbols;
        for (int z = 1; z <= MAXELM; ++z) symbols << md.elements[z].display;
        QStringList lines;
        for (int i = 0; i < MAXRAY; ++i) lines << md.xraySymbols[i];

        for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
            MoveColumn& col = view.spec[i];
            col.motor = specMotorOf(c, i);
            col.textEnabled = col.crystalEnabled = col.comboEnabled = col.motor != 0;
            col.elementItems.clear();
            col.xrayItems.clear();
            if (col.motor == 0) {
                col.crystals.clear();
                col.crystalIndex = -1;
                continue;
            }
            fillCrystals(c, col.motor, col);
            // The lists are offered only while the field is blank; a filled field gets an empty
            // list.
            if (col.elementText.trimmed().isEmpty()) col.elementItems = symbols;
            if (col.xrayText.trimmed().isEmpty()) col.xrayItems = lines;
            // The element and line stay blank until the operator chooses them:
            // the targets are plain positions until then (an element shown by
            // default would read as the line the spectrometer stands on).
            col.crystalEnabled = md.scalers[md.scalerOfMotor(col.motor)].flipFlag > 0;
        }
        view.stageBacklash = c.settings.StageBacklashFlag;
        view.specBacklash = c.settings.SpecBacklashFlag;

        MoveUpdateForm(c, view);
        if (c.ierror) return;
        // Both beam buttons are relabelled, the move window's and the stage map's.
        MoveUpdateFaraday(c, MoveBeamMoveWindow);
        if (c.ierror) return;
        MoveUpdateFaraday(c, MoveBeamStageMap);
    });
}

void MoveGetMotorCrystalText(Context& c, const MoveEntries& entries)
{
    const QString routine = QStringLiteral("MoveGetMotorCrystalText");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        // Every target must be wholly a number: a mistyped one ("5l.5") is
        // refused before anything is requested, never read as its leading digits.
        std::array<double, MAXMOTOR + 1> targets{};
        // Marks the motors that have a column; only those get a new target below.
        std::array<bool, MAXMOTOR + 1> shown{};
        auto read = [&](int motor, const QString& text) {
            shown[motor] = true;
            return MiscReadNumber(c, routine, QStringLiteral("Target position of motor ") + md.motors[motor].label.trimmed(),
                                  text, targets[motor]);
        };
        // The first unreadable text ends the routine before any request row is written, so no part
        // of the entries is requested.
        for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i)
            if (const int m = specMotorOf(c, i); m && !read(m, entries.spec[i])) return;
        for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i)
            if (const int m = stageMotorOf(c, i); m && !read(m, entries.stage[i])) return;
        for (int m = 1; m <= md.numberOfMotors() && m <= MAXMOTOR; ++m) {
            if (!shown[m]) continue;
            MoveRequestRow& r = c.motion.request[m];
            r.target = float(targets[m]);
            // A motor counts as requested only when its target differs from the present position
            // by more than the 0.00001 tolerance.
            r.requested = !MiscDifferenceIsSmall(r.target, md.motors[m].position, 0.00001);
        }

        // On hardware that moves all stage motors together, any requested stage motor after X also
        // marks X as requested.
        if (c.settings.MoveAllStageMotorsHardwarePresent && md.numberOfStageMotors >= 1) {
            for (int m = md.xMotor + 1; m <= md.numberOfMotors(); ++m)
                if (c.motion.request[m].requested) c.motion.request[md.xMotor].requested = true;
        }
        // W is rounded only once it is requested, the same rounding the window shows.
        if (md.numberOfStageMotors >= 4 && c.motion.request[md.wMotor].requested)
            c.motion.request[md.wMotor].target = MoveRoundW(c.motion.request[md.wMotor].target);

        for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
            const int m = specMotorOf(c, i);
            if (m == 0) continue;
            MoveRequestRow& r = c.motion.request[m];
            // The target crystal defaults to the present one; a different chosen crystal requests
            // the motor even when its position is unchanged.
            r.targetCrystal = md.motors[m].crystal;
            if (!entries.crystals[i].isEmpty()) r.targetCrystal = entries.crystals[i];
            if (!MiscStringsAreSame(r.targetCrystal, md.motors[m].crystal)) r.requested = true;
        }
    });
}

bool MoveElementUpdate(Context& c, int column, const QString& element, QString& xray)
{
    c.ierror = false;
    Q_UNUSED(column);
    // IPOS1 returns 0 for a symbol not in the list, so an unknown element leaves xray untouched.
    const int z = IPOS1(MAXELM, element, c.model.elementSymbols());
    if (z == 0) return false;
    xray = c.model.elements[z].xray;
    return true;
}

bool MoveXrayUpdate(Context& c, int column, const QString& element, const QString& xray, const QString& crystal,
                    QString& target, QString* why)
{
    bool changed = false;
    c.ierror = false;
    if (why) why->clear();
    IOGuarded(c, QStringLiteral("MoveXrayUpdate"), [&] {
        const Model& md = c.model;
        // The column number is taken as the motor, so only spectrometer columns can get a target.
        const int motor = column + 1;
        // Each failed lookup returns quietly with changed false and the target text as it was.
        if (!md.isSpectrometerMotor(motor)) return;
        if (IPOS1(MAXELM, element, md.elementSymbols()) == 0) return;
        const int line = IPOS1(MAXRAY, xray, md.xraySymbols);
        if (line == 0) return;
        if (IPOS1(MAXCRYSTYPE, crystal, md.crystalNames()) == 0) return;
        QString x = xray;
        float kev = 0.0f, lambda = 0.0f;
        XrayGetKevLambda(c, element, x, kev, lambda);
        if (c.ierror) return;
        const CrystalParameters p = MiscGetCrystalParameters(c, crystal);
        if (c.ierror) return;
        // The position comes from the crystal's 2d and k and the line's wavelength.
        float position = XrayCalculatePositions(c, 0, motor, 1, p.twoD, p.k, lambda);
        if (c.ierror) return;
        if (c.settings.UseMultiplePeakCalibrationOffset) {
            // The line index is passed 0-based (line - 1) because IPOS1 counts from 1.
            position = XrayCalculateActualPosition(c, line - 1, motor, crystal, position);
            if (c.ierror) return;
        }
        const bool inBounds = MiscMotorInBounds(c, motor, position);
        if (c.ierror) return;
        if (!inBounds) {
            // The target stays as it was; the operator is told why.
            const MotorRow& mr = md.motors[motor];
            if (why)
                *why = element.trimmed() + QLatin1Char(' ') + xray.trimmed() + QStringLiteral(" on ") + crystal.trimmed() +
                       (std::isfinite(position) && position > 0.0f
                            ? QStringLiteral(" lies at ") + MiscStr(position).trimmed() + QStringLiteral(", outside")
                            : QStringLiteral(" cannot be reached: it lies outside")) +
                       QStringLiteral(" the travel of ") + mr.label.trimmed() + QStringLiteral(" (") +
                       MiscStr(mr.lowLimit).trimmed() + QStringLiteral(" to ") + MiscStr(mr.highLimit).trimmed() +
                       QStringLiteral("); choose another crystal or line");
            return;
        }
        // The target text is written only on success.
        target = MiscStr(position).trimmed();
        changed = true;
    });
    return changed;
}

bool MoveCrystalUpdate(Context& c, int column, const QString& element, const QString& xray, const QString& crystal,
                       QString& target, QString* why)
{
    c.ierror = false;
    if (why) why->clear();
    const Model& md = c.model;
    // Both element and line must be known; otherwise nothing changes and false is returned.
    if (IPOS1(MAXELM, element, md.elementSymbols()) == 0 || IPOS1(MAXRAY, xray, md.xraySymbols) == 0) return false;
    if (MoveXrayUpdate(c, column, element, xray, crystal, target, why)) return true;
    // A failed calculation for the new crystal is not kept as an error: the target is simply
    // cleared below.
    c.ierror = false;
    // Returns true only when something changed: e.g. a target of 45.2 whose line is out of reach
    // on the new crystal becomes blank and true is returned, while an already blank target returns
    // false.
    if (target.isEmpty()) return false;
    target.clear();
    return true;
}

void MoveFreeClear(Context& c)
{
    const QString routine = QStringLiteral("MoveFreeClear");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        // Asks first, with No as the default button.
        const int answer = c.ui().msgBox(
            QStringLiteral("Are you sure you want to clear the interface buffers and stop all motor motion?"),
            Mb::YesNo + Mb::Question + Mb::DefaultButton2, QStringLiteral("Free/Clear"));
        if (answer != Mb::IdYes) return;
        const QString process = MiscFindFile(c.paths.programDir, QStringLiteral("PROCESS.DAT"));
        // Deletes PROCESS.DAT when present.
        if (QFile::exists(process)) QFile::remove(process);
        // Any running wait or activity sees the stop request.
        for (int i = 0; i < 3; ++i) {
            c.flags.stopRequest = true;
            MiscDoEvents(c, 1);
        }
        c.flags.stopRequest = false;
        // Order: clear the interface string, stop all motors, then free them; each step stops the
        // routine on error.
        RealTimeStringClear(c);
        if (c.ierror) return;
        RealTimeStopAllMotors(c);
        if (c.ierror) return;
        RealTimeFreeAllMotors(c);
    });
}

bool MoveActivate(Context& c)
{
    MoveSetEnables(c);
    // The window cannot be activated while anything is in progress.
    if (c.ierror || !nothingInProgress(c)) return false;
    const int type = c.model.interfaceType;
    // For interface types other than 3 and 4 all positions are read fresh before the window is
    // used.
    if (type != 3 && type != 4) {
        RealTimeGetAllPositions(c);
        if (c.ierror) return false;
    }
    return true;
}

void MoveStageSpin(Context& c, int axis, bool up, const QString& incrementText)
{
    c.ierror = false;
    const Model& md = c.model;
    const int motor = axis == 1 ? md.xMotor : md.yMotor;
    // Axis 1 is X and any other axis Y; an axis beyond the stage motors present does nothing.
    if (md.numberOfStageMotors < axis) return;
    double typed = 0.0;
    if (!MiscReadNumber(c, QStringLiteral("MoveStageSpin"), QStringLiteral("Increment"), incrementText, typed)) return;
    float increment = float(typed);
    if (!up) increment = -increment;
    const bool reverse = axis == 1 ? c.settings.JoyStickXPolarity : c.settings.JoyStickYPolarity;
    // Down negates the increment and a set polarity flag negates it again: up with X polarity
    // reversed sends a negative increment.
    if (reverse) increment = -increment;
    // Waits until the motor has stopped.
    MoveMotorIncrement(c, true, motor, increment);
}

float MoveDefaultIncrement(Context& c)
{
    // Without stage motors the default increment is 0.
    if (c.model.numberOfStageMotors < 1) return 0.0f;
    const MotorRow& x = c.model.motors[c.model.xMotor];
    // One two-thousandth of X's travel: limits -25000 to 25000 give 25; fabs keeps it positive
    // even if the limits are swapped.
    return std::fabs(x.highLimit - x.lowLimit) / 2000.0f;
}

// Shown with five decimals.
QString MoveIncrementText(float increment) { return MiscTextBox(MiscFormat(increment, QStringLiteral("##.00000"))); }

QString MoveIncrementSpin(Context& c, const QString& incrementText, bool up)
{
    double typed = 0.0;
    if (!MiscReadNumber(c, QStringLiteral("MoveIncrementSpin"), QStringLiteral("Increment"), incrementText, typed))
        return incrementText;
    const float v = float(typed);
    // Each spin changes the value by a tenth of itself: 1.0 becomes 1.1 up or 0.9 down, a negative
    // value grows away from 0 on up, and 0 stays 0.
    return MoveIncrementText(up ? v + v * 0.1f : v - v * 0.1f);
}

// ============================================================================
// The confirm window

void MoveLoad(Context& c, MoveView& view)
{
    const QString routine = QStringLiteral("MoveLoad");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        Model& md = c.model;
        // Crystal positions are read first, then each spectrometer's current crystal, so
        // fillCrystals below selects the crystal actually in place.
        RecalbGetCrystalPositionsOnly(c);
        if (c.ierror) return;
        // Only spectrometer motors carry a crystal: the numbers after the
        // tunable spectrometers are stage motors.
        for (int m = 1; m <= md.numberOfTunableSpecs; ++m) {
            RealtimeGetCrystalPosition(c, m, md.motors[m].crystal);
            if (c.ierror) return;
        }
        for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i) {
            MoveColumn& col = view.stage[i];
            col.motor = stageMotorOf(c, i);
            // Position texts are editable unless the matching read-only setting is on.
            col.textEnabled = col.motor != 0 && !c.settings.ReadOnlyStagePositions;
        }
        for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
            MoveColumn& col = view.spec[i];
            col.motor = specMotorOf(c, i);
            col.textEnabled = col.motor != 0 && !c.settings.ReadOnlySpecPositions;
            col.crystalEnabled = col.motor != 0;
            col.crystals.clear();
            col.crystalIndex = -1;
            if (col.motor != 0) fillCrystals(c, col.motor, col);
        }
        MoveUpdateForm(c, view);
    });
}

void MoveLoad(Context& c)
{
    MoveView view;
    MoveLoad(c, view);
    // The window is refreshed only after a load without error.
    if (c.ierror) return;
    MoveWindowRefresh(c);
}

void MoveSave(Context& c, const MoveEntries& entries)
{
    const QString routine = QStringLiteral("MoveSave");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        Model& md = c.model;
        // Finds the entry of the column showing this motor; a motor with no column gets an empty
        // text.
        auto entryOf = [&](int motor) {
            for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i)
                if (specMotorOf(c, i) == motor) return entries.spec[i];
            for (int i = 0; i < MOVE_STAGE_COLUMNS; ++i)
                if (stageMotorOf(c, i) == motor) return entries.stage[i];
            return QString();
        };
        for (int m = 1; m <= md.numberOfMotors(); ++m) {
            MotorRow& r = md.motors[m];
            // What the operator sees is what is declared: the number in the
            // text, also when it was left as shown; a text that is not wholly a
            // number is refused.
            double typed = 0.0;
            // Motors are taken in number order and the first refused one ends the routine, so
            // motors before it have already been set.
            if (!MiscReadNumber(c, routine, QStringLiteral("Position of motor ") + r.label.trimmed(), entryOf(m), typed))
                return;
            const float value = float(typed);
            // Written as a negated range test so a NaN value is also refused.
            if (!(value >= r.lowLimit && value <= r.highLimit)) {
                IOWarning(c, routine,
                          QStringLiteral("Motor position ") + MiscStr(value) + QStringLiteral(" is out of range for motor ") +
                              r.label + QStringLiteral(" (must be between ") + MiscStr(r.lowLimit) +
                              QStringLiteral(" and ") + MiscStr(r.highLimit) + QStringLiteral(")"));
                return;
            }
            RealTimeSetMotor(c, m, value);
            if (c.ierror) return;
        }
        // Crystals are assigned only after every position has been accepted; a blank choice keeps
        // the present crystal.
        for (int i = 0; i < MOVE_SPEC_COLUMNS; ++i) {
            const int m = specMotorOf(c, i);
            if (m != 0 && !entries.crystals[i].isEmpty()) md.motors[m].crystal = entries.crystals[i];
        }
        // The crystal motor positions are then set from the new crystals.
        RecalbGetSetCrystalMotorPositions(c, 2);
    });
}
