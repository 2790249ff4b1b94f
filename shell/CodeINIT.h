#pragma once
// Start-up and shutdown sequences and the program directory.
#include <QString>

class Context;

// The program directory for an executable at exePath (see InitFiles).
QString InitProgramDirectory(Context& c, const QString& exePath);
// Window load: executable and display names, program directory, the error
// file, the help file and the help-context file (what is needed before the
// start-up sequence runs).
void InitLoad(Context& c, const QString& exePath);
// Step 2: names, program directory, file paths, UserData folder.
void InitFiles(Context& c, const QString& exePath);
// Reads one string of up to 255 characters; a missing file is reported.
QString InitGetINIData(Context& c, const QString& file, const QString& section, const QString& key,
                       const QString& def);
// Step 4 (the shell's share; the readers of the description files are called from here).
void InitData(Context& c);
// Counting limits and column-condition fall-backs of the connected instrument.
void InitCountingLimits(Context& c);
// Step 9: the log timer period for a LogWindowInterval in seconds (integer part of ms).
int InitLogTimerInterval(double seconds);

// Steps 2 to 12 of the start-up sequence (step 1, showing the main window, is the
// caller's). False when a step failed: the program must end at once.
bool InitStartup(Context& c, const QString& exePath);
// Exit asked for while a move, count, peak centering, wavescan, calibration or
// automation runs: the operator is asked first (No is the default). False:
// the program goes on. Nothing running: true without a question.
bool InitQueryExit(Context& c);
// Before the shutdown: the running activity is stopped through its stop
// routine. False when one of its steps is still running further down the call
// stack (the exit was asked for during one of its waits): the stop request is
// then set, the step ends at its next wait, and the exit must be tried again.
bool InitStopActivities(Context& c);
// The shutdown sequence; every step runs even when an earlier one fails.
void InitShutdown(Context& c);

// A single running copy per program directory. Returns false (with the message
// shown and the error flag set) when another copy holds it. A lock that cannot
// be made (no writable runtime or temporary folder) is warned about and the
// program starts.
bool InitSingleInstance(Context& c, const QString& programDir);
// Gives the single-instance lock up (the program does at exit).
void InitReleaseSingleInstance();
// The program directory with every link resolved (as the lock and the control
// socket name it), and the 16 hexadecimal digits that stand for it in their names.
QString InitProgramDirCanonical(const QString& programDir);
QString InitProgramDirKey(const QString& programDir);
