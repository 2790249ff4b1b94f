#include "shell/CodeSCRIPT.h"

#include "config/CodeMISC.h"
#include "config/IniFile.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "motion/CodeMOVE.h"
#include "motion/CodeMOVEFORM.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeINIT.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

void toStderr(const QString& text)
{
    const QByteArray b = (text + QLatin1Char('\n')).toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), stderr);
    fflush(stderr);
}

bool isNumber(const QString& s, double* v = nullptr)
{
    bool ok = false;
    const double d = s.toDouble(&ok);
    if (ok && !std::isfinite(d)) ok = false;
    if (ok && v) *v = d;
    return ok;
}

bool isOnOff(const QString& s) { return s.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0 || s.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0; }
bool isOn(const QString& s) { return s.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0; }

// A motor by number (1..motors) or by its label; 0 when there is none.
int motorOf(Context& c, const QString& s)
{
    bool ok = false;
    const int n = s.toInt(&ok);
    if (ok) return n >= 1 && n <= c.model.numberOfMotors() ? n : 0;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m)
        if (MiscStringsAreSame(c.model.motors[m].label, s)) return m;
    return 0;
}

int spectrometerOf(Context& c, const QString& s)
{
    const int m = motorOf(c, s);
    return c.model.isSpectrometerMotor(m) ? m : 0;
}

int elementOf(Context& c, const QString& s) { return IPOS1(MAXELM, s, c.model.elementSymbols()); }
int lineOf(Context& c, const QString& s) { return IPOS1(MAXRAY, s, c.model.xraySymbols); }

// The Modes menu switches by name: the caption without blanks, or a short name.
struct ModeName {
    const char* name;
    const char* shortName;
    bool Modes::*member;
};
const ModeName kModes[] = {
    {"CycleCounters", "cycle", &Modes::cycleCounters},
    {"MoveToOffPeaks", "moveoffpeaks", &Modes::moveToOffPeaks},
    {"MeasureOffPeaks", "measureoffpeaks", &Modes::measureOffPeaks},
    {"MeasureFaraday", "faraday", &Modes::measureFaraday},
    {"MeasureAbsorbed", "absorbed", &Modes::measureAbsorbed},
    {"UseStageTraverse", "traverse", &Modes::useStageTraverse},
    {"UseTimeStamp", "timestamp", &Modes::useTimeStamp},
};

const ModeName* modeOf(const QString& s)
{
    for (const ModeName& m : kModes)
        if (s.compare(QLatin1String(m.name), Qt::CaseInsensitive) == 0 ||
            s.compare(QLatin1String(m.shortName), Qt::CaseInsensitive) == 0)
            return &m;
    return nullptr;
}

QString positionsText(Context& c)
{
    QString labels, values;
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) {
        labels += MiscRight(c.model.motors[m].label);
        values += MiscAutoFormat(c.model.motors[m].position);
    }
    return labels + QStringLiteral("\r\n") + values;
}

}  // namespace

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
        if (quoted) {
            error = QStringLiteral("Script line %1: unclosed quote").arg(i + 1);
            return false;
        }
        if (inWord) words << cur;
        if (words.isEmpty()) continue;
        ScriptCommand cmd;
        cmd.line = i + 1;
        cmd.name = words.takeFirst().toLower();
        cmd.args = words;
        out << cmd;
    }
    return true;
}

QString ScriptCheck(Context& c, const ScriptCommand& cmd)
{
    const QStringList& a = cmd.args;
    const QString& n = cmd.name;
    auto count = [&](int lo, int hi) -> QString {
        if (a.size() < lo || a.size() > hi)
            return lo == hi ? QStringLiteral("%1 takes %2 argument%3").arg(n).arg(lo).arg(lo == 1 ? "" : "s")
                            : QStringLiteral("%1 takes %2 to %3 arguments").arg(n).arg(lo).arg(hi);
        return QString();
    };
    QString e;
    if (n == QLatin1String("where") || n == QLatin1String("wait") || n == QLatin1String("beam")) {
        return count(0, 0);
    }
    if (n == QLatin1String("debug")) {
        if (!(e = count(1, 1)).isEmpty()) return e;
        return isOnOff(a[0]) ? QString() : QStringLiteral("debug takes on or off, not \"%1\"").arg(a[0]);
    }
    if (n == QLatin1String("faraday")) {
        if (!(e = count(1, 1)).isEmpty()) return e;
        const QString v = a[0].toLower();
        return v == QLatin1String("in") || v == QLatin1String("out") ? QString()
                                                                     : QStringLiteral("faraday takes in or out, not \"%1\"").arg(a[0]);
    }
    if (n == QLatin1String("conditions")) {
        if (!(e = count(3, 3)).isEmpty()) return e;
        for (const QString& v : a)
            if (!isNumber(v)) return QStringLiteral("conditions takes numbers (kilovolts, nA, microns), not \"%1\"").arg(v);
        return QString();
    }
    if (n == QLatin1String("mode")) {
        if (!(e = count(2, 2)).isEmpty()) return e;
        const ModeName* m = modeOf(a[0]);
        if (!m) return QStringLiteral("no mode named \"%1\"").arg(a[0]);
        if (!isOnOff(a[1])) return QStringLiteral("mode takes on or off, not \"%1\"").arg(a[1]);
        if (m->member == &Modes::measureAbsorbed && isOn(a[1]) && !c.modes.measureAbsorbedEnabled)
            return QStringLiteral("mode MeasureAbsorbed is not available: no absorbed current measurement on this instrument");
        if (m->member == &Modes::useStageTraverse && isOn(a[1]))
            return QStringLiteral("mode UseStageTraverse is not available in this version");
        return QString();
    }
    if (n == QLatin1String("move")) {
        if (a.isEmpty() || a.size() % 2 != 0) return QStringLiteral("move takes pairs of a motor and a position");
        for (int i = 0; i < a.size(); i += 2) {
            if (motorOf(c, a[i]) == 0) return QStringLiteral("no motor \"%1\"").arg(a[i]);
            if (!isNumber(a[i + 1])) return QStringLiteral("\"%1\" is not a position").arg(a[i + 1]);
        }
        return QString();
    }
    if (n == QLatin1String("moveto") || n == QLatin1String("setup")) {
        if (!(e = count(3, 3)).isEmpty()) return e;
        if (spectrometerOf(c, a[0]) == 0) return QStringLiteral("no spectrometer motor \"%1\"").arg(a[0]);
        if (elementOf(c, a[1]) == 0) return QStringLiteral("no element \"%1\"").arg(a[1]);
        if (lineOf(c, a[2]) == 0) return QStringLiteral("no x-ray line \"%1\" (ka, kb, la, lb, ma, mb)").arg(a[2]);
        return QString();
    }
    if (n == QLatin1String("stage")) {
        if (!(e = count(2, 4)).isEmpty()) return e;
        if (a.size() > c.model.numberOfStageMotors)
            return QStringLiteral("stage takes at most %1 positions on this instrument").arg(c.model.numberOfStageMotors);
        for (const QString& v : a)
            if (!isNumber(v)) return QStringLiteral("\"%1\" is not a position").arg(v);
        return QString();
    }
    if (n == QLatin1String("crystal")) {
        if (!(e = count(2, 2)).isEmpty()) return e;
        const int m = spectrometerOf(c, a[0]);
        if (m == 0) return QStringLiteral("no spectrometer motor \"%1\"").arg(a[0]);
        const ScalerRow& row = c.model.scalers[c.model.scalerOfMotor(m)];
        for (int i = 1; i <= row.numberOfCrystals && i <= MAXCRYS; ++i)
            if (MiscStringsAreSame(row.crystals[i], a[1])) return QString();
        return QStringLiteral("crystal \"%1\" is not mounted on spectrometer %2").arg(a[1]).arg(m);
    }
    if (n == QLatin1String("count")) {
        if (!(e = count(0, 1)).isEmpty()) return e;
        if (c.model.numberOfScalers() < 1) return QStringLiteral("count: no spectrometers on this instrument");
        bool ok = true;
        if (!a.isEmpty() && (a[0].toInt(&ok) < 1 || !ok)) return QStringLiteral("count takes a number of cycles of 1 or more, not \"%1\"").arg(a[0]);
        return QString();
    }
    return QStringLiteral("unknown command \"%1\"").arg(cmd.name);
}

bool ScriptWaitIdle(Context& c, bool fast, const std::function<void()>& afterTick)
{
    const double interval = c.settings.RealTimeInterval;
    if (fast) {
        // A limit far above any real acquisition keeps a fault from hanging the run.
        const long maxTicks = 50000000;
        for (long i = 0; c.flags.anyAcquisition(); ++i) {
            if (i >= maxTicks) {
                toStderr(QStringLiteral("The activity did not end after %1 position timer ticks").arg(maxTicks));
                return false;
            }
            if (VirtualClock* v = c.virtualClock()) v->advance(interval);
            RealTimeTick(c);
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

namespace {

// The position of an element's line on a spectrometer with its present crystal.
bool linePosition(Context& c, int motor, const QString& element, const QString& xray, float& position)
{
    QString target;
    const QString crystal = c.model.motors[motor].crystal;
    if (!MoveXrayUpdate(c, motor - 1, element, xray, crystal, target)) {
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

// Starts the move that is loaded in the move request and waits for its end.
// The position timer ends a move through its stop routine only after a failed
// step or a stop request; that routine clears the error flag, so the call is
// noted on the way.
bool runMove(Context& c, bool fast)
{
    MoveStartMove(c, true);
    if (c.ierror) return false;
    ActivityRoutines& a = c.rt.activities[AcqMoving];
    const auto stop = a.stop;
    bool stopped = false;
    a.stop = [&stopped, stop](Context& ctx) {
        stopped = true;
        if (stop) stop(ctx);
    };
    const bool idle = ScriptWaitIdle(c, fast);
    a.stop = stop;
    return idle && !c.ierror && !stopped;
}

}  // namespace

bool ScriptExecute(Context& c, const ScriptCommand& cmd, bool fast)
{
    const QStringList& a = cmd.args;
    const QString& n = cmd.name;
    c.ierror = false;
    c.flags.stopRequest = false;
    if (n == QLatin1String("where")) {
        RealTimeGetAllPositions(c);
        if (c.ierror) return false;
        IOWriteLog(c, positionsText(c));
        QString crystals = QStringLiteral("Crystals:");
        for (int m = 1; m <= c.model.numberOfTunableSpecs; ++m)
            crystals += QLatin1Char(' ') + c.model.motors[m].label + QStringLiteral(" \"") + c.model.motors[m].crystal + QLatin1Char('"');
        IOWriteLog(c, crystals);
        const ColumnConditions& k = c.model.column;
        IOWriteLog(c, QStringLiteral("Column conditions: takeoff") + MiscStr(k.takeoff) + QStringLiteral(", kilovolts") +
                          MiscStr(k.kilovolts) + QStringLiteral(", beam current") + MiscStr(k.beamCurrent) +
                          QStringLiteral(" nA, beam size") + MiscStr(k.beamSize) + QStringLiteral(" microns"));
        IOWriteLog(c, QStringLiteral("Beam: ") + (c.flags.beamOn ? QStringLiteral("on") : QStringLiteral("off (Faraday cup in or beam blanked)")));
        IODumpLog(c);
        return true;
    }
    if (n == QLatin1String("wait")) return ScriptWaitIdle(c, fast) && !c.ierror;
    if (n == QLatin1String("debug")) {
        c.flags.debugMode = isOn(a[0]);
        emit c.debugModeChanged(c.flags.debugMode);
        return true;
    }
    if (n == QLatin1String("mode")) {
        c.modes.*(modeOf(a[0])->member) = isOn(a[1]);
        emit c.modesChanged();
        return true;
    }
    if (n == QLatin1String("move") || n == QLatin1String("moveto") || n == QLatin1String("stage") ||
        n == QLatin1String("crystal")) {
        MoveLoadCurrent(c);
        if (c.ierror) return false;
        if (n == QLatin1String("move")) {
            for (int i = 0; i < a.size(); i += 2) MoveLoadMotor(c, motorOf(c, a[i]), a[i + 1].toFloat());
        } else if (n == QLatin1String("moveto")) {
            const int m = spectrometerOf(c, a[0]);
            float position = 0.0f;
            if (!linePosition(c, m, a[1], a[2], position)) return false;
            MoveLoadMotor(c, m, position);
        } else if (n == QLatin1String("stage")) {
            std::array<float, 5> p{};
            MoveLoadStageArray(c, p);
            if (c.ierror) return false;
            for (int i = 0; i < a.size(); ++i) p[i + 1] = a[i].toFloat();
            MoveLoadStage(c, p);
        } else {
            const int m = spectrometerOf(c, a[0]);
            MoveRequestRow& r = c.motion.request[m];
            r.requested = true;
            const ScalerRow& row = c.model.scalers[c.model.scalerOfMotor(m)];
            for (int i = 1; i <= row.numberOfCrystals && i <= MAXCRYS; ++i)
                if (MiscStringsAreSame(row.crystals[i], a[1])) r.targetCrystal = row.crystals[i];
        }
        if (c.ierror) return false;
        return runMove(c, fast);
    }
    if (n == QLatin1String("setup")) {
        const int m = spectrometerOf(c, a[0]);
        float position = 0.0f;
        if (!linePosition(c, m, a[1], a[2], position)) return false;
        WaveSetOnPeak(c, m, position);
        if (c.ierror) return false;
        IOWriteLog(c, QStringLiteral("Spectrometer") + MiscStr(m) + QStringLiteral(" on peak for ") + a[1] + QLatin1Char(' ') +
                          a[2].toLower() + QStringLiteral(" at") + MiscStr(position));
        IODumpLog(c);
        return true;
    }
    if (n == QLatin1String("count")) {
        const int cycles = a.isEmpty() ? 1 : a[0].toInt();
        const bool cycling = c.modes.cycleCounters;
        const long first = c.count.resultLines;
        c.modes.cycleCounters = cycles > 1;
        CountStartButton(c);
        bool ok = !c.ierror;
        if (ok) {
            // Cycling is switched off while the last wanted cycle runs, so the
            // count stops after its result line.
            auto lastCycle = [&] {
                if (c.count.resultLines - first >= cycles - 1) c.modes.cycleCounters = false;
            };
            ok = ScriptWaitIdle(c, fast, lastCycle);
            ok = ok && !c.ierror && c.count.resultLines - first == cycles;
        }
        c.modes.cycleCounters = cycling;
        return ok;
    }
    if (n == QLatin1String("conditions")) {
        const float kv = a[0].toFloat(), na = a[1].toFloat(), size = a[2].toFloat();
        RealTimeSetConditions(c, c.model.column.takeoff, kv, na, size, 0, QString());
        if (c.ierror) return false;
        c.model.column.kilovolts = kv;
        c.model.column.beamCurrent = na;
        c.model.column.beamSize = size;
        IODumpLog(c);
        return true;
    }
    if (n == QLatin1String("beam")) {
        RealTimeStartFaraday(c, c.settings.FaradayCountTime, c.model.column.beamCurrent);
        if (c.ierror) return false;
        // The reading is polled as the count window polls it; a beam count
        // time limits the wait (with a margin for slow instruments).
        const double limit = c.clock().now() + double(c.settings.FaradayCountTime) * 2.0 + 30.0;
        while (!c.rt.faraday.done) {
            RealTimeGetFaraday(c);
            if (c.ierror) return false;
            if (c.rt.faraday.done) break;
            if (c.clock().now() > limit) {
                IOWarning(c, QStringLiteral("ScriptBeam"), QStringLiteral("The beam current reading did not finish"));
                return false;
            }
            MiscDelay(c, c.settings.RealTimeInterval);
            if (c.ierror) return false;
        }
        IOWriteLog(c, QStringLiteral("Beam current:") + MiscStr(c.rt.faraday.reading) + QLatin1Char(' ') + c.model.limits.beamUnit);
        IODumpLog(c);
        return true;
    }
    if (n == QLatin1String("faraday")) {
        RealTimeFaraday(c, a[0].compare(QLatin1String("in"), Qt::CaseInsensitive) == 0 ? 1 : 2);
        IODumpLog(c);
        return !c.ierror;
    }
    return false;
}

bool ScriptReadFile(const QString& file, QString& text, QString& error)
{
    QFile f;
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

    InitLoad(c, exePath);
    if (c.ierror) return 1;
    if (o.fast) {
        // The fast simulation runs the demonstration instrument in virtual time; a
        // real instrument moves and counts in its own time and cannot be hurried.
        IniFile ini(MiscFindFile(c.paths.programDir, QStringLiteral("MIRANTEX.INI")));
        const qint64 type = ini.integer(QStringLiteral("Hardware"), QStringLiteral("InterfaceType"), 0);
        if (type != 0) {
            toStderr(QStringLiteral("--fast runs only on the demonstration instrument (InterfaceType 0); this "
                                    "program directory is set up for InterfaceType %1")
                         .arg(type));
            return 2;
        }
        c.setClock(new VirtualClock(RealClock().now(), 0.01), true);
    }
    if (!InitSingleInstance(c, c.paths.programDir)) return 1;
    if (!InitStartup(c, exePath)) {
        InitReleaseSingleInstance();
        return 1;
    }
    if (o.fast) RealTimeStopPositionTimer(c);

    int status = 0;
    // Every line is checked before anything runs, so that a mistake at the end
    // of a long script does not stop it halfway.
    for (const ScriptCommand& cmd : commands) {
        const QString problem = ScriptCheck(c, cmd);
        if (!problem.isEmpty()) {
            toStderr(QStringLiteral("Script line %1: %2").arg(cmd.line).arg(MiscCutLongWords(problem)));
            status = 3;
            break;
        }
    }
    if (status == 0) {
        for (const ScriptCommand& cmd : commands) {
            if (o.terminate && *o.terminate) {
                toStderr(QStringLiteral("Script stopped before line %1").arg(cmd.line));
                status = 5;
                break;
            }
            if (!ScriptExecute(c, cmd, o.fast)) {
                // A command that a termination signal stopped did not fail.
                if (o.terminate && *o.terminate)
                    toStderr(QStringLiteral("Script stopped at line %1 (%2)").arg(cmd.line).arg(cmd.name));
                else
                    toStderr(QStringLiteral("Script line %1: %2 failed").arg(cmd.line).arg(cmd.name));
                status = o.terminate && *o.terminate ? 5 : 4;
                break;
            }
        }
    }
    // Whatever happened, nothing is left running and the shutdown saves the positions.
    if (c.flags.anyAcquisition()) {
        c.flags.stopRequest = true;
        if (o.fast) RealTimeTick(c);
        ScriptWaitIdle(c, o.fast);
    }
    // An unattended script that stopped on a failure leaves the beam off the sample.
    if (status != 0) {
        RealTimeFaraday(c, 1);
        IOWriteLog(c, QStringLiteral("Script stopped: Faraday cup inserted or beam blanked"));
        IODumpLog(c);
    }
    InitShutdown(c);
    InitReleaseSingleInstance();
    return status;
}
