/*
 * Drives an SX50 instrument through a loaded driver object, sending positions, counters, PHA
 * settings, crystal flips and column settings through its calls, and sending text commands on two
 * channels (1 for SEM, other values for WDS). SX50InitInterface must succeed first: it opens the
 * driver and stores handle_, and ready() blocks every later routine until then. Each routine
 * clears c.ierror and returns through check(), which turns a driver status into a warning through
 * fail(); fail() first inserts the Faraday cup. Moves, crystal flips and column setups carry
 * deadlines that the status routines enforce. Optional triple-redundancy settings repeat reads and
 * vote between the answers.
 */
#include "backends/sx50/CodeSX50.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// SX50StringInput reads at most this many characters into a buffer one larger, so the text always
// ends in a zero.
constexpr int kBuffer = 128;  // characters of a text channel reply

// fail() compares the routine name against these three names, so they must match the names the
// routines pass in.
const QString kInit = QStringLiteral("SX50InitInterface");
const QString kClose = QStringLiteral("SX50CloseInterface");
const QString kFaraday = QStringLiteral("SX50Faraday");

// Used only in debug log lines.
QString channelName(int channel) { return channel == 1 ? QStringLiteral("SEM") : QStringLiteral("WDS"); }

}  // namespace

// ============================================================================
// Pure rules

QString Sx50Interface::SX50GetErrorText(int n)
{
    static const char* const kTexts[] = {"No error",
                                         "Unable to load/link to low level driver",
                                         "Unable to flush interface",
                                         "Interface not initialized",
                                         "Device driver timeout (CharacterTimeOut)",
                                         "Function level time out",
                                         "Function returned non-zero status",
                                         "Error parsing reply",
                                         "Bad reply string",
                                         "Constant value was out of range",
                                         "Start Abs/Rel called without prior load",
                                         "Spectrometer number out of range",
                                         "Stage number out of range",
                                         "Internal driver error"};
    // Numbers outside the table, negative ones included, get the generic text.
    if (n >= 0 && n < int(std::size(kTexts))) return QString::fromLatin1(kTexts[n]);
    return QStringLiteral("Unknown error number ") + MiscStr(n) + QStringLiteral(" returned from SX50_32.DLL");
}

int Sx50Interface::SX50SpeedCode(float percent)
{
    // The scale maps 100 percent to 127. Example: 50 percent gives floor(63.5) = 63, 200 percent
    // gives 254 and is capped at 127, and 0 or a negative percent gives 3.
    int code = int(std::floor(double(percent) * 127.0 / 100.0));
    if (code <= 0) code = 3;
    return std::min(code, 127);
}

int Sx50Interface::SX50PeakSizeCode(float low, float high, float size)
{
    // The span between the limits times the size, over 3,000,000, is rounded to the nearest whole
    // number and held to 0–4. Example: limits 0 and 100,000 with size 60 give 6,000,000 /
    // 3,000,000 + 0.5, which floors to 2.
    const int code = int(std::floor((double(high) - double(low)) * double(size) / 3000000.0 + 0.5));
    return std::clamp(code, 0, 4);
}

std::array<int32_t, 10> Sx50Interface::SX50ConfigRecord(int boardType, int pacing)
{
    // Only the board type and pacing come from the settings; the other entries are passed
    // unchanged.
    return {40, boardType, 0, 0, 20000, 30000, 60000, 100000, 5, pacing};
}

bool Sx50Interface::SX50ReplyNumber(const QString& reply, double& value)
{
    static const QRegularExpression re(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
    // One character is dropped from each end of the reply before parsing, so a reply needs at
    // least three characters to hold a digit. Example: "[12.5]" gives 12.5, while "[]" is
    // rejected.
    if (reply.size() < 3) return false;
    const QString t = reply.mid(1, reply.size() - 2).trimmed();
    // The whole text must be one plain decimal number, with optional sign and exponent. Trailing
    // words are rejected rather than read as zero.
    if (!re.match(t).hasMatch()) return false;
    value = t.toDouble();
    return std::isfinite(value);
}

// ============================================================================
// Failures and checks

void Sx50Interface::clearError(Context& c) { c.ierror = false; }

void Sx50Interface::fail(Context& c, const QString& routine, const QString& text)
{
    // Skipped while SX50Faraday is running and for the Faraday, open and close routines.
    // SX50Faraday itself reports through fail(), so without this guard a failing insert would call
    // itself again.
    if (!blanking_ && routine != kFaraday && routine != kInit && routine != kClose) SX50Faraday(c, 1);
    IOWarning(c, routine, text);
}

bool Sx50Interface::ready(Context& c, const QString& routine)
{
    if (driver_ && opened_) return true;
    fail(c, routine, QStringLiteral("SX50 interface handle is not initialized"));
    return false;
}

bool Sx50Interface::check(Context& c, int32_t status, const QString& routine)
{
    // Any nonzero status counts as success, which lets read calls return a character count here. A
    // zero status is a failure only when the driver also reports a positive error number.
    if (status != 0) return true;
    const int n = driver_->SX_GetError();
    if (n <= 0) return true;  // a zero status without an error number is success
    fail(c, routine, SX50GetErrorText(n));
    return false;
}

bool Sx50Interface::replyNumber(Context& c, const QString& routine, const QString& command, const QString& reply,
                                double& value)
{
    if (SX50ReplyNumber(reply, value)) return true;
    fail(c, routine, QStringLiteral("The SX50 answered \"") + reply + QStringLiteral("\" to \"") + command +
                         QStringLiteral("\", which holds no number"));
    return false;
}

bool Sx50Interface::readNumber(Context& c, const QString& routine, const QString& command, double& value, int channel)
{
    QString reply;
    // Mode 2 keeps the first answer line and drops the second.
    SX50StringWriteRead(c, channel, 2, command, reply);
    if (c.ierror) return false;
    if (!replyNumber(c, routine, command, reply, value)) return false;
    // A successful parse leaves the error flag cleared even though SX50StringWriteRead already
    // cleared it.
    c.ierror = false;
    return true;
}

bool Sx50Interface::stageAxis(Context& c, int motor, int& axis) const
{
    // Returns true for a stage motor. Spectrometer motors keep their own number as the axis, while
    // stage motors are numbered from 1 after the tunable spectrometers. Example: with 5 tunable
    // spectrometers, motor 7 is stage axis 2.
    if (c.model.isSpectrometerMotor(motor)) {
        axis = motor;
        return false;
    }
    axis = motor - c.model.numberOfTunableSpecs;
    return true;
}

QByteArray Sx50Interface::crystalCode(Context& c, int spectrometer) const
{
    // The driver names a crystal by at most its first four characters.
    return c.model.motors[size_t(spectrometer)].crystal.left(4).toLatin1();
}

// ============================================================================
// Opening and closing

void Sx50Interface::SX50InitInterface(Context& c)
{
    c.ierror = false;
    const Settings& s = c.settings;
    // Each refusal happens before the driver is opened, so a refused configuration leaves driver_
    // and opened_ as they were.
    if (c.model.numberOfFixedSpecs > 0)
        return fail(c, kInit, QStringLiteral("The SX50 interface does not support FIXED spectrometers"));
    if (c.model.numberOfStageMotors >= 4)
        return fail(c, kInit, QStringLiteral("The SX50 interface does not support a W (rotation) motor"));
    // Positions go to the library as they are (whole steps): motor units must be the instrument's steps.
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        const MotorRow& r = c.model.motors[size_t(m)];
        // Positions are rounded to whole steps and passed on unconverted, so any other scale would
        // send wrong positions.
        if (r.stepsPerUnit != 1.0f)
            return fail(c, kInit, QStringLiteral("The SX50 interface takes positions in the instrument's own steps: the "
                                                 "steps per unit of motor ") +
                                      r.label.trimmed() + QStringLiteral(" are") + MiscStr(r.stepsPerUnit) +
                                      QStringLiteral(" in MOTORS.DAT and must be 1"));
    }

    QString error;
    driver_ = Sx50OpenDriver(c, error);
    if (!driver_) return fail(c, kInit, error);

    const auto record = SX50ConfigRecord(s.SX50InterfaceBoardType, s.SX50nPacing);
    const int32_t h = driver_->SX_Initialize(record.data(), s.SX50SEMDeviceName.toLatin1().constData(),
                                             s.SX50WDSDeviceName.toLatin1().constData());
    // A handle of -1 or below is an error. Zero is accepted only with board type 0.
    if (h == -1) return fail(c, kInit, QStringLiteral("Bad handle returned from SX50 driver"));
    if (h < -1) return fail(c, kInit, QStringLiteral("Bad return from SX50 driver, error number ") + MiscStr(int(h)));
    if (h == 0 && s.SX50InterfaceBoardType != 0)
        return fail(c, kInit, QStringLiteral("No handle (zero) returned from SX50 driver"));
    handle_ = h;
    opened_ = true;
    // The loop covers indices 0 through MAXMOTOR, so every per-motor array needs MAXMOTOR + 1
    // entries. After a reopen, every motor starts at full speed with no running deadline.
    for (int m = 0; m <= MAXMOTOR; ++m) {
        moveDeadline_[size_t(m)] = 0.0;
        flipDeadline_[size_t(m)] = 0.0;
        reduced_[size_t(m)] = false;
        reducedSpeed_[size_t(m)] = 0.0f;
    }

    if (s.ScanRotationPresent) {
        QString reply;
        // A failure here is reported, but the interface stays open.
        SX50StringWriteRead(c, 1, 1, QStringLiteral("ROTA ") + QString::number(double(s.ScanRotation)), reply);
    }
}

void Sx50Interface::SX50CloseInterface(Context& c)
{
    c.ierror = false;
    if (!driver_ || !opened_) return;
    // The handle is dropped before the status is checked, so the interface counts as closed even
    // when the driver reports an error.
    const int32_t status = driver_->SX_Close(handle_);
    handle_ = 0;
    opened_ = false;
    check(c, status, kClose);
}

// ============================================================================
// Text channels

void Sx50Interface::SX50StringOutput(Context& c, int channel, const QString& text)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50StringOutput");
    if (!ready(c, routine)) return;
    // Every command is trimmed and ends in one carriage return.
    const QByteArray line = text.trimmed().toLatin1() + '\r';
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("SX50 ") + channelName(channel) + QStringLiteral(" output: ") + text.trimmed());
    const int32_t status = channel == 1 ? driver_->SX_WriteSEM(handle_, 0, line.constData())
                                        : driver_->SX_WriteWDS(handle_, 0, line.constData());
    check(c, status, routine);
}

void Sx50Interface::SX50StringInput(Context& c, int channel, QString& text)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50StringInput");
    text.clear();
    if (!ready(c, routine)) return;
    char buffer[kBuffer + 1];
    std::memset(buffer, 0, sizeof buffer);
    // The returned count doubles as the status: a positive count passes check() and also gives the
    // text length. It is held to 0–kBuffer.
    const int32_t n = channel == 1 ? driver_->SX_ReadSEM(handle_, kBuffer, buffer)
                                   : driver_->SX_ReadWDS(handle_, kBuffer, buffer);
    if (!check(c, n, routine)) return;
    text = QString::fromLatin1(buffer, std::clamp(int(n), 0, kBuffer));
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("SX50 ") + channelName(channel) + QStringLiteral(" input: ") + text);
}

void Sx50Interface::SX50StringWriteRead(Context& c, int channel, int mode, const QString& text, QString& reply)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50StringWriteRead");
    reply.clear();
    if (!ready(c, routine)) return;
    const bool lock = c.settings.SX50UseDriverLocking;
    // The lock is taken with a fixed argument of 100000 before writing. If it fails, nothing is
    // sent and nothing is unlocked.
    if (lock && !check(c, driver_->SX_Lock(100000), routine)) return;
    SX50StringOutput(c, channel, text);
    QString discard;
    // Mode 1 reads and drops one answer line, mode 2 keeps the first and drops the second, and any
    // other mode only sends.
    if (!c.ierror && mode == 1) SX50StringInput(c, channel, discard);
    if (!c.ierror && mode == 2) {
        SX50StringInput(c, channel, reply);
        if (!c.ierror) SX50StringInput(c, channel, discard);
    }
    // The lock is released whatever happened, so that another program is not shut out.
    const bool failed = c.ierror;
    if (lock) {
        const int32_t status = driver_->SX_Unlock();
        // An unlock failure is reported only when the exchange itself succeeded, so the first
        // failure stays the one reported.
        if (!failed) check(c, status, routine);
    }
    // Restores the failure flag of the exchange, whatever the unlock step did.
    if (failed) c.ierror = true;
}

// ============================================================================
// Motors

void Sx50Interface::SX50MoveMotor(Context& c, int motor, float position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50MoveMotor");
    if (!ready(c, routine)) return;
    int axis = 0;
    const bool stage = stageAxis(c, motor, axis);
    // Positions are rounded to the nearest step. Example: 1234.5 becomes 1235.
    const double steps = std::floor(double(position) + 0.5);
    // The target is loaded first and started second. A failed load leaves no move running and sets
    // no deadline.
    if (!check(c, stage ? driver_->SX_LoadStageAbs(axis, steps) : driver_->SX_LoadSpectroAbs(axis, steps), routine))
        return;
    int32_t status = 0;
    // A spectrometer whose speed was reduced through SX50ChangeSpeed starts with the extended
    // call, which takes the speed code. Stage motors always start at their normal speed.
    if (stage)
        status = driver_->SX_StartStage(handle_, axis);
    else if (reduced_[size_t(motor)])
        status = driver_->SX_StartSpectroExt(handle_, axis, SX50SpeedCode(reducedSpeed_[size_t(motor)]));
    else
        status = driver_->SX_StartSpectro(handle_, axis);
    if (!check(c, status, routine)) return;
    // SX50GetMotorStatus reports a time-out once this time passes with the motor still busy.
    moveDeadline_[size_t(motor)] = c.clock().now() + kMoveLimit;
}

bool Sx50Interface::SX50GetMotorStatus(Context& c, int motor)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50GetMotorStatus");
    // Every failure returns true (idle), so a caller polling for the end of a move stops waiting
    // and sees the error flag instead.
    if (!ready(c, routine)) return true;
    int axis = 0;
    const bool stage = stageAxis(c, motor, axis);
    auto read = [&](int16_t& busy) {
        busy = 0;
        return check(c, stage ? driver_->SX_ReadStageStatus(handle_, axis, 0, &busy)
                              : driver_->SX_ReadSpectroStatus(handle_, axis, 1, &busy),
                     routine);
    };
    int16_t busy = 0;
    if (!read(busy)) return true;
    // With redundancy on, an idle answer is confirmed by a second read, and a busy second answer
    // wins. A busy first answer is not read again.
    if (busy == 0 && c.settings.SX50UseTripleRedundancyMotor && !read(busy)) return true;
    const bool idle = busy == 0;
    double& deadline = moveDeadline_[size_t(motor)];
    if (idle) {
        deadline = 0.0;
    } else if (deadline > 0.0 && c.clock().now() > deadline && (stage || !reduced_[size_t(motor)])) {
        deadline = 0.0;
        // The deadline is cleared first, so each overdue move is reported only once.
        fail(c, routine, QStringLiteral("Motor move on motor ") + MiscStr(motor) + QStringLiteral(" timed out"));
        return true;
    }
    return idle;
}

void Sx50Interface::GetMotorStatus(Context& c, int motor, bool& status)
{
    const bool idle = SX50GetMotorStatus(c, motor);
    // On failure the caller's flag is left as it was.
    if (!c.ierror) status = idle;
}

double Sx50Interface::vote(Context& c, const std::function<bool(double&)>& read, double first,
                           const std::function<void(double, double)>& thirdOpinion,
                           const std::function<void(double, double, double)>& threeOpinions)
{
    double second = 0.0;
    // A failed read ends the vote with the first value. Values within 1e-6 count as equal.
    if (!read(second)) return first;
    if (MiscDifferenceIsSmall(first, second, 1e-6)) return first;
    thirdOpinion(first, second);
    if (c.ierror) return first;
    double third = 0.0;
    if (!read(third)) return first;
    // Two of three agreeing settle the result. Example: 100, 101, 101 gives 101.
    if (MiscDifferenceIsSmall(first, third, 1e-6)) return first;
    if (MiscDifferenceIsSmall(second, third, 1e-6)) return second;
    // All three differ: a fourth read is taken and returned without comparison.
    threeOpinions(first, second, third);
    double fourth = 0.0;
    if (!read(fourth)) return first;
    return fourth;
}

double Sx50Interface::voteCounter(Context& c, int k, const std::function<bool(double&)>& read, double first,
                                  const QString& thirdLine, const QString& threeLine, const QString& name)
{
    // Builds text such as " ncount2= 57"; the first value drops its leading space.
    auto value = [&](int i, double v) { return QStringLiteral(" ") + name + QString::number(i) + QStringLiteral("= ") + MiscStr(v); };
    return vote(
        c, read, first,
        [&](double a, double b) {
            if (c.flags.debugMode)
                IOWriteLog(c, thirdLine + MiscStr(k) + QStringLiteral(" requires a third opinion (") +
                                  value(1, a).mid(1) + value(2, b) + QStringLiteral(")"));
        },
        [&](double a, double b, double d) {
            if (c.flags.debugMode)
                IOWriteLog(c, threeLine + MiscStr(k) + QStringLiteral(" received three different opinions (") +
                                  value(1, a).mid(1) + value(2, b) + value(3, d) + QStringLiteral(")"));
        });
}

void Sx50Interface::SX50GetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50GetMotorPosition");
    if (!ready(c, routine)) return;
    int axis = 0;
    const bool stage = stageAxis(c, motor, axis);
    auto read = [&](double& steps) {
        steps = 0.0;
        return check(c, stage ? driver_->SX_ReadStagePos(handle_, axis, &steps)
                              : driver_->SX_ReadSpectroPos(handle_, axis, &steps),
                     routine);
    };
    double steps = 0.0;
    if (!read(steps)) return;
    // A vote is held only when the motor is idle, since a moving motor gives different positions
    // on every read.
    if (c.settings.SX50UseTripleRedundancyMotor) {
        const bool idle = SX50GetMotorStatus(c, motor);
        if (c.ierror) return;
        if (idle) {
            const QString who = stage ? QStringLiteral("motor ") + MiscStr(motor)
                                      : QStringLiteral("spectrometer ") + MiscStr(motor);
            steps = vote(
                c, read, steps,
                [&](double a, double b) {
                    if (c.flags.debugMode)
                        IOWriteLog(c, QStringLiteral("WARNING in SX50GetMotorPosition- get position for ") + who +
                                          QStringLiteral(" requires a third opinion") +
                                          (stage ? QString()
                                                 : QStringLiteral(" (dpos1= ") + MiscStr(a) + QStringLiteral(" dpos2= ") +
                                                       MiscStr(b) + QStringLiteral(")")));
                    const QString text = stage ? QStringLiteral("Triple redundancy call for stage ") +
                                                     c.model.motors[size_t(motor)].label
                                               : QStringLiteral("Triple redundancy call for spectrometer ") + MiscStr(motor);
                    // When IOWriteError returns false, the flag is cleared and the vote goes on.
                    // Otherwise the set flag ends the vote with the first value, and the routine
                    // returns without setting position.
                    if (!IOWriteError(c, text, routine)) c.ierror = false;
                },
                [&](double a, double b, double d) {
                    if (c.flags.debugMode)
                        IOWriteLog(c, QStringLiteral("WARNING in SX50GetMotorPosition- get position for ") + who +
                                          QStringLiteral(" received three different opinions") +
                                          (stage ? QString()
                                                 : QStringLiteral(" (dpos1= ") + MiscStr(a) + QStringLiteral(" dpos2= ") +
                                                       MiscStr(b) + QStringLiteral(" dpos3= ") + MiscStr(d) +
                                                       QStringLiteral(")")));
                });
            if (c.ierror) return;
        }
    }
    // The position is returned in steps, which SX50InitInterface requires to equal motor units.
    position = float(steps);
}

void Sx50Interface::SX50SetMotor(Context& c, int motor, float& position)
{
    // The hardware position is never redefined: the present one is read back.
    SX50GetMotorPosition(c, motor, position);
}

void Sx50Interface::SX50StopMotor(Context& c, int motor)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50StopAllMotors");
    if (!ready(c, routine)) return;
    // Only a motor that reports busy gets a stop call, and the status read uses the same deadline
    // rules.
    const bool idle = SX50GetMotorStatus(c, motor);
    if (c.ierror || idle) return;
    int axis = 0;
    const bool stage = stageAxis(c, motor, axis);
    check(c, stage ? driver_->SX_StopStage(handle_, axis) : driver_->SX_StopSpectro(handle_, axis), routine);
}

void Sx50Interface::SX50StopAllMotors(Context& c)
{
    c.ierror = false;
    // Only the stored speed of each tunable spectrometer is reset to 100 percent; this loop makes
    // no driver call.
    for (int k = 1; k <= c.model.numberOfTunableSpecs; ++k) SX50ChangeSpeed(c, k, 100.0f);
}

void Sx50Interface::SX50ChangeSpeed(Context& c, int spectrometer, float percent)
{
    c.ierror = false;
    reduced_[size_t(spectrometer)] = false;
    reducedSpeed_[size_t(spectrometer)] = 0.0f;
    // Exactly 100 means full speed. Any other percent is kept and turned into a speed code by
    // SX50SpeedCode at the next move.
    if (percent != 100.0f) {
        reduced_[size_t(spectrometer)] = true;
        reducedSpeed_[size_t(spectrometer)] = percent;
    }
}

bool Sx50Interface::RecoverOutOfLimits(Context& c, int motor, int attempt)
{
    QString reply;
    // Attempts 2 and 3 each send one text command on channel 2 and return true even if it failed.
    // Every other attempt returns false.
    if (attempt == 2) {
        SX50StringWriteRead(c, 2, 1, QStringLiteral("mov stag"), reply);
        return true;
    }
    if (attempt == 3) {
        SX50StringWriteRead(c, 2, 1, QStringLiteral("rmov ") + QString::number(motor) + QStringLiteral(" 0"), reply);
        return true;
    }
    return false;
}

void Sx50Interface::StringClear(Context& c)
{
    c.ierror = false;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        // Motors are stopped one by one, and the first failure stops the rest.
        SX50StopMotor(c, m);
        if (c.ierror) return;
    }
}

// ============================================================================
// Counting and beam

void Sx50Interface::SX50StartCounts(Context& c, int k, float countTime, qint32 maxCount)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50StartCounts");
    if (!ready(c, routine)) return;
    // The counter is loaded before the timer starts. A failed load sends no start.
    if (!check(c, driver_->SX_LoadCounter(handle_, k, countTime, maxCount), routine)) return;
    check(c, driver_->SX_StartTimer(handle_, k), routine);
}

bool Sx50Interface::SX50GetCounts(Context& c, int k, float& counts, float& time)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50GetCounts");
    if (!ready(c, routine)) return false;
    const bool voting = c.settings.SX50UseTripleRedundancyCounter;
    int16_t busy = 0;
    if (!check(c, driver_->SX_ReadSpectroStatus(handle_, k, 0, &busy), routine)) return false;
    // With redundancy on, a finished answer is read a second time, and a busy second answer wins.
    if (busy == 0 && voting && !check(c, driver_->SX_ReadSpectroStatus(handle_, k, 0, &busy), routine)) return false;
    const bool done = busy == 0;

    auto readTime = [&](double& v) {
        float t = 0.0f;
        const bool ok = check(c, driver_->SX_ReadTimer(handle_, k, &t), routine);
        v = t;
        return ok;
    };
    auto readCount = [&](double& v) {
        int32_t n = 0;
        const bool ok = check(c, driver_->SX_ReadCounter(handle_, k, &n), routine);
        v = n;
        return ok;
    };
    double t = 0.0, n = 0.0;
    if (!readTime(t)) return false;
    // Votes are held only once counting has finished, while the values no longer change.
    if (voting && done) {
        t = voteCounter(c, k, readTime, t, QStringLiteral("WARNING in SX50GetCounts- get time for scaler "),
                        QStringLiteral("WARNING in SX50GetCounts- get time for scaler "), QStringLiteral("counttime"));
        if (c.ierror) return false;
    }
    if (!readCount(n)) return false;
    if (voting && done) {
        n = voteCounter(c, k, readCount, n, QStringLiteral("WARNING in SX50GetCounts: get count for scaler "),
                        QStringLiteral("WARNING in SX50GetCounts- get count for scaler "), QStringLiteral("ncount"));
        if (c.ierror) return false;
    }
    // A time of zero is returned as 0.0001, so the caller never gets a zero time.
    time = t == 0.0 ? 0.0001f : float(t);
    counts = float(n);
    // Returns whether counting has finished. On a failure it returns false with the flag set, and
    // counts and time keep their old values.
    return done;
}

void Sx50Interface::SX50StopAllCounters(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50StopAllCounters");
    if (!ready(c, routine)) return;
    for (int k = 1; k <= c.model.numberOfTunableSpecs; ++k)
        if (!check(c, driver_->SX_StopTimer(handle_, k), routine)) return;
    const QString post = columnChoices(c).postAcquireString.trimmed();
    // The post-acquire text is sent only under column method 0.
    if (c.settings.ColumnConditionMethod == 0 && !post.isEmpty()) {
        QString reply;
        SX50StringWriteRead(c, 1, 1, post, reply);
    }
}

void Sx50Interface::SX50Faraday(Context& c, int mode)
{
    c.ierror = false;
    // Reported through IOWarning rather than fail(), since fail() would call this routine again.
    if (!driver_ || !opened_) return IOWarning(c, kFaraday, QStringLiteral("SX50 interface handle is not initialized"));
    blanking_ = true;
    // Mode 1 sends -1 and every other mode sends 0. blanking_ stays set during the call, so a
    // failure reported from here does not call fail() back into this routine.
    check(c, driver_->SX_SetFaraday(handle_, mode == 1 ? -1 : 0), kFaraday);
    blanking_ = false;
}

bool Sx50Interface::SX50GetFaraday(Context& c, float& current)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50GetFaraday");
    if (!ready(c, routine)) return false;
    float v = 0.0f;
    if (!check(c, driver_->SX_ReadCurrent(handle_, &v), routine)) return false;
    // The current is written only after a successful read.
    current = v;
    return true;
}

// ============================================================================
// PHA

void Sx50Interface::SX50SetPHAParameters(Context& c, int k, float baseline, float window, float gain, float bias,
                                         int mode)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50SetPHAParameters");
    if (!ready(c, routine)) return;
    const Settings& s = c.settings;
    const ScalerRow& r = c.model.scalers[size_t(c.model.scalerOfMotor(k))];
    struct Value {
        bool present;
        int parameter;
        const char* name;
        float value, factor;
    };
    const Value values[] = {{s.PHAHardwarePresent, 3, "baseline", baseline, r.phaBaselineFactor},
                            {s.PHAHardwarePresent, 4, "window", window, r.phaWindowFactor},
                            {s.PHAGainBiasPresent, 1, "gain", gain, r.phaGainFactor},
                            {s.PHAGainBiasPresent, 0, "bias", bias, r.phaBiasFactor},
                            {s.PHAInteDiffPresent, 5, "integral/differential mode", float(std::abs(mode)), 1.0f},
                            {s.PHADeadtimePresent, 2, "dead time", float(r.integerDeadtime), 1.0f}};
    // The library takes 16-bit values: every one is checked before anything is sent.
    int16_t hardware[std::size(values)] = {};
    // Every value is scaled by its factor, floored and checked against the 16-bit range before
    // anything is sent, so an out-of-range value leaves the instrument unchanged. Example: a
    // baseline of 2.5 with factor 1000 becomes 2500, while a window of 40 with factor 1000 becomes
    // 40000 and fails.
    for (size_t i = 0; i < std::size(values); ++i) {
        const Value& v = values[i];
        if (!v.present) continue;
        const double h = std::floor(double(v.value) * double(v.factor));
        if (!(h >= -32768.0 && h <= 32767.0))
            return fail(c, routine, QStringLiteral("The PHA ") + QLatin1String(v.name) + QStringLiteral(" of") +
                                        MiscStr(v.value) + QStringLiteral(" on spectrometer") + MiscStr(k) +
                                        QStringLiteral(" is") + MiscStr(h) + QStringLiteral(" with its factor of") +
                                        MiscStr(v.factor) +
                                        QStringLiteral(", outside the SX50's range of -32768 to 32767 (SCALERS.DAT)"));
        hardware[i] = int16_t(h);
    }
    const QByteArray code = crystalCode(c, k);
    // The values go one call each, in table order, as baseline 3, window 4, gain 1, bias 0, mode 5
    // and dead time 2. The first failure stops the rest.
    for (size_t i = 0; i < std::size(values); ++i)
        if (values[i].present &&
            !check(c, driver_->SX_SetPHA(handle_, k, code.constData(), values[i].parameter, hardware[i]), routine))
            return;
}

void Sx50Interface::SX50GetPHAParameters(Context& c, int k, float& baseline, float& window, float& gain, float& bias,
                                         int& mode)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50GetPHAParameters");
    if (!ready(c, routine)) return;
    const Settings& s = c.settings;
    ScalerRow& r = c.model.scalers[size_t(c.model.scalerOfMotor(k))];
    const QByteArray code = crystalCode(c, k);
    auto get = [&](int parameter, double& value) {
        int16_t v = 0;
        if (!check(c, driver_->SX_ReadPha(handle_, k, code.constData(), parameter, &v), routine)) return false;
        value = v;
        return true;
    };
    // A zero factor leaves the raw value unscaled, which avoids dividing by zero.
    auto scaled = [](double v, float factor) { return float(factor != 0.0f ? v / factor : v); };
    double v = 0.0;
    if (s.PHAHardwarePresent) {
        if (!get(3, v)) return;
        baseline = scaled(v, r.phaBaselineFactor);
        if (!get(4, v)) return;
        window = scaled(v, r.phaWindowFactor);
    }
    if (s.PHAGainBiasPresent) {
        if (!get(1, v)) return;
        gain = scaled(v, r.phaGainFactor);
        if (!get(0, v)) return;
        bias = scaled(v, r.phaBiasFactor);
    }
    if (s.PHAInteDiffPresent) {
        if (!get(5, v)) return;
        // Any nonzero hardware mode reads back as -1.
        mode = v != 0.0 ? -1 : 0;
    }
    if (s.PHADeadtimePresent) {
        if (!get(2, v)) return;
        // The dead time is written into the model's scaler row, not returned through an argument.
        r.integerDeadtime = int(v);
    }
}

// ============================================================================
// Crystals

void Sx50Interface::SX50ChangeCrystal(Context& c, int k, const QString& crystal)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50ChangeCrystal");
    if (!ready(c, routine)) return;
    // The driver takes the first four characters, upper-cased.
    const QByteArray code = crystal.left(4).toUpper().toLatin1();
    if (!check(c, driver_->SX_SetXtal(handle_, k, code.constData()), routine)) return;
    // SX50GetCrystalStatus reports a time-out when this passes with the flip still running.
    flipDeadline_[size_t(k)] = c.clock().now() + kFlipLimit;
}

bool Sx50Interface::SX50GetCrystalStatus(Context& c, int k)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50GetCrystalStatus");
    // Returns true (done) on every failure and on a time-out, so a poller stops waiting.
    if (!ready(c, routine)) return true;
    int16_t busy = 0;
    if (!check(c, driver_->SX_ReadSpectroStatus(handle_, k, 3, &busy), routine)) return true;
    double& deadline = flipDeadline_[size_t(k)];
    if (busy == 0) {
        deadline = 0.0;
        return true;
    }
    if (deadline > 0.0 && c.clock().now() > deadline) {
        deadline = 0.0;
        fail(c, routine, QStringLiteral("Crystal flip on spectrometer ") + MiscStr(k) + QStringLiteral(" timed out"));
        return true;
    }
    return false;
}

void Sx50Interface::SX50GetCrystalPosition(Context& c, int k, QString& crystal)
{
    c.ierror = false;
    QString reply;
    SX50StringWriteRead(c, 2, 2, QStringLiteral("PRIN 1 XNAM$[") + QString::number(k) + QStringLiteral("]"), reply);
    if (c.ierror) return;
    // One character is dropped from each end of the answer, as in SX50ReplyNumber.
    const QString name = reply.size() >= 2 ? reply.mid(1, reply.size() - 2).trimmed() : QString();
    const ScalerRow& r = c.model.scalers[size_t(c.model.scalerOfMotor(k))];
    for (int i = 1; i <= MAXCRYS; ++i) {
        const QString stored = r.crystals[size_t(i)].trimmed();
        if (stored.isEmpty()) continue;
        // The first four characters of each stored crystal are compared without regard to case.
        // The last match wins, and crystal is left unchanged when nothing matches.
        if (stored.left(4).trimmed().compare(name, Qt::CaseInsensitive) == 0) crystal = r.crystals[size_t(i)];
    }
}

// ============================================================================
// Column

void Sx50Interface::SX50GetConditions(Context& c, float& takeoff, float& kilovolts, float& current, float& size)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50GetConditions");
    const Settings& s = c.settings;
    takeoff = c.model.column.takeoff;
    double v = 0.0;
    if (s.OperatingVoltagePresent) {
        QString reply;
        // HV STAT is sent first and its answer dropped. Only then is the voltage read.
        SX50StringWriteRead(c, 1, 1, QStringLiteral("HV STAT"), reply);
        if (c.ierror || !readNumber(c, routine, QStringLiteral("PRIN 1 HV%"), v)) return;
        kilovolts = float(v);
    }
    if (s.BeamCurrentPresent) {
        if (!readNumber(c, routine, QStringLiteral("PRIN 1 CURR"), v)) return;
        current = float(v);
    }
    // The size comes from the settings, since it is never read back from the instrument.
    if (s.BeamSizePresent) size = s.BeamSize;
}

void Sx50Interface::SX50SetConditions(Context& c, float kilovolts, float current, float size)
{
    c.ierror = false;
    const Settings& s = c.settings;
    const ColumnChoices choices = columnChoices(c);
    QString reply;
    // The pre-acquire text goes first, and a failure stops the setting.
    if (!choices.preAcquireString.trimmed().isEmpty()) {
        SX50StringWriteRead(c, 1, 1, choices.preAcquireString, reply);
        if (c.ierror) return;
    }
    float takeoff = 0.0f, kv = kilovolts, nA = current, sz = size;
    SX50GetConditions(c, takeoff, kv, nA, sz);
    if (c.ierror) return;
    const QString routine = QStringLiteral("SX50SetConditions");
    // One value: sent, checked, and only then remembered (a value whose call
    // failed is unknown, -1, and sent again next time); the value that
    // follows it is sent again too.
    auto send = [&](auto call, float value, float& cache, float* next, const QString& text, float delay) {
        if (!ready(c, routine)) return false;
        c.ui().setBusy(true);
        const bool ok = check(c, (driver_.get()->*call)(handle_, value), routine);
        c.ui().setBusy(false);
        cache = ok ? value : -1.0f;
        if (next) *next = -1.0f;
        if (!ok) return false;
        if (c.flags.debugMode) IOWriteLog(c, text + MiscStr(value));
        MiscDelay(c, delay);
        return !c.ierror;
    };
    // The voltage counts as changed on a new value, on a new column method, or on a reading out of
    // tolerance. A failed send or delay stops the later quantities.
    if (s.OperatingVoltagePresent &&
        (lastKilovolts_ != kilovolts || choices.methodChanged ||
         !MiscDifferenceIsSmall(kv, kilovolts, s.OperatingVoltageTolerance)) &&
        !send(&Sx50Driver::SX_SetAccVol, kilovolts, lastKilovolts_, &lastCurrent_, QStringLiteral("Set kilovolts = "),
              s.KilovoltChangeDelay))
        return;
    if (s.BeamCurrentPresent &&
        (lastCurrent_ != current || !MiscDifferenceIsSmall(nA, current, s.BeamCurrentTolerance)) &&
        !send(&Sx50Driver::SX_SetCurrent, current, lastCurrent_, &lastSize_, QStringLiteral("Set beam current = "),
              s.BeamCurrentChangeDelay))
        return;
    // The size is compared only with the cache, and forceSize sends it even when unchanged.
    if (s.BeamSizePresent && (lastSize_ != size || choices.forceSize))
        send(&Sx50Driver::SX_SetSize, size, lastSize_, nullptr, QStringLiteral("Set beam size = "), s.BeamSizeChangeDelay);
}

void Sx50Interface::SX50SetColumnCondition(Context& c, float kilovolts, float current, const QString& name)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50SetColumnCondition");
    const Settings& s = c.settings;
    const QString condition = name.trimmed();
    // The name is checked before ColumnConditionPresent, so a bad name fails even when the column
    // has no conditions.
    if (condition.size() < 1 || condition.size() > 4)
        return fail(c, routine, QStringLiteral("The specified column condition string ") + name +
                                    QStringLiteral(" is less than 1 or greater than 4 characters"));
    if (!s.ColumnConditionPresent) return;
    float takeoff = 0.0f, kv = kilovolts, nA = current, size = 0.0f;
    SX50GetConditions(c, takeoff, kv, nA, size);
    if (c.ierror) return;
    // Voltage or current out of tolerance forgets the last condition, so the same name is set up
    // again.
    if ((s.OperatingVoltagePresent && !MiscDifferenceIsSmall(kv, kilovolts, s.OperatingVoltageTolerance)) ||
        (s.BeamCurrentPresent && !MiscDifferenceIsSmall(nA, current, s.BeamCurrentTolerance)))
        lastCondition_.clear();
    // A repeated condition is skipped, unless the column method changed.
    if (condition == lastCondition_ && !columnChoices(c).methodChanged) return;
    QString reply;
    SX50StringWriteRead(c, 1, 1, QStringLiteral("SETU ") + condition, reply);
    if (c.ierror) return;
    const double limit = c.clock().now() + kSetupLimit;
    // The setup is polled after each delay until SETU WAIT reports zero or less. It fails once
    // kSetupLimit seconds have passed, and a failed read ends the wait.
    for (;;) {
        MiscDelay(c, s.ColumnConditionChangeDelay);
        if (c.ierror) return;
        double remaining = 0.0;
        if (!readNumber(c, routine, QStringLiteral("SETU WAIT"), remaining)) return;
        if (remaining <= 0.0) break;
        if (c.clock().now() > limit)
            return fail(c, routine, QStringLiteral("The column condition ") + condition +
                                        QStringLiteral(" was not set up within") + MiscStr(kSetupLimit) +
                                        QStringLiteral(" seconds"));
    }
    // The condition is remembered only after the setup has finished, so a failed or timed-out
    // setup is sent again next time.
    lastCondition_ = condition;
}

void Sx50Interface::SX50SetMagnification(Context& c, float magnification)
{
    c.ierror = false;
    if (!c.settings.ImageInterfacePresent) return;
    QString reply;
    // The magnification is floored to a whole number before it is sent.
    SX50StringWriteRead(c, 1, 1, QStringLiteral("MAGN ") + QString::number(qint64(std::floor(magnification))), reply);
}

void Sx50Interface::SX50GetMagnification(Context& c, float& magnification)
{
    c.ierror = false;
    if (!c.settings.ImageInterfacePresent) return;
    QString reply;
    // The value is defined and read on channel 2, unlike the setting, which goes to channel 1.
    SX50StringWriteRead(c, 2, 1, QStringLiteral("DEFI MAGN# (MAG())"), reply);
    double v = 0.0;
    if (c.ierror || !readNumber(c, QStringLiteral("SX50GetMagnification"), QStringLiteral("PRIN 1 MAGN#"), v, 2)) return;
    magnification = float(v);
}

// ============================================================================
// Peaking hardware, filament, shut-down, display

void Sx50Interface::SX50FilamentStandby(Context& c, int mode)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50FilamentStandby");
    // Only mode 1 acts. Every other mode returns without calling the driver.
    if (mode != 1 || !ready(c, routine)) return;
    check(c, driver_->SX_ShutMachineDown(handle_), routine);
}

void Sx50Interface::SX50AutoFocus(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50AutoFocus");
    QString reply;
    // The text command goes out before the driver-level start, and a failure stops the sequence.
    SX50StringWriteRead(c, 1, 1, QStringLiteral("LIGH SAMP FOCU"), reply);
    if (c.ierror || !ready(c, routine)) return;
    if (!check(c, driver_->SX_StartAutoFocus(handle_), routine)) return;
    const double limit = c.clock().now() + kAutoFocusLimit;
    // Polls at the real-time interval until the driver reports idle, or fails after
    // kAutoFocusLimit seconds.
    for (;;) {
        MiscDelay(c, c.settings.RealTimeInterval);
        if (c.ierror) return;
        int16_t busy = 0;
        if (!check(c, driver_->SX_ReadAutoFocusStatus(handle_, &busy), routine)) return;
        if (busy == 0) return;
        if (c.clock().now() > limit)
            return fail(c, routine, QStringLiteral("The autofocus did not finish within") + MiscStr(kAutoFocusLimit) +
                                        QStringLiteral(" seconds"));
    }
}

void Sx50Interface::SX50ROMStartPeak(Context& c, int k, float size)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50ROMStartPeak");
    if (!ready(c, routine)) return;
    const MotorRow& m = c.model.motors[size_t(k)];
    // The requested size is scaled to a code from 0 to 4 using the motor's travel limits.
    const int code = SX50PeakSizeCode(m.lowLimit, m.highLimit, size);
    if (c.flags.debugMode)
        IOWriteLog(c, QStringLiteral("ROMPeakStartSize on spectrometer ") + MiscStr(k) + QStringLiteral(" at ") +
                          MiscStr(size) + QStringLiteral(" scaled to ") + MiscStr(code));
    check(c, driver_->SX_StartPeak(handle_, k, code), routine);
}

bool Sx50Interface::SX50ROMWaitPeak(Context& c, int k)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SX50ROMWaitPeak");
    if (!ready(c, routine)) return true;
    int16_t busy = 0;
    // A failed status read returns true (done), so a poller stops waiting.
    if (!check(c, driver_->SX_ReadSpectroStatus(handle_, k, 2, &busy), routine)) return true;
    if (busy != 0) return false;
    // After the peak finishes, a fixed 5-second wait comes before the camera mark is sent.
    // Failures of the mark command still return true.
    MiscDelay(c, 5.0);
    if (c.ierror) return true;
    QString reply;
    SX50StringWriteRead(c, 2, 1, QStringLiteral("DISP CAME MARK"), reply);
    return true;
}

void Sx50Interface::SX50Shutdown(Context& c)
{
    c.ierror = false;
    QString reply;
    IOWriteLog(c, QStringLiteral("Sending HEAT OFF command..."));
    // The two commands go on channel 1, each followed by a 2-second wait, and the first failure
    // stops the sequence.
    SX50StringWriteRead(c, 1, 1, QStringLiteral("HEAT OFF"), reply);
    if (c.ierror) return;
    MiscDelay(c, 2.0);
    if (c.ierror) return;
    IOWriteLog(c, QStringLiteral("Sending BYE command..."));
    SX50StringWriteRead(c, 1, 1, QStringLiteral("BYE"), reply);
    if (c.ierror) return;
    MiscDelay(c, 2.0);
}

void Sx50Interface::SX50UpdateRemoteDisplay(Context& c, int channel, const QString& text)
{
    c.ierror = false;
    QString reply;
    // The channel number follows SYMB directly, and the text is trimmed and upper-cased.
    SX50StringWriteRead(c, 2, 1, QStringLiteral("SYMB") + MiscStr(channel) + QLatin1Char(' ') + text.trimmed().toUpper(),
                        reply);
}

void Sx50Interface::UpdateRemoteDisplay(Context& c, int scaler, const QString& element, const QString& xray,
                                        const QString& crystal)
{
    // simplified() collapses the spaces left by empty parts. Example: "Fe", "", "LIF" becomes "Fe
    // LIF".
    SX50UpdateRemoteDisplay(c, scaler, (element.trimmed() + QLatin1Char(' ') + xray.trimmed() + QLatin1Char(' ') +
                                        crystal.trimmed()).simplified());
}
