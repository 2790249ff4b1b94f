/*
 * Drives the motor controller boards through the MCAPI-style calls of mc_, together with the
 * counter-timer and PHA boards and the beam, filament and crystal-flip digital lines. Pure
 * conversions in namespace hx turn motor numbers into board and axis, positions into steps, and
 * version words and error numbers into text. HXInitInterface opens the controllers, counters and
 * column line in that order, and HXCloseInterface undoes them. Every motor call after that looks
 * up its board handle in handle_, which stays zero until openBoard succeeds. Most public calls
 * clear c.ierror on entry. Failures go through fail, which blanks the beam before warning.
 */
#include "backends/hx/CodeHX.h"

#include "backends/boards/CodeBOARDS.h"
#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <span>
#include <QStringList>
#include <cmath>
#include <functional>

namespace {

// Numbers in messages and log lines: the plain conversion (a leading blank
// when not negative).
QString num(double v) { return MiscStr(v); }
QString num(int v) { return MiscStr(v); }

}  // namespace

// ============================================================================
// Pure arithmetic

namespace hx {

// Motors 1 to 8 sit on board 0 with axis equal to the motor; higher motors go to board 1. For
// example, motor 3 gives {0, 3} and motor 11 gives {1, 3}.
BoardAxis boardAxis(int motor)
{
    if (motor <= 8) return {0, motor};
    return {1, motor - 8};
}

double positionToSteps(double position, double offset, double stepsPerUnit)
{
    // Rounds to the nearest step, with halves going up. For example, position 12.5, offset 2 and
    // 100 steps per unit give floor(1050.5) = 1050 steps.
    return std::floor((position - offset) * stepsPerUnit + 0.5);
}

double stepsToPosition(double steps, double offset, double stepsPerUnit)
{
    // The inverse of positionToSteps, without rounding. For example, 1050 steps at offset 2 and
    // 100 steps per unit give 12.5.
    return steps / stepsPerUnit + offset;
}

double distanceToSteps(double distance, double stepsPerUnit) { return std::floor(distance * stepsPerUnit + 0.5); }

// Turns a signed distance on a rotation axis of indexNumber units into a move in one fixed
// direction. Direction type 0 keeps every move positive: with index 360, -90 becomes 270 and 90
// stays 90. Any other type makes every move negative: -90 stays -90 and 90 becomes -(360 - 90) =
// -270.
double rotationDistance(double distance, int indexNumber, int directionType)
{
    const double a = std::fabs(distance);
    if (directionType == 0) return distance < 0.0 ? indexNumber - a : a;
    return distance < 0.0 ? -a : -(indexNumber - a);
}

namespace {
// Reads byte major as the integer part and byte minor as the digits after the point, by formatting
// "hi.lo" and parsing it. For example, bytes 3 and 2 give the text "3.2" and the number 3.2.
double versionNumber(quint32 word, int major, int minor)
{
    const int hi = int((word >> (8 * major)) & 0xFF);
    const int lo = int((word >> (8 * minor)) & 0xFF);
    return QStringLiteral("%1.%2").arg(hi).arg(lo).toDouble();
}
}  // namespace

// The driver version is read from bytes 2 and 3 of the word, and the library version from bytes 0
// and 1.
double driverVersion(quint32 word) { return versionNumber(word, 2, 3); }
double libraryVersion(quint32 word) { return versionNumber(word, 0, 1); }

QString errorText(int number)
{
    // Indexed by MCAPI error number from 1 to 27. A null entry has no text of its own and falls
    // through to the "Unknown" message.
    static const char* const kText[] = {nullptr,
                                        "No controller assigned for this ID",
                                        "Driver out of handles",
                                        "Cannot open - exclusive",
                                        "Controller already open in different mode",
                                        "Controller doesn't support this mode",
                                        "Couldn't initialize the device driver",
                                        "Controller hardware not present",
                                        "Memory allocation error",
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        "Function is obsolete",
                                        "Invalid controller handle",
                                        "Invalid window handle",
                                        "Axis number out of range",
                                        nullptr,
                                        "Cannot select ALL AXES for function",
                                        "Parameter was out of range",
                                        "Constant value inappropriate",
                                        "Unexpected or unknown reply",
                                        "Controller failed to reply",
                                        "Reply size incorrect",
                                        "Wrong axis for reply",
                                        "Reply is for different command",
                                        "Controller failed to respond",
                                        "Block mode error",
                                        "Communications port error"};
    // 0, 11 and 16 give empty text, which HXDCXErrorMessage reads as "no error". Negative numbers,
    // numbers above 27 and the null entries 9 and 10 get the numbered unknown message.
    if (number == 0 || number == 11 || number == 16) return {};
    if (number > 0 && number <= 27 && kText[number]) return QString::fromLatin1(kText[number]);
    return QStringLiteral("Unknown MCAPI error (number=") + MiscStr(number) + QStringLiteral(")");
}

// Maps a spectrometer and a 1-based crystal position to the code HXChangeCrystal writes on five
// lines. For example, spectrometer 2 at position 3 gives 8 + 3 - 5 = 6.
int crystalCode(int spectrometer, int position) { return 4 * spectrometer + position - 5; }

float roundCountTime(float seconds)
{
    // Zero, negative and NaN values are returned unchanged; the negated comparison also catches
    // NaN. Positive values keep four significant digits, so 12.34567 becomes 12.35.
    if (!(seconds > 0.0f)) return seconds;
    return QString::number(double(seconds), 'g', 4).toFloat();
}

// When the counter-timer beam channel is 1, channel 1 counts the beam (see HXStartFaraday), so
// every scaler moves up one. For example, scaler 2 then reads channel 3.
int counterChannel(int scaler, int beamChannel) { return beamChannel == 1 ? scaler + 1 : scaler; }

int faradayChannel(int controllerType, bool faradayCupPresent)
{
    if (controllerType == 1) return faradayCupPresent ? 3 : 1;
    return 9;
}

int filamentChannel(int controllerType) { return controllerType == 1 ? 2 : 9; }

int flipChannelBeforeMove(int controllerType, int spectrometer)
{
    return controllerType == 1 ? spectrometer + 4 : spectrometer;
}

}  // namespace hx

// ============================================================================
// Failures

HXInterface::HXInterface() = default;
HXInterface::~HXInterface() = default;

void HXInterface::blankBeam(Context& c)
{
    // blanking_ makes a call that arrives here again during blanking return at once. The beam is
    // only blanked when board 0 has a handle.
    if (blanking_ || !mc_ || handle_[0] == 0) return;
    blanking_ = true;
    // The caller's error state is saved and restored, so a failed blanking attempt does not change
    // the error the caller is reporting.
    const bool error = c.ierror;
    HXFaraday(c, 1);
    // The program's beam state follows (the process timer reads it back).
    if (!c.ierror) RealTimeBeamBlankedByInterface(c);
    c.ierror = error;
    blanking_ = false;
}

// The beam is blanked before the warning is issued, so every failure reported this way leaves the
// beam blanked or the Faraday output on.
void HXInterface::fail(Context& c, const QString& routine, const QString& text)
{
    blankBeam(c);
    IOWarning(c, routine, text);
}

// Returns true only when the number has error text, after reporting it under a routine name that
// includes the caller. A false return means the number did not count as an error.
bool HXInterface::HXDCXErrorMessage(Context& c, int number, const QString& caller)
{
    const QString text = hx::errorText(number);
    if (text.isEmpty()) return false;
    fail(c, QStringLiteral("HXDCXErrorMessage (from ") + caller + QStringLiteral(")"), text);
    return true;
}

bool HXInterface::checkError(Context& c, int board, const QString& caller)
{
    // With no controller or no handle for the board there is nothing to ask, so this returns false
    // without a message.
    if (!mc_ || handle_[size_t(board)] == 0) return false;
    return HXDCXErrorMessage(c, mc_->MCGetError(handle_[size_t(board)]), caller);
}

// Returns the board's handle for a valid motor, or 0. On 0 the failure has already been reported:
// through fail (which blanks the beam) when blank is true, otherwise as a plain warning. ba is
// only written once the motor number passes the range check.
qint16 HXInterface::handleOf(Context& c, int motor, BoardAxis& ba, const QString& routine, bool blank)
{
    if (motor < 1 || motor > c.model.numberOfMotors()) {
        fail(c, routine, QStringLiteral("Motor number out of range"));
        return 0;
    }
    ba = hx::boardAxis(motor);
    const qint16 h = mc_ ? handle_[size_t(ba.board)] : qint16(0);
    if (h == 0) {
        const QString text = QStringLiteral("DCX handle is not initialized for board ") + num(ba.board);
        if (blank) fail(c, routine, text);
        else IOWarning(c, routine, text);
    }
    return h;
}

// ============================================================================
// Opening and closing

bool HXInterface::countsOnDemo(const Context& c) const { return c.settings.CounterTimerType != 0; }

// Motors come first, and a failed controller start stops everything after it. The counters and PHA
// boards follow, and the column line is opened last.
void HXInterface::HXInitInterface(Context& c)
{
    c.ierror = false;
    IOWriteLog(c, QStringLiteral("Initializing Halvorix Interface"));
    if (c.model.numberOfMotors() > 0) {
        HXDCXInitController(c);
        if (c.ierror) return;
    }
    // The counters (the demonstration's, or the counter-timer boards) and the
    // PHA boards, opened here in the order of the start-up rather than by the
    // real-time layer after it.
    const int channels =
        c.model.numberOfFixedSpecs + c.model.numberOfTunableSpecs + c.settings.CounterTimerbeamChannel;
    // The beam channel counts as one more channel. BoardsOpen gets 0 channels when the
    // demonstration counts, so only the boards it opens beyond the counters come up.
    if (channels > 0) {
        if (countsOnDemo(c)) demo_.DemoInitInterface(c);
        if (c.ierror) return;
        BoardsOpen(c, countsOnDemo(c) ? 0 : channels, true);
        if (c.ierror) return;
    }
    IOWriteLog(c, QStringLiteral("Halvorix Interface Initialized"));
    if (columnControlUsed(c)) openColumnLine(c);
}

// Opens board b and checks it. The handle is stored before HXDCXGetVersion runs, because that call
// reads handle_[b]. Only controller types 1 and 8 are accepted. type_ is recorded before the
// check, and the board's axes are added to modules_ only on success.
bool HXInterface::openBoard(Context& c, int b)
{
    const QString routine = QStringLiteral("HXDCXInitController");
    // A handle of zero or less means the open failed.
    const qint16 h = mc_->MCOpen(qint16(b), 2, QByteArray());
    if (h <= 0) {
        fail(c, routine, QStringLiteral("Unable to load DCX motor controller device driver for board ") + num(b));
        return false;
    }
    handle_[size_t(b)] = h;
    HXDCXGetVersion(c, b);
    if (c.ierror) return false;
    McConfiguration cfg;
    mc_->MCGetConfiguration(h, cfg);
    if (checkError(c, b, routine)) return false;
    type_[size_t(b)] = cfg.controllerType;
    if (cfg.controllerType == 0) {
        fail(c, routine, QStringLiteral("No DCX motor controller setup configured for DCX board ") + num(b));
        return false;
    }
    if (cfg.controllerType != 1 && cfg.controllerType != 8) {
        fail(c, routine, QStringLiteral("PC-100 or PCI-100 DCX motor controller type not found for DCX board ") + num(b));
        return false;
    }
    modules_ += cfg.numberOfAxes;
    return true;
}

// Resets all board state, then opens board 0, and board 1 as well when there are more than 8
// motors. It then makes three passes over the motors: module type and operating mode, then filter
// and motion parameters from the model, then a motor-error test. The digital lines are set up
// last. The first failure ends initialization.
void HXInterface::HXDCXInitController(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXDCXInitController");
    IOWriteLog(c, QStringLiteral("DCX initialization started..."));
    QString error;
    mc_ = MakeMotionControllerApi(c, error);
    if (!mc_) return IOWarning(c, routine, error);
    handle_ = {};
    type_ = {};
    modules_ = 0;
    const int motors = c.model.numberOfMotors();
    if (!openBoard(c, 0)) return;
    if (motors > 8 && !openBoard(c, 1)) return;
    // For example, 10 motors on two boards with 8 axes each give 16 modules: there are enough, and
    // the surplus is only logged.
    if (modules_ < motors) return fail(c, routine, QStringLiteral("Insufficient motor modules on DCX board(s)"));
    if (modules_ > motors) IOWriteLog(c, QStringLiteral("Warning from HXDCXInitController: extra DCX modules found"));

    for (int m = 1; m <= motors; ++m) {
        const BoardAxis ba = hx::boardAxis(m);
        const qint16 h = handle_[size_t(ba.board)];
        McConfiguration cfg;
        mc_->MCGetConfiguration(h, cfg);
        // Only module types 4 and 5 are accepted. An axis index above 8 reads as type 0 and fails.
        const int t = ba.axis <= 8 ? cfg.moduleType[size_t(ba.axis)] : 0;
        if (c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("Board ") + num(ba.board) + QStringLiteral(", motor ") + num(m) +
                              QStringLiteral(", module type ") + num(t));
        if (t != 4 && t != 5)
            return fail(c, routine, QStringLiteral("Incorrect module type on board ") + num(ba.board) +
                                        QStringLiteral(" module number ") + num(ba.axis));
        // Any axis not in operating mode 2 is disabled, switched to mode 2 and enabled again,
        // since the mode is changed with the axis off.
        if (mc_->MCGetOperatingMode(h, qint16(ba.axis)) != 2) {
            mc_->MCEnableAxis(h, qint16(ba.axis), false);
            mc_->MCSetOperatingMode(h, qint16(ba.axis), 0, 2);
            mc_->MCEnableAxis(h, qint16(ba.axis), true);
        }
    }
    for (int m = 1; m <= motors; ++m) {
        const BoardAxis ba = hx::boardAxis(m);
        const qint16 h = handle_[size_t(ba.board)];
        const qint16 a = qint16(ba.axis);
        const MotorRow& row = c.model.motors[size_t(m)];
        McRecord filter;
        if (!mc_->MCGetFilterConfig(h, a, filter))
            return fail(c, routine, QStringLiteral("Bad get filter returned from motor ") + num(m));
        // row.dcx[1] to dcx[4] go to the filter record and dcx[5] to dcx[7] to the motion record.
        // dcx[6] is the velocity that HXMoveMotor, HXPauseMotor and HXChangeSpeed use later as the
        // full speed.
        filter.setReal(McField::FilterParameter1, row.dcx[1]);
        filter.setReal(McField::FilterParameter2, row.dcx[2]);
        filter.setReal(McField::FilterParameter3, row.dcx[3]);
        filter.setReal(McField::FollowingErrorLimit, row.dcx[4]);
        if (!mc_->MCSetFilterConfig(h, a, filter))
            return fail(c, routine, QStringLiteral("Bad set filter returned from motor ") + num(m));
        McRecord motion;
        if (!mc_->MCGetMotionConfig(h, a, motion))
            return fail(c, routine, QStringLiteral("Bad get motion returned from motor ") + num(m));
        motion.setReal(McField::MotionParameter5, row.dcx[5]);
        motion.setReal(McField::Velocity, row.dcx[6]);
        motion.setReal(McField::MotionParameter7, row.dcx[7]);
        motion.setWord(McField::ModeWord, qint16(row.dcxMode));
        if (!mc_->MCSetMotionConfig(h, a, motion))
            return fail(c, routine, QStringLiteral("Bad set motion returned from motor ") + num(m));
    }
    for (int m = 1; m <= motors; ++m) {
        const BoardAxis ba = hx::boardAxis(m);
        const qint16 h = handle_[size_t(ba.board)];
        const qint16 a = qint16(ba.axis);
        // The status is sampled once with the axis enabled and once disabled, and either reading
        // can report the error. Each axis is left disabled afterwards.
        mc_->MCEnableAxis(h, a, true);
        bool error = mc_->MCGetStatus(h, a) & McStatus::MotorError;
        mc_->MCEnableAxis(h, a, false);
        error = error || (mc_->MCGetStatus(h, a) & McStatus::MotorError);
        if (checkError(c, ba.board, routine)) return;
        if (error) return fail(c, routine, QStringLiteral("Motor error returned from motor ") + num(m));
    }
    // Board 0's controller type chooses the digital I/O layout: type 1 uses the PC table, and the
    // other accepted type uses the PCI table.
    if (type_[0] == 1) HXDCXInitDigitalPC(c);
    else HXDCXInitDigitalPCI(c);
    if (c.ierror) return;
    IOWriteLog(c, QStringLiteral("DCX initialization completed"));
}

void HXInterface::HXDCXGetVersion(Context& c, int board)
{
    const QString routine = QStringLiteral("HXDCXGetVersion");
    const quint32 w = mc_->MCGetVersion(handle_[size_t(board)]);
    const double driver = hx::driverVersion(w);
    const double library = hx::libraryVersion(w);
    IOWriteLog(c, QStringLiteral("DCX Driver version number ") + num(driver));
    IOWriteLog(c, QStringLiteral("DCX DLL version number ") + num(library));
    // The second check only applies when a joystick is configured. For example, a library version
    // of 3.1 with JoyStickType 1 passes the first check but fails the second.
    if (library < 2.0)
        return fail(c, routine,
                    QStringLiteral("DCX DLL version number ") + num(library) +
                        QStringLiteral(" is installed. Please contact Halvorix immediately to upgrade to v. 2.0 or "
                                       "later of the MCAPI driver."));
    if (library < 3.2 && c.settings.JoyStickType > 0)
        fail(c, routine,
             QStringLiteral("DCX DLL version number ") + num(library) +
                 QStringLiteral(" of the MCAPI driver does not support some functions required by the JoyStickType=1 "
                                "(velocity mode). Contact Halvorix for the necessary hardware and software upgrades."));
}

namespace {
// One digital line's setup. A mode of 0 skips configuration, and off switches the line off after
// any configuration.
struct DigitalStep {
    int channel;
    int mode;  // 0: no configuration, only off
    bool off;
};
}  // namespace

// Runs the steps in order on one handle. It stops at the first configuration that fails, reporting
// it through failure, or at the first controller error found after switching a line off.
static void runDigital(Context& c, MotionControllerApi& mc, qint16 h, std::initializer_list<DigitalStep> steps,
                       const std::function<bool()>& errorCheck, const std::function<void(const QString&)>& failure)
{
    for (const DigitalStep& s : steps) {
        if (s.mode && !mc.MCConfigureDigitalIO(h, qint16(s.channel), qint16(s.mode)))
            return failure(QStringLiteral("Bad set digital I/O on channel ") + MiscStr(s.channel));
        if (s.off) {
            mc.MCEnableDigitalIO(h, qint16(s.channel), false);
            if (errorCheck()) return;
        }
    }
    (void)c;
}

void HXInterface::HXDCXInitDigitalPC(Context& c)
{
    const QString routine = QStringLiteral("HXDCXInitDigitalPC");
    // Board 0 steps for the type 1 layout; the table order is the order in which the lines are set
    // up.
    runDigital(c, *mc_, handle_[0],
               {{1, 10, true}, {2, 10, true}, {3, 10, true}, {4, 9, false}, {5, 9, false}, {6, 9, false},
                {7, 9, false}, {8, 9, false}, {9, 9, false}, {10, 9, false}, {11, 8, true}, {11, 2, false},
                {12, 6, true}, {13, 6, true}, {14, 6, true}, {15, 6, true}, {16, 6, true}},
               [&] { return checkError(c, 0, routine); }, [&](const QString& t) { fail(c, routine, t); });
}

void HXInterface::HXDCXInitDigitalPCI(Context& c)
{
    const QString routine = QStringLiteral("HXDCXInitDigitalPCI");
    runDigital(c, *mc_, handle_[0],
               {{1, 8, false}, {2, 8, false}, {3, 8, false}, {4, 8, false}, {5, 8, false}, {6, 8, false},
                {4, 8, false}, {9, 8, true}, {10, 8, true}, {11, 8, true}, {12, 4, true}, {13, 4, true},
                {14, 4, true}, {15, 4, true}, {16, 4, true}},
               [&] { return checkError(c, 0, routine); }, [&](const QString& t) { fail(c, routine, t); });
}

// Every part is closed even after one fails. Each callee clears c.ierror on entry, so failed
// collects the earlier results, and any failure is left in c.ierror at the end.
void HXInterface::HXCloseInterface(Context& c)
{
    c.ierror = false;
    bool failed = false;
    if (c.model.numberOfMotors() > 0) {
        HXDCXCloseController(c);
        failed = c.ierror;
    }
    if (countsOnDemo(c)) demo_.DemoCloseInterface(c);
    BoardsClose(c);
    failed = failed || c.ierror;
    closeColumnLine(c);
    c.ierror = c.ierror || failed;
}

// Frees the motors, switches the board's output lines off, then closes each open board. Zeroing
// each handle makes later calls see the board as uninitialized.
void HXInterface::HXDCXCloseController(Context& c)
{
    c.ierror = false;
    if (!mc_) return;
    HXFreeAllMotors(c);
    if (handle_[0] != 0) {
        IOWriteLog(c, QStringLiteral("Turning digital I/O channels off"));
        // The output lines of the board's digital I/O (kept in static arrays: a
        // list chosen between two temporaries would end with the statement).
        static constexpr int kPc100[] = {1, 2, 3};
        static constexpr int kPci100[] = {8, 9};
        const std::span<const int> off = type_[0] == 1 ? std::span<const int>(kPc100) : std::span<const int>(kPci100);
        // The Faraday cup / beam blank output stays as the shutdown left it:
        // switching it off would take the cup out (unblank the beam) as the
        // program ends.
        const int faraday = hx::faradayChannel(type_[0], c.settings.FaradayCupPresent);
        for (int ch : off)
            if (ch != faraday) mc_->MCEnableDigitalIO(handle_[0], qint16(ch), false);
    }
    // Board 1 is only visited when there are 9 or more motors, the same point at which
    // HXDCXInitController opens it.
    for (int b = 0; b <= (c.model.numberOfMotors() >= 9 ? 1 : 0); ++b) {
        if (handle_[size_t(b)] == 0) continue;
        IOWriteLog(c, QStringLiteral("Closing motor controller driver for board ") + num(b));
        mc_->MCClose(handle_[size_t(b)]);
        handle_[size_t(b)] = 0;
    }
}

// ============================================================================
// Motors

bool HXInterface::HXGetMotorOn(Context&, int motor)
{
    // This and the next status helpers do no range or handle check. The caller must pass a motor
    // whose board is open.
    const BoardAxis ba = hx::boardAxis(motor);
    return mc_->MCGetStatus(handle_[size_t(ba.board)], qint16(ba.axis)) & McStatus::AxisOn;
}

bool HXInterface::HXGetMotorLimit(Context& c, int motor)
{
    // A motor set to ignore hard limits never reports a tripped limit, whatever the switches say.
    if (c.model.motors[size_t(motor)].ignoreHardLimits) return false;
    const BoardAxis ba = hx::boardAxis(motor);
    return mc_->MCGetStatus(handle_[size_t(ba.board)], qint16(ba.axis)) &
           (McStatus::LimitForward | McStatus::LimitReverse);
}

bool HXInterface::HXGetMotorError(Context&, int motor)
{
    const BoardAxis ba = hx::boardAxis(motor);
    return mc_->MCGetStatus(handle_[size_t(ba.board)], qint16(ba.axis)) & McStatus::MotorError;
}

void HXInterface::axisOff(Context&, int motor)
{
    const BoardAxis ba = hx::boardAxis(motor);
    mc_->MCEnableAxis(handle_[size_t(ba.board)], qint16(ba.axis), false);
}

void HXInterface::axisOn(Context& c, int motor, bool settle)
{
    const BoardAxis ba = hx::boardAxis(motor);
    const qint16 h = handle_[size_t(ba.board)];
    mc_->MCEnableAxis(h, qint16(ba.axis), true);
    // After enabling, waits 0.05 on the controller so the axis can settle, unless stage motors are
    // kept on all the time.
    if (settle && !c.settings.StageMotorsAlwaysOn) mc_->MCWait(h, 0.05);
}

// Clears a motor error by cycling the axis off and on. Stage motors end switched off, and other
// motors end switched on.
void HXInterface::HXMotorClearError(Context& c, int motor)
{
    if (!HXGetMotorError(c, motor)) return;
    if (HXGetMotorOn(c, motor)) axisOff(c, motor);
    axisOn(c, motor, false);
    if (c.model.isStageMotor(motor)) axisOff(c, motor);
}

bool HXInterface::HXGetMotorFollowingError(Context& c, int motor)
{
    const BoardAxis ba = hx::boardAxis(motor);
    const qint16 h = handle_[size_t(ba.board)];
    const qint16 a = qint16(ba.axis);
    const double optimal = mc_->MCGetOptimalEx(h, a);
    const double current = mc_->MCGetPositionEx(h, a);
    McRecord filter;
    mc_->MCGetFilterConfig(h, a, filter);
    const double allowed = filter.real(McField::FollowingErrorLimit);
    const double difference = optimal - current;
    // A motor lags its trajectory whichever way it runs: the magnitude counts.
    if (!(std::fabs(difference) > allowed / 2.0)) return false;
    // Found: the motor is switched off before the beam is blanked and anything is shown.
    axisOff(c, motor);
    if (c.flags.debugMode) {
        blankBeam(c);
        IOMsgBox(c,
                 QStringLiteral("Following error data on motor: ") + num(motor) + QStringLiteral("\nBoard #    ") +
                     num(ba.board) + QStringLiteral("\nMotor #    ") + num(ba.axis) + QStringLiteral("\nDCX Handle ") +
                     num(int(h)) + QStringLiteral("\nOptimal    ") + num(optimal) + QStringLiteral("\nCurrent    ") +
                     num(current) + QStringLiteral("\nDifference ") + num(difference) +
                     QStringLiteral("\nAllowed    ") + num(allowed) + QStringLiteral("\nAllowed /2 ") + num(allowed / 2.0),
                 Mb::Exclamation, QStringLiteral("HXGetMotorFollowingError"));
    }
    return true;
}

// Starts a relative move from the freshly read position. Moves smaller than the motor's tolerance
// in steps are skipped. The rotation motor always turns one way, through rotationDistance.
void HXInterface::HXMoveMotor(Context& c, int motor, float target)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXMoveMotor");
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, routine);
    if (!h) return;
    // A spectrometer cannot move while its flip-in-progress input is on.
    if (c.model.isSpectrometerMotor(motor) &&
        mc_->MCGetDigitalIO(handle_[0], qint16(hx::flipChannelBeforeMove(type_[0], motor))))
        return fail(c, routine, QStringLiteral("Cannot move spectrometer ") + num(motor) +
                                    QStringLiteral(" because a crystal flip is in progress"));
    // Called before row.position is read, so the move is measured from the position just taken.
    RealTimeGetMotorPosition(c, motor);
    if (c.ierror) return;
    const MotorRow& row = c.model.motors[size_t(motor)];
    const double present = row.position;
    double distance = double(target) - present;
    const bool w = c.model.isStageMotor(motor) && motor == c.model.wMotor;
    // For example, with index 360 and direction type 0, moving from 350 to 10 gives a distance of
    // -340, which becomes a move of +20.
    if (w) distance = hx::rotationDistance(distance, c.settings.RotationMotorIndexNumber, c.settings.RotationMotorDirectionType);
    const double steps = hx::distanceToSteps(distance, row.stepsPerUnit);
    // Cleared here so that the settle timer in HXGetMotorStatus starts afresh for this move,
    // including a move that is skipped.
    settleStart_[size_t(motor)] = 0.0;
    if (std::fabs(steps) < row.tolerance) return;
    if (c.flags.debugMode)
        IOWriteLog(c, QStringLiteral("Moving motor ") + num(motor) + QStringLiteral(" ") + num(steps) +
                          QStringLiteral(" relative steps from ") +
                          num(hx::positionToSteps(present, row.offset, row.stepsPerUnit)) + QStringLiteral(" to ") +
                          num(hx::positionToSteps(target, row.offset, row.stepsPerUnit)) + QStringLiteral(" (") +
                          num(distance) + QStringLiteral(" relative units from ") + num(present) +
                          QStringLiteral(" to ") + num(double(target)) + QStringLiteral(")"));
    // Stage motors get their configured velocity dcx[6] back, which replaces any speed left by
    // HXPauseMotor or HXChangeSpeed.
    if (c.model.isStageMotor(motor)) mc_->MCSetVelocity(h, qint16(ba.axis), row.dcx[6]);
    if (!HXGetMotorOn(c, motor)) axisOn(c, motor, true);
    mc_->MCMoveRelative(h, qint16(ba.axis), steps);
}

// Any motor error is cleared before reading, so a reading is not taken from an axis that is in
// error.
void HXInterface::HXGetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXGetMotorPosition"));
    if (!h) return;
    HXMotorClearError(c, motor);
    const MotorRow& row = c.model.motors[size_t(motor)];
    position = float(hx::stepsToPosition(mc_->MCGetPositionEx(h, qint16(ba.axis)), row.offset, row.stepsPerUnit));
}

void HXInterface::HXSetMotor(Context& c, int motor, float position)
{
    c.ierror = false;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXSetMotor"));
    if (!h) return;
    const MotorRow& row = c.model.motors[size_t(motor)];
    // Unlike positionToSteps, the step count is not rounded. For example, position 12.505 at
    // offset 2 with 100 steps per unit sets 1050.5.
    mc_->MCSetPosition(h, qint16(ba.axis), (double(position) - row.offset) * row.stepsPerUnit);
}

// status true means the motor has finished or a failure ended the wait. It is set before any check
// so that every early return reports finished. False means the motor is still short of its target.
void HXInterface::HXGetMotorStatus(Context& c, int motor, bool& status)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXGetMotorStatus");
    BoardAxis ba;
    status = true;
    const qint16 h = handleOf(c, motor, ba, routine);
    if (!h) return;
    const qint16 a = qint16(ba.axis);
    RealTimeGetMotorPosition(c, motor);
    if (c.ierror) return;
    if (HXGetMotorLimit(c, motor)) {
        axisOff(c, motor);
        return fail(c, routine, QStringLiteral("Motor limit switch tripped on motor ") + num(motor));
    }
    // Axes in operating mode 4, the mode HXSetOperatingMode picks for mode 1, skip the
    // following-error and arrival checks.
    if (mc_->MCGetOperatingMode(h, a) == 4) return;
    if (HXGetMotorFollowingError(c, motor))
        return fail(c, routine, QStringLiteral("Following error on motor ") + num(motor));
    if (!HXGetMotorOn(c, motor)) return;
    if (checkError(c, ba.board, routine)) return;
    const MotorRow& row = c.model.motors[size_t(motor)];
    const double target = mc_->MCGetTargetEx(h, a);
    const double actual = mc_->MCGetPositionEx(h, a);
    const double difference = std::fabs(target - actual);
    // Both target and actual are in steps, so the tolerance is in steps too.
    if (difference > row.tolerance) {
        status = false;
        if (c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("Waiting motor ") + num(motor) + QStringLiteral(", target: ") + num(target) +
                              QStringLiteral(", actual: ") + num(actual) + QStringLiteral(", tolerance: ") +
                              num(row.tolerance) + QStringLiteral(", difference: ") + num(difference));
        // Once the trajectory is complete but the motor is still outside tolerance, the time of
        // the first such poll is kept. For example, a first poll at 100 and a later one at 102.5
        // give 2.5 > 2.0, so the motor is switched off and reported as timed out.
        if (mc_->MCGetStatus(h, a) & McStatus::TrajectoryComplete) {
            double& start = settleStart_[size_t(motor)];
            const double now = c.clock().now();
            if (start == 0.0) start = now;
            else if (now - start > 2.0) {
                start = 0.0;
                status = true;
                axisOff(c, motor);
                return fail(c, routine, QStringLiteral("Time out error on motor ") + num(motor));
            }
        }
        return;
    }
    settleStart_[size_t(motor)] = 0.0;
    // Once arrived, a stage motor is switched off unless stage motors are always on. The limit
    // check here cannot be true unless the motor is on, since a tripped limit has already failed
    // above.
    if (c.model.isStageMotor(motor) && !c.settings.StageMotorsAlwaysOn &&
        (HXGetMotorOn(c, motor) || HXGetMotorLimit(c, motor)))
        axisOff(c, motor);
    // After a delay of one real-time interval, the rotation motor's position is reset to the
    // nearest whole unit. For example, 89.7 is set as floor(90.2) = 90.
    if (c.model.isStageMotor(motor) && motor == c.model.wMotor) {
        MiscDelay(c, c.settings.RealTimeInterval);
        if (c.ierror) return;
        HXSetMotor(c, motor, std::floor(c.model.motors[size_t(motor)].position + 0.5f));
    }
}

// The same limit and following-error checks as HXGetMotorStatus, without the arrival and timeout
// logic, and operating mode 4 is not skipped here.
void HXInterface::HXCheckMotor(Context& c, int motor)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXCheckMotor");
    BoardAxis ba;
    if (!handleOf(c, motor, ba, routine)) return;
    if (HXGetMotorLimit(c, motor)) {
        axisOff(c, motor);
        return fail(c, routine, QStringLiteral("Motor limit switch tripped on motor ") + num(motor));
    }
    if (HXGetMotorFollowingError(c, motor))
        return fail(c, routine, QStringLiteral("Following error on motor ") + num(motor));
    checkError(c, ba.board, routine);
}

void HXInterface::HXStopAllMotors(Context& c)
{
    c.ierror = false;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        BoardAxis ba;
        const qint16 h = handleOf(c, m, ba, QStringLiteral("HXStopAllMotors"));
        if (!h) return;
        const qint16 a = qint16(ba.axis);
        // Only motors still on a trajectory are stopped. Each is put back into operating mode 2
        // with the axis cycled off and on, the same way HXDCXInitController sets the mode.
        if (!(mc_->MCGetStatus(h, a) & McStatus::TrajectoryComplete)) {
            if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Stopping motor ") + num(m));
            mc_->MCStop(h, a);
            mc_->MCEnableAxis(h, a, false);
            mc_->MCSetOperatingMode(h, a, 0, 2);
            mc_->MCEnableAxis(h, a, true);
        }
        settleStart_[size_t(m)] = 0.0;
    }
}

// Motors whose board has no handle are skipped without a message, so this also runs during closing
// when a board never opened.
void HXInterface::HXFreeAllMotors(Context& c)
{
    c.ierror = false;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        const BoardAxis ba = hx::boardAxis(m);
        if (!mc_ || handle_[size_t(ba.board)] == 0) continue;
        if (!HXGetMotorOn(c, m)) continue;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Freeing motor ") + num(m));
        axisOff(c, m);
    }
}

void HXInterface::HXSetMotorOff(Context& c, int motor)
{
    c.ierror = false;
    BoardAxis ba;
    if (handleOf(c, motor, ba, QStringLiteral("HXSetMotorOff"))) axisOff(c, motor);
}

void HXInterface::HXWait(Context& c, double seconds)
{
    c.ierror = false;
    if (!mc_ || handle_[0] == 0)
        return fail(c, QStringLiteral("HXWait"), QStringLiteral("DCX handle is not initialized for board 0"));
    mc_->MCWait(handle_[0], seconds);
}

float HXInterface::HXGetVelocity(Context& c, int motor)
{
    c.ierror = false;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXGetVelocity"));
    return h ? float(mc_->MCGetVelocityEx(h, qint16(ba.axis))) : 0.0f;
}

void HXInterface::HXSetVelocity(Context& c, int motor, float velocity)
{
    c.ierror = false;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXSetVelocity"));
    if (!h) return;
    const qint16 a = qint16(ba.axis);
    if (!HXGetMotorOn(c, motor)) axisOn(c, motor, true);
    // The sign chooses the direction (2 for negative, 1 otherwise) and the magnitude becomes the
    // speed. For example, -5 gives direction 2 at velocity 5, and MCGo then starts the motion.
    mc_->MCDirection(h, a, velocity < 0.0f ? 2 : 1);
    mc_->MCSetVelocity(h, a, std::fabs(double(velocity)));
    mc_->MCGo(h, a);
}

int HXInterface::HXGetOperatingMode(Context& c, int motor)
{
    c.ierror = false;
    // With no joystick the mode is reported as 0 without asking the controller. Otherwise 1 means
    // the axis is in mode 4.
    if (c.settings.JoyStickType == 0) return 0;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXGetOperatingMode"));
    return h && mc_->MCGetOperatingMode(h, qint16(ba.axis)) == 4 ? 1 : 0;
}

void HXInterface::HXSetOperatingMode(Context& c, int motor, int mode)
{
    c.ierror = false;
    if (c.settings.JoyStickType == 0) return;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXSetOperatingMode"));
    if (!h) return;
    const qint16 a = qint16(ba.axis);
    // Mode 1 maps to controller mode 4 and every other value to 2. An axis already in the wanted
    // mode is not cycled off and on.
    const qint16 wanted = mode == 1 ? 4 : 2;
    if (mc_->MCGetOperatingMode(h, a) == wanted) return;
    mc_->MCEnableAxis(h, a, false);
    mc_->MCSetOperatingMode(h, a, 0, wanted);
    mc_->MCEnableAxis(h, a, true);
}

bool HXInterface::HXGetTrajectoryComplete(Context& c, int motor)
{
    c.ierror = false;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXGetTrajectoryComplete"));
    return h && (mc_->MCGetStatus(h, qint16(ba.axis)) & McStatus::TrajectoryComplete);
}

void HXInterface::HXGetTargetActualDifference(Context& c, int motor, double& target, double& actual)
{
    c.ierror = false;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXGetTargetActualDifference"));
    // target and actual are left unchanged when the motor has no handle.
    if (!h) return;
    target = mc_->MCGetTargetEx(h, qint16(ba.axis));
    actual = mc_->MCGetPositionEx(h, qint16(ba.axis));
}

void HXInterface::HXPauseMotor(Context& c, int motor, bool pause, float percent)
{
    c.ierror = false;
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, QStringLiteral("HXPauseMotor"));
    if (!h) return;
    // Pausing sets the speed to 0, and resuming sets a percentage of dcx[6]. For example, dcx[6]
    // of 2000 at 50 percent gives 1000.
    const double v = pause ? 0.0 : c.model.motors[size_t(motor)].dcx[6] * double(percent) / 100.0;
    mc_->MCSetVelocity(h, qint16(ba.axis), v);
    mc_->MCGo(h, qint16(ba.axis));
}

void HXInterface::HXChangeSpeed(Context& c, int motor, float percent)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXChangeSpeed");
    BoardAxis ba;
    const qint16 h = handleOf(c, motor, ba, routine);
    if (!h) return;
    const qint16 a = qint16(ba.axis);
    // The velocity in the motion record is changed with the axis disabled, and the axis stays
    // disabled afterwards. HXMoveMotor and HXSetVelocity turn it back on when they find it off.
    mc_->MCEnableAxis(h, a, false);
    McRecord motion;
    if (!mc_->MCGetMotionConfig(h, a, motion))
        return fail(c, routine, QStringLiteral("Bad get motion returned from motor ") + num(motor));
    motion.setReal(McField::Velocity, c.model.motors[size_t(motor)].dcx[6] * double(percent) / 100.0);
    if (!mc_->MCSetMotionConfig(h, a, motion))
        return fail(c, routine, QStringLiteral("Bad set motion returned from motor ") + num(motor));
    mc_->MCWait(h, 0.02);
}

// ============================================================================
// Beam, filament, crystals

void HXInterface::HXFaraday(Context& c, int mode)
{
    c.ierror = false;
    // Uses IOWarning rather than fail, so a missing handle does not go back through blankBeam,
    // which calls this function.
    if (!mc_ || handle_[0] == 0)
        return IOWarning(c, QStringLiteral("HXFaraday"), QStringLiteral("DCX handle is not initialized for board 0"));
    // Mode 1 switches the Faraday or beam-blank output on, and any other mode switches it off.
    mc_->MCEnableDigitalIO(handle_[0], qint16(hx::faradayChannel(type_[0], c.settings.FaradayCupPresent)), mode == 1);
}

void HXInterface::HXFilamentStandby(Context& c, int mode)
{
    c.ierror = false;
    if (!mc_ || handle_[0] == 0)
        return fail(c, QStringLiteral("HXFilamentStandby"), QStringLiteral("DCX handle is not initialized for board 0"));
    // Mode 1 switches the filament standby output on, and any other mode switches it off.
    mc_->MCEnableDigitalIO(handle_[0], qint16(hx::filamentChannel(type_[0])), mode == 1);
}

void HXInterface::HXChangeCrystal(Context& c, int motor, const QString& crystal)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXChangeCrystal");
    BoardAxis ba;
    if (!handleOf(c, motor, ba, routine)) return;
    const ScalerRow& s = c.model.scalers[size_t(c.model.scalerOfMotor(motor))];
    int p = 0;
    // The crystal is looked up by name among the scaler's crystals, and a later match overwrites
    // an earlier one. Position 0 means the name is not found.
    for (int i = 1; i <= s.numberOfCrystals && i <= MAXCRYS; ++i)
        if (MiscStringsAreSame(s.crystals[size_t(i)], crystal)) p = i;
    if (p == 0)
        return fail(c, routine, QStringLiteral("Crystal ") + crystal + QStringLiteral(" is not valid for spectrometer ") +
                                    num(motor));
    const int code = hx::crystalCode(motor, p);
    const qint16 h = handle_[0];
    mc_->MCEnableDigitalIO(h, 11, false);
    for (int bit = 0; bit < 5; ++bit) {
        mc_->MCEnableDigitalIO(h, qint16(12 + bit), false);
        if (code & (1 << bit)) mc_->MCEnableDigitalIO(h, qint16(12 + bit), true);
    }
    mc_->MCWait(h, 0.05);
    mc_->MCEnableDigitalIO(h, 11, true);
    mc_->MCWait(h, 0.05);
    mc_->MCEnableDigitalIO(h, 11, false);
}

// Returns true when the crystal change is finished. A motor without a handle also counts as
// finished.
bool HXInterface::HXGetCrystalStatus(Context& c, int motor)
{
    c.ierror = false;
    BoardAxis ba;
    if (!handleOf(c, motor, ba, QStringLiteral("HXGetCrystalStatus"))) return true;
    const float wait = c.model.scalers[size_t(c.model.scalerOfMotor(motor))].crystalChangeWait;
    // Any crystalChangeWait other than -1 means a fixed wait (2.0 when it is zero or less) instead
    // of reading the hardware. With -1, input line motor + 4 is on while the flip is in progress.
    if (wait != -1.0f) {
        MiscDelay(c, wait <= 0.0f ? 2.0 : double(wait));
        return true;
    }
    return !mc_->MCGetDigitalIO(handle_[0], qint16(motor + 4));
}

void HXInterface::HXGetCrystalPosition(Context& c, int motor, QString& crystal)
{
    c.ierror = false;
    // Returns the crystal the model records for the motor; the hardware is not read.
    crystal = c.model.motors[size_t(motor)].crystal;
}

// ============================================================================
// Counting and PHA

void HXInterface::HXStartCounts(Context& c, int scaler, float countTime, qint32 maxCounts)
{
    c.ierror = false;
    // The scaler is shifted past the beam channel when needed, and the count time is rounded to
    // four significant digits. A failure blanks the beam.
    TCStartTimerCounter(c, hx::counterChannel(scaler, c.settings.CounterTimerbeamChannel), hx::roundCountTime(countTime),
                        maxCounts);
    if (c.ierror) blankBeam(c);
}

bool HXInterface::HXGetCounts(Context& c, int scaler, float& counts, float& time)
{
    c.ierror = false;
    const bool done = TCReadTimerCounter(c, hx::counterChannel(scaler, c.settings.CounterTimerbeamChannel), counts, time);
    if (c.ierror) blankBeam(c);
    return done;
}

void HXInterface::HXStopAllCounters(Context& c)
{
    c.ierror = false;
    // Stops one channel per fixed and tunable spectrometer plus one more.
    TCStopAll(c, c.model.numberOfFixedSpecs + c.model.numberOfTunableSpecs + 1);
}

void HXInterface::HXStartFaraday(Context& c, float countTime)
{
    c.ierror = false;
    // The beam is only counted when counter-timer channel 1 is set aside for it. Otherwise nothing
    // starts.
    if (c.settings.CounterTimerbeamChannel != 1) return;
    TCStartTimerCounter(c, 1, countTime, 100000000);
    if (c.ierror) blankBeam(c);
}

bool HXInterface::HXGetFaraday(Context& c, float& counts, float& time)
{
    c.ierror = false;
    counts = 0.0f;
    if (c.settings.CounterTimerbeamChannel != 1) {
        // Nothing counts the beam: say so rather than leave the caller waiting.
        fail(c, QStringLiteral("HXGetFaraday"),
             QStringLiteral("No counter-timer channel counts the beam current (CounterTimerbeamChannel is 0)"));
        // Returns true, which reads as done, with zero counts, so a caller polling for completion
        // stops.
        return true;
    }
    const bool done = TCReadTimerCounter(c, 1, counts, time);
    if (c.ierror) blankBeam(c);
    return done;
}

void HXInterface::StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample)
{
    // A nonzero CounterTimerType sends every counting call to the demonstration, and zero sends it
    // to the counter-timer boards.
    if (countsOnDemo(c)) return demo_.StartCounts(c, scaler, countTime, maxCounts, row, sample);
    HXStartCounts(c, scaler, countTime, maxCounts);
}

bool HXInterface::GetCounts(Context& c, int scaler, int row, float& counts, float& time)
{
    if (countsOnDemo(c)) return demo_.GetCounts(c, scaler, row, counts, time);
    return HXGetCounts(c, scaler, counts, time);
}

void HXInterface::StopAllCounters(Context& c)
{
    if (countsOnDemo(c)) return demo_.StopAllCounters(c);
    HXStopAllCounters(c);
}

void HXInterface::StartFaraday(Context& c, float beamCountTime, float beamCurrent)
{
    if (countsOnDemo(c)) return demo_.StartFaraday(c, beamCountTime, beamCurrent);
    HXStartFaraday(c, beamCountTime);
}

void HXInterface::StartAbsorbed(Context& c, float beamCountTime, float beamCurrent)
{
    if (countsOnDemo(c)) return demo_.StartAbsorbed(c, beamCountTime, beamCurrent);
    // On the hardware path the absorbed current is counted on the same beam channel as the Faraday
    // current.
    HXStartFaraday(c, beamCountTime);
}

bool HXInterface::GetFaraday(Context& c, float& current, float& countTime)
{
    if (countsOnDemo(c)) return demo_.GetFaraday(c, current, countTime);
    return HXGetFaraday(c, current, countTime);
}

bool HXInterface::GetAbsorbed(Context& c, float& current, float& countTime)
{
    if (countsOnDemo(c)) return demo_.GetAbsorbed(c, current, countTime);
    // On the hardware path the absorbed current is read from the same beam channel as the Faraday
    // current.
    return HXGetFaraday(c, current, countTime);
}

void HXInterface::HXSetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias,
                                     int mode, float deadtime)
{
    c.ierror = false;
    const Settings& s = c.settings;
    // Each PHA setting is only sent when its hardware is present and no earlier step has failed.
    // The first failure stops the rest, and the beam is then blanked.
    auto step = [&](bool present, const std::function<void()>& call) {
        if (!present || c.ierror) return;
        call();
    };
    step(s.PHAHardwarePresent, [&] { PHASetPHAHardware(c, scaler, baseline, window); });
    step(s.PHAGainBiasPresent, [&] { PHASetPHAGainBias(c, scaler, gain, bias); });
    step(s.PHAInteDiffPresent, [&] { PHASetPHAInteDiff(c, scaler, mode); });
    step(s.PHADeadtimePresent, [&] { PHASetPHADeadtime(c, scaler, deadtime); });
    if (c.ierror) blankBeam(c);
}
