/*
 * Speaks the SESAME controller's text protocol over a CommSerialPort. Each command goes out as a
 * Latin-1 line ended by a carriage return, and each question reads back one reply line ended the
 * same way. send and ask wrap that exchange and return false once ierror is set, so the motor,
 * counting, crystal, PHA and peaking routines chain their steps and stop at the first failure.
 * number and status check the replies and report bad answers through fail, which first blanks the
 * beam with IN unless the line is lost or the blanking itself is under way. Long operations
 * register a time limit with busy_, and each status poll that still finds them running asks
 * whether the limit has passed.
 */
#include "backends/sesame/CodeSESAME.h"

#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace {

// An answer longer than this is refused, and the rest of it is cleared from the line.
constexpr int kMaxInput = 32;            // characters of an answer
constexpr int kMaxSpectrometers = 5;     // STATUS 6 and up are the stage axes
constexpr int kStageStatusBase = 5;

// Formats the value with the pattern and trims the padding, so commands carry the number without
// leading spaces.
QString fmt(float v, const char* pattern) { return MiscFormat(double(v), QString::fromLatin1(pattern)).trimmed(); }

// A PHA value multiplied by its hardware factor, right-aligned in its field.
QString field(double v, const char* pattern, int width)
{
    return MiscRight(MiscFormat(v, QString::fromLatin1(pattern)), width);
}

bool strictNumber(const QString& text, double& v)
{
    // Accepts only a plain decimal number with an optional sign, fraction and exponent, after
    // trimming: "12.5", "-.5" and "1e3" pass, while "12.5V", "0x10" or "inf" fail.
    static const QRegularExpression re(QStringLiteral("^[-+]?(\\d+\\.?\\d*|\\.\\d+)([eE][-+]?\\d+)?$"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch()) return false;
    v = t.toDouble();
    // An exponent such as 1e400 passes the pattern but overflows to infinity, which is refused
    // here.
    return std::isfinite(v);
}

}  // namespace

bool SesameInterface::SESAMEValidGain(float gain)
{
    // The gain must equal one of these exactly; 1.25 is refused.
    static const float kGains[] = {0.0f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f, 6.0f, 8.0f,
                                   12.0f, 16.0f, 24.0f, 32.0f, 48.0f, 64.0f};
    for (float g : kGains)
        if (gain == g) return true;
    return false;
}

// ============================================================================
// Failures

void SesameInterface::fail(Context& c, const QString& routine, const QString& text)
{
    // A lost line cannot carry the "IN", nor a line that holds it back: the
    // operator is told to blank the beam himself.
    bool blanked = false;
    if (!lineLost_ && !blanking_) {
        const bool stop = c.flags.stopRequest;
        c.flags.stopRequest = false;  // an operator's stop must not keep the beam on
        SESAMEFaraday(c, 1);
        c.flags.stopRequest = stop;
        // The beam counts as blanked only when the IN command went through, because SESAMEFaraday
        // leaves ierror set otherwise.
        blanked = !c.ierror;
        // The program's beam state follows (the process timer reads it back).
        if (blanked) RealTimeBeamBlankedByInterface(c);
    }
    IOWarning(c, routine, blanked ? text : text + QStringLiteral(". The beam could not be blanked: blank it at the instrument"));
}

bool SesameInterface::overdue(Context& c, int motor, const QString& routine, const QString& what)
{
    // While the motor is within its limit this returns false and nothing is reported, which lets
    // the caller keep polling.
    if (!busy_.overdue(c.clock(), motor)) return false;
    fail(c, routine, what + QStringLiteral(" did not end in time: the SESAME controller still reports it running"));
    return true;
}

void SesameInterface::busyFor(Context& c, int motor, double seconds)
{
    // No limit starts when the command that began the operation failed, so a move that never
    // started is not later reported as overdue.
    if (!c.ierror) busy_.start(c.clock(), motor, seconds);
}

void SesameInterface::lineFailure(Context& c, CommSerialPort::Result r, const QString& routine, const QString& what)
{
    // The detail names the last command and the device, so a timeout on "INQ AUTOBL" ends with to
    // "INQ AUTOBL" on /dev/ttyS0. lineLost_ is updated through the reference, which tells fail to
    // skip the IN on a dead line.
    CommSerialFailure(c, line_, r, routine, QStringLiteral("SESAME controller"),
                      QStringLiteral(" to \"") + what + QStringLiteral("\" on ") + CommSerialPort::deviceName(c.settings),
                      lineLost_, [&](const QString& where, const QString& text) { fail(c, where, text); });
}

// ============================================================================
// The line exchange

void SesameInterface::SESAMEStringOutput(Context& c, const QString& text)
{
    // Each routine clears ierror on entry, so the flag reports only the outcome of its own call.
    c.ierror = false;
    const QString t = text.trimmed();
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("SESAME string output: ") + t);
    // Remembered so that a later input failure or a bad reply can name the command it answered.
    lastCommand_ = t;
    // An empty text still sends a lone carriage return; start-up sends one as its first command.
    const auto r = line_.write(c, t.toLatin1() + '\r', CommSerialPort::deadline(c));
    lineFailure(c, r, QStringLiteral("SESAMEStringOutput"), t);
}

void SesameInterface::SESAMEStringInput(Context& c, QString& text)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SESAMEStringInput");
    // One deadline covers the whole reply from its start, not each character.
    const QDeadlineTimer deadline = CommSerialPort::deadline(c);
    QByteArray in;
    for (;;) {
        char ch = 0;
        const auto r = line_.readChar(c, ch, deadline);
        if (r != CommSerialPort::Result::Ok) return lineFailure(c, r, routine, lastCommand_);
        if (ch == '\r') break;
        in += ch;
        // The 33rd character ends the read; the line is then cleared of the rest of the answer.
        if (in.size() > kMaxInput) {
            SESAMEStringClear(c);
            return fail(c, routine, QStringLiteral("Input string is too long"));
        }
    }
    // A bare carriage return is an empty reply and is refused in the same way.
    if (in.isEmpty()) {
        SESAMEStringClear(c);
        return fail(c, routine, QStringLiteral("Input string is zero length"));
    }
    text = QString::fromLatin1(in);
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("SESAME string input: ") + text);
}

void SesameInterface::SESAMEString(Context& c, int mode, QString& text)
{
    c.ierror = false;
    if (mode == 1) {
        // Whatever waits on the line now answers nothing we asked: drop it.
        const QByteArray stale = line_.clear(false);
        if (!stale.isEmpty() && c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("SESAME stale input discarded: ") + QString::fromLatin1(stale).trimmed());
    }
    SESAMEStringOutput(c, text);
    // Only mode 1 reads an answer into text; with mode 0, text is left as it was sent.
    if (c.ierror || mode != 1) return;
    SESAMEStringInput(c, text);
}

void SesameInterface::SESAMEStringClear(Context& c)
{
    c.ierror = false;
    line_.clear();
}

bool SesameInterface::send(Context& c, const QString& text)
{
    QString t = text;
    SESAMEString(c, 0, t);
    return !c.ierror;
}

bool SesameInterface::ask(Context& c, const QString& text, QString& reply)
{
    // reply carries the command in and the answer out.
    reply = text;
    SESAMEString(c, 1, reply);
    return !c.ierror;
}

bool SesameInterface::number(Context& c, const QString& routine, const QString& reply, const QString& text,
                             float& value)
{
    double v = 0.0;
    // text is the part of the reply that should hold the number; the message quotes the whole
    // reply.
    if (!strictNumber(text, v)) {
        fail(c, routine, QStringLiteral("The SESAME controller's answer \"") + reply + QStringLiteral("\" to \"") +
                             lastCommand_ + QStringLiteral("\" holds no number"));
        return false;
    }
    // A value no 32-bit float holds would be read as infinite.
    if (std::fabs(v) > double(std::numeric_limits<float>::max())) {
        fail(c, routine, QStringLiteral("The SESAME controller's answer \"") + reply + QStringLiteral("\" to \"") +
                             lastCommand_ + QStringLiteral("\" holds a number out of range"));
        return false;
    }
    value = float(v);
    return true;
}

bool SesameInterface::status(Context& c, const QString& routine, int n, const QString& errorText, int& value)
{
    QString reply;
    // The answer must be an integer: 0 means finished, and a negative value is an error number
    // appended to errorText, so -3 ends the message with "= -3".
    if (!ask(c, QStringLiteral("STATUS ") + QString::number(n), reply)) return false;
    bool ok = false;
    // Surrounding spaces are allowed, but "1.5" or an empty reply is no status.
    value = reply.trimmed().toInt(&ok);
    if (!ok) {
        fail(c, routine, QStringLiteral("The SESAME controller's answer \"") + reply +
                             QStringLiteral("\" to \"STATUS ") + QString::number(n) + QStringLiteral("\" is no status"));
        return false;
    }
    if (value < 0) {
        fail(c, routine, errorText + reply.trimmed());
        return false;
    }
    return true;
}

int SesameInterface::statusNumber(Context& c, int motor) const
{
    // Stage axes are numbered after the tunable spectrometers: with 3 spectrometers, motor 4 (the
    // first stage axis) asks STATUS 4 - 3 + 5 = 6.
    return c.model.isSpectrometerMotor(motor) ? motor : motor - c.model.numberOfTunableSpecs + kStageStatusBase;
}

// ============================================================================
// Start-up and shut-down

void SesameInterface::SESAMEInitInterface(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SESAMEInitInterface");
    // The configuration is checked first, so a refused model leaves the line unopened.
    if (c.model.numberOfFixedSpecs > 0)
        return IOWarning(c, routine, QStringLiteral("The SESAME interface does not support FIXED spectrometers"));
    // A fourth stage motor would be the W axis.
    if (c.model.numberOfStageMotors >= 4)
        return IOWarning(c, routine, QStringLiteral("The SESAME interface does not support a W (rotation) motor"));
    if (c.model.numberOfTunableSpecs > kMaxSpectrometers)
        return IOWarning(c, routine, QStringLiteral("The SESAME interface does not support more than") +
                                         MiscStr(kMaxSpectrometers) + QStringLiteral(" spectrometers"));

    IOWriteLog(c, QStringLiteral("Initializing Serial Port"));
    QString error;
    if (!line_.open(c, error)) return IOWarning(c, routine, error);
    // A fresh line starts as not lost, with no time limits pending.
    lineLost_ = false;
    busy_.clear();

    IOWriteLog(c, QStringLiteral("Initializing SESAME ROM Interface"));
    if (!send(c, QString())) return;
    QString reply;
    if (!ask(c, QStringLiteral("INQ AUTOBL"), reply)) return;
    // Y or N: it is sent back at shut-down.
    autoBlank_ = reply.trimmed().left(1).toUpper();
    // Only the first letter counts, upper-cased, so "yes" becomes Y. Any other answer empties
    // autoBlank_, and shut-down then sends nothing back.
    if (autoBlank_ != QLatin1String("Y") && autoBlank_ != QLatin1String("N")) {
        autoBlank_.clear();
        return fail(c, routine, QStringLiteral("The SESAME controller's answer \"") + reply +
                                    QStringLiteral("\" to \"INQ AUTOBL\" is no auto-blank state (Y or N)"));
    }
    // Auto-blanking is turned off for the session; the earlier state stays in autoBlank_.
    if (!send(c, QStringLiteral("AUTOBL N"))) return;

    IOWriteLog(c, QStringLiteral("Initializing SESAME Spectrometer Idle Currents"));
    for (int n = 1; n <= c.model.numberOfTunableSpecs; ++n)
        if (!send(c, QStringLiteral("DEFSP ") + QString::number(n)) || !send(c, QStringLiteral("SPIDLE 1"))) return;
    IOWriteLog(c, QStringLiteral("Setting SESAME Screen Blanking Timeout"));
    if (!send(c, QStringLiteral("BLANK 30"))) return;
    IOWriteLog(c, QStringLiteral("SESAME ROM Interface Initialized"));

    IOWriteLog(c, QStringLiteral("Setting PHA Deadtimes to Zero..."));
    for (int n = 1; n <= c.model.numberOfTunableSpecs; ++n)
        if (!send(c, QStringLiteral("DEFSP ") + QString::number(n)) || !send(c, QStringLiteral("DEDTIM 0"))) return;
    IOWriteLog(c, QStringLiteral("PHA Deadtimes Set to Zero"));
}

void SesameInterface::SESAMECloseInterface(Context& c)
{
    c.ierror = false;
    IOWriteLog(c, QStringLiteral("Closing SESAME interface"));
    bool failed = false;
    // The saved state is sent back only when start-up read it and the line is still open.
    if (line_.isOpen() && !autoBlank_.isEmpty()) {
        failed = !send(c, QStringLiteral("AUTOBL ") + autoBlank_);
        if (!failed) {
            // Waits one real-time interval before the line closes; a failure during the wait
            // counts as a failed close.
            MiscDelay(c, c.settings.RealTimeInterval);
            failed = c.ierror;
        }
    }
    // The line closes even when the restore failed, and ierror is set last so the close cannot
    // overwrite it.
    line_.close();
    c.ierror = failed;
}

// ============================================================================
// Motors

void SesameInterface::SESAMEMoveMotor(Context& c, int motor, float target)
{
    c.ierror = false;
    const QString& label = c.model.motors[size_t(motor)].label.trimmed();
    // A spectrometer takes its label followed by "SP " and the target; a stage axis takes its
    // label, a space and the target.
    send(c, c.model.isSpectrometerMotor(motor) ? label + QStringLiteral("SP ") + fmt(target, "####.0000")
                                               : label + QLatin1Char(' ') + fmt(target, "####.0000"));
    // busyFor starts the limit only when the send succeeded.
    busyFor(c, motor, busylimit::kMove);
}

void SesameInterface::SESAMEGetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SESAMEGetMotorPosition");
    const QString label = c.model.motors[size_t(motor)].label.trimmed();
    QString reply;
    if (c.model.isSpectrometerMotor(motor)) {
        if (!ask(c, label + QStringLiteral("INQ SP"), reply)) return;
        // For a spectrometer the whole reply is the number.
        number(c, routine, reply, reply, position);
    } else {
        if (!ask(c, QStringLiteral("INQ ") + label, reply)) return;
        // A stage reply carries its value after a 13-character prefix; only the rest is parsed.
        number(c, routine, reply, reply.mid(13), position);
    }
}

void SesameInterface::SESAMEGetMotorStatus(Context& c, int motor, bool& stopped)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SESAMEGetMotorStatus");
    int v = 0;
    if (!status(c, routine, statusNumber(c, motor), QStringLiteral("Motor status error, SESAME error number = "), v))
        return;
    // A stopped motor ends its time limit. A running one becomes an error only once it is overdue,
    // and then stopped is left unchanged.
    if (v == 0) busy_.end(motor);
    else if (overdue(c, motor, routine, QStringLiteral("The move of motor") + MiscStr(motor))) return;
    stopped = v == 0;
}

void SesameInterface::SESAMESetMotor(Context& c, int motor, float position)
{
    c.ierror = false;
    const QString label = c.model.motors[size_t(motor)].label.trimmed();
    if (c.model.isSpectrometerMotor(motor)) {
        // Spectrometers are selected with DEFSP and their number, stage axes with DEFST and their
        // label, before the position is redefined.
        if (send(c, QStringLiteral("DEFSP ") + QString::number(motor)))
            send(c, label + QStringLiteral("SPRPOS ") + fmt(position, "####.0000"));
    } else if (send(c, QStringLiteral("DEFST ") + label)) {
        send(c, QStringLiteral("STRPOS ") + fmt(position, "####.0000"));
    }
}

void SesameInterface::SESAMEStopAllMotors(Context& c)
{
    c.ierror = false;
    // One command halts everything, so stopping the counters below sends the same text.
    send(c, QStringLiteral("STOP ALL"));
}

// ============================================================================
// Counting and beam

void SesameInterface::SESAMEStartCounts(Context& c, int scaler, float countTime)
{
    c.ierror = false;
    // A scaler is addressed through its motor's number and label.
    const int n = c.model.motorOfScaler(scaler);
    if (send(c, QString::number(n) + QStringLiteral("PRTIME ") + fmt(countTime, "###.00")))
        send(c, c.model.motors[size_t(n)].label.trimmed() + QStringLiteral("PREXEC"));
    busyFor(c, n, busylimit::count(c.settings, countTime));
}

bool SesameInterface::SESAMEGetCounts(Context& c, int scaler, float& counts, float& time)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SESAMEGetCounts");
    const int n = c.model.motorOfScaler(scaler);
    const QString label = c.model.motors[size_t(n)].label.trimmed();
    int v = 0;
    // Asked by the motor number itself, without statusNumber; for a spectrometer motor both give
    // the same number.
    if (!status(c, routine, n, QStringLiteral("Error reading x-ray counts, SESAME error number = "), v)) return false;
    if (v == 0) busy_.end(n);
    else if (overdue(c, n, routine, QStringLiteral("The count of scaler") + MiscStr(scaler))) return false;
    QString reply;
    float t = 0.0f, k = 0.0f;
    // Time is parsed from after an 11-character prefix and counts from the last 8 characters. Both
    // are read even while counting, so a running count gives current values with a false result.
    if (!ask(c, label + QStringLiteral("INQ PRTIME"), reply) || !number(c, routine, reply, reply.mid(11), t)) return false;
    if (!ask(c, label + QStringLiteral("INQ PRCNT"), reply) || !number(c, routine, reply, reply.right(8), k)) return false;
    time = t;
    counts = k;
    return v == 0;
}

void SesameInterface::SESAMEStopAllCounters(Context& c)
{
    c.ierror = false;
    send(c, QStringLiteral("STOP ALL"));
}

void SesameInterface::SESAMEFaraday(Context& c, int mode)
{
    c.ierror = false;
    if (blanking_) {
        // A failure of the blanking itself is reported once, without blanking again.
        c.ierror = true;
        return;
    }
    // The flag stays raised only while IN is being sent, so a failure inside that send reaches
    // fail, which then skips its own blanking instead of repeating it.
    blanking_ = mode == 1;
    const bool ok = send(c, mode == 1 ? QStringLiteral("IN") : QStringLiteral("OUT"));
    blanking_ = false;
    // The result follows this send alone, whatever fail set during it.
    c.ierror = !ok;
}

// Nothing needs starting before the current is read; these only clear ierror.
void SesameInterface::StartFaraday(Context& c, float, float) { c.ierror = false; }
void SesameInterface::StartAbsorbed(Context& c, float, float) { c.ierror = false; }

bool SesameInterface::SESAMEGetFaraday(Context& c, float& current)
{
    c.ierror = false;
    QString reply;
    // BECUR1 gives the Faraday current here and BECUR2 the absorbed current below.
    return ask(c, QStringLiteral("INQ BECUR1"), reply) &&
           number(c, QStringLiteral("SESAMEGetFaraday"), reply, reply, current);
}

bool SesameInterface::SESAMEGetAbsorbed(Context& c, float& current)
{
    c.ierror = false;
    QString reply;
    return ask(c, QStringLiteral("INQ BECUR2"), reply) &&
           number(c, QStringLiteral("SESAMEGetAbsorbed"), reply, reply, current);
}

// ============================================================================
// Crystals

void SesameInterface::SESAMEChangeCrystal(Context& c, int motor, const QString& crystal)
{
    c.ierror = false;
    // The time limit starts only when both the selection and the XTAL command went through.
    if (send(c, QStringLiteral("DEFSP ") + QString::number(motor))) send(c, QStringLiteral("XTAL ") + crystal.trimmed());
    busyFor(c, motor, busylimit::kCrystal);
}

bool SesameInterface::SESAMEGetCrystalStatus(Context& c, int motor)
{
    c.ierror = false;
    const float wait = c.model.scalers[size_t(c.model.scalerOfMotor(motor))].crystalChangeWait;
    // Any value other than -1 means a fixed wait instead of polling: 3.5 waits 3.5 seconds, and 0
    // or a negative value waits 2.
    if (wait != -1.0f) {
        MiscDelay(c, wait > 0.0f ? wait : 2.0);
        return !c.ierror;
    }
    const QString routine = QStringLiteral("SESAMEGetCrystalStatus");
    int v = 0;
    if (!status(c, routine, motor, QStringLiteral("Crystal status error, SESAME error number = "), v)) return false;
    if (v == 0) busy_.end(motor);
    else overdue(c, motor, routine, QStringLiteral("The crystal change on spectrometer") + MiscStr(motor));
    return v == 0;
}

void SesameInterface::SESAMEGetCrystalPosition(Context& c, int motor, QString& crystal)
{
    c.ierror = false;
    QString reply;
    if (!ask(c, QString::number(motor) + QStringLiteral("INQ XTAL"), reply)) return;
    const int scaler = c.model.scalerOfMotor(motor);
    // Only the reply's first six characters name the crystal; index 0 means no match.
    const int i = MiscGetCrystalIndex(c, scaler, reply.left(6));
    if (c.ierror) return;
    if (i == 0)
        return fail(c, QStringLiteral("SESAMEGetCrystalPosition"),
                    reply + QStringLiteral(" is not a valid crystal on spectrometer") + MiscStr(motor));
    crystal = c.model.scalers[size_t(scaler)].crystals[size_t(i)];
}

// ============================================================================
// PHA

void SesameInterface::SESAMESetPHAParameters(Context& c, int scaler, float baseline, float window, float gain,
                                             float bias, int mode)
{
    c.ierror = false;
    // The gain is checked before anything is sent, so a bad gain changes nothing at the
    // controller.
    if (!SESAMEValidGain(gain))
        return fail(c, QStringLiteral("SESAMESetPHAParameters"),
                    MiscStr(gain) + QStringLiteral(" is not a valid value for the gain parameter"));
    const ScalerRow& r = c.model.scalers[size_t(scaler)];
    const int n = c.model.motorOfScaler(scaler);
    // The scaled baseline is kept, because the integral window below is measured from it.
    const double b = double(baseline) * r.phaBaselineFactor;
    if (!send(c, QStringLiteral("DEFSP ") + QString::number(n))) return;
    if (c.settings.PHAHardwarePresent) {
        // The baseline command carries the motor's label; WINDOW, GAIN and BIAS rely on the DEFSP
        // selection.
        if (!send(c, c.model.motors[size_t(n)].label.trimmed() + QStringLiteral("BASELI") + field(b, "##.00", 6)) ||
            !send(c, QStringLiteral("WINDOW") + field(double(window) * r.phaWindowFactor, "##.00", 6)))
            return;
    }
    if (c.settings.PHAGainBiasPresent) {
        if (!send(c, QStringLiteral("GAIN") + field(double(gain) * r.phaGainFactor, "#####.00", 9)) ||
            !send(c, QStringLiteral("BIAS") + field(double(bias) * r.phaBiasFactor, "####0", 6)))
            return;
    }
    if (c.settings.PHAInteDiffPresent) {
        // Differential (mode set): the window asked for; integral: the window
        // opened from the baseline to the analyser's maximum.
        const double w = mode != 0 ? double(window) * r.phaWindowFactor : double(c.model.limits.phaVoltageLimit) - b;
        // When PHA hardware is also present, this WINDOW replaces the one sent above. In integral
        // mode a scaled baseline of 2 with a limit of 10 gives a window of 8.
        send(c, QStringLiteral("WINDOW") + field(w, "##.00", 6));
    }
}

void SesameInterface::SESAMEGetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain,
                                             float& bias, int& mode, float& deadtime)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SESAMEGetPHAParameters");
    const ScalerRow& r = c.model.scalers[size_t(scaler)];
    if (!send(c, QStringLiteral("DEFSP ") + QString::number(c.model.motorOfScaler(scaler)))) return;
    QString reply;
    auto read = [&](const char* what, float& v) {
        return ask(c, QStringLiteral("INQ ") + QLatin1String(what), reply) && number(c, routine, reply, reply, v);
    };
    // b and w start from the caller's values, scaled, so the mode test below still has values when
    // there is no PHA hardware to read.
    float b = baseline * r.phaBaselineFactor, w = window * r.phaWindowFactor, g = 0.0f, bi = 0.0f, d = 0.0f;
    if (c.settings.PHAHardwarePresent) {
        if (!read("BASELI", b) || !read("WINDOW", w)) return;
        baseline = b / r.phaBaselineFactor;
        window = w / r.phaWindowFactor;
    }
    if (c.settings.PHAGainBiasPresent) {
        if (!read("GAIN", g) || !read("BIAS", bi)) return;
        gain = g / r.phaGainFactor;
        bias = bi / r.phaBiasFactor;
    }
    if (c.settings.PHADeadtimePresent) {
        if (!read("DEDTIM", d)) return;
        // DEDTIM is divided by 1,000,000: a reply of 3 gives 0.000003.
        deadtime = d / 1000000.0f;
    }
    if (c.settings.PHAInteDiffPresent)
        mode = std::fabs(double(w) - (double(c.model.limits.phaVoltageLimit) - double(b))) < 0.005 ? 0 : -1;
}

// ============================================================================
// Column and peaking

void SesameInterface::SESAMESetConditions(Context& c)
{
    c.ierror = false;
    // Back to the spectrometer menu and its preset page; the column itself is not set.
    for (const char* command : {"EXIT", "EXIT", "EXIT", "SPECT"})
        if (!send(c, QString::fromLatin1(command))) return;
    // A short wait after the menu change before PRESET; a failure during the wait ends the
    // routine.
    MiscDelay(c, 0.1);
    if (c.ierror) return;
    send(c, QStringLiteral("PRESET"));
}

void SesameInterface::SESAMEROMStartPeak(Context& c, int motor)
{
    c.ierror = false;
    send(c, c.model.motors[size_t(motor)].label.trimmed() + QStringLiteral("PEAK"));
    // The peak search's limit comes from the settings and starts only when the PEAK command went
    // through.
    busyFor(c, motor, busylimit::peak(c.settings));
}

bool SesameInterface::SESAMEROMWaitPeak(Context& c, int motor)
{
    c.ierror = false;
    const QString routine = QStringLiteral("SESAMEROMWaitPeak");
    int v = 0;
    // The peak status is asked by the motor number, the same as for crystal changes.
    if (!status(c, routine, motor, QStringLiteral("ROM peak status error, SESAME error number = "), v)) return false;
    if (v == 0) busy_.end(motor);
    else overdue(c, motor, routine, QStringLiteral("The peak search on spectrometer") + MiscStr(motor));
    return v == 0;
}
