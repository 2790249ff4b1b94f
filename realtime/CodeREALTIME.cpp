/*
 * Front end for the instrument back ends. Each RealTime routine runs inside guarded, paces and
 * checks its arguments, calls the chosen Backend through dispatch, and keeps the model in step
 * with what the back end reports: positions, move-complete flags and the beam flag.
 * RealTimeInitInterface creates and opens the back end; RealTimeSetDefaultState then reads
 * positions and applies PHA, detector, filament and beam defaults. Moves only start motors;
 * completion is found by polling status, which reads positions, wraps the W rotation and sends the
 * automation heartbeat. The position timer steps the running acquisition on each tick or scheduled
 * check, and can advance a virtual clock.
 */
#include "realtime/CodeREALTIME.h"

#include "backends/boards/CodeBOARDS.h"
#include "backends/hx/CodeHX.h"
#include "backends/jeol/CodeJEOL.h"
#include "backends/sesame/CodeSESAME.h"
#include "backends/sx100/CodeSX100.h"
#include "backends/sx50/CodeSX50.h"
#include "backends/elionix/CodeELIONIX.h"
#include "backends/tracor/CodeTRACOR.h"
#include "backends/jeolrlogin/CodeJEOLRLOGIN.h"
#include "config/CodeMISC.h"
#include "realtime/Backend.h"
#include "realtime/CodeDEMO.h"
#include "realtime/PositionTimer.h"
#include "realtime/RealTimeCommon.h"
#include "shell/CodeIO.h"
#include "shell/CodeMAIL.h"
#include "shell/Context.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>

RealTimeState::RealTimeState() : timerRegistry(std::make_shared<TimerRegistry>())
{
    // NaN equals nothing, so the first out-of-limits reading of any motor beeps. An infinite end
    // time means no predicted move end.
    lastOutOfLimits.fill(std::numeric_limits<float>::quiet_NaN());
    moveEndsAt.fill(std::numeric_limits<double>::infinity());
}
RealTimeState::~RealTimeState() = default;

using namespace rtcommon;

namespace {

// Rounds a W target to a whole index and clamps it to 1..index number, taking at least 1. For
// example, with 6 indices 7.6 gives 6 and 0.2 gives 1.
float roundW(Context& c, float target)
{
    const double n = std::max(1, c.settings.RotationMotorIndexNumber);
    return float(std::clamp(std::round(double(target)), 1.0, n));
}

// A W reading beyond the limit the rotation travels towards comes back in at
// the other end; the position offset follows.
void wrapW(Context& c, int motor, float& position)
{
    if (!RealTimeIsWMotor(c, motor)) return;
    MotorRow& r = c.model.motors[motor];
    const float n = float(c.settings.RotationMotorIndexNumber);
    // Type 0 takes one turn off readings above the high limit, and type 1 adds one to readings
    // below the low limit; other types never wrap. For example, with 6 indices and a high limit of
    // 6, a reading of 7 becomes 1 and the offset drops by 6.
    if (c.settings.RotationMotorDirectionType == 0) {
        if (position > r.highLimit) {
            position -= n;
            r.offset -= n;
        }
    } else if (c.settings.RotationMotorDirectionType == 1) {
        if (position < r.lowLimit) {
            position += n;
            r.offset += n;
        }
    }
}

// The automation heartbeat notice, due every 0.333 day while automation runs.
// The wait for the mail server (at most its time-out) holds the periodic
// timers as a back-end call does; a notice that cannot be sent blanks the beam
// and ends the read with the error flag set.
void heartbeat(Context& c, const QString& procedure)
{
    c.ierror = false;
    // heartbeatSending turns away a second heartbeat begun while a notice is being sent.
    if (!IOAutomationRunning(c) || !IOEMailConfigured(c) || c.mail.heartbeatSending) return;
    const double now = c.clock().now();
    if (now < c.rt.nextHeartbeat) return;
    const QString text = QStringLiteral("Automation continuing normally, no action required by the user");
    bool sent;
    {
        BusyFlag busy(c, true);
        c.mail.heartbeatSending = true;
        // A send hook set in the real-time state replaces IOSendEMail.
        sent = c.rt.sendEMail ? c.rt.sendEMail(c, text, procedure) : IOSendEMail(c, text, procedure, false);
        c.mail.heartbeatSending = false;
    }
    if (!sent) {
        RealTimeBlankBeam(c);
        c.ierror = true;
        return;
    }
    // The next notice falls 0.333 day (28771.2 s) after a successful send. A failed send leaves
    // the time unchanged, so the next position read tries again.
    c.rt.nextHeartbeat = now + 0.333 * 86400.0;
}

// Sends a motor to a position and polls it until it reads stopped, waiting
// RealTimeInterval seconds between polls.
void moveAndWait(Context& c, int motor, float position)
{
    // Ends only when the motor reads stopped or a call leaves the error flag set; there is no time
    // limit.
    RealTimeMoveMotor(c, motor, position);
    if (c.ierror) return;
    for (;;) {
        bool stopped = false;
        RealTimeGetMotorStatus(c, motor, stopped);
        if (c.ierror) return;
        if (stopped) return;
        MiscDelay(c, c.settings.RealTimeInterval);
        if (c.ierror) return;
    }
}

}  // namespace

// ============================================================================
// Interface

QString RealTimeInterfaceName(Context& c)
{
    switch (c.model.interfaceType) {
    case 0: return QStringLiteral("Demonstration (Internal)");
    case 1: return QStringLiteral("Halvorix (DLL)");
    case 2: return QStringLiteral("Jeol 8900 (Socket)");
    case 3: return QStringLiteral("SESAME (Serial)");
    case 4: return QStringLiteral("TRACOR (Serial)");
    case 5: return QStringLiteral("SX100 (Ethernet)");
    case 6:
        // Interface type 6 is named by its board type, and unlisted board types take the default
        // wording.
        switch (c.settings.SX50InterfaceBoardType) {
        case 0: return QStringLiteral("HX SX-50/51 (Null DLL)");
        case 2: return QStringLiteral("HX SX-50/51 (DCI DLL)");
        default: return QStringLiteral("HX SX-50/51 (PC11 DLL)");
        }
    case 7: return QStringLiteral("Jeol 8900 (Rlogin)");
    case 8: return QStringLiteral("Elionix (ELIWDS DLL)");
    default: return QStringLiteral("Unknown");
    }
}

std::unique_ptr<Backend> RealTimeMakeBackend(Context& c)
{
    // The cases must match RealTimeInterfaceName. An unknown type yields null, which
    // RealTimeInitInterface reports as not available.
    switch (c.model.interfaceType) {
    case 0: return std::make_unique<DemoInterface>();
    case 1: return std::make_unique<HXInterface>();
    case 2: return std::make_unique<JeolInterface>();
    case 3: return std::make_unique<SesameInterface>();
    case 4: return std::make_unique<TracorInterface>();
    case 5: return std::make_unique<SX100Interface>();
    case 6: return std::make_unique<Sx50Interface>();
    case 7: return std::make_unique<JeolRloginInterface>();
    case 8: return std::make_unique<ElionixInterface>();
    default: return nullptr;  // each further back end registers its class here
    }
}

Backend* RealTimeBackend(Context& c) { return c.rt.backend.get(); }

void InitRealTime(Context& c)
{
    // Resets every scaler's counting state and both beam measurements before the interface opens.
    for (ScalerCounting& s : c.rt.counting) s = ScalerCounting{};
    c.rt.faraday = BeamMeasurement{};
    c.rt.absorbed = BeamMeasurement{};
}

void RealTimeInitInterface(Context& c)
{
    const QString op = QStringLiteral("RealTimeInitInterface");
    c.ierror = false;
    guardedPlain(c, op, [&] {
        // An existing back end is reused; a new one is made only when none is held.
        if (!c.rt.backend) {
            c.rt.backend = RealTimeMakeBackend(c);
            if (!c.rt.backend) {
                IOWarning(c, op,
                          QStringLiteral("The ") + RealTimeInterfaceName(c) +
                              QStringLiteral(" interface (InterfaceType ") + QString::number(c.model.interfaceType) +
                              QStringLiteral(") is not available in this version of Telvoran"));
                return;
            }
        }
        Backend& b = *c.rt.backend;
        b.PrepareInterface(c);
        if (c.ierror) return;

        InitRealTime(c);
        c.rt.phaEnabled = c.settings.PHAHardwarePresent;

        // Shows the wait message, then pauses one second. If the pause ends with an error, the
        // window is hidden, and the flag is set again because RealTimeInitStatus clears it.
        RealTimeInitStatus(c, 1);
        if (c.ierror) return;
        MiscDelay(c, 1.0);
        if (c.ierror) {
            RealTimeInitStatus(c, 2);
            c.ierror = true;
            return;
        }

        {
            // The busy flag is raised only for back ends that are not directly attached, and only
            // for the scope of InitInterface.
            BusyFlag busy(c, !b.directlyAttached());
            b.InitInterface(c);
        }
        if (c.ierror) return;
        // The counter-timer and PHA boards, for every back end that has them.
        BoardsOpen(c, b.counterTimerChannels(c), b.usesPhaBoards());
        if (c.ierror) return;

        RealTimeInitStatus(c, 2);
    });
}

void RealTimeCloseInterface(Context& c)
{
    c.ierror = false;
    // Closing with no back end is a no-op.
    if (!c.rt.backend) return;
    guarded(c, QStringLiteral("RealTimeCloseInterface"), false, [&] {
        dispatch(c, [&](Backend& b) { b.CloseInterface(c); });
        // BoardsClose runs even when the back end failed to close, and that failure is kept
        // whatever BoardsClose leaves in the flag.
        const bool failed = c.ierror;
        BoardsClose(c);
        c.ierror = c.ierror || failed;
    });
}

int Backend::counterTimerChannels(const Context& c) const
{
    const Settings& s = c.settings;
    // No channels are used when the timer type is -1, there is no tunable spectrometer, or no
    // library is named. Otherwise there is one channel per tunable spectrometer.
    if (s.CounterTimerType == -1 || c.model.numberOfTunableSpecs <= 0 || s.CounterTimerLibrary.trimmed().isEmpty())
        return 0;
    return c.model.numberOfTunableSpecs;
}

void RealTimeSetDefaultState(Context& c)
{
    c.ierror = false;
    guardedPlain(c, QStringLiteral("RealTimeSetDefaultState"), [&] {
        RealTimeInitStatus(c, 3);
        if (c.ierror) return;

        debugLog(c, QStringLiteral("Reading current motor positions..."));
        RealTimeGetAllPositions(c);
        if (c.ierror) return;

        debugLog(c, QStringLiteral("Setting PHA defaults..."));
        for (int s = 1; s <= c.model.numberOfScalers(); ++s) {
            const ScalerRow& r = c.model.scalers[s];
            RealTimeSetPHAParameters(c, s, r.phaBaseline, r.phaWindow, r.phaGain, r.phaBias, c.rt.inteDiffMode[s],
                                     r.deadtime);
            if (c.ierror) return;
        }

        debugLog(c, QStringLiteral("Setting Detector defaults..."));
        for (int s = 1; s <= c.model.numberOfScalers(); ++s) {
            const ScalerRow& r = c.model.scalers[s];
            // The text of the kind's default option, or an empty string when the default index
            // lies outside 1..MAXDETOPT.
            auto text = [&](int kind) {
                const DetectorKind& k = r.detector[kind];
                return k.defaultIndex >= 1 && k.defaultIndex <= MAXDETOPT ? k.options[k.defaultIndex] : QString();
            };
            RealTimeSetDetector(c, s, text(DetSlitSize), text(DetSlitPosition), text(DetMode));
            if (c.ierror) return;
        }

        if (c.settings.FilamentStandbyPresent) {
            debugLog(c, QStringLiteral("Turning off filament standby..."));
            RealTimeFilamentStandby(c, 2);
            if (c.ierror) return;
        }

        // With DefaultBlankBeamFlag set, mode 1 inserts the faraday or blanks the beam; otherwise
        // mode 2 removes or unblanks it.
        if (c.settings.DefaultBlankBeamFlag) {
            debugLog(c, QStringLiteral("Setting default faraday cup or beam blank state..."));
            RealTimeFaraday(c, 1);
        } else {
            RealTimeFaraday(c, 2);
        }
        if (c.ierror) return;

        RealTimeInitStatus(c, 2);
    });
}

// ============================================================================
// Automation status window

void RealTimeInitStatus(Context& c, int step)
{
    c.ierror = false;
    guarded(c, QStringLiteral("RealTimeInitStatus"), false, [&] {
        // The start-up's own status (nothing runs yet that a stop could be for).
        if (step == 1 || step == 3) c.flags.stopRequest = false;
        // Step 1 shows the start-up wait, step 2 hides the window, step 3 shows the defaults
        // message, and any other step does nothing.
        switch (step) {
        case 1:
            RealTimeStatusShow(c, QStringLiteral("Please wait while ") + RealTimeInterfaceName(c) +
                                      QStringLiteral(" interface is initialized..."));
            break;
        case 2: RealTimeStatusHide(c); break;
        case 3: RealTimeStatusShow(c, QStringLiteral("Setting default instrument state...")); break;
        default: break;
        }
    });
}

void RealTimeStatusShow(Context& c, const QString& text)
{
    // A stop the operator asked for stays until the running activity's stop
    // routine has run (an operator's start clears one left from before).
    c.rt.progress = ActivityProgress{};
    c.rt.statusVisible = true;
    c.rt.statusText = text;
    c.windows().statusShow(text);
}

void RealTimeStatusText(Context& c, const QString& text)
{
    c.rt.statusText = text;
    // The text is always stored but reaches the window only while the window is visible.
    if (c.rt.statusVisible) c.windows().statusShow(text);
}

void RealTimeRegisterSteppedActivity(Context& c, Acquisition kind, bool& (*stepping)(Context&), void (*step)(Context&),
                                     void (*stop)(Context&))
{
    ActivityRoutines& a = c.rt.activities[size_t(kind)];
    // Neither wrapped routine runs while the activity's stepping flag reads true; each call reads
    // the flag afresh through the function.
    a.step = [stepping, step](Context& ctx) {
        if (!stepping(ctx)) step(ctx);
    };
    a.stop = [stepping, stop](Context& ctx) {
        if (!stepping(ctx)) stop(ctx);
    };
}

void RealTimeStatusHide(Context& c)
{
    c.rt.statusVisible = false;
    c.rt.progress = ActivityProgress{};
    c.windows().statusHide();
}

static bool confirmCancel(Context& c)
{
    return c.ui().msgBox(QStringLiteral("Are you sure you want to cancel the current automation action?"),
                         Mb::YesNo + Mb::Question + Mb::DefaultButton2, QStringLiteral("Cancel Automation")) == Mb::IdYes;
}

void RealTimeStatusCancel(Context& c)
{
    // During automation the operator must confirm. A confirmed cancel also clears busy and paused
    // so that the stop can take effect; outside automation the stop request is set without asking.
    if (c.flags.automationRunning) {
        if (!confirmCancel(c)) return;
        c.flags.interfaceBusy = false;
        c.flags.paused = false;
    }
    c.flags.stopRequest = true;
}

void RealTimeStatusEscape(Context& c) { c.flags.stopRequest = true; }

void RealTimeStatusPause(Context& c) { c.flags.paused = !c.flags.paused; }

bool RealTimeStatusQueryClose(Context& c)
{
    // Returning false keeps the window open when the operator declines to cancel a running
    // acquisition or automation.
    if (c.flags.anyAcquisition() || c.flags.automationRunning) {
        if (!confirmCancel(c)) return false;
        c.flags.stopRequest = true;
    }
    c.rt.statusVisible = false;
    return true;
}

QString RealTimeProgressText(const ActivityProgress& p)
{
    if (!p.known) return QString();
    // Floor rounding keeps 99.9 % showing 99. Example: 0.456 with 125.2 s left gives "45 % done,
    // about 2 min 6 s left", since the seconds are rounded up to 126.
    const int percent = int(std::floor(std::clamp(p.fraction, 0.0, 1.0) * 100.0));
    QString text = QString::number(percent) + QStringLiteral(" % done");
    // A negative time left means the time is unknown, and only the percentage is shown.
    if (p.secondsLeft < 0.0) return text;
    const long left = long(std::ceil(p.secondsLeft));
    text += QStringLiteral(", about ");
    if (left >= 3600) text += QStringLiteral("%1 h %2 min").arg(left / 3600).arg((left % 3600) / 60);
    else if (left >= 60) text += QStringLiteral("%1 min %2 s").arg(left / 60).arg(left % 60);
    else text += QStringLiteral("%1 s").arg(left);
    return text + QStringLiteral(" left");
}

QString RealTimeStateWords(const QString& stateName)
{
    const QString n = stateName.simplified();
    // Where a move or a count is made: the on-peak or an off-peak position.
    auto where = [&n]() -> QString {
        if (n.contains(QLatin1String("On Peak")) || n.contains(QLatin1String("On Count"))) return QStringLiteral(" on-peak");
        if (n.contains(QLatin1String("Hi Peak")) || n.contains(QLatin1String("Hi Count"))) return QStringLiteral(" hi off-peak");
        if (n.contains(QLatin1String("Lo Peak")) || n.contains(QLatin1String("Lo Count"))) return QStringLiteral(" lo off-peak");
        return QString();
    };
    // Order matters: exact and specific names come before the prefix rules. "Wait Faraday"
    // therefore reads "measuring the beam", "Wait On Peak" reads as a move, and "Wait On Count"
    // falls to "counting on-peak". Unmatched names pass through as simplified.
    if (n.isEmpty()) return n;
    if (n == QLatin1String("Set PHA")) return QStringLiteral("setting the PHA");
    if (n.contains(QLatin1String("Crystal Flip"))) return QStringLiteral("moving to change crystal");
    if (n.contains(QLatin1String("Flip Crystal"))) return QStringLiteral("changing crystal");
    if (n.contains(QLatin1String("ROM Peak"))) return QStringLiteral("instrument's peak search");
    if (n == QLatin1String("Wait Faraday")) return QStringLiteral("measuring the beam");
    if (n.startsWith(QLatin1String("Move ")) || n.startsWith(QLatin1String("Wait Move")) ||
        n == QLatin1String("Wait On Peak") || n == QLatin1String("Wait Hi Peak") || n == QLatin1String("Wait Lo Peak")) {
        const QString w = where();
        return w.isEmpty() ? QStringLiteral("moving") : QStringLiteral("moving to") + w;
    }
    if (n.startsWith(QLatin1String("Start ")) || n.startsWith(QLatin1String("Wait "))) {
        const QString w = where();
        return QStringLiteral("counting") + w;
    }
    return n;
}

QString RealTimeMotorName(Context& c, int motor)
{
    // Falls back to the motor number when the number is out of range or the label is blank.
    const QString label = motor >= 1 && motor <= c.model.numberOfMotors() ? c.model.motors[motor].label.trimmed() : QString();
    return label.isEmpty() ? QString::number(motor) : label;
}

QString RealTimeScalerName(Context& c, int scaler)
{
    const QString label =
        scaler >= 1 && scaler <= c.model.numberOfScalers() ? c.model.scalers[size_t(scaler)].label.trimmed() : QString();
    return label.isEmpty() ? QString::number(scaler) : label;
}

void RealTimeLogStopped(Context& c, const QString& activity, bool read)
{
    // read tells whether the positions were just read or are the last known ones; every configured
    // motor is listed with its trimmed label.
    QString line = activity + QStringLiteral(" stopped on request; motors ") +
                   (read ? QStringLiteral("at") : QStringLiteral("last read at"));
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        line += (m > 1 ? QStringLiteral(", ") : QStringLiteral(" ")) + c.model.motors[m].label.trimmed() +
                QLatin1Char(' ') + MiscAutoFormat(c.model.motors[m].position).trimmed();
    }
    IOWriteLog(c, line);
}

// ============================================================================
// Motors

bool RealTimeIsWMotor(Context& c, int motor)
{
    // There is a W motor only on stages with four or more motors.
    return c.model.numberOfStageMotors >= 4 && motor == c.model.wMotor;
}

void RealTimeMoveMotor(Context& c, int motor, float target)
{
    const QString op = QStringLiteral("RealTimeMoveMotor");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        MotorRow& m = c.model.motors[motor];

        const bool inBounds = MiscMotorInBounds(c, motor, target);
        if (c.ierror) return;
        if (!inBounds) {
            return refuse(c, op, QStringLiteral("Motor position ") + MiscStr(target) +
                                     QStringLiteral(" to move to is out of limits for motor ") + m.label +
                                     limitsText(m));
        }

        // A motor still turning fast in velocity mode (joystick) is left alone.
        const int mode = RealTimeGetOperatingMode(c, motor);
        if (c.ierror) return;
        const float velocity = RealTimeGetVelocity(c, motor);
        if (c.ierror) return;
        // A motor in velocity mode turning faster than 1000 is left alone. The call logs, beeps
        // twice and returns with the error flag clear, so callers see no failure.
        if (mode == 1 && std::fabs(velocity) > 1000.0f) {
            IOWriteLog(c, QStringLiteral("Warning in RealTimeMoveMotor: cannot move motor ") + MiscStr(motor) +
                              QStringLiteral(" to a new position because it is still moving in velocity mode (Velocity=") +
                              MiscStr(velocity) + QStringLiteral(")"));
            c.ui().beep();
            c.ui().beep();
            return;
        }
        // Switches the motor to position mode before any positional move.
        RealTimeSetOperatingMode(c, motor, 0);
        if (c.ierror) return;

        // W is rounded before the backlash check, so the check and the back end see the same
        // target.
        if (RealTimeIsWMotor(c, motor)) target = roundW(c, target);

        // Decides from the pre-move position whether a later backlash pass may be skipped for this
        // move.
        RealTimeCheckBacklash(c, motor, target);
        if (c.ierror) return;

        dispatch(c, [&](Backend& b) { b.MoveMotor(c, motor, target); });
        if (c.ierror) return;
        // moveSeconds sees the pre-move model position. A prediction of -1, as the demonstration
        // back end gives for W, leaves the end open (infinite) for RealTimeMoveLook.
        const double seconds = c.rt.backend ? c.rt.backend->moveSeconds(c, motor, m.position, target) : -1.0;
        c.rt.moveEndsAt[size_t(motor)] = seconds >= 0.0 ? c.rawClock().monotonic() + seconds
                                                         : std::numeric_limits<double>::infinity();
        debugLog(c, QStringLiteral("Moving motor ") + MiscStr(motor) + QStringLiteral(" from ") + MiscStr(m.position) +
                        QStringLiteral(" to ") + MiscStr(target));
        // The flag stays false until a status poll reads the motor stopped.
        m.moveComplete = false;
    });
}

void RealTimeMoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w)
{
    const QString op = QStringLiteral("RealTimeMoveStageMotors");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        Model& md = c.model;
        if (md.numberOfStageMotors < 2) return refuse(c, op, kBadMotor);

        struct Axis {
            const char* name;
            int motor;
            float* target;
        };
        QVector<Axis> axes = {{"X", md.xMotor, &x}, {"Y", md.yMotor, &y}};
        if (md.numberOfStageMotors >= 3) axes.append({"Z", md.zMotor, &z});
        const bool moveW = md.numberOfStageMotors >= 4 && wSkip != 1;
        if (moveW) axes.append({"W", md.wMotor, &w});

        // Every axis is checked before anything moves, so one out-of-limits axis refuses the whole
        // stage move.
        for (const Axis& a : axes) {
            const bool inBounds = MiscMotorInBounds(c, a.motor, *a.target);
            if (c.ierror) return;
            if (!inBounds) {
                return refuse(c, op, QString::fromLatin1(a.name) + QStringLiteral(" motor position ") +
                                         MiscStr(*a.target) + QStringLiteral(" to move to is out of limits") +
                                         limitsText(md.motors[a.motor]));
            }
        }

        // W is reached through its Axis pointer, so the rounded value is the one the backlash
        // check and the log use.
        if (moveW) w = roundW(c, w);

        for (const Axis& a : axes) {
            RealTimeCheckBacklash(c, a.motor, *a.target);
            if (c.ierror) return;
        }

        // wSkip is passed on, so the back end also leaves W alone when it is 1.
        dispatch(c, [&](Backend& b) { b.MoveStageMotors(c, wSkip, x, y, z, w); });
        if (c.ierror) return;
        if (c.flags.debugMode) {
            QStringList parts;
            for (const Axis& a : axes)
                parts << MiscStr(md.motors[a.motor].position) + QStringLiteral(" to ") + MiscStr(*a.target);
            IOWriteLog(c, QStringLiteral("Moving stage motors from ") + parts.join(QStringLiteral(", ")));
        }
        for (const Axis& a : axes) md.motors[a.motor].moveComplete = false;
    });
}

void RealTimeGetMotorPosition2(Context& c, int motor, float& position)
{
    const QString op = QStringLiteral("RealTimeGetMotorPosition2");
    // A raw reading: it is not wrapped, bounds-checked or stored.
    c.ierror = false;
    guarded(c, op, true, [&] {
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        dispatch(c, [&](Backend& b) { b.GetMotorPosition(c, motor, position); });
    });
}

void RealTimeGetMotorPosition(Context& c, int motor)
{
    const QString op = QStringLiteral("RealTimeGetMotorPosition");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        MotorRow& m = c.model.motors[motor];

        // The reading starts from the model value, so a back end that writes nothing returns the
        // old position.
        float reading = m.position;
        RealTimeGetMotorPosition2(c, motor, reading);
        if (c.ierror) return;
        wrapW(c, motor, reading);

        // Readings out of limits are retried after 0.2, 0.4 and 0.6 seconds
        // (not on the W motor, nor on directly attached interfaces).
        if (!RealTimeIsWMotor(c, motor) && !backendOf(c).directlyAttached()) {
            int attempt = 0;
            for (;;) {
                const bool inBounds = MiscMotorInBounds(c, motor, reading);
                if (c.ierror) return;
                if (inBounds) break;
                ++attempt;
                debugLog(c, QStringLiteral("WARNING in RealTimeGetPosition- position ") + MiscStr(reading) +
                                QStringLiteral(", is out of bounds for motor ") + MiscStr(motor) +
                                QStringLiteral(" in RealTimeGetMotorPosition (attempt ") + MiscStr(attempt) +
                                QStringLiteral(")"));
                // Trace: a first out-of-limits reading triggers recovery (with a 5 s wait when the
                // back end sent one), then a 0.2 s wait and a re-read. Attempts 2 and 3 wait 0.4 s
                // and 0.6 s. A fourth bad reading is refused, so at most four reads are made.
                if (attempt <= 3) {
                    const bool sent = dispatch(c, [&](Backend& b) { return b.RecoverOutOfLimits(c, motor, attempt); });
                    if (c.ierror) return;
                    if (sent) {
                        MiscDelay(c, 5.0);
                        if (c.ierror) return;
                    }
                }
                if (attempt > 3) {
                    return refuse(c, op, QStringLiteral("Motor position ") + MiscStr(reading) +
                                             QStringLiteral(" is out of limits for motor ") + m.label + limitsText(m));
                }
                MiscDelay(c, attempt / 5.0);
                if (c.ierror) return;
                RealTimeGetMotorPosition2(c, motor, reading);
                if (c.ierror) return;
            }
        }

        // The model takes the reading only once it passed these checks; a failed heartbeat
        // afterwards blanks the beam and sets the error flag.
        m.position = reading;
        heartbeat(c, op);
    });
}

void RealTimeGetStageMotorPositions2(Context& c, float& x, float& y, float& z, float& w)
{
    c.ierror = false;
    guarded(c, QStringLiteral("RealTimeGetStageMotorPositions2"), true, [&] {
        dispatch(c, [&](Backend& b) { b.GetStageMotorPositions(c, x, y, z, w); });
    });
}

void RealTimeGetStageMotorPositions(Context& c)
{
    const QString op = QStringLiteral("RealTimeGetStageMotorPositions");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        Model& md = c.model;
        const int n = md.numberOfStageMotors;
        // With no stage motors, nothing is read or stored.
        if (n < 1) return;
        float v[4] = {md.motors[md.xMotor].position, n >= 2 ? md.motors[md.yMotor].position : 0.0f,
                      n >= 3 ? md.motors[md.zMotor].position : 0.0f, n >= 4 ? md.motors[md.wMotor].position : 0.0f};
        RealTimeGetStageMotorPositions2(c, v[0], v[1], v[2], v[3]);
        if (c.ierror) return;
        if (n >= 4) wrapW(c, md.wMotor, v[3]);
        const int motors[4] = {md.xMotor, md.yMotor, md.zMotor, md.wMotor};
        // Only existing axes are stored; presets keep the back end from leaving garbage in absent
        // ones.
        for (int i = 0; i < n && i < 4; ++i) md.motors[motors[i]].position = v[i];
        heartbeat(c, op);
    });
}

void RealTimeGetMotorStatus(Context& c, int motor, bool& status)
{
    const QString op = QStringLiteral("RealTimeGetMotorStatus");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        // The status variable is preset from the caller's value in case the back end writes
        // nothing.
        bool stopped = status;
        dispatch(c, [&](Backend& b) { b.GetMotorStatus(c, motor, stopped); });
        if (c.ierror) return;
        status = stopped;
        // A stopped motor is read so that its final position is recorded. Back ends that report
        // position with status are read on every poll.
        if (stopped || backendOf(c).readsPositionWithStatus()) {
            RealTimeGetMotorPosition(c, motor);
            if (c.ierror) return;
        }
        c.model.motors[motor].moveComplete = stopped;
    });
}

void RealTimeGetAllPositions(Context& c)
{
    const QString op = QStringLiteral("RealTimeGetAllPositions");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        Model& md = c.model;
        const bool hourglass = !backendOf(c).directlyAttached();
        bool beep = false;
        for (int m = 1; m <= md.numberOfMotors(); ++m) {
            if (hourglass) c.ui().setBusy(true);
            // With hardware that moves all stage motors together, the stage is read once, when the
            // loop reaches X, and the other stage motors are skipped.
            if (c.settings.MoveAllStageMotorsHardwarePresent && md.isStageMotor(m)) {
                if (m == md.xMotor) RealTimeGetStageMotorPositions(c);
            } else {
                RealTimeGetMotorPosition(c, m);
            }
            if (hourglass) c.ui().setBusy(false);
            if (c.ierror) return;

            const MotorRow& r = md.motors[m];
            const bool outside = r.position < r.lowLimit || r.position > r.highLimit;
            // One beep per pass if any motor is out of limits at a value different from its last
            // reading. A motor that stays at the same out-of-limits value stays quiet.
            if (outside && !(r.position == c.rt.lastOutOfLimits[m])) beep = true;
            c.rt.lastOutOfLimits[m] = r.position;
        }
        if (beep) c.ui().beep();

        for (int m = 1; m <= md.numberOfTunableSpecs; ++m) {
            // RealtimeGetCrystalPosition bounds the number by the scaler count.
            RealtimeGetCrystalPosition(c, m, md.motors[m].crystal);
            if (c.ierror) return;
        }
    });
}

void RealTimeSetMotor(Context& c, int motor, float position)
{
    const QString op = QStringLiteral("RealTimeSetMotor");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        MotorRow& m = c.model.motors[motor];
        const bool inBounds = MiscMotorInBounds(c, motor, position);
        if (c.ierror) return;
        if (!inBounds) {
            return refuse(c, op, QStringLiteral("Motor position ") + MiscStr(position) +
                                     QStringLiteral(" to set is out of limits for motor ") + m.label + limitsText(m));
        }
        // The model position is set before the read-only test, so read-only positions change in
        // the program only and the back end is not told.
        m.position = position;
        const bool readOnly = (c.model.isSpectrometerMotor(motor) && c.settings.ReadOnlySpecPositions) ||
                              (c.model.isStageMotor(motor) && c.settings.ReadOnlyStagePositions);
        if (readOnly) return;
        dispatch(c, [&](Backend& b) { b.SetMotor(c, motor, position); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Motor ") + MiscStr(motor) + QStringLiteral(" position set to ") + MiscStr(position));
    });
}

void RealTimeStopAllMotors(Context& c)
{
    guarded(c, QStringLiteral("RealTimeStopAllMotors"), true, [&] {
        if (!pace(c)) return;
        // The bypass and hard-limit overrides are cleared on every motor row up to MAXMOTOR, not
        // only on configured ones.
        for (int m = 1; m <= MAXMOTOR; ++m) {
            c.model.motors[m].limitBypass = false;
            c.model.motors[m].ignoreHardLimits = false;
        }
        dispatch(c, [&](Backend& b) { b.StopAllMotors(c); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("All motors stopped"));
    });
}

void RealTimeFreeAllMotors(Context& c)
{
    guarded(c, QStringLiteral("RealTimeFreeAllMotors"), true, [&] {
        if (!pace(c)) return;
        dispatch(c, [&](Backend& b) { b.FreeAllMotors(c); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("All motors free"));
    });
}

float RealTimeGetVelocity(Context& c, int motor)
{
    const QString op = QStringLiteral("RealTimeGetVelocity");
    float velocity = 0.0f;
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        velocity = dispatch(c, [&](Backend& b) { return b.GetVelocity(c, motor); }, true);
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Getting motor ") + MiscStr(motor) + QStringLiteral(", velocity: ") + MiscStr(velocity));
    });
    return velocity;
}

int RealTimeGetOperatingMode(Context& c, int motor)
{
    const QString op = QStringLiteral("RealTimeGetOperatingMode");
    int mode = 0;
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        mode = dispatch(c, [&](Backend& b) { return b.GetOperatingMode(c, motor); }, true);
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Getting motor ") + MiscStr(motor) + QStringLiteral(", operating mode: ") +
                        MiscStr(mode) + QStringLiteral(" (position=0, velocity=1)"));
    });
    return mode;
}

void RealTimeSetOperatingMode(Context& c, int motor, int mode)
{
    const QString op = QStringLiteral("RealTimeSetOperatingMode");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        dispatch(c, [&](Backend& b) { b.SetOperatingMode(c, motor, mode); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Setting motor ") + MiscStr(motor) + QStringLiteral(", operating mode: ") +
                        MiscStr(mode) + QStringLiteral(" (position=0, velocity=1)"));
    });
}

// ============================================================================
// Software backlash

float RealTimeBacklashDistance(Context& c, int motor)
{
    const MotorRow& m = c.model.motors[motor];
    if (m.backlashFactor == 0.0f) return 0.0f;
    // A signed fraction of the full range, where a zero factor means no backlash. For example,
    // limits 0..50000 give 500 with factor 100 and -500 with factor -100.
    return (m.highLimit - m.lowLimit) / m.backlashFactor;
}

float RealTimeBacklashPosition(Context& c, int motor, float target)
{
    const MotorRow& m = c.model.motors[motor];
    // The overshoot point is kept inside the limits. For example, a target of 49800 plus 500
    // clamps to 50000.
    return std::clamp(target + RealTimeBacklashDistance(c, motor), m.lowLimit, m.highLimit);
}

void RealTimeCheckBacklash(Context& c, int motor, float target)
{
    const QString op = QStringLiteral("RealTimeCheckBacklash");
    c.ierror = false;
    guarded(c, op, false, [&] {
        if (!validMotor(c, motor)) return IOWarning(c, op, QStringLiteral("Invalid motor number"));
        MotorRow& m = c.model.motors[motor];
        const double current = m.position;
        const double d = std::fabs(double(target) - current);
        const double b = std::fabs(double(RealTimeBacklashDistance(c, motor)));
        const double tol = m.relativeTolerance;
        // The move already ends from the backlash side if it heads the way the final approach goes
        // and covers at least the backlash distance, within tolerance. Example: distance 500, from
        // 20000 to 19000 with a positive factor sets skip; to 19800 clears it.
        const bool farEnough = d > b || MiscDifferenceIsSmall(d, b, tol);
        if ((m.backlashFactor > 0 && target < current && farEnough) ||
            (m.backlashFactor < 0 && target > current && farEnough)) {
            m.backlashSkip = true;
        } else if (!MiscDifferenceIsSmall(target, current, tol / 10.0)) {
            m.backlashSkip = false;
        }
    });
}

void RealTimeBacklash(Context& c, int motor, float target)
{
    const QString op = QStringLiteral("RealTimeBacklash");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, QStringLiteral("Invalid motor number"));
        const Model& md = c.model;
        if (RealTimeIsWMotor(c, motor)) return;
        if (md.isSpectrometerMotor(motor) && c.settings.SpecBacklashType == 2) return;
        if (md.isStageMotor(motor) && c.settings.StageBacklashType == 2) return;
        if (md.motors[motor].backlashSkip) return;

        debugLog(c, QStringLiteral("Performing backlash on motor ") + MiscStr(motor) + QStringLiteral(" at ") +
                        MiscStr(target));
        // Overshoots first, then returns, so the motor always ends its travel in the same
        // direction.
        moveAndWait(c, motor, RealTimeBacklashPosition(c, motor, target));
        if (c.ierror) return;
        moveAndWait(c, motor, target);
    });
}

void RealTimeBacklashSpecStage(Context& c, int kind, float x, float y, float z, float w)
{
    Q_UNUSED(w);
    const QString op = QStringLiteral("RealTimeBacklashSpecStage");
    c.ierror = false;
    // Returns at once when GateStart refuses. The gate operation is held for the whole jog.
    if (!GateStart(c, op)) return;
    GateOperation moving(c, GateActivity::Move);
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (kind < 1 || kind > 3) return;
        if (kind == 1 && c.settings.SpecBacklashType == 2) return;
        if (kind == 2 && c.settings.StageBacklashType == 2) return;
        Model& md = c.model;

        QVector<int> group;
        QVector<float> given;
        // Kind 1 jogs the tunable spectrometers. Kinds 2 and 3 jog X, Y and Z, returning to the
        // current positions for kind 2 and to the given x, y and z for kind 3.
        if (kind == 1) {
            for (int m = 1; m <= md.numberOfTunableSpecs; ++m) group << m;
        } else {
            const int axes = std::min(md.numberOfStageMotors, 3);  // W is left out
            const int motors[3] = {md.xMotor, md.yMotor, md.zMotor};
            const float returns[3] = {x, y, z};
            for (int i = 0; i < axes; ++i) {
                group << motors[i];
                given << returns[i];
            }
        }
        IOWriteLog(c, kind == 1 ? QStringLiteral("Performing spectrometer jog...")
                                : QStringLiteral("Performing stage jog..."));

        QVector<float> back, ret;
        for (int i = 0; i < group.size(); ++i) {
            const int m = group[i];
            RealTimeGetMotorPosition(c, m);
            if (c.ierror) return;
            const float r = kind == 3 ? given[i] : md.motors[m].position;
            ret << r;
            back << RealTimeBacklashPosition(c, m, r);
        }

        auto send = [&](const QVector<float>& to) {
            // With all-stage hardware, one stage move with wSkip 1 keeps W in place, and missing
            // axes read as 0.
            if (kind != 1 && c.settings.MoveAllStageMotorsHardwarePresent) {
                const float wNow = md.numberOfStageMotors >= 4 ? md.motors[md.wMotor].position : 0.0f;
                RealTimeMoveStageMotors(c, 1, to.value(0), to.value(1), to.value(2), wNow);
                return;
            }
            for (int i = 0; i < group.size(); ++i) {
                RealTimeMoveMotor(c, group[i], to[i]);
                if (c.ierror) return;
            }
        };
        // Each round polls every motor and waits one interval per motor still moving, so a round
        // with two moving motors waits two intervals. Rounds repeat until one finds all stopped.
        auto waitAll = [&] {
            for (;;) {
                bool all = true;
                for (int m : group) {
                    bool stopped = false;
                    RealTimeGetMotorStatus(c, m, stopped);
                    if (c.ierror) return;
                    if (!stopped) {
                        all = false;
                        MiscDelay(c, c.settings.RealTimeInterval);
                        if (c.ierror) return;
                    }
                }
                if (all) return;
            }
        };

        // An empty group moves nothing.
        if (group.isEmpty()) return;
        send(back);
        if (c.ierror) return;
        waitAll();
        if (c.ierror) return;
        send(ret);
        if (c.ierror) return;
        waitAll();
    });
}

// ============================================================================
// Beam

void RealTimeFaraday(Context& c, int mode)
{
    guarded(c, QStringLiteral("RealTimeFaraday"), false, [&] {
        if (!pace(c)) return;
        debugLog(c, mode == 1 ? QStringLiteral("Inserting faraday or blanking beam")
                              : QStringLiteral("Removing faraday or unblanking beam"));
        dispatch(c, [&](Backend& b) { b.Faraday(c, mode); });
        if (c.ierror) return;
        if (!backendOf(c).blanksBeam()) {
            // Nothing was inserted or blanked: as far as the program can tell,
            // the beam stays on the sample, and the flags say so.
            c.flags.beamOn = true;
            RealtimeProcessFlagsSet(c, 1, 2);
            return;
        }
        // The flag follows the command the instrument accepted, also when a stop
        // request cuts the settling wait short.
        c.flags.beamOn = mode != 1;
        // Process flag 1 tells the suite's other programs the beam state, and the
        // process timer reads it back into the beam-on flag: it is written
        // before the settling wait, so that a process timer tick inside the
        // wait reads the new state (not the old one, which turned the beam-on
        // flag back and made the first counts after an unblanking zero).
        RealtimeProcessFlagsSet(c, 1, mode);
        // A failure to write the process flag is kept, whatever the settling wait leaves in the
        // error flag.
        const bool flagFailed = c.ierror;
        MiscDelay(c, mode == 1 ? c.settings.FaradayWaitInTime : c.settings.FaradayWaitOutTime);
        if (flagFailed) c.ierror = true;
    });
}

void RealTimeBlankBeam(Context& c)
{
    if (!c.rt.backend) return;  // nothing to blank before an interface is open
    RealTimeFaraday(c, 1);
}

void RealTimeBeamBlankedByInterface(Context& c)
{
    // The beam is recorded as blanked by the back end itself, and the caller's error flag is saved
    // and restored around the process flag write.
    const bool error = c.ierror;
    c.flags.beamOn = false;
    RealtimeProcessFlagsSet(c, 1, 1);
    c.ierror = error;
}

// ============================================================================
// Crystals

void RealtimeGetCrystalPosition(Context& c, int motor, QString& crystal)
{
    const QString op = QStringLiteral("RealTimeGetCrystalPosition");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // Motor numbers are checked against the scaler count: one crystal position per scaler row.
        if (motor < 1 || motor > c.model.numberOfScalers()) return refuse(c, op, kBadMotor);
        dispatch(c, [&](Backend& b) { b.GetCrystalPosition(c, motor, crystal); });
    });
}

// ============================================================================
// The position timer

// The activities as a notice names them, indexed by Acquisition.
static const QString kActivityNames[AcqKinds] = {QStringLiteral("Move"), QStringLiteral("Peak centering"),
                                                 QStringLiteral("Count"), QStringLiteral("Wavescan"),
                                                 QStringLiteral("Calibration"), QStringLiteral("PHA scan")};

namespace {

// Two looks closer than this are one (the floating-point sums of a tick's
// phase and of a count's end do not meet exactly).
constexpr double kSameMoment = 1e-4;
// How long after a step that ran past the next tick's time that tick comes on a
// virtual clock (seconds).
constexpr double kLateTick = 1e-3;

// The running activity's step, for a tick or a check (the step asks for its
// next check); false when no activity runs.
bool stepRunning(Context& c, bool check)
{
    Flags& f = c.flags;
    CheckSchedule& sched = c.rt.schedule;
    const int asked = sched.kind;
    // The schedule is cleared first. Only a step that calls RealTimeCheckAt sets a new due time,
    // so an activity that stops asking gets no further checks.
    sched.due = std::numeric_limits<double>::infinity();
    sched.kind = -1;
    const bool running[AcqKinds] = {f.moving, f.peaking, f.counting, f.wavescan, f.calibrating, f.phaScanning};
    // Activities are taken in Acquisition order, and only the first one running steps.
    for (int i = 0; i < AcqKinds; ++i) {
        if (!running[i]) continue;
        // A check is for the activity that asked for it; another one that
        // runs first now (a move) waits for its tick.
        if (check && i != asked) return true;
        sched.kind = i;
        const ActivityRoutines& a = c.rt.activities[i];
        // The log count before the step lets IOStopReason find what the step reported.
        const long reported = c.log.reported;
        GateOwner owner(c);
        // What an operator's action left in the error flag between two ticks
        // is not this step's failure.
        c.ierror = false;
        ++(check ? sched.checks : sched.ticks);
        // RealTimeLookNow reads this flag to tell a check from a tick.
        sched.checking = check;
        if (a.step) a.step(c);
        sched.checking = false;
        if ((f.stopRequest || c.ierror) && a.stop) {
            sched.due = std::numeric_limits<double>::infinity();
            // What stopped it, taken before the stop routine clears the flags;
            // the notice tells where the motors and the beam stand after it.
            const bool failure = c.ierror && !f.stopRequest;
            const QString why = IOStopReason(c, reported);
            GateNoteStop(c, why);
            {
                GateEnding ending(c, GateRunning(c));
                a.stop(c);
            }
            // A move or a single count has the operator at hand; a count cycle,
            // a scan, a peak centering or a calibration may run unattended.
            const bool unattended = i != AcqMoving && (i != AcqCounting || c.modes.cycleCounters);
            if (unattended || f.automationRunning) IONoticeStopped(c, kActivityNames[i], why, failure);
        }
        GateNotify(c);
        emit c.displayRefresh();
        return true;
    }
    return false;
}

}  // namespace

void RealTimeTick(Context& c)
{
    Flags& f = c.flags;
    if (!RealTimeTimerMayTick(c)) return;  // the script's fast loop calls the tick directly
    // A step waiting inside (a backlash pass, a settling wait, a question the
    // step asked) is carried on by the tick it began in: this one neither
    // steps nor stops anything.
    if (GateStepping(c)) {
        emit c.displayRefresh();
        return;
    }
    if (stepRunning(c, false)) return;

    // No activity: a stop request or an error stops moves and counts; never
    // inside an operation that waits (it sees the stop request itself).
    if ((f.stopRequest || c.ierror) && c.gate.operations == 0) {
        GateOwner owner(c);
        const ActivityRoutines& move = c.rt.activities[AcqMoving];
        // Without a registered move stop routine, the stop request is cleared and all motors are
        // stopped directly. The count stop runs only when one is registered.
        if (move.stop) {
            move.stop(c);
        } else {
            f.stopRequest = false;
            RealTimeStopAllMotors(c);
        }
        const ActivityRoutines& count = c.rt.activities[AcqCounting];
        if (count.stop) count.stop(c);
    }
    // On a directly attached back end every idle tick reads all positions, which is what advances
    // the demonstration motors when nothing else polls.
    if (c.rt.backend && c.rt.backend->directlyAttached()) RealTimeGetAllPositions(c);
    GateNotify(c);
    emit c.displayRefresh();
}

void RealTimeCheck(Context& c)
{
    // A check the guards hold back is left to the next tick, which looks at every part.
    if (!RealTimeTimerMayTick(c) || GateStepping(c)) {
        c.rt.schedule.due = std::numeric_limits<double>::infinity();
        return;
    }
    stepRunning(c, true);
}

void RealTimeCheckAt(Context& c, double when)
{
    double& due = c.rt.schedule.due;
    // Keeps the earliest moment any step asked for.
    if (when < due) due = when;
}

bool RealTimeLookNow(Context& c, double when)
{
    // Outside a check it is always time to look. Inside a check it is time only once the asked
    // moment has come, within kSameMoment.
    return !c.rt.schedule.checking || when <= c.rawClock().monotonic() + kSameMoment;
}

double RealTimeCountLook(Context& c, int scaler)
{
    const double now = c.rawClock().monotonic();
    const double end = c.rt.counting[size_t(scaler)].endsAt;
    // The count's end while it is still ahead; otherwise a tenth of an interval from now. For
    // example, a 0.5 s interval gives 0.05 s.
    return end > now + kSameMoment ? end : now + c.settings.RealTimeInterval / 10.0;
}

double RealTimeMoveLook(Context& c, int motor)
{
    const double inf = std::numeric_limits<double>::infinity();
    if (motor < 1 || motor > MAXMOTOR) return inf;
    const double end = c.rt.moveEndsAt[size_t(motor)];
    // The predicted end while it is still ahead; otherwise infinity, which leaves the motor to the
    // ticks.
    return end > c.rawClock().monotonic() + kSameMoment ? end : inf;
}

void RealTimeVirtualTick(Context& c)
{
    CheckSchedule& s = c.rt.schedule;
    VirtualClock* v = c.virtualClock();
    const double now = c.rawClock().monotonic();
    const double interval = c.settings.RealTimeInterval;
    // A tick due while the last step still ran comes at once after it, as the
    // real timer's does with the next turn of the event loop: a moment later,
    // never at the same instant (a count that step started has counted no
    // time yet, and an instrument asked would report a zero count time).
    const double tickAt = s.lastTick < 0.0 ? now + interval : std::max(now + kLateTick, s.lastTick + interval);
    auto moveTo = [&](double t) {
        // Only a virtual clock is advanced, and only forward; with a real clock the times are
        // merely compared.
        if (v && t > now) v->advance(t - now);
    };
    if (s.due < tickAt - kSameMoment) {
        moveTo(s.due);
        RealTimeCheck(c);
        return;
    }
    moveTo(tickAt);
    // The tick time is recorded after the clock moved, so the next tick is reckoned from it.
    s.lastTick = c.rawClock().monotonic();
    RealTimeTick(c);
}

void RealTimeStartPositionTimer(Context& c)
{
    // The timer is created once and reused by later starts.
    if (!c.rt.positionTimer) c.rt.positionTimer = std::make_unique<PositionTimer>(c);
    c.rt.positionTimer->start();
}

void RealTimeStopPositionTimer(Context& c)
{
    if (c.rt.positionTimer) c.rt.positionTimer->stop();
}
