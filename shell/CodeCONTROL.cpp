/*
 * Runs a local socket server through which processes of the same user drive the program with one
 * JSON request per line and get one JSON reply per request, plus event lines if they subscribe.
 * The socket's own commands (status, stop, subscribe, unsubscribe, preflight) are answered at once
 * from handleLine. Console-table commands are queued in held_ and run later by pump, and only when
 * mayRunNow finds no wait, step, operation or nested event loop below. A command that leaves an
 * activity running moves to awaiting_ and is answered once no acquisition runs. Meanwhile the log
 * and results observers copy lines and rows into every open request and into subscribers' events.
 */
#include "shell/CodeCONTROL.h"

#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/Gate.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/CodePREFLIGHT.h"
#include "shell/CodeRESULTS.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// ---- Names and paths -----------------------------------------------------------

QString ControlFolder()
{
    // The user's runtime folder when the platform has one, otherwise a folder in the temp path
    // whose name carries the numeric user id, so users sharing a machine get separate folders.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(QStringLiteral("telvoran"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("telvoran-%1").arg(getuid()));
}

QString ControlSocketName(const QString& programDir)
{
    // Socket file name: the last part of the canonical program folder, with every character other
    // than an ASCII letter or digit, '.', '_' or '-' turned into '_'. For example "My Lab" gives
    // "My_Lab-" followed by InitProgramDirKey's text and ".sock".
    QString base = QFileInfo(InitProgramDirCanonical(programDir)).fileName();
    for (QChar& ch : base)
        if (!(ch.isLetterOrNumber() && ch.unicode() < 128) && ch != QLatin1Char('.') && ch != QLatin1Char('_') &&
            ch != QLatin1Char('-'))
            ch = QLatin1Char('_');
    // Keeps the name part to 40 characters; listen still refuses a whole path that does not fit in
    // sockaddr_un.
    base = base.left(40);
    if (base.isEmpty()) base = QStringLiteral("telvoran");
    return base + QLatin1Char('-') + InitProgramDirKey(programDir) + QStringLiteral(".sock");
}

QString ControlPath(const QString& programDir) { return QDir(ControlFolder()).filePath(ControlSocketName(programDir)); }

// ---- The protocol ----------------------------------------------------------------

namespace {

QString shortestText(double d)
{
    // The shortest text that reads back as the same double: 2.5 gives "2.5" and 3.0 gives "3",
    // with no trailing zeros.
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// A number as JSON: a float by its own shortest form (30.1, not 30.100000381).
QJsonValue jsonNumber(double d)
{
    // NaN and the infinities have no JSON form, so they are sent as null.
    if (!std::isfinite(d)) return QJsonValue();
    return d;
}

QJsonValue jsonOf(const QVariant& v)
{
    // A float goes through ResultsField before it becomes a double, so its JSON number follows
    // that written form. Whole-number types become 64-bit integers, date-times take ResultsField's
    // form, and any other type is sent as its text.
    switch (v.typeId()) {
    case QMetaType::Float: return jsonNumber(ResultsField(v).toDouble());
    case QMetaType::Double: return jsonNumber(v.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Long: return QJsonValue(qint64(v.toLongLong()));
    case QMetaType::Bool: return v.toBool();
    case QMetaType::QDateTime: return ResultsField(v);
    default: return v.toString();
    }
}

// Wraps the value as a float QVariant so it takes jsonOf's float path and not the plain double
// one.
QJsonValue jsonFloat(float f) { return jsonOf(QVariant(f)); }

QJsonObject valueWithUnit(float value, const QString& unit)
{
    return QJsonObject{{QStringLiteral("value"), jsonFloat(value)}, {QStringLiteral("unit"), unit}};
}

}  // namespace

QString ControlParseRequest(const QByteArray& line, ControlRequest& out)
{
    // Cleared first, so a request refused part-way never keeps fields from an earlier parse.
    out = ControlRequest{};
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(line, &pe);
    // A JSON syntax error is answered with the byte offset where parsing failed.
    if (pe.error != QJsonParseError::NoError)
        return QStringLiteral("bad JSON at byte %1: %2").arg(pe.offset).arg(pe.errorString());
    if (!doc.isObject()) return QStringLiteral("a request is a JSON object: {\"id\": 1, \"cmd\": \"status\"}");
    const QJsonObject o = doc.object();
    const QJsonValue id = o.value(QStringLiteral("id"));
    // The id is taken before any later check, so errors found after this point are answered with
    // the client's own id; a missing id or a wrong id type is answered with a null id.
    if (id.isDouble() || id.isString()) out.id = id;
    else if (!id.isUndefined()) return QStringLiteral("the id is a number or a text");
    else return QStringLiteral("the request has no id");
    const QJsonValue cmd = o.value(QStringLiteral("cmd"));
    if (!cmd.isString() || cmd.toString().trimmed().isEmpty()) return QStringLiteral("the request names no command (\"cmd\")");
    // Command names are matched trimmed and in lower case, so " Status " is "status".
    out.cmd = cmd.toString().trimmed().toLower();
    const QJsonValue args = o.value(QStringLiteral("args"));
    // An absent or null "args" means no arguments.
    if (args.isUndefined() || args.isNull()) return QString();
    if (!args.isArray()) return QStringLiteral("\"args\" is a list of words (texts or numbers)");
    for (const QJsonValue a : args.toArray()) {
        // Numbers become words in their shortest text, so [10, 2.5] gives "10" and "2.5". Any
        // other element type, such as a bool or an object, refuses the whole request.
        if (a.isString()) out.args << a.toString();
        else if (a.isDouble()) out.args << shortestText(a.toDouble());
        else return QStringLiteral("\"args\" is a list of words (texts or numbers)");
    }
    return QString();
}

QByteArray ControlReplyLine(const QJsonValue& id, bool ok, const QJsonObject& data, const QString& error)
{
    // An undefined id is written as null. The reply is one compact JSON object ended by a newline,
    // so a client can read it as a single line.
    QJsonObject o{{QStringLiteral("id"), id.isUndefined() ? QJsonValue() : id}, {QStringLiteral("ok"), ok}};
    // "error" appears only on failure, and "data" only when it has keys.
    if (!ok) o.insert(QStringLiteral("error"), error);
    if (!data.isEmpty()) o.insert(QStringLiteral("data"), data);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject ControlResultRow(const QString& kind, const QDateTime& time, const ResultsColumns& columns,
                             const QVariantList& values)
{
    // Each row starts with Kind and Time, then one key per column. A unit goes in brackets after
    // the name, so name "Counts" with unit "cps" gives "Counts [cps]". A column with no value at
    // its index is null.
    QJsonObject row{{QStringLiteral("Kind"), kind}, {QStringLiteral("Time"), ResultsField(time)}};
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const ResultsColumn& col = columns[i];
        const QString name = col.unit.isEmpty() ? col.name : col.name + QStringLiteral(" [") + col.unit + QLatin1Char(']');
        row.insert(name, i < values.size() ? jsonOf(values[i]) : QJsonValue());
    }
    return row;
}

QString ControlActivityKey(int gateActivity)
{
    // Maps each GateActivity to its protocol key. None, or an int that is no listed value, gives
    // an empty text.
    switch (GateActivity(gateActivity)) {
    case GateActivity::Move: return QStringLiteral("move");
    case GateActivity::Count: return QStringLiteral("count");
    case GateActivity::TraverseCount: return QStringLiteral("traverse");
    case GateActivity::PeakCenter: return QStringLiteral("peak");
    case GateActivity::Alignment: return QStringLiteral("align");
    case GateActivity::Wavescan: return QStringLiteral("wavescan");
    case GateActivity::PHAScan: return QStringLiteral("phascan");
    case GateActivity::Calibration: return QStringLiteral("calibrate");
    case GateActivity::FaradayMeasure: return QStringLiteral("faraday");
    case GateActivity::Conditions: return QStringLiteral("conditions");
    case GateActivity::Beam: return QStringLiteral("beam");
    case GateActivity::PHASettings: return QStringLiteral("pha");
    case GateActivity::Automation: return QStringLiteral("automation");
    case GateActivity::None: break;
    }
    return QString();
}

// ---- State for requests ----------------------------------------------------------

QJsonArray ControlPositions(Context& c)
{
    QJsonArray motors;
    const Model& md = c.model;
    // Motors are numbered from 1 up to the model's count, capped at MAXMOTOR so the index stays
    // within the motor table.
    for (int m = 1; m <= std::min(md.numberOfMotors(), MAXMOTOR); ++m) {
        const MotorRow& row = md.motors[m];
        const bool spectrometer = md.isSpectrometerMotor(m);
        QJsonObject o{{QStringLiteral("motor"), m},
                      {QStringLiteral("label"), row.label.trimmed()},
                      {QStringLiteral("position"), jsonFloat(row.position)},
                      {QStringLiteral("unit"), spectrometer ? QStringLiteral("spectrometer units") : QStringLiteral("stage units")}};
        // Only spectrometer motors carry a crystal.
        if (spectrometer) o.insert(QStringLiteral("crystal"), row.crystal.trimmed());
        motors.append(o);
    }
    return motors;
}

QJsonObject ControlStatus(Context& c)
{
    const ColumnConditions& k = c.model.column;
    QJsonObject status{
        {QStringLiteral("program_dir"), QDir::toNativeSeparators(c.paths.programDir)},
        {QStringLiteral("version"), c.version},
        {QStringLiteral("interface"), RealTimeInterfaceName(c)},
        {QStringLiteral("motors"), ControlPositions(c)},
        {QStringLiteral("beam"),
         QJsonObject{{QStringLiteral("on"), c.flags.beamOn},
                     {QStringLiteral("last_reading"), valueWithUnit(c.rt.faraday.reading, c.model.limits.beamUnit)}}},
        {QStringLiteral("column"),
         QJsonObject{{QStringLiteral("kilovolts"), valueWithUnit(k.kilovolts, QStringLiteral("kV"))},
                     {QStringLiteral("beam_current"), valueWithUnit(k.beamCurrent, QStringLiteral("nA"))},
                     {QStringLiteral("beam_size"), valueWithUnit(k.beamSize, QStringLiteral("microns"))},
                     {QStringLiteral("takeoff"), valueWithUnit(k.takeoff, QStringLiteral("degrees"))}}},
        {QStringLiteral("busy"), GateBusy(c)},
        {QStringLiteral("stop_requested"), c.flags.stopRequest},
        {QStringLiteral("console_script"), c.flags.scriptRunning},
    };
    // With nothing running, "activity" is null rather than missing.
    const GateActivity a = GateRunning(c);
    if (a == GateActivity::None) {
        status.insert(QStringLiteral("activity"), QJsonValue());
    } else {
        QJsonObject activity{{QStringLiteral("name"), ControlActivityKey(int(a))},
                             {QStringLiteral("text"), GateActivityName(a)}};
        const ActivityProgress& p = c.rt.progress;
        // Progress is sent only when the activity has set it. The fraction is clamped to 0..1 (1.2
        // is sent as 1), and seconds_left is left out while it is negative, which means not known.
        if (p.known) {
            QJsonObject progress{{QStringLiteral("fraction"), std::clamp(p.fraction, 0.0, 1.0)}};
            if (p.secondsLeft >= 0.0) progress.insert(QStringLiteral("seconds_left"), p.secondsLeft);
            activity.insert(QStringLiteral("progress"), progress);
        }
        status.insert(QStringLiteral("activity"), activity);
    }
    return status;
}

// ---- The server ----------------------------------------------------------------

namespace {

// The order of these kinds is the index into kEventNames and Connection::events, so the two must
// stay in step.
enum EventKind { EventLog, EventResult, EventActivity, EventBeam, EventKinds };
const char* const kEventNames[EventKinds] = {"log", "result", "activity", "beam"};

// Events wait in a client's buffer up to this many bytes; beyond it they are
// dropped (and counted). A client that has not read for kSlowSeconds while
// events were dropped is disconnected.
constexpr qint64 kEventBacklog = 256 * 1024;
// How long a client may go without draining its backlog while events are being dropped;
// housekeeping then disconnects it.
constexpr qint64 kSlowMilliseconds = 5000;
// What one request collects for its reply (a long run's log stays in the log).
constexpr qsizetype kMaxLogLines = 10000;
// Lines and rows past these caps are counted in logLeftOut and rowsLeftOut instead of kept.
constexpr qsizetype kMaxRows = 200000;

// The socket's own commands; everything else is the console's command table.
const QStringList kOwnCommands = {QStringLiteral("status"), QStringLiteral("stop"), QStringLiteral("subscribe"),
                                  QStringLiteral("unsubscribe"), QStringLiteral("preflight")};
// Name, argument pattern and help text of each socket command. A help request with no name appends
// these to the table's entries.
const char* const kOwnHelp[][3] = {
    {"status", "", "motors, crystals, beam, column, the running activity and its progress"},
    {"stop", "", "asks the running activity to stop (as Escape does)"},
    {"subscribe", "[log|result|activity|beam ...]", "sends events (default: every kind) until unsubscribe"},
    {"unsubscribe", "[log|result|activity|beam ...]", "stops events (default: every kind)"},
    {"preflight", "FILE", "runs the script FILE (an absolute path) on the simulated twin of this instrument in a "
                          "process of its own and replies with its report and exit status; the instrument is not "
                          "touched"},
};
// Commands of the table that change nothing and may run while something runs.
bool answersWhileBusy(const QString& name) { return name == QLatin1String("help") || name == QLatin1String("wait"); }

// Messages of a control request's command: answered with their defaults (as in
// the console), never shown in a box, and said in the log.
class ControlUi : public ScriptedUi {
public:
    // Uses ScriptedUi's default answer and writes the box's title and text to the log on one line.
    // The chosen answer is added only when the box has buttons other than OK.
    explicit ControlUi(Context& c) : ScriptedUi(false), c_(c) {}
    int msgBox(const QString& text, int style, const QString& title) override
    {
        const int answer = ScriptedUi::msgBox(text, style, title);
        QString line = QStringLiteral("Control request, ") + title + QStringLiteral(": ") + QString(text).simplified();
        if (Mb::buttons(style) != Mb::OKOnly) line += QStringLiteral(" (answered ") + Mb::answerName(answer) + QLatin1Char(')');
        IOWriteLog(c_, line);
        return answer;
    }

private:
    Context& c_;
};

// One client. Handlers capture its serial rather than a pointer, so a connection already removed
// is found missing in connections_.
struct Connection {
    quint64 serial = 0;
    QLocalSocket* socket = nullptr;
    QByteArray buffer;
    // Cleared at the next newline, which ends the over-long line being skipped.
    bool discarding = false;       // inside a line longer than kControlMaxLine
    bool events[EventKinds] = {};  // subscribed kinds
    long dropped = 0;              // events dropped since the client last read
    // Started at the first dropped event and invalidated when the dropped notice is written;
    // housekeeping compares it with kSlowMilliseconds.
    QElapsedTimer dropping;        // valid while events are being dropped
    // The peer's process id from its credentials, used only in log lines.
    qint64 pid = 0;
};

// One console-table command from arrival to reply. It goes into held_, runs under enter/leave,
// and, if it leaves an activity running, waits in awaiting_ until finish.
struct Request {
    quint64 connection = 0;
    QJsonValue id;
    ScriptCommand cmd;
    // Counters taken when the command starts, so replyResult can tell whether a report or a stop
    // happened during this request.
    long reportedBefore = 0;
    long stopsBefore = 0;
    // Left by a command that starts an activity: afterTick runs after each tick, and finish runs
    // once the activity has ended.
    std::optional<ScriptFollow> follow;
    bool endSeen = false;   // a notification found nothing running
    bool endError = false;  // the error flag then (what the console's wait would have seen)
    QStringList log;
    long logLeftOut = 0;
    QJsonArray rows;
    long rowsLeftOut = 0;
    QStringList output;
    // Set by the socket's stop command. replyResult then blames the stop if nothing else explains
    // the failure.
    bool stopAsked = false;  // a stop request came while it ran
};

}  // namespace

// Owns the listening socket, the connections keyed by serial and the two request queues. At most
// one request is running_ at a time, and only that one gets the program's messages and prints
// through ui_ and the print hook.
class ControlServer : public QObject {
public:
    explicit ControlServer(Context& c);
    ~ControlServer() override;
    bool listen(const QString& path, QString& error);
    // Every open request gets an error reply; every connection closes.
    void close(const QString& why);
    // Counters copied out by ControlStatistics.
    ControlStats stats;

private:
    void accept();
    void readFrom(quint64 serial);
    void dropConnection(quint64 serial);
    void handleLine(Connection& conn, const QByteArray& line);
    void send(quint64 serial, const QByteArray& line);
    void reply(const Request& r, bool ok, const QJsonObject& data, const QString& error);
    void event(EventKind kind, const QJsonObject& o);
    void writeEvent(Connection& conn, const QByteArray& line);
    void housekeeping();
    // Runs what is held and ends what has finished, when the moment allows.
    void pump();
    // With the default, a pump that cannot run yet tries again after 20 ms.
    void schedulePump(int ms = 20);
    bool mayRunNow() const;
    void run(std::unique_ptr<Request> r);
    void finish(std::unique_ptr<Request> r);
    void replyResult(const Request& r, bool ok);
    // Around a request's own code: its messages, prints and the detached wait.
    void enter(Request& r);
    void leave();
    // After each GateNotify (afterTick of the running commands), and now and
    // then: the activity and the beam as they stand now.
    void observe(bool notified = true);
    void onLog(const QString& block);
    void onResult(const QString& kind, const ResultsColumns& columns, const QVariantList& values);
    template <typename F> void forEachOpen(F f);
    // The socket's preflight command: one at a time, in a child process.
    void startPreflight(Connection& conn, const ControlRequest& q);
    void stopPreflight(const QString& why);

    Context& c_;
    QLocalServer server_;
    QString path_;
    quint64 nextSerial_ = 1;
    // Erasing an entry destroys its Connection, so code that holds a Connection& across a call
    // that may drop it checks the map again.
    std::map<quint64, std::unique_ptr<Connection>> connections_;
    // held_: parsed commands not yet run, in arrival order. awaiting_: commands that ran and whose
    // activity still goes, in the order they started.
    std::deque<std::unique_ptr<Request>> held_;
    std::deque<std::unique_ptr<Request>> awaiting_;
    // The request whose code is on the stack between enter and leave; null otherwise.
    Request* running_ = nullptr;
    bool closed_ = false;
    ControlUi ui_;
    QTimer pumpTimer_;
    QTimer housekeepingTimer_;
    // What the events last said.
    GateActivity seenActivity_ = GateActivity::None;
    long seenStops_ = 0;
    bool seenBeam_ = false;
    // The preflight running for a connection (none: null) and whom it answers.
    QPointer<QProcess> preflight_;
    // Serials start at 1, so 0 can mean no preflight.
    quint64 preflightConnection_ = 0;  // 0: no preflight runs
    QJsonValue preflightId_;
    // Number of the latest preflight. A callback from an earlier run sees a different number and
    // does nothing.
    quint64 preflightRuns_ = 0;
};

ControlServer::ControlServer(Context& c) : c_(c), ui_(c)
{
    // Single-shot: schedulePump restarts it each time work remains.
    pumpTimer_.setSingleShot(true);
    connect(&pumpTimer_, &QTimer::timeout, this, [this] { pump(); });
    // Every 500 ms, from a successful listen until close: observe plus the checks on slow readers.
    housekeepingTimer_.setInterval(500);
    connect(&housekeepingTimer_, &QTimer::timeout, this, [this] { housekeeping(); });
    connect(&server_, &QLocalServer::newConnection, this, [this] { accept(); });
    connect(&c_, &Context::gateNotified, this, [this] { observe(true); });
    // Each of these hooks holds one observer. The server installs itself here and clears them in
    // close and in its destructor.
    c_.log.observer = [this](const QString& block) { onLog(block); };
    c_.results.observer = [this](const QString& kind, const ResultsColumns& columns, const QVariantList& values) {
        onResult(kind, columns, values);
    };
    // Starts from the present state, so the first observe reports only changes made after the
    // server was built.
    seenActivity_ = GateActivityRunning(c_);
    seenStops_ = c_.gate.stops;
    seenBeam_ = c_.flags.beamOn;
}

ControlServer::~ControlServer()
{
    // If ControlStop kept this server for later deletion, the pointer is cleared so ControlEnd
    // does not delete it a second time.
    if (c_.control.ending == this) c_.control.ending = nullptr;
    c_.log.observer = nullptr;
    c_.results.observer = nullptr;
    // Destroyed while a request's code is entered: the UI override and print hook are put back.
    if (running_) leave();
    // An empty reason stops the preflight without sending any reply.
    stopPreflight(QString());
    for (auto& [serial, conn] : connections_) {
        // Signals are cut before abort, so the disconnected signal cannot queue dropConnection on
        // a server that is going.
        conn->socket->disconnect(this);
        conn->socket->abort();
        delete conn->socket;
    }
    connections_.clear();
    server_.close();
    if (!path_.isEmpty()) QFile::remove(path_);
}

namespace {

// The folder exists, is a real folder of this user and no one else's (made 0700).
bool prepareFolder(const QString& folder, QString& error)
{
    // Makes the folder private to the user (0700); a folder that already exists is accepted here
    // and checked below.
    const QByteArray f = QFile::encodeName(folder);
    if (::mkdir(f.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("the folder %1 cannot be made (%2)").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder fails the S_ISDIR
    // test.
    if (::lstat(f.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    if (st.st_uid != getuid()) {
        error = QStringLiteral("the folder %1 belongs to another user").arg(folder);
        return false;
    }
    // A folder of this user with other permissions is set to 0700; a failing chmod refuses the
    // folder.
    if ((st.st_mode & 0777) != 0700 && ::chmod(f.constData(), 0700) != 0) {
        error = QStringLiteral("the folder %1 cannot be made private (%2)").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

}  // namespace

bool ControlServer::listen(const QString& path, QString& error)
{
    const QByteArray p = QFile::encodeName(path);
    // The path must be at most sizeof(sun_path) - 1 bytes, since the name needs room for its
    // terminating zero.
    if (size_t(p.size()) >= sizeof(sockaddr_un::sun_path)) {
        error = QStringLiteral("its path is too long (%1 bytes, at most %2): %3")
                    .arg(p.size())
                    .arg(sizeof(sockaddr_un::sun_path) - 1)
                    .arg(path);
        return false;
    }
    if (!prepareFolder(QFileInfo(path).absolutePath(), error)) return false;
    // A socket left by a copy that has ended (the single-instance lock says no
    // copy runs on this program directory) is removed; anything else is left alone.
    struct stat st {};
    // Only a socket owned by this user is unlinked; a plain file, a link or another user's socket
    // leaves the path refused.
    if (::lstat(p.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode) || st.st_uid != getuid() || ::unlink(p.constData()) != 0) {
            error = QStringLiteral("%1 is in the way").arg(path);
            return false;
        }
    }
    // accept takes every pending connection and sends those past the limit a refusal line.
    server_.setMaxPendingConnections(kControlMaxConnections + 2);
    if (!server_.listen(path)) {
        error = server_.errorString();
        return false;
    }
    // path_ is set before the chmod, so if the chmod fails the destructor still removes the socket
    // file.
    path_ = path;
    if (::chmod(p.constData(), 0600) != 0) {
        error = QStringLiteral("the socket cannot be made private (%1)").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    housekeepingTimer_.start();
    return true;
}

void ControlServer::close(const QString& why)
{
    // A second close does nothing.
    if (closed_) return;
    closed_ = true;
    // With the observers, the gate signal and the listening socket gone, no new events, log copies
    // or connections reach the closing server.
    c_.log.observer = nullptr;
    c_.results.observer = nullptr;
    disconnect(&c_, nullptr, this, nullptr);
    server_.close();
    if (!path_.isEmpty()) QFile::remove(path_);
    path_.clear();
    // A command whose activity still runs: what it keeps (a wrapped stop
    // routine, a mode it switched) is put back; the activity itself is left to
    // the shutdown's own stop.
    while (!awaiting_.empty()) {
        std::unique_ptr<Request> r = std::move(awaiting_.front());
        awaiting_.pop_front();
        if (!running_) {
            enter(*r);
            if (r->follow && r->follow->finish) r->follow->finish(false);
            leave();
        }
        reply(*r, false, QJsonObject(), why);
    }
    // Held commands never ran, so they only get the reason as an error.
    while (!held_.empty()) {
        reply(*held_.front(), false, QJsonObject(), why);
        held_.pop_front();
    }
    stopPreflight(why);
    // Flushed and closed gracefully, so the error replies written above reach the clients.
    for (auto& [serial, conn] : connections_) {
        conn->socket->flush();
        conn->socket->disconnectFromServer();
    }
    pumpTimer_.stop();
    housekeepingTimer_.stop();
}

void ControlServer::accept()
{
    // Takes every connection queued since the last signal, not only one.
    while (QLocalSocket* s = server_.nextPendingConnection()) {
        // Only the same user: the peer's credentials, taken when it connected.
        struct ucred cred {};
        socklen_t len = sizeof cred;
        const int fd = int(s->socketDescriptor());
        // SO_PEERCRED gives the user and process as they were at connect time. A peer whose
        // credentials cannot be read is refused just like a peer of another user.
        const bool known = fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
        if (!known || cred.uid != getuid()) {
            ++stats.refusedPeers;
            IOWriteLog(c_, known ? QStringLiteral("Control socket: refused a connection of user id %1 (process %2)")
                                       .arg(cred.uid)
                                       .arg(cred.pid)
                                 : QStringLiteral("Control socket: refused a connection whose user is unknown"));
            s->abort();
            s->deleteLater();
            continue;
        }
        // Past the limit, or after close, the client gets one reply line with a null id and is
        // disconnected. The socket deletes itself on disconnect because no Connection holds it.
        if (closed_ || connections_.size() >= size_t(kControlMaxConnections)) {
            ++stats.refusedFull;
            s->write(ControlReplyLine(QJsonValue(), false, QJsonObject(),
                                      closed_ ? QStringLiteral("the program is ending")
                                              : QStringLiteral("too many control connections (at most %1)").arg(kControlMaxConnections)));
            s->flush();
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromServer();
            continue;
        }
        auto conn = std::make_unique<Connection>();
        const quint64 serial = nextSerial_++;
        conn->serial = serial;
        conn->socket = s;
        conn->pid = cred.pid;
        // Parented to the server, so sockets still open go with it.
        s->setParent(this);
        connect(s, &QLocalSocket::readyRead, this, [this, serial] { readFrom(serial); });
        // Queued, so dropConnection runs later from the event loop and never from inside the call
        // that made the socket disconnect.
        connect(s, &QLocalSocket::disconnected, this, [this, serial] { dropConnection(serial); }, Qt::QueuedConnection);
        connections_[serial] = std::move(conn);
        ++stats.connections;
        // Bytes that arrived together with the connection produce no readyRead of their own, so
        // they are read now.
        readFrom(serial);  // what came with the connection
    }
}

void ControlServer::dropConnection(quint64 serial)
{
    auto it = connections_.find(serial);
    if (it == connections_.end()) return;
    // The socket may be in the middle of one of its own signals, so it is deleted later rather
    // than at once.
    it->second->socket->disconnect(this);
    it->second->socket->deleteLater();
    connections_.erase(it);
    // Nobody is left to read the report.
    if (preflightConnection_ == serial) stopPreflight(QString());
}

void ControlServer::readFrom(quint64 serial)
{
    auto it = connections_.find(serial);
    if (it == connections_.end()) return;
    Connection& conn = *it->second;
    // Everything available is appended; the loop then takes off complete lines one at a time.
    conn.buffer += conn.socket->readAll();
    for (;;) {
        const qsizetype nl = conn.buffer.indexOf('\n');
        if (nl < 0) {
            // No newline yet and more than kControlMaxLine bytes: one error reply with a null id,
            // then the buffer is emptied. With a limit L, 1.5 L bytes without a newline get the
            // reply; the following bytes up to the newline are skipped, and the line after that is
            // handled normally.
            if (conn.buffer.size() > kControlMaxLine) {
                // The line goes on past the limit: answered once, the rest of it skipped.
                if (!conn.discarding)
                    send(serial, ControlReplyLine(QJsonValue(), false, QJsonObject(),
                                                  QStringLiteral("request line longer than %1 bytes").arg(kControlMaxLine)));
                conn.discarding = true;
                conn.buffer.clear();
            }
            break;
        }
        QByteArray line = conn.buffer.left(nl);
        conn.buffer.remove(0, nl + 1);
        if (conn.discarding) {
            conn.discarding = false;
            continue;
        }
        // Lines ended with CR LF are accepted.
        if (line.endsWith('\r')) line.chop(1);
        // A whole line longer than the limit that arrived in one read, with its newline, is
        // refused here.
        if (line.size() > kControlMaxLine) {
            send(serial, ControlReplyLine(QJsonValue(), false, QJsonObject(),
                                          QStringLiteral("request line longer than %1 bytes").arg(kControlMaxLine)));
            continue;
        }
        // Blank lines get no reply.
        if (line.trimmed().isEmpty()) continue;
        handleLine(conn, line);
        // The connection may have gone while the request was answered.
        if (connections_.find(serial) == connections_.end()) return;
    }
}

void ControlServer::send(quint64 serial, const QByteArray& line)
{
    auto it = connections_.find(serial);
    if (it == connections_.end()) return;
    QLocalSocket* s = it->second->socket;
    // A reply for a client that has disconnected is dropped without notice.
    if (s->state() != QLocalSocket::ConnectedState) return;
    s->write(line);
    s->flush();
}

void ControlServer::reply(const Request& r, bool ok, const QJsonObject& data, const QString& error)
{
    send(r.connection, ControlReplyLine(r.id, ok, data, error));
}

void ControlServer::handleLine(Connection& conn, const QByteArray& line)
{
    ControlRequest q;
    const QString problem = ControlParseRequest(line, q);
    // q.id stays undefined when parsing failed before the id, and the reply then carries a null
    // id.
    auto answer = [&](bool ok, const QJsonObject& data, const QString& error) {
        send(conn.serial, ControlReplyLine(q.id, ok, data, error));
    };
    if (!problem.isEmpty()) return answer(false, QJsonObject(), problem);

    // The socket's own commands answer at once, from the program's state, even inside a wait.
    if (q.cmd == QLatin1String("status")) {
        if (!q.args.isEmpty()) return answer(false, QJsonObject(), QStringLiteral("status takes no arguments"));
        return answer(true, ControlStatus(c_), QString());
    }
    if (q.cmd == QLatin1String("stop")) {
        if (!q.args.isEmpty()) return answer(false, QJsonObject(), QStringLiteral("stop takes no arguments"));
        // Read before the escape, so the reply names the activity that was asked to stop.
        const GateActivity a = GateRunning(c_);
        RealTimeStatusEscape(c_);
        // Only running and awaiting requests are marked; held ones are answered below.
        forEachOpen([](Request& r) { r.stopAsked = true; });
        IOWriteLog(c_, QStringLiteral("Stop requested through the control socket"));
        // A command held for the end of a wait is not run after a stop.
        while (!held_.empty()) {
            reply(*held_.front(), false, QJsonObject(), QStringLiteral("stop requested before the command ran"));
            held_.pop_front();
        }
        return answer(true, QJsonObject{{QStringLiteral("stopping"), a == GateActivity::None ? QJsonValue() : ControlActivityKey(int(a))}},
                      QString());
    }
    if (q.cmd == QLatin1String("preflight")) return startPreflight(conn, q);
    if (q.cmd == QLatin1String("subscribe") || q.cmd == QLatin1String("unsubscribe")) {
        // Kind names match in any case. One unknown name refuses the whole request and changes
        // nothing. With no arguments, every kind is switched.
        bool kinds[EventKinds] = {};
        for (const QString& a : q.args) {
            int k = 0;
            while (k < EventKinds && a.compare(QLatin1String(kEventNames[k]), Qt::CaseInsensitive) != 0) ++k;
            if (k == EventKinds)
                return answer(false, QJsonObject(),
                              QStringLiteral("no event kind \"%1\" (log, result, activity, beam)").arg(a));
            kinds[k] = true;
        }
        const bool on = q.cmd == QLatin1String("subscribe");
        QJsonArray now;
        // The reply lists the kinds now on. For example, after "subscribe", an "unsubscribe log"
        // answers ["result", "activity", "beam"].
        for (int k = 0; k < EventKinds; ++k) {
            if (q.args.isEmpty() || kinds[k]) conn.events[k] = on;
            if (conn.events[k]) now.append(QLatin1String(kEventNames[k]));
        }
        return answer(true, QJsonObject{{QStringLiteral("events"), now}}, QString());
    }

    ScriptCommand cmd;
    cmd.name = q.cmd;
    cmd.args = q.args;
    const ScriptEntry* e = ScriptFindEntry(cmd.name);
    if (!e) return answer(false, QJsonObject(), QStringLiteral("unknown command \"%1\"").arg(q.cmd));
    // Arguments are checked before queuing, so a malformed command is answered at once and never
    // waits in held_.
    const QString wrong = ScriptCheck(c_, cmd);
    if (!wrong.isEmpty()) return answer(false, QJsonObject(), wrong);
    // help is answered here and never queued. The socket's own commands are added only when no
    // name is asked for, so "help status" lists only table entries of that name.
    if (cmd.name == QLatin1String("help")) {
        // The table's own help, with the socket's commands beside it.
        const QString name = cmd.args.isEmpty() ? QString() : cmd.args[0].toLower();
        QJsonArray commands;
        for (const ScriptEntry& entry : ScriptTable())
            if (name.isEmpty() || entry.name == name)
                commands.append(QJsonObject{{QStringLiteral("name"), entry.name},
                                            {QStringLiteral("args"), entry.args},
                                            {QStringLiteral("help"), entry.help}});
        for (const auto& own : kOwnHelp)
            if (name.isEmpty())
                commands.append(QJsonObject{{QStringLiteral("name"), QLatin1String(own[0])},
                                            {QStringLiteral("args"), QLatin1String(own[1])},
                                            {QStringLiteral("help"), QLatin1String(own[2])}});
        return answer(true, QJsonObject{{QStringLiteral("text"), ScriptHelpText(name)}, {QStringLiteral("commands"), commands}},
                      QString());
    }
    // While a console script runs, every table command other than help is refused here, before
    // queuing.
    if (c_.flags.scriptRunning)
        return answer(false, QJsonObject(),
                      QStringLiteral("A console script is running. Only status, help, stop and subscribe are answered "
                                     "until it has ended."));
    auto r = std::make_unique<Request>();
    r->connection = conn.serial;
    r->id = q.id;
    r->cmd = cmd;
    // Counts the commands that arrived during a wait and so must wait for the pump.
    if (GateInWait(c_)) ++stats.held;
    held_.push_back(std::move(r));
    // Run from the event loop, never from inside this reading (which may itself be inside a wait).
    schedulePump(0);
}

// A loop level above 1 means a nested event loop, such as a modal window's, is running on top of
// the main one.
bool ControlServer::mayRunNow() const
{
    // Never inside a wait, a step, an operation, an ending or a modal window's
    // loop (their work is on the stack below), nor inside another request.
    return !closed_ && !running_ && !GateInWait(c_) && c_.gate.owned == 0 && c_.gate.operations == 0 &&
           c_.gate.ending == GateActivity::None && !GateStepping(c_) && !c_.rt.tickTiming.inTick &&
           QThread::currentThread()->loopLevel() <= 1;
}

void ControlServer::schedulePump(int ms)
{
    // No timer runs when nothing is queued. A running timer is restarted only if it would fire
    // later than asked: with 15 ms left, schedulePump(0) restarts it, while schedulePump(20)
    // leaves it.
    if (closed_ || (held_.empty() && awaiting_.empty())) return;
    if (!pumpTimer_.isActive() || pumpTimer_.remainingTime() > ms) pumpTimer_.start(ms);
}

void ControlServer::pump()
{
    if (closed_) return;
    // Cannot run yet: try again in 20 ms.
    if (!mayRunNow()) return schedulePump();
    // Commands whose activity has ended reply first (they came first).
    while (!awaiting_.empty() && !c_.flags.anyAcquisition()) {
        std::unique_ptr<Request> done = std::move(awaiting_.front());
        awaiting_.pop_front();
        finish(std::move(done));
        if (closed_ || !mayRunNow()) return schedulePump();
    }
    while (!held_.empty()) {
        std::unique_ptr<Request> r = std::move(held_.front());
        held_.pop_front();
        run(std::move(r));
        // Each run can start an activity or open a loop, so the condition is checked again before
        // the next held command.
        if (closed_ || !mayRunNow()) break;
    }
    schedulePump();
}

void ControlServer::enter(Request& r)
{
    // Must be paired with leave. Until then the request's messages go to ui_ and its prints into
    // its output.
    running_ = &r;
    c_.setUiOverride(&ui_);
    c_.script.print = [&r](const QString& text) { r.output << text; };
}

void ControlServer::leave()
{
    // The flush comes before running_ is cleared, so the log observer still copies these lines
    // into this request.
    IODumpLog(c_);  // what it wrote reaches its reply
    c_.script.print = nullptr;
    c_.script.detached = false;
    c_.setUiOverride(nullptr);
    ui_.prompts.clear();
    running_ = nullptr;
}

void ControlServer::run(std::unique_ptr<Request> r)
{
    // As an operator's action: refused while anything runs, unless it changes nothing.
    if (!answersWhileBusy(r->cmd.name) && !GateMayAct(c_)) {
        const QString why = GateRefusalText(c_);
        ++c_.gate.refusals;
        c_.gate.lastRefusal = why;
        return reply(*r, false, QJsonObject(), why);
    }
    r->reportedBefore = c_.log.reported;
    r->stopsBefore = c_.gate.stops;
    IOWriteLog(c_, QStringLiteral("Control request: ") + (QStringList{r->cmd.name} + r->cmd.args).join(QLatin1Char(' ')));
    const ScriptEntry* e = ScriptFindEntry(r->cmd.name);
    enter(*r);
    // The command runs detached: any ScriptFollow it leaves in c_.script.follow is moved into the
    // request rather than waited for here.
    c_.script.detached = true;
    c_.script.follow.reset();
    // Cleared so the result reflects only this command.
    c_.ierror = false;
    // An entry with no run routine counts as a failure.
    const bool ok = e && e->run && e->run(c_, r->cmd, false);
    r->follow = std::move(c_.script.follow);
    c_.script.follow.reset();
    leave();
    if (r->follow) {
        // The reply comes when the activity it started has ended.
        awaiting_.push_back(std::move(r));
        // The activity's start is announced at once, not at the next tick.
        observe();
        return schedulePump();
    }
    replyResult(*r, ok);
}

void ControlServer::finish(std::unique_ptr<Request> r)
{
    enter(*r);
    // Restores the error flag observe saw when the end was first noticed, so finish sees what the
    // console's wait would have seen.
    c_.ierror = r->endError;
    // With no finish routine, the command succeeded.
    const bool ok = r->follow->finish ? r->follow->finish(true) : true;
    leave();
    replyResult(*r, ok);
}

void ControlServer::replyResult(const Request& r, bool ok)
{
    IODumpLog(c_);  // its last lines reach the log, the events and the reply first
    // Every reply carries the motor positions; the log is always present even when empty, the
    // other parts only when they have content.
    QJsonObject data{{QStringLiteral("positions"), ControlPositions(c_)}};
    if (!r.rows.isEmpty()) data.insert(QStringLiteral("rows"), r.rows);
    if (r.rowsLeftOut) data.insert(QStringLiteral("rows_left_out"), qint64(r.rowsLeftOut));
    if (!r.output.isEmpty()) data.insert(QStringLiteral("output"), r.output.join(QLatin1Char('\n')));
    data.insert(QStringLiteral("log"), QJsonArray::fromStringList(r.log));
    if (r.logLeftOut) data.insert(QStringLiteral("log_left_out"), qint64(r.logLeftOut));
    QString error;
    if (!ok) {
        // The program's own message: what it reported, why the activity
        // stopped, or what the command printed last.
        if (c_.log.reported != r.reportedBefore && !c_.log.lastReported.isEmpty()) {
            error = c_.log.lastReported;
            data.insert(QStringLiteral("routine"), c_.log.lastReportedTitle);
        } else if (c_.gate.stops != r.stopsBefore && !c_.gate.lastStopReason.isEmpty()) {
            error = c_.gate.lastStopReason;
        } else if (r.stopAsked || c_.flags.stopRequest) {
            // Stopped before its activity had begun (inside the start's own waits).
            error = QStringLiteral("stop requested");
        } else if (!r.output.isEmpty()) {
            error = r.output.last();
        } else {
            error = r.cmd.name + QStringLiteral(" failed");
        }
        // The flag is cleared so this failure does not carry into the next request or operator
        // action.
        c_.ierror = false;
    }
    reply(r, ok, data, error);
}

// The preflight runs whatever runs here (it touches neither the instrument
// nor the program directory) and replies when the child has ended.
void ControlServer::startPreflight(Connection& conn, const ControlRequest& q)
{
    auto answer = [&](bool ok, const QJsonObject& data, const QString& error) {
        send(conn.serial, ControlReplyLine(q.id, ok, data, error));
    };
    // Exactly one argument, the path.
    if (q.args.size() != 1)
        return answer(false, QJsonObject(), QStringLiteral("preflight takes one argument: the script file's absolute path"));
    const QString file = q.args[0];
    // The client's working folder is not this program's: a relative path would name another file.
    if (!QDir::isAbsolutePath(file))
        return answer(false, QJsonObject(), QStringLiteral("give the script file's absolute path, not \"%1\"").arg(file));
    const QFileInfo info(file);
    // Checked here, so a missing or unreadable file is answered at once without starting a child
    // process.
    if (!info.isFile() || !info.isReadable())
        return answer(false, QJsonObject(), QStringLiteral("no script file %1 can be read").arg(file));
    // One preflight at a time over all connections; others are refused rather than queued.
    if (preflightConnection_ != 0)
        return answer(false, QJsonObject(), QStringLiteral("a preflight is already running; ask again when it has replied"));
    IOWriteLog(c_, QStringLiteral("Control request: preflight ") + file);
    const quint64 run = ++preflightRuns_;
    preflightConnection_ = conn.serial;
    preflightId_ = q.id;
    QPointer<ControlServer> self(this);
    // c_.control.programPath, when set, is the program started in place of this executable.
    const QString program =
        c_.control.programPath.isEmpty() ? QCoreApplication::applicationFilePath() : c_.control.programPath;
    preflight_ = PreflightStart(program, file, this, [self, run, file](const PreflightResult& r) {
        // Does nothing if the server has gone, a newer run has started or the preflight was
        // stopped.
        if (!self || self->preflightRuns_ != run || self->preflightConnection_ == 0) return;
        QJsonObject data{{QStringLiteral("script"), file},
                         {QStringLiteral("report"), r.report},
                         {QStringLiteral("messages"), r.messages}};
        // The exit status is included only when it is not negative.
        if (r.status >= 0) data.insert(QStringLiteral("status"), r.status);
        // The reply succeeds exactly when the result has no failure text; the slot is then free
        // for the next preflight.
        self->send(self->preflightConnection_, ControlReplyLine(self->preflightId_, r.failure.isEmpty(), data, r.failure));
        self->preflightConnection_ = 0;
        self->preflightId_ = QJsonValue();
        self->preflight_ = nullptr;
    }, 600.0, c_.paths.programDir);
}

// Stops a preflight nobody will read (why: the reply it gets, none when empty).
void ControlServer::stopPreflight(const QString& why)
{
    // Only a non-empty reason is sent to the waiting client.
    if (preflightConnection_ != 0 && !why.isEmpty())
        send(preflightConnection_, ControlReplyLine(preflightId_, false, QJsonObject(), why));
    preflightConnection_ = 0;
    preflightId_ = QJsonValue();
    if (!preflight_) return;
    PreflightStop(preflight_);
    // The child ends its run on its own (and removes its folder); its process
    // object outlives this server and goes when the child has gone.
    preflight_->setParent(nullptr);
    preflight_ = nullptr;
}

template <typename F> void ControlServer::forEachOpen(F f)
{
    // The request whose code is entered comes first, then each awaiting one it is not. Held
    // requests get no log lines or rows.
    if (running_) f(*running_);
    for (auto& r : awaiting_)
        if (r.get() != running_) f(*r);
}

void ControlServer::onLog(const QString& block)
{
    // Blocks use CR LF. "a\r\nb\r\n" splits into "a", "b" and "", and the empty text after the
    // last line end is skipped.
    const QStringList lines = block.split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& l = lines[i];
        if (i == lines.size() - 1 && l.isEmpty()) break;  // after the last line's end
        forEachOpen([&](Request& r) {
            // Past kMaxLogLines a request only counts the lines it misses.
            if (r.log.size() < kMaxLogLines) r.log << l;
            else ++r.logLeftOut;
        });
        event(EventLog, QJsonObject{{QStringLiteral("event"), QStringLiteral("log")}, {QStringLiteral("line"), l}});
    }
}

void ControlServer::onResult(const QString& kind, const ResultsColumns& columns, const QVariantList& values)
{
    // Time comes from the context's clock, so it is virtual time under a VirtualClock.
    const QJsonObject row = ControlResultRow(kind, c_.clock().nowDateTime(), columns, values);
    forEachOpen([&](Request& r) {
        if (r.rows.size() < kMaxRows) r.rows.append(row);
        else ++r.rowsLeftOut;
    });
    event(EventResult, QJsonObject{{QStringLiteral("event"), QStringLiteral("result")}, {QStringLiteral("row"), row}});
}

void ControlServer::observe(bool notified)
{
    if (closed_) return;
    // After every tick: what a running command does then (the console's afterTick).
    for (auto& r : awaiting_) {
        // Called from housekeeping (notified false), no afterTick runs and end detection is left
        // to GateNotify.
        if (!notified) break;
        if (r->follow && r->follow->afterTick) r->follow->afterTick();
        // endSeen marks the first moment with no acquisition, and endError keeps the error flag of
        // that moment. An acquisition seen running again clears the mark.
        if (c_.flags.anyAcquisition()) {
            r->endSeen = false;
        } else if (!r->endSeen) {
            r->endSeen = true;
            r->endError = c_.ierror;
        }
    }
    const GateActivity now = GateActivityRunning(c_);
    if (now != seenActivity_) {
        if (seenActivity_ != GateActivity::None) {
            // Stopped rather than finished when the gate's stop count changed since the last
            // change of activity. For example, 4 then and 5 now gives "stopped" with the last stop
            // reason.
            const bool stopped = c_.gate.stops != seenStops_;
            QJsonObject o{{QStringLiteral("event"), QStringLiteral("activity")},
                          {QStringLiteral("state"), stopped ? QStringLiteral("stopped") : QStringLiteral("finished")},
                          {QStringLiteral("activity"), ControlActivityKey(int(seenActivity_))}};
            if (stopped) o.insert(QStringLiteral("reason"), c_.gate.lastStopReason);
            event(EventActivity, o);
        }
        // Going straight from one activity to another gives two events: the old one's end, then
        // the new one's start.
        if (now != GateActivity::None)
            event(EventActivity, QJsonObject{{QStringLiteral("event"), QStringLiteral("activity")},
                                             {QStringLiteral("state"), QStringLiteral("started")},
                                             {QStringLiteral("activity"), ControlActivityKey(int(now))}});
        seenActivity_ = now;
        seenStops_ = c_.gate.stops;
    }
    if (c_.flags.beamOn != seenBeam_) {
        seenBeam_ = c_.flags.beamOn;
        event(EventBeam, QJsonObject{{QStringLiteral("event"), QStringLiteral("beam")}, {QStringLiteral("on"), seenBeam_}});
    }
    // Requests that are waiting get a pump try after each observation.
    if (!awaiting_.empty() || !held_.empty()) schedulePump();
}

void ControlServer::event(EventKind kind, const QJsonObject& o)
{
    QByteArray line;
    for (auto& [serial, conn] : connections_) {
        if (!conn->events[kind]) continue;
        // The line is made only once, and only if some connection subscribed to this kind.
        if (line.isEmpty()) line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
        writeEvent(*conn, line);
    }
}

void ControlServer::writeEvent(Connection& conn, const QByteArray& line)
{
    QLocalSocket* s = conn.socket;
    if (s->state() != QLocalSocket::ConnectedState) return;
    // With more than kEventBacklog bytes unwritten the event is dropped, and the first drop starts
    // the dropping timer.
    if (s->bytesToWrite() > kEventBacklog) {
        // A client that does not read never holds the program up: its events are dropped.
        if (conn.dropped++ == 0) conn.dropping.start();
        ++stats.droppedEvents;
        return;
    }
    // Before the next event that fits, the client gets a "dropped" line with the count.
    if (conn.dropped > 0) {
        const QJsonObject notice{{QStringLiteral("event"), QStringLiteral("dropped")}, {QStringLiteral("count"), qint64(conn.dropped)}};
        s->write(QJsonDocument(notice).toJson(QJsonDocument::Compact) + '\n');
        conn.dropped = 0;
        conn.dropping.invalidate();
    }
    s->write(line);
    s->flush();
}

void ControlServer::housekeeping()
{
    observe(false);
    std::vector<quint64> slow;
    for (auto& [serial, conn] : connections_) {
        // Drained to half the backlog: the client gets the dropped notice now, without waiting for
        // an event. Still dropping after kSlowMilliseconds: it is disconnected below.
        if (conn->dropped > 0 && conn->socket->bytesToWrite() <= kEventBacklog / 2) {
            // It reads again: it learns how many events it missed.
            const QJsonObject notice{{QStringLiteral("event"), QStringLiteral("dropped")}, {QStringLiteral("count"), qint64(conn->dropped)}};
            conn->socket->write(QJsonDocument(notice).toJson(QJsonDocument::Compact) + '\n');
            conn->socket->flush();
            conn->dropped = 0;
            conn->dropping.invalidate();
        } else if (conn->dropped > 0 && conn->dropping.isValid() && conn->dropping.elapsed() > kSlowMilliseconds) {
            slow.push_back(serial);
        }
    }
    // Collected first, so the map is not changed while it is being walked.
    for (quint64 serial : slow) {
        Connection& conn = *connections_[serial];
        ++stats.slowDisconnects;
        IOWriteLog(c_, QStringLiteral("Control socket: disconnected a client (process %1) that stopped reading; "
                                      "%2 events were dropped")
                           .arg(conn.pid)
                           .arg(conn.dropped));
        // Dropped at once rather than through the queued disconnected signal; that signal then
        // finds no entry.
        conn.socket->abort();
        dropConnection(serial);
    }
}

// ---- Starting and stopping ---------------------------------------------------------

void ControlStart(Context& c)
{
    // A second start does nothing while a server exists.
    if (c.control.server) return;
    if (!c.settings.ControlSocket) {
        IOWriteLog(c, QStringLiteral("Control socket: off (ControlSocket=0 in MIRANTEX.INI)"));
        IODumpLog(c);
        return;
    }
    const QString path = ControlPath(c.paths.programDir);
    auto server = std::make_unique<ControlServer>(c);
    QString error;
    // On failure the server is destroyed, which removes a socket file it made. The program goes on
    // without a socket and only logs why.
    if (!server->listen(path, error)) {
        server.reset();
        IOWriteLog(c, QStringLiteral("Control socket: not available, ") + error);
        IODumpLog(c);
        return;
    }
    // The context holds the raw pointer from here; ControlStop or ControlEnd deletes it.
    c.control.server = server.release();
    c.control.path = path;
    IOWriteLog(c, QStringLiteral("Control socket: ") + path);
    IODumpLog(c);
}

void ControlStop(Context& c)
{
    ControlServer* s = c.control.server;
    if (!s) return;
    // Close answers every open request and preflight before the server leaves the context.
    s->close(QStringLiteral("the program is ending"));
    c.control.server = nullptr;
    c.control.path.clear();
    // Its own code may be further down the stack (a request's command inside
    // which the program was asked to end): it goes when the event loop next
    // runs, or with the context.
    delete c.control.ending;
    c.control.ending = s;
    s->deleteLater();
}

void ControlEnd(Context& c)
{
    // The destructor clears c.control.ending when it points at the server being deleted, so the
    // delete that follows sees null.
    delete c.control.server;
    c.control.server = nullptr;
    delete c.control.ending;
    c.control.path.clear();
}

bool ControlServing(Context& c) { return c.control.server != nullptr; }

// A closed or absent server gives zeroed statistics.
ControlStats ControlStatistics(Context& c) { return c.control.server ? c.control.server->stats : ControlStats{}; }

int ControlPrintPath(const QString& exePath)
{
    // A context only for loading the program folder, so the printed path matches what a running
    // program of that folder would listen on. It returns 1 when loading fails.
    Context c(std::make_unique<ScriptedUi>(true), new RealClock, true);
    InitLoad(c, exePath);
    if (c.ierror) return 1;
    const QString path = ControlPath(c.paths.programDir);
    const QByteArray out = (path + QLatin1Char('\n')).toLocal8Bit();
    fwrite(out.constData(), 1, size_t(out.size()), stdout);
    fflush(stdout);
    IniFile ini(MiscFindFile(c.paths.programDir, QStringLiteral("MIRANTEX.INI")));
    // The note goes to stderr, so stdout carries only the path. An INI without the key counts as
    // on (1).
    if (ini.integer(QStringLiteral("Software"), QStringLiteral("ControlSocket"), 1) == 0) {
        const QByteArray note = QByteArrayLiteral("The control socket is switched off for this program directory (ControlSocket=0).\n");
        fwrite(note.constData(), 1, size_t(note.size()), stderr);
    }
    return 0;
}
