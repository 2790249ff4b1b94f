// E-mail notices against a real mail server on loopback (python3-aiosmtpd):
// the automation heartbeat of a count cycle, the notice of a count that stops,
// and what a refusing, silent or unreachable server and bad addresses do.
#include "CountBench.h"
#include "RealTimeBench.h"
#include "SmtpServer.h"
#include "shell/CodeMAIL.h"

#include <QFile>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace {

const QString kTo = QStringLiteral("operator@lab.example");
const QString kFrom = QStringLiteral("probe@lab.example");
const QString kHeartbeat = QStringLiteral("Automation continuing normally, no action required by the user");

void configureMail(Context& c, const QString& server, const QString& to = kTo, const QString& from = kFrom)
{
    c.settings.SMTPServerAddress = server;
    c.settings.SMTPAddressTo = to;
    c.settings.SMTPAddressFrom = from;
}

// A header's value in a stored message.
QString header(const QString& message, const QString& name)
{
    for (const QString& l : message.split(QStringLiteral("\r\n"))) {
        if (l.isEmpty()) break;
        if (l.startsWith(name + QStringLiteral(": "))) return l.mid(name.size() + 2);
    }
    return QString();
}

QString body(const QString& message) { return message.section(QStringLiteral("\r\n\r\n"), 1); }

// A loopback port on which nothing listens.
int closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const int p = s.serverPort();
    s.close();
    return p;
}

}  // namespace

// ---- Addresses ---------------------------------------------------------------------------

namespace {
struct AddressCase {
    const char* address;
    const char* problem;  // a part of the message, or nullptr when the address is good
};
const AddressCase kAddresses[] = {
    {"operator@lab.example.org", nullptr},
    {"first.last+probe@x-ray.lab.org", nullptr},
    {"o@[127.0.0.1]", nullptr},
    {"", "is empty"},
    {"operator", "name@domain"},
    {"@lab.org", "name@domain"},
    {"operator@", "name@domain"},
    {"a b@lab.org", "name part"},
    {"a..b@lab.org", "name part"},
    {"Operator <o@lab.org>", "name part"},
    {"o@lab.org>", "domain"},
    {"o@-lab.org", "domain"},
    {"o@lab..org", "domain"},
    {"o@lab.org\r\nBcc: spy@evil.example", "line break"},
    {"o@lab.org\nSubject: x", "line break"},
    {"o@lab.org\tx", "control character"},
};
}  // namespace

TEST(EMailAddress, GoodAndBadAddresses)
{
    for (const AddressCase& k : kAddresses) {
        const QString problem = IOCheckEMailAddress(QString::fromLatin1(k.address));
        if (!k.problem) EXPECT_TRUE(problem.isEmpty()) << k.address << ": " << problem.toStdString();
        else EXPECT_TRUE(problem.contains(QLatin1String(k.problem))) << k.address << ": " << problem.toStdString();
    }
}

TEST(EMailAddress, ServerHostAndPort)
{
    struct Case {
        const char* server;
        const char* host;  // nullptr: refused
        int port;
    };
    const Case cases[] = {
        {"mail.lab.org", "mail.lab.org", 25},      {"127.0.0.1:2525", "127.0.0.1", 2525},
        {"[::1]:587", "::1", 587},                 {"mail:0", nullptr, 0},
        {"mail:65536", nullptr, 0},                {"mail:25x", nullptr, 0},
        {"smtp://mail.lab.org", nullptr, 0},       {"mail.lab.org/evil", nullptr, 0},
        {"mail.lab.org\r\nRCPT TO:<x@y>", nullptr, 0}, {"[::1", nullptr, 0},
    };
    for (const Case& k : cases) {
        QString host;
        int port = 0;
        const QString problem = IOCheckSMTPServer(QString::fromLatin1(k.server), &host, &port);
        if (!k.host) {
            EXPECT_FALSE(problem.isEmpty()) << k.server;
            continue;
        }
        EXPECT_TRUE(problem.isEmpty()) << k.server << ": " << problem.toStdString();
        EXPECT_EQ(host, QString::fromLatin1(k.host));
        EXPECT_EQ(port, k.port);
    }
    EXPECT_EQ(IOEMailRecipients(QStringLiteral(" a@lab.org, b@lab.org;c@lab.org ,")),
              QStringList({"a@lab.org", "b@lab.org", "c@lab.org"}));
}

// ---- The heartbeat ----------------------------------------------------------------------------

// A count that cycles is automation: its first position read sends the
// heartbeat, the next one is due 0.333 day later (virtual time), and the
// message names sender, recipient and the reading procedure.
TEST(EMailNotice, HeartbeatOfACountCycleAfterItsInterval)
{
    LoopbackSmtp server(LoopbackSmtp::Accept);
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    CountBench b([&](const QString& ini) {
        SetIniKey(ini, QStringLiteral("General"), QStringLiteral("SMTPServerAddress"), server.address());
        SetIniKey(ini, QStringLiteral("General"), QStringLiteral("SMTPAddressTo"), kTo);
        SetIniKey(ini, QStringLiteral("General"), QStringLiteral("SMTPAddressFrom"), kFrom);
    });
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    c.modes.cycleCounters = true;
    CountStartButton(c);
    ASSERT_FALSE(c.ierror);
    int ticks = 0;
    while (server.messages().isEmpty() && ticks < 200) {
        RealTimeTick(c);
        ++ticks;
    }
    // The notice is sent within the tick that read the position.
    ASSERT_EQ(server.messages().size(), 1) << b.newLog().join('\n').toStdString();
    const QString m = server.messages()[0];
    EXPECT_EQ(header(m, QStringLiteral("X-Envelope-From")), kFrom);
    EXPECT_EQ(header(m, QStringLiteral("X-Envelope-To")), kTo);
    EXPECT_EQ(header(m, QStringLiteral("To")), kTo);
    EXPECT_EQ(header(m, QStringLiteral("Subject")), QStringLiteral("Telvoran message: ") + kHeartbeat);
    EXPECT_TRUE(body(m).startsWith(kHeartbeat));
    EXPECT_TRUE(body(m).contains(QStringLiteral("Procedure: RealTimeGetMotorPosition")));

    // Not again before the interval has passed, whatever the ticks read.
    for (int i = 0; i < 300; ++i) RealTimeTick(c);
    EXPECT_EQ(server.messages().size(), 1);
    b.bench.clock().advance(0.333 * 86400.0);
    for (int i = 0; i < 50 && server.messages().size() < 2; ++i) RealTimeTick(c);
    EXPECT_EQ(server.messages().size(), 2);
    EXPECT_TRUE(c.flags.counting);  // the heartbeat stops nothing
    EXPECT_TRUE(b.newLog().filter(QStringLiteral("E-mail notice sent to operator@lab.example")).size() == 2);
    c.flags.stopRequest = true;
    RealTimeTick(c);
    IOMailFlush(c);
}

namespace {
enum class Fault { RefusedRecipient, SilentServer, NoServer, LineBreakInTo, MalformedFrom };
struct FaultCase {
    Fault fault;
    const char* logged;  // a part of the log line
};
class HeartbeatFault : public ::testing::TestWithParam<FaultCase> {};
}  // namespace

// Whatever keeps the heartbeat from reaching its reader, the read that sends
// it fails as the failure rule says: the beam is blanked, the error flag set,
// the reason is in the log and in MIRANTEX.ERR, and the next read tries again.
TEST_P(HeartbeatFault, EndsTheReadWithTheErrorFlag)
{
    const Fault f = GetParam().fault;
    LoopbackSmtp server(f == Fault::RefusedRecipient ? LoopbackSmtp::Refuse
                        : f == Fault::SilentServer   ? LoopbackSmtp::Silent
                                                     : LoopbackSmtp::Accept);
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    RealTimeBench b;
    b.script();
    Context& c = b.c();
    c.mail.timeout = 1.0;
    configureMail(c, f == Fault::NoServer ? QStringLiteral("127.0.0.1:%1").arg(closedPort()) : server.address(),
                  f == Fault::LineBreakInTo ? kTo + QStringLiteral("\r\nBcc: spy@evil.example") : kTo,
                  f == Fault::MalformedFrom ? QStringLiteral("probe at lab") : kFrom);
    c.flags.automationRunning = true;
    c.flags.beamOn = true;

    RealTimeGetMotorPosition(c, 1);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.journal.filter(QStringLiteral("Faraday 1")).size(), 1);  // the beam blanked
    EXPECT_FALSE(c.flags.interfaceBusy);
    EXPECT_EQ(c.rt.nextHeartbeat, 0.0);
    const QString log = b.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Unable to send the e-mail notice"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String(GetParam().logged))) << log.toStdString();
    QFile errorFile(b.dir.filePath(QStringLiteral("MIRANTEX.ERR")));
    ASSERT_TRUE(errorFile.open(QIODevice::ReadOnly));
    const QString err = QString::fromLocal8Bit(errorFile.readAll());
    EXPECT_TRUE(err.contains(QStringLiteral("Procedure: IOSendEMail"))) << err.toStdString();
    EXPECT_TRUE(server.messages().isEmpty());
    // Tried again at the next read.
    RealTimeGetMotorPosition(c, 1);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.logText().count(QStringLiteral("Unable to send the e-mail notice")), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HeartbeatFault,
    ::testing::Values(FaultCase{Fault::RefusedRecipient, "refused RCPT TO:<operator@lab.example> with \"550"},
                      FaultCase{Fault::SilentServer, "did not answer within 1 s"},
                      FaultCase{Fault::NoServer, "cannot be reached"},
                      FaultCase{Fault::LineBreakInTo, "SMTPAddressTo \"operator@lab.example\\r\\nBcc: spy@evil.example\" contains a line break"},
                      FaultCase{Fault::MalformedFrom, "SMTPAddressFrom \"probe at lab\" is not an address"}));

// The heartbeat's wait for the server holds the periodic timers, as a
// back-end call does, and the flag is as it was afterwards.
TEST(EMailNotice, HeartbeatWaitHoldsThePeriodicTimers)
{
    RealTimeBench b;
    b.script();
    Context& c = b.c();
    configureMail(c, QStringLiteral("mail.lab.example"));
    c.flags.automationRunning = true;
    bool busyDuring = false;
    c.rt.sendEMail = [&](Context& ctx, const QString&, const QString&) {
        busyDuring = ctx.flags.interfaceBusy;
        return true;
    };
    RealTimeGetMotorPosition(c, 1);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(busyDuring);
    EXPECT_FALSE(c.flags.interfaceBusy);
}

// ---- Stop notices -----------------------------------------------------------------------------

namespace {
class CountStopNotice : public ::testing::TestWithParam<bool> {};

// Runs a count on a bench whose notices go to the server until it stops: on a
// count time the instrument refuses (failure) or on the operator's stop request.
void countUntilStopped(CountBench& b, const LoopbackSmtp& server, bool cycle, bool failure)
{
    Context& c = b.c();
    configureMail(c, server.address());
    c.modes.cycleCounters = cycle;
    c.rt.nextHeartbeat = c.clock().now() + 86400.0;  // the heartbeat is not due here
    if (failure) c.settings.OnPeakCountTime = 0.001f;  // below the instrument's minimum
    CountStartButton(c);
    ASSERT_FALSE(c.ierror);
    if (!failure) {
        for (int i = 0; i < 10; ++i) RealTimeTick(c);
        c.flags.stopRequest = true;
    }
    b.tickUntilIdle(200);
    ASSERT_FALSE(c.flags.counting);
}
}  // namespace

// A count cycle (unattended) that fails or is stopped by the operator sends
// one notice: what stopped, why, where the motors and the beam stand (after
// the stop routine has put the cup back in).
TEST_P(CountStopNotice, OneNoticeWithReasonMotorsAndBeam)
{
    const bool failure = GetParam();
    LoopbackSmtp server(LoopbackSmtp::Accept);
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    CountBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    countUntilStopped(b, server, true, failure);
    IOMailFlush(c);
    ASSERT_EQ(server.messages().size(), 1);
    const QString m = server.messages()[0];
    const QString subject = header(m, QStringLiteral("Subject"));
    const QString text = body(m);
    if (failure) {
        EXPECT_TRUE(subject.startsWith(QStringLiteral("Telvoran error: Count stopped: "))) << subject.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("is smaller than"))) << text.toStdString();
    } else {
        EXPECT_EQ(subject, QStringLiteral("Telvoran message: Count stopped: stop requested"));
    }
    const QString motors = text.section(QStringLiteral("Motors: "), 1).section(QStringLiteral("\r\n"), 0, 0);
    EXPECT_TRUE(motors.startsWith(c.model.motors[1].label.trimmed() + QLatin1Char(' ') +
                                  MiscAutoFormat(c.model.motors[1].position).trimmed()))
        << motors.toStdString();
    EXPECT_EQ(motors.count(QStringLiteral(", ")), c.model.numberOfMotors() - 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Beam: off the sample (Faraday cup in or beam blanked)")));
}

INSTANTIATE_TEST_SUITE_P(FailureOrStop, CountStopNotice, ::testing::Bool());

// A single count has the operator at hand: stopping it sends no notice.
TEST(EMailNotice, NoNoticeForASingleCountStoppedByTheOperator)
{
    LoopbackSmtp server(LoopbackSmtp::Accept);
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    CountBench b;
    ASSERT_TRUE(b.started);
    countUntilStopped(b, server, false, false);
    EXPECT_TRUE(b.c().mail.pending.empty());
    IOMailFlush(b.c());
    EXPECT_TRUE(server.messages().isEmpty());
}

// A queued notice never waits for its server: the result of a silent server's
// time-out is only known once it has passed, and reaches the log then.
TEST(EMailNotice, QueuedNoticeDoesNotWaitForTheServer)
{
    LoopbackSmtp server(LoopbackSmtp::Silent);
    ASSERT_TRUE(server.error().isEmpty()) << server.error().toStdString();
    TestBench b;
    Context& c = b.c();
    c.mail.timeout = 1.0;
    configureMail(c, server.address());
    c.ierror = true;  // a failure being handled: the notice leaves the flag alone
    IONoticeStopped(c, QStringLiteral("Wavescan"), QStringLiteral("stop requested"), false);
    EXPECT_TRUE(c.ierror);
    IOMailPoll(c);
    EXPECT_FALSE(b.logText().contains(QStringLiteral("Unable to send")));
    EXPECT_EQ(c.mail.pending.size(), 1u);
    IOMailFlush(c);
    EXPECT_TRUE(c.mail.pending.empty());
    EXPECT_TRUE(b.logText().contains(QStringLiteral("\"Telvoran message: Wavescan stopped: stop requested\" to "
                                                    "operator@lab.example through 127.0.0.1:")));
    EXPECT_TRUE(b.logText().contains(QStringLiteral("did not answer within 1 s")));
}
