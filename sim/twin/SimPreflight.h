#pragma once
// The preflight: `telvoran --script FILE --preflight [--results OUT.csv]` runs
// the whole script on the simulated twin of this instrument before it is run
// for real, and says how long it will take and what would fail.
//
// The program directory's files are copied to a private temporary folder
// (its settings without e-mail notices and with the user data inside the
// copy), the twin (SimTwin.h) is installed as the back end whatever the
// InterfaceType, and the console runs the script there as `--fast` does, on a
// virtual clock: start-up, the check of every line, every command, shutdown.
// Nothing is sent to the instrument and nothing in the program directory
// changes; the folder is removed at the end.
#include "shell/CodeSCRIPT.h"

#include <QString>
#include <QStringList>

class Context;
struct SimTwinTally;

// What the report is made of.
struct SimPreflightFacts {
    QString script;            // the script's file name
    QString programDir;        // the real program directory
    int interfaceType = 0;
    int status = 0;            // the exit status a real run would have
    ScriptOutcome outcome;
    double instrumentSeconds = 0.0;
    int moves = 0, crystalChanges = 0, counts = 0, peakSearches = 0;
    double moving = 0.0, counting = 0.0, column = 0.0, peakScan = 0.0;
    QStringList warnings;      // "[title] text" of every message a person would have had to answer
    QStringList known, guessed;
    QString results;           // the results file, empty for none
    QStringList redirected;    // files the script writes that went to the twin's folder
    QString mailTo;            // where a real run sends its notices, empty for none
};

// The report's text (pure).
QString SimPreflightReportText(const SimPreflightFacts& facts);

// "1 h 02 min 13 s", "4 min 05 s", "12.5 s" (pure).
QString SimPreflightDuration(double seconds);

// Runs the preflight on the context (a fresh one, as for a script run) and
// prints the report on standard output after the log. Returns the exit status
// a real run of the script would have (0, 3, 4; 1 when the start-up fails,
// 2 for a script that cannot be read, 5 after SIGTERM or SIGINT). The report
// goes to *report as well when given.
int SimPreflightRun(Context& c, const QString& exePath, ScriptOptions options, QString* report = nullptr);
