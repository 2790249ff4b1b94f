// The control socket: the protocol's pure parts with tables, and the server on
// a started demonstration instrument with a real local socket in the same
// process (requests inside a wait, the gate, replies when an activity ends).
#include "TestSupport.h"
#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeCONTROL.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* line;
    const char* error;  // empty: good
    const char* cmd;
    const char* args;   // joined with '|'
};

class ControlParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ControlParseTable, OneRequestLine)
{
    const ParseCase& k = GetParam();
    ControlRequest r;
    const QString error = ControlParseRequest(QByteArray(k.line), r);
    EXPECT_EQ(error.toStdString().substr(0, std::strlen(k.error)), k.error);
    if (!*k.error) {
        EXPECT_EQ(r.cmd.toStdString(), k.cmd);
        EXPECT_EQ(r.args.join(QLatin1Char('|')).toStdString(), k.args);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ControlParseTable,
    ::testing::Values(ParseCase{R"({"id": 7, "cmd": "count", "args": ["2"]})", "", "count", "2"},
                      ParseCase{R"({"id": "a", "cmd": " Move ", "args": [1, 40000.5, "X", -0.25]})", "", "move", "1|40000.5|X|-0.25"},
                      ParseCase{R"({"id": 1, "cmd": "status"})", "", "status", ""},
                      ParseCase{R"({"id": 1, "cmd": "status", "args": null})", "", "status", ""},
                      ParseCase{R"({"cmd": "status"})", "the request has no id", "", ""},
                      ParseCase{R"({"id": true, "cmd": "status"})", "the id is a number or a text", "", ""},
                      ParseCase{R"({"id": 1})", "the request names no command", "", ""},
                      ParseCase{R"({"id": 1, "cmd": ""})", "the request names no command", "", ""},
                      ParseCase{R"({"id": 1, "cmd": "move", "args": "1 2"})", "\"args\" is a list of words", "", ""},
                      ParseCase{R"({"id": 1, "cmd": "move", "args": [[1]]})", "\"args\" is a list of words", "", ""},
                      ParseCase{R"([1, 2])", "a request is a JSON object", "", ""},
                      ParseCase{R"({"id": 1, "cmd": )", "bad JSON at byte", "", ""},
                      ParseCase{"", "bad JSON at byte", "", ""}));

// The id of a request that could be read comes back with its error.
TEST(ControlProtocol, AnErrorReplyKeepsTheIdItCouldRead)
{
    ControlRequest r;
    EXPECT_FALSE(ControlParseRequest(R"({"id": 12, "cmd": 5})", r).isEmpty());
    const QJsonObject o = QJsonDocument::fromJson(ControlReplyLine(r.id, false, {}, QStringLiteral("x"))).object();
    EXPECT_EQ(o.value(QStringLiteral("id")).toInt(), 12);
    EXPECT_FALSE(o.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(o.value(QStringLiteral("error")).toString(), QStringLiteral("x"));
    EXPECT_TRUE(ControlReplyLine(QJsonValue(), true, {}, {}).endsWith("\n"));
    EXPECT_EQ(QJsonDocument::fromJson(ControlReplyLine(QJsonValue(QJsonValue::Undefined), false, {}, QStringLiteral("y")))
                  .object()
                  .value(QStringLiteral("id"))
                  .type(),
              QJsonValue::Null);
}

// A result row as the results file names its columns, numbers as numbers (a
// float by its own shortest form).
TEST(ControlProtocol, ResultRowsCarryTheResultsFileColumns)
{
    const QJsonObject row = ControlResultRow(
        QStringLiteral("count"), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::OffsetFromUTC, 3600),
        {{QStringLiteral("Beam"), QStringLiteral("nA")}, {QStringLiteral("Spec 1"), QStringLiteral("counts/s")},
         {QStringLiteral("Peaked"), QString()}, {QStringLiteral("Motor"), QString()}},
        {30.1f, 1234.5, true, 3});
    EXPECT_EQ(QString::fromUtf8(QJsonDocument(row).toJson(QJsonDocument::Compact)),
              QStringLiteral(R"({"Beam [nA]":30.1,"Kind":"count","Motor":3,"Peaked":true,"Spec 1 [counts/s]":1234.5,)"
                             R"("Time":"2024-05-01T10:00:00+01:00"})"));
}

// Copies on different program directories have their own socket, named after
// the directory; odd characters and long names stay within a socket path.
TEST(ControlPaths, NamedAfterTheProgramDirectory)
{
    QTemporaryDir root;
    const QString a = root.filePath(QStringLiteral("Demo dir/"));
    const QString b = root.filePath(QStringLiteral("Other"));
    const QString longName = root.filePath(QString(60, QLatin1Char('x')));
    for (const QString& d : {a, b, longName}) QDir().mkpath(d);
    EXPECT_EQ(ControlSocketName(a), QStringLiteral("Demo_dir-") + InitProgramDirKey(a) + QStringLiteral(".sock"));
    EXPECT_NE(ControlSocketName(a), ControlSocketName(b));
    EXPECT_EQ(ControlSocketName(longName), QString(40, QLatin1Char('x')) + QLatin1Char('-') + InitProgramDirKey(longName) +
                                               QStringLiteral(".sock"));
    // A link to the directory is the same directory.
    ASSERT_TRUE(QFile::link(b, root.filePath(QStringLiteral("link"))));
    EXPECT_EQ(ControlSocketName(root.filePath(QStringLiteral("link"))).section(QLatin1Char('-'), -1),
              ControlSocketName(b).section(QLatin1Char('-'), -1));
    EXPECT_EQ(QFileInfo(ControlPath(b)).fileName(), ControlSocketName(b));
}

// ---- The server on a started demonstration instrument ------------------------------

// A started program (demonstration instrument, virtual clock, the position
// timer stopped: the test ticks) serving its control socket in a private
// runtime folder, and a client on the same event loop.
class ControlServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        CopyProgramFiles(b.dir.path());
        SetIniKey(b.path(QStringLiteral("MIRANTEX.INI")), QStringLiteral("Software"), QStringLiteral("RealTimeInterval"),
                  QStringLiteral("0.1"));
        cwd = QDir::currentPath();
        Context& c = b.c();
        InitLoad(c, b.path(QStringLiteral("telvoran")));
        ASSERT_FALSE(c.ierror);
        ASSERT_TRUE(InitStartup(c, b.path(QStringLiteral("telvoran"))));
        RealTimeStopPositionTimer(c);
        ControlStart(c);
        ASSERT_TRUE(ControlServing(c));
        client.connectToServer(c.control.path);
        ASSERT_TRUE(client.waitForConnected(5000));
        events();
    }
    void TearDown() override
    {
        client.abort();
        InitShutdown(b.c());
        QDir::setCurrent(cwd);
        if (oldRuntime.isNull()) qunsetenv("XDG_RUNTIME_DIR");
        else qputenv("XDG_RUNTIME_DIR", oldRuntime);
    }
    static void events() { QCoreApplication::processEvents(QEventLoop::AllEvents, 50); }
    void send(const QByteArray& line)
    {
        client.write(line + '\n');
        client.flush();
    }
    // Replies (and events) that have arrived, by id.
    QList<QJsonObject> received()
    {
        events();
        while (client.canReadLine()) lines << QJsonDocument::fromJson(client.readLine()).object();
        return lines;
    }
    std::optional<QJsonObject> replyTo(int id)
    {
        for (const QJsonObject& o : received())
            if (o.contains(QStringLiteral("ok")) && o.value(QStringLiteral("id")).toInt() == id) return o;
        return std::nullopt;
    }
    // One tick of the position timer in virtual time, then the event loop.
    void tick()
    {
        b.clock().advance(b.c().settings.RealTimeInterval);
        RealTimeTick(b.c());
        events();
    }
    // Ticks until the reply to id has come (a generous number of ticks).
    QJsonObject tickUntilReply(int id)
    {
        for (int i = 0; i < 20000; ++i) {
            if (auto r = replyTo(id)) return *r;
            tick();
        }
        ADD_FAILURE() << "no reply to " << id;
        return {};
    }

    QTemporaryDir runtime;
    QByteArray oldRuntime;
    QString cwd;
    TestBench b;
    QLocalSocket client;
    QList<QJsonObject> lines;
};

// A request that arrives inside a wait is held: status and stop answer from
// the program's state at once; a command runs only when the wait has ended.
TEST_F(ControlServerTest, ARequestInsideAWaitIsHeldUntilTheWaitEnds)
{
    Context& c = b.c();
    RealTimeFaraday(c, 1);
    ASSERT_FALSE(c.flags.beamOn);
    bool sent = false;
    bool statusInWait = false;
    bool beamChangedInWait = false;
    b.clock().processEvents = true;
    b.clock().onYield = [&] {
        if (!sent) {
            sent = true;
            send(R"({"id": 1, "cmd": "faraday", "args": ["out"]})");
            send(R"({"id": 2, "cmd": "status"})");
        }
        if (replyTo(2)) statusInWait = true;
        if (c.flags.beamOn) beamChangedInWait = true;
    };
    MiscDelay(c, 2.0);
    b.clock().onYield = nullptr;
    b.clock().processEvents = false;
    EXPECT_TRUE(statusInWait);
    EXPECT_FALSE(beamChangedInWait);
    EXPECT_FALSE(replyTo(1).has_value());
    EXPECT_EQ(ControlStatistics(c).held, 1);
    // After the wait, from the event loop.
    QElapsedTimer t;
    t.start();
    while (!replyTo(1) && t.elapsed() < 10000) events();
    const auto r = replyTo(1);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->value(QStringLiteral("ok")).toBool()) << QJsonDocument(*r).toJson().toStdString();
    EXPECT_TRUE(c.flags.beamOn);
    EXPECT_TRUE(b.logText().contains(QStringLiteral("Control request: faraday out")));
}

// A command's reply comes when the activity it started has ended, with the
// rows it made; what it does after every tick (the last wanted count cycle
// switches cycling off) runs as in the console. Meanwhile another command is
// refused with the gate's message, status shows the activity, and the
// program's messages go to the reply, never to the operator.
TEST_F(ControlServerTest, ACountRepliesWhenItHasEndedAndTheGateRefusesMeanwhile)
{
    Context& c = b.c();
    send(R"({"id": 1, "cmd": "count", "args": [2]})");
    for (int i = 0; i < 100 && !c.flags.counting; ++i) events();
    ASSERT_TRUE(c.flags.counting);
    EXPECT_FALSE(replyTo(1).has_value());
    send(R"({"id": 2, "cmd": "move", "args": ["1", "40000"]})");
    send(R"({"id": 3, "cmd": "status"})");
    const QJsonObject refused = tickUntilReply(2);
    EXPECT_FALSE(refused.value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(refused.value(QStringLiteral("error")).toString(), GateRefusalText(c));
    EXPECT_TRUE(refused.value(QStringLiteral("error")).toString().startsWith(QStringLiteral("A count acquisition is in progress")));
    const QJsonObject status = tickUntilReply(3).value(QStringLiteral("data")).toObject();
    EXPECT_EQ(status.value(QStringLiteral("activity")).toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("count"));
    const QJsonObject done = tickUntilReply(1);
    ASSERT_TRUE(done.value(QStringLiteral("ok")).toBool()) << QJsonDocument(done).toJson().toStdString();
    const QJsonArray rows = done.value(QStringLiteral("data")).toObject().value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(QStringLiteral("Kind")).toString(), QStringLiteral("count"));
    EXPECT_TRUE(rows[0].toObject().contains(QStringLiteral("Beam [nA]")));
    EXPECT_FALSE(c.flags.counting);
    EXPECT_FALSE(c.modes.cycleCounters);  // as it was before the command
    EXPECT_TRUE(b.ui().prompts.isEmpty());
}

// A command that fails replies with the program's own message and the routine
// that reported it; the connection stays usable.
TEST_F(ControlServerTest, AFailureRepliesWithTheProgramsMessage)
{
    Context& c = b.c();
    c.settings.FaradayCountTime = 0.0f;  // the count's beam reading refuses it
    send(R"({"id": 4, "cmd": "count", "args": [1]})");
    const QJsonObject r = tickUntilReply(4);
    EXPECT_FALSE(r.value(QStringLiteral("ok")).toBool());
    ASSERT_FALSE(c.log.lastReported.isEmpty());
    EXPECT_EQ(r.value(QStringLiteral("error")).toString(), c.log.lastReported)
        << QJsonDocument(r).toJson().toStdString();
    EXPECT_EQ(r.value(QStringLiteral("data")).toObject().value(QStringLiteral("routine")).toString(),
              c.log.lastReportedTitle);
    send(R"({"id": 5, "cmd": "status"})");
    EXPECT_TRUE(tickUntilReply(5).value(QStringLiteral("ok")).toBool());
}

}  // namespace
