/*
 * Drives the stage to a stored Faraday-cup position and back around a beam-current reading, and
 * backs the window that edits that position. moveStage checks the whole target with checkPosition,
 * commands the axes, sets tilt and rotation, then polls X, Y and Z and afterwards tilt/rotation,
 * each poll loop bounded by a pass count derived from FARADAY_STAGE_WAIT_SECONDS. FaradayStageAway
 * records the present position from the refreshed motor table and then moves; when it returns true
 * the caller must follow with FaradayStageReturn. That function decides from the error flag and
 * the stop request seen on entry whether to drive back or to stop, settle, blank and report.
 * Shared state lives in the Context: c.ierror carries failure between calls, c.flags.stopRequest
 * and beamOn steer the return, and the settings hold the cup position that the window reads and
 * writes.
 */
#include "motion/CodeFARADAYSTAGE.h"

#include "config/CodeMISC.h"
#include "motion/CodeCOND.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <algorithm>
#include <cmath>

namespace {

// Stage motor of axis 0..3 (X, Y, Z, W); 0 when the stage has no such axis.
int axisMotor(const Context& c, int axis)
{
    // Axes at or beyond numberOfStageMotors give 0, which callers treat as no motor. For example,
    // with 2 stage motors, axes 2 and 3 (Z, W) return 0 and are skipped.
    const Model& md = c.model;
    if (axis >= md.numberOfStageMotors) return 0;
    const int motors[4] = {md.xMotor, md.yMotor, md.zMotor, md.wMotor};
    return motors[axis];
}

// Where the motor table and the tilt/rotation state say the stage stands.
StagePosition fromTable(const Context& c)
{
    // Value-initialised, so axes without a motor stay 0. It reads the model's motor table and rt
    // state, not the hardware, so callers refresh them first with RealTimeGetAllPositions and
    // RealTimeGetTiltRotation.
    StagePosition p{};
    for (int axis = 0; axis < 4; ++axis)
        if (const int m = axisMotor(c, axis)) p[axis] = c.model.motors[m].position;
    p[4] = c.rt.tilt;
    p[5] = c.rt.rotation;
    return p;
}

// "X -15000, Y 15000, tilt 0, rotation 0" for the axes the stage has.
QString positionText(const Context& c, const StagePosition& p)
{
    auto item = [](const QString& name, float v) { return name + QLatin1Char(' ') + MiscStr(v).trimmed(); };
    QStringList parts;
    for (int axis = 0; axis < 4; ++axis)
        if (const int m = axisMotor(c, axis)) parts << item(c.model.motors[m].label.trimmed(), p[axis]);
    parts << item(QStringLiteral("tilt"), p[4]) << item(QStringLiteral("rotation"), p[5]);
    return parts.join(QStringLiteral(", "));
}

// Short text of a reading, used for the Faraday result shown to the operator.
QString general(float value) { return MiscStr(value).trimmed(); }

// Refuses a position the stage cannot take, before anything moves.
bool checkPosition(Context& c, const QString& routine, const StagePosition& p)
{
    // Axes are checked in order X, Y, Z, W, and only the first one out of bounds is reported. The
    // beam is blanked before the warning, and the function returns while nothing has been
    // commanded yet.
    for (int axis = 0; axis < 4; ++axis) {
        const int m = axisMotor(c, axis);
        if (m == 0 || MiscMotorInBounds(c, m, p[axis])) continue;
        const MotorRow& r = c.model.motors[m];
        RealTimeBlankBeam(c);
        IOWarning(c, routine,
                  QStringLiteral("Stage position") + MiscStr(p[axis]) + QStringLiteral(" of motor") + MiscStr(m) +
                      QStringLiteral(" (") + r.label.trimmed() + QStringLiteral(") is outside its limits (") +
                      MiscStr(r.lowLimit).trimmed() + QStringLiteral(" to ") + MiscStr(r.highLimit).trimmed() +
                      QStringLiteral("); the stage was not moved"));
        return false;
    }
    // Both ends are allowed: a tilt of exactly 90 or a rotation of exactly 360 passes.
    if (p[4] < 0.0f || p[4] > 90.0f || p[5] < 0.0f || p[5] > 360.0f) {
        RealTimeBlankBeam(c);
        IOWarning(c, routine,
                  QStringLiteral("Tilt") + MiscStr(p[4]) + QStringLiteral(" or rotation") + MiscStr(p[5]) +
                      QStringLiteral(" is out of range (tilt 0 to 90, rotation 0 to 360); the stage was not moved"));
        return false;
    }
    return true;
}

// Waits (at most 30 seconds, a stop request notwithstanding)
// until every stage motor reports that it has stopped.
void settle(Context& c)
{
    const Model& md = c.model;
    // Only X, Y and Z are polled; W is left out here, as it is in moveStage. The deadline uses
    // c.clock(). When time runs out, the loop simply ends without setting the error flag.
    const int n = std::min(md.numberOfStageMotors, 3);
    const double until = c.clock().now() + 30.0;
    while (c.clock().now() < until) {
        bool all = true;
        for (int axis = 0; axis < n && all; ++axis) {
            bool stopped = false;
            RealTimeGetMotorStatus(c, axisMotor(c, axis), stopped);
            // A failing status read ends the wait at once, leaving the error flag for the caller.
            if (c.ierror) return;
            all = stopped;
        }
        if (all) return;
        // Lets events run between polls so the interface keeps responding during the wait.
        MiscDoEvents(c, 1);
    }
}

// Blanks the beam whatever the stop request says (a settling wait that the
// stop cuts short does not undo the command); true when the beam is off.
bool blankQuietly(Context& c)
{
    RealTimeBlankBeam(c);
    // The error flag is cleared so that the later steps of FaradayStageReturn still run. Success
    // is judged only from the beamOn flag.
    c.ierror = false;
    return !c.flags.beamOn;
}

// Moves the stage; true once a move was commanded (the stage may then be away).
bool moveStage(Context& c, const StagePosition& p)
{
    const QString routine = QStringLiteral("FaradayStageMove");
    c.ierror = false;
    bool commanded = false;
    IOGuarded(c, routine, [&] {
        if (!checkPosition(c, routine, p)) return;
        const Model& md = c.model;
        const int n = md.numberOfStageMotors;
        // Set before the first motor command, so the caller drives the stage back even if a later
        // command fails. A refused check leaves it false because nothing moved.
        commanded = true;  // from here on the stage may leave where it stands
        if (n >= 1) {
            // With all-axes hardware, X to W go in one command. Otherwise X and then Y are
            // commanded one by one. In either branch, Z and W are afterwards commanded singly when
            // the stage has them.
            if (c.settings.MoveAllStageMotorsHardwarePresent) {
                RealTimeMoveStageMotors(c, 0, p[0], p[1], p[2], p[3]);
                if (c.ierror) return;
            } else {
                RealTimeMoveMotor(c, md.xMotor, p[0]);
                if (c.ierror) return;
                if (n >= 2) {
                    RealTimeMoveMotor(c, md.yMotor, p[1]);
                    if (c.ierror) return;
                }
            }
            if (n >= 3) {
                RealTimeMoveMotor(c, md.zMotor, p[2]);
                if (c.ierror) return;
            }
            if (n >= 4) {
                RealTimeMoveMotor(c, md.wMotor, p[3]);
                if (c.ierror) return;
            }
        }
        RealTimeSetTiltRotation(c, p[4], p[5]);
        if (c.ierror) return;

        // Passes over X, Y and Z (not W, an indexed rotation), one wait after
        // each motor that has not stopped, until a pass finds all stopped.
        const int waited = n == 4 ? 3 : n;
        const double interval = std::max(double(c.settings.RealTimeInterval), 0.001);
        // For example, an interval of 0.5 s gives ceil(600 / 0.5) = 1200 passes. The 0.001 floor
        // keeps a zero or negative interval from dividing by zero, and the max keeps the count at
        // least 1.
        const long maxPasses = std::max(1L, long(std::ceil(FARADAY_STAGE_WAIT_SECONDS / interval)));
        long passes = 0;
        for (bool all = false; !all;) {
            all = true;
            // Each unstopped motor costs one RealTimePollWait, so one pass can wait several
            // intervals. Only passes that find a moving motor are counted.
            for (int axis = 0; axis < waited; ++axis) {
                bool stopped = false;
                RealTimeGetMotorStatus(c, axisMotor(c, axis), stopped);
                if (c.ierror) return;
                if (stopped) continue;
                all = false;
                RealTimePollWait(c);
                if (c.ierror) return;
            }
            // On timeout the motors are stopped and the beam blanked before the warning, so the
            // stage is not left running.
            if (!all && ++passes >= maxPasses) {
                RealTimeStopAllMotors(c);
                RealTimeBlankBeam(c);
                IOWarning(c, routine,
                          QStringLiteral("The stage did not reach ") + positionText(c, p) + QStringLiteral(" after") +
                              MiscStr(int(passes)) + QStringLiteral(" status readings and was stopped"));
                return;
            }
        }
        // Tilt and rotation get the same budget, with the counter reset to zero. On timeout only
        // the beam is blanked; no stop command is sent.
        for (passes = 0;;) {
            bool arrived = false;
            RealTimeGetTiltRotationStatus(c, arrived);
            if (c.ierror || arrived) return;
            if (++passes >= maxPasses) {
                RealTimeBlankBeam(c);
                IOWarning(c, routine,
                          QStringLiteral("Tilt and rotation did not reach") + MiscStr(p[4]) + QStringLiteral(" and") +
                              MiscStr(p[5]));
                return;
            }
            RealTimePollWait(c);
            if (c.ierror) return;
        }
    });
    return commanded;
}

}  // namespace

// ============================================================================
// The stage operations

StagePosition FaradayStageCupPosition(const Context& c)
{
    // The order X, Y, Z, W, T, R matches the indices of StagePosition used throughout.
    const Settings& s = c.settings;
    return {s.FaradayStagePositionsX, s.FaradayStagePositionsY, s.FaradayStagePositionsZ,
            s.FaradayStagePositionsW, s.FaradayStagePositionsT, s.FaradayStagePositionsR};
}

void FaradayStageSaveCurrent(Context& c, StagePosition& position)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("FaradayStageSaveCurrent"), [&] {
        // The hardware is read into the model first, because fromTable only looks at the model.
        RealTimeGetAllPositions(c);
        if (c.ierror) return;
        RealTimeGetTiltRotation(c);
        if (c.ierror) return;
        position = fromTable(c);
    });
}

// Whether a move was commanded is not passed on to the caller.
void FaradayStageMove(Context& c, const StagePosition& position) { moveStage(c, position); }

void FaradayStageReturn(Context& c, const StagePosition& before, const QString& routine)
{
    // Both flags are captured on entry, before moveStage or blankQuietly can change them. failed
    // means the reading failed; stopped means a stop was requested.
    const bool failed = c.ierror;
    const bool stopped = c.flags.stopRequest;
    IOGuarded(c, QStringLiteral("FaradayStageReturn"), [&] {
        // The beam is blanked first only after a failure. blanked remembers the result so the
        // blank below is not repeated.
        bool blanked = failed && blankQuietly(c);
        bool stoppedOnTheWay = false;
        // After a stop request the stage is not driven back; it goes straight to the
        // stop-and-report path.
        if (!stopped) {
            moveStage(c, before);
            if (!c.ierror) {
                if (failed)
                    IOWriteLog(c, QStringLiteral("The stage was driven back from the Faraday cup to ") +
                                      positionText(c, before));
                // A good return restores the entry error state, so a failed reading still reports
                // failure even though the stage came back.
                c.ierror = failed;
                return;
            }
            // moveStage failed. The stop request now tells a stop on the way apart from any other
            // failure.
            stoppedOnTheWay = c.flags.stopRequest;
        }
        // Stopped (at the cup or on the way back) or failed: the motors are
        // stopped and have come to rest before their positions are told, and
        // the beam is blanked, as the message says.
        RealTimeStopAllMotors(c);
        // Waits for the motors to rest so that the positions read next, and reported, are final.
        settle(c);
        if (!blanked) blanked = blankQuietly(c);
        // Errors from these reads are not checked; the message uses whatever the table then holds.
        RealTimeGetAllPositions(c);
        RealTimeGetTiltRotation(c);
        const QString text =
            (stopped || stoppedOnTheWay
                 ? QStringLiteral("The Faraday reading was stopped with the stage away from where it stood.")
                 : QStringLiteral("The stage could not be driven back after the Faraday reading.")) +
            QStringLiteral(" It now stands at ") + positionText(c, fromTable(c)) +
            QStringLiteral("; before the reading it stood at ") + positionText(c, before) +
            (blanked ? QStringLiteral(". The beam is blanked.")
                     : QStringLiteral(". The beam could not be blanked: blank it at the instrument."));
        IOWriteLog(c, text);
        IOWarning(c, routine, text);
    });
}

// ============================================================================
// The window

void FaradayStageLoad(Context& c, FaradayStageView& v)
{
    const QString routine = QStringLiteral("FaradayStageLoad");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const int n = c.model.numberOfStageMotors;
        // Returns with every box untouched when there is no stage.
        if (n < 1) return IOWarning(c, routine, QStringLiteral("No stage motors"));
        const StagePosition p = FaradayStageCupPosition(c);
        // All six boxes take the cup position. X, Y, T and R stay enabled, while Z needs at least
        // 3 motors and W needs 4.
        for (int i = 0; i < 6; ++i) {
            v.boxes[i] = MiscAutoFormat(p[i]);
            v.enabled[i] = true;
        }
        v.enabled[2] = n >= 3;
        v.enabled[3] = n >= 4;
    });
}

void FaradayStageUpdate(Context& c, FaradayStageView& v)
{
    c.ierror = false;
    if (!GateAllow(c, QStringLiteral("FaradayStageUpdate"))) return;
    // Marks the read as a FaradayMeasure activity for as long as reading lives.
    GateOperation reading(c, GateActivity::FaradayMeasure);
    IOGuarded(c, QStringLiteral("FaradayStageUpdate"), [&] {
        RealTimeGetAllPositions(c);
        if (c.ierror) return;
        RealTimeGetTiltRotation(c);
        if (c.ierror) return;
        const StagePosition p = fromTable(c);
        for (int i = 0; i < 6; ++i) v.boxes[i] = MiscAutoFormat(p[i]);
    });
}

void FaradayStageSave(Context& c, const FaradayStageView& v)
{
    const QString routine = QStringLiteral("FaradayStageSave");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        Settings& s = c.settings;
        // Pointers let each box, once checked, be written straight into the settings.
        float* entries[6] = {&s.FaradayStagePositionsX, &s.FaradayStagePositionsY, &s.FaradayStagePositionsZ,
                             &s.FaradayStagePositionsW, &s.FaradayStagePositionsT, &s.FaradayStagePositionsR};
        const char* labels[6] = {"X Axis", "Y Axis", "Z Axis", "W Axis", "T Axis", "R Axis"};
        const int n = c.model.numberOfStageMotors;
        for (int i = 0; i < 6; ++i) {
            // Boxes of absent axes are skipped: with no motors all four axes are skipped, and with
            // 2 motors Z and W are. T and R are always read.
            if (i < 4 && (n < 1 || (i == 2 && n < 3) || (i == 3 && n < 4))) continue;
            double value = 0.0;
            // A box that is not a number ends the loop. Values stored earlier in the loop stay
            // stored.
            if (!MiscReadNumber(c, routine, QString::fromLatin1(labels[i]), v.boxes[i], value)) return;
            const float f = float(value);
            if (i < 4) {
                const int m = axisMotor(c, i);
                // axisMotor gives 0 for an axis beyond numberOfStageMotors, and that axis is
                // refused here as motor 0.
                if (m == 0 || !MiscMotorInBounds(c, m, f))
                    return IOWarning(c, routine, QStringLiteral("Invalid motor position for motor ") + MiscStr(m));
            } else if (i == 4 && (f < 0.0f || f > 90.0f)) {
                return IOWarning(c, routine, QStringLiteral("Invalid motor position for tilt motor"));
            } else if (i == 5 && (f < 0.0f || f > 360.0f)) {
                return IOWarning(c, routine, QStringLiteral("Invalid motor position for rotation motor"));
            }
            *entries[i] = f;
        }
    });
}

void FaradayStageMeasure(Context& c)
{
    const QString routine = QStringLiteral("FaradayStageMeasure");
    c.ierror = false;
    // The stage goes to the cup and back: never beside an activity, never twice.
    if (!GateStart(c, routine)) return;
    GateOperation measuring(c, GateActivity::FaradayMeasure);
    IOGuarded(c, routine, [&] {
        const Settings& s = c.settings;
        RealTimeStartFaraday(c, s.FaradayCountTime, s.BeamCurrent);
        if (c.ierror) return;
        // Cleared so the loop below waits for RealTimeGetFaraday to report completion.
        c.rt.faraday.done = false;
        // An integrating counter finishes within its count time: a reading
        // still not done after twice that and half a minute more has failed.
        const double interval = std::max(double(s.RealTimeInterval), 0.001);
        // For example, a count time of 10 s and an interval of 0.5 s give ceil(50 / 0.5) + 1 = 101
        // polls.
        const long maxPolls = long(std::ceil((2.0 * double(s.FaradayCountTime) + 30.0) / interval)) + 1;
        // The count starts at 1, so the first read already counts. Reaching the limit blanks the
        // beam before warning.
        for (long polls = 1;; ++polls) {
            RealTimeGetFaraday(c);
            if (c.ierror) return;
            if (c.rt.faraday.done) break;
            if (polls >= maxPolls) {
                RealTimeBlankBeam(c);
                return IOWarning(c, routine, QStringLiteral("The Faraday reading did not finish"));
            }
            MiscDelay(c, s.RealTimeInterval);
            if (c.ierror) return;
        }
        c.ui().msgBox(  // a result, not a failure: not filed in the error file
                 QStringLiteral("Faraday (stage) measurement: ") + general(c.rt.faraday.reading) +
                     QStringLiteral(" ") + c.model.limits.beamUnit,
                 Mb::Information, routine);
    });
}

bool FaradayStageAway(Context& c, StagePosition& before)
{
    // If saving fails, false is returned: nothing was commanded, so no return is needed.
    FaradayStageSaveCurrent(c, before);
    if (c.ierror) return false;
    return moveStage(c, FaradayStageCupPosition(c));
}
