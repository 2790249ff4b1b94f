#pragma once
// The preflight from the running program (File > Preflight Script..., and any
// other caller such as a control connection): the script runs on the simulated
// twin in a child process of this same program (`telvoran --script FILE
// --preflight`), never inside the running program, whose context, clock and
// back end stay the real instrument's. The running program is not held up:
// the child's end is reported through the event loop.
#include <QString>
#include <functional>

class Context;
class QObject;
class QProcess;

struct PreflightResult {
    int status = -1;   // the exit status a real run would have (0, 3, 4 ...); -1 when the preflight did not end
    QString report;    // the report (from its first line "Preflight of ..."), empty when none came
    QString messages;  // what the child said on standard error (every message it answered)
    QString failure;   // why there is no status: the child could not start, crashed or ran out of time
};

// The report's part of the child's standard output: from the last line that
// begins with "Preflight of " to the end (empty when there is none).
QString PreflightReportOf(const QString& output);

// Asks for a script file (a file dialog through c.ui()); false when cancelled.
bool PreflightPickScript(Context& c, QString& file);

// Starts the preflight of script with the program at exePath on the program
// directory programDir (empty: the one the child finds itself); done runs once,
// from the event loop, when it has ended, failed or run for limitSeconds of wall
// time (then the child is stopped, PreflightStop). The returned process belongs
// to parent and deletes itself once the child has ended (hold it in a QPointer).
QProcess* PreflightStart(const QString& exePath, const QString& script, QObject* parent,
                         std::function<void(const PreflightResult&)> done, double limitSeconds = 600.0,
                         const QString& programDir = QString());
// Cancels a preflight: SIGTERM (the child ends its run and removes its folder,
// status 5), SIGKILL 5 seconds later if it is still there.
void PreflightStop(QProcess* process);
