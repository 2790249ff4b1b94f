/*
 * Steps the sample stage along the linear traverse stored in c.positions.traverse while counting.
 * CountIncrementStageGet fills the traverse window through DigitizeLoadTraverse and reads it back
 * with DigitizeReturnTraverse only when the window returns true. CountIncrementStageDo in mode 0
 * checks the traverse, sends the stage motors to the start, waits for them to stop and switches
 * cycling on. With any other mode it steps each stage axis by its increment, advances t.counter
 * and switches cycling off once the counter passes t.points. Failures are reported through
 * c.ierror.
 */
#include "counting/CountTraverse.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "positions/CodeDIGITIZE.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <algorithm>

namespace {

// The longest the stage may take to reach the traverse start.
constexpr double kStartSeconds = 300.0;

// Emits modesChanged only when the flag really changes, so repeated calls with the same value send
// no signal.
void setCycling(Context& c, bool on)
{
    if (c.modes.cycleCounters == on) return;
    c.modes.cycleCounters = on;
    emit c.modesChanged();
}

}  // namespace

void CountIncrementStageGet(Context& c)
{
    // Loading errors leave before the window is shown; a window that returns false sets the error
    // flag and the traverse is not read back.
    c.ierror = false;
    TraverseView view;
    DigitizeLoadTraverse(c, view);
    if (c.ierror) return;
    if (!c.windows().showTraverseWindow(view)) {
        c.ierror = true;
        return;
    }
    DigitizeReturnTraverse(c);
}

void CountIncrementStageDo(Context& c, int mode)
{
    const QString routine = QStringLiteral("CountIncrementStageDo");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        TraverseDefinition& t = c.positions.traverse;
        const Model& md = c.model;
        // With both increments zero the stage would never move: the call warns and returns without
        // moving, leaving the counter unchanged.
        if (t.increment[0] == 0.0f && t.increment[1] == 0.0f) {
            IOWarning(c, routine, QStringLiteral("Stage X and Y increment are both zero"));
            return;
        }
        if (t.start[0] == t.stop[0] && t.start[1] == t.stop[1]) {
            IOWarning(c, routine, QStringLiteral("Stage X and Y start and stop are both the same"));
            return;
        }
        // At most three stage axes are driven. The stage motors follow the tunable spectrometers
        // in md.motors, so axis i is motor numberOfTunableSpecs + 1 + i; with 4 tunable
        // spectrometers the axes are motors 5, 6 and 7.
        const int axes = std::min(md.numberOfStageMotors, 3);
        if (mode == 0) {
            // Every point lies between the start and the stop: with both inside
            // the stage limits no step leaves them.
            for (int i = 0; i < axes; ++i) {
                const MotorRow& r = md.motors[md.numberOfTunableSpecs + 1 + i];
                for (const float v : {t.start[i], t.stop[i]}) {
                    if (v >= r.lowLimit && v <= r.highLimit) continue;
                    IOWarning(c, routine,
                              QStringLiteral("The traverse ") + (v == t.start[i] ? QStringLiteral("start") : QStringLiteral("stop")) +
                                  QStringLiteral(" position ") + r.label.trimmed() + MiscStr(v) +
                                  QStringLiteral(" is outside the stage limits (must be between ") + MiscStr(r.lowLimit) +
                                  QStringLiteral(" and ") + MiscStr(r.highLimit) + QStringLiteral(")"));
                    return;
                }
            }
            // Counter 1 means the stage stands at the first point; the mode 1 calls compare it
            // with t.points.
            t.counter = 1;
            if (c.settings.MoveAllStageMotorsHardwarePresent) {
                // The fourth stage motor is given its present position so it stays where it is;
                // axes the stage lacks get 0.
                const float w = md.numberOfStageMotors >= 4 ? md.motors[md.wMotor].position : 0.0f;
                RealTimeMoveStageMotors(c, 1, t.start[0], axes >= 2 ? t.start[1] : 0.0f, axes >= 3 ? t.start[2] : 0.0f, w);
                if (c.ierror) return;
            } else {
                for (int i = 0; i < axes; ++i) {
                    RealTimeMoveMotor(c, md.numberOfTunableSpecs + 1 + i, t.start[i]);
                    if (c.ierror) return;
                }
            }
            // Polls every RealTimeInterval until each axis reports stopped; after 300 seconds
            // every motor is stopped, a warning is given and cycling stays off.
            const double deadline = c.clock().now() + kStartSeconds;
            for (;;) {
                MiscDelay(c, c.settings.RealTimeInterval);
                if (c.ierror) return;
                bool all = true;
                for (int i = 0; i < axes; ++i) {
                    bool stopped = false;
                    RealTimeGetMotorStatus(c, md.numberOfTunableSpecs + 1 + i, stopped);
                    if (c.ierror) return;
                    all = all && stopped;
                }
                if (all) break;
                if (c.clock().now() > deadline) {
                    RealTimeStopAllMotors(c);
                    IOWarning(c, routine,
                              QStringLiteral("The stage did not reach the traverse start within") +
                                  MiscStr(int(kStartSeconds)) + QStringLiteral(" seconds"));
                    return;
                }
            }
            // Cycling starts only once the stage stands at the start, so the first count is taken
            // at the first point.
            setCycling(c, true);
            return;
        }
        // With points 3, the calls at counter 1 and 2 step the stage; the call at counter 3 does
        // not move it, the counter becomes 4 and cycling goes off, so three points are counted. An
        // error while stepping returns before the counter advances.
        if (t.counter < t.points) {
            for (int i = 0; i < axes; ++i) {
                MoveMotorIncrement(c, true, md.numberOfTunableSpecs + 1 + i, t.increment[i]);
                if (c.ierror) return;
            }
        }
        ++t.counter;
        if (t.counter > t.points) setCycling(c, false);
    });
}
