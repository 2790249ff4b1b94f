/*
 * Drives the instrument through interactive rlogin shells. Link 0 carries stage, beam and column
 * commands, and links 1..N carry one spectrometer each, numbered like its motor. Structured
 * commands are sent by JeolRloginSendCommand, and their one-line replies are filed by fileReply
 * into mailboxes keyed by reply name, unit and option, from which claim hands them to the waiting
 * caller. Plain shell commands go through StringOutput, WaitString and WaitPrompt. Every blocking
 * read runs through wait(), where watch() tracks each link's shell state. Failures try to blank
 * the beam, and time-outs mark the link for resync() before its next command.
 */
#include "backends/jeolrlogin/CodeJEOLRLOGIN.h"

#include "backends/jeolrlogin/CodePASSWORD.h"
#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace {

// Upper bound checked at start-up. Spectrometer links are numbered 1 up to this limit, and link 0
// is the stage and column shell.
constexpr int kMaxSpectrometers = 5;
constexpr double kBlankRetryLimit = 5.0;  // seconds a failure's blanking waits on a connection that just ran out
constexpr double kResyncLimit = 5.0;      // seconds the resynchronisation after a time-out waits for its echo
// A stage difference below this sends no move, and a status within it counts as arrived.
constexpr float kStageDeadBand = 0.0002f;
constexpr double kPositionTolerance = 0.00005;
constexpr int kShellLines = 4;            // lines of the shell's own text kept for a message
constexpr qsizetype kShownLine = 200;     // characters of one such line shown

// conn(2) gives "[2]", the link tag that every message puts after the interface name.
QString n(int v) { return MiscStr(v); }
QString conn(int i) { return QStringLiteral("[") + n(i) + QStringLiteral("]"); }

// Keeps the last few lines, each cut to a readable length.
void keep(QStringList& lines, const QString& line)
{
    // A 201-character line is kept as its first 200 characters plus "..."; only the last
    // kShellLines (4) lines survive.
    lines << (line.size() > kShownLine ? line.left(kShownLine) + QStringLiteral("...") : line);
    while (lines.size() > kShellLines) lines.removeFirst();
}

QString quoted(const QStringList& lines)
{
    // The lines a and b come out as "a"; "b".
    return QLatin1Char('"') + lines.join(QStringLiteral("\"; \"")) + QLatin1Char('"');
}

// The workstation asks for a login name or a password (again): a refused login.
// ("Last login: ..." is the banner, however its chunk was cut.)
bool asksLogin(const QString& text)
{
    const QString t = text.trimmed();
    if (t.endsWith(QLatin1String("password:"), Qt::CaseInsensitive)) return true;
    // "login:" at the end counts only when the text does not start with "last login". A banner cut
    // right after "Last login:" is therefore not taken as the workstation asking again.
    return t.endsWith(QLatin1String("login:"), Qt::CaseInsensitive) &&
           !t.startsWith(QLatin1String("last login"), Qt::CaseInsensitive);
}

}  // namespace

JeolRloginInterface::JeolRloginInterface()
{
    // Each of the kConnections links owns its connection object. The mailboxes form a table of
    // reply names × connections, where entry index*kConnections+unit holds one reply name for one
    // unit.
    for (int i = 0; i < kConnections; ++i) links_[size_t(i)].conn = std::make_unique<RloginConnection>(i);
    mailboxes_.resize(size_t(JeolRloginReplyNames().size()) * kConnections);
}

JeolRloginInterface::~JeolRloginInterface() = default;

// ============================================================================
// Failures

double JeolRloginInterface::limit(const Context& c, double seconds) const
{
    // Returns the smallest of the routine's own wait, a positive Rlogin_ReplyTimeout, and
    // kBlankRetryLimit during a blanking on a stalled link. For example, a 30 s wait with a
    // setting of 10 gives 10, and 5 while shortWait_ is set.
    double s = seconds;
    if (c.settings.Rlogin_ReplyTimeout > 0.0f) s = std::min(s, double(c.settings.Rlogin_ReplyTimeout));
    if (shortWait_) s = std::min(s, kBlankRetryLimit);
    return s;
}

double JeolRloginInterface::now(Context& c) { return c.clock().monotonic(); }

// Reports without trying to blank the beam; the start-up and login steps use it. While silent_ is
// set only the error flag is raised.
void JeolRloginInterface::failPlain(Context& c, const QString& routine, const QString& text)
{
    if (!silent_) IOWarning(c, routine, text);
    c.ierror = true;
}

// Failures after start-up blank the beam first, so the warning can tell the operator whether to
// blank it by hand. While the blanking itself runs (silent_), its own failure is only logged, and
// the outer caller's message covers it.
void JeolRloginInterface::fail(Context& c, const QString& routine, const QString& text)
{
    if (silent_) {
        // The blanking's own failure: the caller's message says the beam could not be blanked.
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol Rlogin blanking failed: ") + text);
        c.ierror = true;
        return;
    }
    const bool blanked = blankBeam(c);
    IOWarning(c, routine,
              blanked ? text : text + QStringLiteral(". The beam could not be blanked: blank it at the instrument"));
    c.ierror = true;
}

bool JeolRloginInterface::blankBeam(Context& c)
{
    // A blanking already under way, or a link 0 that is not open, cannot blank. The blanking_
    // guard keeps fail() inside JeolRloginFaraday from starting a second one.
    if (blanking_ || unusable(0)) return false;
    blanking_ = true;
    silent_ = true;
    // If link 0 has just timed out, the blanking's wait is cut to kBlankRetryLimit, so a dead link
    // costs seconds rather than a full reply wait.
    shortWait_ = links_[0].stalled;
    const bool stop = c.flags.stopRequest;
    c.flags.stopRequest = false;  // an operator's stop must not keep the beam on
    JeolRloginFaraday(c, 1);
    // ok is read before the flags are restored. c.ierror is then cleared, and fail() raises it
    // again for the failure that caused the blanking.
    const bool ok = !c.ierror;
    c.flags.stopRequest = stop;
    shortWait_ = false;
    silent_ = false;
    blanking_ = false;
    c.ierror = false;
    // The program's beam state follows (the process timer reads it back).
    if (ok) RealTimeBeamBlankedByInterface(c);
    return ok;
}

bool JeolRloginInterface::unusable(int i) const
{
    const RloginConnection::State s = links_[size_t(i)].conn->state();
    // Connecting, Handshake, Refused and Closed all count as unusable; only Open can carry
    // commands.
    return s != RloginConnection::State::Open;
}

QString JeolRloginInterface::lostText(int i) const
{
    const RloginConnection& k = *links_[size_t(i)].conn;
    // A closed link is reported as not connected; any other unusable state adds the reason the
    // connection itself recorded.
    if (k.state() == RloginConnection::State::Closed)
        return QStringLiteral("Jeol Rlogin interface ") + conn(i) + QStringLiteral(" is not connected");
    return QStringLiteral("Jeol Rlogin interface ") + conn(i) + QStringLiteral(" lost its connection (") + k.reason() +
           QLatin1Char(')');
}

RloginConnection::State JeolRloginInterface::pump(Context& c, int i)
{
    RloginConnection& k = *links_[size_t(i)].conn;
    // Each pump moves received bytes into the line buffer. The connection's error text is taken
    // and logged every time, so each error appears once.
    const RloginConnection::State s = k.pump();
    const QString e = k.takeError();
    if (!e.isEmpty()) IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" error ") + e);
    // Dropped characters are reported once per command; typed() clears overflowTold when the next
    // command is sent.
    if (const qsizetype dropped = k.buffer.takeDropped(); dropped > 0 && !links_[size_t(i)].overflowTold) {
        links_[size_t(i)].overflowTold = true;
        IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" received more than it keeps (a line of "
                                                                                "more than ") +
                          QString::number(RloginReceiveBuffer::kMaxLine) +
                          QStringLiteral(" characters, or more than ") + QString::number(RloginReceiveBuffer::kMaxPending) +
                          QStringLiteral(" waiting): ") + QString::number(dropped) +
                          QStringLiteral(" characters dropped"));
    }
    return s;
}

QString JeolRloginInterface::RloginGetData(int i)
{
    QString line;
    // Gives an empty string when no complete line is waiting. A line that is taken still updates
    // the shell state through watch().
    if (!links_[size_t(i)].conn->buffer.takeLine(line)) return {};
    watch(i, line);
    return line;
}

void JeolRloginInterface::timedOut(Context& c, int i, const QString& routine, const QString& text)
{
    // Marks the link stalled, so a blanking on it waits only briefly, and due for resync before
    // its next command. Then it fails, which tries to blank the beam.
    c.ui().setBusy(false);
    links_[size_t(i)].stalled = true;
    links_[size_t(i)].resync = true;  // a late reply must not answer the next command
    fail(c, routine, text);
}

// ============================================================================
// The shell's state and the one wait loop

void JeolRloginInterface::typed(int i, const QString& line)
{
    // Called just before anything is sent. It remembers the text for echo matching and messages,
    // and forgets the shell's earlier output, so shellAnswered() judges only the answer to this
    // command.
    Link& l = links_[size_t(i)];
    l.sent = line.trimmed();
    l.shellText.clear();
    l.promptBack = false;
    l.overflowTold = false;
}

// Sorts one received line into the link's shell state. A bare prompt sets promptBack, an echo of
// the typed text restarts the record, a structured reply changes nothing, and any other text is
// kept as the shell's own words.
void JeolRloginInterface::watch(int i, const QString& line)
{
    Link& l = links_[size_t(i)];
    QString rest = line;
    const QString prompt = JeolRloginStripPrompt(rest, marker_);
    if (rest.isEmpty()) {
        if (!prompt.isEmpty()) l.promptBack = true;
        return;
    }
    // The echo of what was typed: what the shell says about it follows.
    if (rest.startsWith(QLatin1String("xm_"), Qt::CaseInsensitive) ||
        (!l.sent.isEmpty() && rest.contains(l.sent, Qt::CaseInsensitive))) {
        // For example, after typing "eos_cmd acc" the line "eos_cmd acc" (prompt stripped) is its
        // echo, and whatever follows is the shell's answer to it.
        l.shellText.clear();
        l.promptBack = false;
        return;
    }
    // Reply lines are neither shell text nor a prompt. They leave the state as it is, for
    // fileReply to file.
    if (rest.startsWith(QLatin1String("spc_"), Qt::CaseInsensitive) ||
        rest.startsWith(QLatin1String("stg_"), Qt::CaseInsensitive) ||
        rest.startsWith(QLatin1String("eos_"), Qt::CaseInsensitive))
        return;  // a reply
    // Any other text is the shell speaking for itself, such as an error or a usage line. A prompt
    // after it makes shellAnswered() true.
    keep(l.shellText, rest);
    l.promptBack = false;
}

bool JeolRloginInterface::shellAnswered(int i) const
{
    const Link& l = links_[size_t(i)];
    // True only when the shell printed text other than echoes and replies and then came back to
    // its prompt, meaning the command ended without the answer the caller waits for.
    return l.promptBack && !l.shellText.isEmpty();
}

QString JeolRloginInterface::shellSaid(int i) const
{
    const Link& l = links_[size_t(i)];
    // Gives, for example, "bad option" and its prompt, or "its prompt alone" when no text came.
    return l.shellText.isEmpty() ? QStringLiteral("its prompt alone")
                                 : quoted(l.shellText) + QStringLiteral(" and its prompt");
}

QString JeolRloginInterface::noReply(int i, const QString& what) const
{
    return QStringLiteral("No ") + what + QStringLiteral(" on Jeol Rlogin interface ") + conn(i) +
           QStringLiteral(": the shell answered \"") + links_[size_t(i)].sent + QStringLiteral("\" with ") + shellSaid(i);
}

// The one polling loop for blocking reads on link s. Each round yields, honours a stop request,
// asks w.done, pumps, and feeds every complete line to watch(), w.seen and w.line, then offers the
// unfinished line to w.partial. It returns true when a callback is satisfied with c.ierror clear.
// It returns false on a stop, on the shell ending the command (per w.prompt), on a refusal, a lost
// link or the deadline.
bool JeolRloginInterface::wait(Context& c, int s, Wait& w)
{
    // Callbacks raise c.ierror through fail(). Clearing it first lets each return reflect only
    // this wait.
    c.ierror = false;
    Link& l = links_[size_t(s)];
    RloginConnection& k = *l.conn;
    // The deadline is fixed once, so a peer that keeps sending lines never extends it.
    const double seconds = limit(c, w.seconds);
    const double deadline = now(c) + seconds;
    auto failure = [&](const QString& text) {
        // For a login, the workstation's last lines are added, so a refusal shows what it said.
        const QString said = w.login && !w.seen.isEmpty()
                                 ? QStringLiteral(" (the workstation said ") + quoted(w.seen) + QLatin1Char(')')
                                 : QString();
        // Login waits report plainly, without blanking; every other wait goes through fail().
        if (w.login) failPlain(c, w.routine, text + said);
        else fail(c, w.routine, text);
        return false;
    };
    auto promptEnds = [&] {
        return (w.prompt == Wait::Prompt::Ends && l.promptBack) ||
               (w.prompt == Wait::Prompt::EndsAfterText && shellAnswered(s));
    };
    auto shellFailure = [&] {
        l.resync = true;  // whatever the shell still prints belongs to nothing asked next
        return failure(noReply(s, w.what));
    };
    for (;;) {
        c.clock().yield();
        // A stop ends the wait with an error but no warning. The status window is hidden only when
        // the wait asks for it.
        if (c.flags.stopRequest) {
            if (w.hideStatus) c.windows().statusHide();
            c.ierror = true;
            return false;
        }
        // done() is asked before polling, so a reply filed during an earlier poll is claimed
        // without waiting.
        if (w.done && w.done()) return !c.ierror;
        const RloginConnection::State state = pump(c, s);
        // Every complete line of this poll; the limit and the stop request are
        // looked at after each, so a peer that keeps talking cannot hold the wait.
        for (QString line; k.buffer.takeLine(line);) {
            watch(s, line);
            // w.seen keeps only the last four non-empty lines (keep()), for the login messages.
            if (!line.isEmpty()) keep(w.seen, line);
            // A line callback returning true ends the wait. If the callback itself failed,
            // c.ierror is set and the result is false.
            if (w.line && w.line(line)) return !c.ierror;
            if (c.ierror) return false;
            if (w.done && w.done()) return !c.ierror;
            // With the prompt back (and, for EndsAfterText, shell text before it), the command is
            // over without the awaited answer.
            if (promptEnds()) return shellFailure();
            // Lines left in the buffer after a break are read in the next round.
            if (c.flags.stopRequest || now(c) > deadline) break;
        }
        // A stop returns to the top of the loop, where it ends the wait.
        if (c.flags.stopRequest) continue;
        const QString partial = k.buffer.partial();
        if (w.partial && w.partial(partial)) return !c.ierror;
        if (c.ierror) return false;
        // A prompt that waits for input without its line end (a real shell's last prompt).
        if (partial.trimmed().endsWith(marker_)) {
            l.promptBack = true;
            if (promptEnds()) return shellFailure();
        }
        // The refusal is checked before loss, so its message carries the connection's reason.
        if (state == RloginConnection::State::Refused)
            return failure(QStringLiteral("The JEOL workstation refused the rlogin connection ") + conn(s) +
                           QStringLiteral(": ") + k.reason());
        // During a login, Handshake still counts as progress. Otherwise any state but Open counts
        // as lost, but only once no complete line is left, so a reply that arrived just before the
        // close is still read.
        const bool connecting = w.login && state == RloginConnection::State::Handshake;
        if (state != RloginConnection::State::Open && !connecting && !k.buffer.hasLine())
            return failure(lostText(s) + w.lost);
        // Login time-outs fail plainly. Others go through timedOut(), so the link resynchronises
        // before its next command.
        if (now(c) > deadline) {
            c.ui().setBusy(false);
            if (w.login) return failure(w.timeout);
            timedOut(c, s, w.routine, w.timeout);
            return false;
        }
    }
}

// Runs before each command on a link marked by a time-out or a shell complaint. It types a shell
// comment line carrying a fresh counter and drops every line until that line's echo returns. That
// takes up whatever output belonged to the abandoned command.
bool JeolRloginInterface::resync(Context& c, int s)
{
    Link& l = links_[size_t(s)];
    if (!l.resync) return true;
    // The counter makes each marker distinct. The first resync sends "… resync 1", and an echo of
    // an older marker cannot end a newer resync.
    const QString marker = QStringLiteral("# telvoran resync %1").arg(++l.syncs);
    typed(s, marker);
    // The marker is remembered as the typed text first, so watch() treats its echo as an echo.
    if (!l.conn->send(marker + terminator_)) {
        fail(c, QStringLiteral("JeolRloginSendCommand"), lostText(s));
        return false;
    }
    Wait w;
    w.routine = QStringLiteral("JeolRloginSendCommand");
    w.seconds = kResyncLimit;
    w.line = [&](const QString& line) {
        if (line.contains(marker)) return true;
        if (c.flags.debugMode && !line.isEmpty())
            IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(s) + QStringLiteral(" late output dropped: ") + line);
        return false;
    };
    w.timeout = QStringLiteral("Jeol Rlogin interface ") + conn(s) +
                QStringLiteral(" does not answer since its last wait ran out");
    w.lost = QStringLiteral(" after its last wait ran out");
    // On failure resync stays set, so the next command tries again.
    if (!wait(c, s, w)) return false;
    // A reply filed before the marker answers a command that was given up.
    for (int index = 0; index < JeolRloginReplyNames().size(); ++index)
        if (JeolRloginReplyKeyedByUnit(index) || s == 0)
            mailboxes_[size_t(index * kConnections + (JeolRloginReplyKeyedByUnit(index) ? s : 0))] = Mailbox{};
    // Replies keyed by unit are emptied only in this link's column, and unkeyed replies only when
    // resyncing link 0, which is the only link that sends them.
    l.resync = false;
    return true;
}

// ============================================================================
// The password window and start-up

void JeolRloginInterface::PrepareInterface(Context& c)
{
    // The password comes from the settings, otherwise from PasswordLoad. If it is still blank
    // after both, the start-up stops here instead of at the login prompt.
    c.ierror = false;
    password_ = c.settings.Rlogin_Password;
    if (password_.trimmed().isEmpty()) {
        PasswordLoad(c, password_);
        if (c.ierror) return;
        if (password_.trimmed().isEmpty()) {
            IOWarning(c, QStringLiteral("RealTimeInitInterface"),
                      QStringLiteral("Rlogin IP Password (Rlogin interface) is blank as entered or as specified in ") +
                          c.paths.ini);
            c.ierror = true;
            return;
        }
    }
    // The password lives in this process's memory: no core file may carry it away.
    const rlimit none{0, 0};
    // A core size limit of 0 and the non-dumpable flag keep the memory image out of core files.
    // The non-dumpable flag also stops other processes of the same user from attaching to this
    // one.
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// Checks the model's limits first. Then it forgets all mailboxes, targets, deadlines and the
// column cache, connects every link, logs each one in (password, then prompt) and compares each
// spectrometer's crystal name with the configured one. Any failure other than a crystal name
// mismatch closes every connection.
void JeolRloginInterface::JeolRloginInitInterface(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginInitInterface");
    if (c.model.numberOfFixedSpecs > 0)
        return failPlain(c, routine, QStringLiteral("The JeolRlogin interface does not support FIXED spectrometers"));
    if (c.model.numberOfStageMotors >= 4)
        return failPlain(c, routine, QStringLiteral("The JeolRlogin interface does not support a W (rotation) motor"));
    if (c.model.numberOfTunableSpecs > kMaxSpectrometers)
        return failPlain(c, routine, QStringLiteral("The JeolRlogin interface does not support more than") +
                                         n(kMaxSpectrometers) + QStringLiteral(" spectrometers"));
    // A password already set by PrepareInterface is kept; the setting is used only when none is
    // there.
    if (password_.isEmpty()) password_ = c.settings.Rlogin_Password;
    for (Mailbox& m : mailboxes_) m = Mailbox{};
    target_.fill(0.0f);
    deadline_.fill(0.0);
    requestedCrystal_.fill(0);
    cache_ = ColumnCache{};

    auto abandon = [&] {
        for (int i = 0; i < kConnections; ++i) links_[size_t(i)].conn->close();
        c.ierror = true;
    };
    JeolRloginOpenConnection(c);
    if (c.ierror) return abandon();
    JeolRloginKilovoltsTable();
    // Links 0..numberOfTunableSpecs are used, so three spectrometers need four logins.
    for (int i = 0; i <= c.model.numberOfTunableSpecs; ++i) {
        JeolRloginPassword(c, i);
        if (c.ierror) return abandon();
    }
    // Every link receives its password before any prompt is awaited.
    for (int i = 0; i <= c.model.numberOfTunableSpecs; ++i) {
        JeolRloginGetPrompt(c, i);
        if (c.ierror) return abandon();
    }
    for (int k = 1; k <= c.model.numberOfTunableSpecs; ++k) {
        // Reset for each spectrometer, so only that spectrometer's own name mismatch lets the
        // start-up continue.
        crystalsDiffer_ = false;
        JeolRloginInitSpectrometer(c, k);
        // Differing crystal names are reported and leave the connection in use;
        // a check that cannot be made (no answer, no such command) ends the start-up.
        if (c.ierror && !crystalsDiffer_) return abandon();
        // A name mismatch has been reported; the error is cleared so the next spectrometer is
        // still checked.
        c.ierror = false;
    }
}

// Parses the address (port 513 unless one is given), then opens each link in turn and polls it
// until the rlogin handshake has started. A refusal, a stop or a time-out after the limited
// kLoginLimit fails the start-up.
void JeolRloginInterface::JeolRloginOpenConnection(Context& c)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginOpenConnection");
    QString host, error;
    quint16 port = 513;
    if (!JeolRloginParseAddress(c.settings.Rlogin_IPAddress, host, port, error))
        return failPlain(c, routine, QStringLiteral("Rlogin IP address (Rlogin interface): ") + error);
    const QString user = c.settings.Rlogin_Login.trimmed();
    const QString where = host + QLatin1Char(':') + QString::number(port);
    for (int i = 0; i <= c.model.numberOfTunableSpecs; ++i) {
        RloginConnection& k = connection(i);
        k.close();
        k.setSecret(password_);
        if (c.flags.debugMode) {
            // In debug mode each link traces to a file named by its number, such as …_2.LOG for
            // link 2. A trace that cannot be written is logged, and the connection goes ahead
            // without it.
            const QString path = QDir(IOUserDataDirectory(c)).filePath(QStringLiteral("CSTOOLS_TCPIP_Trace_%1.LOG").arg(i));
            if (!k.startTrace(path, error))
                IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" trace ") + path +
                                  QStringLiteral(" cannot be written: ") + error);
        }
        // A fresh connection is not stalled, so any blanking on it uses the full waits.
        links_[size_t(i)].stalled = false;
        // The login name is passed as both user names of the rlogin request.
        k.open(host, port, user, user);
        const double deadline = now(c) + limit(c, kLoginLimit);
        for (;;) {
            const RloginConnection::State s = pump(c, i);
            // Handshake is enough here; JeolRloginPassword and JeolRloginGetPrompt complete the
            // login.
            if (s == RloginConnection::State::Handshake || s == RloginConnection::State::Open) break;
            if (s != RloginConnection::State::Connecting)
                return failPlain(c, routine, QStringLiteral("Unable to connect to the JEOL workstation at ") + where +
                                                 QStringLiteral(" on Jeol Rlogin interface ") + conn(i) +
                                                 QStringLiteral(": ") + k.reason());
            if (c.flags.stopRequest) {
                c.ierror = true;
                return;
            }
            if (now(c) > deadline)
                return failPlain(c, routine, QStringLiteral("No connection to the JEOL workstation at ") + where +
                                                 QStringLiteral(" on Jeol Rlogin interface ") + conn(i) +
                                                 QStringLiteral(" within") + MiscStr(limit(c, kLoginLimit)) +
                                                 QStringLiteral(" seconds"));
            c.clock().yield();
        }
        if (c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" interface opened") +
                              (k.privilegedPort() ? QString() : QStringLiteral(" (from an ordinary source port)")));
    }
}

// Waits for "Password:", either in a complete line or at the end of an unfinished one, or for the
// prompt marker, which means the workstation logged in without asking. In that case nothing is
// sent. Otherwise the password goes out with send's second argument set, and the buffer is
// emptied.
void JeolRloginInterface::JeolRloginPassword(Context& c, int i)
{
    c.ierror = false;
    Link& l = links_[size_t(i)];
    RloginConnection& k = *l.conn;
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" connection made"));
    l.loggedIn = false;
    // An empty remembered text matches no echo, and the shell state starts clean for the login.
    typed(i, QString());
    Wait w;
    w.routine = QStringLiteral("RloginPassword");
    w.seconds = kLoginLimit;
    w.login = true;
    w.line = [&](const QString& line) {
        // A workstation that trusts this computer logs in without asking.
        l.loggedIn = line.contains(marker_);
        return l.loggedIn || line.contains(QLatin1String("Password:"), Qt::CaseInsensitive);
    };
    w.partial = [&](const QString& partial) { return partial.contains(QLatin1String("Password:"), Qt::CaseInsensitive); };
    w.timeout = QStringLiteral("No \"Password:\" prompt from the JEOL workstation on Jeol Rlogin interface ") + conn(i) +
                QStringLiteral(" within") + MiscStr(limit(c, kLoginLimit)) + QStringLiteral(" seconds");
    w.lost = QStringLiteral(" before it asked for the password");
    // Returns after a failed wait (c.ierror set) or a login that needed no password (loggedIn).
    if (!wait(c, i, w) || l.loggedIn) return;
    if (password_.trimmed().isEmpty()) {
        k.close();
        return failPlain(c, w.routine, QStringLiteral("Password is blank"));
    }
    k.send(password_ + terminator_, true);
    // Whatever was received up to the password is discarded; the prompt wait reads only what
    // follows.
    k.buffer.clear();
    if (c.flags.debugMode)
        IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" password negotiated"));
}

// The login ends at the first prompt marker, in a line or at the end of an unfinished one. A
// repeated "login:" or "password:" means the login was refused, and the lines seen before it
// explain why.
void JeolRloginInterface::JeolRloginGetPrompt(Context& c, int i)
{
    c.ierror = false;
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" waiting for prompt"));
    Wait w;
    w.routine = QStringLiteral("JeolRloginGetPrompt");
    w.seconds = kLoginLimit;
    w.login = true;
    // Only the login's own answer decides: the shell's prompt, or the
    // workstation asking for the login again (what it said in between is why).
    auto refused = [&](const QString& asked) {
        QStringList said = w.seen;
        // The last line seen is the repeated request itself. It is dropped so the message shows
        // what came before it, or the request alone when nothing did.
        if (!said.isEmpty() && asksLogin(said.last())) said.removeLast();
        failPlain(c, w.routine, QStringLiteral("The JEOL workstation refused the login of ") +
                                    c.settings.Rlogin_Login.trimmed() + QStringLiteral(" on Jeol Rlogin interface ") +
                                    conn(i) + QStringLiteral(" (") +
                                    (said.isEmpty() ? asked.trimmed() : said.join(QStringLiteral("; "))) +
                                    QStringLiteral("): check the password"));
        return true;
    };
    w.line = [&](const QString& line) {
        if (line.contains(marker_)) return true;
        return asksLogin(line) && refused(line);
    };
    w.partial = [&](const QString& partial) {
        if (partial.trimmed().endsWith(marker_)) return true;  // the prompt without its line end
        return asksLogin(partial) && refused(partial);
    };
    w.timeout = QStringLiteral("No shell prompt from the JEOL workstation on Jeol Rlogin interface ") + conn(i) +
                QStringLiteral(" within") + MiscStr(limit(c, kLoginLimit)) + QStringLiteral(" seconds after the login");
    w.lost = QStringLiteral(" during the login");
    // A link that logged in without a password already showed its prompt, so it skips this wait.
    if (!links_[size_t(i)].loggedIn && !wait(c, i, w)) return;
    // A completed login clears any stall left from earlier waits.
    links_[size_t(i)].stalled = false;
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" prompt received"));
}

// Closing a link that is not connected does nothing.
void JeolRloginInterface::JeolRloginCloseConnection(Context& c, int i)
{
    RloginConnection& k = connection(i);
    if (!k.isConnected()) return;
    k.close();
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol Rlogin ") + conn(i) + QStringLiteral(" connection closed"));
}

void JeolRloginInterface::JeolRloginCloseInterface(Context& c)
{
    c.ierror = false;
    // Every link is closed, not only those the model uses.
    for (int i = 0; i < kConnections; ++i) JeolRloginCloseConnection(c, i);
    if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Jeol Rlogin interface closed"));
}

// ============================================================================
// Structured commands

JeolRloginRecord& JeolRloginInterface::mailbox(int index, int unit, int option)
{
    // Replies keyed by unit get a mailbox per unit, and the others share column 0. Each mailbox
    // has two slots, one for option 1 and one for any other option: index 3, unit 2, option 2 is
    // mailboxes_[3*kConnections+2].slot[1].
    const int u = JeolRloginReplyKeyedByUnit(index) ? unit : 0;
    return mailboxes_[size_t(index * kConnections + u)].slot[option == 1 ? 0 : 1];
}

void JeolRloginInterface::printRecord(Context& c, const JeolRloginRecord& r, bool outgoing)
{
    // Debug-only dump of a record: the sent string for outgoing commands, the response for
    // incoming ones.
    if (!c.flags.debugMode) return;
    IOWriteLog(c, QString());
    IOWriteLog(c, outgoing ? QStringLiteral("JEOL Rlogin (Outgoing) Command ") + r.commandName +
                                 QStringLiteral(" is being sent")
                           : QStringLiteral("JEOL Rlogin (Incoming) Command ") + r.commandName +
                                 QStringLiteral(" was received"));
    IOWriteLog(c, QStringLiteral("     Command String: ") + (outgoing ? r.commandString : r.responseString));
    IOWriteLog(c, QStringLiteral("     Set/Read Option: ") + n(r.option));
    IOWriteLog(c, QStringLiteral("     SetOrReadString: ") + r.setOrRead);
    IOWriteLog(c, QStringLiteral("     Error Code: ") + n(r.errorCode));
    IOWriteLog(c, QStringLiteral("     Unit Number: ") + n(r.unit));
    if (r.data.isEmpty()) return;
    IOWriteLog(c, QStringLiteral("     Number of Data: ") + n(r.numberOfData()));
    for (const QString& d : r.data) IOWriteLog(c, QStringLiteral("     Data: ") + d);
}

void JeolRloginInterface::JeolRloginSendCommand(Context& c, JeolRloginRecord& r)
{
    c.ierror = false;
    // The string is built before the resync, so the debug print and the send use the same text.
    r.commandString = JeolRloginCommandString(r);
    if (!resync(c, r.unit)) return;
    printRecord(c, r, true);
    // A reply still in the mailbox answers an earlier command, not this one.
    const int index = JeolRloginReplyIndex(r.commandName);
    if (index >= 0) {
        // The slot is cleared before sending, so an earlier reply cannot be claimed as this
        // command's answer.
        JeolRloginRecord& slot = mailbox(index, r.unit, r.option);
        if (!slot.commandName.isEmpty() && c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(r.unit) + QStringLiteral(" unclaimed reply discarded: ") +
                              slot.responseString);
        slot = JeolRloginRecord{};
    }
    // Called after the resync, whose marker it would otherwise replace, so echo matching and
    // messages refer to this command.
    typed(r.unit, r.commandString);
    if (!connection(r.unit).send(r.commandString + terminator_))
        fail(c, QStringLiteral("JeolRloginSendCommand"), lostText(r.unit) + QStringLiteral(": ") + r.commandName +
                                                             QStringLiteral(" was not sent"));
}

// Strips the prompt, parses one line of link i and files the reply in the mailbox for its name,
// unit and option, replacing any earlier reply. Lines that are no reply are ignored. A malformed
// line, an unknown name or a unit outside 0..numberOfTunableSpecs fails and returns false, which
// ends the current wait.
bool JeolRloginInterface::fileReply(Context& c, int i, const QString& received)
{
    const QString routine = QStringLiteral("JeolRloginGetResponse");
    QString line = received;
    JeolRloginStripPrompt(line, marker_);
    if (line.isEmpty()) return true;
    JeolRloginRecord r;
    int unit = 0;
    QString error;
    switch (JeolRloginParseReply(line, i, r, unit, error)) {
    case JeolRloginLine::Ignored: return true;
    case JeolRloginLine::Malformed:
        fail(c, routine, QStringLiteral("Unreadable reply on Jeol Rlogin interface ") + conn(i) + QStringLiteral(". ") + error);
        return false;
    case JeolRloginLine::Reply: break;
    }
    printRecord(c, r, false);
    const int index = JeolRloginReplyIndex(r.commandName);
    if (index < 0) {
        fail(c, routine, QStringLiteral("Unknown command response received: ") + r.commandName);
        return false;
    }
    // unit comes from the reply itself; JeolRloginParseReply also receives the link number i.
    if (unit < 0 || unit > c.model.numberOfTunableSpecs) {
        fail(c, routine, QStringLiteral("Reply for unit") + n(unit) +
                             QStringLiteral(", which does not exist, on Jeol Rlogin interface ") + conn(i) +
                             QStringLiteral(": ") + r.responseString);
        return false;
    }
    mailbox(index, unit, r.option) = r;
    // A filed reply shows the link is answering again, so it is no longer stalled.
    links_[size_t(i)].stalled = false;
    return true;
}

// Moves the filed reply for the waiting command's name, unit and option into waiting and empties
// the slot. It returns false when the option is below 1, the name is unknown or no reply is filed.
bool JeolRloginInterface::claim(int wantedOption, JeolRloginRecord& waiting)
{
    if (wantedOption < 1) return false;
    const int wanted = JeolRloginReplyIndex(waiting.commandName);
    if (wanted < 0) return false;
    // The waiting command's own unit: a reply for another unit waits in its own mailbox.
    JeolRloginRecord& slot = mailbox(wanted, waiting.unit, wantedOption);
    if (slot.commandName.isEmpty()) return false;
    // The sent string is kept, so the caller holds both the command and its answer.
    const QString sent = waiting.commandString;
    waiting = slot;
    waiting.commandString = sent;
    slot = JeolRloginRecord{};
    return true;
}

// A single non-blocking poll. It files complete lines until the wanted reply can be claimed or no
// complete line is left. Callers detect a claimed reply by a non-empty waiting.setOrRead.
void JeolRloginInterface::JeolRloginGetResponse(Context& c, int wantedOption, int i, JeolRloginRecord& waiting)
{
    c.ierror = false;
    c.clock().yield();
    if (c.flags.stopRequest) {
        c.windows().statusHide();
        c.ierror = true;
        return;
    }
    pump(c, i);
    // Every complete line that has arrived (a poll that took one line at most
    // would fall behind a workstation that prints faster than it is polled).
    for (QString line; !claim(wantedOption, waiting) && connection(i).buffer.takeLine(line);) {
        watch(i, line);
        if (!fileReply(c, i, line)) return;
    }
}

// Blocking counterpart of JeolRloginGetResponse. It files lines until the reply is claimed, and
// fails when the shell returns to its prompt after printing text of its own, or on the usual wait
// ends. setOrRead is cleared first, so a claimed reply is recognisable. After a failure the
// command name is put back in r.
void JeolRloginInterface::JeolRloginWaitResponse(Context& c, JeolRloginRecord& r)
{
    c.ierror = false;
    const int i = r.unit;
    const QString name = r.commandName;
    const int option = r.option;
    r.setOrRead.clear();
    Wait w;
    w.routine = QStringLiteral("JeolRloginWaitResponse");
    w.seconds = kReplyLimit;
    // A line that fileReply rejects ends the wait; its fail() has already set c.ierror, so wait()
    // returns false.
    w.line = [&](const QString& line) { return !fileReply(c, i, line); };
    w.done = [&] { return claim(option, r); };
    w.prompt = Wait::Prompt::EndsAfterText;
    w.what = name + QStringLiteral(" reply");
    w.timeout = QStringLiteral("Command response wait on Jeol Rlogin interface ") + conn(i) +
                QStringLiteral(" timed out waiting for ") + name;
    w.lost = QStringLiteral(" while waiting for ") + name;
    w.hideStatus = true;
    if (!wait(c, i, w)) r.commandName = name;
}

bool JeolRloginInterface::exchange(Context& c, const QString&, const QString& name, int option, int unit,
                                   const QStringList& data, JeolRloginRecord& reply)
{
    // reply starts as the request (name, option, unit, data) and ends as the claimed answer. The
    // result is false whenever sending or waiting failed.
    reply = JeolRloginRecord{};
    reply.commandName = name;
    reply.option = option;
    reply.unit = unit;
    reply.data = data;
    JeolRloginSendCommand(c, reply);
    if (c.ierror) return false;
    JeolRloginWaitResponse(c, reply);
    return !c.ierror;
}

bool JeolRloginInterface::checkError(Context& c, const QString& routine, const JeolRloginRecord& r, int k,
                                     const QString& position)
{
    // Non-negative codes pass. Negative codes get a message chosen by code and command: -2 on
    // spc_posit names the rejected position. Any unrecognised pair reports the raw code. Every
    // failure goes through fail().
    if (r.errorCode >= 0) return true;
    const QString name = r.commandName;
    QString text;
    if (r.errorCode == -1 && (name == QLatin1String("stg_posit") || name == QLatin1String("stg_displ")))
        text = QStringLiteral("One or more stage positions is out of range");
    else if (r.errorCode == -1 && (name == QLatin1String("spc_cryst") || name == QLatin1String("spc_cryname")))
        text = QStringLiteral("Crystal number is out of range for spectrometer ") + n(k);
    else if (r.errorCode == -2 && name == QLatin1String("spc_posit"))
        text = QStringLiteral("Position ") + position + QStringLiteral(" is out of range for spectrometer ") + n(k);
    else if (r.errorCode == -6 && (name == QLatin1String("spc_posit") || name == QLatin1String("spc_pha") ||
                                   name == QLatin1String("spc_xrcnt")))
        text = QStringLiteral("Spectrometer ") + n(k) + QStringLiteral(" does not exist");
    else if (r.errorCode == -6 && (name == QLatin1String("spc_cryst") || name == QLatin1String("spc_cryname")))
        text = QStringLiteral("Spectrometer number is out of range");
    else
        text = QStringLiteral("Unknown error code returned from Jeol Rlogin interface ") + n(r.errorCode);
    fail(c, routine, text);
    return false;
}

bool JeolRloginInterface::checkCount(Context& c, const QString& routine, const JeolRloginRecord& r, int expected)
{
    // The value count must match exactly; the index reads that follow rely on it.
    if (r.numberOfData() == expected) return true;
    fail(c, routine, QStringLiteral("Wrong number of data values returned: ") + n(r.numberOfData()));
    return false;
}

bool JeolRloginInterface::number(Context& c, const QString& routine, const QString& text, const QString& what,
                                 double& value)
{
    // JeolRloginStrictNumber decides after surrounding blanks are trimmed. The message quotes the
    // untrimmed text.
    if (JeolRloginStrictNumber(text.trimmed(), value)) return true;
    fail(c, routine, QStringLiteral("The JEOL workstation's ") + what + QStringLiteral(" \"") + text +
                         QStringLiteral("\" is no number"));
    return false;
}

// Stage motors follow the spectrometers: with 4 spectrometers, motor 5 is axis 1 (x), 6 is y and 7
// is z.
int JeolRloginInterface::axis(const Context& c, int motor) const { return motor - c.model.numberOfTunableSpecs; }

// ============================================================================
// Plain shell commands

void JeolRloginInterface::JeolRloginWaitStringEcho(Context& c, int s, const QString& text)
{
    // Waits for a line containing the typed text, case-insensitively. Success clears the link's
    // stall.
    c.ierror = false;
    Wait w;
    w.routine = QStringLiteral("JeolRloginWaitStringEcho");
    w.seconds = kEchoLimit;
    w.line = [&](const QString& line) {
        if (!line.contains(text.trimmed(), Qt::CaseInsensitive)) return false;
        if (c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(s) + QStringLiteral(" STRING (echo): ") + line);
        return true;
    };
    w.timeout = QStringLiteral("String echo wait on Jeol Rlogin interface ") + conn(s) +
                QStringLiteral(" timed out waiting for ") + text;
    w.lost = QStringLiteral(" while waiting for the echo of ") + text;
    if (wait(c, s, w)) links_[size_t(s)].stalled = false;
}

void JeolRloginInterface::JeolRloginStringOutput(Context& c, int s, const QString& text)
{
    c.ierror = false;
    // Blank text is neither sent nor awaited.
    if (text.trimmed().isEmpty()) return;
    if (!resync(c, s)) return;
    if (c.flags.debugMode)
        IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(s) + QStringLiteral(" STRING (raw output): ") + text);
    typed(s, text);
    if (!connection(s).send(text + terminator_))
        return fail(c, QStringLiteral("JeolRloginStringOutput"),
                    lostText(s) + QStringLiteral(": \"") + text + QStringLiteral("\" was not sent"));
    // The echo is awaited, so the next wait on this link starts after the command's own echo.
    JeolRloginWaitStringEcho(c, s, text);
}

// A line containing ERROR, or the shell's "command not found", fails and returns true. The second
// case also marks the link for resync, since the shell may print more about the unknown command.
bool JeolRloginInterface::shellError(Context& c, int s, const QString& line)
{
    if (c.flags.debugMode)
        IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(s) + QStringLiteral(" STRING (raw input): ") + line);
    if (line.contains(QLatin1String("ERROR"), Qt::CaseInsensitive)) {
        fail(c, QStringLiteral("JeolRloginStringInput"), QStringLiteral("String response error (") + line +
                                                             QStringLiteral(") on Jeol Rlogin interface ") + conn(s));
        return true;
    }
    // The shell's own answer to a command it does not know.
    if (line.contains(QLatin1String("command not found"), Qt::CaseInsensitive)) {
        links_[size_t(s)].resync = true;
        fail(c, QStringLiteral("JeolRloginStringInput"),
             QStringLiteral("The shell on Jeol Rlogin interface ") + conn(s) + QStringLiteral(" answered \"") +
                 links_[size_t(s)].sent + QStringLiteral("\" with \"") + line + QLatin1Char('"'));
        return true;
    }
    return false;
}

void JeolRloginInterface::JeolRloginStringInput(Context& c, int s, QString& text)
{
    c.ierror = false;
    // Non-blocking: reads at most one complete line, giving empty text when none has arrived.
    pump(c, s);
    text = RloginGetData(s);
    if (!text.isEmpty()) shellError(c, s, text);
}

void JeolRloginInterface::JeolRloginWaitString(Context& c, int s, const QString& keyword, QString& value)
{
    c.ierror = false;
    // STAGE FOCUS gets kFocusLimit and every other keyword gets kKeywordLimit.
    const bool focus = keyword.compare(QLatin1String("STAGE FOCUS"), Qt::CaseInsensitive) == 0;
    Wait w;
    w.routine = QStringLiteral("JeolRloginWaitString");
    w.seconds = focus ? kFocusLimit : kKeywordLimit;
    w.line = [&](const QString& line) {
        if (line.isEmpty()) return false;
        // A shell error line ends the wait with its own failure.
        if (shellError(c, s, line)) return true;
        if (!line.contains(keyword, Qt::CaseInsensitive)) return false;
        if (c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(s) + QStringLiteral(" STRING (response): ") + line);
        QString rest = line, token;
        MiscParseStringToString(rest, token);
        // value is what remains of the line after MiscParseStringToString has taken one token from
        // it.
        value = rest;
        return true;
    };
    // The keyword comes before the shell's prompt, or not at all.
    w.prompt = Wait::Prompt::Ends;
    w.what = keyword;
    w.timeout = QStringLiteral("String response wait on Jeol Rlogin interface ") + conn(s) +
                QStringLiteral(" timed out waiting for ") + keyword;
    w.lost = QStringLiteral(" while waiting for ") + keyword;
    if (wait(c, s, w)) links_[size_t(s)].stalled = false;
}

// Waits for the prompt marker, in a complete line or at the end of the unfinished one. A shell
// error line found first fails instead.
void JeolRloginInterface::JeolRloginWaitPrompt(Context& c, int s)
{
    c.ierror = false;
    auto found = [&](const QString& line) {
        if (c.flags.debugMode) {
            QString rest = line;
            const QString prompt = JeolRloginStripPrompt(rest, marker_);
            IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(s) + QStringLiteral(" PROMPT (response): ") + prompt + rest);
        }
        return true;
    };
    Wait w;
    w.routine = QStringLiteral("JeolRloginWaitPrompt");
    w.seconds = kPromptLimit;
    w.line = [&](const QString& line) {
        if (line.isEmpty()) return false;
        if (shellError(c, s, line)) return true;
        return line.contains(marker_) && found(line);
    };
    // A real shell's prompt waits for input without its line end.
    w.partial = [&](const QString& partial) { return partial.trimmed().endsWith(marker_) && found(partial.trimmed()); };
    w.timeout = QStringLiteral("Prompt response wait on Jeol Rlogin interface ") + conn(s) + QStringLiteral(" timed out");
    w.lost = QStringLiteral(" while waiting for the prompt");
    if (wait(c, s, w)) links_[size_t(s)].stalled = false;
}

// Sends an empty line and reads until a poll leaves only an unfinished line, logging what it drops
// in debug mode. Success clears the resync mark and the remembered command.
void JeolRloginInterface::JeolRloginStringClear(Context& c, int s)
{
    c.ierror = false;
    if (!connection(s).send(terminator_)) return fail(c, QStringLiteral("JeolRloginStringClear"), lostText(s));
    Wait w;
    w.routine = QStringLiteral("JeolRloginStringClear");
    w.seconds = kClearLimit;
    w.line = [&](const QString& line) {
        if (c.flags.debugMode)
            IOWriteLog(c, QStringLiteral("JEOL Rlogin ") + conn(s) + QStringLiteral(" STRING (clear): ") + line);
        return false;
    };
    // Cleared once a poll has taken every complete line.
    w.partial = [](const QString&) { return true; };
    w.timeout = QStringLiteral("String clear on Jeol Rlogin interface ") + conn(s) + QStringLiteral(" timed out");
    if (wait(c, s, w)) {
        links_[size_t(s)].resync = false;
        typed(s, QString());
    }
}

// Sends a command on link 0 and waits for its echo, then for the prompt. The result is false when
// any step failed.
bool JeolRloginInterface::shell(Context& c, const QString& text)
{
    JeolRloginStringOutput(c, 0, text);
    if (c.ierror) return false;
    JeolRloginWaitPrompt(c, 0);
    return !c.ierror;
}

// ============================================================================
// Motors

void JeolRloginInterface::JeolRloginMoveMotor(Context& c, int motor, float position)
{
    // Spectrometers move absolutely with spc_posit option 1. Stage axes are first read with
    // stg_posit option 2 (three values) and then moved by stg_displ, with only the moving axis
    // nonzero. At x = 10.0000, a target of 10.0001 lies inside the dead band and sends nothing,
    // while 10.5 sends a displacement of 0.5 on x. A move that is sent records its target and a
    // kMoveLimit deadline for the status.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginMoveMotor");
    JeolRloginRecord r;
    if (c.model.isSpectrometerMotor(motor)) {
        if (!exchange(c, routine, QStringLiteral("spc_posit"), 1, motor, {JeolRloginNumber(position)}, r)) return;
        if (!checkError(c, routine, r, motor, MiscStr(position))) return;
    } else {
        const int a = axis(c, motor);
        if (!exchange(c, routine, QStringLiteral("stg_posit"), 2, 0, {}, r)) return;
        if (!checkError(c, routine, r, 0) || !checkCount(c, routine, r, 3)) return;
        double current = 0.0;
        if (!number(c, routine, r.data[a - 1], QStringLiteral("stage position"), current)) return;
        if (std::fabs(double(position) - current) < double(kStageDeadBand)) return;
        QStringList d{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")};
        d[a - 1] = JeolRloginNumber(float(double(position) - current));
        if (!exchange(c, routine, QStringLiteral("stg_displ"), 1, 0, d, r)) return;
        if (!checkError(c, routine, r, 0)) return;
    }
    target_[size_t(motor)] = position;
    deadline_[size_t(motor)] = now(c) + kMoveLimit;
}

void JeolRloginInterface::JeolRloginGetMotorPosition(Context& c, int motor, float& position)
{
    // A spectrometer's position is the second of its two values, and a stage axis is value axis(c,
    // motor) of three.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetMotorPosition");
    JeolRloginRecord r;
    double v = 0.0;
    if (c.model.isSpectrometerMotor(motor)) {
        if (!exchange(c, routine, QStringLiteral("spc_posit"), 2, motor, {}, r)) return;
        if (!checkError(c, routine, r, motor) || !checkCount(c, routine, r, 2)) return;
        if (!number(c, routine, r.data[1], QStringLiteral("spectrometer position"), v)) return;
    } else {
        if (!exchange(c, routine, QStringLiteral("stg_posit"), 2, 0, {}, r)) return;
        if (!checkError(c, routine, r, 0) || !checkCount(c, routine, r, 3)) return;
        if (!number(c, routine, r.data[axis(c, motor) - 1], QStringLiteral("stage position"), v)) return;
    }
    // position is written only when every check passed.
    position = float(v);
}

bool JeolRloginInterface::JeolRloginGetMotorStatus(Context& c, int motor)
{
    // Arrival is judged by comparing the position with the recorded target. A target of 0 takes
    // the current position, so it reports done. A motor not yet arrived after its deadline fails
    // once and has its deadline cleared; with no deadline it keeps reporting not done.
    c.ierror = false;
    float position = 0.0f;
    JeolRloginGetMotorPosition(c, motor, position);
    if (c.ierror) return false;
    float& target = target_[size_t(motor)];
    if (target == 0.0f) target = position;
    bool done = MiscDifferenceIsSmall(double(position), double(target), kPositionTolerance);
    // A stage axis near 0 mm: the dead band below which a move sends nothing.
    if (!c.model.isSpectrometerMotor(motor) && std::fabs(position - target) < kStageDeadBand) done = true;
    double& deadline = deadline_[size_t(motor)];
    if (done) {
        deadline = 0.0;
        return true;
    }
    if (deadline > 0.0 && now(c) > deadline) {
        deadline = 0.0;
        fail(c, QStringLiteral("JeolRloginGetMotorStatus"), QStringLiteral("Motor move on motor ") + n(motor) +
                                                               QStringLiteral(" timed out"));
    }
    return false;
}

void JeolRloginInterface::GetMotorStatus(Context& c, int motor, bool& status)
{
    const bool done = JeolRloginGetMotorStatus(c, motor);
    // status stays unchanged when the position could not be read.
    if (!c.ierror) status = done;
}

void JeolRloginInterface::JeolRloginMoveStageMotors(Context& c, float x, float y, float z)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginMoveStageMotors");
    JeolRloginRecord r;
    if (!exchange(c, routine, QStringLiteral("stg_posit"), 1, 0,
                  {JeolRloginNumber(x), JeolRloginNumber(y), JeolRloginNumber(z)}, r))
        return;
    if (!checkError(c, routine, r, 0)) return;
    const float xyz[3] = {x, y, z};
    // Only axes the model has get a target and a deadline.
    for (int a = 1; a <= 3 && a <= c.model.numberOfStageMotors; ++a) {
        const int m = c.model.numberOfTunableSpecs + a;
        target_[size_t(m)] = xyz[a - 1];
        deadline_[size_t(m)] = now(c) + kMoveLimit;
    }
}

void JeolRloginInterface::JeolRloginGetStageMotorPositions(Context& c, float& x, float& y, float& z)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetStageMotorPositions");
    JeolRloginRecord r;
    if (!exchange(c, routine, QStringLiteral("stg_posit"), 2, 0, {}, r)) return;
    if (!checkError(c, routine, r, 0) || !checkCount(c, routine, r, 3)) return;
    double v[3];
    for (int a = 0; a < 3; ++a)
        if (!number(c, routine, r.data[a], QStringLiteral("stage position"), v[a])) return;
    x = float(v[0]);
    y = float(v[1]);
    z = float(v[2]);
}

// Both accept the call and report success without sending anything.
void JeolRloginInterface::SetMotor(Context& c, int, float) { c.ierror = false; }
void JeolRloginInterface::StopAllMotors(Context& c) { c.ierror = false; }

// ============================================================================
// Counting and beam

void JeolRloginInterface::JeolRloginStartCounts(Context& c, int k, float countTime)
{
    // Sends spc_xrcnt option 2 with the count time, waits 0.2 s and polls once. The start time is
    // recorded for the elapsed time GetCounts reports. An answer that is already there is filed
    // back into its mailbox, so the first GetCounts poll claims it.
    c.ierror = false;
    JeolRloginRecord r;
    r.commandName = QStringLiteral("spc_xrcnt");
    r.option = 2;
    r.unit = k;
    r.data = {JeolRloginNumber(countTime)};
    JeolRloginSendCommand(c, r);
    if (c.ierror) return;
    MiscDelay(c, 0.2);
    if (c.ierror) return;
    r.setOrRead.clear();
    JeolRloginGetResponse(c, 2, k, r);
    if (c.ierror) return;
    // No reply, but the shell printed text and returned to its prompt: the command was not taken.
    if (r.setOrRead.isEmpty() && shellAnswered(k))
        return fail(c, QStringLiteral("JeolRloginStartCounts"), noReply(k, r.commandName + QStringLiteral(" reply")));
    countStart_[size_t(k)] = now(c);
    countTime_[size_t(k)] = countTime;
    // A reply that came at once is kept for the first poll.
    if (!r.setOrRead.isEmpty()) mailbox(JeolRloginReplyIndex(r.commandName), k, 2) = r;
}

// Returns true when finished, with a result or a failure, and false to be polled again. Until the
// reply arrives, time is the elapsed time, at least 0.0001 s. It gives up when the shell answered
// something else, when the link is gone with no line left, or when the elapsed time passes the
// count time plus the limited reply wait; 10 s of counting with a 5 s limit gives up after 15 s.
bool JeolRloginInterface::JeolRloginGetCounts(Context& c, int k, float& counts, float& time)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetCounts");
    JeolRloginRecord r;
    r.commandName = QStringLiteral("spc_xrcnt");
    r.option = 2;
    r.unit = k;
    JeolRloginGetResponse(c, 2, k, r);
    if (c.ierror) return true;
    const double elapsed = now(c) - countStart_[size_t(k)];
    time = elapsed > 0.0 ? float(elapsed) : 0.0001f;
    if (r.setOrRead.isEmpty()) {
        // A count that never reports would keep the acquisition waiting for ever.
        const double seconds = limit(c, kReplyLimit);
        if (shellAnswered(k)) {
            fail(c, routine, noReply(k, r.commandName + QStringLiteral(" reply")));
            return true;
        }
        if (unusable(k) && !connection(k).buffer.hasLine()) {
            fail(c, routine, lostText(k) + QStringLiteral(" while spectrometer") + n(k) + QStringLiteral(" counted"));
            return true;
        }
        if (elapsed > double(countTime_[size_t(k)]) + seconds) {
            timedOut(c, k, routine, QStringLiteral("No count result on Jeol Rlogin interface ") + conn(k) +
                                        QStringLiteral(" within") + MiscStr(seconds) +
                                        QStringLiteral(" seconds after the count time of spectrometer") + n(k));
            return true;
        }
        return false;
    }
    // The result has three values: the second is the count time, the third the counts.
    if (!checkError(c, routine, r, k) || !checkCount(c, routine, r, 3)) return true;
    double t = 0.0, k3 = 0.0;
    if (!number(c, routine, r.data[1], QStringLiteral("count time"), t) ||
        !number(c, routine, r.data[2], QStringLiteral("counts"), k3))
        return true;
    time = float(t);
    counts = float(k3);
    return true;
}

void JeolRloginInterface::StartCounts(Context& c, int scaler, float countTime, qint32, int, const Sample&)
{
    // The scaler maps to its spectrometer motor, which is also its link and its unit.
    JeolRloginStartCounts(c, c.model.motorOfScaler(scaler), countTime);
}

bool JeolRloginInterface::GetCounts(Context& c, int scaler, int, float& counts, float& time)
{
    return JeolRloginGetCounts(c, c.model.motorOfScaler(scaler), counts, time);
}

void JeolRloginInterface::JeolRloginStopAllCounters(Context& c)
{
    c.ierror = false;
    const QString post = c.settings.Jeol8900PostAcquireString.trimmed();
    // The post-acquire shell command runs only with ColumnConditionMethod 0 and a non-blank
    // string.
    if (c.settings.ColumnConditionMethod != 0 || post.isEmpty()) return;
    shell(c, post);
}

void JeolRloginInterface::JeolRloginFaraday(Context& c, int mode)
{
    // Sends eos_pcd on link 0 with "1" for mode 1 and "0" otherwise; blankBeam uses mode 1.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginFaraday");
    // A failure of the blanking is reported without blanking again; a failure
    // to take the cup out blanks as any other failure does.
    const bool outer = !blanking_;
    // In mode 1, blanking_ makes a failure of this exchange skip the blanking. Only the outermost
    // call clears it again, so a call from blankBeam leaves blankBeam's guard in place.
    if (mode == 1) blanking_ = true;
    JeolRloginRecord r;
    const bool ok = exchange(c, routine, QStringLiteral("eos_pcd"), 1, 0,
                             {mode == 1 ? QStringLiteral("1") : QStringLiteral("0")}, r) &&
                    checkError(c, routine, r, 0);
    if (outer) blanking_ = false;
    // c.ierror reflects this exchange alone.
    c.ierror = !ok;
}

// Nothing is started here; the current is read when asked for.
void JeolRloginInterface::StartFaraday(Context& c, float, float) { c.ierror = false; }
void JeolRloginInterface::StartAbsorbed(Context& c, float, float) { c.ierror = false; }

bool JeolRloginInterface::JeolRloginGetFaraday(Context& c, float& current)
{
    // Reads stg_bmcur option 2 and scales the second value by 1e9, so 2.0e-8 gives 20.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetFaraday");
    JeolRloginRecord r;
    double v = 0.0;
    if (!exchange(c, routine, QStringLiteral("stg_bmcur"), 2, 0, {}, r) || !checkError(c, routine, r, 0) ||
        !checkCount(c, routine, r, 2) || !number(c, routine, r.data[1], QStringLiteral("beam current"), v))
        return false;
    current = float(v * 1e9);
    return true;
}

bool JeolRloginInterface::JeolRloginGetAbsorbed(Context& c, float& current)
{
    // Reads the same stg_bmcur value as the Faraday read, with the same scaling.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetAbsorbed");
    JeolRloginRecord r;
    double v = 0.0;
    if (!exchange(c, routine, QStringLiteral("stg_bmcur"), 2, 0, {}, r) || !checkError(c, routine, r, 0) ||
        !checkCount(c, routine, r, 2) || !number(c, routine, r.data[1], QStringLiteral("beam current"), v))
        return false;
    current = float(v * 1e9);
    return true;
}

// ============================================================================
// PHA

void JeolRloginInterface::JeolRloginSetPHAParameters(Context& c, int k, float baseline, float window, float gain,
                                                     float bias, int mode)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginSetPHAParameters");
    JeolRloginRecord r;
    // Baseline and window travel multiplied by 10 (1.5 goes as 15), the mode as its absolute
    // value, and gain and bias unchanged.
    if (!exchange(c, routine, QStringLiteral("spc_pha"), 1, k,
                  {JeolRloginNumber(baseline * 10.0f), JeolRloginNumber(window * 10.0f), QString::number(std::abs(mode)),
                   JeolRloginNumber(gain), JeolRloginNumber(bias)},
                  r))
        return;
    checkError(c, routine, r, k);
}

void JeolRloginInterface::JeolRloginGetPHAParameters(Context& c, int k, float& baseline, float& window, float& gain,
                                                     float& bias, int& mode)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetPHAParameters");
    JeolRloginRecord r;
    if (!exchange(c, routine, QStringLiteral("spc_pha"), 2, k, {}, r)) return;
    if (!checkError(c, routine, r, k) || !checkCount(c, routine, r, 6)) return;
    double v[6];
    // Values 2 to 6 are read. Baseline and window are divided by 10 back again, and any nonzero
    // mode becomes -1.
    for (int i = 1; i < 6; ++i)
        if (!number(c, routine, r.data[i], QStringLiteral("PHA setting"), v[i])) return;
    baseline = float(v[1] / 10.0);
    window = float(v[2] / 10.0);
    mode = v[3] != 0.0 ? -1 : 0;
    gain = float(v[4]);
    bias = float(v[5]);
}

void JeolRloginInterface::SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain,
                                           float bias, int mode, float)
{
    // Scaler to spectrometer motor, as in the counting routines; the last argument is not passed
    // on.
    JeolRloginSetPHAParameters(c, c.model.motorOfScaler(scaler), baseline, window, gain, bias, mode);
}

void JeolRloginInterface::GetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain,
                                           float& bias, int& mode, float&)
{
    JeolRloginGetPHAParameters(c, c.model.motorOfScaler(scaler), baseline, window, gain, bias, mode);
}

// ============================================================================
// Crystals

void JeolRloginInterface::JeolRloginChangeCrystal(Context& c, int k, const QString& crystal)
{
    // The crystal's index in the spectrometer's configured list is sent with spc_cryst option 1;
    // index 0 means it is not listed, which fails. The index and a kFlipLimit deadline are kept
    // for the status.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginChangeCrystal");
    const int position = MiscGetCrystalIndex(c, c.model.scalerOfMotor(k), crystal);
    if (c.ierror) return;
    if (position == 0)
        return fail(c, routine, QStringLiteral("Crystal ") + crystal + QStringLiteral(" is not valid for spectrometer ") + n(k));
    JeolRloginRecord r;
    if (!exchange(c, routine, QStringLiteral("spc_cryst"), 1, k, {QString::number(position)}, r)) return;
    if (!checkError(c, routine, r, k)) return;
    requestedCrystal_[size_t(k)] = position;
    deadline_[size_t(k)] = now(c) + kFlipLimit;
}

bool JeolRloginInterface::JeolRloginGetCrystalStatus(Context& c, int k)
{
    // Returns true when the flip is done or has failed, false while it is still going. A requested
    // index of 0 takes the current one, so it reports done.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetCrystalStatus");
    JeolRloginRecord r;
    if (!exchange(c, routine, QStringLiteral("spc_cryst"), 2, k, {}, r)) return true;
    if (!checkError(c, routine, r, k) || !checkCount(c, routine, r, 2)) return true;
    double v = 0.0;
    if (!number(c, routine, r.data[1], QStringLiteral("crystal position"), v)) return true;
    int& requested = requestedCrystal_[size_t(k)];
    if (requested == 0) requested = int(v);
    if (int(v) == requested) {
        deadline_[size_t(k)] = 0.0;
        return true;
    }
    if (deadline_[size_t(k)] > 0.0 && now(c) > deadline_[size_t(k)]) {
        deadline_[size_t(k)] = 0.0;
        fail(c, routine, QStringLiteral("Crystal flip on spectrometer ") + n(k) + QStringLiteral(" timed out"));
        return true;
    }
    return false;
}

void JeolRloginInterface::JeolRloginGetCrystalPosition(Context& c, int k, QString& crystal)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetCrystalPosition");
    JeolRloginRecord r;
    if (!exchange(c, routine, QStringLiteral("spc_cryst"), 2, k, {}, r)) return;
    if (!checkError(c, routine, r, k) || !checkCount(c, routine, r, 2)) return;
    double v = 0.0;
    if (!number(c, routine, r.data[1], QStringLiteral("crystal position"), v)) return;
    const ScalerRow& s = c.model.scalers[size_t(c.model.scalerOfMotor(k))];
    const int position = int(v);
    // A non-integral or out-of-range index fails: 2.5, or 0, or 5 with four crystals.
    if (v != double(position) || position < 1 || position > s.numberOfCrystals)
        return fail(c, routine, QStringLiteral("Returned crystal index is out of range: ") + MiscStr(v));
    crystal = s.crystals[size_t(position)];
}

void JeolRloginInterface::JeolRloginGetCrystalName(Context& c, int k, int position, QString& name)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetCrystalName");
    JeolRloginRecord r;
    if (!exchange(c, routine, QStringLiteral("spc_cryname"), 2, k, {QString::number(position)}, r)) return;
    if (!checkError(c, routine, r, k) || !checkCount(c, routine, r, 3)) return;
    // The name is the third value, trimmed.
    name = r.data[2].trimmed();
}

void JeolRloginInterface::JeolRloginInitSpectrometer(Context& c, int k)
{
    // Reads the crystal index, turns it into the configured name, asks the workstation for the
    // name at that index and compares the two. A mismatch sets crystalsDiffer_, so the start-up
    // reports it and continues.
    c.ierror = false;
    QString crystal;
    JeolRloginGetCrystalPosition(c, k, crystal);
    if (c.ierror) return;
    const int position = MiscGetCrystalIndex(c, c.model.scalerOfMotor(k), crystal);
    if (c.ierror) return;
    QString host;
    JeolRloginGetCrystalName(c, k, position, host);
    if (c.ierror) return;
    crystalsDiffer_ = !MiscStringsAreSame(host, crystal);
    if (crystalsDiffer_)
        failPlain(c, QStringLiteral("JeolRloginInitSpectrometer"),
                  QStringLiteral("Jeol crystal name ") + host + QStringLiteral(", and MTX crystal name ") +
                      crystal.trimmed() + QStringLiteral(", do not match"));
}

// ============================================================================
// Column conditions

void JeolRloginInterface::JeolRloginGetConditions(Context& c, float& takeoff, float& kilovolts, float& current,
                                                  float& size)
{
    // Each condition that is present is read on link 0 by its shell command, taking the value
    // after the keyword and then awaiting the prompt. Outputs that are not read keep their value,
    // and takeoff comes from the settings.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginGetConditions");
    takeoff = c.settings.Takeoff;
    QString value;
    double v = 0.0;
    if (c.settings.OperatingVoltagePresent) {
        JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd acc"));
        if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("ACC"), value);
        if (!c.ierror) JeolRloginWaitPrompt(c, 0);
        if (c.ierror || !number(c, routine, value, QStringLiteral("kilovolts"), v)) return;
        kilovolts = float(v);
    }
    if (c.settings.BeamCurrentPresent) {
        JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd pcd"));
        if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("PCD"), value);
        if (!c.ierror) JeolRloginWaitPrompt(c, 0);
        if (c.ierror) return;
        // A PCD value containing OFF is switched on before the current is read through stg_bmcur.
        if (value.contains(QLatin1String("OFF"), Qt::CaseInsensitive) && !shell(c, QStringLiteral("eos_cmd pcd on")))
            return;
        float nA = 0.0f;
        if (!JeolRloginGetFaraday(c, nA)) return;
        current = nA;
    }
    if (c.settings.BeamSizePresent) {
        MiscDelay(c, 1.0);
        if (c.ierror) return;
        JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd pd"));
        if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("PD"), value);
        if (!c.ierror) JeolRloginWaitPrompt(c, 0);
        if (c.ierror || !number(c, routine, value, QStringLiteral("beam size"), v)) return;
        size = float(v);
    }
}

// Runs the pre-acquire command, reads the present conditions and validates the kilovolts. It then
// changes each condition only when the cache, the measured value or the method differs. A kV
// change sets the cached current to -1, and a current change sets the cached size to -1, so each
// change forces those after it.
void JeolRloginInterface::JeolRloginSetConditions(Context& c, float kilovolts, float current, float size)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginSetConditions");
    const ColumnChoices choice = columnChoices(c);
    const QString pre = c.settings.Jeol8900PreAcquireString.trimmed();
    if (!pre.isEmpty() && !shell(c, pre)) return;
    float takeoff = 0.0f, kv = 0.0f, nA = 0.0f, um = 0.0f;
    JeolRloginGetConditions(c, takeoff, kv, nA, um);
    if (c.ierror) return;
    if (!JeolRloginValidKilovolts(kilovolts))
        return fail(c, routine, MiscStr(kilovolts) + QStringLiteral(" is an invalid kilovolts value, must be in 0.1 "
                                                                    "increments from 1-10 keV, and in 0.5 increments "
                                                                    "from 10-40 keV"));
    if (c.settings.OperatingVoltagePresent &&
        (cache_.kilovolts != kilovolts || choice.methodChanged ||
         !MiscDifferenceIsSmall(double(kv), double(kilovolts), double(c.settings.OperatingVoltageTolerance)))) {
        if (!shell(c, QStringLiteral("eos_cmd acc ") + JeolRloginNumber(kilovolts))) return;
        cache_.kilovolts = kilovolts;
        cache_.current = -1.0f;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set kilovolts =") + MiscStr(kilovolts));
        MiscDelay(c, c.settings.KilovoltChangeDelay);
        if (c.ierror) return;
    }
    if (c.settings.BeamCurrentPresent &&
        (cache_.current != current ||
         !MiscDifferenceIsSmall(double(nA), double(current), double(c.settings.BeamCurrentTolerance)))) {
        // The current goes in amperes, so 20 is sent as 20/1e9 = 2e-8.
        JeolRloginStringOutput(c, 0, QStringLiteral("auto_mda -v ") + JeolRloginGeneral(double(current) / 1e9));
        QString value;
        if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("AUTO PROBE CURRENT"), value);
        if (!c.ierror) JeolRloginWaitPrompt(c, 0);
        if (c.ierror) return;
        cache_.current = current;
        cache_.size = -1.0f;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set beam current =") + MiscStr(current));
        MiscDelay(c, c.settings.BeamCurrentChangeDelay);
        if (c.ierror) return;
    }
    // The size is sent when forced, or unless both the cache and the measured size equal the
    // request exactly.
    if (c.settings.BeamSizePresent && (choice.forceSize || !(cache_.size == size && um == size))) {
        if (!shell(c, QStringLiteral("eos_cmd pd ") + JeolRloginNumber(size))) return;
        cache_.size = size;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set beam size =") + MiscStr(size));
        MiscDelay(c, c.settings.BeamSizeChangeDelay);
    }
}

// A bare file name is placed in the user data directory, and .PCC is appended unless the name
// already contains it. Mode 1 reads and parses the file; any other mode writes it, never over an
// existing file.
void JeolRloginInterface::JeolRloginReadWriteColumnCondition(Context& c, int mode, const QString& name,
                                                             QStringList& values)
{
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginReadWriteColumnCondition");
    if (name.trimmed().isEmpty()) return fail(c, routine, QStringLiteral("Column condition name is blank"));
    QString path = name.trimmed();
    if (QFileInfo(path).fileName() == path) path = QDir(IOUserDataDirectory(c)).filePath(path);
    if (!path.contains(QLatin1String(".PCC"), Qt::CaseInsensitive)) path += QStringLiteral(".PCC");
    if (mode == 1) {
        QFile f(path);
        if (!f.exists()) return fail(c, routine, QStringLiteral("Column condition file ") + path + QStringLiteral(" not found"));
        QString error;
        if (!f.open(QIODevice::ReadOnly) || !JeolRloginParseColumnFile(f.readAll(), values, error))
            return fail(c, routine, QStringLiteral("Column condition file ") + path + QStringLiteral(" cannot be read: ") +
                                        (error.isEmpty() ? f.errorString() : error));
        return;
    }
    if (QFileInfo::exists(path))
        return fail(c, routine, QStringLiteral("Column condition file ") + path + QStringLiteral(" already exists"));
    QString error;
    if (!MiscWriteFileWhole(path, JeolRloginColumnFileText(values), error))
        fail(c, routine, QStringLiteral("Column condition file ") + path + QStringLiteral(" cannot be written: ") + error);
}

// Reads every column key on link 0 and writes the values, in key order, to the file. Any failed
// read or refused value stops before anything is written.
void JeolRloginInterface::JeolRloginGetColumnCondition(Context& c, const QString& file)
{
    c.ierror = false;
    QStringList values;
    for (const QString& key : JeolRloginColumnKeys()) {
        JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd ") + key.toLower());
        QString value;
        if (!c.ierror) JeolRloginWaitString(c, 0, key, value);
        if (c.ierror) return;
        // Loading the file types each value into the shell: one safe word, or the file would be refused.
        if (!JeolRloginSafeValue(value))
            return fail(c, QStringLiteral("JeolRloginGetColumnCondition"),
                        QStringLiteral("The JEOL workstation's value of ") + key + QStringLiteral(" (\"") + value +
                            QStringLiteral("\") is not one word of letters, digits and . _ + - , : / % =: the column "
                                           "condition file ") +
                            file + QStringLiteral(" is not written"));
        values << value;
    }
    JeolRloginReadWriteColumnCondition(c, 2, file, values);
}

// Skipped when the file matches the cached one and the method has not changed. A kV or current
// outside its tolerance clears the cache, so the file is loaded again. Only keys marked for
// sending are typed, and in debug mode a message box holds each command back.
void JeolRloginInterface::JeolRloginSetColumnCondition(Context& c, float kilovolts, float current, const QString& file)
{
    c.ierror = false;
    if (!c.settings.ColumnConditionPresent) return;
    const QString routine = QStringLiteral("JeolRloginSetColumnCondition");
    float takeoff = 0.0f, kv = 0.0f, nA = 0.0f, um = 0.0f;
    JeolRloginGetConditions(c, takeoff, kv, nA, um);
    if (c.ierror) return;
    if (!MiscDifferenceIsSmall(double(kv), double(kilovolts), double(c.settings.OperatingVoltageTolerance)) ||
        !MiscDifferenceIsSmall(double(nA), double(current), double(c.settings.BeamCurrentTolerance)))
        cache_.file.clear();
    if (MiscStringsAreSame(cache_.file, file) && !columnChoices(c).methodChanged) return;
    QStringList values;
    JeolRloginReadWriteColumnCondition(c, 1, file, values);
    if (c.ierror) return;
    const QStringList& keys = JeolRloginColumnKeys();
    for (int i = 0; i < keys.size(); ++i) {
        if (!JeolRloginColumnKeySent(i)) continue;
        const QString command = QStringLiteral("eos_cmd ") + keys[i].toLower() + QLatin1Char(' ') + values[i];
        if (c.flags.debugMode) c.ui().msgBox(QStringLiteral("Click OK to proceed with ") + command, 64, routine);
        if (!shell(c, command)) return;
    }
    cache_.file = file;
}

void JeolRloginInterface::JeolRloginGetMagnification(Context& c, float& magnification)
{
    c.ierror = false;
    // Only with an image interface; magnification is otherwise left unchanged.
    if (!c.settings.ImageInterfacePresent) return;
    JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd mg"));
    QString value;
    if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("MG"), value);
    double v = 0.0;
    if (c.ierror || !number(c, QStringLiteral("JeolRloginGetMagnification"), value, QStringLiteral("magnification"), v))
        return;
    magnification = float(v);
}

void JeolRloginInterface::JeolRloginSetMagnification(Context& c, float magnification)
{
    c.ierror = false;
    // Only with an image interface; otherwise nothing is sent.
    if (!c.settings.ImageInterfacePresent) return;
    shell(c, QStringLiteral("eos_cmd mg ") + JeolRloginNumber(magnification));
}

// ============================================================================
// Filament, autofocus, peak search

void JeolRloginInterface::JeolRloginFilamentStandby(Context& c, int mode)
{
    // Mode 1 saves the current fs value and sets 80. Mode 2 restores the saved value, but only
    // when one is nonzero.
    c.ierror = false;
    if (mode == 1) {
        JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd fs"));
        QString value;
        if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("FS"), value);
        if (c.ierror) return;
        double v = 0.0;
        if (!number(c, QStringLiteral("JeolRloginFilamentStandby"), value, QStringLiteral("filament setting"), v)) return;
        cache_.filament = int(std::lround(v));
        JeolRloginWaitPrompt(c, 0);
        if (!c.ierror) shell(c, QStringLiteral("eos_cmd fs 80"));
    } else if (mode == 2 && cache_.filament != 0) {
        shell(c, QStringLiteral("eos_cmd fs ") + QString::number(cache_.filament));
    }
}

void JeolRloginInterface::JeolRloginAutoFocus(Context& c)
{
    // Saves the ims value, switches to AUX and om ON, and runs caf_focus, waiting for STAGE FOCUS
    // and the prompt. Then it restores the saved ims value.
    c.ierror = false;
    QString ims, value;
    JeolRloginStringOutput(c, 0, QStringLiteral("eos_cmd ims"));
    if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("IMS"), ims);
    if (!c.ierror) JeolRloginWaitPrompt(c, 0);
    if (c.ierror || !shell(c, QStringLiteral("eos_cmd ims AUX")) || !shell(c, QStringLiteral("eos_cmd om ON"))) return;
    JeolRloginStringOutput(c, 0, QStringLiteral("caf_focus"));
    if (!c.ierror) JeolRloginWaitString(c, 0, QStringLiteral("STAGE FOCUS"), value);
    if (!c.ierror) JeolRloginWaitPrompt(c, 0);
    if (!c.ierror) shell(c, QStringLiteral("eos_cmd ims ") + ims);
}

void JeolRloginInterface::JeolRloginROMStartPeak(Context& c, int k)
{
    // Types pksk on the spectrometer's own link with the spectrometer, the crystal index and the
    // position. Only the echo is awaited; JeolRloginROMWaitPeak polls for the end before the
    // recorded deadline.
    c.ierror = false;
    const MotorRow& m = c.model.motors[size_t(k)];
    const int position = MiscGetCrystalIndex(c, c.model.scalerOfMotor(k), m.crystal);
    if (c.ierror) return;
    if (position == 0)
        return fail(c, QStringLiteral("JeolRloginROMStartPeak"), QStringLiteral("Crystal ") + m.crystal +
                                                                     QStringLiteral(" is not a valid crystal for spectrometer ") + n(k));
    JeolRloginStringOutput(c, k, QStringLiteral("pksk -c %1 -x %2 -n 2 -p %3 -l").arg(k).arg(position).arg(JeolRloginNumber(m.position)));
    if (!c.ierror) links_[size_t(k)].peakDeadline = now(c) + limit(c, kKeywordLimit);
}

bool JeolRloginInterface::JeolRloginROMWaitPeak(Context& c, int k)
{
    // Non-blocking poll that returns true once the search has ended and false while it runs. It
    // ends on PKSK XMGET, a shell error, the prompt without the marker, a lost link or the
    // deadline. Every way out of the search clears its deadline.
    c.ierror = false;
    const QString routine = QStringLiteral("JeolRloginROMWaitPeak");
    Link& l = links_[size_t(k)];
    RloginConnection& link = *l.conn;
    pump(c, k);
    auto ended = [&] {
        l.peakDeadline = 0.0;
        return true;
    };
    // Every line that has come: the end marker may be behind others.
    for (QString line; link.buffer.takeLine(line);) {
        watch(k, line);
        if (line.isEmpty()) continue;
        if (shellError(c, k, line)) return ended();
        if (line.contains(QLatin1String("PKSK XMGET"), Qt::CaseInsensitive)) return ended();
        // Reading stops at the prompt; any lines after it stay in the buffer.
        if (l.promptBack) break;
    }
    if (link.buffer.partial().trimmed().endsWith(marker_)) l.promptBack = true;
    // The shell is back at its prompt: the search ended without its marker (or never ran).
    if (l.promptBack) {
        l.resync = true;
        fail(c, routine, noReply(k, QStringLiteral("PKSK XMGET")));
        return ended();
    }
    if (unusable(k) && !link.buffer.hasLine()) {
        fail(c, routine, lostText(k) + QStringLiteral(" during the peak search"));
        return ended();
    }
    if (l.peakDeadline > 0.0 && now(c) > l.peakDeadline) {
        timedOut(c, k, routine, QStringLiteral("The peak search on spectrometer") + n(k) +
                                    QStringLiteral(" (Jeol Rlogin interface ") + conn(k) +
                                    QStringLiteral(") did not end within") + MiscStr(limit(c, kKeywordLimit)) +
                                    QStringLiteral(" seconds"));
        return ended();
    }
    return false;
}
