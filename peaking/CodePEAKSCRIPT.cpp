// The console commands of peak centering: peak, align.
#include "config/CodeMISC.h"
#include "counting/CodeWAVE.h"
#include "peaking/CodeALIGN.h"
#include "peaking/CodePEAK.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

// The method named by a word ("interval", "parabolic", "rom"); -1 when it names none.
int methodOf(const QString& word)
{
    // A word's position in this list is the method number returned. The comparison ignores case,
    // so "ROM" and "rom" both give 2.
    static const char* const names[] = {"interval", "parabolic", "rom"};
    for (int i = 0; i < 3; ++i)
        if (word.compare(QLatin1String(names[i]), Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// The spectrometers named from argument `from` on; with none, the setup's peak flags.
QString checkSpectrometers(Context& c, const ScriptCommand& cmd, int from)
{
    // The first argument that ScriptSpectrometerOf maps to 0 is refused by name; with no such
    // arguments the result is empty.
    for (int i = from; i < cmd.args.size(); ++i)
        if (ScriptSpectrometerOf(c, cmd.args[i]) == 0) return QStringLiteral("no spectrometer motor \"%1\"").arg(cmd.args[i]);
    return QString();
}

// Marks a run's spectrometers by motor number, with element 0 left false. Named arguments are
// expected to have passed checkSpectrometers first.
PeakSelection selectionOf(Context& c, const ScriptCommand& cmd, int from)
{
    PeakSelection s{};
    if (cmd.args.size() <= from) {
        // Without names, each tunable spectrometer's peak flag is copied, counting no further than
        // MAXSPEC so every index stays inside the array.
        for (int m = 1; m <= std::min(c.model.numberOfTunableSpecs, MAXSPEC); ++m)
            s[size_t(m)] = c.count.wave.rows[size_t(m)].peakFlag;
        return s;
    }
    for (int i = from; i < cmd.args.size(); ++i) s[size_t(ScriptSpectrometerOf(c, cmd.args[i]))] = true;
    return s;
}

// Waits for the run, passing each progress line of the log (start and stop
// positions of each spectrometer) on as it is written; then `finish`.
bool waitShowingProgress(Context& c, bool fast, std::function<bool()> finish)
{
    // The first callback writes out pending log lines on each wait. The second calls `finish` only
    // once the run is idle, because && skips it while the run continues.
    return ScriptAwait(
        c, fast,
        [&c] {
            if (!c.log.pending.isEmpty()) IODumpLog(c);
        },
        [finish = std::move(finish)](bool idle) { return idle && finish(); });
}

// Why a finished run counts as failed: stopped or failed on its way, or a
// spectrometer that was not peaked. Empty when it succeeded.
QString runProblem(Context& c)
{
    if (c.peak.failed || !c.peak.completed) return QStringLiteral("the peak centering was stopped or failed");
    QStringList missed;
    for (const PeakResult& r : c.peak.results)
        if (!r.peaked) missed << QString::number(r.motor);
    if (!missed.isEmpty()) return QStringLiteral("no peak found on spectrometer ") + missed.join(QStringLiteral(", "));
    return QString();
}

QString checkPeak(Context& c, const ScriptCommand& cmd)
{
    if (c.model.numberOfTunableSpecs < 1) return QStringLiteral("peak: no tunable spectrometers on this instrument");
    // The first argument counts as a method only when methodOf knows it. Otherwise it is the first
    // spectrometer, so "peak 3" checks "3" as a motor from argument 0.
    const int method = cmd.args.isEmpty() ? -1 : methodOf(cmd.args[0]);
    if (method == PeakROM && !c.settings.ROMPeakingPresent)
        return QStringLiteral("peak rom: the instrument offers no peak search of its own (ROMPeakingPresent is off)");
    return checkSpectrometers(c, cmd, method >= 0 ? 1 : 0);
}

bool peak(Context& c, const ScriptCommand& cmd, bool fast)
{
    // The arguments are parsed as in checkPeak, so the spectrometer names start at the same index.
    int method = cmd.args.isEmpty() ? -1 : methodOf(cmd.args[0]);
    const int from = method >= 0 ? 1 : 0;
    WaveLoad(c);
    if (c.ierror) return false;
    // Without a method word, the setup's method is read after WaveLoad has run.
    if (method < 0) method = c.count.wave.peakCenterMethod;
    WaveStartPeakFor(c, c.count.sample, method, selectionOf(c, cmd, from));
    if (c.ierror) return false;
    // The command succeeds only when the run ended idle and runProblem finds nothing; otherwise
    // the problem is printed.
    return waitShowingProgress(c, fast, [&c] {
        const QString problem = runProblem(c);
        if (!problem.isEmpty()) {
            ScriptPrint(c, QStringLiteral("peak: ") + problem);
            return false;
        }
        return true;
    });
}

QString checkAlign(Context& c, const ScriptCommand& cmd)
{
    // Takes Z start, Z stop and steps, plus at most one name per tunable spectrometer.
    QString e = ScriptArgCount(cmd, 3, 3 + c.model.numberOfTunableSpecs);
    if (!e.isEmpty()) return e;
    if (c.model.numberOfStageMotors < 3) return QStringLiteral("align: the stage of this instrument has no Z axis");
    if (c.model.numberOfTunableSpecs < 1) return QStringLiteral("align: no tunable spectrometers on this instrument");
    double z[2] = {};
    for (int i = 0; i < 2; ++i) {
        if (!ScriptIsNumber(cmd.args[i], &z[i])) return QStringLiteral("\"%1\" is not a Z position").arg(cmd.args[i]);
        e = ScriptLimitProblem(c, c.model.zMotor, z[i]);
        if (!e.isEmpty()) return QStringLiteral("align: ") + e;
    }
    // Compared as floats, so two Z texts that differ only beyond float precision count as equal.
    if (float(z[0]) == float(z[1])) return QStringLiteral("align: Z start equals Z stop position");
    bool ok = false;
    // toInt refuses fractional text such as "2.5".
    const int steps = cmd.args[2].toInt(&ok);
    if (!ok || steps < 2 || steps > ALIGN_MAX_POINTS)
        return QStringLiteral("align takes 2 to %1 Z positions, not \"%2\"").arg(ALIGN_MAX_POINTS).arg(cmd.args[2]);
    return checkSpectrometers(c, cmd, 3);
}

bool align(Context& c, const ScriptCommand& cmd, bool fast)
{
    // The order is fixed: alignment settings saved, setup loaded, peak centering started with the
    // setup's method, then the alignment run started on top of it and stepped once.
    WaveAlignSave(c, AlignView{cmd.args[0], cmd.args[1], cmd.args[2]});
    if (c.ierror) return false;
    WaveLoad(c);
    if (c.ierror) return false;
    WaveStartPeakFor(c, c.count.sample, c.count.wave.peakCenterMethod, selectionOf(c, cmd, 3));
    if (c.ierror) return false;
    WaveAlignStart(c);
    // The peak centering is already running when the alignment start fails, so it is ended here.
    if (c.ierror) {
        WaveStopScanPeak(c);
        return false;
    }
    WaveAlignNext(c, c.count.sample);
    if (c.ierror) return false;
    return waitShowingProgress(c, fast, [&c] {
        // Success needs a completed alignment run and no failure from the peak centering.
        if (!c.peak.align.completed || c.peak.failed) {
            ScriptPrint(c, QStringLiteral("align: the alignment run was stopped or failed"));
            return false;
        }
        return true;
    });
}

}  // namespace

ScriptEntries PeakScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("peak"), QStringLiteral("[interval|parabolic|rom] [SPEC ...]"),
                     QStringLiteral("peak centering (default: the setup's method and spectrometers); logs the results "
                                    "table; fails unless every spectrometer was peaked"),
                     checkPeak, peak};
    t << ScriptEntry{QStringLiteral("align"), QStringLiteral("ZSTART ZSTOP STEPS [SPEC ...]"),
                     QStringLiteral("peak centering at STEPS equally spaced stage Z positions; logs the alignment table"),
                     checkAlign, align};
    return t;
}
