// The console command of the multiple-peak calibration: calibrate.
#include "config/CodeMISC.h"
#include "counting/CodeWAVE.h"
#include "peaking/CodeCALIBRATE.h"
#include "shell/CodeIO.h"
#include "shell/CodeSCRIPT.h"
#include "shell/Context.h"

namespace {

// Checks come in this order: argument count, series name, the MIRANTEX.INI setting, then the
// tunable spectrometers. An empty string means the command may run.
QString checkCalibrate(Context& c, const ScriptCommand& cmd)
{
    QString e = ScriptArgCount(cmd, 0, 1);
    if (!e.isEmpty()) return e;
    if (!cmd.args.isEmpty() && WaveCalibrateSeriesOf(cmd.args[0]) < 0)
        return QStringLiteral("calibrate: \"%1\" is not a line series (Ka, Kb, La, Lb, Ma, Mb)").arg(cmd.args[0]);
    if (!c.settings.UseMultiplePeakCalibrationOffset)
        return QStringLiteral("calibrate: UseMultiplePeakCalibrationOffset is off in MIRANTEX.INI");
    if (c.model.numberOfTunableSpecs < 1) return QStringLiteral("calibrate: no tunable spectrometers on this instrument");
    return QString();
}

// Every entry of the series' file at the spectrometers' current crystals takes
// part; each peak search starts where the line was last measured, else at its
// theoretical position.
bool prepare(Context& c, int series)
{
    // Both series are set so that the read here and the later write both use the same file.
    c.cal.selectedSeries = c.cal.windowSeries = series;
    // A missing file changes nothing, so the set keeps whatever it already held.
    WaveCalibrateReadWrite(c, series, 0);
    if (c.ierror) return false;
    WaveCalibrateInit(c, 0);
    if (c.ierror) return false;
    bool any = false;
    for (int s = 1; s <= std::min(c.model.numberOfTunableSpecs, MAXSPEC); ++s) {
        CalSpectrometer& sp = c.cal.specs[size_t(s)];
        // Needs crystalPosition from WaveCalibrateInit mode 0. A spectrometer takes part only if
        // its current crystal's record has entries.
        sp.calibrate = c.cal.set.records[size_t(s)][size_t(sp.crystalPosition)].count > 0;
        any = any || sp.calibrate;
    }
    WaveCalibrateFillStartPositions(c, true);
    if (c.ierror) return false;
    // Set even when no spectrometer takes part.
    c.cal.flagsInitialised = true;
    if (!any) {
        ScriptPrint(c, QStringLiteral("calibrate: ") + c.paths.calibration[series] +
                           QStringLiteral(" has no entries for the spectrometers' current crystals"));
        return false;
    }
    return true;
}

bool calibrated(Context& c, int series, bool waited);

bool calibrate(Context& c, const ScriptCommand& cmd, bool fast)
{
    WaveLoad(c);
    if (c.ierror) return false;
    // With no argument, the selected series is used. A named series has already passed
    // checkCalibrate, so it is not -1.
    const int series = cmd.args.isEmpty() ? c.cal.selectedSeries : WaveCalibrateSeriesOf(cmd.args[0]);
    if (!prepare(c, series)) return false;
    // WaveCalibrateStart does nothing unless this option is on. So it is forced on for the start,
    // then restored whether or not the run began.
    bool& option = c.count.wave.calibratePeakCenter;
    const bool wasOn = option;
    option = true;
    // Turns off the save offer at the run's end, because calibrated writes the file itself. It is
    // set back to true on a failed start and in calibrated.
    c.cal.askToSave = false;
    WaveCalibrateStart(c);
    const bool started = !c.ierror;
    option = wasOn;
    if (!started) {
        c.cal.askToSave = true;
        return false;
    }
    // While waiting, pending log lines are flushed. At the end, calibrated decides the command's
    // result.
    return ScriptAwait(
        c, fast,
        [&c] {
            if (!c.log.pending.isEmpty()) IODumpLog(c);
        },
        [&c, series](bool waited) { return calibrated(c, series, waited); });
}

// The end of a calibration run: the coefficients saved, or why not.
bool calibrated(Context& c, int series, bool waited)
{
    // Restored first, so it holds on every return path below.
    c.cal.askToSave = true;
    if (!waited || !c.cal.completed) {
        ScriptPrint(c, QStringLiteral("calibrate: the calibration run was stopped or failed; no calibration file was changed"));
        return false;
    }
    bool written = false;
    // Mode 1 asks before overwriting. Cancel leaves written false and sets no error, so that case
    // still returns true.
    WaveCalibrateReadWrite(c, series, 1, &written);
    if (c.ierror) return false;
    ScriptPrint(c, written ? QStringLiteral("calibrate: coefficients saved to ") + c.paths.calibration[series] +
                                 QStringLiteral(" (used from the next start)")
                           : QStringLiteral("calibrate: ") + c.paths.calibration[series] +
                                 QStringLiteral(" was not overwritten (the overwrite question was answered Cancel)"));
    return true;
}

}  // namespace

ScriptEntries CalibrateScriptEntries()
{
    // One command: name, usage, help, argument check, action.
    ScriptEntries t;
    t << ScriptEntry{QStringLiteral("calibrate"), QStringLiteral("[Ka|Kb|La|Lb|Ma|Mb]"),
                     QStringLiteral("multiple-peak calibration with the entries of that series' file (default the selected "
                                    "series); logs the fit and saves the coefficients, used from the next start"),
                     checkCalibrate, calibrate};
    return t;
}
