/*
 * Drives a TRACOR controller over a serial line using framed binary messages. Each frame is a
 * start byte, a byte count and a payload whose first byte names the command. Commands that answer
 * at once go through exchange, which sends a frame and waits for the reply carrying the same
 * command byte. Axis operations (moves, counts, crystal changes, peak searches) are started by
 * sendAxis, and their end reports are collected later by axisReport. Frames that arrive for other
 * commands are filed by command byte in filed_ and taken when wanted, so replies may arrive in any
 * order. After a time-out or framing error, resync_ makes the next exchange first echo a fresh
 * token, so late answers are skipped.
 */
#include "backends/tracor/CodeTRACOR.h"

#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <algorithm>
#include <cmath>

using namespace tracor;

namespace {

// Builds a byte string from ints, keeping only the low eight bits of each: bytes({300}) gives the
// single byte 44, since 300 & 255 = 44.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values) b += char(v & 0xFF);
    return b;
}

// Reads byte i as 0..255, so values above 127 do not come out negative where char is signed.
int byteAt(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b.at(i)); }

const QString kInputString = QStringLiteral("\nTRACOR Input String: ");
const QString kOutputString = QStringLiteral("\nTRACOR Output String: ");

}  // namespace

// ============================================================================
// Failures

void TracorInterface::fail(Context& c, const QString& routine, const QString& text)
{
    QString why;
    // When the cup goes in, the warning is the plain text. Otherwise why holds the reason blanking
    // failed, if there is one, for the longer message.
    if (blankBeam(c, why)) return IOWarning(c, routine, text);
    // A lost line cannot carry the cup command, and a cup command without its
    // answer may not have been carried out: the operator is told to blank the beam.
    IOWarning(c, routine, text + QStringLiteral("\nThe beam could not be blanked: blank it at the instrument") +
                              (why.isEmpty() ? QString() : QStringLiteral(" (") + why + QLatin1Char(')')));
}

bool TracorInterface::blankBeam(Context& c, QString& why)
{
    if (blanking_ || lineLost_ || !line_.isOpen()) return false;  // the blanking itself failed, or cannot reach the controller
    // blanking_ marks an attempt in progress, so blankBeam and TRACORFaraday(1) called while it
    // runs do not start a second one.
    blanking_ = true;
    // The stop request is saved here and restored afterwards, so the operator's stop still reaches
    // the caller once the cup is in.
    const bool stop = c.flags.stopRequest;
    c.flags.stopRequest = false;  // an operator's stop must not keep the beam on
    const bool ok = cupIn(c, why);
    c.flags.stopRequest = stop;
    blanking_ = false;
    // The program's beam state follows (the process timer reads it back).
    if (ok) RealTimeBeamBlankedByInterface(c);
    return ok;
}

bool TracorInterface::cupIn(Context& c, QString& why)
{
    // The cup frame goes out first, whatever waits on the line: reading first
    // could stop at a stray byte and never send it.
    take(CmdFaraday);
    const QByteArray frame = TRACORFrame(bytes({CmdFaraday, 1}));
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("TRACOR output string: ") + TRACORConvertASCII(frame));
    lastOutput_ = frame;
    // Turns a failed write or read into the reason text. A time-out also asks for
    // resynchronisation, and a line error records whether the line is now lost (closed or reported
    // lost). Any result other than a time-out gives the line's own error text.
    auto lineText = [&](CommSerialPort::Result r) {
        if (r == CommSerialPort::Result::Timeout) {
            resync_ = true;
            return QStringLiteral("no answer to the Faraday cup command within") + MiscStr(c.settings.SerialTimeout) +
                   QStringLiteral(" seconds");
        }
        if (r == CommSerialPort::Result::LineError) lineLost_ = !line_.isOpen() || line_.lost();
        return line_.lineError();
    };
    CommSerialPort::Result r = line_.write(c, frame, CommSerialPort::deadline(c));
    if (r != CommSerialPort::Result::Ok) {
        why = lineText(r);
        return false;
    }
    // Its answer, among what arrives: stray bytes are passed over, other frames filed.
    const QDeadlineTimer deadline = CommSerialPort::deadline(c);
    // window holds bytes read but not yet parsed; frames are cut from its front, and an incomplete
    // frame waits there for the next byte.
    QByteArray window;
    for (;;) {
        char ch = 0;
        r = line_.readChar(c, ch, deadline);
        if (r != CommSerialPort::Result::Ok) {
            why = lineText(r);
            return false;
        }
        window += ch;
        while (!window.isEmpty()) {
            // A byte that cannot start a frame is dropped and marks the line for
            // resynchronisation.
            if (byteAt(window, 0) != kStart) {
                window.remove(0, 1);
                resync_ = true;
                continue;
            }
            if (window.size() < 2) break;
            const int count = byteAt(window, 1);
            // A count outside 1..kMaxCount means this start byte was data rather than a frame
            // start. Only that byte is dropped, and the scan resumes at the next one.
            if (count < 1 || count > kMaxCount) {
                window.remove(0, 1);
                continue;
            }
            // The frame is incomplete until count + 2 bytes are here: for count 3 the window needs
            // 5 bytes.
            if (window.size() < count + 2) break;
            const QByteArray payload = window.mid(2, count);
            // A payload failing TRACORInputCheck is also treated as a false start: one byte is
            // dropped and the scan goes on.
            if (!TRACORInputCheck(payload).isEmpty()) {
                window.remove(0, 1);
                continue;
            }
            window.remove(0, count + 2);
            // Complete frames for other commands are filed for their own callers rather than lost.
            if (byteAt(payload, 0) != CmdFaraday) {
                file(payload);
                continue;
            }
            if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("TRACOR input string: ") + TRACORConvertASCII(TRACORFrame(payload)));
            // Status 1 means the cup is in; any other status is turned into text by
            // TRACORStatusText for the reason.
            const int status = byteAt(payload, 1);
            if (status == 1) return true;
            why = QStringLiteral("Bad Faraday cup status returned from PAC ") + TRACORStatusText(status);
            return false;
        }
    }
}

void TracorInterface::lineFailure(Context& c, CommSerialPort::Result r, const QString& routine)
{
    // After a time-out the next exchange first resynchronises with an echo.
    if (r == CommSerialPort::Result::Timeout) resync_ = true;
    // CommSerialFailure receives the last frame sent for its message and fail as the reporter, so
    // line failures also try to blank the beam.
    CommSerialFailure(c, line_, r, routine, QStringLiteral("TRACOR controller"),
                      QStringLiteral(" on ") + CommSerialPort::deviceName(c.settings) + kOutputString +
                          TRACORConvertASCII(lastOutput_),
                      lineLost_, [&](const QString& where, const QString& text) { fail(c, where, text); });
}

void TracorInterface::framingError(Context& c, const QString& text, const QByteArray& received)
{
    // The rest of the line is cleared and resync_ is set, so the next exchange echoes before it
    // trusts what arrives.
    TRACORStringClear(c);
    resync_ = true;
    fail(c, QStringLiteral("TRACORStringInput"), text + kInputString + TRACORConvertASCII(received));
}

// Encodes value into the controller's field. On failure the conversion's reason goes through fail,
// and every caller returns without sending.
bool TracorInterface::real(Context& c, const QString& routine, float value, QByteArray& out)
{
    QString error;
    if (TRACORConvertReal(value, out, error)) return true;
    fail(c, routine, error);
    return false;
}

// Decodes a field cut from a reply into value, reporting a bad field through fail and returning
// false.
bool TracorInterface::real(Context& c, const QString& routine, const QByteArray& field, float& value)
{
    QString error;
    if (TRACORConvertReal(field, value, error)) return true;
    fail(c, routine, error);
    return false;
}

// ============================================================================
// The frame layer

void TracorInterface::TRACORStringOutput(Context& c, const QByteArray& frame)
{
    c.ierror = false;
    // The frame is checked before anything is written, so a frame failing TRACORStringCheck never
    // reaches the line.
    const QString check = TRACORStringCheck(frame);
    if (!check.isEmpty())
        return fail(c, QStringLiteral("TRACORStringOutput"), check + kOutputString + TRACORConvertASCII(frame));
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("TRACOR output string: ") + TRACORConvertASCII(frame));
    // lastOutput_ keeps the frame so later line-failure messages can show what was last sent.
    lastOutput_ = frame;
    // The write's result always goes to lineFailure; a time-out there sets resync_.
    lineFailure(c, line_.write(c, frame, CommSerialPort::deadline(c)), QStringLiteral("TRACORStringOutput"));
}

void TracorInterface::TRACORStringInput(Context& c, QByteArray& reply, QDeadlineTimer deadline)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORStringInput");
    // reply stays empty on any failure; callers test c.ierror before using it.
    reply.clear();
    char b1 = 0, b2 = 0;
    auto r = line_.readChar(c, b1, deadline);
    if (r != CommSerialPort::Result::Ok) return lineFailure(c, r, routine);
    const bool started = static_cast<unsigned char>(b1) == kStart;
    // After a wrong first byte the second is only shown: it need not come.
    r = line_.readChar(c, b2, started ? deadline : QDeadlineTimer(std::min<qint64>(deadline.remainingTime(), 200)));
    // A time-out on the second byte is accepted only after a bad first byte, so the message can
    // say "(none)"; any other failure goes to lineFailure.
    if (r != CommSerialPort::Result::Ok && (started || r != CommSerialPort::Result::Timeout))
        return lineFailure(c, r, routine);
    const QString firstBytes = QStringLiteral("TRACOR Input String: 1st byte =") + MiscStr(int(static_cast<unsigned char>(b1))) +
                               QStringLiteral(", 2nd byte =") +
                               (r == CommSerialPort::Result::Ok ? MiscStr(int(static_cast<unsigned char>(b2))) : QStringLiteral(" (none)"));
    // A missing start byte clears what is waiting and forces a resync, because the bytes in hand
    // cannot be matched to a frame.
    if (!started) {
        TRACORStringClear(c);
        resync_ = true;
        return fail(c, routine, QStringLiteral("Input string does not begin with an ASCII <170>\n") + firstBytes);
    }
    const int n = static_cast<unsigned char>(b2);
    // The count must be 1..kMaxCount; outside that range the line is likewise cleared and
    // resynchronised.
    if (n < 1 || n > kMaxCount) {
        TRACORStringClear(c);
        resync_ = true;
        return fail(c, routine, QStringLiteral("Bad byte count ") + MiscStr(n) + QStringLiteral(" in input string\n") + firstBytes);
    }
    QByteArray payload;
    // The payload is read byte by byte under the same deadline as the header.
    while (payload.size() < n) {
        char ch = 0;
        r = line_.readChar(c, ch, deadline);
        if (r != CommSerialPort::Result::Ok) return lineFailure(c, r, routine);
        payload += ch;
    }
    const QByteArray frame = TRACORFrame(payload);
    const QString check = TRACORInputCheck(payload);
    // A payload failing TRACORInputCheck is reported with the whole rebuilt frame.
    if (!check.isEmpty()) return framingError(c, check, frame);
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("TRACOR input string: ") + TRACORConvertASCII(frame));
    reply = payload;
}

void TracorInterface::TRACORStringClear(Context& c)
{
    c.ierror = false;
    line_.clear();
}

// Keeps one frame per command byte, indexed by the payload's first byte: a second reply for the
// same command replaces an unread first one.
void TracorInterface::file(const QByteArray& reply)
{
    const int command = byteAt(reply, 0);
    filed_[size_t(command)] = reply;
}

// Removes and returns the filed frame for command, leaving its slot empty. A command outside
// 1..kMaxCommand, such as the 0 used only to drain the line, returns nothing.
std::optional<QByteArray> TracorInterface::take(int command)
{
    std::optional<QByteArray> r;
    if (command >= 1 && command <= kMaxCommand) r.swap(filed_[size_t(command)]);
    return r;
}

bool TracorInterface::TRACORCheckPACResponse(Context& c, int command, QByteArray& reply)
{
    c.ierror = false;
    // What is waiting now, within one time limit: a controller that keeps
    // sending frames cannot hold the program here.
    const QDeadlineTimer deadline = CommSerialPort::deadline(c);
    // waiting counts bytes already received; each frame read uses up its payload plus the start
    // and count bytes. For example, 12 bytes waiting and a 4-byte payload leave 6 after one frame.
    // A frame that has only partly arrived is awaited until the deadline.
    for (qint64 waiting = line_.isOpen() ? line_.waiting() : 0; waiting > 0;) {
        QByteArray r;
        TRACORStringInput(c, r, deadline);
        if (c.ierror) return false;
        file(r);
        waiting -= r.size() + 2;
    }
    // After draining, the reply is there only if it was filed now or earlier; nothing is sent
    // here.
    if (const auto r = take(command)) {
        reply = *r;
        return true;
    }
    return false;
}

// Reads and files frames until one for command is filed, so replies for other commands that arrive
// first are kept. It ends only with that reply or with a failure in TRACORStringInput, such as the
// deadline passing.
bool TracorInterface::waitReply(Context& c, int command, QByteArray& reply, QDeadlineTimer deadline)
{
    for (;;) {
        if (const auto r = take(command)) {
            reply = *r;
            return true;
        }
        QByteArray r;
        TRACORStringInput(c, r, deadline);
        if (c.ierror) return false;
        file(r);
    }
}

bool TracorInterface::synchronize(Context& c)
{
    // What waits now is filed; the echo of a fresh byte then comes after every
    // late answer, which is dropped on the way.
    QByteArray unused;
    // Frames already waiting are filed first, so the echo's reply follows every answer still in
    // flight.
    TRACORCheckPACResponse(c, 0, unused);
    if (c.ierror) return false;
    // The token wraps within 0..255 (255 becomes 0), so each echo differs from the one before it.
    token_ = static_cast<unsigned char>(token_ + 1);
    TRACORStringOutput(c, TRACORFrame(bytes({CmdEcho, token_})));
    if (c.ierror) return false;
    const QDeadlineTimer deadline = CommSerialPort::deadline(c);
    for (;;) {
        QByteArray r;
        TRACORStringInput(c, r, deadline);
        if (c.ierror) return false;
        const int command = byteAt(r, 0);
        // In the echo reply the token sits at byte 2; only this token's echo ends the wait.
        if (command == CmdEcho && byteAt(r, 2) == token_) break;
        if (command >= CmdFirstStage) file(r);  // an axis report is kept; a late answer is not
    }
    // resync_ is cleared only after the echo came back, so a failed synchronisation is retried by
    // the next exchange.
    resync_ = false;
    return true;
}

bool TracorInterface::exchange(Context& c, const QByteArray& payload, QByteArray& reply)
{
    const int command = byteAt(payload, 0);
    // Resynchronisation comes first when a time-out or framing error asked for it; if it fails,
    // nothing is sent.
    if (resync_ && !synchronize(c)) return false;
    QByteArray unused;
    // The line is drained into filed_ before this command's slot is emptied, so a frame that came
    // in earlier cannot be mistaken for the answer.
    TRACORCheckPACResponse(c, 0, unused);
    if (c.ierror) return false;
    take(command);  // an answer nobody waited for is not the answer to this
    TRACORStringOutput(c, TRACORFrame(payload));
    if (c.ierror) return false;
    return waitReply(c, command, reply, CommSerialPort::deadline(c));
}

float TracorInterface::TRACORVariableRead(Context& c, int type, int index)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORVariableRead");
    QByteArray r;
    if (!exchange(c, bytes({CmdVariableRead, type, index}), r)) return 0.0f;
    // The reply has a status byte (1 = success), then the value in bytes 2..5. Since 0 is also
    // returned on failure, callers must test c.ierror.
    const int status = byteAt(r, 1);
    if (status != 1) {
        fail(c, routine, QStringLiteral("Bad read status returned from PAC ") + TRACORStatusText(status) + kInputString +
                             TRACORConvertASCII(TRACORFrame(r)));
        return 0.0f;
    }
    float v = 0.0f;
    real(c, routine, r.mid(2, 4), v);
    return v;
}

void TracorInterface::TRACORVariableWrite(Context& c, int type, int index, float value)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORVariableWrite");
    QByteArray v;
    // The value is encoded before anything is sent, so a value that cannot be encoded sends
    // nothing.
    if (!real(c, routine, value, v)) return;
    QByteArray r;
    if (!exchange(c, bytes({CmdVariableWrite, type, index}) + v, r)) return;
    // Only the status byte of the write's reply is examined.
    const int status = byteAt(r, 1);
    if (status != 1)
        fail(c, routine, QStringLiteral("Bad write status returned from PAC ") + TRACORStatusText(status) + kInputString +
                             TRACORConvertASCII(TRACORFrame(r)));
}

void TracorInterface::TRACORSetRemote(Context& c, bool remote)
{
    c.ierror = false;
    const int wanted = remote ? 1 : 0;
    // The mode is read first, and the remote command is sent only when it differs. The read after
    // it confirms the change, since the reply to CmdRemote is not examined.
    const float now = TRACORVariableRead(c, VarController, VarRemote);
    if (c.ierror) return;
    if (now != float(wanted)) {
        QByteArray r;
        if (!exchange(c, bytes({CmdRemote, wanted}), r)) return;
        const float after = TRACORVariableRead(c, VarController, VarRemote);
        if (c.ierror) return;
        if (after != float(wanted))
            fail(c, QStringLiteral("TRACORSetRemote"), remote ? QStringLiteral("Change to remote mode did not succeed")
                                                             : QStringLiteral("Change to local mode did not succeed"));
    }
}

void TracorInterface::TRACORStopAll(Context& c)
{
    c.ierror = false;
    QByteArray r;
    // Sends stop-all and waits for its reply; the reply's content is not examined.
    exchange(c, bytes({CmdStopAll}), r);
}

void TracorInterface::TRACORClearLink(Context& c)
{
    // Clearing the line and forcing resync_ makes the remote-mode read start from a fresh echo;
    // stop-all follows only if remote mode succeeded.
    TRACORStringClear(c);
    resync_ = true;
    TRACORSetRemote(c, true);
    if (c.ierror) return;
    TRACORStopAll(c);
}

// Starts an axis operation without waiting for its end: the end report arrives later and is
// collected by axisReport.
void TracorInterface::sendAxis(Context& c, const QByteArray& payload, double seconds)
{
    QByteArray unused;
    TRACORCheckPACResponse(c, 0, unused);
    if (c.ierror) return;
    const int command = byteAt(payload, 0);
    take(command);  // the report of an earlier operation says nothing about this one
    TRACORStringOutput(c, TRACORFrame(payload));
    // busy_ starts the operation's time limit only when the frame actually went out.
    if (!c.ierror) busy_.start(c.clock(), command, seconds);
}

bool TracorInterface::overdue(Context& c, int command, const QString& routine, const QString& what)
{
    // busy_.overdue tells whether the time limit started by sendAxis for this command has run out.
    if (!busy_.overdue(c.clock(), command)) return false;
    fail(c, routine, what + QStringLiteral(" did not end in time: the TRACOR controller still reports it running"));
    return true;
}

bool TracorInterface::axisReport(Context& c, int command, AxisReport& report)
{
    // Returns false only on failure. A running axis gives true with finished still false; an ended
    // one gives finished true and its status byte.
    report = AxisReport{};
    if (!TRACORCheckPACResponse(c, command, report.reply)) {
        if (c.ierror) return false;
        // No report yet: the axis' state says whether it still runs (and the
        // answer proves the line alive).
        const float state = TRACORVariableRead(c, command, VarState);
        if (c.ierror) return false;
        if (const auto r = take(command)) {
            report.reply = *r;  // the report came with the answer
        } else {
            int status = 0;
            // The state must be a whole number 0..255 to serve as a status byte; 0 means the axis
            // is still running.
            if (!TRACORWholeNumber(state, 0, 255, status)) {
                fail(c, QStringLiteral("TRACORCheckPACResponse"),
                     QStringLiteral("The state of axis command ") + MiscStr(command) + QStringLiteral(" (") +
                         MiscStr(state) + QStringLiteral(") returned from PAC is no status byte"));
                return false;
            }
            if (status == 0) return true;
            // A non-zero state is taken as the end status, and a reply {command, status} is built
            // for it. fromState tells callers that any result data must be read separately.
            report.fromState = true;
            report.reply = bytes({command, status});
        }
    }
    // Once the end is known, this command's time limit ends.
    busy_.end(command);
    report.finished = true;
    // The status is byte 1 of the report, or 0 for a report shorter than two bytes.
    report.status = report.reply.size() >= 2 ? byteAt(report.reply, 1) : 0;
    return true;
}

// ============================================================================
// Start-up and shut-down

void TracorInterface::TRACORInitInterface(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORInitInterface");
    // The model is checked before the line is opened: no fixed spectrometers, at most three stage
    // motors, and no more tunable spectrometers than the axis command range holds.
    if (c.model.numberOfFixedSpecs > 0)
        return IOWarning(c, routine, QStringLiteral("The TRACOR interface does not support FIXED spectrometers"));
    if (c.model.numberOfStageMotors >= 4)
        return IOWarning(c, routine, QStringLiteral("The TRACOR interface does not support a W (rotation) motor"));
    if (c.model.numberOfTunableSpecs > CmdLastAxis - CmdFirstSpectrometer + 1)
        return IOWarning(c, routine, QStringLiteral("The TRACOR interface does not support more than 8 spectrometers"));

    IOWriteLog(c, QStringLiteral("Opening Serial Port..."));
    QString port = QStringLiteral("Setting Port COM") + MiscStr(c.settings.Port);
    if (!c.settings.SerialDevice.isEmpty()) port += QStringLiteral(" (") + CommSerialPort::deviceName(c.settings) + QLatin1Char(')');
    IOWriteLog(c, port);
    IOWriteLog(c, QStringLiteral("Comm Port Settings: ") + CommSerialPort::settingsText(c.settings));
    QString error;
    if (!line_.open(c, error)) return IOWarning(c, routine, error);
    // A fresh line starts with no lost flag, no filed frames and no running time limits, so
    // nothing from an earlier session is taken as a reply.
    lineLost_ = false;
    filed_ = {};
    busy_.clear();
    IOWriteLog(c, QStringLiteral("Clearing Serial Port..."));
    TRACORStringClear(c);

    IOWriteLog(c, QStringLiteral("Enabling TRACOR ROM Remote Control Interface..."));
    TRACORSetRemote(c, true);
    if (c.ierror) return;

    IOWriteLog(c, QStringLiteral("Setting PHA Deadtimes to Zero..."));
    // Spectrometers are numbered from 1, and the first failure ends start-up.
    for (int k = 1; k <= c.model.numberOfTunableSpecs; ++k) {
        TRACORVariableWrite(c, spectrometerCommand(k), VarDeadtime, 0.0f);
        if (c.ierror) return;
    }
    IOWriteLog(c, QStringLiteral("Getting Current Crystals From TRACOR"));
    for (int k = 1; k <= c.model.numberOfTunableSpecs; ++k) {
        // The model's crystal is passed in and written back only on success, so a failed read
        // leaves it as it was.
        QString crystal = c.model.motors[size_t(k)].crystal;
        TRACORGetCrystalPosition(c, k, crystal);
        if (c.ierror) return;
        c.model.motors[size_t(k)].crystal = crystal;
    }
}

void TracorInterface::TRACORCloseInterface(Context& c)
{
    c.ierror = false;
    IOWriteLog(c, QStringLiteral("Clearing Serial Port..."));
    TRACORStringClear(c);
    // The line is cleared before it is closed.
    line_.close();
}

// ============================================================================
// Motors

void TracorInterface::TRACORMoveMotor(Context& c, int motor, float target)
{
    c.ierror = false;
    const bool spectrometer = c.model.isSpectrometerMotor(motor);
    // The backlash type comes from the spectrometer or stage setting: type 1 sends 2 in the third
    // payload byte, and any other type sends 1.
    const int type = spectrometer ? c.settings.SpecBacklashType : c.settings.StageBacklashType;
    QByteArray position;
    if (!real(c, QStringLiteral("TRACORMoveMotor"), target, position)) return;
    // The payload is command, sub-command, backlash byte, encoded target and kMoveTrailer; the
    // move's end is collected later through TRACORGetMotorStatus.
    sendAxis(c, bytes({TRACORConvertMotorToCommand(c.model, motor), spectrometer ? SubSpectrometerMove : SubStageMove,
                       type == 1 ? 2 : 1}) +
                    position + bytes({kMoveTrailer}),
             busylimit::kMove);
}

void TracorInterface::TRACORGetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    const float v = TRACORVariableRead(c, TRACORConvertMotorToCommand(c.model, motor), VarPosition);
    // position changes only on success.
    if (!c.ierror) position = v;
}

void TracorInterface::TRACORGetMotorStatus(Context& c, int motor, bool& stopped)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORGetMotorStatus");
    const int command = TRACORConvertMotorToCommand(c.model, motor);
    AxisReport r;
    if (!axisReport(c, command, r)) return;
    // A finished report with a status other than 1 is a failure. An unfinished one is checked
    // against the time limit before stopped is set.
    if (r.finished && r.status != 1)
        return fail(c, routine, QStringLiteral("Bad status returned for motor ") + MiscStr(motor) + TRACORStatusText(r.status));
    if (!r.finished && overdue(c, command, routine, QStringLiteral("The move of motor") + MiscStr(motor))) return;
    // stopped is written only when no failure came first.
    stopped = r.finished;
}

void TracorInterface::TRACORSetMotor(Context& c, int motor, float position)
{
    c.ierror = false;
    TRACORVariableWrite(c, TRACORConvertMotorToCommand(c.model, motor), VarPosition, position);
}

void TracorInterface::TRACORStopAllMotors(Context& c)
{
    c.ierror = false;
    // The stop is written twice, returning at the first failure.
    for (int i = 0; i < 2; ++i) {
        TRACORVariableWrite(c, VarController, VarStop, 1.0f);
        if (c.ierror) return;
    }
}

// ============================================================================
// Counting and beam

void TracorInterface::TRACORStartCounts(Context& c, int scaler, float countTime)
{
    c.ierror = false;
    QByteArray time;
    if (!real(c, QStringLiteral("TRACORStartCounts"), countTime, time)) return;
    // The preset is kept per scaler so TRACORGetCounts can report it while the count runs.
    preset_[size_t(scaler)] = countTime;
    sendAxis(c, bytes({spectrometerCommand(c.model.motorOfScaler(scaler)), SubCount}) + time,
             busylimit::count(c.settings, countTime));
}

bool TracorInterface::TRACORGetCounts(Context& c, int scaler, float& counts, float& time)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORGetCounts");
    const int command = spectrometerCommand(c.model.motorOfScaler(scaler));
    AxisReport r;
    if (!axisReport(c, command, r)) return false;
    // Returns true only once the count has ended and its result is decoded. For example, a 10 s
    // count still running gives counts 0, time 10 and false.
    if (!r.finished) {
        if (overdue(c, command, routine, QStringLiteral("The count of scaler") + MiscStr(scaler))) return false;
        // Nothing is known before the end but that the count runs for its preset time.
        counts = 0.0f;
        time = preset_[size_t(scaler)];
        return false;
    }
    if (r.status != 1) {
        fail(c, routine, QStringLiteral("Bad status returned for scaler ") + MiscStr(scaler) + TRACORStatusText(r.status));
        return false;
    }
    float k = 0.0f, t = 0.0f;
    if (r.fromState) {
        // The report was lost: the controller keeps the result of its last count.
        k = TRACORVariableRead(c, command, VarLastCounts);
        if (c.ierror) return false;
        t = TRACORVariableRead(c, command, VarLastCountTime);
        if (c.ierror) return false;
    } else if (r.reply.size() != kCountReply) {
        fail(c, routine, QStringLiteral("Input string command number ") + MiscStr(command) +
                             QStringLiteral(" does not match byte count of ") + MiscStr(int(r.reply.size())) +
                             kInputString + TRACORConvertASCII(TRACORFrame(r.reply)));
        return false;
    } else if (!real(c, routine, r.reply.mid(2, 4), k) || !real(c, routine, r.reply.mid(6, 4), t)) {
        return false;
    }
    // counts and time are written only when both values were obtained.
    counts = k;
    time = t;
    return true;
}

void TracorInterface::TRACORStopAllCounters(Context& c)
{
    c.ierror = false;
    // A single stop write covers all counters on the controller.
    TRACORVariableWrite(c, VarController, VarStop, 1.0f);
}

void TracorInterface::TRACORFaraday(Context& c, int mode)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORFaraday");
    if (mode == 1) {
        if (blanking_) return;  // a failure of the cup itself is reported once, without inserting again
        blanking_ = true;
        QString why;
        // The cup goes in through cupIn rather than exchange, and only while the line is open and
        // not lost.
        const bool ok = !lineLost_ && line_.isOpen() && cupIn(c, why);
        blanking_ = false;
        // This failure is warned about directly rather than through fail, because fail would try
        // to insert the cup again.
        if (!ok) {
            if (why.isEmpty()) why = lineLost_ ? line_.lineError() : QStringLiteral("The serial line is not open");
            IOWarning(c, routine, why + QStringLiteral("\nThe beam could not be blanked: blank it at the instrument"));
        }
        // c.ierror is set here from the outcome, since the warning above does not pass through
        // fail.
        c.ierror = !ok;
        return;
    }
    // Taking the cup out: a failure blanks as any other does.
    QByteArray r;
    // Any mode other than 1 sends CmdFaraday with 2 and checks the reply's status byte.
    if (!exchange(c, bytes({CmdFaraday, 2}), r)) return;
    if (byteAt(r, 1) != 1)
        fail(c, routine, QStringLiteral("Bad Faraday cup status returned from PAC ") + TRACORStatusText(byteAt(r, 1)));
}

// Nothing is prepared before a current read on this controller; these only clear the error.
void TracorInterface::StartFaraday(Context& c, float, float) { c.ierror = false; }
void TracorInterface::StartAbsorbed(Context& c, float, float) { c.ierror = false; }

float TracorInterface::TRACORGetFaraday(Context& c)
{
    c.ierror = false;
    // Reads the Faraday current as a beam variable; 0 is returned on failure with c.ierror set.
    return TRACORVariableRead(c, VarBeam, VarFaradayCurrent);
}

float TracorInterface::TRACORGetAbsorbed(Context& c)
{
    c.ierror = false;
    return TRACORVariableRead(c, VarBeam, VarAbsorbedCurrent);
}

bool TracorInterface::GetFaraday(Context& c, float& current, float&)
{
    // current changes only on success, the second output is left untouched, and the result is the
    // inverse of c.ierror.
    const float v = TRACORGetFaraday(c);
    if (!c.ierror) current = v;
    return !c.ierror;
}

bool TracorInterface::GetAbsorbed(Context& c, float& current, float&)
{
    // Same pattern for the absorbed current: current changes only on success.
    const float v = TRACORGetAbsorbed(c);
    if (!c.ierror) current = v;
    return !c.ierror;
}

// ============================================================================
// PHA and column

void TracorInterface::TRACORSetPHAParameters(Context& c, int scaler, float baseline, float window, float gain,
                                             float bias, int mode, float deadtime)
{
    c.ierror = false;
    const ScalerRow& s = c.model.scalers[size_t(scaler)];
    const int type = spectrometerCommand(c.model.motorOfScaler(scaler));
    struct Write {
        bool present;
        int index;
        float value;
    };
    // Each value is scaled by the scaler's factor and written only when its setting says that
    // hardware is present. For example, baseline 2.0 with factor 0.5 writes 1.0; any non-zero mode
    // writes 1. Writes go in this order and stop at the first failure.
    const Write writes[] = {
        {c.settings.PHAHardwarePresent, VarBaseline, baseline * s.phaBaselineFactor},
        {c.settings.PHAHardwarePresent, VarWindow, window * s.phaWindowFactor},
        {c.settings.PHAGainBiasPresent, VarGain, gain * s.phaGainFactor},
        {c.settings.PHAGainBiasPresent, VarBias, bias * s.phaBiasFactor},
        {c.settings.PHAInteDiffPresent, VarWindowMode, mode != 0 ? 1.0f : 0.0f},
        {c.settings.PHADeadtimePresent, VarDeadtime, deadtime},
    };
    for (const Write& w : writes) {
        if (!w.present) continue;
        TRACORVariableWrite(c, type, w.index, w.value);
        if (c.ierror) return;
    }
}

void TracorInterface::TRACORGetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain,
                                             float& bias, int& mode, float& deadtime)
{
    c.ierror = false;
    const ScalerRow& s = c.model.scalers[size_t(scaler)];
    const int type = spectrometerCommand(c.model.motorOfScaler(scaler));
    // Each read divides by its factor unless the factor is 0, undoing the scaling in
    // TRACORSetPHAParameters: a read of 1.0 with factor 0.5 gives 2.0.
    auto read = [&](bool present, int index, float factor, float& out) {
        if (!present) return true;
        const float v = TRACORVariableRead(c, type, index);
        if (c.ierror) return false;
        out = factor != 0.0f ? v / factor : v;
        return true;
    };
    // Reads go into copies first, so the outputs change only when every enabled read succeeds;
    // disabled ones keep the caller's values.
    float b = baseline, w = window, g = gain, bi = bias, m = float(mode), d = deadtime;
    if (!read(c.settings.PHAHardwarePresent, VarBaseline, s.phaBaselineFactor, b) ||
        !read(c.settings.PHAHardwarePresent, VarWindow, s.phaWindowFactor, w) ||
        !read(c.settings.PHAGainBiasPresent, VarGain, s.phaGainFactor, g) ||
        !read(c.settings.PHAGainBiasPresent, VarBias, s.phaBiasFactor, bi) ||
        !read(c.settings.PHAInteDiffPresent, VarWindowMode, 1.0f, m) ||
        !read(c.settings.PHADeadtimePresent, VarDeadtime, 1.0f, d))
        return;
    baseline = b;
    window = w;
    gain = g;
    bias = bi;
    // A non-zero window mode from the controller comes back as -1, zero as 0.
    if (c.settings.PHAInteDiffPresent) mode = m != 0.0f ? -1 : 0;
    deadtime = d;
}

void TracorInterface::TRACORSetConditions(Context& c, float kilovolts)
{
    c.ierror = false;
    // The accelerating voltage is written as the controller's conditions variable.
    TRACORVariableWrite(c, VarController, VarConditions, kilovolts);
}

// ============================================================================
// Crystals and peak search

void TracorInterface::TRACORChangeCrystal(Context& c, int motor, const QString& crystal)
{
    c.ierror = false;
    // TRACORCrystalCode gives 0 for an unknown name, and then nothing is sent.
    const int code = TRACORCrystalCode(crystal);
    if (code == 0)
        return fail(c, QStringLiteral("TRACORChangeCrystal"),
                    QStringLiteral("Crystal code for ") + crystal.trimmed() + QStringLiteral(" not found"));
    // The change runs as an axis operation; its end is collected by TRACORGetCrystalStatus.
    sendAxis(c, bytes({spectrometerCommand(motor), SubCrystal, code}), busylimit::kCrystal);
}

bool TracorInterface::TRACORGetCrystalStatus(Context& c, int motor)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORGetCrystalStatus");
    AxisReport r;
    if (!axisReport(c, spectrometerCommand(motor), r)) return false;
    if (r.finished && r.status != 1) {
        fail(c, routine, QStringLiteral("Bad crystal status returned for spectrometer ") + MiscStr(motor) +
                             TRACORStatusText(r.status));
        return false;
    }
    // While the change runs, the time limit is checked; when overdue reports a failure, false is
    // still returned.
    if (!r.finished)
        overdue(c, spectrometerCommand(motor), routine, QStringLiteral("The crystal change on spectrometer") + MiscStr(motor));
    return r.finished;
}

void TracorInterface::TRACORGetCrystalPosition(Context& c, int motor, QString& crystal)
{
    c.ierror = false;
    const float code = TRACORVariableRead(c, spectrometerCommand(motor), VarCrystalCode);
    if (c.ierror) return;
    const int scaler = c.model.scalerOfMotor(motor);
    int whole = 0;
    // Only a whole code 0..255 is looked up. MiscGetCrystalIndex then finds the name among the
    // scaler's crystals, with 0 meaning it is not there.
    QString name = TRACORWholeNumber(code, 0, 255, whole) ? TRACORCrystalName(whole) : QString();
    const int i = name.isEmpty() ? 0 : MiscGetCrystalIndex(c, scaler, name);
    if (c.ierror) return;
    if (i == 0) {
        if (name.isEmpty()) name = QStringLiteral("Crystal code") + MiscStr(code);
        return fail(c, QStringLiteral("TRACORGetCrystalPosition"),
                    name + QStringLiteral(" is not a valid crystal on spectrometer ") + MiscStr(motor));
    }
    // The crystal text comes from the model's list, not from the controller's name.
    crystal = c.model.scalers[size_t(scaler)].crystals[size_t(i)];
}

void TracorInterface::TRACORROMStartPeak(Context& c, int motor, float size)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORROMStartPeak");
    // Half-width of the search, count time per point, the least counts a peak must have.
    QByteArray half, dwell, least;
    // All three values are encoded before the search starts; any failure sends nothing.
    if (!real(c, routine, size, half) || !real(c, routine, c.settings.QuickscanCountTime, dwell) ||
        !real(c, routine, c.model.scalers[size_t(c.model.scalerOfMotor(motor))].minPeakCounts, least))
        return;
    // The payload is command, sub-command, then the three encoded values in that order.
    sendAxis(c, bytes({spectrometerCommand(motor), SubPeakSearch}) + half + dwell + least, busylimit::peak(c.settings));
}

bool TracorInterface::TRACORROMWaitPeak(Context& c, int motor)
{
    c.ierror = false;
    const QString routine = QStringLiteral("TRACORROMWaitPeak");
    AxisReport r;
    if (!axisReport(c, spectrometerCommand(motor), r)) return false;
    if (r.finished && r.status != 1) {
        fail(c, routine, QStringLiteral("Bad status returned for spectrometer ") + MiscStr(motor) + TRACORStatusText(r.status));
        return false;
    }
    if (!r.finished)
        overdue(c, spectrometerCommand(motor), routine, QStringLiteral("The peak search on spectrometer") + MiscStr(motor));
    // Returns true only once the search has ended with status 1.
    return r.finished;
}

void TracorInterface::TRACORROMGetData(Context& c, int motor, QVector<float>& positions, QVector<float>& counts)
{
    c.ierror = false;
    const int type = spectrometerCommand(motor);
    const float n = TRACORVariableRead(c, type, VarPeakPoints);
    if (c.ierror) return;
    int points = 0;
    // The point count must be a whole number from 0 to kMaxPeakPoints.
    if (!TRACORWholeNumber(n, 0, kMaxPeakPoints, points))
        return fail(c, QStringLiteral("TRACORROMGetData"), QStringLiteral("The number of peak search points returned from PAC (") +
                                                               MiscStr(n) + QStringLiteral(") is not a whole number from 0 to ") +
                                                               MiscStr(kMaxPeakPoints));
    // Points are numbered from 1, and each position and count is read as its own variable at
    // VarPeakPosition + i and VarPeakCounts + i. Results are appended to the vectors; on a failure
    // they keep the points read before it.
    for (int i = 1; i <= points; ++i) {
        const float p = TRACORVariableRead(c, type, VarPeakPosition + i);
        if (c.ierror) return;
        const float k = TRACORVariableRead(c, type, VarPeakCounts + i);
        if (c.ierror) return;
        positions << p;
        counts << k;
    }
}
