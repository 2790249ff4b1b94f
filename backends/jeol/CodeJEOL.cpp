/*
 * Talks to the Jeol 8900 over a TCP socket: it opens a connection with a deadline, sends encoded
 * command blocks, gathers incoming bytes into buffer_, splits them into reply blocks and files
 * each in mailbox_ by reply name and unit number. request ties these together: it clears any stale
 * reply, sends, then polls the socket until its reply turns up in the mailbox, the connection
 * drops, a stop is requested or WDS_Timeout seconds pass. Motor positions are the only readings
 * actually fetched; status, count, current and PHA routines just warn through unknowable. Every
 * routine reports failure by setting c.ierror, mostly through fail, and resets the connection on
 * socket or framing errors.
 */
#include "backends/jeol/CodeJEOL.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QStringList>
#include <QTcpSocket>
#include <netdb.h>

using namespace jeol;

namespace {

// The reply names the instrument sends.
const QStringList kReplyNames = {QStringLiteral("SPOS"), QStringLiteral("SCRS"), QStringLiteral("SCRR"),
                                 QStringLiteral("SPOR"), QStringLiteral("SXCR"), QStringLiteral("SPHA"),
                                 QStringLiteral("SPHR"), QStringLiteral("GPOS"), QStringLiteral("GPOR")};

// Renders bytes as unsigned decimals separated by spaces, so a body of 0x01 0xFF logs as "1 255".
QString byteValues(const QByteArray& b)
{
    QStringList parts;
    for (char ch : b) parts << QString::number(static_cast<unsigned char>(ch));
    return parts.join(QLatin1Char(' '));
}

}  // namespace

JeolInterface::JeolInterface() = default;
JeolInterface::~JeolInterface() = default;

// WDS_Timeout is in seconds; for example 2.5 gives a 2500 ms deadline starting at this call.
QDeadlineTimer JeolInterface::deadline(Context& c) const
{
    return QDeadlineTimer(qint64(double(c.settings.WDS_Timeout) * 1000.0));
}

QString JeolInterface::endpoint() const { return host_ + QLatin1Char(':') + service_; }

// Every hard failure goes through here: it calls Faraday(c, 1), then warns with the text plus a
// reminder that the beam has not been blanked.
void JeolInterface::fail(Context& c, const QString& routine, const QString& text)
{
    Faraday(c, 1);  // accepted and not carried out by this interface
    IOWarning(c, routine, text + QStringLiteral("\nThe Jeol 8900 socket interface does not blank the beam: blank it at "
                                                "the instrument if it must not stay on the sample"));
}

// abort drops the connection without flushing, and clearing buffer_ keeps a partial block from an
// old connection from being joined to bytes from a new one; mailbox_ is left alone.
void JeolInterface::reset()
{
    if (socket_) socket_->abort();
    socket_.reset();
    buffer_.clear();
}

// ============================================================================
// The socket

void JeolInterface::Socket2InitSocket(Context& c)
{
    c.ierror = false;
    // Any existing connection is dropped before the new socket is created; the read buffer is
    // capped at kBufferBytes.
    reset();
    socket_ = std::make_unique<QTcpSocket>();
    socket_->setReadBufferSize(kBufferBytes);
}

void JeolInterface::Socket2OpenSocket(Context& c, const QString& host, const QString& service)
{
    c.ierror = false;
    const QString routine = QStringLiteral("Socket2OpenSocket");
    // host_ and service_ are kept so connected() can reconnect to the same endpoint later.
    host_ = host.trimmed();
    service_ = service.trimmed();
    if (host_.isEmpty()) return fail(c, routine, QStringLiteral("No system name or address specified"));
    if (service_.isEmpty()) return fail(c, routine, QStringLiteral("No service name or port specified"));
    bool numeric = false;
    const uint port = service_.toUInt(&numeric);
    // A number from 1 to 65535 is used as the port; anything else, including "0", is looked up as
    // a TCP service name, whose s_port is in network byte order and needs ntohs.
    if (numeric && port >= 1 && port <= 65535) {
        port_ = quint16(port);
    } else if (const servent* s = getservbyname(service_.toLatin1().constData(), "tcp")) {
        port_ = quint16(ntohs(quint16(s->s_port)));
    } else {
        return fail(c, routine, QStringLiteral("The service ") + service_ + QStringLiteral(" is neither a port number nor a known service name"));
    }
    // An existing socket is reused; connectToHost starts the attempt and the loop below polls its
    // state.
    if (!socket_) Socket2InitSocket(c);
    socket_->connectToHost(host_, port_);
    const QDeadlineTimer d = deadline(c);
    while (socket_->state() != QAbstractSocket::ConnectedState) {
        if (socket_->state() == QAbstractSocket::UnconnectedState) {
            // The error text is read before reset destroys the socket.
            const QString why = socket_->errorString();
            reset();
            return fail(c, routine, QStringLiteral("Unable to connect to the Jeol 8900 at ") + endpoint() +
                                        QStringLiteral(": ") + why);
        }
        // A user stop sets ierror without a warning.
        if (c.flags.stopRequest) {
            reset();
            c.ierror = true;
            return;
        }
        if (d.hasExpired()) {
            reset();
            return fail(c, routine, QStringLiteral("No connection to the Jeol 8900 at ") + endpoint() +
                                        QStringLiteral(" within") + MiscStr(c.settings.WDS_Timeout) + QStringLiteral(" seconds"));
        }
        // Each pass waits at most 2 ms; if not yet connected it yields to the clock so the program
        // keeps running between polls.
        if (!socket_->waitForConnected(2)) c.clock().yield();
    }
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol socket opened"));
}

void JeolInterface::Socket2SendData(Context& c, const QByteArray& bytes)
{
    c.ierror = false;
    const QString routine = QStringLiteral("Socket2SendData");
    // socket_ must already exist. A short or failed write counts as a failure and drops the
    // connection.
    if (socket_->write(bytes) != bytes.size()) {
        const QString why = socket_->errorString();
        reset();
        return fail(c, routine, QStringLiteral("Unable to send to the Jeol 8900 at ") + endpoint() + QStringLiteral(": ") + why);
    }
    const QDeadlineTimer d = deadline(c);
    // Polls until every queued byte is handed to the network, with the same 2 ms wait and yield as
    // connecting.
    while (socket_->bytesToWrite() > 0) {
        if (socket_->state() != QAbstractSocket::ConnectedState) {
            reset();
            return fail(c, routine, QStringLiteral("The connection to the Jeol 8900 at ") + endpoint() + QStringLiteral(" was lost"));
        }
        // Unlike the other exits, a stop keeps the connection and leaves any unsent bytes queued.
        if (c.flags.stopRequest) {
            c.ierror = true;
            return;
        }
        if (d.hasExpired()) {
            reset();
            return fail(c, routine, QStringLiteral("The Jeol 8900 at ") + endpoint() + QStringLiteral(" took nothing within") +
                                        MiscStr(c.settings.WDS_Timeout) + QStringLiteral(" seconds"));
        }
        if (!socket_->waitForBytesWritten(2)) c.clock().yield();
    }
}

void JeolInterface::Socket2BufferData(Context& c)
{
    c.ierror = false;
    // Appends whatever has arrived; without a socket nothing changes and no error is raised.
    if (socket_) buffer_ += socket_->readAll();
}

void JeolInterface::Socket2GetData(Context& c)
{
    c.ierror = false;
    // Handles complete blocks until JeolTakeBlock reports Incomplete, leaving any partial block in
    // buffer_ for the next call.
    for (;;) {
        JeolControl control;
        QByteArray body;
        const JeolTake t = JeolTakeBlock(buffer_, control, body);
        if (t == JeolTake::Incomplete) return;
        if (c.flags.debugMode) {
            IOWriteLog(c, QStringLiteral("Control block IdCode:") + MiscStr(int(control.idCode)));
            IOWriteLog(c, QStringLiteral("Control block nBytes:") + MiscStr(int(control.nBytes)));
        }
        // A bad control block means framing is lost, so the connection and buffer are dropped
        // rather than resynchronised.
        if (t == JeolTake::BadControl) {
            reset();
            QString text = QStringLiteral("Bad socket communication control block (nBytes=") + MiscStr(int(control.nBytes)) +
                           QStringLiteral(")");
            if (control.nBytes > kBufferBytes) text += QStringLiteral(": more than the 32000-byte receive buffer holds");
            return fail(c, QStringLiteral("Socket2GetData"), text);
        }
        JeolGetResponse(c, body);
        if (c.ierror) return;
    }
}

// Disconnects gracefully when connected, waiting up to 100 ms, then always resets.
void JeolInterface::Socket2CloseSocket(Context& c)
{
    c.ierror = false;
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->disconnectFromHost();
        if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->waitForDisconnected(100);
    }
    reset();
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol socket closed"));
}

// Before the first open host_ and service_ are empty, so a reconnect attempt fails with the
// missing-name warning.
bool JeolInterface::connected(Context& c)
{
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) return true;
    Socket2InitSocket(c);
    Socket2OpenSocket(c, host_, service_);
    return !c.ierror;
}

// ============================================================================
// Blocks

void JeolInterface::JeolSendCommand(Context& c, const JeolCommandBlock& block)
{
    c.ierror = false;
    // The block is copied so the caller's byteNumber is not touched; byteNumber counts the header
    // plus 4 bytes per data value, so 3 values give kHeaderBytes + 12.
    JeolCommandBlock b = block;
    b.byteNumber = kHeaderBytes + 4 * int(b.data.size());
    if (c.flags.debugMode)
        for (const QString& l : JeolPrintCommand(b, true)) IOWriteLog(c, l);
    Socket2SendData(c, JeolEncodeBlock(b));
}

void JeolInterface::JeolGetResponse(Context& c, const QByteArray& body)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolGetResponse");
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("JEOL command block bytes (received): ") + byteValues(body));
    QVector<JeolCommandBlock> blocks;
    QString error;
    // A body that will not split is treated like bad framing and drops the connection.
    if (!JeolSplitBlocks(body, blocks, error)) {
        reset();
        return fail(c, routine, error);
    }
    for (const JeolCommandBlock& b : blocks) {
        if (c.flags.debugMode)
            for (const QString& l : JeolPrintCommand(b, false)) IOWriteLog(c, l);
        // An unknown name stops the rest of the body, but blocks filed before it stay in the
        // mailbox and the connection is kept.
        if (!kReplyNames.contains(b.name)) return fail(c, routine, QStringLiteral("Unknown command response received: ") + b.name);
        // A later reply with the same name and unit overwrites an earlier unread one.
        mailbox_[b.name][b.unitNumber] = b;
    }
}

bool JeolInterface::request(Context& c, const JeolCommandBlock& block, JeolCommandBlock& reply)
{
    // Failures here are reported under the JeolGetResponse routine name.
    const QString routine = QStringLiteral("JeolGetResponse");
    if (!connected(c)) return false;
    // Without this, a reply left over from an earlier request with the same name and unit would be
    // taken as the answer to this one.
    mailbox_[block.name].remove(block.unitNumber);  // a reply nobody waited for answers nothing asked now
    JeolSendCommand(c, block);
    if (c.ierror) return false;
    const QDeadlineTimer d = deadline(c);
    for (;;) {
        auto& box = mailbox_[block.name];
        // A found reply is removed so it answers exactly one request.
        if (const auto it = box.constFind(block.unitNumber); it != box.constEnd()) {
            reply = *it;
            box.erase(it);
            return true;
        }
        Socket2BufferData(c);
        Socket2GetData(c);
        if (c.ierror) return false;
        // When the reply has just been filed, the loop goes straight back to collect it instead of
        // waiting.
        if (mailbox_[block.name].contains(block.unitNumber)) continue;
        if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
            reset();
            fail(c, routine, QStringLiteral("The connection to the Jeol 8900 at ") + endpoint() + QStringLiteral(" was lost"));
            return false;
        }
        if (c.flags.stopRequest) {
            c.ierror = true;
            return false;
        }
        if (d.hasExpired()) {
            // A late reply must not answer a later request: it goes with the connection.
            reset();
            fail(c, routine, QStringLiteral("No ") + block.name + QStringLiteral(" reply from the Jeol 8900 at ") + endpoint() +
                                 QStringLiteral(" within") + MiscStr(c.settings.WDS_Timeout) + QStringLiteral(" seconds"));
            return false;
        }
        // Waits up to 2 ms for more bytes, yielding to the clock when none come.
        if (!socket_->waitForReadyRead(2)) c.clock().yield();
    }
}

// ============================================================================
// The routines

void JeolInterface::JeolInitInterface(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolInitInterface");
    // Both checks only warn and return before the socket is opened.
    if (c.model.numberOfFixedSpecs > 0)
        return IOWarning(c, routine, QStringLiteral("The Jeol interface does not support FIXED spectrometers"));
    if (c.model.numberOfStageMotors >= 4)
        return IOWarning(c, routine, QStringLiteral("The Jeol interface does not support a W (rotation) motor"));
    // Replies from an earlier session are discarded so they cannot answer new requests.
    mailbox_.clear();
    Socket2InitSocket(c);
    Socket2OpenSocket(c, c.settings.WDS_IPAddress, c.settings.WDS_ServicePort);
    if (c.ierror) return;
    IOWriteLog(c, QStringLiteral("The Jeol 8900 socket interface reads motor positions only: moves, crystals, counts, "
                                 "the column and the PHA are accepted and not carried out, their statuses and readings "
                                 "are refused, and the beam is never blanked"));
}

void JeolInterface::JeolCloseInterface(Context& c)
{
    c.ierror = false;
    Socket2CloseSocket(c);
}

void JeolInterface::JeolGetMotorPosition(Context& c, int motor, float& position)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolGetMotorPosition");
    const bool spectrometer = c.model.isSpectrometerMotor(motor);
    JeolCommandBlock b;
    // Spectrometer motors use SPOR with unit P, the motor as unit number and command id 10; stage
    // motors use GPOR with unit G, unit 1 and command id 34, one reply for all stage axes.
    b.name = spectrometer ? QStringLiteral("SPOR") : QStringLiteral("GPOR");
    b.unitName = spectrometer ? 'P' : 'G';
    b.unitNumber = spectrometer ? motor : 1;
    b.commandId = spectrometer ? 10 : 34;
    b.logicalDevice = 1;
    JeolCommandBlock r;
    if (!request(c, b, r)) return;
    if (r.errorCode != 0)
        return fail(c, routine, QStringLiteral("The Jeol 8900 answered ") + b.name + QStringLiteral(" with error code") +
                                    MiscStr(r.errorCode));
    // Stage motors follow the tunable spectrometers in numbering, so with 5 tunable spectrometers
    // motor 7 is item 2 and reads data[1]; a spectrometer reply always uses item 1.
    const int item = spectrometer ? 1 : motor - c.model.numberOfTunableSpecs;
    if (r.data.size() < item)
        return fail(c, routine, QStringLiteral("Wrong number of data values returned: ") + MiscStr(int(r.data.size())));
    // The values are the instrument's steps: the motor's steps per unit make them motor units.
    const float steps = c.model.motors[size_t(motor)].stepsPerUnit;
    // A non-positive steps per unit divides by 1 instead; for example 12000 steps at 100 steps per
    // unit gives 120.0.
    position = float(double(r.data[item - 1]) / (steps > 0.0f ? double(steps) : 1.0));
}

// ============================================================================
// What this interface cannot know

void JeolInterface::unknowable(Context& c, const QString& routine, const QString& what)
{
    IOWarning(c, routine, QStringLiteral("The Jeol 8900 socket interface cannot ") + what +
                              QStringLiteral(": of the instrument it reads the motor positions only"));
}

void JeolInterface::GetMotorStatus(Context& c, int motor, bool& status)
{
    // Reports the motor as not yet stopped.
    status = false;  // not finished
    unknowable(c, QStringLiteral("JeolGetMotorStatus"), QStringLiteral("tell whether motor") + MiscStr(motor) +
                                                            QStringLiteral(" has stopped"));
}

bool JeolInterface::GetCrystalStatus(Context& c, int motor)
{
    unknowable(c, QStringLiteral("JeolGetCrystalStatus"),
               QStringLiteral("tell whether the crystal change of spectrometer") + MiscStr(motor) + QStringLiteral(" has finished"));
    return false;
}

bool JeolInterface::GetCounts(Context& c, int scaler, int, float&, float&)
{
    unknowable(c, QStringLiteral("JeolGetCounts"), QStringLiteral("count x-rays (scaler") + MiscStr(scaler) + QStringLiteral(")"));
    return false;
}

bool JeolInterface::GetFaraday(Context& c, float&, float&)
{
    unknowable(c, QStringLiteral("JeolGetFaraday"), QStringLiteral("read the beam current"));
    return false;
}

bool JeolInterface::GetAbsorbed(Context& c, float&, float&)
{
    unknowable(c, QStringLiteral("JeolGetAbsorbed"), QStringLiteral("read the absorbed current"));
    return false;
}

void JeolInterface::GetPHAParameters(Context& c, int scaler, float&, float&, float&, float&, int&, float&)
{
    unknowable(c, QStringLiteral("JeolGetPHAParameters"),
               QStringLiteral("read the PHA settings (scaler") + MiscStr(scaler) + QStringLiteral(")"));
}

bool JeolInterface::ROMWaitPeak(Context& c, int motor)
{
    unknowable(c, QStringLiteral("JeolROMWaitPeak"),
               QStringLiteral("tell whether the peak search of spectrometer") + MiscStr(motor) + QStringLiteral(" has finished"));
    return false;
}
