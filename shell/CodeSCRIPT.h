#pragma once
// The automation console: runs the instrument from a script of commands, one
// per line, without windows. Every command starts the same operation that the
// windows start and waits for it through the same position timer.
#include <QString>
#include <QStringList>
#include <functional>

class Context;

struct ScriptCommand {
    int line = 0;          // line number in the script, from 1
    QString name;          // lower case
    QStringList args;
};

struct ScriptOptions {
    QString file;          // "-" for standard input
    bool fast = false;     // demonstration only: back-to-back ticks, virtual time
    const bool* terminate = nullptr;  // set (by SIGTERM/SIGINT): stop after the running command
};

// Splits a script into commands (comments and blank lines dropped). A line
// that cannot be split (an unclosed quote) gives an error naming the line.
bool ScriptParse(const QString& text, QList<ScriptCommand>& out, QString& error);

// Checks a command against the instrument model before anything runs: known
// name, number and kind of arguments, motors, elements, lines, crystals and
// mode names that exist. Returns an empty string when the command is good.
QString ScriptCheck(Context& c, const ScriptCommand& cmd);

// Runs one command and waits until the activity it started has finished.
// False when it failed (the operation has reported why).
bool ScriptExecute(Context& c, const ScriptCommand& cmd, bool fast);

// Waits until no move, count, peak centering, wavescan or calibration runs.
// fast: ticks back to back in virtual time; otherwise the position timer
// drives the activity while the event loop runs.
// afterTick runs after every tick (fast) or every yield.
bool ScriptWaitIdle(Context& c, bool fast, const std::function<void()>& afterTick = {});

// The whole run: start-up, every command, shutdown. Returns the exit status
// (0 when every command succeeded).
int ScriptRun(Context& c, const QString& exePath, const ScriptOptions& options);

// The text of a script file or of standard input ("-").
bool ScriptReadFile(const QString& file, QString& text, QString& error);
