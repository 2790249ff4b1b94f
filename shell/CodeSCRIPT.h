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

// How a script run went (ScriptOptions::outcome).
struct ScriptOutcome {
    int status = 0;        // the exit status
    int line = 0;          // the first line refused by the check, or the line that failed or was stopped
    QString command;       // that line's command
    QString message;       // why: the check's text, or the message the failing command reported
    int rejected = 0;      // lines refused by the check
    int commandsRun = 0;   // commands that ran to their end
    double started = 0.0;  // clock time when line 1 started and when the last command ended
    double finished = 0.0;
};

struct ScriptOptions {
    QString file;          // "-" for standard input
    bool fast = false;     // demonstration only: back-to-back ticks, virtual time
    const bool* terminate = nullptr;  // set (by SIGTERM/SIGINT): stop after the running command
    QString results;       // the results file (CSV), empty for none
    // A dry run (telvoran --preflight, sim/twin/SimPreflight.h): the caller has
    // installed the simulated twin as the back end and a virtual clock, and runs
    // on a private copy of the program directory; fast is then accepted
    // whatever the InterfaceType.
    bool twin = false;
    // Changes each command before it is checked (a preflight sends the files a
    // command writes into the twin's folder).
    std::function<void(ScriptCommand&)> adjust;
    ScriptOutcome* outcome = nullptr;  // filled when set
};

// Splits a script into commands (comments and blank lines dropped). A line
// that cannot be split (an unclosed quote) gives an error naming the line.
bool ScriptParse(const QString& text, QList<ScriptCommand>& out, QString& error);

// One console command: its name, its arguments and one help line (both printed
// by `help`), the check that runs against the instrument model before anything
// runs (an empty string when the command is good), and the run, which calls the
// same operation a window calls and waits until the activity it started has
// finished (false when it failed; the operation has reported why).
struct ScriptEntry {
    QString name;  // lower case
    QString args;  // e.g. "MOTOR POSITION [MOTOR POSITION ...]"
    QString help;  // one line
    std::function<QString(Context&, const ScriptCommand&)> check;
    std::function<bool(Context&, const ScriptCommand&, bool fast)> run;
};
using ScriptEntries = QList<ScriptEntry>;

// Each subsystem keeps its entries beside its own code; the table is their sum
// (ScriptTable in CodeSCRIPT.cpp names each subsystem's list once).
ScriptEntries ScriptShellEntries();     // shell: wait, debug, help
ScriptEntries RealTimeScriptEntries();  // realtime: faraday, beam
ScriptEntries MoveScriptEntries();      // motion: where, move, moveto, stage, crystal
ScriptEntries CondScriptEntries();      // motion: conditions, columns
ScriptEntries CountScriptEntries();     // counting: setup, count, mode
ScriptEntries PeakScriptEntries();      // peaking: peak, align
ScriptEntries PositionScriptEntries();  // stage positions: position, traverse
ScriptEntries PHAScriptEntries();       // peaking: pha, phascan
ScriptEntries WavescanScriptEntries();  // peaking: wavescan
ScriptEntries CalibrateScriptEntries(); // peaking: calibrate

const ScriptEntries& ScriptTable();
const ScriptEntry* ScriptFindEntry(const QString& name);
// The help text: every command, or only NAME, from the table.
QString ScriptHelpText(const QString& name = QString());

// Checks a command against the instrument model before anything runs: known
// name, number and kind of arguments, motors, elements, lines, crystals and
// mode names that exist, and every value the configuration can check (motor
// and stage limits, lines within reach, column and PHA ranges, column
// conditions and position samples that exist). Returns an empty string when
// the command is good.
QString ScriptCheck(Context& c, const ScriptCommand& cmd);

// Runs one command and waits until the activity it started has finished.
// False when it failed (the operation has reported why).
bool ScriptExecute(Context& c, const ScriptCommand& cmd, bool fast);

// ---- Shared by the entries of every subsystem ----------------------------------------------

// "NAME takes N arguments" when the count is outside lo..hi, else empty.
QString ScriptArgCount(const ScriptCommand& cmd, int lo, int hi);
bool ScriptIsNumber(const QString& s, double* v = nullptr);  // the whole word, finite
bool ScriptIsOnOff(const QString& s);
bool ScriptIsOn(const QString& s);
// A motor by number (1..motors) or by its label; 0 when there is none.
int ScriptMotorOf(Context& c, const QString& s);
int ScriptSpectrometerOf(Context& c, const QString& s);  // a spectrometer motor, else 0
int ScriptElementOf(Context& c, const QString& s);
int ScriptLineOf(Context& c, const QString& s);
// The position of an element's line on a spectrometer with its present crystal
// (a warning and false when the line cannot be reached).
bool ScriptLinePosition(Context& c, int motor, const QString& element, const QString& xray, float& position);
// Why a motor cannot be sent to a position (outside its limits, unless its
// limit check is bypassed, or not a finite number); empty when it can.
QString ScriptLimitProblem(Context& c, int motor, double position);
// The checks run line by line before anything runs; a spectrometer's crystal
// when the line being checked runs is the one the script's earlier `crystal`
// lines gave it, else the one it carries now.
QString ScriptPlannedCrystal(Context& c, int motor);
void ScriptPlanCrystal(Context& c, int motor, const QString& crystal);
void ScriptClearPlan(Context& c);
// Why an element's line cannot be reached on a spectrometer with its planned
// crystal (empty when it can), as ScriptLinePosition would find when it runs.
QString ScriptLineProblem(Context& c, int motor, const QString& element, const QString& xray);
// Starts the move loaded in the move request and waits for its end; false when
// it was refused, failed on its way or was stopped. `then` runs after a move
// that ended well and gives the command's result (through ScriptAwait).
bool ScriptRunMove(Context& c, bool fast, std::function<bool()> then = {});
// Prints text on standard output after the pending log (help, tables); a
// control request collects it for its reply instead (c.script.print).
void ScriptPrint(Context& c, const QString& text);

// Waits until no move, count, peak centering, wavescan, calibration or PHA scan runs.
// fast: ticks back to back in virtual time; otherwise the position timer
// drives the activity while the event loop runs.
// afterTick runs after every tick (fast) or every yield.
bool ScriptWaitIdle(Context& c, bool fast, const std::function<void()>& afterTick = {});
// The end of every command that started an activity: waits (ScriptWaitIdle)
// and returns finish(idle). For a control request (c.script.detached) it
// waits for nothing: the follow-up goes to c.script.follow, the command
// returns true at once, and the request calls afterTick after every tick and
// finish once the activity has ended. So finish and afterTick capture what
// they need by value (the context by reference).
bool ScriptAwait(Context& c, bool fast, std::function<void()> afterTick, std::function<bool(bool idle)> finish);

// The whole run: start-up, every command, shutdown. Returns the exit status
// (0 when every command succeeded). With notices configured, one e-mail notice
// says that the script finished, or where and why it stopped.
int ScriptRun(Context& c, const QString& exePath, const ScriptOptions& options);

// The text of a script file or of standard input ("-").
bool ScriptReadFile(const QString& file, QString& text, QString& error);
