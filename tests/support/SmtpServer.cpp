/*
 * Runs a Python mail server as a child process for the tests and reads the messages it stores as
 * .eml files in a temporary directory. The constructor picks an interpreter that can import
 * aiosmtpd, passes it the mode word and the directory, and reads the port from the first line the
 * server prints. On any failure it sets error_ and leaves port_ at 0. messages() and waitFor()
 * only poll that directory. The destructor closes the server's input and waits for it to end,
 * killing it after ten seconds.
 */
#include "SmtpServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace {

// A Python that has aiosmtpd: Debian's own first (a python3 earlier on PATH
// may be another installation without Debian's packages).
QString pythonWithAiosmtpd()
{
    // Candidates are tried in order. The first one whose import check ends normally with exit code
    // 0 within 30 s wins.
    for (const QString& p : {QStringLiteral("/usr/bin/python3"), QStringLiteral("python3")}) {
        QProcess q;
        q.start(p, {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
        if (q.waitForFinished(30000) && q.exitStatus() == QProcess::NormalExit && q.exitCode() == 0) return p;
    }
    return QString();
}

}  // namespace

LoopbackSmtp::LoopbackSmtp(Mode mode)
{
    const QString python = pythonWithAiosmtpd();
    if (python.isEmpty()) {
        error_ = QStringLiteral("no python3 with aiosmtpd (Debian package python3-aiosmtpd, see scripts/install-deps)");
        return;
    }
    // This array is indexed by Mode, so its order must match the enum: Accept, Refuse, Silent.
    const char* modes[] = {"accept", "refuse", "silent"};
    // The server's stderr goes straight to the test's stderr, so stdout carries only the port
    // line.
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(python, {QStringLiteral(TELVORAN_SOURCE_DIR "/tests/support/smtp_server.py"),
                         QString::fromLatin1(modes[mode]), dir_.path()});
    QElapsedTimer t;
    t.start();
    QByteArray out;
    // Polls in 100 ms steps until a full line has arrived, 30 s have passed, or the process has
    // exited. Reading before the exit check keeps whatever the process printed last.
    while (t.elapsed() < 30000 && !out.contains('\n')) {
        proc_.waitForReadyRead(100);
        out += proc_.readAllStandardOutput();
        if (proc_.state() == QProcess::NotRunning) break;
    }
    if (!out.startsWith("PORT ")) {
        error_ = QStringLiteral("the test mail server did not start: ") + QString::fromLocal8Bit(out);
        return;
    }
    // For example, "PORT 2525\n" gives "2525\n" after mid(5), then 2525.
    port_ = out.mid(5).trimmed().toInt();
}

LoopbackSmtp::~LoopbackSmtp()
{
    if (proc_.state() == QProcess::NotRunning) return;
    // Closing the input channel first gives the server a chance to end by itself before it is
    // killed.
    proc_.closeWriteChannel();
    if (!proc_.waitForFinished(10000)) {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
}

QStringList LoopbackSmtp::messages() const
{
    QStringList out;
    // Only regular files ending in .eml are read, in file-name order. Files that cannot be opened
    // are skipped.
    const QStringList names = QDir(dir_.path()).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    for (const QString& n : names) {
        QFile f(QDir(dir_.path()).filePath(n));
        if (f.open(QIODevice::ReadOnly)) out << QString::fromUtf8(f.readAll());
    }
    return out;
}

bool LoopbackSmtp::waitFor(int count, double seconds) const
{
    QElapsedTimer t;
    t.start();
    // Every poll re-reads all stored messages, 20 ms apart, until count is reached or the deadline
    // in milliseconds passes.
    while (messages().size() < count) {
        if (t.elapsed() > qint64(seconds * 1000.0)) return false;
        QThread::msleep(20);
    }
    return true;
}
