/*
 * Plays the instrument end of the program's link over a socat pty pair, a serial device or a
 * loopback TCP listener, and gives each connection its own front end. Bytes gather in a
 * connection's buffer until the front end's framing yields a whole request. serve counts the
 * request and asks hits whether the fault applies; it then cuts the link, sends a refusal, or lets
 * the front end carry it out and hands the reply to deliver. deliver bends the reply by the fault:
 * late replies wait in delayed_ for sendDue, and flood or longline starts a stream that
 * pollFrontEnds feeds every 20 ms. Once drop sets dropped_, reads, polls and queued replies stop.
 */
#include "sim/SimPeer.h"

#include <QDateTime>
#include <algorithm>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <sys/socket.h>

// The text is read from the right: "silence@5/2" strips connection 2 and leaves the count "5", so
// after is 5. "flood@eos_cmd:1" gives request "eos_cmd" and nth 1. Blank text succeeds with no
// fault.
bool SimFault::parse(const QString& text, SimFault& fault, QString& error)
{
    // Reset first, so a blank text and every failure both leave kind None.
    fault = SimFault{};
    const QString t = text.trimmed();
    if (t.isEmpty()) return true;
    const qsizetype at = t.indexOf(QLatin1Char('@'));
    const QString kind = (at < 0 ? t : t.left(at)).toLower();
    // Without '@', ok starts false, so a bare kind such as "drop" is rejected.
    bool ok = at >= 0;
    QString count = ok ? t.mid(at + 1) : QString();
    // Only the last '/' marks a connection, which must parse as an integer of at least 1.
    const qsizetype slash = count.lastIndexOf(QLatin1Char('/'));
    int connection = 0;
    if (ok && slash >= 0) {
        connection = count.mid(slash + 1).toInt(&ok);
        ok = ok && connection >= 1;
        count = count.left(slash);
    }
    // NAME:N names the requests; N alone counts every exchange.
    const qsizetype colon = count.lastIndexOf(QLatin1Char(':'));
    QString request;
    if (colon >= 0) {
        request = count.left(colon).trimmed();
        count = count.mid(colon + 1);
        ok = ok && !request.isEmpty();
    }
    const int n = ok ? count.toInt(&ok) : 0;
    const Kind kinds[] = {Drop, Garbage, Silence, Slow, Flood, Noise, Longline, NotFound, Busy};
    // An unknown kind stays None and fails below. "none" does too, because None is not in the
    // list.
    for (Kind k : kinds)
        if (kind == name(k)) fault.kind = k;
    // KIND@0 hits from the first exchange. A named fault needs N of at least 1 because it is
    // compared with a count that starts at 1.
    if (fault.kind == None || !ok || n < 0 || (!request.isEmpty() && n < 1)) {
        error = QStringLiteral("A fault is KIND@N, KIND@NAME:N, KIND@N/C or KIND@NAME:N/C (KIND drop, garbage, silence, "
                               "slow, flood, noise, longline, notfound or busy; N the number of exchanges served before "
                               "it starts, or with NAME the N-th request of that name (from 1), the one it hits; C the "
                               "connection it hits, counted from 1 in the order they were made, whose own exchanges N "
                               "then counts), not \"%1\"")
                    .arg(text);
        fault = SimFault{};
        return false;
    }
    if (request.isEmpty()) fault.after = n;
    else fault.nth = n;
    fault.request = request;
    fault.connection = connection;
    return true;
}

QString SimFault::name(Kind kind)
{
    switch (kind) {
    case Drop: return QStringLiteral("drop");
    case Garbage: return QStringLiteral("garbage");
    case Silence: return QStringLiteral("silence");
    case Slow: return QStringLiteral("slow");
    case Flood: return QStringLiteral("flood");
    case Noise: return QStringLiteral("noise");
    case Longline: return QStringLiteral("longline");
    case NotFound: return QStringLiteral("notfound");
    case Busy: return QStringLiteral("busy");
    default: return QStringLiteral("none");
    }
}

// The seed is mixed with a fixed constant, so one seed always reproduces the same garbage and
// noise bytes.
SimPeer::SimPeer(const SimFrontEndType& type, SimInstrument& instrument, SimFault fault, quint64 seed,
                 QObject* parent)
    : QObject(parent), type_(type), sim_(instrument), fault_(fault), random_(seed ^ 0x5eedfa17ULL)
{
    slowTimer_ = new QTimer(this);
    slowTimer_->setSingleShot(true);
    slowTimer_->setTimerType(Qt::PreciseTimer);
    clock_.start();
    connect(slowTimer_, &QTimer::timeout, this, &SimPeer::sendDue);
    pollTimer_ = new QTimer(this);
    connect(pollTimer_, &QTimer::timeout, this, &SimPeer::pollFrontEnds);
    pollTimer_->setTimerType(Qt::PreciseTimer);
    pollTimer_->start(20);
}

// Asks socat to end and waits up to 2 s, then kills it and waits again, so the process does not
// outlive the peer.
SimPeer::~SimPeer()
{
    if (socat_ && socat_->state() != QProcess::NotRunning) {
        socat_->terminate();
        if (!socat_->waitForFinished(2000)) socat_->kill();
        socat_->waitForFinished(2000);
    }
}

bool SimPeer::openPty(const QString& dir, QString& error)
{
    const QString line = QDir(dir).absoluteFilePath(QStringLiteral("line"));
    const QString mine = line + QStringLiteral(".sim");
    // Stale links are removed first, so the wait below succeeds only on links this socat has made.
    QFile::remove(line);
    QFile::remove(mine);
    socat_ = new QProcess(this);
    socat_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    socat_->start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + mine,
                                            QStringLiteral("pty,raw,echo=0,link=") + line});
    if (!socat_->waitForStarted(5000)) {
        error = QStringLiteral("Unable to start socat for the pty pair: %1").arg(socat_->errorString());
        return false;
    }
    // Blocks for up to 500 × 10 ms, five seconds, while socat creates both links.
    for (int i = 0; i < 500 && !(QFileInfo::exists(line) && QFileInfo::exists(mine)); ++i) QThread::msleep(10);
    if (!QFileInfo::exists(line) || !QFileInfo::exists(mine)) {
        error = QStringLiteral("socat made no pty pair in %1").arg(dir);
        return false;
    }
    // openSerial records the ".sim" end as the endpoint, so the next line replaces it with the
    // program's end.
    if (!openSerial(mine, error)) return false;
    endpoint_ = line;
    return true;
}

bool SimPeer::openSerial(const QString& device, QString& error)
{
    serial_ = new QSerialPort(this);
    serial_->setPortName(device);
    if (!serial_->open(QIODevice::ReadWrite)) {
        error = QStringLiteral("Unable to open %1: %2").arg(device, serial_->errorString());
        return false;
    }
    serial_->setBaudRate(QSerialPort::Baud9600);
    serial_->setDataBits(QSerialPort::Data8);
    serial_->setParity(QSerialPort::NoParity);
    serial_->setStopBits(QSerialPort::OneStop);
    serial_->setFlowControl(QSerialPort::NoFlowControl);
    endpoint_ = device;
    attach(serial_);
    return true;
}

bool SimPeer::listenTcp(quint16 port, QString& error)
{
    server_ = new QTcpServer(this);
    // With port 0 the system picks the port, so the endpoint reads the bound port back from the
    // server.
    if (!server_->listen(QHostAddress::LocalHost, port)) {
        error = QStringLiteral("Unable to listen on 127.0.0.1:%1: %2").arg(port).arg(server_->errorString());
        return false;
    }
    endpoint_ = QStringLiteral("127.0.0.1:%1").arg(server_->serverPort());
    connect(server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_->nextPendingConnection()) {
            // After a drop, new connections are cut on arrival and never get a front end.
            if (dropped_) {
                s->abort();
                s->deleteLater();
                continue;
            }
            Connection& k = attach(s);
            connect(s, &QTcpSocket::disconnected, this, [this, s] {
                s->disconnect(this);
                // Forgotten once the event loop is back: a caller up the stack may still hold it.
                QMetaObject::invokeMethod(
                    this,
                    [this, s] {
                        for (auto it = connections_.begin(); it != connections_.end(); ++it)
                            if (it->io == s) {
                                // Delayed entries hold raw pointers to their Connection, so they
                                // are removed before the list node is erased.
                                std::erase_if(delayed_, [&](const Delayed& d) { return d.to == &*it; });
                                connections_.erase(it);
                                break;
                            }
                        s->deleteLater();
                    },
                    Qt::QueuedConnection);
            });
            note(k, QStringLiteral("! connected"));
        }
    });
    return true;
}

bool SimPeer::setTranscript(const QString& path, QString& error)
{
    transcript_.setFileName(path);
    if (!transcript_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        error = QStringLiteral("Unable to write the transcript %1: %2").arg(path, transcript_.errorString());
        return false;
    }
    return true;
}

SimPeer::Connection& SimPeer::attach(QIODevice* io)
{
    // A std::list keeps the references held by readyRead lambdas and by delayed_ valid while other
    // connections come and go. Numbers start at 1 and are never reused.
    connections_.push_back(Connection{io, type_.make(sim_), {}, ++connectionCount_});
    Connection& k = connections_.back();
    connect(io, &QIODevice::readyRead, this, [this, &k] { onReadyRead(k); });
    return k;
}

void SimPeer::note(const Connection& k, const QString& line)
{
    if (!transcript_.isOpen()) return;
    // Lines of a second or later connection carry its number.
    const QString prefix = k.number > 1 ? QStringLiteral("%1").arg(k.number) : QString();
    // The second connection's request appears as "2> …", while the first connection's lines have
    // no prefix.
    transcript_.write((prefix + line).toUtf8() + '\n');
    transcript_.flush();
}

// Serves every whole request in the buffer. A requestLength of 0 or less means the rest is
// incomplete and waits for more bytes.
void SimPeer::onReadyRead(Connection& k)
{
    if (dropped_ || k.dropped) return;
    k.buffer += k.io->readAll();
    // The drop flags are checked again on each pass because serve may cut the link in the middle
    // of a burst.
    for (qsizetype n; !dropped_ && !k.dropped && (n = k.fe->requestLength(k.buffer)) > 0;) {
        const QByteArray request = k.buffer.left(n);
        k.buffer.remove(0, n);
        serve(k, request);
    }
}

// serve has already counted this request, so "drop@3" lets exchanges 1 to 3 through and hits the
// fourth (4 > 3). With /C the connection's own count is compared instead. A named fault hits only
// when the count of that name equals nth.
bool SimPeer::hits(Connection& k, const QString& name)
{
    if (fault_.kind == SimFault::None) return false;
    bool hit = false;
    if (fault_.request.isEmpty()) {
        hit = fault_.connection == 0 ? exchanges_ > fault_.after
                                     : k.number == fault_.connection && k.exchanges > fault_.after;
    } else if (name.compare(fault_.request, Qt::CaseInsensitive) == 0) {
        // That one request: the others of its name are served.
        hit = fault_.connection == 0 ? named_ == fault_.nth : k.number == fault_.connection && k.named == fault_.nth;
    }
    // noiseUsed_ is shared by all connections, so noise hits one request across the whole peer.
    if (hit && fault_.kind == SimFault::Noise) {
        // Stray bytes once: a hiccup of the line.
        if (noiseUsed_) return false;
        noiseUsed_ = true;
    }
    if (hit) k.hit = true;
    return hit;
}

// Unsolicited output follows the fault only for kinds that withhold or bend replies. Drop, noise,
// notfound and busy never apply to it.
bool SimPeer::faulty(const Connection& k) const
{
    switch (fault_.kind) {
    case SimFault::Silence:
    case SimFault::Garbage:
    case SimFault::Slow:
    case SimFault::Flood:
    case SimFault::Longline: break;
    default: return false;
    }
    if (k.hit) return true;
    // A named fault reaches unsolicited output only once it has hit this connection. A counting
    // fault reaches it as soon as the count passes after.
    if (!fault_.request.isEmpty()) return false;
    if (fault_.connection == 0) return exchanges_ > fault_.after;
    return k.number == fault_.connection && k.exchanges > fault_.after;
}

void SimPeer::serve(Connection& k, const QByteArray& request)
{
    ++exchanges_;
    ++k.exchanges;
    const QString name = k.fe->requestName(request);
    if (!fault_.request.isEmpty() && name.compare(fault_.request, Qt::CaseInsensitive) == 0) {
        ++named_;
        ++k.named;
    }
    note(k, QStringLiteral("> ") + k.fe->describe(request));
    const bool bad = hits(k, name);
    if (bad && fault_.kind == SimFault::Drop) {
        note(k, QStringLiteral("! drop"));
        // With no connection given, the whole link goes; with /C, only that connection.
        if (fault_.connection == 0) drop();
        else dropConnection(k);
        return;
    }
    // A shell that does not know the command, a status that says busy: the
    // request is not carried out.
    if (bad && (fault_.kind == SimFault::NotFound || fault_.kind == SimFault::Busy)) {
        const QByteArray answer = fault_.kind == SimFault::NotFound ? k.fe->notFound(request) : k.fe->busyReply(request);
        // A front end with no such answer returns an empty array. The request is then carried out
        // normally and its reply is left untouched.
        if (!answer.isEmpty()) {
            note(k, QStringLiteral("! ") + SimFault::name(fault_.kind));
            deliver(k, answer, false);
            return;
        }
    }
    // The instrument carries the request out whatever becomes of the reply.
    const QByteArray reply = k.fe->handle(request);
    // Read after handle, because carrying out the request is what may set it. A negative value
    // means there is no urgent byte.
    const int urgent = k.fe->takeUrgent();
    const bool replaced = bad && fault_.kind != SimFault::NotFound && fault_.kind != SimFault::Busy;
    deliver(k, reply, replaced);
    if (urgent >= 0 && !replaced) {
        // Urgent bytes exist only on TCP. Qt's write buffer is flushed first so the reply reaches
        // the socket before the byte, which is then sent out of band on the raw descriptor.
        if (auto* s = qobject_cast<QTcpSocket*>(k.io)) {
            s->flush();
            const char b = char(urgent);
            note(k, QStringLiteral("< urgent \\x%1").arg(urgent, 2, 16, QLatin1Char('0')));
            ::send(int(s->socketDescriptor()), &b, 1, MSG_OOB);
        }
    }
}

// Each fault branch either returns, having swallowed, queued or diverted the reply, or breaks with
// a rewritten reply that is sent below.
void SimPeer::deliver(Connection& k, QByteArray reply, bool bad)
{
    if (bad) {
        switch (fault_.kind) {
        case SimFault::Silence:
            if (!reply.isEmpty()) note(k, QStringLiteral("! silence"));
            return;
        case SimFault::Garbage:
            if (reply.isEmpty()) return;
            reply = k.fe->garbage(random_);
            note(k, QStringLiteral("! garbage"));
            break;
        case SimFault::Slow:
            if (reply.isEmpty()) return;
            note(k, QStringLiteral("! slow %1 s").arg(fault_.slowSeconds));
            // With the default 10 s, due is now plus 10 000 000 000 ns.
            later(k, reply, clock_.nsecsElapsed() + qint64(fault_.slowSeconds * 1e9));
            return;
        case SimFault::Flood:
        case SimFault::Longline:
            // The stream starts once per connection, and later replies on that connection are
            // discarded.
            if (k.stream == SimFault::None) {
                note(k, QStringLiteral("! %1 at %2 a second").arg(SimFault::name(fault_.kind)).arg(fault_.floodRate));
                k.stream = fault_.kind;
            }
            return;
        case SimFault::Noise:
            reply = k.fe->noise(random_) + reply;
            note(k, QStringLiteral("! noise"));
            break;
        default: break;
        }
    }
    if (reply.isEmpty()) return;
    // A connection's output keeps its order: nothing overtakes a late reply.
    for (const Delayed& d : delayed_)
        if (d.to == &k) return later(k, reply, clock_.nsecsElapsed());
    note(k, QStringLiteral("< ") + k.fe->describe(reply));
    k.io->write(reply);
}

// Suppose a reply on k is due at T+10 s. A normal reply arriving now is raised to T+10 s, and the
// stable sort keeps it after the first one.
void SimPeer::later(Connection& k, const QByteArray& reply, qint64 due)
{
    for (const Delayed& d : delayed_)
        if (d.to == &k) due = std::max(due, d.due);
    delayed_.push_back({due, &k, reply});
    std::stable_sort(delayed_.begin(), delayed_.end(), [](const Delayed& a, const Delayed& b) { return a.due < b.due; });
    // An idle timer means nothing is scheduled, so sendDue runs at once: it sends what is due and
    // arms the timer for the rest.
    if (!slowTimer_->isActive()) sendDue();
}

void SimPeer::stream(Connection& k, double seconds)
{
    // Never more than this waits to leave: a program that stops reading holds the peer back.
    constexpr qint64 kMaxQueued = 256 * 1024;
    // Units owed grow with elapsed time: 0.02 s at 3000 a second adds 60. The cap limits the
    // backlog after a long stall.
    k.streamDue = std::min(k.streamDue + seconds * fault_.floodRate, 100000.0);
    QByteArray out;
    // Filling stops when unsent bytes plus this batch reach 256 KiB. The units left over stay owed
    // until the next poll.
    while (k.streamDue >= 1.0 && k.io->bytesToWrite() + out.size() < kMaxQueued) {
        out += k.stream == SimFault::Flood ? k.fe->floodUnit(++k.streamed) : k.fe->longlineUnit();
        k.streamDue -= 1.0;
    }
    if (!out.isEmpty()) k.io->write(out);
}

void SimPeer::pollFrontEnds()
{
    if (dropped_) return;
    const qint64 now = clock_.nsecsElapsed();
    const double seconds = double(now - lastPoll_) * 1e-9;
    lastPoll_ = now;
    for (Connection& k : connections_) {
        if (k.dropped) continue;
        if (k.stream != SimFault::None) stream(k, seconds);
        const QByteArray out = k.fe->poll();
        // Unsolicited output goes through deliver, so a fault that has reached this connection
        // bends it too.
        if (!out.isEmpty()) deliver(k, out, faulty(k));
    }
}

void SimPeer::dropConnection(Connection& k)
{
    k.dropped = true;
    std::erase_if(delayed_, [&](const Delayed& d) { return d.to == &k; });
    // On TCP only that socket is aborted; any other device drops the whole link.
    if (auto* s = qobject_cast<QTcpSocket*>(k.io)) s->abort();
    else drop();  // a serial line is the only connection
}

void SimPeer::sendDue()
{
    // Due times are on a monotonic clock in nanoseconds: a reply is never sent before its full delay.
    const qint64 now = clock_.nsecsElapsed();
    // Entries are sorted by due time, so popping stops at the first one still in the future.
    // Entries for a dropped link or connection are discarded unsent.
    while (!delayed_.empty() && delayed_.front().due <= now) {
        const Delayed d = delayed_.front();
        delayed_.pop_front();
        if (dropped_ || d.to->dropped) continue;
        note(*d.to, QStringLiteral("< ") + d.to->fe->describe(d.bytes));
        d.to->io->write(d.bytes);
    }
    // The remaining time is rounded up to whole milliseconds, at least 1. With 2.5 ms left the
    // timer is armed for 3 ms, so it never fires early.
    if (!delayed_.empty()) slowTimer_->start(int(std::max<qint64>(1, (delayed_.front().due - now + 999999) / 1000000)));
}

void SimPeer::drop()
{
    // Set first, so reads, polls and due replies stop while the sockets are being aborted.
    dropped_ = true;
    QList<QTcpSocket*> sockets;
    for (Connection& k : connections_)
        if (auto* s = qobject_cast<QTcpSocket*>(k.io)) sockets << s;
    for (QTcpSocket* s : sockets) s->abort();
    if (server_) server_->close();
    if (serial_) serial_->close();
    if (socat_) socat_->kill();  // the program's end of the pty pair goes with it
    delayed_.clear();
    emit linkDropped();
}
