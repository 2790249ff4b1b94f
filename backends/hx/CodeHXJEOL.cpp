// The HX back end's JEOL column control: text commands on the serial line,
// each sent as a line feed, the command and a carriage return, each answered
// with "!", a status digit and the reply text, ended by a carriage return.
#include "backends/hx/CodeHX.h"

#include "config/CodeMISC.h"
#include "peaking/CodeFIT.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <cmath>
#include <limits>

namespace {

// Longest reply kept, in bytes, not counting the carriage return; a longer reply is a failure, and
// the rest of it is cleared from the line so it is not read as the next reply.
constexpr int kMaxInput = 32;

// Condenser lens code against beam current (nA) of the column.
constexpr double kCurrentTable[25] = {1690, 1040, 692,  407,  260,  155,  86.7,  50.8,  31.1,  17.6,  11.4,  6.67, 4.16,
                                      2.42, 1.51, 0.905, 0.545, 0.338, 0.199, 0.112, 0.059, 0.035, 0.012, 0.01, 0.005};

// Numbers sent to the column use MiscStr's text with surrounding blanks removed, so "ACC " is
// followed directly by the digits.
QString fmt(float v) { return MiscStr(v).trimmed(); }

// Relative difference against b. A zero b would divide by zero, so it matches only an exactly zero
// a. Example: a 14.9, b 15, tolerance 0.01 gives 0.1/15 = 0.0067, which is close.
bool relativelyClose(float a, float b, float tolerance)
{
    if (b == 0.0f) return a == 0.0f;
    return std::fabs(a - b) / std::fabs(b) < tolerance;
}

// The continuous code of a current: a second-order least-squares polynomial of
// the code against the logarithm of the current, fitted once to the table.
double continuousCode(Context& c, float nanoamps)
{
    // The coefficients are static, so every call and every HXInterface share one fit. When the fit
    // fails, fitted stays false and the next call tries the fit again.
    static FitCoefficients a{};
    static bool fitted = false;
    if (!fitted) {
        // Element 0 is padding, because LeastSquares takes 1-based arrays; a[1], a[2] and a[3] are
        // then the constant, linear and squared terms.
        QVector<float> x{0.0f}, y{0.0f};  // 1-based
        for (int i = 0; i < 25; ++i) {
            x << float(std::log10(kCurrentTable[i]));
            y << float(i + 1);
        }
        int order = 2;
        // The error flag is restored after the fit, so a failing fit does not leave the caller's
        // c.ierror set.
        const bool error = c.ierror;
        LeastSquares(c, order, 25, x, y, a);
        fitted = !c.ierror;
        c.ierror = error;
    }
    // Currents are floored at 0.001 nA so that zero or negative input still has a finite logarithm
    // (−3).
    const double lx = std::log10(double(std::max(nanoamps, 0.001f)));
    return double(a[1]) + double(a[2]) * lx + double(a[3]) * lx * lx;
}

}  // namespace

int hx::beamCurrentCode(float nanoamps)
{
    // The code whose current in the table is nearest on a logarithmic scale:
    // each current of the table gives its own code. (A second-order fit of the
    // code against the logarithm passes up to half a code off the table, and
    // cannot tell 0.012 nA from 0.01 nA.)
    const double lx = std::log10(double(std::max(nanoamps, 1e-6f)));
    int best = 0;
    for (int i = 1; i < 25; ++i)
        if (std::fabs(lx - std::log10(kCurrentTable[i])) < std::fabs(lx - std::log10(kCurrentTable[best]))) best = i;
    return best + 1;
}

// True when any one of voltage, current or size is present with a type above 0; magnification and
// column condition are not considered.
bool HXInterface::columnControlUsed(const Context& c)
{
    const Settings& s = c.settings;
    return (s.OperatingVoltagePresent && s.OperatingVoltageType > 0) || (s.BeamCurrentPresent && s.BeamCurrentType > 0) ||
           (s.BeamSizePresent && s.BeamSizeType > 0);
}

// lineLost_ is reset before opening, so a line lost earlier does not block a reopened one. A
// failed open is reported under HXInitInterface, the start-up routine that calls this.
void HXInterface::openColumnLine(Context& c)
{
    c.ierror = false;
    IOWriteLog(c, QStringLiteral("Initializing Serial Port for HX JEOL Column Control..."));
    QString error;
    lineLost_ = false;
    if (!line_.open(c, error)) return fail(c, QStringLiteral("HXInitInterface"), error);
    IOWriteLog(c, QStringLiteral("HX JEOL column control Serial Interface Initialized"));
    // Only the "ACC" voltage type queries ACCS at start-up. A failed query has already been
    // reported by the exchange, so this returns without logging.
    if (c.settings.OperatingVoltagePresent && c.settings.OperatingVoltageType == 1) {
        QString reply;
        if (!ask(c, QStringLiteral("ACCS"), reply)) return;
        IOWriteLog(c, QStringLiteral("JEOL Accelerating Voltage Status: ") + reply);
    }
}

// Does nothing when the line is not open, so shut-down can call it after a failed or skipped open.
void HXInterface::closeColumnLine(Context& c)
{
    if (!line_.isOpen()) return;
    IOWriteLog(c, QStringLiteral("Closing Serial Port for HX JEOL Column Control..."));
    line_.close();
}

// ============================================================================
// The line exchange

void HXInterface::lineFailure(Context& c, CommSerialPort::Result r, const QString& routine)
{
    // Passes the line's result to the shared serial failure handler, with the last command and the
    // device name for its message. Reports go through fail, so the beam is blanked first.
    CommSerialFailure(c, line_, r, routine, QStringLiteral("JEOL column"),
                      QStringLiteral(" to \"") + lastCommand_ + QStringLiteral("\" on ") + CommSerialPort::deviceName(c.settings),
                      lineLost_, [&](const QString& where, const QString& text) { fail(c, where, text); });
}

void HXInterface::HXJEOLStringOutput(Context& c, const QString& text)
{
    c.ierror = false;
    const QString t = text.trimmed();
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("HX (JEOL column control) string output: ") + t);
    // The command is recorded before the open check, so every failure message, including a timeout
    // on the later read, names the command that caused it.
    lastCommand_ = t;
    // Once the line is marked lost, nothing more is written until openColumnLine resets the flag.
    if (!line_.isOpen() || lineLost_)
        return fail(c, QStringLiteral("HXJEOLStringOutput"), QStringLiteral("The column control serial line is not open"));
    // The framing is a line feed, the command as Latin-1 bytes, then a carriage return.
    lineFailure(c, line_.write(c, '\n' + t.toLatin1() + '\r', CommSerialPort::deadline(c)),
                QStringLiteral("HXJEOLStringOutput"));
}

void HXInterface::HXJEOLStringInput(Context& c, QString& text)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXJEOLStringInput");
    // One deadline covers the whole reply, not each character, so a slow trickle of bytes still
    // ends after the timeout.
    const QDeadlineTimer deadline = CommSerialPort::deadline(c);
    QByteArray in;
    for (;;) {
        char ch = 0;
        const auto r = line_.readChar(c, ch, deadline);
        if (r != CommSerialPort::Result::Ok) return lineFailure(c, r, routine);
        if (ch == '\r') break;
        // Line feeds are dropped only before the first kept byte; a line feed later in the reply
        // is stored.
        if (ch == '\n' && in.isEmpty()) continue;
        in += ch;
        if (in.size() > kMaxInput) {
            HXJEOLStringClear(c);
            return fail(c, routine, QStringLiteral("Input string is too long"));
        }
    }
    if (in.isEmpty()) {
        HXJEOLStringClear(c);
        return fail(c, routine, QStringLiteral("Input string is zero length"));
    }
    // Each of these failures also clears the line, so leftover bytes do not become the next reply.
    if (in[0] != '!') {
        HXJEOLStringClear(c);
        return fail(c, routine, QStringLiteral("Bang (!) was not returned as first character in input string"));
    }
    // The second byte is the status and the reply text starts at the third. Example: "!0ACC 15.0"
    // gives status "0" and text "ACC 15.0". text is set before the status is checked, so it holds
    // the reply even on an error status. A bare "!" has an empty status and falls through to the
    // unknown-error report.
    const QString status = in.size() > 1 ? QString(QChar(in[1])) : QString();
    text = QString::fromLatin1(in.mid(2)).trimmed();
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("HX (JEOL column control) string input: ") + text);
    if (status == QLatin1String("0")) return;
    if (status == QLatin1String("3")) return fail(c, routine, QStringLiteral("Format error (a nonexistent command was specified)"));
    if (status == QLatin1String("4"))
        return fail(c, routine, QStringLiteral("Argument error (an uninterpretable argument was specified)"));
    if (status == QLatin1String("5"))
        return fail(c, routine, QStringLiteral("Command execution impossible (busy for other command execution)"));
    if (status == QLatin1String("6"))
        return fail(c, routine,
                    QStringLiteral("Command execution impossible (mismatch in interpretation of the entered command)"));
    fail(c, routine, QStringLiteral("Unknown error from HX serial port (error code was ") + status + QStringLiteral(")"));
}

// Mode 1 is a full exchange: stale input is discarded first so the reply read belongs to this
// command, and text is replaced by the reply. Any other mode only writes.
void HXInterface::HXJEOLString(Context& c, int mode, QString& text)
{
    c.ierror = false;
    if (mode == 1) {
        const QByteArray stale = line_.clear(false);
        if (!stale.isEmpty() && c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("HX (JEOL column control) stale input discarded: ") +
                              QString::fromLatin1(stale).trimmed());
    }
    HXJEOLStringOutput(c, text);
    // Nothing is read after a failed write, and nothing is read in the write-only modes.
    if (c.ierror || mode != 1) return;
    HXJEOLStringInput(c, text);
}

void HXInterface::HXJEOLStringClear(Context& c)
{
    c.ierror = false;
    if (line_.isOpen()) line_.clear();
}

// reply carries the command in and the reply text out, because HXJEOLString overwrites its
// argument.
bool HXInterface::ask(Context& c, const QString& command, QString& reply)
{
    reply = command;
    HXJEOLString(c, 1, reply);
    return !c.ierror;
}

// The reply text is thrown away, but the exchange still waits for it and fails on a non-zero
// status, so set commands are confirmed.
bool HXInterface::send(Context& c, const QString& command)
{
    QString reply;
    return ask(c, command, reply);
}

// "ACC" → "ACC 15.0": the value after the command's name and a blank.
float HXInterface::readValue(Context& c, const QString& command, const QString& routine)
{
    QString reply;
    if (!ask(c, command, reply)) return 0.0f;
    // The value starts after the command name and one blank, and the reply must be longer than
    // that. Example: "ACC" needs more than 4 characters; "ACC 15.0" gives "15.0" from index 4.
    const int minimum = int(command.size()) + 1;
    if (reply.size() <= minimum) {
        fail(c, routine, command + QStringLiteral(" return string is short"));
        return 0.0f;
    }
    // The prefix is checked only after the length check, so a short reply is reported as short
    // rather than as a mismatch.
    if (!reply.startsWith(command)) {
        fail(c, routine, QStringLiteral("Command identification code returned (") + reply.left(command.size()) +
                             QStringLiteral(") is not ") + command);
        return 0.0f;
    }
    double v = 0.0;
    if (!MiscIsNumber(reply.mid(minimum).trimmed(), &v)) {
        fail(c, routine, QStringLiteral("The ") + command + QStringLiteral(" value returned (") + reply.mid(minimum).trimmed() +
                             QStringLiteral(") is not a number"));
        return 0.0f;
    }
    // A value no 32-bit float holds would be read as infinite.
    if (std::fabs(v) > double(std::numeric_limits<float>::max())) {
        fail(c, routine, QStringLiteral("The ") + command + QStringLiteral(" value returned (") + reply.mid(minimum).trimmed() +
                             QStringLiteral(") is out of range"));
        return 0.0f;
    }
    return float(v);
}

// ============================================================================
// Column settings

float HXInterface::HXJEOLGetOperatingVoltage(Context& c)
{
    c.ierror = false;
    return readValue(c, QStringLiteral("ACC"), QStringLiteral("HXJEOLGetOperatingVoltage"));
}

float HXInterface::HXJEOLGetOperatingVoltage2(Context& c)
{
    c.ierror = false;
    return readValue(c, QStringLiteral("HT"), QStringLiteral("HXJEOLGetOperatingVoltage2"));
}

void HXInterface::HXJEOLSetOperatingVoltage(Context& c, float kilovolts, bool force)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXJEOLSetOperatingVoltage");
    QString status;
    // Gun status comes first. Only "OFF COMMAND" is remedied: ACCS ON is sent, the kilovolt delay
    // is waited, and the status is checked again. The other OFF states are reported at once.
    if (!ask(c, QStringLiteral("ACCS"), status)) return;
    if (status == QLatin1String("ACCS OFF VAC"))
        return fail(c, routine, QStringLiteral("Electron gun chamber vacuum is not sufficient for high voltage"));
    if (status == QLatin1String("ACCS OFF SWITCH"))
        return fail(c, routine, QStringLiteral("ACCEL VOLTAGE switch on 2nd control panel is off"));
    if (status == QLatin1String("ACCS OFF COMMAND")) {
        if (!send(c, QStringLiteral("ACCS ON"))) return;
        MiscDelay(c, c.settings.KilovoltChangeDelay);
        if (c.ierror || !ask(c, QStringLiteral("ACCS"), status)) return;
        if (status == QLatin1String("ACCS OFF COMMAND"))
            return fail(c, routine, QStringLiteral("ACCS ON command did not work"));
    }
    const float present = HXJEOLGetOperatingVoltage(c);
    if (c.ierror) return;
    // Skipping needs all three conditions: the same value as the last successful setting, no
    // force, and the column's reading within tolerance. The cache is written only after a
    // successful send and delay, so a failed attempt is resent next time.
    if (accVoltage_ == kilovolts && !force && relativelyClose(present, kilovolts, c.settings.OperatingVoltageTolerance))
        return;
    if (!send(c, QStringLiteral("ACC ") + fmt(kilovolts))) return;
    MiscDelay(c, c.settings.KilovoltChangeDelay);
    if (c.ierror) return;
    accVoltage_ = kilovolts;
}

void HXInterface::HXJEOLSetOperatingVoltage2(Context& c, float kilovolts, bool force)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXJEOLSetOperatingVoltage2");
    // The present reading is taken before the range check, so an unreadable HT fails even for an
    // out-of-range request.
    const float present = HXJEOLGetOperatingVoltage2(c);
    if (c.ierror) return;
    // HT takes half-kilovolt steps. Example: 15 kV gives 30, and the limit of 100 is 50 kV.
    const long code = std::lround(double(kilovolts) * 2.0);
    if (code < 0 || code > 100)
        return fail(c, routine, QStringLiteral("Kilovolts is out of range (must be between 0 and 50)"));
    if (htVoltage_ == kilovolts && !force && relativelyClose(present, kilovolts, c.settings.OperatingVoltageTolerance))
        return;
    if (!send(c, QStringLiteral("HT ") + QString::number(code))) return;
    MiscDelay(c, c.settings.KilovoltChangeDelay);
    if (c.ierror) return;
    htVoltage_ = kilovolts;
}

void HXInterface::HXJEOLSetBeamCurrent(Context& c, float current, bool force)
{
    c.ierror = false;
    // Coarse code: the calibration's whole code; fine code: the hundredths between it and the next.
    const double x = std::clamp(continuousCode(c, current), 1.0, 25.0);
    const int coarse = int(std::trunc(x));
    const int fine = int(std::lround((x - coarse) * 100.0));
    // The cached codes are compared as well as the current. The cache is updated only after both
    // CL and CF succeed, so if CF fails both are sent again next time.
    if (clcfCurrent_ == current && !force && coarse == clCode1_ && fine == cfCode2_) return;
    if (!send(c, QStringLiteral("CL ") + QString::number(coarse))) return;
    if (!send(c, QStringLiteral("CF ") + QString::number(fine))) return;
    MiscDelay(c, c.settings.BeamCurrentChangeDelay);
    if (c.ierror) return;
    clcfCurrent_ = current;
    clCode1_ = coarse;
    cfCode2_ = fine;
}

void HXInterface::HXJEOLSetBeamCurrent2(Context& c, float current, bool force)
{
    c.ierror = false;
    // The table type uses the nearest table code and sends only CL, with no fine code.
    const int code = hx::beamCurrentCode(current);
    if (clCurrent_ == current && !force && code == clCode_) return;
    if (!send(c, QStringLiteral("CL ") + QString::number(code))) return;
    MiscDelay(c, c.settings.BeamCurrentChangeDelay);
    if (c.ierror) return;
    clCurrent_ = current;
    clCode_ = code;
}

void HXInterface::HXJEOLSetBeamSize(Context& c, float size, bool force)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXJEOLSetBeamSize");
    if (size < 0.0f || size > 300.0f)
        return fail(c, routine, QStringLiteral("Beam size is out of range (must be between 0 and 300)"));
    // Coarse code: tens of microns; fine code: the rest in tenths of a micron.
    const int coarse = int(std::floor(size / 10.0f));
    const int fine = int(std::lround((size - 10.0f * coarse) * 10.0f));
    if (olofSize_ == size && !force && coarse == olCode1_ && fine == ofCode2_) return;
    if (!send(c, QStringLiteral("OL ") + QString::number(coarse))) return;
    if (!send(c, QStringLiteral("OF ") + QString::number(fine))) return;
    MiscDelay(c, c.settings.BeamSizeChangeDelay);
    if (c.ierror) return;
    olofSize_ = size;
    olCode1_ = coarse;
    ofCode2_ = fine;
}

void HXInterface::HXJEOLSetBeamSize2(Context& c, float size, bool force)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXJEOLSetBeamSize2");
    // PD takes 5 µm steps: 12 µm rounds to 2 and 300 µm gives 60.
    const long code = std::lround(double(size) / 5.0);
    if (size < 0.0f || size > 300.0f || code < 0 || code > 60)
        return fail(c, routine, QStringLiteral("Beam size is out of range (must be between 0 and 300)"));
    if (pdSize_ == size && !force && code == pdCode_) return;
    if (!send(c, QStringLiteral("PD ") + QString::number(code))) return;
    MiscDelay(c, c.settings.BeamSizeChangeDelay);
    if (c.ierror) return;
    pdSize_ = size;
    pdCode_ = int(code);
}

float HXInterface::HXJeolGetMagnification(Context& c)
{
    c.ierror = false;
    return readValue(c, QStringLiteral("MG"), QStringLiteral("HXJeolGetMagnification"));
}

void HXInterface::HXJeolSetMagnification(Context& c, float magnification)
{
    c.ierror = false;
    // No cache and no delay here; a failure is reported only through the exchange.
    send(c, QStringLiteral("MG ") + fmt(magnification));
}

void HXInterface::HXJeolGetConditions(Context& c, float& takeoff, float& kilovolts, float& current, float& size)
{
    c.ierror = false;
    // The model's values are defaults. Only kilovolts is read back from the column, and only when
    // an operating-voltage setting is present.
    takeoff = c.model.column.takeoff;
    current = c.model.column.beamCurrent;
    size = c.model.column.beamSize;
    kilovolts = c.model.column.kilovolts;
    if (c.settings.OperatingVoltagePresent) kilovolts = HXJEOLGetOperatingVoltage(c);
}

void HXInterface::HXJEOLSetColumnCondition(Context& c, const QString& condition, bool force)
{
    c.ierror = false;
    const QString routine = QStringLiteral("HXJEOLSetColumnCondition");
    double v = 0.0;
    // Text that is not a number gives menu 0 and fails. "3.4" rounds to menu 3. The cache compares
    // the text itself, so "3" and "3.0" count as different conditions.
    const long menu = MiscIsNumber(condition.trimmed(), &v) ? std::lround(v) : 0;
    if (menu < 1 || menu > 10)
        return fail(c, routine, QStringLiteral("The specified columncondition string ") + condition +
                                    QStringLiteral(" does not evaluate to a menu number between 1 and 10"));
    if (condition == menuCondition_ && !force) return;
    if (!send(c, QStringLiteral("MLOD ") + QString::number(menu))) return;
    MiscDelay(c, c.settings.ColumnConditionChangeDelay);
    if (c.ierror) return;
    menuCondition_ = condition;
}

// Takeoff is ignored. Settings are applied in the order voltage, current, size, and the first
// failure stops the rest. A changed method forces all of them, forceSize forces only the size, and
// types other than 1 and 2 send nothing.
void HXInterface::HXSetConditions(Context& c, float, float kilovolts, float current, float size)
{
    c.ierror = false;
    const Settings& s = c.settings;
    const ColumnChoices choices = columnChoices(c);
    const bool force = choices.methodChanged;
    if (s.OperatingVoltagePresent) {
        if (s.OperatingVoltageType == 1) HXJEOLSetOperatingVoltage(c, kilovolts, force);
        else if (s.OperatingVoltageType == 2) HXJEOLSetOperatingVoltage2(c, kilovolts, force);
        if (c.ierror) return;
    }
    if (s.BeamCurrentPresent) {
        if (s.BeamCurrentType == 1) HXJEOLSetBeamCurrent(c, current, force);
        else if (s.BeamCurrentType == 2) HXJEOLSetBeamCurrent2(c, current, force);
        if (c.ierror) return;
    }
    if (s.BeamSizePresent) {
        if (s.BeamSizeType == 1) HXJEOLSetBeamSize(c, size, force || choices.forceSize);
        else if (s.BeamSizeType == 2) HXJEOLSetBeamSize2(c, size, force || choices.forceSize);
    }
}

void HXInterface::HXSetColumnCondition(Context& c, float, float kilovolts, float current, float, const QString& condition)
{
    c.ierror = false;
    const Settings& s = c.settings;
    // Only column-condition type 1 (menu numbers) is handled; every other case returns without an
    // error.
    if (!s.ColumnConditionPresent || s.ColumnConditionType != 1) return;
    const bool force = columnChoices(c).methodChanged;
    float t = 0, kv = 0, cur = 0, size = 0;
    HXJeolGetConditions(c, t, kv, cur, size);
    if (c.ierror) return;
    // The kilovolts come from the column, but the current comes from the model. If either is
    // beyond its tolerance, both caches are cleared, so the menu is loaded again even when the
    // condition text and force are unchanged.
    if (!relativelyClose(kv, kilovolts, s.OperatingVoltageTolerance) ||
        !relativelyClose(cur, current, s.BeamCurrentTolerance)) {
        menuCondition_.clear();
        cachedCondition_.clear();
    }
    if (condition == cachedCondition_ && !force) return;
    HXJEOLSetColumnCondition(c, condition, force);
    if (c.ierror) return;
    MiscDelay(c, s.ColumnConditionChangeDelay);
    if (c.ierror) return;
    cachedCondition_ = condition;
}

float HXInterface::HXGetMagnification(Context& c)
{
    c.ierror = false;
    // Without a magnification setting of type 1, the model's magnification is returned and the
    // line is not used.
    if (!c.settings.MagnificationPresent || c.settings.MagnificationType != 1) return c.model.column.magnification;
    return HXJeolGetMagnification(c);
}

void HXInterface::HXSetMagnification(Context& c, float magnification)
{
    c.ierror = false;
    if (!c.settings.MagnificationPresent || c.settings.MagnificationType != 1) return;
    HXJeolSetMagnification(c, magnification);
}
