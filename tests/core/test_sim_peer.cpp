// The peer's link machinery, on loopback TCP with a small line front end:
// framing, several connections, the transcript, and every fault after a
// chosen number of exchanges or at a named request.
#include "sim/SimInstrument.h"
#include "sim/SimPeer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Lines ended by '\n'; "?x" is answered "ok x", anything else is carried out silently.
class LineFrontEnd : public SimFrontEnd {
public:
    LineFrontEnd(SimInstrument& sim, int& handled) : SimFrontEnd(sim), handled_(handled) {}
    qsizetype requestLength(const QByteArray& b) const override
    {
        const qsizetype n = b.indexOf('\n');
        return n < 0 ? 0 : n + 1;
    }
    QByteArray handle(const QByteArray& request) override
    {
        ++handled_;
        return request.startsWith('?') ? "ok " + request.mid(1) : QByteArray();
    }

private:
    int& handled_;
};

struct PeerFixture : ::testing::Test {
    double t = 0.0;
    SimInstrument sim{SimDescription{}, SimSample{}, SimOptions{}, [this] { return t; }};
    int handled = 0;
    SimFrontEndType type;
    QTemporaryDir dir;
    std::unique_ptr<SimPeer> peer;

    void start(const QString& fault, double slow = 0.3)
    {
        type.interfaceType = 99;
        type.name = QStringLiteral("Line");
        type.link = SimLink::Tcp;
        type.make = [this](SimInstrument& s) { return std::make_unique<LineFrontEnd>(s, handled); };
        SimFault f;
        QString error;
        ASSERT_TRUE(SimFault::parse(fault, f, error)) << error.toStdString();
        f.slowSeconds = slow;
        peer = std::make_unique<SimPeer>(type, sim, f, 1);
        ASSERT_TRUE(peer->listenTcp(0, error)) << error.toStdString();
        ASSERT_TRUE(peer->setTranscript(dir.filePath(QStringLiteral("t")), error));
    }
    std::unique_ptr<QTcpSocket> connectTo()
    {
        auto s = std::make_unique<QTcpSocket>();
        const QString e = peer->endpoint();
        s->connectToHost(e.section(QLatin1Char(':'), 0, 0), quint16(e.section(QLatin1Char(':'), 1).toUInt()));
        wait([&] { return s->state() == QAbstractSocket::ConnectedState; });
        return s;
    }
    // Runs the event loop until done() or the time is up; true when done.
    template <class F>
    bool wait(F done, int ms = 3000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Sends a request and returns what came back within ms.
    QByteArray ask(QTcpSocket& s, const QByteArray& request, int ms = 1000)
    {
        s.write(request);
        QByteArray got;
        wait(
            [&] {
                got += s.readAll();
                return got.endsWith('\n') || s.state() != QAbstractSocket::ConnectedState;
            },
            ms);
        return got;
    }
    QStringList transcript()
    {
        QFile f(dir.filePath(QStringLiteral("t")));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(PeerFixture, RequestsAreFramedAndEveryConnectionIsServed)
{
    start(QString());
    auto a = connectTo();
    auto b = connectTo();
    // Two requests in one packet, one split over two.
    a->write("?1\nset\n?2");
    wait([&] { return handled == 2; });
    a->write("\n");
    QByteArray got;
    wait([&] {
        got += a->readAll();
        return got.count('\n') == 2;
    });
    EXPECT_EQ(got, QByteArray("ok 1\nok 2\n"));
    EXPECT_EQ(ask(*b, "?3\n"), QByteArray("ok 3\n"));
    EXPECT_EQ(handled, 4);
    EXPECT_EQ(peer->exchanges(), 4);
    const QStringList lines = transcript();
    EXPECT_TRUE(lines.contains(QStringLiteral("> ?1\\n")));
    EXPECT_TRUE(lines.contains(QStringLiteral("< ok 1\\n")));
    EXPECT_TRUE(lines.contains(QStringLiteral("2> ?3\\n")));  // the second connection's lines carry its number
}

TEST_F(PeerFixture, EachFaultStartsAfterItsNumberOfExchanges)
{
    for (const char* fault : {"drop@2", "silence@2", "garbage@2", "slow@2"}) {
        SCOPED_TRACE(fault);
        handled = 0;
        start(QString::fromLatin1(fault));
        auto s = connectTo();
        EXPECT_EQ(ask(*s, "?a\n"), QByteArray("ok a\n"));
        EXPECT_EQ(ask(*s, "?b\n"), QByteArray("ok b\n"));
        QElapsedTimer timer;
        timer.start();
        const QByteArray third = ask(*s, "?c\n", 200);
        const QString kind = QString::fromLatin1(fault).section(QLatin1Char('@'), 0, 0);
        if (kind == QLatin1String("drop")) {
            EXPECT_TRUE(wait([&] { return s->state() == QAbstractSocket::UnconnectedState; }));
            EXPECT_EQ(handled, 2);  // the request that met the fault was never carried out
            EXPECT_TRUE(peer->dropped());
        } else {
            EXPECT_EQ(handled, 3);  // carried out whatever became of the answer
            if (kind == QLatin1String("silence")) {
                EXPECT_TRUE(third.isEmpty());
            }
            if (kind == QLatin1String("garbage")) {
                EXPECT_FALSE(third.isEmpty() || third == "ok c\n");
            }
            if (kind == QLatin1String("slow")) {
                EXPECT_TRUE(third.isEmpty());
                QByteArray late = third;
                EXPECT_TRUE(wait([&] {
                    late += s->readAll();
                    return late.endsWith('\n');
                }));
                EXPECT_EQ(late, QByteArray("ok c\n"));
                EXPECT_GE(timer.elapsed(), 300);
            }
        }
        EXPECT_TRUE(transcript().join(QLatin1Char('\n')).contains(QStringLiteral("! ") + kind));
    }
}

// The faults of a misbehaving peer, at a named request: the N-th request of
// that name alone meets them; flood and longline then keep talking on that
// connection, noise is one hiccup, and the other requests are served.
TEST_F(PeerFixture, FaultsAtANamedRequestAndThePeerThatKeepsTalking)
{
    struct Case {
        const char* fault;
        const char* kind;
    };
    for (const Case& k : {Case{"flood@?b:1", "flood"}, Case{"longline@?b:1", "longline"}, Case{"noise@?b:1", "noise"}}) {
        SCOPED_TRACE(k.fault);
        handled = 0;
        start(QString::fromLatin1(k.fault));
        auto s = connectTo();
        EXPECT_EQ(ask(*s, "?a\n"), QByteArray("ok a\n"));
        s->write("?b\n");
        QByteArray got;
        wait([&] {
            got += s->readAll();
            return got.size() > 4096 || got.endsWith("ok b\n");
        });
        const QString kind = QString::fromLatin1(k.kind);
        if (kind == QLatin1String("flood")) {
            EXPECT_GT(got.count('\n'), 100);  // lines without end, and no answer among them
            EXPECT_FALSE(got.contains("ok b"));
            EXPECT_TRUE(got.startsWith("-- 000001 --\r\n")) << got.left(40).toStdString();
        } else if (kind == QLatin1String("longline")) {
            EXPECT_GT(got.size(), 4096);
            EXPECT_FALSE(got.contains('\n'));
        } else {
            // Stray bytes, then the answer.
            EXPECT_TRUE(got.endsWith("ok b\n")) << got.toStdString();
            EXPECT_GT(got.size(), 5);
            EXPECT_FALSE(got.left(got.size() - 5).contains('\n'));
        }
        EXPECT_EQ(handled, 2);  // carried out whatever became of the answer
        // The next request of that name is served (the chatter goes on).
        s->readAll();
        s->write("?c\n");
        got.clear();
        EXPECT_TRUE(wait([&] {
            got += s->readAll();
            return got.contains("ok c\n");
        })) << got.right(60).toStdString();
        EXPECT_TRUE(transcript().join(QLatin1Char('\n')).contains(QStringLiteral("! ") + kind));
    }
}

TEST(SimFaults, ParseKindAndCount)
{
    SimFault f;
    QString error;
    ASSERT_TRUE(SimFault::parse(QStringLiteral("Garbage@12"), f, error));
    EXPECT_EQ(f.kind, SimFault::Garbage);
    EXPECT_EQ(f.after, 12);
    ASSERT_TRUE(SimFault::parse(QString(), f, error));
    EXPECT_EQ(f.kind, SimFault::None);
    ASSERT_TRUE(SimFault::parse(QStringLiteral("notfound@spc_cryst:1/2"), f, error));
    EXPECT_EQ(f.kind, SimFault::NotFound);
    EXPECT_EQ(f.request, QStringLiteral("spc_cryst"));
    EXPECT_EQ(f.nth, 1);
    EXPECT_EQ(f.connection, 2);
    ASSERT_TRUE(SimFault::parse(QStringLiteral("flood@12/3"), f, error));
    EXPECT_EQ(f.kind, SimFault::Flood);
    EXPECT_EQ(f.after, 12);
    EXPECT_TRUE(f.request.isEmpty());
    for (const char* bad : {"drop", "drop@", "drop@-1", "melt@3", "@3", "slow@x", "flood@x:0", "noise@:2", "busy@STATUS:"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SimFault::parse(QString::fromLatin1(bad), f, error));
        EXPECT_TRUE(error.contains(QStringLiteral("KIND@N")));
    }
}

}  // namespace
