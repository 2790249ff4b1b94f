/*
 * Runs a script on the simulated twin in a child process and turns the child's end into one
 * PreflightResult handed to a callback. PreflightStart sends three events into one shared finish
 * routine: the wall-time limit, the finished signal and a failed start. A shared flag lets only
 * the first of them report. PreflightReportOf cuts the report out of the child's standard output,
 * PreflightStop ends a child with SIGTERM and then SIGKILL, and PreflightPickScript asks for the
 * script file.
 */
#include "shell/CodePREFLIGHT.h"

#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <memory>

void PreflightStop(QProcess* p)
{
    // A null or already ended process needs nothing, so a repeated cancel does nothing.
    if (!p || p->state() == QProcess::NotRunning) return;
    // SIGTERM lets the child end its run and remove its folder; it is killed
    // when it has not ended 5 seconds later.
    p->terminate();
    // The timer has p as its context, so the kill is dropped if the process object is deleted
    // before the 5 seconds pass.
    QTimer::singleShot(5000, p, [p] {
        if (p->state() != QProcess::NotRunning) p->kill();
    });
}

QString PreflightReportOf(const QString& output)
{
    QString text = output;
    // Carriage returns are removed so that output with "\r\n" line ends still has "\n" before the
    // head.
    text.remove(QLatin1Char('\r'));
    const QString head = QStringLiteral("Preflight of ");
    // Searching for a newline followed by the head finds the last line that begins with it, e.g.
    // "x\nPreflight of a\nok" gives "Preflight of a\nok"; output that starts with the head is
    // handled on the next lines.
    qsizetype at = text.lastIndexOf(QLatin1Char('\n') + head);
    if (at >= 0) return text.mid(at + 1);
    return text.startsWith(head) ? text : QString();
}

bool PreflightPickScript(Context& c, QString& file)
{
    FileDialogRequest r;
    r.mode = 2;
    r.title = QStringLiteral("Preflight Script");
    r.filter = QStringLiteral("Script Files (*.txt)|*.txt|All Files (*.*)|*.*|");
    r.defaultExtension = QStringLiteral("txt");
    r.directory = IOUserDataDirectory(c);
    QString chosen;
    if (!c.ui().fileDialog(r, chosen) || chosen.trimmed().isEmpty()) return false;
    file = chosen;
    return true;
}

QProcess* PreflightStart(const QString& exePath, const QString& script, QObject* parent,
                         std::function<void(const PreflightResult&)> done, double limitSeconds, const QString& programDir)
{
    auto* p = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every question of the twin gets its default, whatever this program was told.
    env.remove(QStringLiteral("TELVORAN_ANSWERS"));
    // The child copies this program's directory, wherever its executable lies.
    if (!programDir.isEmpty()) env.insert(QStringLiteral("TELVORAN_PROGRAM_DIR"), programDir);
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::SeparateChannels);
    // Shared by the three handlers below, so done runs once even when the time-out and the
    // finished signal both arrive.
    auto once = std::make_shared<bool>(false);
    auto finish = [p, once, done](const QString& failure) {
        if (*once) return;
        *once = true;
        PreflightResult r;
        const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
        r.messages = QString::fromLocal8Bit(p->readAllStandardError());
        r.report = PreflightReportOf(out);
        // A status is given only for a normal exit with no failure text; a crash has no failure
        // text, so it gets the generic one.
        if (failure.isEmpty() && p->exitStatus() == QProcess::NormalExit) r.status = p->exitCode();
        else r.failure = failure.isEmpty() ? QStringLiteral("the preflight was stopped or ended abnormally") : failure;
        if (done) done(r);
    };
    auto* limit = new QTimer(p);
    limit->setSingleShot(true);
    // The result is reported before the stop, so the later finished signal finds the flag set and
    // only deletes the process.
    QObject::connect(limit, &QTimer::timeout, p, [p, finish, limitSeconds] {
        finish(QStringLiteral("the preflight did not end within %1 seconds").arg(limitSeconds));
        PreflightStop(p);
    });
    // The process object goes once the child has gone.
    QObject::connect(p, &QProcess::finished, p, [p, finish, limit] {
        limit->stop();
        finish(QString());
        p->deleteLater();
    });
    QObject::connect(p, &QProcess::errorOccurred, p, [p, finish](QProcess::ProcessError e) {
        // Only a failed start is handled here; a crash also emits finished, which reports it.
        if (e != QProcess::FailedToStart) return;
        finish(QStringLiteral("the preflight could not start: ") + p->errorString());
        // Qt emits no finished signal after a failed start, so the process object is deleted here
        // instead.
        p->deleteLater();
    });
    p->start(exePath, {QStringLiteral("--script"), script, QStringLiteral("--preflight")});
    // The limit is in milliseconds: the default 600 seconds gives 600000.
    limit->start(int(limitSeconds * 1000.0));
    return p;
}
