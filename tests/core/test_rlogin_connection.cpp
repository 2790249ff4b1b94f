// The rlogin connection (RloginConnection) against a TCP server of the test's
// own on the loopback interface: the server's answer to the handshake, and
// its urgent byte asking for the window size.
#include "TestSupport.h"
#include "backends/jeolrlogin/RloginConnection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <sys/socket.h>

namespace {

using State = RloginConnection::State;

struct Link {
    QTcpServer server;
    RloginConnection conn{0};
    QTcpSocket* peer = nullptr;

    void open()
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        conn.open(QStringLiteral("127.0.0.1"), server.serverPort(), QStringLiteral("probe"), QStringLiteral("probe"));
        ASSERT_TRUE(until([&] { return conn.state() != State::Connecting; }));
        ASSERT_EQ(conn.state(), State::Handshake) << conn.reason().toStdString();
        ASSERT_TRUE(server.waitForNewConnection(5000));
        peer = server.nextPendingConnection();
        ASSERT_TRUE(until([&] { return peer->bytesAvailable() > 0 || peer->waitForReadyRead(1); }));
        peer->readAll();  // the handshake
    }
    // Pumps the connection until done() or ten seconds (a loaded machine).
    template <class F>
    bool until(F done)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            conn.pump();
            if (done()) return true;
            QThread::msleep(1);
        }
        return false;
    }
};

TEST(RloginConnection, TheServersFirstByteOpensOrRefusesWithItsReason)
{
    struct Case {
        QByteArray sent;
        State state;
        const char* reason;
    };
    const Case cases[] = {
        {QByteArray("\0", 1), State::Open, ""},
        {QByteArray("\1Permission denied.\n"), State::Refused, "Permission denied."},
        // A refusal without text still says why the connection ended.
        {QByteArray("\1"), State::Refused, "the workstation gave no reason"},
        {QByteArray("\1  \r\n"), State::Refused, "the workstation gave no reason"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sent.toPercentEncoding().toStdString());
        Link link;
        link.open();
        link.peer->write(k.sent);
        link.peer->flush();
        ASSERT_TRUE(link.until([&] { return link.conn.state() != State::Handshake; }));
        EXPECT_EQ(link.conn.state(), k.state);
        EXPECT_EQ(link.conn.reason().toStdString(), k.reason);
    }
}

TEST(RloginConnection, AnUrgentWindowRequestIsAnsweredWithTheWindowSize)
{
    Link link;
    link.open();
    link.peer->write(QByteArray("\0", 1));
    link.peer->flush();
    ASSERT_TRUE(link.until([&] { return link.conn.isOpen(); }));
    // 0x02 (flush the output) asks nothing of the client; 0x80 asks for the window size.
    const char flush = 0x02, windowSize = char(0x80);
    const int fd = int(link.peer->socketDescriptor());
    ASSERT_EQ(::send(fd, &flush, 1, MSG_OOB), 1);
    for (int i = 0; i < 50; ++i) {
        link.conn.pump();
        QThread::msleep(1);
    }
    ASSERT_EQ(::send(fd, &windowSize, 1, MSG_OOB), 1);
    QByteArray got;
    link.until([&] {
        link.peer->waitForReadyRead(1);
        got += link.peer->readAll();
        return got.size() >= 12;
    });
    link.peer->waitForReadyRead(50);
    got += link.peer->readAll();
    EXPECT_EQ(got, QByteArray("\xff\xffss\x00\x18\x00\xff\x00\x00\x00\x00", 12));  // 24 rows, 255 columns
    EXPECT_TRUE(link.conn.isOpen());
}

}  // namespace
