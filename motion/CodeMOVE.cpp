/*
 * Runs motor moves as a state machine that the position timer advances one step per tick. A
 * request is prepared in c.motion.request, with MoveLoadCurrent first resetting every row to the
 * present position. startMove checks the request, resets every row to MoveCrystalFlip, records
 * start positions and raises the moving flag. Each tick, MoveDoMove passes every unfinished motor
 * to MoveDoMotorCrystal, which takes it through an optional crystal flip, the move, its wait and
 * backlash. Once none remain, moveStopBody clears the engine; it also serves requested stops and
 * failed starts. StepScope and c.motion.inStep keep a tick that arrives during a step's wait from
 * re-entering the engine.
 */
#include "motion/CodeMOVE.h"
#include "shell/Guarded.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVEFORM.h"
#include "motion/CodeRECALB.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "xray/Sample.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

// Marks a step or stop of the engine as running for its duration. A position
// timer tick that comes in while the engine waits inside a real-time operation
// (a backlash pass, a crystal change) then leaves the engine alone; the outer
// tick carries on once the wait is over.
class StepScope {
public:
    // The destructor clears the flag on every exit from the scope, including by exception.
    explicit StepScope(Context& c) : c_(c) { c_.motion.inStep = true; }
    ~StepScope() { c_.motion.inStep = false; }
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

private:
    Context& c_;
};

QString limitsText(const MotorRow& m)
{
    return QStringLiteral(" (must be between ") + MiscStr(m.lowLimit) + QStringLiteral(" and ") +
           MiscStr(m.highLimit) + QStringLiteral(")");
}

QString flipUnavailable(int motor)
{
    return QStringLiteral("Crystal flipping is not available on spectrometer ") + MiscStr(motor) +
           QStringLiteral(". ") +
           QStringLiteral("Please flip the crystal manually, update the current crystal positions and try again.");
}

bool crystalChanges(Context& c, int motor)
{
    // True when the target crystal name differs from the mounted one, compared through
    // MiscStringsAreSame.
    return !MiscStringsAreSame(c.motion.request[motor].targetCrystal, c.model.motors[motor].crystal);
}

// The status window's text while it is open, without clearing the stop request
// as opening it does.
void showProgress(Context& c, const QString& text)
{
    // Sets the status fields directly instead of reopening the status window, so a pending stop
    // request survives.
    c.rt.statusVisible = true;
    c.rt.statusText = text;
    c.windows().statusShow(text);
}

// Checks everything that can be checked before anything moves. A refusal is
// reported with the real-time layer's wording and sets the error flag.
bool requestIsPossible(Context& c)
{
    const QString routine = QStringLiteral("MoveStartMove");
    const Model& md = c.model;
    // Requested motors are checked against their limits and for a non-finite target. The crystal
    // checks also apply to unrequested spectrometer motors whose target crystal differs from the
    // mounted one.
    for (int m = 1; m <= md.numberOfMotors(); ++m) {
        const MoveRequestRow& r = c.motion.request[m];
        const MotorRow& row = md.motors[m];
        if (r.requested) {
            const bool inBounds = MiscMotorInBounds(c, m, r.target);
            // The limit check itself can fail, and that failure ends the check.
            if (c.ierror) return false;
            if (!inBounds || !std::isfinite(r.target)) {
                IOWarning(c, routine,
                          QStringLiteral("Motor position ") + MiscStr(r.target) +
                              QStringLiteral(" to move to is out of limits for motor ") + row.label + limitsText(row));
                return false;
            }
        }
        if (!md.isSpectrometerMotor(m) || !crystalChanges(c, m)) continue;
        const int scaler = md.scalerOfMotor(m);
        // A flipFlag of 0 means this spectrometer cannot change crystal, so the whole request is
        // refused.
        if (md.scalers[scaler].flipFlag == 0) {
            IOWarning(c, routine, flipUnavailable(m));
            return false;
        }
        if (r.targetCrystal.trimmed().isEmpty()) {
            IOWarning(c, routine, QStringLiteral("Crystal name on spectrometer ") + MiscStr(m) + QStringLiteral(" is blank"));
            return false;
        }
        const int index = MiscGetCrystalIndex(c, scaler, r.targetCrystal);
        if (c.ierror) return false;
        // An index of 0 means the name is not a crystal of this scaler.
        if (index == 0) {
            IOWarning(c, routine, QStringLiteral("Crystal ") + r.targetCrystal +
                                      QStringLiteral(" is not a valid crystal for spectrometer ") + MiscStr(m));
            return false;
        }
    }
    return true;
}

void moveStopBody(Context& c);

// The acquisition (other than a move) in progress, as the refusal names it;
// empty when there is none.
QString acquisitionInProgress(const Flags& f)
{
    // Only the first raised flag is named, in this order.
    if (f.counting) return QStringLiteral("a count");
    if (f.peaking) return QStringLiteral("a peak centering");
    if (f.wavescan) return QStringLiteral("a wavescan");
    if (f.calibrating) return QStringLiteral("a calibration run");
    if (f.phaScanning) return QStringLiteral("a PHA scan");
    return QString();
}

void startMove(Context& c, bool quiet, bool activityMove);

}  // namespace

// ============================================================================
// Decisions

QString MoveStateName(int state)
{
    // Names feed the progress text; any other state, such as MoveDone, gives an empty name.
    switch (state) {
    case MoveCrystalFlip: return QStringLiteral("Move Crystal Flip");
    case MoveWaitCrystalFlip: return QStringLiteral("Wait Move Crystal Flip");
    case MoveFlipCrystal: return QStringLiteral("Flip Crystal");
    case MoveWaitFlipCrystal: return QStringLiteral("Wait Flip Crystal");
    case MoveMotor: return QStringLiteral("Move Motor");
    case MoveWaitMotor: return QStringLiteral("Wait Move Motor");
    default: return QString();
    }
}

// Flag 2 always goes to flipPosition. Flag 3 goes there only from below: flipPosition 10 with
// current 5 gives 10, and with current 12 gives 12. Flag 4 is the mirror case: current 12 gives
// 10. Other flags keep the current position.
float MoveFlipTarget(int flipFlag, float flipPosition, float current)
{
    switch (flipFlag) {
    case 2: return flipPosition;
    case 3: return current < flipPosition ? flipPosition : current;
    case 4: return current > flipPosition ? flipPosition : current;
    default: return current;
    }
}

// Rounds half up: 2.5 gives 3, and -2.5 gives -2.
float MoveRoundW(float target) { return float(std::floor(double(target) + 0.5)); }

// ============================================================================
// Preparing a request

void MoveLoadCurrent(Context& c)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("MoveLoadCurrent"), [&] {
        Model& md = c.model;
        // Every motor is read from the hardware before any row is reset. A failure there leaves
        // the rows as they were.
        for (int m = 1; m <= md.numberOfMotors(); ++m) {
            RealTimeGetMotorPosition(c, m);
            if (c.ierror) return;
        }
        // All MAXMOTOR rows are reset to not requested, targeting the present position, so a
        // following request moves only what it then marks.
        for (int m = 1; m <= MAXMOTOR; ++m) {
            MoveRequestRow& r = c.motion.request[m];
            r.requested = false;
            r.target = md.motors[m].position;
            r.targetCrystal = md.isSpectrometerMotor(m) ? md.motors[m].crystal : QString();
        }
    });
}

void MoveLoadMotor(Context& c, int motor, float position)
{
    c.ierror = false;
    // Only motors 1 to numberOfMotors can be requested.
    if (motor < 1 || motor > c.model.numberOfMotors()) {
        IOWarning(c, QStringLiteral("MoveLoadMotor"), QStringLiteral("Invalid motor number"));
        return;
    }
    c.motion.request[motor].requested = true;
    c.motion.request[motor].target = position;
}

void MoveLoadStage(Context& c, const std::array<float, 5>& positions)
{
    c.ierror = false;
    const Model& md = c.model;
    // positions[1..4] (index 0 unused) go to the motors after the tunable spectrometers. For
    // example, with 5 spectrometers and 3 stage motors, positions[1..3] target motors 6 to 8.
    for (int i = 1; i <= md.numberOfStageMotors && i <= 4; ++i) {
        MoveRequestRow& r = c.motion.request[md.numberOfTunableSpecs + i];
        r.requested = true;
        r.target = positions[i];
    }
}

void MoveLoadStageArray(Context& c, std::array<float, 5>& positions)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("MoveLoadStageArray"), [&] {
        const Model& md = c.model;
        for (int i = 1; i <= md.numberOfStageMotors && i <= 4; ++i) {
            const int m = md.numberOfTunableSpecs + i;
            RealTimeGetMotorPosition(c, m);
            if (c.ierror) return;
            positions[i] = md.motors[m].position;
        }
    });
}

bool MoveIsStageMotion(Context& c)
{
    const Model& md = c.model;
    // Stage motion means any requested motor numbered after the tunable spectrometers.
    for (int m = md.numberOfTunableSpecs + 1; m <= md.numberOfMotors(); ++m)
        if (c.motion.request[m].requested) return true;
    return false;
}

// ============================================================================
// Running a move

void MoveRegisterActivity(Context& c)
{
    // These are the hooks through which the AcqMoving activity runs and stops the move.
    c.rt.activities[AcqMoving].step = [](Context& ctx) { MoveDoMove(ctx); };
    c.rt.activities[AcqMoving].stop = [](Context& ctx) { MoveStop(ctx); };
}

void MoveStartMove(Context& c, bool quiet) { startMove(c, quiet, false); }

void MoveStartActivityMove(Context& c, bool quiet) { startMove(c, quiet, true); }

namespace {

void startMove(Context& c, bool quiet, bool activityMove)
{
    const QString routine = QStringLiteral("MoveStartMove");
    c.ierror = false;
    // The last line of defence, whatever a window or a command does: the
    // spectrometers and the stage stay where an acquisition put them. Only the
    // running activity itself may move them as one of its own steps.
    if (!activityMove && !GateStart(c, routine)) return;
    GateOperation starting(c, GateActivity::Move);
    // prepared means the engine's state now belongs to this move; started means moveStopBody must
    // undo it.
    bool prepared = false;  // the engine's flags belong to this move
    bool started = false;   // the position timer would run it
    IOGuarded(c, routine, [&] {
        Model& md = c.model;
        // All stage axes go in one command: X takes part whenever another axis moves.
        if (c.settings.MoveAllStageMotorsHardwarePresent && md.numberOfStageMotors >= 1 && MoveIsStageMotion(c))
            c.motion.request[md.xMotor].requested = true;
        if (!requestIsPossible(c)) return;

        MoveRegisterActivity(c);
        prepared = true;
        c.motion.quiet = quiet;
        // Every row is reset, requested or not. startPosition is what MoveGetProgress measures
        // distance from.
        for (int m = 1; m <= MAXMOTOR; ++m) {
            c.motion.request[m].state = MoveCrystalFlip;
            c.motion.startPosition[m] = md.motors[m].position;
        }
        c.motion.ticks = 0;
        c.motion.startTime = c.clock().now();

        c.motion.stageMove = MoveIsStageMotion(c);
        // A stage move first calls RealTimeFaraday(c, 1) and then refreshes the beam buttons of
        // both windows.
        if (c.motion.stageMove) {
            RealTimeFaraday(c, 1);
            if (c.ierror) return;
            MoveUpdateFaraday(c, MoveBeamMoveWindow);
            if (c.ierror) return;
            MoveUpdateFaraday(c, MoveBeamStageMap);
            if (c.ierror) return;
        }
        if (!quiet && !GateAutomation(c)) RealTimeStatusShow(c, QString());

        // Raised before MoveSetEnables so the window's enables see a running move.
        c.flags.moving = true;
        started = true;
        if (!quiet) {
            MoveSetEnables(c);
            if (c.ierror) return;
        }
        RealtimeProcessFlagsSet(c, 2, 1);
    });
    // Returns on success, or on a failure that came before any engine state changed, since there
    // is then nothing to undo.
    if (!c.ierror || !prepared) return;
    // A start that failed is not left for the position timer to carry out: the
    // move ends as a failed move does, and the failure stays reported.
    if (started) {
        // StepScope stops a timer tick from stepping the engine while it is being stopped.
        StepScope scope(c);
        moveStopBody(c);
    }
    c.motion.quiet = false;
    c.motion.stageMove = false;
    // moveStopBody leaves the error flag to its own result; forcing it true keeps the start
    // reported as failed.
    c.ierror = true;
}

}  // namespace

// m is the motor and s its scaler row; MoveDoMove passes m + numberOfFixedSpecs.
void MoveDoMotorCrystal(Context& c, int m, int s)
{
    const QString routine = QStringLiteral("MoveDoMotorCrystal");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        Model& md = c.model;
        MoveRequestRow& r = c.motion.request[m];
        MotorRow& motor = md.motors[m];
        const bool spectrometer = md.isSpectrometerMotor(m);

        // Preliminary checks, every step.
        if (spectrometer) {
            // Without a crystal change the flip states are skipped. A spectrometer that is not
            // requested then ends in MoveDone, and an unrequested stage motor ends in
            // MoveStageUnrequested.
            if (!crystalChanges(c, m)) {
                if (r.state == MoveCrystalFlip) r.state = MoveMotor;
                if (!r.requested) {
                    r.state = MoveDone;
                    return;
                }
            } else if (md.scalers[s].flipFlag == 0) {
                IOWarning(c, routine, flipUnavailable(m));
                return;
            }
        } else {
            if (r.state == MoveCrystalFlip) r.state = MoveMotor;
            if (!r.requested) {
                r.state = MoveStageUnrequested;
                return;
            }
        }

        // Stage motors read scaler row 0. They start at MoveMotor, so its flip fields do not steer
        // them.
        const ScalerRow& scaler = md.scalers[spectrometer ? s : 0];
        switch (r.state) {
        case MoveCrystalFlip: {
            const float flipTarget = MoveFlipTarget(scaler.flipFlag, scaler.flipPosition, motor.position);
            // The limit bypass set here lasts through the flip and the move, and is cleared only
            // once MoveWaitMotor sees the motor stopped.
            motor.limitBypass = true;
            if (c.settings.NoMotorPositionLimitsChecking) motor.ignoreHardLimits = true;
            // Flag 1 changes the crystal where the motor stands; flags 2 to 4 first drive to
            // MoveFlipTarget.
            if (scaler.flipFlag > 1) {
                RealTimeMoveMotor(c, m, flipTarget);
                if (c.ierror) return;
            }
            // Each case performs one action and advances to the next state; the next tick carries
            // on from there.
            ++r.state;
            return;
        }
        case MoveWaitCrystalFlip: {
            if (scaler.flipFlag > 1) {
                bool stopped = false;
                RealTimeGetMotorStatus(c, m, stopped);
                // A motor that is still moving keeps this state, and the next tick asks again.
                if (c.ierror || !stopped) return;
            }
            ++r.state;
            return;
        }
        case MoveFlipCrystal:
            RealTimeChangeCrystal(c, m, r.targetCrystal);
            if (c.ierror) return;
            ++r.state;
            return;
        case MoveWaitFlipCrystal: {
            bool done = false;
            RealTimeGetCrystalStatus(c, m, done);
            if (c.ierror || !done) return;
            ++r.state;
            return;
        }
        case MoveMotor: {
            const bool allAxes = c.settings.MoveAllStageMotorsHardwarePresent;
            // With all-axes hardware only X's row sends the combined command, using the other
            // rows' targets, or 0 for axes the stage lacks. The Y, Z and W rows just advance and
            // wait on their own status.
            if (!spectrometer && allAxes) {
                if (m == md.xMotor) {
                    const auto& q = c.motion.request;
                    const int n = md.numberOfStageMotors;
                    RealTimeMoveStageMotors(c, 0, q[md.xMotor].target, n >= 2 ? q[md.yMotor].target : 0.0f,
                                            n >= 3 ? q[md.zMotor].target : 0.0f, n >= 4 ? q[md.wMotor].target : 0.0f);
                    if (c.ierror) return;
                }
            } else {
                RealTimeMoveMotor(c, m, r.target);
                if (c.ierror) return;
            }
            ++r.state;
            return;
        }
        case MoveWaitMotor: {
            bool stopped = false;
            RealTimeGetMotorStatus(c, m, stopped);
            if (c.ierror || !stopped) return;
            motor.limitBypass = false;
            motor.ignoreHardLimits = false;
            if (spectrometer) {
                if (c.settings.SpecBacklashFlag) {
                    RealTimeBacklash(c, m, r.target);
                    if (c.ierror) return;
                }
            } else if (c.settings.StageBacklashFlag) {
                // Stage backlash is skipped under automation and for the W motor, going straight
                // to MoveDone.
                if (GateAutomation(c) || RealTimeIsWMotor(c, m)) {
                    r.state = MoveDone;
                    return;
                }
                RealTimeBacklash(c, m, r.target);
                if (c.ierror) return;
            }
            ++r.state;
            return;
        }
        default: return;
        }
    });
}

void MoveDoMove(Context& c)
{
    if (c.motion.inStep) return;  // a tick inside one of the engine's own waits
    c.ierror = false;
    StepScope scope(c);
    IOGuarded(c, QStringLiteral("MoveDoMove"), [&] {
        ++c.motion.ticks;
        const Model& md = c.model;
        bool allDone = true;
        QString progress;
        for (int m = 1; m <= md.numberOfMotors(); ++m) {
            MoveRequestRow& r = c.motion.request[m];
            if (r.state > MoveWaitMotor) continue;
            allDone = false;
            // A step failure ends this tick with the error flag set; the remaining motors are not
            // stepped this tick.
            MoveDoMotorCrystal(c, m, m + md.numberOfFixedSpecs);
            if (c.ierror) return;
            // Only motors still short of completion after their step are listed in the progress
            // text.
            if (r.state <= MoveWaitMotor)
                progress += (progress.isEmpty() ? QString() : QStringLiteral(", ")) + RealTimeMotorName(c, m) +
                            QLatin1Char(' ') + RealTimeStateWords(MoveStateName(r.state));
        }
        const bool quiet = c.motion.quiet;
        // allDone holds only if every motor was already finished when this tick began, so the move
        // ends one tick after the last motor completes.
        if (allDone) {
            moveStopBody(c);
            if (c.ierror) return;
            if (c.flags.peaking && !quiet && !GateAutomation(c)) RealTimeStatusShow(c, QString());
            c.ui().beep();
            return;
        }
        if (!quiet) {
            c.rt.progress = MoveGetProgress(c);
            showProgress(c, progress);
            MiscDoEvents(c, 1);
        }
    });
}

// Two requested motors: one finished counts 1.0, and the other, going from 0 to 100 and now at 25,
// counts 1 - 75/100 = 0.25. The fraction is then 1.25 / 2 = 0.625. A zero-length way counts 0
// until the motor finishes.
ActivityProgress MoveGetProgress(Context& c)
{
    const Model& md = c.model;
    double sum = 0.0;
    int motors = 0;
    for (int m = 1; m <= md.numberOfMotors(); ++m) {
        const MoveRequestRow& r = c.motion.request[m];
        if (!r.requested) continue;
        ++motors;
        if (r.state > MoveWaitMotor) {
            sum += 1.0;
            continue;
        }
        // Until the motor heads for its target (crystal change first) it has covered nothing.
        if (r.state < MoveMotor) continue;
        const double way = std::fabs(double(r.target) - c.motion.startPosition[m]);
        const double rest = std::fabs(double(r.target) - md.motors[m].position);
        sum += way > 0.0 ? std::clamp(1.0 - rest / way, 0.0, 1.0) : 0.0;
    }
    ActivityProgress p;
    // With no requested motors, the result stays unknown.
    if (motors == 0) return p;
    p.known = true;
    p.fraction = sum / motors;
    // No back end reports its motors' speeds, and crystal changes, backlash
    // passes and the motors' acceleration make the pace so far a poor guide
    // to the rest: the part done is shown without a time.
    p.secondsLeft = -1.0;
    return p;
}

void MoveStop(Context& c)
{
    if (c.motion.inStep) return;  // the step that is running ends first; its tick then stops the move
    c.ierror = false;
    StepScope scope(c);
    moveStopBody(c);
}

namespace {

// The stop itself. The steps that leave the instrument and the engine safe
// (engine flags cleared, motors stopped, the acquisition flag of the process
// flags lowered, the move window re-enabled) always run; the others stop at the
// first failure, and the error flag is then left set.
void moveStopBody(Context& c)
{
    const QString routine = QStringLiteral("MoveStop");
    c.ierror = false;
    bool failed = false;
    // step is skipped after the first failure. always runs regardless, but a failure inside it
    // still marks the stop as failed.
    auto step = [&](auto&& body) {
        if (failed) return;
        IOGuarded(c, routine, body);
        if (c.ierror) failed = true;
    };
    auto always = [&](auto&& body) {
        IOGuarded(c, routine, body);
        if (c.ierror) failed = true;
    };

    const bool quiet = c.motion.quiet;
    const bool automation = GateAutomation(c);
    // Computed before the flags are cleared below, so it tells a requested stop of a running move
    // apart from a normal end.
    const bool onRequest = c.flags.stopRequest && c.flags.moving;
    bool positionsRead = false;

    // 1
    c.flags.stopRequest = false;
    step([&] { RecalbGetSetCrystalMotorPositions(c, 2); });
    // 2
    if (!automation && !quiet) RealTimeStatusHide(c);
    // 3
    c.flags.moving = false;
    c.flags.interfaceBusy = false;
    c.flags.paused = false;
    // 4
    always([&] { RealTimeStopAllMotors(c); });
    step([&] {
        RealTimeGetAllPositions(c);
        positionsRead = !c.ierror;
    });
    // The stop is logged whether or not the positions could be read, and that outcome is passed
    // along.
    if (onRequest) RealTimeLogStopped(c, QStringLiteral("Move"), positionsRead);
    step([&] { RecalbGetSetCrystalMotorPositions(c, 2); });
    // 5: after a failure the beam stays as the failing operation left it (blanked).
    if (c.motion.stageMove) step([&] { MoveSetFaradayDefault(c, 1); });
    // 6
    step([&] { RecalbUpdateCrystalPositionsOnly(c); });
    // 7
    if (!quiet) {
        always([&] { MoveWindowRefresh(c); });
    }
    // 8: a move made by a running acquisition as one of its steps leaves the
    // acquisition announced.
    if (!automation && acquisitionInProgress(c.flags).isEmpty()) {
        c.flags.externalCounting = false;
        always([&] { RealtimeProcessFlagsSet(c, 2, 0); });
    }
    // 9
    c.motion.quiet = false;
    c.motion.stageMove = false;
    // The stop's own outcome replaces any error flag the steps left.
    c.ierror = failed;
}

}  // namespace

void MoveMotorIncrement(Context& c, bool wait, int motor, float increment)
{
    const QString routine = QStringLiteral("MoveMotorIncrement");
    c.ierror = false;
    if (!GateStart(c, routine)) return;
    GateOperation moving(c, GateActivity::Move);
    IOGuarded(c, routine, [&] {
        if (motor < 1 || motor > c.model.numberOfMotors()) {
            IOWarning(c, routine, QStringLiteral("Invalid motor number"));
            return;
        }
        RealTimeGetMotorPosition(c, motor);
        if (c.ierror) return;
        MotorRow& r = c.model.motors[motor];
        // The target is relative to the freshly read position: a position of 100 with an increment
        // of -5 gives 95.
        const float target = r.position + increment;
        r.limitBypass = true;
        // The bypass is cleared even when the move throws, and the exception is re-thrown for
        // IOGuarded to handle.
        try {
            RealTimeMoveMotor(c, motor, target);
        } catch (...) {
            r.limitBypass = false;
            throw;
        }
        r.limitBypass = false;
        if (c.ierror || !wait) return;
        // Polls every RealTimeInterval until the motor stops or the status read or the delay
        // fails.
        for (;;) {
            bool stopped = false;
            RealTimeGetMotorStatus(c, motor, stopped);
            if (c.ierror || stopped) return;
            MiscDelay(c, c.settings.RealTimeInterval);
            if (c.ierror) return;
        }
    });
}

void MoveReturntoPeak(Context& c, const Sample& sample)
{
    const QString routine = QStringLiteral("MoveReturntoPeak");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        if (GateAutomation(c)) RealTimeStatusShow(c, QStringLiteral("Moving to on-peak positions..."));
        MoveLoadCurrent(c);
        if (c.ierror) return;
        const Model& md = c.model;
        for (int i = 1; i <= md.numberOfTunableSpecs; ++i) {
            // Starts from the order-1 row. While that row is marked to be skipped, orders 2 and
            // then 3 are tried. A row of 0 or less leaves that spectrometer unmoved.
            int row = RealTimeGetChannelNumber(c, i, 1, sample);
            if (c.ierror) return;
            for (int order = 2; order <= 3 && row > 0 && sample.skipMarks[row] != 0; ++order) {
                row = RealTimeGetChannelNumber(c, i, order, sample);
                if (c.ierror) return;
            }
            if (row <= 0) continue;
            MoveRequestRow& r = c.motion.request[i];
            r.requested = true;
            r.target = sample.onPeaks[row];
            r.targetCrystal = sample.crystalNames[row];
        }
        // A quiet start returns once the move is started; the timer finishes it. The element
        // positions below are updated right after the start.
        MoveStartMove(c, true);
        if (c.ierror) return;
        for (int i = 1; i <= md.numberOfTunableSpecs; ++i) {
            const int row = RealTimeGetChannelNumber(c, i, 1, sample);
            if (c.ierror) return;
            if (row <= 0) continue;
            RecalbUpdateElementXrayPositions(c, i, sample.elsyms[row], sample.xrsyms[row], sample.crystalNames[row]);
            if (c.ierror) return;
            RecalbAppendSampleToELMFile(c, sample);
            if (c.ierror) return;
        }
    });
}

// ============================================================================
// Beam

QString MoveBeamCaption(Context& c)
{
    const bool cup = c.settings.FaradayCupPresent;
    // The caption names the action the button would take: with the beam on, that is blanking it or
    // inserting the cup.
    if (c.flags.beamOn) return cup ? QStringLiteral("Insert Faraday") : QStringLiteral("Blank Beam");
    return cup ? QStringLiteral("Remove Faraday") : QStringLiteral("UnBlank Beam");
}

void MoveUpdateFaraday(Context& c, int window)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("MoveUpdateFaraday"), [&] {
        // Instruments with the cup on the stage get the button disabled. Quiet moves leave
        // captions untouched.
        if (c.settings.FaradayStagePresent) {
            c.windows().disableBeamButton(window);
            return;
        }
        if (c.motion.quiet) return;
        c.windows().setBeamButtonCaption(window, MoveBeamCaption(c));
        MiscDoEvents(c, 1);
    });
}

void MoveSetFaradayDefault(Context& c, int prompt)
{
    const QString routine = QStringLiteral("MoveSetFaradayDefault");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        if (c.settings.DefaultBlankBeamFlag) {
            RealTimeFaraday(c, 1);
        } else {
            // Shown whatever becomes of the error file: the beam waits for the operator.
            if (prompt == 1 && !GateAutomation(c))
                c.ui().msgBox(QStringLiteral("Click OK or hit <enter> when ready to unblank beam"), Mb::Information,
                              QStringLiteral("Unblank the Beam"));
            RealTimeFaraday(c, 2);
        }
        if (c.ierror) return;
        MoveUpdateFaraday(c, MoveBeamMoveWindow);
        if (c.ierror) return;
        MoveUpdateFaraday(c, MoveBeamStageMap);
    });
}

void MoveBeamToggle(Context& c)
{
    c.ierror = false;
    // The beam of a running activity is the activity's.
    if (!GateAllow(c, QStringLiteral("MoveBeamToggle"))) return;
    GateOperation changing(c, GateActivity::Beam);
    IOGuarded(c, QStringLiteral("MoveBeamToggle"), [&] {
        if (c.flags.beamOn) {
            RealTimeFaraday(c, 1);
        } else {
            // Turning the beam on requires confirmation first; a refusal ends the toggle with the
            // beam left off.
            RealTimeConfirmFaraday(c);
            if (c.ierror) return;
            RealTimeFaraday(c, 2);
        }
        if (c.ierror) return;
        MoveUpdateFaraday(c, MoveBeamMoveWindow);
        if (c.ierror) return;
        MoveUpdateFaraday(c, MoveBeamStageMap);
    });
}
