/*
 * Sends e-mail notices over SMTP through libcurl, each on its own detached worker thread. makeJob
 * checks the settings and builds the whole message into a MailJob. startJob hands that job to
 * runJob, which publishes ok, error and done under the job's mutex. IOSendEMail waits for its one
 * job while the event loop turns. IOQueueEMail instead keeps its jobs in c.mail.pending, where a
 * 200 ms timer running IOMailPoll reports the finished ones and IOMailFlush waits for them all.
 * The job is shared through shared_ptr between the worker and the user-interface thread, so a
 * worker that outlives every wait still owns valid data.
 */
#include "shell/CodeMAIL.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Mail.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <curl/curl.h>
#include <mutex>
#include <thread>

// One message on its way. The worker thread reads the request and writes the
// result; the user-interface thread reads the result once done is set.
struct MailJob {
    // request (not changed once the worker runs)
    QByteArray url, from, payload;
    // Each recipient wrapped in angle brackets; runJob gives libcurl one RCPT entry per element.
    QList<QByteArray> to;
    // makeJob overwrites this from c.mail.timeout; it is never below 1.
    long timeoutMs = 20000;
    QString subject, recipients, server;
    // Started in startJob just before the thread, so waitJob and the worker's own limit measure
    // the same span.
    QElapsedTimer started;  // when the worker was started (the time-out counts from there)
    // result
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    QString error;
    // the worker's reading position in the payload
    qsizetype sentBytes = 0;
    // the conversation, for a clear failure message: the last command sent,
    // the server's first refusal and the command it refused
    QByteArray lastCommand, refusal, refusedCommand;
};

MailState::MailState() = default;
MailState::~MailState() = default;

namespace {

// The title of every failure this file logs, notes or writes to the error file.
const QString kProcedure = QStringLiteral("IOSendEMail");

// ---- Address checks -----------------------------------------------------------------------------

bool hasControl(const QString& s)
{
    // Any code unit below a space, or DEL, counts, tab included.
    for (QChar ch : s)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) return true;
    return false;
}

bool validDomain(const QString& d)
{
    // 253 characters is the longest domain name allowed; an empty one is refused.
    if (d.isEmpty() || d.size() > 253) return false;
    if (d.startsWith(QLatin1Char('[')) && d.endsWith(QLatin1Char(']'))) {
        QHostAddress a;
        // Accepts an address literal with or without the "IPv6:" tag. For "[IPv6:::1]" the first
        // setAddress fails and the second, with the tag removed, succeeds.
        return a.setAddress(d.mid(1, d.size() - 2)) || a.setAddress(d.mid(1, d.size() - 2).remove(QStringLiteral("IPv6:")));
    }
    // Each label is 1 to 63 letters, digits or hyphens, with no hyphen at either end. An empty
    // label, as in "a..b" or a trailing dot, makes the domain fail.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QStringList labels = d.split(QLatin1Char('.'));
    for (const QString& l : labels)
        if (!label.match(l).hasMatch()) return false;
    return true;
}

// ---- The message ---------------------------------------------------------------------------------

// A header value: one line, and RFC 2047 words when it is not plain ASCII.
QByteArray headerText(const QString& text)
{
    // Control characters become spaces and simplified() collapses the runs, so the value cannot
    // spill onto a second header line.
    QString t = text;
    for (QChar& ch : t)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f) ch = QLatin1Char(' ');
    t = t.simplified();
    bool ascii = true;
    for (QChar ch : t)
        if (ch.unicode() > 0x7e) ascii = false;
    if (ascii) return t.toLatin1();
    // A non-ASCII value becomes a single base64 encoded word over its UTF-8 bytes.
    return "=?UTF-8?B?" + t.toUtf8().toBase64() + "?=";
}

// The body with CR LF line ends (the SMTP transfer needs them; libcurl escapes
// a line that begins with a dot).
QByteArray bodyText(const QString& text)
{
    QString t = text;
    // CR LF is folded to LF first, then any lone CR becomes LF. "a\r\nb\rc" thus becomes
    // "a\nb\nc". Doing the LF to CR LF step first would double the existing pairs.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
}

QString hostName()
{
    const QString h = QSysInfo::machineHostName();
    // The name goes into the SMTP greeting and the Message-ID. A machine name that fails
    // validDomain, for example one with an underscore, is replaced by "localhost".
    return validDomain(h) ? h : QStringLiteral("localhost");
}

QString programName(Context& c)
{
    return c.paths.displayName.isEmpty() ? QStringLiteral("Telvoran") : c.paths.displayName;
}

QString senderOf(Context& c)
{
    // An explicit SMTPAddressFrom wins. Otherwise the sender is the lower-cased executable name at
    // the host, e.g. exe "Telvoran" on host "lab1" gives "telvoran@lab1".
    const QString from = c.settings.SMTPAddressFrom.trimmed();
    if (!from.isEmpty()) return from;
    const QString exe = c.paths.exeName.isEmpty() ? QStringLiteral("telvoran") : c.paths.exeName.toLower();
    return exe + QLatin1Char('@') + hostName();
}

// Builds the job of a notice, or says why there can be none.
std::shared_ptr<MailJob> makeJob(Context& c, const QString& text, const QString& procedure, bool isError,
                                 QString& problem)
{
    QString host;
    int port = 25;
    const QString server = c.settings.SMTPServerAddress.trimmed();
    // The checks run in order: server, sender, then each recipient. The first problem found is
    // returned, prefixed with the name of the setting that caused it.
    problem = IOCheckSMTPServer(server, &host, &port);
    if (!problem.isEmpty()) {
        problem = QStringLiteral("SMTPServerAddress ") + problem;
        return nullptr;
    }
    const QString from = senderOf(c);
    problem = IOCheckEMailAddress(from);
    if (!problem.isEmpty()) {
        problem = QStringLiteral("SMTPAddressFrom ") + problem;
        return nullptr;
    }
    const QStringList to = IOEMailRecipients(c.settings.SMTPAddressTo);
    if (to.isEmpty()) {
        problem = QStringLiteral("SMTPAddressTo names no recipient");
        return nullptr;
    }
    for (const QString& t : to) {
        problem = IOCheckEMailAddress(t);
        if (!problem.isEmpty()) {
            problem = QStringLiteral("SMTPAddressTo ") + problem;
            return nullptr;
        }
    }

    auto j = std::make_shared<MailJob>();
    // An IPv6 host must be bracketed in the URL; otherwise its colons would be read as the port
    // separator.
    const QString hostPart = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    // The path of an SMTP URL is the name the client gives in its greeting.
    j->url = (QStringLiteral("smtp://") + hostPart + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') +
              hostName())
                 .toLatin1();
    // Used both as MAIL FROM and as the From header.
    j->from = (QLatin1Char('<') + from + QLatin1Char('>')).toLatin1();
    for (const QString& t : to) j->to << (QLatin1Char('<') + t + QLatin1Char('>')).toLatin1();
    // Seconds are converted to milliseconds. A setting that rounds to 0 ms is raised to 1, because
    // a zero CURLOPT_TIMEOUT_MS means no time limit to libcurl.
    j->timeoutMs = std::max(1L, long(c.mail.timeout * 1000.0));
    j->server = server;
    j->recipients = to.join(QStringLiteral(", "));

    const QString program = programName(c);
    QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    // Only the first line of the text is used, cut so the part after the prefix is at most 120
    // characters: 117 plus "...".
    if (first.size() > 120) first = first.left(117) + QStringLiteral("...");
    j->subject = program + (isError ? QStringLiteral(" error: ") : QStringLiteral(" message: ")) + first;
    const QDateTime now = c.clock().nowDateTime();
    QByteArray m;
    m += "From: " + j->from + "\r\n";
    m += "To: " + to.join(QStringLiteral(", ")).toLatin1() + "\r\n";
    m += "Subject: " + headerText(j->subject) + "\r\n";
    // The date in the numeric zone form of RFC 5322.
    const int offset = now.offsetFromUtc() / 60;
    // QLocale::c() keeps the day and month names in English. The zone comes from the offset in
    // minutes: -330 gives sign '-', hours 330/60 = 5 and minutes 330%60 = 30, so "-0530". std::abs
    // is applied before dividing so that the digits carry no sign.
    m += "Date: " + QLocale::c().toString(now, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
         QStringLiteral("%1%2%3")
             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'))
             .toLatin1() +
         "\r\n";
    // A fresh UUID makes each notice's ID unique; it is placed at the host name.
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" + hostName().toLatin1() +
         ">\r\n";
    // The blank line ends the headers. The body is sent as raw UTF-8, which is why the transfer
    // encoding is 8bit.
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    // The body is the text, a blank line, then a footer giving program, version, host, procedure
    // and the local time.
    m += bodyText(text + QStringLiteral("\n\n") + (isError ? QStringLiteral("Error") : QStringLiteral("Message")) +
                  QStringLiteral(" from ") + program + QLatin1Char(' ') + c.version + QStringLiteral(" on ") +
                  hostName() + QStringLiteral("\nProcedure: ") + procedure + QStringLiteral("\nTime: ") +
                  QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char('\n'));
    j->payload = m;
    return j;
}

// ---- The worker -----------------------------------------------------------------------------------

size_t readPayload(char* buffer, size_t size, size_t items, void* user)
{
    // The worker's libcurl read callback. It copies at most size*items bytes starting at
    // sentBytes. Returning 0 once everything is sent is how libcurl learns the upload has ended.
    auto* j = static_cast<MailJob*>(user);
    const qsizetype room = qsizetype(size * items);
    const qsizetype n = std::min(room, j->payload.size() - j->sentBytes);
    if (n <= 0) return 0;
    memcpy(buffer, j->payload.constData() + j->sentBytes, size_t(n));
    j->sentBytes += n;
    return size_t(n);
}

// Keeps the first refusal of the server (a reply of 4xx or 5xx) and the
// command it answered (the QUIT that follows would hide it).
int conversation(CURL*, curl_infotype type, char* data, size_t size, void* user)
{
    // HEADER_OUT carries each command sent and HEADER_IN each reply line. The first reply starting
    // with 4 or 5 is frozen together with the command sent before it. Returning 0 is required by
    // libcurl.
    auto* j = static_cast<MailJob*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        j->lastCommand = QByteArray(data, qsizetype(size)).trimmed();
    } else if (type == CURLINFO_HEADER_IN && j->refusal.isEmpty()) {
        const QByteArray reply = QByteArray(data, qsizetype(size)).trimmed();
        if (reply.size() >= 3 && (reply[0] == '4' || reply[0] == '5')) {
            j->refusal = reply;
            j->refusedCommand = j->lastCommand;
        }
    }
    return 0;
}

void initCurl()
{
    // curl_global_init must run once; it happens on the calling thread before any worker starts.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void runJob(const std::shared_ptr<MailJob>& j)
{
    QString error;
    CURL* h = curl_easy_init();
    if (!h) {
        error = QStringLiteral("the mail library could not start");
    } else {
        char errbuf[CURL_ERROR_SIZE] = {0};
        curl_slist* rcpt = nullptr;
        for (const QByteArray& t : j->to) rcpt = curl_slist_append(rcpt, t.constData());
        curl_easy_setopt(h, CURLOPT_URL, j->url.constData());
        // Only SMTP is allowed, whatever the URL says.
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
        // Needed in a multi-threaded program, so that libcurl's time-outs do not rely on signals.
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        // The same limit applies to the whole transfer and to connecting alone.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, j->timeoutMs);
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, j->timeoutMs);
        // STARTTLS is used when the server offers it; otherwise the message is sent in plain text.
        curl_easy_setopt(h, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
        curl_easy_setopt(h, CURLOPT_MAIL_FROM, j->from.constData());
        curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, readPayload);
        curl_easy_setopt(h, CURLOPT_READDATA, j.get());
        // Upload mode makes libcurl send the DATA part through readPayload.
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, conversation);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, j.get());
        // libcurl calls the debug callback only in verbose mode, so conversation would see nothing
        // without it.
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        const CURLcode r = curl_easy_perform(h);
        if (r != CURLE_OK) {
            // libcurl's own detailed text is preferred; the generic text for the code is used only
            // when the buffer is empty.
            const QString detail = errbuf[0] ? QString::fromLocal8Bit(errbuf).trimmed()
                                             : QString::fromLatin1(curl_easy_strerror(r));
            const QString reply = QString::fromLatin1(j->refusal);
            const bool refused = !reply.isEmpty();
            // Time-out, unknown name and refused connection get their own wording. Any other
            // failure quotes the server's first refusal, e.g. "the mail server refused RCPT
            // TO:<x@y> with "550 ..."", falling back to libcurl's detail.
            switch (r) {
            case CURLE_OPERATION_TIMEDOUT:
                error = QStringLiteral("the mail server did not answer within %1 s").arg(double(j->timeoutMs) / 1000.0);
                break;
            case CURLE_COULDNT_RESOLVE_HOST:
                error = QStringLiteral("the mail server's name is unknown (") + detail + QLatin1Char(')');
                break;
            case CURLE_COULDNT_CONNECT:
                error = QStringLiteral("the mail server cannot be reached (") + detail + QLatin1Char(')');
                break;
            default:
                if (refused && !j->refusedCommand.isEmpty())
                    error = QStringLiteral("the mail server refused ") + QString::fromLatin1(j->refusedCommand) +
                            QStringLiteral(" with \"") + reply + QLatin1Char('"');
                else if (refused)
                    error = QStringLiteral("the mail server refused the message with \"") + reply + QLatin1Char('"');
                else
                    error = detail;
            }
        }
        // The recipient list must live through curl_easy_perform, so it is freed only now.
        curl_slist_free_all(rcpt);
        curl_easy_cleanup(h);
    }
    // ok and error are set before done, all under the lock, so any reader that sees done also sees
    // the result.
    std::lock_guard<std::mutex> l(j->m);
    j->ok = error.isEmpty();
    j->error = error;
    j->done = true;
    j->cv.notify_all();
}

void startJob(const std::shared_ptr<MailJob>& j)
{
    initCurl();
    j->started.start();
    // The lambda holds its own shared_ptr, so the job outlives a caller that stops waiting.
    std::thread([j] { runJob(j); }).detach();
}

// Waits for a job while the event loop runs, until the job's time-out has
// passed since it was started and no longer: the worker keeps the same limit,
// and one that outlives the wait finishes on its own.
bool waitJob(Context& c, MailJob& j)
{
    GateWait wait(c);  // the event loop turns: operator input is held like in any wait
    for (;;) {
        // left goes negative once the limit has passed.
        const qint64 left = j.timeoutMs - j.started.elapsed();
        {
            std::unique_lock<std::mutex> l(j.m);
            // Each turn blocks at most 20 ms, and 0 once time is up. A finished job is therefore
            // still seen on the last turn before giving up.
            const qint64 slice = std::clamp<qint64>(left, 0, 20);
            if (j.cv.wait_for(l, std::chrono::milliseconds(slice), [&] { return j.done; })) return true;
        }
        if (left <= 0) return false;
        // Without a QCoreApplication the loop simply waits in slices; with one, events run for at
        // most 10 ms per turn.
        if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents, int(std::min<qint64>(left, 10)));
    }
}

// The log line and the error-file line of a failed notice; noted as the last
// reported message (a stop notice gives it as the reason).
void reportFailure(Context& c, const QString& subject, const QString& to, const QString& server, const QString& why)
{
    // For example: "Unable to send the e-mail notice "<subject>" to <recipients> through <server>:
    // <why>". Parts whose value is empty are left out.
    QString text = QStringLiteral("Unable to send the e-mail notice");
    if (!subject.isEmpty()) text += QStringLiteral(" \"") + subject + QLatin1Char('"');
    if (!to.isEmpty()) text += QStringLiteral(" to ") + to;
    if (!server.isEmpty()) text += QStringLiteral(" through ") + server;
    text += QStringLiteral(": ") + why;
    IOWriteLog(c, text);
    IODumpLog(c);
    IONoteReported(c, text, kProcedure);
    IOWriteError(c, text, kProcedure);
}

void reportResult(Context& c, MailJob& j)
{
    // Called only after done is set; the lock makes the read of ok and error follow the worker's
    // write.
    std::lock_guard<std::mutex> l(j.m);
    if (j.ok) {
        // c.mail.sent counts successful notices only.
        ++c.mail.sent;
        IOWriteLog(c, QStringLiteral("E-mail notice sent to ") + j.recipients + QStringLiteral(": ") + j.subject);
    } else {
        reportFailure(c, j.subject, j.recipients, j.server, j.error);
    }
}

}  // namespace

// ---- Checks ---------------------------------------------------------------------------------------

QString IOCheckEMailAddress(const QString& address)
{
    // Returns empty for a usable address; otherwise a text meant to follow the setting's name.
    if (address.isEmpty()) return QStringLiteral("is empty");
    if (address.contains(QLatin1Char('\r')) || address.contains(QLatin1Char('\n')))
        return QStringLiteral("\"%1\" contains a line break").arg(QString(address).replace(QLatin1Char('\r'), QStringLiteral("\\r")).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
    if (hasControl(address)) return QStringLiteral("\"%1\" contains a control character").arg(address.simplified());
    if (address.size() > 254) return QStringLiteral("is longer than 254 characters");
    // The last @ splits the address, so an @ in the name part reaches the atom check and fails
    // there. at is -1 when there is no @ and 0 for a leading @. An @ at the end leaves an empty
    // domain.
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == address.size() - 1)
        return QStringLiteral("\"%1\" is not an address of the form name@domain").arg(address);
    const QString local = address.left(at);
    const QString domain = address.mid(at + 1);
    // The local part as a dot-atom: letters, digits and the specials of RFC 5322,
    // dots between them.
    static const QRegularExpression atom(QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(\\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*$"));
    // 64 characters is the limit for the name part.
    if (local.size() > 64 || !atom.match(local).hasMatch())
        return QStringLiteral("\"%1\" has a name part that is not allowed (before the @)").arg(address);
    if (!validDomain(domain)) return QStringLiteral("\"%1\" has a domain that is not allowed (after the @)").arg(address);
    return QString();
}

// Accepts host, host:port, [IPv6] and [IPv6]:port; the port defaults to 25. hostOut and portOut
// are written only on success.
QString IOCheckSMTPServer(const QString& server, QString* hostOut, int* portOut)
{
    if (server.isEmpty()) return QStringLiteral("is empty");
    if (server.contains(QLatin1Char('\r')) || server.contains(QLatin1Char('\n')) || hasControl(server))
        return QStringLiteral("contains a line break or a control character");
    QString host = server;
    QString port;
    if (server.startsWith(QLatin1Char('['))) {
        const qsizetype close = server.indexOf(QLatin1Char(']'));
        if (close < 0) return QStringLiteral("\"%1\" has no closing ]").arg(server);
        host = server.mid(1, close - 1);
        const QString rest = server.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) return QStringLiteral("\"%1\" is not host or host:port").arg(server);
            port = rest.mid(1);
        }
        QHostAddress a;
        if (!a.setAddress(host) || a.protocol() != QAbstractSocket::IPv6Protocol)
            return QStringLiteral("\"%1\" is not an IPv6 address").arg(host);
    } else {
        // The first colon splits host from port. An unbracketed "::1" therefore gets an empty
        // host, which validDomain refuses.
        const qsizetype colon = server.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            host = server.left(colon);
            port = server.mid(colon + 1);
        }
        if (!validDomain(host)) return QStringLiteral("\"%1\" is not a host name or address").arg(host);
    }
    int p = 25;
    if (!port.isNull()) {
        bool ok = false;
        p = port.toInt(&ok);
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        // toInt alone would accept forms like "+25"; the digit pattern allows only 1 to 5 plain
        // digits.
        if (!ok || !digits.match(port).hasMatch() || p < 1 || p > 65535)
            return QStringLiteral("\"%1\" has a port that is not 1 to 65535").arg(server);
    }
    if (hostOut) *hostOut = host;
    if (portOut) *portOut = p;
    return QString();
}

QStringList IOEMailRecipients(const QString& to)
{
    QStringList out;
    // Parts are split on commas or semicolons; "a@b; c@d,," yields two addresses, and empty parts
    // are dropped.
    static const QRegularExpression sep(QStringLiteral("[,;]"));
    for (const QString& part : to.split(sep)) {
        // Blanks around an address are separators, not part of it; a line
        // break is kept, so that the check refuses it.
        QString t = part;
        while (!t.isEmpty() && t.front() == QLatin1Char(' ')) t.remove(0, 1);
        while (!t.isEmpty() && t.back() == QLatin1Char(' ')) t.chop(1);
        if (!t.isEmpty()) out << t;
    }
    return out;
}

bool IOEMailConfigured(Context& c)
{
    // A sender is not needed here, because senderOf falls back to a built one.
    return !c.settings.SMTPServerAddress.trimmed().isEmpty() && !c.settings.SMTPAddressTo.trimmed().isEmpty();
}

// ---- Sending --------------------------------------------------------------------------------------

namespace {

// Builds a notice and starts its worker; nullptr (the reason in the log) when
// the settings allow none.
std::shared_ptr<MailJob> startNotice(Context& c, const QString& text, const QString& procedure, bool isError)
{
    QString problem;
    std::shared_ptr<MailJob> j = makeJob(c, text, procedure, isError, problem);
    if (!j) {
        // No subject, recipients or server exist yet, so the line reads "Unable to send the e-mail
        // notice: " followed by the problem.
        reportFailure(c, QString(), QString(), QString(), problem);
        return nullptr;
    }
    startJob(j);
    return j;
}

// A worker that outlived the wait: it finishes on its own, nobody waits for it.
void reportAbandoned(Context& c, const MailJob& j)
{
    // The wording matches runJob's time-out text.
    reportFailure(c, j.subject, j.recipients, j.server,
                  QStringLiteral("the mail server did not answer within %1 s").arg(double(j.timeoutMs) / 1000.0));
}

}  // namespace

// Blocks for up to the time-out. Returns true without sending when e-mail is not configured.
// c.ierror is left set exactly when the return is false.
bool IOSendEMail(Context& c, const QString& text, const QString& procedure, bool isError)
{
    c.ierror = false;
    if (!IOEMailConfigured(c)) return true;
    const std::shared_ptr<MailJob> j = startNotice(c, text, procedure, isError);
    bool ok = false;
    // A wait that runs out is reported now. The worker's late result is then never read.
    if (j && !waitJob(c, *j)) {
        reportAbandoned(c, *j);
    } else if (j) {
        reportResult(c, *j);
        ok = j->ok;
    }
    IODumpLog(c);
    c.ierror = !ok;
    return ok;
}

bool IOQueueEMail(Context& c, const QString& text, const QString& procedure, bool isError)
{
    // Returns at once. The answer is false only when the settings give no job.
    if (!IOEMailConfigured(c)) return true;
    const bool saved = c.ierror;
    const std::shared_ptr<MailJob> j = startNotice(c, text, procedure, isError);
    // Whatever reporting a settings problem did to c.ierror is undone, so the caller's flag is
    // untouched.
    c.ierror = saved;
    if (!j) return false;
    c.mail.pending.push_back(j);
    if (QCoreApplication::instance()) {
        // The timer is made once, on the first queued notice. Using &c as context ties the
        // connection to c's lifetime.
        if (!c.mail.poll) {
            c.mail.poll = std::make_unique<QTimer>();
            c.mail.poll->setInterval(200);
            QObject::connect(c.mail.poll.get(), &QTimer::timeout, &c, [&c] { IOMailPoll(c); });
        }
        c.mail.poll->start();
    }
    return true;
}

// Reports each finished job in pending, leaving unfinished ones in order. A job is erased before
// reportResult, but the local shared_ptr keeps it alive. The timer stops once nothing is pending.
void IOMailPoll(Context& c)
{
    const bool saved = c.ierror;
    auto& p = c.mail.pending;
    for (auto it = p.begin(); it != p.end();) {
        bool done;
        {
            std::lock_guard<std::mutex> l((*it)->m);
            done = (*it)->done;
        }
        if (!done) {
            ++it;
            continue;
        }
        const std::shared_ptr<MailJob> j = *it;
        it = p.erase(it);
        reportResult(c, *j);
    }
    if (p.empty() && c.mail.poll) c.mail.poll->stop();
    c.ierror = saved;
}

// Each turn removes at least the front job: either it timed out and is erased here, or it is done
// and IOMailPoll removes it, along with any others already finished. So the loop ends after at
// most one time-out per job.
void IOMailFlush(Context& c)
{
    const bool saved = c.ierror;
    while (!c.mail.pending.empty()) {
        const std::shared_ptr<MailJob> j = c.mail.pending.front();
        if (!waitJob(c, *j)) {
            c.mail.pending.erase(c.mail.pending.begin());
            reportAbandoned(c, *j);
            continue;
        }
        IOMailPoll(c);
    }
    IODumpLog(c);
    c.ierror = saved;
}

// ---- Automation notices ---------------------------------------------------------------------------

bool IOAutomationRunning(Context& c)
{
    const Flags& f = c.flags;
    // Counting counts as automation only when cycleCounters is set.
    return f.automationRunning || f.scriptRunning || f.calibrating || (f.counting && c.modes.cycleCounters);
}

QString IOInstrumentStateText(Context& c)
{
    const Model& md = c.model;
    QStringList motors;
    // Motors are numbered from 1, up to the smaller of numberOfMotors() and MAXMOTOR.
    for (int m = 1; m <= std::min(md.numberOfMotors(), MAXMOTOR); ++m)
        motors << md.motors[m].label.trimmed() + QLatin1Char(' ') + MiscAutoFormat(md.motors[m].position).trimmed();
    QString text = QStringLiteral("Motors: ") + (motors.isEmpty() ? QStringLiteral("none") : motors.join(QStringLiteral(", ")));
    text += QStringLiteral("\nBeam: ") + (c.flags.beamOn ? QStringLiteral("on the sample (Faraday cup out, beam unblanked)")
                                                         : QStringLiteral("off the sample (Faraday cup in or beam blanked)"));
    return text;
}

QString IOStopReason(Context& c, long reportedBefore)
{
    // reportedBefore is the caller's earlier value of c.log.reported. A changed count with a noted
    // text means a message was reported since, and that message, with its title, becomes the
    // reason.
    if (c.log.reported != reportedBefore && !c.log.lastReported.isEmpty())
        return c.log.lastReported + QStringLiteral(" (") + c.log.lastReportedTitle + QLatin1Char(')');
    if (c.flags.stopRequest) return QStringLiteral("stop requested");
    return QStringLiteral("failed without a message");
}

void IONoticeStopped(Context& c, const QString& what, const QString& why, bool failure)
{
    // No notice while a script runs or when e-mail is not configured. The notice is queued, so the
    // caller does not wait for the server.
    if (c.flags.scriptRunning || !IOEMailConfigured(c)) return;
    IOQueueEMail(c, what + QStringLiteral(" stopped: ") + why + QStringLiteral("\n\n") + IOInstrumentStateText(c),
                 what, failure);
}
