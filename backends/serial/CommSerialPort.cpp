/*
 * Drives one serial line through a QSerialPort. open() builds the port from the settings and
 * applies baud, data bits, parity, stop bits and flow control, and closes again on any refusal.
 * Each transfer first calls failed(), which turns the port's error state into the lineError_ text
 * and latches lost_ on read and resource errors. write() and readChar() then poll in 2 ms waits
 * and yield to the context's clock between them, until the data moves, the deadline passes or the
 * stop flag is raised. CommSerialFailure hands each result other than Ok to the caller's failure
 * routine.
 */
#include "backends/serial/CommSerialPort.h"

#include "config/CodeMISC.h"
#include "config/Settings.h"
#include "shell/Context.h"

#include <QSerialPort>

namespace {

// The line's buffers (bytes), as the serial-port control had them.
constexpr qint64 kBufferSize = 2048;

// What a failing port reports. A read that fails or finds the line hung up
// (ReadError, ResourceError) means the line is gone: the device was pulled or
// the other end closed it; the system's text is then often a stale one.
QString errorText(QSerialPort::SerialPortError e, const QString& system)
{
    // Read and resource errors share one fixed text that ignores the system text; write errors and
    // all other errors append it.
    switch (e) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
        return QStringLiteral("The serial line was lost (the device was removed or the other end closed it)");
    case QSerialPort::WriteError: return QStringLiteral("Transmit error on the serial line: ") + system;
    case QSerialPort::NotOpenError: return QStringLiteral("The serial line is not open");
    default: return QStringLiteral("Serial line error: ") + system;
    }
}

}  // namespace

CommSerialPort::CommSerialPort() = default;
CommSerialPort::~CommSerialPort() { close(); }

QString CommSerialPort::deviceName(const Settings& s)
{
    // The trimmed SerialDevice wins; otherwise Port counts from 1, so Port 2 gives /dev/ttyS1.
    if (!s.SerialDevice.trimmed().isEmpty()) return s.SerialDevice.trimmed();
    return QStringLiteral("/dev/ttyS%1").arg(s.Port - 1);
}

QString CommSerialPort::settingsText(const Settings& s)
{
    return QStringLiteral("%1,%2,%3,%4").arg(s.Baud).arg(s.Parity).arg(s.DataBits).arg(s.StopBits);
}

bool CommSerialPort::open(Context& c, QString& error)
{
    // Any port still held is dropped first, so open() also serves to re-open with new settings.
    close();
    const Settings& s = c.settings;
    const QString device = deviceName(s);
    // Checked before a port is created, so this refusal leaves no port behind.
    if (s.DataBits < 5) {
        error = QStringLiteral("%1 data bits (DataBits) are not available on the serial lines of this platform").arg(s.DataBits);
        return false;
    }
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(device);
    port_->setReadBufferSize(0);  // the program reads as it goes; overflow is checked below
    if (!port_->open(QIODevice::ReadWrite)) {
        error = QStringLiteral("Unable to open the serial line %1: %2").arg(device, port_->errorString());
        // The port that failed to open is discarded, so isOpen() stays false.
        port_.reset();
        return false;
    }
    QSerialPort::Parity parity = QSerialPort::NoParity;
    // Any other Parity text, lowercase letters included, leaves NoParity.
    if (s.Parity == QLatin1String("E")) parity = QSerialPort::EvenParity;
    else if (s.Parity == QLatin1String("O")) parity = QSerialPort::OddParity;
    else if (s.Parity == QLatin1String("M")) parity = QSerialPort::MarkParity;
    else if (s.Parity == QLatin1String("S")) parity = QSerialPort::SpaceParity;
    // HandShaking 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both (hardware handshaking here).
    const QSerialPort::FlowControl flow = s.HandShaking == 0   ? QSerialPort::NoFlowControl
                                          : s.HandShaking == 1 ? QSerialPort::SoftwareControl
                                                               : QSerialPort::HardwareControl;
    // The setters are chained with &&, so the first one the port refuses stops the rest, and its
    // errorString() goes into the message. Any StopBits other than 2 gives one stop bit, and any
    // HandShaking of 2 or more gives hardware flow control.
    const bool ok = port_->setBaudRate(s.Baud) && port_->setDataBits(QSerialPort::DataBits(s.DataBits)) &&
                    port_->setParity(parity) &&
                    port_->setStopBits(s.StopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
                    port_->setFlowControl(flow);
    if (!ok) {
        error = QStringLiteral("Unable to set the serial line %1 to %2: %3").arg(device, settingsText(s), port_->errorString());
        close();
        return false;
    }
    // Drops whatever either direction held, and resets the error text and the lost flag so that
    // errors from an earlier opening are not reported again.
    port_->clear();
    lineError_.clear();
    lost_ = false;
    return true;
}

void CommSerialPort::close()
{
    if (port_) port_->close();
    port_.reset();
}

bool CommSerialPort::isOpen() const { return port_ && port_->isOpen(); }

QDeadlineTimer CommSerialPort::deadline(Context& c)
{
    // SerialTimeout is in seconds and may be fractional: 2.5 gives a 2500 ms deadline.
    return QDeadlineTimer(qint64(double(c.settings.SerialTimeout) * 1000.0));
}

bool CommSerialPort::failed()
{
    // A missing or closed port counts as a failure with the not-open text; lost_ is left as it
    // was.
    if (!port_ || !port_->isOpen()) {
        lineError_ = errorText(QSerialPort::NotOpenError, QString());
        return true;
    }
    const QSerialPort::SerialPortError e = port_->error();
    // The 2 ms waits in write() and readChar() end in timeouts as a matter of course, so those are
    // cleared and not reported.
    if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError) {
        port_->clearError();
        return false;
    }
    lineError_ = errorText(e, port_->errorString());
    // lost_ is only ever raised here; open() is what lowers it.
    lost_ = lost_ || e == QSerialPort::ResourceError || e == QSerialPort::ReadError;
    return true;
}

CommSerialPort::Result CommSerialPort::write(Context& c, const QByteArray& bytes, QDeadlineTimer deadline)
{
    if (failed()) return Result::LineError;
    // The limit counts what is still queued plus the new bytes: with 2000 bytes queued, a 100-byte
    // write is refused before anything is written.
    if (port_->bytesToWrite() + bytes.size() > kBufferSize) {
        lineError_ = QStringLiteral("Transmit Buffer Full");
        return Result::LineError;
    }
    // A short write takes the port's error text when failed() finds one; otherwise the buffer-full
    // text stands.
    if (port_->write(bytes) != bytes.size()) {
        failed();
        if (lineError_.isEmpty()) lineError_ = QStringLiteral("Transmit Buffer Full");
        return Result::LineError;
    }
    while (port_->bytesToWrite() > 0) {
        port_->waitForBytesWritten(2);
        if (failed()) return Result::LineError;
        // Checked after failed() so that a queue that drained during this step still counts as
        // success, even if a stop or the deadline arrives at the same moment.
        if (port_->bytesToWrite() == 0) break;
        if (c.flags.stopRequest) return Result::Stopped;
        if (deadline.hasExpired()) {
            // Nothing leaves the port: the other end holds it (handshaking) or is gone.
            lineError_ = c.settings.HandShaking >= 2 ? QStringLiteral("Clear To Send Timeout")
                                                      : QStringLiteral("Transmit Buffer Full");
            return Result::LineError;
        }
        c.clock().yield();
    }
    return Result::Ok;
}

CommSerialPort::Result CommSerialPort::readChar(Context& c, char& ch, QDeadlineTimer deadline)
{
    for (;;) {
        if (failed()) return Result::LineError;
        // More than 2048 waiting bytes counts as overflow: clear() throws away both directions,
        // and the error is set after it.
        if (port_->bytesAvailable() > kBufferSize) {
            clear();
            lineError_ = QStringLiteral("Receive Buffer Overflow");
            return Result::LineError;
        }
        // The limit holds even while characters keep coming.
        if (deadline.hasExpired()) return Result::Timeout;
        // A waiting character is returned before the stop request is looked at, so a character
        // that has already arrived is not lost to a stop.
        if (port_->bytesAvailable() > 0 && port_->getChar(&ch)) return Result::Ok;
        if (c.flags.stopRequest) return Result::Stopped;
        port_->waitForReadyRead(2);
        // Yields only when the wait brought nothing, so a steady stream is read without giving up
        // the thread at each character.
        if (port_->bytesAvailable() == 0) c.clock().yield();
    }
}

qint64 CommSerialPort::waiting()
{
    if (!isOpen()) return 0;
    // A zero wait lets the port take in what the system already holds, so the count is current.
    port_->waitForReadyRead(0);
    return port_->bytesAvailable();
}

QByteArray CommSerialPort::clear(bool output)
{
    if (!isOpen()) return {};
    port_->waitForReadyRead(0);
    // Read out first so that the discarded input can be returned to the caller for its log.
    QByteArray stale = port_->readAll();
    port_->clear(output ? QSerialPort::AllDirections : QSerialPort::Input);
    return stale;
}

bool CommSerialFailure(Context& c, CommSerialPort& line, CommSerialPort::Result r, const QString& routine,
                       const QString& peer, const QString& detail, bool& lost,
                       const std::function<void(const QString& routine, const QString& text)>& fail)
{
    // The result tells the caller to stop; only Ok gives false.
    switch (r) {
    case CommSerialPort::Result::Ok: return false;
    // A stop only raises ierror; fail is not called, so nothing is reported.
    case CommSerialPort::Result::Stopped: c.ierror = true; return true;
    case CommSerialPort::Result::Timeout:
        // With the default argument this clears both directions, not just the input.
        line.clear();
        fail(routine, QStringLiteral("No answer from the ") + peer + QStringLiteral(" within") +
                          MiscStr(c.settings.SerialTimeout) + QStringLiteral(" seconds") + detail);
        return true;
    case CommSerialPort::Result::LineError:
        // Assigned rather than only raised, so the caller's flag always follows the line's current
        // state.
        lost = !line.isOpen() || line.lost();
        fail(QStringLiteral("CommSerialPort"), line.lineError());
        return true;
    }
    return false;
}
