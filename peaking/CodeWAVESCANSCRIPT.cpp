// The console commands of wavescans: wavescan [SPEC ...], wavescan export FILE.
#include "counting/CodeWAVE.h"
#include "peaking/CodeWAVESCAN.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

// A command counts as an export only when its first argument is "export" in any letter case;
// "wavescan export" with no file name still counts, so checkWavescan can reject it instead of
// treating it as a spectrometer.
bool isExport(const ScriptCommand& cmd)
{
    return !cmd.args.isEmpty() && cmd.args[0].compare(QLatin1String("export"), Qt::CaseInsensitive) == 0;
}

// An export needs exactly one file name after "export"; a scan needs at least one tunable
// spectrometer, and each argument must name a spectrometer motor, since ScriptSpectrometerOf gives
// 0 for an unknown name.
QString checkWavescan(Context& c, const ScriptCommand& cmd)
{
    if (isExport(cmd)) {
        if (cmd.args.size() != 2) return QStringLiteral("wavescan export takes one file name");
        return QString();
    }
    if (c.model.numberOfTunableSpecs < 1) return QStringLiteral("wavescan: no tunable spectrometers on this instrument");
    for (const QString& a : cmd.args)
        if (ScriptSpectrometerOf(c, a) == 0) return QStringLiteral("no spectrometer motor \"%1\"").arg(a);
    return QString();
}

bool wavescan(Context& c, const ScriptCommand& cmd, bool fast)
{
    if (isExport(cmd)) {
        WavescanWriteData(c, cmd.args[1]);
        return !c.ierror;
    }
    WaveLoad(c);
    if (c.ierror) return false;
    PeakSelection selection{};
    // With no arguments the setup's peak flags pick the spectrometers; with arguments this loop
    // clears every flag and the next line sets only the named ones.
    for (int m = 1; m <= std::min(c.model.numberOfTunableSpecs, MAXSPEC); ++m)
        selection[size_t(m)] = cmd.args.isEmpty() && c.count.wave.rows[size_t(m)].peakFlag;
    for (const QString& a : cmd.args) selection[size_t(ScriptSpectrometerOf(c, a))] = true;
    WaveStartWavescanFor(c, c.count.sample, selection);
    if (c.ierror) return false;
    // The first callback flushes pending log lines while waiting; once the scan is idle, the
    // second prints a message and gives false if it failed or did not complete, true otherwise.
    return ScriptAwait(
        c, fast,
        [&c] {
            if (!c.log.pending.isEmpty()) IODumpLog(c);
        },
        [&c](bool idle) {
            if (!idle) return false;
            if (c.peak.scan.failed || !c.peak.scan.completed) {
                ScriptPrint(c, QStringLiteral("wavescan: the wavescan was stopped or failed"));
                return false;
            }
            return true;
        });
}

}  // namespace

ScriptEntries WavescanScriptEntries()
{
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("wavescan"), QStringLiteral("[SPEC ...] | export FILE"),
                     QStringLiteral("a wavescan of the named spectrometers (default: the setup's) over the setup's "
                                    "ranges, points and times; logs each spectrometer's highest point; "
                                    "\"export FILE\" writes the last scan's data file"),
                     checkWavescan, wavescan};
    return t;
}
