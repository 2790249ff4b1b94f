/*
 * Reads a console script, parses it into commands and runs them through a table of entries
 * gathered from the subsystems, each with a check and a run routine. ScriptRun reads and parses,
 * optionally adjusts, loads the settings, allows --fast only on simulated hardware, starts up and
 * checks every line before running any. It then runs the lines in order and afterwards stops any
 * activity, takes the beam off the sample when the script ended early, queues the closing notice
 * and shuts down. Its results are 0 when all ran, 1 for a failed load or startup, 2 for read,
 * parse or --fast errors, 3 for refused lines, 4 for a failed command and 5 for a termination.
 * ScriptWaitIdle and ScriptAwait wait for activities, either in virtual ticks or on the clock, and
 * a detached script instead stores how to continue in c.script.follow.
 */
#include "shell/CodeSCRIPT.h"

#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "motion/CodeMOVE.h"
#include "motion/CodeMOVEFORM.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeCONTROL.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/CodeMAIL.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

void toStderr(const QString& text)
{
    // Each message is flushed at once so that it is not held back behind later output.
    const QByteArray b = (text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), stderr);
    fflush(stderr);
}

}  // namespace

QString ScriptArgCount(const ScriptCommand& cmd, int lo, int hi)
{
    const int n = int(cmd.args.size());
    if (n >= lo && n <= hi) return QString();
    // E.g. debug with (1,1) gives "debug takes 1 argument", and help with (0,1) gives "help takes
    // 0 to 1 arguments".
    return lo == hi ? QStringLiteral("%1 takes %2 argument%3").arg(cmd.name).arg(lo).arg(lo == 1 ? "" : "s")
                    : QStringLiteral("%1 takes %2 to %3 arguments").arg(cmd.name).arg(lo).arg(hi);
}

bool ScriptIsNumber(const QString& s, double* v)
{
    bool ok = false;
    const double d = s.toDouble(&ok);
    // A text that converts to a non-finite value is not taken as a number; v is written only when
    // the result is true.
    if (ok && !std::isfinite(d)) ok = false;
    if (ok && v) *v = d;
    return ok;
}

bool ScriptIsOnOff(const QString& s)
{
    return s.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0 || s.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0;
}

bool ScriptIsOn(const QString& s) { return s.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0; }

int ScriptMotorOf(Context& c, const QString& s)
{
    bool ok = false;
    const int n = s.toInt(&ok);
    // A numeric text is only ever an index from 1 to the motor count; an out-of-range number
    // returns 0 and is not looked up as a label.
    if (ok) return n >= 1 && n <= c.model.numberOfMotors() ? n : 0;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m)
        if (MiscStringsAreSame(c.model.motors[m].label, s)) return m;
    return 0;
}

int ScriptSpectrometerOf(Context& c, const QString& s)
{
    const int m = ScriptMotorOf(c, s);
    // 0 for an unknown motor, and also for a known motor that is not a spectrometer.
    return c.model.isSpectrometerMotor(m) ? m : 0;
}

int ScriptElementOf(Context& c, const QString& s) { return IPOS1(MAXELM, s, c.model.elementSymbols()); }
int ScriptLineOf(Context& c, const QString& s) { return IPOS1(MAXRAY, s, c.model.xraySymbols); }

void ScriptPrint(Context& c, const QString& text)
{
    // Pending log lines are written first, so that they come out before the printed text.
    IODumpLog(c);
    if (c.script.print) {
        c.script.print(text);
        return;
    }
    const QByteArray b = (text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), stdout);
    fflush(stdout);
}

bool ScriptParse(const QString& text, QList<ScriptCommand>& out, QString& error)
{
    out.clear();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString l = lines[i];
        l.remove(QLatin1Char('\r'));
        const QString t = l.trimmed();
        if (t.isEmpty() || t.startsWith(QLatin1Char('#'))) continue;
        // Words separated by blanks; a double-quoted word may hold blanks.
        QStringList words;
        QString cur;
        bool quoted = false, inWord = false;
        // E.g. move 3 "Si Ka" # x gives the name move and the arguments 3 and Si Ka. A quote may
        // open or close anywhere in a word, and "" makes an empty argument because it marks a word
        // as started.
        for (QChar ch : t) {
            if (ch == QLatin1Char('"')) {
                quoted = !quoted;
                inWord = true;
            } else if (!quoted && ch.isSpace()) {
                if (inWord) words << cur;
                cur.clear();
                inWord = false;
            } else if (!quoted && ch == QLatin1Char('#')) {
                break;  // a comment after the command
            } else {
                cur += ch;
                inWord = true;
            }
        }
        // One unclosed quote refuses the whole script, with no commands returned.
        if (quoted) {
            error = QStringLiteral("Script line %1: unclosed quote").arg(i + 1);
            return false;
        }
        if (inWord) words << cur;
        if (words.isEmpty()) continue;
        ScriptCommand cmd;
        // Line numbers count blank and comment lines too, so they match the file; only the command
        // name is lowered, the arguments keep their case.
        cmd.line = i + 1;
        cmd.name = words.takeFirst().toLower();
        cmd.args = words;
        out << cmd;
    }
    return true;
}

QString ScriptCheck(Context& c, const ScriptCommand& cmd)
{
    const ScriptEntry* e = ScriptFindEntry(cmd.name);
    if (!e) return QStringLiteral("unknown command \"%1\"").arg(cmd.name);
    // An entry without a check accepts any arguments.
    return e->check ? e->check(c, cmd) : QString();
}

bool ScriptWaitIdle(Context& c, bool fast, const std::function<void()>& afterTick)
{
    // In fast mode the ticks are made here one by one instead of waiting on the clock, so a long
    // acquisition passes in virtual time.
    if (fast) {
        // A limit far above any real acquisition keeps a fault from hanging the run.
        const long maxTicks = 50000000;
        for (long i = 0; c.flags.anyAcquisition(); ++i) {
            // This is the only case that returns false; a wait on the clock runs until no
            // acquisition is left.
            if (i >= maxTicks) {
                toStderr(QStringLiteral("The activity did not end after %1 position timer ticks").arg(maxTicks));
                return false;
            }
            // The next tick, or the earlier check a running step asked for.
            RealTimeVirtualTick(c);
            if (afterTick) afterTick();
            // Now and then let signals and timers in, so that a stop reaches a long run.
            if (i % 1000 == 999) QCoreApplication::processEvents();
        }
    } else {
        while (c.flags.anyAcquisition()) {
            c.clock().yield();
            if (afterTick) afterTick();
        }
    }
    IODumpLog(c);
    return true;
}

bool ScriptAwait(Context& c, bool fast, std::function<void()> afterTick, std::function<bool(bool idle)> finish)
{
    // A detached script does not wait here: the follow-up is stored and true is returned at once,
    // so finish runs later and decides the command's result then.
    if (c.script.detached) {
        c.script.follow = ScriptFollow{std::move(afterTick), std::move(finish)};
        return true;
    }
    const bool idle = ScriptWaitIdle(c, fast, afterTick);
    // Without finish, the result is whether the wait reached idle.
    return finish ? finish(idle) : idle;
}

QString ScriptLimitProblem(Context& c, int motor, double position)
{
    if (motor < 1 || motor > c.model.numberOfMotors()) return QStringLiteral("no motor %1").arg(motor);
    const MotorRow& m = c.model.motors[motor];
    // The position is checked as finite and within float range before it is narrowed to float for
    // the bounds test.
    const bool inside = std::isfinite(position) && std::fabs(position) <= 3.4e38 && MiscMotorInBounds(c, motor, float(position));
    // The bounds test may set the error flag; a check only reports a problem, so the flag is
    // cleared.
    c.ierror = false;
    if (inside) return QString();
    return QStringLiteral("position %1 is outside the limits of motor %2 (%3 to %4)")
        .arg(position)
        .arg(m.label.trimmed())
        .arg(double(m.lowLimit))
        .arg(double(m.highLimit));
}

QString ScriptPlannedCrystal(Context& c, int motor)
{
    // An index out of range gives an empty crystal; with no plan set, the motor's present crystal
    // is used.
    if (motor < 1 || motor > MAXMOTOR) return QString();
    const QString& planned = c.motion.scriptCrystal[size_t(motor)];
    return planned.isEmpty() ? c.model.motors[motor].crystal : planned;
}

void ScriptPlanCrystal(Context& c, int motor, const QString& crystal)
{
    // Out-of-range motors are ignored, the same bounds ScriptPlannedCrystal uses.
    if (motor >= 1 && motor <= MAXMOTOR) c.motion.scriptCrystal[size_t(motor)] = crystal;
}

void ScriptClearPlan(Context& c) { c.motion.scriptCrystal.fill(QString()); }

QString ScriptLineProblem(Context& c, int motor, const QString& element, const QString& xray)
{
    const QString crystal = ScriptPlannedCrystal(c, motor);
    QString target;
    // Checks use the planned crystal, so a line that an earlier crystal change makes reachable is
    // accepted; MoveXrayUpdate takes a zero-based motor index.
    const bool reached = MoveXrayUpdate(c, motor - 1, element, xray, crystal, target);
    c.ierror = false;
    if (reached) return QString();
    return QStringLiteral("the %1 %2 line cannot be reached on spectrometer %3 with crystal %4")
        .arg(element, xray.toLower(), c.model.motors[motor].label.trimmed(), crystal.trimmed());
}

bool ScriptLinePosition(Context& c, int motor, const QString& element, const QString& xray, float& position)
{
    QString target;
    const QString crystal = c.model.motors[motor].crystal;
    // At run time the crystal actually on the motor is used, not the planned one.
    if (!MoveXrayUpdate(c, motor - 1, element, xray, crystal, target)) {
        // A warning is added only when MoveXrayUpdate has not already set the flag, so each
        // failure is reported once.
        if (!c.ierror)
            IOWarning(c, QStringLiteral("Script"),
                      QStringLiteral("The ") + element + QLatin1Char(' ') + xray + QStringLiteral(" line cannot be reached on spectrometer") +
                          MiscStr(motor) + QStringLiteral(" with crystal ") + crystal);
        c.ierror = true;
        return false;
    }
    position = target.toFloat();
    return true;
}

// The position timer ends a move through its stop routine only after a failed
// step or a stop request; that routine clears the error flag, so the call is
// noted on the way.
bool ScriptRunMove(Context& c, bool fast, std::function<bool()> then)
{
    MoveStartMove(c, true);
    if (c.ierror) return false;
    ActivityRoutines& a = c.rt.activities[AcqMoving];
    // The motor's stop routine is wrapped to record that it ran, and the original routine is put
    // back in finish.
    const auto stop = a.stop;
    const auto stopped = std::make_shared<bool>(false);
    a.stop = [stopped, stop](Context& ctx) {
        *stopped = true;
        if (stop) stop(ctx);
    };
    return ScriptAwait(c, fast, {}, [&c, stop, stopped, then = std::move(then)](bool idle) {
        c.rt.activities[AcqMoving].stop = stop;
        // A move counts as failed when the wait did not reach idle, an error is set or the stop
        // routine ran; then runs only after a clean move.
        if (!idle || c.ierror || *stopped) return false;
        return then ? then() : true;
    });
}

bool ScriptExecute(Context& c, const ScriptCommand& cmd, bool fast)
{
    // Both flags are cleared so that a previous command's error or stop request does not end this
    // one.
    c.ierror = false;
    c.flags.stopRequest = false;
    const ScriptEntry* e = ScriptFindEntry(cmd.name);
    // An unknown name or an entry without a run routine is a failure.
    return e && e->run && e->run(c, cmd, fast);
}

ScriptEntries ScriptShellEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("wait"), QString(), QStringLiteral("waits until nothing runs"),
                     [](Context&, const ScriptCommand& cmd) { return ScriptArgCount(cmd, 0, 0); },
                     [](Context& c, const ScriptCommand&, bool fast) {
                         // Succeeds only when everything ended and no error was left behind.
                         return ScriptAwait(c, fast, {}, [&c](bool idle) { return idle && !c.ierror; });
                     }};
    t << ScriptEntry{QStringLiteral("debug"), QStringLiteral("on|off"), QStringLiteral("debug mode (every instrument command in the log)"),
                     [](Context&, const ScriptCommand& cmd) {
                         QString e = ScriptArgCount(cmd, 1, 1);
                         if (e.isEmpty() && !ScriptIsOnOff(cmd.args[0]))
                             e = QStringLiteral("debug takes on or off, not \"%1\"").arg(cmd.args[0]);
                         return e;
                     },
                     [](Context& c, const ScriptCommand& cmd, bool) {
                         c.flags.debugMode = ScriptIsOn(cmd.args[0]);
                         // Signals the change so that anything watching the debug mode can follow
                         // it.
                         emit c.debugModeChanged(c.flags.debugMode);
                         return true;
                     }};
    t << ScriptEntry{QStringLiteral("help"), QStringLiteral("[COMMAND]"), QStringLiteral("lists the commands, or describes one"),
                     [](Context&, const ScriptCommand& cmd) {
                         QString e = ScriptArgCount(cmd, 0, 1);
                         // Names are compared in lower case, as ScriptParse stores command names.
                         if (e.isEmpty() && cmd.args.size() == 1 && !ScriptFindEntry(cmd.args[0].toLower()))
                             e = QStringLiteral("unknown command \"%1\"").arg(cmd.args[0]);
                         return e;
                     },
                     [](Context& c, const ScriptCommand& cmd, bool) {
                         ScriptPrint(c, ScriptHelpText(cmd.args.isEmpty() ? QString() : cmd.args[0].toLower()));
                         return true;
                     }};
    return t;
}

const ScriptEntries& ScriptTable()
{
    // Built once on first use; its order is the order of the help list, and with a duplicated name
    // ScriptFindEntry returns the first entry.
    static const ScriptEntries table = [] {
        ScriptEntries t;
        t << MoveScriptEntries() << CondScriptEntries() << RealTimeScriptEntries() << CountScriptEntries()
          << PeakScriptEntries() << WavescanScriptEntries() << PositionScriptEntries() << PHAScriptEntries()
          << CalibrateScriptEntries()
          << ScriptShellEntries();
        return t;
    }();
    return table;
}

const ScriptEntry* ScriptFindEntry(const QString& name)
{
    for (const ScriptEntry& e : ScriptTable())
        if (e.name == name) return &e;
    return nullptr;
}

QString ScriptHelpText(const QString& name)
{
    QStringList synopses;
    int width = 0;
    for (const ScriptEntry& e : ScriptTable()) {
        synopses << (e.args.isEmpty() ? e.name : e.name + QLatin1Char(' ') + e.args);
        // The width comes from every entry, even when only one is described, so one entry lines up
        // the same way as in the full list.
        width = std::max(width, int(synopses.last().size()));
    }
    QStringList lines;
    if (name.isEmpty())
        lines << QStringLiteral("Commands (one per line; words may be double-quoted; # starts a comment):");
    for (int i = 0; i < ScriptTable().size(); ++i) {
        const ScriptEntry& e = ScriptTable()[i];
        if (!name.isEmpty() && e.name != name) continue;
        lines << QStringLiteral("  ") + synopses[i].leftJustified(width) + QStringLiteral("  ") + e.help;
    }
    return lines.join(QLatin1Char('\n'));
}

bool ScriptReadFile(const QString& file, QString& text, QString& error)
{
    QFile f;
    // "-" reads the script from standard input.
    bool ok = file == QLatin1String("-") ? f.open(stdin, QIODevice::ReadOnly) : (f.setFileName(file), f.open(QIODevice::ReadOnly));
    if (!ok) {
        error = QStringLiteral("Unable to open script ") + file + QStringLiteral(": ") + f.errorString();
        return false;
    }
    text = QString::fromUtf8(f.readAll());
    return true;
}

int ScriptRun(Context& c, const QString& exePath, const ScriptOptions& o)
{
    QString text, error;
    if (!ScriptReadFile(o.file, text, error)) {
        toStderr(error);
        return 2;
    }
    QList<ScriptCommand> commands;
    if (!ScriptParse(text, commands, error)) {
        toStderr(error);
        return 2;
    }
    // The adjustment runs before the checks, so the adjusted commands are the ones checked and
    // run.
    if (o.adjust)
        for (ScriptCommand& cmd : commands) o.adjust(cmd);
    // A relative results file lies in the folder the command was given in (the
    // start-up makes the program directory the working folder).
    const QString results = o.results.isEmpty() ? QString() : QFileInfo(o.results).absoluteFilePath();

    InitLoad(c, exePath);
    if (c.ierror) return 1;
    if (o.fast && !o.twin) {
        // The fast simulation runs the demonstration instrument in virtual time; a
        // real instrument moves and counts in its own time and cannot be hurried.
        // The simulated driver libraries (the word "simulated" in their settings)
        // run on the program's clock, so they can be hurried too.
        IniFile ini(MiscFindFile(c.paths.programDir, QStringLiteral("MIRANTEX.INI")));
        const QString hw = QStringLiteral("Hardware");
        const qint64 type = ini.integer(hw, QStringLiteral("InterfaceType"), 0);
        auto simulated = [&](const char* key) {
            return ini.string(hw, QString::fromLatin1(key), QString()).trimmed().compare(QLatin1String("simulated"), Qt::CaseInsensitive) == 0;
        };
        // --fast is allowed for InterfaceType 0, for 6 with a simulated SX50 library, or for 8
        // with a simulated Elionix library whose EDAX stage is either absent or simulated.
        const bool fastOk = type == 0 || (type == 6 && simulated("SX50DriverLibrary")) ||
                            (type == 8 && simulated("ElionixDriverLibrary") &&
                             (ini.integer(hw, QStringLiteral("EdaxStagePresent"), 0) == 0 || simulated("EdaxStageDriverLibrary")));
        if (!fastOk) {
            toStderr(QStringLiteral("--fast runs only on the demonstration instrument (InterfaceType 0) or on simulated "
                                    "driver libraries; this program directory is set up for InterfaceType %1")
                         .arg(type));
            return 2;
        }
        // From here on the context uses a virtual clock started at the present real time.
        c.setClock(new VirtualClock(RealClock().now(), 0.01), true);
    }
    // The single-instance hold is taken before startup and released again if startup fails, so a
    // failed start leaves it free.
    if (!InitSingleInstance(c, c.paths.programDir)) return 1;
    if (!InitStartup(c, exePath)) {
        InitReleaseSingleInstance();
        return 1;
    }
    // In fast mode the position timer is stopped because ScriptWaitIdle makes the ticks itself.
    if (o.fast) RealTimeStopPositionTimer(c);
    // Every log line reaches standard output as it is written.
    c.log.writeThrough = true;
    // Another program may watch the run and stop it through the control socket
    // (not a dry run on the simulated twin: the running program is the real one).
    if (!o.twin) ControlStart(c);

    int status = 0;
    int failedLine = 0;
    QString outcome;  // what the closing notice says
    ScriptOutcome told;  // what the caller is told
    told.started = c.clock().now();
    // Every line is checked before anything runs, so that a mistake at the end
    // of a long script does not stop it halfway; every bad line is reported.
    int badLines = 0;
    // Crystal plans are cleared before the checks, so that checked lines plan changes for later
    // ones, and again after them, so that no plan stays for the run.
    ScriptClearPlan(c);
    for (const ScriptCommand& cmd : commands) {
        const QString problem = ScriptCheck(c, cmd);
        if (!problem.isEmpty()) {
            const QString text = QStringLiteral("Script line %1: %2").arg(cmd.line).arg(MiscCutLongWords(problem));
            toStderr(text);
            // Only the first bad line goes into the outcome and into told; later ones are reported
            // on standard error and counted.
            if (++badLines == 1) {
                outcome = QStringLiteral(" was not run: ") + text;
                told.line = cmd.line;
                told.command = cmd.name;
                told.message = problem;
            }
            status = 3;
        }
    }
    ScriptClearPlan(c);
    // E.g. three bad lines add "(and 2 more bad lines)".
    if (badLines > 1) outcome += QStringLiteral(" (and %1 more bad lines)").arg(badLines - 1);
    if (status == 0) {
        // The results file is opened (an older one of that name replaced) only
        // for a script that runs: a refused one leaves it as it was. One that
        // cannot be written is said in the log; the run goes on.
        if (!results.isEmpty()) ResultsOpen(c, results);
        // A script is automation: the heartbeat runs, and the script's own
        // notice at its end replaces those of the activities it starts.
        c.flags.scriptRunning = true;
        int done = 0;
        for (const ScriptCommand& cmd : commands) {
            // A termination is checked before each command, so it stops the script between lines
            // with status 5.
            if (o.terminate && *o.terminate) {
                toStderr(QStringLiteral("Script stopped before line %1").arg(cmd.line));
                outcome = QStringLiteral(" stopped before line %1: a termination signal").arg(cmd.line);
                status = 5;
                break;
            }
            // The count before the command lets IOStopReason use only messages reported while that
            // command ran.
            const long reported = c.log.reported;
            if (!ScriptExecute(c, cmd, o.fast)) {
                // A command that a termination signal stopped did not fail.
                const bool terminated = o.terminate && *o.terminate;
                if (terminated)
                    toStderr(QStringLiteral("Script stopped at line %1 (%2)").arg(cmd.line).arg(cmd.name));
                else
                    toStderr(QStringLiteral("Script line %1: %2 failed").arg(cmd.line).arg(cmd.name));
                const QString why = terminated ? QStringLiteral("a termination signal") : IOStopReason(c, reported);
                outcome = QStringLiteral(" stopped at line %1 (%2): ").arg(cmd.line).arg(cmd.name) + why;
                status = terminated ? 5 : 4;
                failedLine = cmd.line;
                told.line = cmd.line;
                told.command = cmd.name;
                told.message = why;
                break;
            }
            ++done;
        }
        // E.g. one command gives " finished: 1 command run".
        if (status == 0) outcome = QStringLiteral(" finished: %1 command%2 run").arg(done).arg(done == 1 ? "" : "s");
        told.commandsRun = done;
    }
    told.finished = c.clock().now();
    told.status = status;
    told.rejected = badLines;
    // The caller is given the outcome before the cleanup below.
    if (o.outcome) *o.outcome = told;
    // Whatever happened, nothing is left running and the shutdown saves the positions.
    if (c.flags.anyAcquisition()) {
        // An activity still running is asked to stop; in fast mode one tick carries the request
        // before the wait.
        c.flags.stopRequest = true;
        if (o.fast) RealTimeTick(c);
        ScriptWaitIdle(c, o.fast);
    }
    // An unattended script that stopped on a failure leaves the beam off the sample.
    // The line says first why the script ended, then what the program did
    // afterwards, so that the precaution is not read as the cause.
    if (status != 0) {
        RealTimeFaraday(c, 1);
        // The precaution counts as done only when no error was set and the beam flag is off.
        const bool off = !c.ierror && !c.flags.beamOn;
        const QString why = status == 3   ? QStringLiteral("nothing was run because of the lines reported")
                            : status == 5 ? QStringLiteral("a termination signal stopped it")
                                          : QStringLiteral("line %1 failed").arg(failedLine);
        const QString precaution = !off ? QStringLiteral("could not take the beam off the sample")
                             : c.settings.FaradayCupPresent ? QStringLiteral("inserted the Faraday cup")
                                                            : QStringLiteral("blanked the beam");
        IOWriteLog(c, QStringLiteral("Script ended early (") + why + QStringLiteral("). As a precaution after that, the program ") +
                          precaution + QLatin1Char('.'));
        IODumpLog(c);
    }
    c.flags.scriptRunning = false;
    const QString script = o.file == QLatin1String("-") ? QStringLiteral("from standard input") : QFileInfo(o.file).fileName();
    // This single notice covers the whole script; it is queued and then flushed so that it is sent
    // before shutdown.
    IOQueueEMail(c, QStringLiteral("Console script ") + script + outcome + QStringLiteral("\n\n") + IOInstrumentStateText(c),
                 QStringLiteral("Script"), status != 0);
    IOMailFlush(c);
    // The results file is closed before shutdown and after the last row and the notice.
    ResultsClose(c);
    InitShutdown(c);
    InitReleaseSingleInstance();
    return status;
}
