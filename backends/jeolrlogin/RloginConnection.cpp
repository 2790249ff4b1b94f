#include "backends/jeolrlogin/RloginConnection.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr char kTerminal[] = "dumb/38400";
constexpr unsigned char kWindowRequest = 0x80;  // the server asks for the window size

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
    close();
    reason_.clear();
    buffer.clear();
    QHostAddress address;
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
    // A privileged source port when the system allows it; else an ordinary one.
    const QHostAddress any(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                  : QHostAddress::AnyIPv4);
    privileged_ = false;
    for (int p = 1023; p >= 512; --p) {
        auto s = std::make_unique<QTcpSocket>();
        if (s->bind(any, quint16(p), QAbstractSocket::DontShareAddress)) {
            socket_ = std::move(s);
            privileged_ = true;
            break;
        }
        if (s->error() != QAbstractSocket::AddressInUseError) break;  // not allowed at all
    }
    if (!socket_) socket_ = std::make_unique<QTcpSocket>();
    handshake_ = QByteArray(1, '\0') + localUser.toLatin1() + '\0' + remoteUser.toLatin1() + '\0' + kTerminal + '\0';
    state_ = State::Connecting;
    trace("!", QStringLiteral("connecting to %1 port %2 from %3 port")
                   .arg(address.toString())
                   .arg(port)
                   .arg(privileged_ ? QStringLiteral("privileged") : QStringLiteral("an ordinary"))
                   .toLatin1());
    socket_->connectToHost(address, port);
}

void RloginConnection::close()
{
    if (socket_) {
        if (socket_->state() != QAbstractSocket::UnconnectedState) trace("!", "closed");
        socket_->abort();
        socket_.reset();
    }
    if (state_ != State::Refused && state_ != State::Lost) state_ = State::Closed;
}

void RloginConnection::fail(State state, const QString& reason)
{
    state_ = state;
    reason_ = reason;
    trace("!", reason.toLatin1());
    if (socket_) {
        socket_->abort();
        socket_.reset();
    }
}

QString RloginConnection::takeError()
{
    if (errorTaken_) return {};
    errorTaken_ = true;
    return QString::number(lastErrorCode_) + QStringLiteral(": ") + lastError_;
}

quint16 RloginConnection::localPort() const { return socket_ ? socket_->localPort() : 0; }

RloginConnection::State RloginConnection::pump()
{
    if (!socket_) return state_;
    if (socket_->error() != QAbstractSocket::UnknownSocketError && socket_->errorString() != lastError_) {
        lastError_ = socket_->errorString();
        lastErrorCode_ = int(socket_->error());
        errorTaken_ = false;
    }
    if (state_ == State::Connecting) {
        if (socket_->state() != QAbstractSocket::ConnectedState) socket_->waitForConnected(0);
        if (socket_->state() == QAbstractSocket::ConnectedState) {
            state_ = State::Handshake;
            trace(">", handshake_);
            socket_->write(handshake_);
            socket_->flush();
        } else if (socket_->state() == QAbstractSocket::UnconnectedState) {
            fail(State::Lost, socket_->errorString());
            return state_;
        } else {
            return state_;
        }
    }
    if (socket_->bytesAvailable() == 0) socket_->waitForReadyRead(0);
    handleUrgent();
    QByteArray in = socket_ ? socket_->readAll() : QByteArray();
    if (!in.isEmpty()) {
        trace("<", in);
        if (state_ == State::Handshake) {
            if (in.at(0) != '\0') {
                // The server refuses: a one byte and its reason.
                fail(State::Refused, QString::fromLatin1(in.mid(1)).trimmed());
                return state_;
            }
            in.remove(0, 1);
            state_ = State::Open;
        }
        buffer += QString::fromLatin1(in);
    }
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
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLPRI)) return;
    char b = 0;
    if (::recv(fd, &b, 1, MSG_OOB | MSG_DONTWAIT) != 1) return;
    trace("<", QByteArray("urgent ") + QByteArray::number(static_cast<unsigned char>(b), 16));
    if (static_cast<unsigned char>(b) & kWindowRequest) {
        const QByteArray window = QByteArray("\xff\xff", 2) + "ss" + be16(kRows) + be16(kColumns) + be16(0) + be16(0);
        trace(">", window);
        socket_->write(window);
        socket_->flush();
    }
}

bool RloginConnection::send(const QString& text, bool secret)
{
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
