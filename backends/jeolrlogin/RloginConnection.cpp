/*
 * Runs one rlogin session without an event loop. Open resolves the host, binds a non-blocking
 * socket to a privileged source port when it can, and starts the connect. The owner then calls
 * pump repeatedly. Pump finishes the connect, gives the descriptor to a QTcpSocket, sends the
 * handshake, checks the server's first byte, and then appends received text to the public receive
 * buffer. It also answers urgent window-size requests. The state moves from Connecting to
 * Handshake to Open, or to Refused or Lost with a reason. Every byte in either direction can be
 * traced to a file with secrets masked.
 */
#include "backends/jeolrlogin/RloginConnection.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The terminal type and speed carried in the handshake.
constexpr char kTerminal[] = "dumb/38400";
constexpr unsigned char kWindowRequest = 0x80;  // the server asks for the window size
// Caps the QTcpSocket's read buffer at 1 MiB. Past that, TCP flow control holds the sender back.
constexpr qint64 kReadBuffer = qint64(1) << 20;    // bytes the socket keeps before they are read

// Two bytes in big-endian order: 80 gives 0x00 0x50.
QByteArray be16(int v) { return QByteArray(1, char((v >> 8) & 0xff)) + char(v & 0xff); }

QString printable(const QByteArray& bytes)
{
    QString s;
    for (char ch : bytes) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 32 && u < 127) s += QLatin1Char(ch);
        else if (ch == '\r') s += QStringLiteral("\\r");
        else if (ch == '\n') s += QStringLiteral("\\n");
        else s += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return s;
}

}  // namespace

RloginConnection::RloginConnection(int index) : index_(index) {}

RloginConnection::~RloginConnection() { close(); }

void RloginConnection::open(const QString& host, quint16 port, const QString& localUser, const QString& remoteUser)
{
    // Closing first means a reopen never leaks the previous descriptor or socket. The reason and
    // receive buffer start fresh.
    close();
    reason_.clear();
    buffer.clear();
    QHostAddress address;
    // setAddress succeeds only for a literal address. A name is resolved: the first address is
    // taken, then replaced by the first IPv4 one if it was not IPv4.
    if (!address.setAddress(host)) {
        // A name: resolved once, at start-up.
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress& a : info.addresses())
            if (address.isNull() || (a.protocol() == QAbstractSocket::IPv4Protocol &&
                                     address.protocol() != QAbstractSocket::IPv4Protocol))
                address = a;
        if (address.isNull()) {
            fail(State::Lost, QStringLiteral("the host name %1 cannot be resolved (%2)").arg(host, info.errorString()));
            return;
        }
    }
    // The socket is made and connected here, without waiting (the owner's waits
    // poll it), then handed to a QTcpSocket: a privileged source port when the
    // system allows it, else an ordinary one.
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        fail(State::Lost, QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    sockaddr_storage to{}, from{};
    socklen_t length = 0;
    if (v6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        const Q_IPV6ADDR ip = address.toIPv6Address();
        memcpy(&a->sin6_addr, &ip, sizeof ip);
        // The scope id is needed for link-local IPv6 addresses.
        a->sin6_scope_id = address.scopeId().toUInt();
        reinterpret_cast<sockaddr_in6*>(&from)->sin6_family = AF_INET6;
        length = sizeof(sockaddr_in6);
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        a->sin_addr.s_addr = htonl(address.toIPv4Address());
        reinterpret_cast<sockaddr_in*>(&from)->sin_family = AF_INET;
        length = sizeof(sockaddr_in);
    }
    privileged_ = false;
    // Tries source ports from 1023 down to 512 and stops at the first successful bind. Any error
    // other than "in use", such as a permission error, stops the search, and connect then uses an
    // ordinary port.
    for (int p = 1023; p >= 512; --p) {
        if (v6) reinterpret_cast<sockaddr_in6*>(&from)->sin6_port = htons(quint16(p));
        else reinterpret_cast<sockaddr_in*>(&from)->sin_port = htons(quint16(p));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), length) == 0) {
            privileged_ = true;
            break;
        }
        if (errno != EADDRINUSE) break;  // not allowed at all: an ordinary port
    }
    // For local user "a" and remote user "b" this is the bytes \0 a \0 b \0 dumb/38400 \0.
    handshake_ = QByteArray(1, '\0') + localUser.toLatin1() + '\0' + remoteUser.toLatin1() + '\0' + kTerminal + '\0';
    state_ = State::Connecting;
    trace("!", QStringLiteral("connecting to %1 port %2 from %3 port")
                   .arg(address.toString())
                   .arg(port)
                   .arg(privileged_ ? QStringLiteral("a privileged") : QStringLiteral("an ordinary"))
                   .toLatin1());
    // EINPROGRESS is the normal result on a non-blocking socket. Completion is checked by pump.
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), length) != 0 && errno != EINPROGRESS) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        ::close(fd_);
        fd_ = -1;
        fail(State::Lost, why);
    }
}

void RloginConnection::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (socket_) {
        if (socket_->state() != QAbstractSocket::UnconnectedState) trace("!", "closed");
        socket_->abort();
        socket_.reset();
    }
    // Refused and Lost are kept, so the failure and its reason stay visible after closing.
    if (state_ != State::Refused && state_ != State::Lost) state_ = State::Closed;
}

// Records the failure and releases whichever of the raw descriptor or socket is held. Its callers
// return straight after it.
void RloginConnection::fail(State state, const QString& reason)
{
    state_ = state;
    reason_ = reason;
    trace("!", reason.toLatin1());
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
}

// Reports each new socket error once as "code: text". Pump clears errorTaken_ only when the error
// text changes.
QString RloginConnection::takeError()
{
    if (errorTaken_) return {};
    errorTaken_ = true;
    return QString::number(lastErrorCode_) + QStringLiteral(": ") + lastError_;
}

quint16 RloginConnection::localPort() const { return socket_ ? socket_->localPort() : 0; }

RloginConnection::State RloginConnection::pump()
{
    // With no socket and no connect in progress there is nothing to read, and the state is
    // returned unchanged.
    if (!socket_ && state_ != State::Connecting) return state_;
    // Timeout errors are skipped because the zero-length wait below raises them on every call when
    // nothing is waiting.
    if (socket_ && socket_->error() != QAbstractSocket::UnknownSocketError &&
        socket_->error() != QAbstractSocket::SocketTimeoutError && socket_->errorString() != lastError_) {
        lastError_ = socket_->errorString();
        lastErrorCode_ = int(socket_->error());
        errorTaken_ = false;
    }
    if (state_ == State::Connecting) {
        // A zero timeout keeps pump from blocking. Writability means the connect has finished, and
        // SO_ERROR tells whether it failed.
        pollfd p{fd_, POLLOUT, 0};
        if (fd_ < 0 || ::poll(&p, 1, 0) <= 0) return state_;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        if (error != 0) {
            ::close(fd_);
            fd_ = -1;
            fail(State::Lost, QString::fromLocal8Bit(strerror(error)));
            return state_;
        }
        socket_ = std::make_unique<QTcpSocket>();
        socket_->setSocketDescriptor(fd_);
        // A workstation that prints without end fills this much, then TCP holds it back.
        socket_->setReadBufferSize(kReadBuffer);
        // After the handover, close and fail must not close this descriptor again.
        fd_ = -1;  // the socket owns it now
        state_ = State::Handshake;
        trace(">", handshake_);
        socket_->write(handshake_);
        socket_->flush();
    }
    // A zero-length wait lets the socket pull what the kernel holds without an event loop.
    if (socket_->bytesAvailable() == 0) socket_->waitForReadyRead(0);
    // Urgent bytes are checked before the ordinary read, so a window request is answered on the
    // same call.
    handleUrgent();
    QByteArray in = socket_ ? socket_->readAll() : QByteArray();
    if (!in.isEmpty()) {
        trace("<", in);
        if (state_ == State::Handshake) {
            // The first byte of the server's reply is zero for acceptance. Anything else is a
            // refusal, followed by its reason.
            if (in.at(0) != '\0') {
                // The server refuses: a one byte and its reason.
                const QString why = QString::fromLatin1(in.mid(1)).trimmed();
                fail(State::Refused, why.isEmpty() ? QStringLiteral("the workstation gave no reason") : why);
                return state_;
            }
            // The acceptance byte is removed, and any text that came with it goes into the buffer.
            in.remove(0, 1);
            state_ = State::Open;
        }
        // Latin-1 maps each byte to exactly one character.
        buffer.append(QString::fromLatin1(in));
    }
    // The disconnect is checked after reading, so the last data received before a close still
    // reaches the buffer.
    if (socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
        fail(State::Lost, socket_->error() == QAbstractSocket::RemoteHostClosedError || lastError_.isEmpty()
                              ? QStringLiteral("the workstation closed the connection")
                              : lastError_);
    return state_;
}

void RloginConnection::handleUrgent()
{
    if (!socket_) return;
    const int fd = int(socket_->socketDescriptor());
    if (fd < 0) return;
    pollfd p{fd, POLLPRI, 0};
    // POLLPRI signals an urgent byte, which is read apart from the stream with MSG_OOB.
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLPRI)) return;
    char b = 0;
    if (::recv(fd, &b, 1, MSG_OOB | MSG_DONTWAIT) != 1) return;
    trace("<", QByteArray("urgent ") + QByteArray::number(static_cast<unsigned char>(b), 16));
    if (static_cast<unsigned char>(b) & kWindowRequest) {
        // The window size message is 0xff 0xff 's' 's', followed by rows, columns and two zero
        // pixel sizes, each a big-endian 16-bit value: 12 bytes.
        const QByteArray window = QByteArray("\xff\xff", 2) + "ss" + be16(kRows) + be16(kColumns) + be16(0) + be16(0);
        trace(">", window);
        socket_->write(window);
        socket_->flush();
    }
}

bool RloginConnection::send(const QString& text, bool secret)
{
    // Empty text succeeds even without a connection. A short write returns false.
    if (text.isEmpty()) return true;
    if (state_ != State::Open || !socket_) return false;
    const QByteArray bytes = text.toLatin1();
    trace(">", bytes, secret);
    if (socket_->write(bytes) != bytes.size()) return false;
    socket_->flush();
    return true;
}

bool RloginConnection::startTrace(const QString& path, QString& error)
{
    if (trace_.isOpen()) trace_.close();
    trace_.setFileName(path);
    // The file is opened in append mode, so successive traces to the same path add to it.
    if (!trace_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        error = trace_.errorString();
        return false;
    }
    return true;
}

void RloginConnection::trace(const char* direction, const QByteArray& bytes, bool secret)
{
    if (!trace_.isOpen()) return;
    QString text = printable(bytes);
    // A text sent as secret shows only stars and its CR LF. Otherwise, the printable form of
    // secret_ is masked wherever it appears, including in echoed input.
    if (secret) {
        // Only the line terminator of a secret shows.
        text = QStringLiteral("********") + (bytes.endsWith("\r\n") ? QStringLiteral("\\r\\n") : QString());
    } else if (!secret_.isEmpty()) {
        text.replace(printable(secret_.toLatin1()), QStringLiteral("********"));
    }
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
                         QStringLiteral(" [%1] %2 ").arg(index_).arg(QLatin1String(direction)) + text + QLatin1Char('\n');
    trace_.write(line.toLatin1());
    trace_.flush();
}
