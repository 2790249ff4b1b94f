// libFuzzer target: the rlogin connection's handshake and urgent-byte state
// (RloginConnection) against a real TCP server on the loopback interface. The
// input is a script of the server's moves:
//   0 L bytes   send L bytes (L below 64)
//   1 b         send the byte b as urgent data (the server's control byte)
//   2           let the connection read everything sent so far
//   3 L bytes   the program sends L bytes of text (L below 32)
//   4 b         close the connection (b odd: with a reset)
//   5           the server reads what the program sent
// What must hold: the program's first bytes are the rlogin handshake; the
// server's first byte decides between open (zero) and refused; every byte sent
// normally after it reaches the receive buffer in order and nothing that was
// not sent does; an urgent byte asking for the window size (bit 0x80) is
// answered with the window-size message; text is sent only on an open
// connection and arrives as sent; a closed connection is noticed.
#include "FuzzSupport.h"
#include "backends/jeolrlogin/RloginConnection.h"

#include <QElapsedTimer>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    FuzzInit(argc, argv);
    return 0;
}

namespace {

using State = RloginConnection::State;

const QByteArray kHandshake = QByteArray("\0local\0remote\0dumb/38400\0", 25);

QByteArray windowMessage()
{
    QByteArray m("\xff\xffss", 4);
    for (int v : {RloginConnection::kRows, RloginConnection::kColumns, 0, 0}) {
        m += char((v >> 8) & 0xff);
        m += char(v & 0xff);
    }
    return m;
}

// The listening socket, made once.
quint16 listenerPort(int& listener)
{
    static int fd = -1;
    static quint16 port = 0;
    if (fd < 0) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        FUZZ_CHECK(fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), n) == 0 && ::listen(fd, 8) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0,
                   QStringLiteral("no listening socket: ") + QString::fromLocal8Bit(strerror(errno)));
        port = ntohs(a.sin_port);
    }
    listener = fd;
    return port;
}

// Whether a is a subsequence of b.
bool within(const QByteArray& a, const QByteArray& b)
{
    qsizetype j = 0;
    for (char ch : a) {
        while (j < b.size() && b[j] != ch) ++j;
        if (j == b.size()) return false;
        ++j;
    }
    return true;
}

struct Session {
    RloginConnection conn{0};
    int server = -1;
    QByteArray sentAll;     // every byte the server sent, urgent ones included, in order
    QByteArray sentNormal;  // the bytes sent without the urgent flag
    QByteArray received;    // what the server read
    QByteArray textSent;    // what the program sent and said it sent
    int windowRequests = 0;
    bool closed = false;

    bool connected() const { return conn.isConnected(); }
    QByteArray inBuffer() const { return conn.buffer.toLatin1(); }

    void serverRead()
    {
        if (server < 0) return;
        char b[4096];
        for (;;) {
            const ssize_t n = ::recv(server, b, sizeof b, MSG_DONTWAIT);
            if (n <= 0) break;
            received.append(b, n);
        }
    }
    // Pumps until done() or a second has passed (the loopback is quick; the
    // limit is generous for a loaded machine).
    template <class F>
    bool pumpUntil(F done)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            conn.pump();
            serverRead();
            if (done()) return true;
            if (t.elapsed() > 1000) return false;
            QThread::yieldCurrentThread();
        }
    }
    int unsent() const
    {
        int n = 0;
        if (server < 0 || ::ioctl(server, SIOCOUTQNSD, &n) != 0) return 0;
        return n;
    }
    // Every byte sent has arrived at the program's end and been read. (On the
    // loopback interface a byte that has left the server's queue has arrived;
    // waiting for its acknowledgement could wait for a delayed one.)
    void settle()
    {
        pumpUntil([&] { return unsent() == 0; });
        qsizetype size = -1;
        int still = 0;
        pumpUntil([&] {
            const qsizetype now = conn.buffer.size();
            still = now == size ? still + 1 : 0;
            size = now;
            return still >= 3 || !connected();
        });
    }
    void check()
    {
        if (received.size() >= kHandshake.size())
            FUZZ_CHECK(received.startsWith(kHandshake), QStringLiteral("the handshake is not the program's first bytes"));
        if (conn.state() == State::Open) {
            FUZZ_CHECK(!sentAll.isEmpty(), QStringLiteral("open before the server said anything"));
            FUZZ_CHECK(within(QByteArray(1, '\0') + inBuffer(), sentAll),
                       QStringLiteral("the receive buffer holds what was not sent"));
        }
        // After the handshake: the program's text and window-size messages only.
        QByteArray rest = received.mid(kHandshake.size());
        const qsizetype messages = rest.count(windowMessage());
        FUZZ_CHECK(messages <= windowRequests, QStringLiteral("%1 window-size messages for %2 requests").arg(messages).arg(windowRequests));
        rest.replace(windowMessage(), QByteArray());
        FUZZ_CHECK(within(rest, textSent) && rest.size() <= textSent.size(), QStringLiteral("the server received what was not sent"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int listener = -1;
    const quint16 port = listenerPort(listener);
    Session s;
    s.conn.open(QStringLiteral("127.0.0.1"), port, QStringLiteral("local"), QStringLiteral("remote"));
    FUZZ_CHECK(s.pumpUntil([&] { return s.conn.state() != State::Connecting; }) && s.conn.state() == State::Handshake,
               QStringLiteral("no connection: ") + s.conn.reason());
    pollfd p{listener, POLLIN, 5000};
    FUZZ_CHECK(::poll(&p, 1, 5000) == 1, QStringLiteral("the connection was not accepted"));
    s.server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(s.server >= 0, QStringLiteral("accept: ") + QString::fromLocal8Bit(strerror(errno)));
    FUZZ_CHECK(s.pumpUntil([&] { return s.received.size() >= kHandshake.size(); }),
               QStringLiteral("no handshake from the program"));

    size_t at = 0;
    auto next = [&]() -> int { return at < size ? data[at++] : -1; };
    for (int op; (op = next()) >= 0;) {
        switch (op % 6) {
        case 0: {
            if (s.closed) break;
            const int n = std::max(next(), 0) % 64;
            QByteArray bytes;
            for (int i = 0; i < n && at < size; ++i) bytes += char(data[at++]);
            if (::send(s.server, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
                s.sentAll += bytes;
                s.sentNormal += bytes;
            }
            break;
        }
        case 1: {
            if (s.closed) break;
            const int b = next();
            if (b < 0) break;
            const char ch = char(b);
            if (::send(s.server, &ch, 1, MSG_OOB | MSG_NOSIGNAL) != 1) break;
            s.sentAll += ch;
            if (!(b & 0x80) || !s.connected()) break;
            ++s.windowRequests;
            const qsizetype before = s.received.count(windowMessage());
            FUZZ_CHECK(s.pumpUntil([&] { return s.received.count(windowMessage()) > before || !s.connected(); }),
                       QStringLiteral("the window-size request was not answered"));
            break;
        }
        case 2:
            s.settle();
            if (s.conn.state() == State::Open && !s.closed)
                FUZZ_CHECK(within(s.sentNormal.mid(1), s.inBuffer()),
                           QStringLiteral("bytes sent did not reach the receive buffer"));
            break;
        case 3: {
            const int n = std::max(next(), 0) % 32;
            QByteArray bytes;
            for (int i = 0; i < n && at < size; ++i) bytes += char(data[at++]);
            const bool open = s.conn.isOpen();
            const bool sent = s.conn.send(QString::fromLatin1(bytes));
            FUZZ_CHECK(bytes.isEmpty() || sent == open, QStringLiteral("text sent on a connection that is not open"));
            if (sent) s.textSent += bytes;
            break;
        }
        case 4: {
            if (s.closed) break;
            const int b = std::max(next(), 0);
            if (b & 1) {
                const linger l{1, 0};
                ::setsockopt(s.server, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            }
            ::close(s.server);
            s.server = -1;
            s.closed = true;
            FUZZ_CHECK(s.pumpUntil([&] { return !s.connected(); }), QStringLiteral("a closed connection was not noticed"));
            FUZZ_CHECK(!s.conn.reason().isEmpty(), QStringLiteral("the connection ended without a reason"));
            break;
        }
        case 5: s.serverRead(); break;
        }
        s.check();
    }
    if (s.server >= 0) {
        const linger l{1, 0};
        ::setsockopt(s.server, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(s.server);
    }
    s.conn.close();
    return 0;
}
