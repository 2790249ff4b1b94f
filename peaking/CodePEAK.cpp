#include "peaking/CodePEAK.h"

#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "motion/CodeMOVEFORM.h"
#include "motion/CodeRECALB.h"
#include "peaking/CodeALIGN.h"
#include "peaking/CodeCALIBRATE.h"
#include "peaking/CodeFIT.h"
#include "peaking/CodeINCREMENT.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <cmath>
#include <memory>

namespace {

// The status window's text while it stays up (the operator's stop request is kept).
void statusText(Context& c, const QString& text)
{
    c.peak.statusText = text;
    RealTimeStatusText(c, text);
}

void debugLog(Context& c, const QString& text)
{
    if (c.flags.debugMode) IOWriteLog(c, text);
}

// Counts per second of the scaler's last count, both as the real-time layer returned them.
float intensityOf(Context& c, int scaler)
{
    const ScalerCounting& sc = c.rt.counting[scaler];
    return sc.lastCountTime > 0.0f ? sc.lastCounts / sc.lastCountTime : 0.0f;
}

QString cps(float v) { return MiscRight(MiscFormat(v, QStringLiteral("######.0"))); }
QString ratio(float v) { return MiscRight(MiscFormat(v, QStringLiteral("#####.00"))); }

void finish(PeakSpectrometer& p, bool peaked)
{
    p.runState = 2;
    p.peaked = peaked;
}

// "Start pos, cps (peak, hi, lo) and P/B for motor 2 are " / "Stop  pos, ..."
// with the position, the intensity, the hi and lo intensities and the P/B:
// every number named.
void logPositionLine(Context& c, bool start, int m, float position, float intensity, float pb)
{
    const PeakSpectrometer& p = c.peak.specs[m];
    IOWriteLog(c, (start ? QStringLiteral("Start pos, cps (peak, hi, lo) and P/B for motor ")
                         : QStringLiteral("Stop  pos, cps (peak, hi, lo) and P/B for motor ")) +
                      MiscStr(m).trimmed() + QStringLiteral(" are ") + MiscAutoFormat(position) + cps(intensity) +
                      cps(p.hiCps) + cps(p.loCps) + ratio(pb));
}

enum Where { OnPeak, HiPeak, LoPeak };

float positionOf(const Sample& sample, int el, Where w)
{
    return w == OnPeak ? sample.onPeaks[el] : w == HiPeak ? sample.hiPeaks[el] : sample.loPeaks[el];
}

// Waits for the motor sent to target; with SpecBacklashFlag, the backlash
// pass at target. True when the motor has stopped (and the pass is done); the
// motor's position is then read back from the instrument, so that the point
// is logged, plotted and stepped from where the spectrometer stands.
bool motorArrived(Context& c, int m, bool backlash, float target)
{
    bool stopped = false;
    RealTimeGetMotorStatus(c, m, stopped);
    if (c.ierror || !stopped) return false;
    if (backlash && c.settings.SpecBacklashFlag) {
        RealTimeBacklash(c, m, target);
        if (c.ierror) return false;
    }
    RealTimeGetMotorPosition(c, m);
    return !c.ierror;
}

// Polls the scaler; true with its intensity once the count is done.
bool countDone(Context& c, int s, int el, float& intensity)
{
    bool done = false;
    RealTimeGetCounts(c, s, el, done);
    if (c.ierror || !done) return false;
    intensity = intensityOf(c, s);
    return true;
}

void startCount(Context& c, int s, int el, const Sample& sample)
{
    RealTimeStartCounts(c, s, sample.wavescanTimes[el], sample.maxCounts[el], el, sample);
}

// The opening states 1 to 13 that every method shares: "Set PHA", then move,
// wait, count and read at the on, hi and lo positions (the ROM method in the
// order hi, lo, on), then the background and peak checks. Returns false when
// the state is not one of them.
bool openingStep(Context& c, const QString& routine, int method, int m, int s, int el, Sample& sample)
{
    PeakSpectrometer& p = c.peak.specs[m];
    int& state = p.stepState;
    if (state == 1) {
        RealTimeSetPHAParameters(c, s, sample.baselines[el], sample.windows[el], sample.gains[el], sample.biases[el],
                                 sample.inteDiffModes[el], sample.deadtimes[el]);
        if (c.ierror) return true;
        RealTimeSetDetector(c, s, sample.slitSizes[el], sample.slitPositions[el], sample.detectorModes[el]);
        if (c.ierror) return true;
        ++state;
        return true;
    }
    if (state < 2 || state > 13) return false;

    // Positions in the order on, hi, lo (the ROM method: hi, lo, on). Computed,
    // not looked up in a local table, which the sanitizer build of the compiler
    // read wrongly (every position came out as the on-peak one).
    const int slot = (state - 2) / 4;
    const Where where = Where(method == PeakROM ? (slot + 1) % 3 : slot);
    const float position = positionOf(sample, el, where);
    switch ((state - 2) % 4) {
    case 0:  // "Move On Peak", "Move Hi Peak", "Move Lo Peak"
        RealTimeMoveMotor(c, m, position);
        if (c.ierror) return true;
        p.target = position;
        ++state;
        return true;
    case 1:  // waits; after the on-peak move of the interval and parabolic methods, the backlash pass
        if (!motorArrived(c, m, where == OnPeak && method != PeakROM, position)) return true;
        ++state;
        return true;
    case 2:  // counts
        startCount(c, s, el, sample);
        if (c.ierror) return true;
        ++state;
        return true;
    default: break;
    }

    float intensity = 0.0f;
    if (!countDone(c, s, el, intensity)) return true;
    if (where == OnPeak) {
        p.onCps = intensity;
        p.bestCps = intensity;
        p.bestPosition = c.model.motors[m].position;
    } else if (where == HiPeak) {
        p.hiCps = intensity;
    } else {
        p.loCps = intensity;
    }
    if (state < 13) {
        ++state;
        return true;
    }

    // After the third measurement: the background, and the refusals of a weak peak.
    p.background = (p.hiCps + p.loCps) / 2.0f;
    if (p.background == 0.0f) {
        IOWarning(c, routine, QStringLiteral("No background counts on motor ") + MiscStr(m));
        return true;
    }
    p.startIntensity = p.onCps;
    p.startPB = p.onCps / p.background;
    const ScalerRow& row = c.model.scalers[s];
    const QString where_ = QStringLiteral(" on ") + MiscAutoFormat(sample.onPeaks[el]).trimmed();
    if (p.startIntensity < row.minPeakCounts) {
        IOWriteLog(c, sample.crystalNames[el].trimmed() + QStringLiteral(" Insufficient Peak Counts on Spectrometer ") +
                          MiscStr(m) + where_ + QStringLiteral(" (") + MiscFormat(p.startIntensity, QStringLiteral("######.0")) +
                          QStringLiteral(" cps, minimum") + MiscStr(row.minPeakCounts) + QStringLiteral(")"));
        finish(p, false);
        return true;
    }
    if (p.startPB < row.minPeakToBackground) {
        IOWriteLog(c, sample.crystalNames[el].trimmed() + QStringLiteral(" Insufficient Peak To Background on Spectrometer ") +
                          MiscStr(m) + where_ + QStringLiteral(" (P/B ") + MiscFormat(p.startPB, QStringLiteral("#####.00")) +
                          QStringLiteral(", minimum") + MiscStr(row.minPeakToBackground) + QStringLiteral(")"));
        finish(p, false);
        return true;
    }
    logPositionLine(c, true, m, sample.onPeaks[el], p.startIntensity, p.startPB);
    ++state;
    return true;
}

// A cycle beyond the spectrometer's maximum ends it unsuccessfully.
bool cyclesExceeded(Context& c, int m, int s)
{
    PeakSpectrometer& p = c.peak.specs[m];
    if (p.cycle <= c.model.scalers[s].maxPeakingCycles) return false;
    IOWriteLog(c, QStringLiteral("Unable to finish peak center for motor ") + MiscStr(m));
    finish(p, false);
    return true;
}

// Success: the element's new on-peak position, the stop intensity and P/B, the stop line.
void succeed(Context& c, int m, int el, Sample& sample, float onPeak, float intensity)
{
    PeakSpectrometer& p = c.peak.specs[m];
    sample.onPeaks[el] = onPeak;
    p.stopIntensity = intensity;
    p.stopPB = p.background != 0.0f ? intensity / p.background : 0.0f;
    logPositionLine(c, false, m, onPeak, p.stopIntensity, p.stopPB);
    finish(p, true);
}

using StepRoutine = void (*)(Context&, int, int, int, const QStringList&, Sample&);

// Whether a spectrometer's step goes on at once from state `before` into
// `after`: into a state that only sends a command (set PHA, a move, a count's
// or a search's start), and from a move into the first status poll of that
// move (the travel is followed from the command on: the demonstration's
// motors advance with the polls). A count's first poll waits for the next
// tick or the count's end.
bool goesOnAtOnce(const QStringList& names, int before, int after)
{
    const QString& to = names.value(after);
    if (to.startsWith(QLatin1String("Set ")) || to.startsWith(QLatin1String("Move ")) ||
        to.startsWith(QLatin1String("Start ")))
        return true;
    return names.value(before).startsWith(QLatin1String("Move ")) && to.startsWith(QLatin1String("Wait Move "));
}

// A state that polls a count the step started: its end is known.
bool waitsForCount(const QStringList& names, int state)
{
    const QString& n = names.value(state);
    return n.startsWith(QLatin1String("Wait ")) && !n.startsWith(QLatin1String("Wait Move ")) &&
           !n.contains(QLatin1String("ROM"));
}

bool waitsForMove(const QStringList& names, int state)
{
    return names.value(state).startsWith(QLatin1String("Wait Move "));
}

// One spectrometer's states for this tick or check: the state it is in, then
// every state it goes on into at once.
void stepSpectrometer(Context& c, StepRoutine step, int m, int s, const QStringList& names, Sample& sample)
{
    PeakSpectrometer& p = c.peak.specs[size_t(m)];
    // A bound, so that no path can keep one tick: a whole measurement is fewer states.
    for (int i = 0; i < 8; ++i) {
        const int before = p.stepState;
        step(c, m, s, s, names, sample);
        if (c.ierror || p.runState != 1 || p.stepState == before) return;
        if (!goesOnAtOnce(names, before, p.stepState)) return;
    }
}

StepRoutine stepRoutineOf(int method)
{
    switch (method) {
    case PeakInterval: return &WaveDoPeakInterval;
    case PeakROM: return &WaveDoPeakROM;
    default: return &WaveDoPeakParabolic;
    }
}

}  // namespace

// ============================================================================
// Names and decisions

QStringList WavePeakStateNames(int method)
{
    static const QStringList opening = {
        QString(),           QStringLiteral("Set PHA"),         QStringLiteral("Move On Peak"),
        QStringLiteral("Wait Move On Peak"), QStringLiteral("Start On Counts"),  QStringLiteral("Wait On Counts"),
        QStringLiteral("Move Hi Peak"),      QStringLiteral("Wait Move Hi Peak"), QStringLiteral("Start Hi Counts"),
        QStringLiteral("Wait Hi Counts"),    QStringLiteral("Move Lo Peak"),     QStringLiteral("Wait Move Lo Peak"),
        QStringLiteral("Start Lo Counts"),   QStringLiteral("Wait Lo Counts")};
    switch (method) {
    case PeakInterval:
        return opening + QStringList{QStringLiteral("Move Motor"), QStringLiteral("Wait Move Motor"),
                                     QStringLiteral("Start Peak Counts"), QStringLiteral("Wait Peak Counts")};
    case PeakParabolic:
        return opening + QStringList{QStringLiteral("Move Middle"),      QStringLiteral("Wait Move Middle"),
                                     QStringLiteral("Start Middle"),     QStringLiteral("Wait Middle"),
                                     QStringLiteral("Move High"),        QStringLiteral("Wait Move High"),
                                     QStringLiteral("Start High"),       QStringLiteral("Wait High"),
                                     QStringLiteral("Move Low"),         QStringLiteral("Wait Move Low"),
                                     QStringLiteral("Start Low"),        QStringLiteral("Wait Low"),
                                     QStringLiteral("Move New On"),      QStringLiteral("Wait Move New On"),
                                     QStringLiteral("Start New Counts"), QStringLiteral("Wait New Counts")};
    case PeakROM:
        return QStringList{QString(),
                           QStringLiteral("Set PHA"),
                           QStringLiteral("Move Hi Peak"),
                           QStringLiteral("Wait Move Hi Peak"),
                           QStringLiteral("Start Hi Counts"),
                           QStringLiteral("Wait Hi Counts"),
                           QStringLiteral("Move Lo Peak"),
                           QStringLiteral("Wait Move Lo Peak"),
                           QStringLiteral("Start Lo Counts"),
                           QStringLiteral("Wait Lo Counts"),
                           QStringLiteral("Move On Peak"),
                           QStringLiteral("Wait Move On Peak"),
                           QStringLiteral("Start On Counts"),
                           QStringLiteral("Wait On Counts"),
                           QStringLiteral("Start ROM Peak"),
                           QStringLiteral("Wait ROM Peak"),
                           QStringLiteral("Move Centroid"),
                           QStringLiteral("Wait Move Centroid"),
                           QStringLiteral("Start (Final) ROM Peak"),
                           QStringLiteral("Wait (Final) ROM Peak"),
                           QStringLiteral("Move (Final) Centroid"),
                           QStringLiteral("Wait Move (Final) Centroid"),
                           QStringLiteral("Start Peak Counts"),
                           QStringLiteral("Wait Peak Counts")};
    default: return {};
    }
}

QString WavePeakMethodWord(int method)
{
    switch (method) {
    case PeakInterval: return QStringLiteral("Interval");
    case PeakParabolic: return QStringLiteral("Parabolic");
    case PeakROM: return QStringLiteral("ROM");
    default: return QString();
    }
}

bool WavePeakDropReverses(double best, double latest, double seconds)
{
    if (!(latest < best)) return false;
    return std::fabs(latest - best) * seconds > std::sqrt(std::max(latest * seconds, 0.0));
}

bool WaveParabolicMiddleIsHighest(double low, double middle, double high)
{
    const double root = std::sqrt(std::max(middle, 0.0));
    return !(root > middle - high || root > middle - low);
}

double WaveParabolicCentroid(double middle, double c1, double c2, double low, double high)
{
    double x = middle;
    if (c2 != 0.0) x = middle - c1 / (2.0 * c2);
    if (!std::isfinite(x)) x = middle;
    return std::clamp(x, std::min(low, high), std::max(low, high));
}

// ============================================================================
// A run

void WavePeakRegister(Context& c)
{
    RealTimeRegisterSteppedActivity(
        c, AcqPeaking, [](Context& ctx) -> bool& { return ctx.peak.stepping; },
        [](Context& ctx) { WaveDoPeak(ctx, ctx.count.sample); }, [](Context& ctx) { WaveStopScanPeak(ctx); });
}

void WaveStartPeakButton(Context& c)
{
    c.ierror = false;
    if (!GateStart(c, QStringLiteral("WaveStartPeak"))) return;
    GateOperation starting(c, c.count.wave.calibratePeakCenter ? GateActivity::Calibration
                              : c.count.wave.alignPeakCenter  ? GateActivity::Alignment
                                                              : GateActivity::PeakCenter);
    WaveLoad(c);
    if (c.ierror) return;
    const WaveSetup& w = c.count.wave;
    if (!w.calibratePeakCenter) {
        WaveStartPeak(c, c.count.sample);
        if (c.ierror) return;
    }
    if (w.alignPeakCenter) {
        WaveAlignStart(c);
        if (c.ierror) {
            // The operator asked for an alignment run: the peak centering that
            // was to be its first point does not run on its own.
            WaveStopScanPeak(c);
            c.ierror = true;
            return;
        }
        WaveAlignNext(c, c.count.sample);
        if (c.ierror) return;
    }
    // With "Calibrate Peak Center" the multiple-peak calibration run starts here.
    if (w.calibratePeakCenter) WaveCalibrateStart(c);
}

void WaveStartPeak(Context& c, Sample& sample)
{
    PeakSelection selection{};
    for (int m = 1; m <= std::min(c.model.numberOfTunableSpecs, MAXSPEC); ++m)
        selection[size_t(m)] = c.count.wave.rows[size_t(m)].peakFlag;
    WaveStartPeakFor(c, sample, c.count.wave.peakCenterMethod, selection);
}

void WaveStartPeakFor(Context& c, Sample& sample, int method, const PeakSelection& selection)
{
    const QString routine = QStringLiteral("WaveStartPeak");
    c.ierror = false;
    if (!GateStart(c, routine)) return;
    GateOperation starting(c, GateActivity::PeakCenter);
    bool beamOn = false;
    IOGuarded(c, routine, [&] {
        WavePeakRegister(c);
        const Model& md = c.model;
        const int tunable = std::min(md.numberOfTunableSpecs, MAXSPEC);
        bool any = false;
        for (int m = 1; m <= tunable; ++m) any = any || selection[size_t(m)];
        if (!any) {
            IOWarning(c, routine,
                      QStringLiteral("There are no spectrometers currently selected for peaking. First go to the Count "
                                     "Acquisition window and click the Peak/Scan Options button and select the "
                                     "spectrometers to perform the peak center."));
            return;
        }

        sample = Sample{};
        WaveMakeSample(c, sample);
        if (c.ierror) return;
        InitRealTime(c);

        PeakingState& pk = c.peak;
        pk.method = std::clamp(method, 0, 2);
        pk.completed = false;
        pk.failed = false;
        pk.results.clear();
        // Every spectrometer starts clean, taking part or not: results of an
        // earlier run must not be taken for this one's.
        for (int m = 1; m <= MAXSPEC; ++m) {
            PeakSpectrometer& p = pk.specs[size_t(m)];
            p = PeakSpectrometer{};
            p.active = m <= tunable && selection[size_t(m)];
            p.runState = 1;
            p.stepState = 1;
            p.cycle = 1;
        }
        pk.startOnPeak.fill(0.0f);
        for (int m = 1; m <= tunable; ++m) {
            const int s = md.scalerOfMotor(m);
            if (pk.specs[size_t(m)].active) pk.startOnPeak[size_t(s)] = sample.onPeaks[s];
        }

        // A status window that is up already (an alignment run's next point)
        // keeps the operator's stop request.
        if (!c.rt.statusVisible) RealTimeStatusShow(c, QStringLiteral("Starting peak center..."));
        MiscDoEvents(c, 1);
        RealTimeSetConditions(c, sample.takeoff, sample.kilovolts, sample.beamCurrent, sample.beamSize,
                              c.settings.ColumnConditionMethod, c.settings.ColumnConditionString);
        if (c.ierror) return;
        RealTimeFaraday(c, 2);
        if (c.ierror) return;
        beamOn = true;
        CountUpdateBeamButtons(c);
        if (c.ierror) return;
        if (c.count.wave.incrementDuringPeaking) WaveIncrementStart(c);
        c.flags.peaking = true;
        CountUpdateForm(c);
        MiscDoEvents(c, 1);
        RealtimeProcessFlagsSet(c, 2, 1);
    });
    // A start that fails once the beam is on the sample ends the run here: the
    // next tick's step would clear the error flag and go on.
    if (c.ierror && beamOn) {
        c.peak.failed = true;
        WaveStopScanPeak(c);
        c.ierror = true;
    }
}

void WaveDoPeak(Context& c, Sample& sample)
{
    const QString routine = QStringLiteral("WaveDoPeak");
    c.ierror = false;
    if (c.peak.stepping) return;
    // A wait inside a step (a backlash pass, the stage increment) yields to
    // the event loop; a tick that comes in then leaves the run alone.
    MiscFlagWhile stepping(c.peak.stepping);
    IOGuarded(c, routine, [&] {
        PeakingState& pk = c.peak;
        // A check between two ticks steps only the spectrometers whose count
        // has come to its end; the stage increment and the alignment's Z
        // moves wait for the tick.
        const bool tick = !c.rt.schedule.checking;
        if (tick) {
            WaveIncrementStep(c);
            if (c.ierror) return;
        }
        // An alignment run moves the stage to its next Z position first.
        if (pk.align.zMove != 0) {
            if (!tick) return;
            WaveAlignMoveStep(c, sample);
            return;
        }

        // 1, 2
        const QStringList names = WavePeakStateNames(pk.method);
        if ((pk.align.running || c.flags.calibrating) && !c.flags.beamOn) {
            RealTimeFaraday(c, 2);
            if (c.ierror) return;
            CountUpdateBeamButtons(c);
            if (c.ierror) return;
        }

        // 3: every running spectrometer's own step.
        const Model& md = c.model;
        const int tunable = std::min(md.numberOfTunableSpecs, MAXSPEC);
        const StepRoutine step = stepRoutineOf(pk.method);
        bool running = false;
        QString status;
        for (int m = 1; m <= tunable; ++m) {
            PeakSpectrometer& p = pk.specs[size_t(m)];
            if (!p.active || p.runState != 1) continue;
            running = true;
            const int s = md.scalerOfMotor(m);
            if (RealTimeLookNow(c, p.lookAt)) {
                stepSpectrometer(c, step, m, s, names, sample);
                if (c.ierror) return;
                if (p.runState != 1) continue;
                // A count's end is known, and a move's when the back end can
                // say: it is looked at then.
                p.lookAt = waitsForCount(names, p.stepState)   ? RealTimeCountLook(c, s)
                           : waitsForMove(names, p.stepState) ? RealTimeMoveLook(c, m)
                                                              : std::numeric_limits<double>::infinity();
            }
            RealTimeCheckAt(c, p.lookAt);
            status += (status.isEmpty() ? QString() : QStringLiteral(", ")) + RealTimeMotorName(c, m) + QLatin1Char(' ') +
                      RealTimeStateWords(names.value(p.stepState));
            if (pk.method != PeakROM && p.stepState > 13) status += QStringLiteral(" (cycle ") + QString::number(p.cycle) + QLatin1Char(')');
        }

        // 4
        if (running) {
            if (!status.isEmpty()) statusText(c, status);
            return;
        }

        // 5: the results table.
        pk.results = WavePeakResults(c, sample);
        IOWriteLog(c, QString());
        for (const QString& line : WavePeakResultsTable(pk.method, pk.results)) IOWriteLog(c, line);
        // The same rows in the results file (peaking intensities are always per second).
        for (const PeakResult& r : pk.results)
            ResultsWritePeak(c, WavePeakMethodWord(pk.method), r.motor, r.peaked, r.onPeak, r.startIntensity,
                             r.stopIntensity, r.startPB, r.stopPB, true);

        // 6: the setup follows each peak, and the off-peak positions move with it.
        WaveSetup& w = c.count.wave;
        for (const PeakResult& r : pk.results) {
            if (!r.peaked) continue;
            const int s = md.scalerOfMotor(r.motor);
            WaveRow& row = w.rows[size_t(r.motor)];
            row.onPeak = sample.onPeaks[s];
            const float d = sample.onPeaks[s] - pk.startOnPeak[size_t(s)];
            sample.hiPeaks[s] += d;
            sample.loPeaks[s] += d;
            if (c.settings.UpdatePeakWaveScanPositions) {
                row.start += d;
                row.stop += d;
            }
        }

        // 7
        IOWriteLog(c, QString());
        pk.completed = true;
        if (pk.align.running) {
            WaveAlignResults(c, pk.results, sample);
            WaveAlignNext(c, sample);
            if (c.ierror) return;
        } else {
            if (pk.onResults) {
                pk.onResults(c, pk.results);
                if (c.ierror) return;
            }
            WaveStopScanPeak(c);
            if (c.ierror) return;
        }
        c.ui().beep();
    });
}

void WaveDoPeakInterval(Context& c, int m, int s, int el, const QStringList& /*names*/, Sample& sample)
{
    const QString routine = QStringLiteral("WaveDoPeakInterval");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        PeakSpectrometer& p = c.peak.specs[size_t(m)];
        if (openingStep(c, routine, PeakInterval, m, s, el, sample)) return;
        int& state = p.stepState;
        const WaveSetup& w = c.count.wave;
        MotorRow& motor = c.model.motors[m];
        switch (state) {
        case 14: {  // "Move Motor"
            if (cyclesExceeded(c, m, s)) return;
            float target = 0.0f;
            if (p.cycle == 1) {
                p.step = w.peakingStartSize[size_t(s)];
                target = sample.onPeaks[el] + p.step;
            } else {
                target = motor.position + p.step;
            }
            debugLog(c, QStringLiteral("Step on motor ") + MiscStr(m) + QStringLiteral(" crystal ") + sample.crystalNames[el] +
                            QStringLiteral(" stepsize ") + MiscStr(p.step) + QStringLiteral(" position ") + MiscStr(target));
            RealTimeMoveMotor(c, m, target);
            if (c.ierror) return;
            p.target = target;
            ++state;
            return;
        }
        case 15:  // "Wait Move Motor"
            if (!motorArrived(c, m, true, p.target)) return;
            ++state;
            return;
        case 16:  // "Start Peak Counts"
            startCount(c, s, el, sample);
            if (c.ierror) return;
            ++state;
            return;
        case 17: {  // "Wait Peak Counts"
            float latest = 0.0f;
            if (!countDone(c, s, el, latest)) return;
            WaveAddNextPoint(c, m, s);
            const float best = p.bestCps;
            if (WavePeakDropReverses(best, latest, c.rt.counting[s].lastCountTime)) p.step = -p.step / 2.0f;
            debugLog(c, QStringLiteral("Result on motor ") + MiscStr(m) + QStringLiteral(" ") + MiscStr(p.cycle) +
                            QStringLiteral(" oldcts:") + MiscStr(best) + QStringLiteral(" newcts:") + MiscStr(latest));
            if (std::fabs(p.step) < w.peakingStopSize[size_t(s)]) {
                succeed(c, m, el, sample, p.bestPosition, best);
                return;
            }
            // The search goes on from the newest position.
            p.bestCps = latest;
            p.bestPosition = motor.position;
            ++p.cycle;
            state = 14;
            return;
        }
        default: throw std::logic_error("Interval halving has no state " + std::to_string(state));
        }
    });
}

void WaveDoPeakParabolic(Context& c, int m, int s, int el, const QStringList& /*names*/, Sample& sample)
{
    const QString routine = QStringLiteral("WaveDoPeakParabolic");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        PeakSpectrometer& p = c.peak.specs[size_t(m)];
        if (openingStep(c, routine, PeakParabolic, m, s, el, sample)) return;
        int& state = p.stepState;
        const float h = c.count.wave.peakingStartSize[size_t(s)];
        MotorRow& motor = c.model.motors[m];
        // The three scans share one shape: move, wait (with the backlash pass), count, read.
        auto scan = [&](int first, float position, float& result) {
            switch (state - first) {
            case 0:
                RealTimeMoveMotor(c, m, position);
                if (c.ierror) return;
                p.target = position;
                ++state;
                return;
            case 1:
                if (!motorArrived(c, m, true, position)) return;
                ++state;
                return;
            case 2:
                startCount(c, s, el, sample);
                if (c.ierror) return;
                ++state;
                return;
            default: {
                float v = 0.0f;
                if (!countDone(c, s, el, v)) return;
                WaveAddNextPoint(c, m, s);
                result = v;
                ++state;
                return;
            }
            }
        };
        if (state == 14) {  // "Move Middle"
            if (cyclesExceeded(c, m, s)) return;
            if (p.cycle == 1) p.middle = sample.onPeaks[el];
            else p.middle += p.lowCps > p.highCps ? -h / 2.0f : h / 2.0f;
            debugLog(c, QStringLiteral("Peaking motor: ") + MiscStr(m) + QStringLiteral(" ") + MiscStr(p.cycle) +
                            QStringLiteral(" position:") + MiscStr(p.middle));
            scan(14, p.middle, p.middleCps);
            return;
        }
        if (state <= 17) return scan(14, p.middle, p.middleCps);
        if (state == 18) p.high = p.middle + h;
        if (state <= 21) return scan(18, p.high, p.highCps);
        if (state == 22) p.low = p.middle - h;
        if (state <= 25) {
            scan(22, p.low, p.lowCps);
            if (c.ierror || state != 26) return;
            debugLog(c, QStringLiteral("Result on motor:") + MiscStr(m) + QStringLiteral(" ") + MiscStr(p.cycle) +
                            QStringLiteral(" pos1:") + MiscStr(p.low) + QStringLiteral(" pos2:") + MiscStr(p.middle) +
                            QStringLiteral(" pos3:") + MiscStr(p.high));
            debugLog(c, QStringLiteral("Result on motor:") + MiscStr(m) + QStringLiteral(" ") + MiscStr(p.cycle) +
                            QStringLiteral(" count1:") + MiscStr(p.lowCps) + QStringLiteral(" count2:") +
                            MiscStr(p.middleCps) + QStringLiteral(" count3:") + MiscStr(p.highCps));
            if (!WaveParabolicMiddleIsHighest(p.lowCps, p.middleCps, p.highCps)) {
                ++p.cycle;
                state = 14;
            }
            return;
        }
        if (state == 26) {  // "Move New On"
            // The parabola through the three points, fitted about the middle
            // position: fitted at spectrometer positions themselves the normal
            // equations would lose the centroid to rounding.
            const double mid = p.middle;
            QVector<float> x{0.0f, float(p.low - mid), 0.0f, float(p.high - mid)};
            QVector<float> y{0.0f, p.lowCps, p.middleCps, p.highCps};
            int order = 2;
            FitCoefficients a{};
            LeastSquares(c, order, 3, x, y, a);
            if (c.ierror) return;
            const double c0 = a[1], c1 = a[2], c2 = a[3];
            debugLog(c, QStringLiteral("Parabolic fit for motor ") + MiscStr(m) + MiscStr(c0 - c1 * mid + c2 * mid * mid) +
                            MiscStr(c1 - 2.0 * c2 * mid) + MiscStr(c2));
            const float centroid = float(WaveParabolicCentroid(mid, c1, c2, p.low, p.high));
            debugLog(c, QStringLiteral("Centroid for motor ") + MiscStr(m) + QStringLiteral(" ") + MiscStr(centroid));
            RealTimeMoveMotor(c, m, centroid);
            if (c.ierror) return;
            p.target = centroid;
            ++state;
            return;
        }
        if (state == 27) {  // "Wait Move New On"
            if (!motorArrived(c, m, true, p.target)) return;
            ++state;
            return;
        }
        if (state == 28) {  // "Start New Counts"
            startCount(c, s, el, sample);
            if (c.ierror) return;
            ++state;
            return;
        }
        if (state == 29) {  // "Wait New Counts"
            if (!countDone(c, s, el, p.finalCps)) return;
            WaveAddNextPoint(c, m, s);
            succeed(c, m, el, sample, motor.position, p.finalCps);
            return;
        }
        throw std::logic_error("Parabolic fit has no state " + std::to_string(state));
    });
}

void WaveDoPeakROM(Context& c, int m, int s, int el, const QStringList& /*names*/, Sample& sample)
{
    const QString routine = QStringLiteral("WaveDoPeakROM");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        PeakSpectrometer& p = c.peak.specs[size_t(m)];
        if (openingStep(c, routine, PeakROM, m, s, el, sample)) return;
        int& state = p.stepState;
        const WaveSetup& w = c.count.wave;
        MotorRow& motor = c.model.motors[m];
        // The centroid moves and the final search are the TRACOR instrument's;
        // any other instrument passes over them.
        const bool centroidMoves = c.model.interfaceType == 4;
        if (state >= 16 && state <= 21 && !centroidMoves) state = 22;
        switch (state) {
        case 14:  // "Start ROM Peak"
        case 18:  // "Start (Final) ROM Peak"
            RealTimeROMStartPeak(c, m, state == 14 ? w.peakingStartSize[size_t(s)] : w.peakingStopSize[size_t(s)]);
            if (c.ierror) return;
            ++state;
            return;
        case 15:  // "Wait ROM Peak"
        case 19: {  // "Wait (Final) ROM Peak"
            bool done = false;
            RealTimeROMWaitPeak(c, m, done);
            if (c.ierror || !done) return;
            state = centroidMoves || state == 19 ? state + 1 : 22;
            return;
        }
        case 16:  // "Move Centroid": where the instrument's search left the spectrometer
        case 20:  // "Move (Final) Centroid"
            RealTimeGetMotorPosition(c, m);
            if (c.ierror) return;
            RealTimeMoveMotor(c, m, motor.position);
            if (c.ierror) return;
            p.target = motor.position;
            ++state;
            return;
        case 17:  // "Wait Move Centroid"
        case 21: {  // "Wait Move (Final) Centroid"
            bool stopped = false;
            RealTimeGetMotorStatus(c, m, stopped);
            if (c.ierror || !stopped) return;
            ++state;
            return;
        }
        case 22:  // "Start Peak Counts"
            startCount(c, s, el, sample);
            if (c.ierror) return;
            ++state;
            return;
        case 23: {  // "Wait Peak Counts"
            if (!countDone(c, s, el, p.finalCps)) return;
            RealTimeGetMotorPosition(c, m);
            if (c.ierror) return;
            succeed(c, m, el, sample, motor.position, p.finalCps);
            // The instrument's own search points become the peak center array.
            auto data = std::make_unique<ROMPeakData>();
            RealTimeROMGetData(c, m, el, *data);
            if (c.ierror) return;
            const int n = std::min(data->numberOfPoints[size_t(el)], PEAK_MAX_POINTS);
            if (n > 0) {
                p.points = n;
                for (int i = 1; i <= n; ++i) {
                    p.pointPositions[size_t(i)] = data->positions[size_t(el)][size_t(i)];
                    p.pointCounts[size_t(i)] = data->counts[size_t(el)][size_t(i)];
                    p.pointTimes[size_t(i)] = 0.0f;  // the instrument's counts, of a time it does not give
                }
            }
            return;
        }
        default: throw std::logic_error("ROM peaking has no state " + std::to_string(state));
        }
    });
}

void WaveAddNextPoint(Context& c, int m, int s)
{
    if (m < 1 || m > MAXSPEC || s < 1 || s > MAXSPEC) return;
    PeakSpectrometer& p = c.peak.specs[size_t(m)];
    if (p.points >= PEAK_MAX_POINTS) return;
    ++p.points;
    p.pointCounts[size_t(p.points)] = c.rt.counting[s].lastCounts;
    p.pointPositions[size_t(p.points)] = c.model.motors[m].position;
    p.pointTimes[size_t(p.points)] = c.rt.counting[s].lastCountTime;
}

void WaveStopScanPeak(Context& c)
{
    const QString routine = QStringLiteral("WaveStopScanPeak");
    const bool stopRequested = c.flags.stopRequest;
    // A run that ends on a failure leaves the beam off the sample, whatever
    // the default beam state.
    const bool failure = c.ierror && !stopRequested;
    if (c.flags.peaking && (stopRequested || c.ierror)) c.peak.failed = true;
    if (c.flags.wavescan && (stopRequested || c.ierror)) c.peak.scan.failed = true;
    c.ierror = false;
    // Every step runs, whatever happened in an earlier one, so that motors and
    // counters are stopped, the beam is left safe and the positions are saved.
    bool failed = false;
    auto always = [&](auto&& body) {
        IOGuarded(c, routine, body);
        if (c.ierror) failed = true;
        c.ierror = false;
    };
    if (stopRequested) c.flags.calibrating = false;
    RealTimeStatusHide(c);
    c.flags.stopRequest = false;
    c.flags.peaking = false;
    c.flags.wavescan = false;
    c.flags.moving = false;
    c.flags.counting = false;
    c.peak.align.running = false;
    c.peak.align.zMove = 0;
    WaveIncrementStop(c);
    always([&] { CountUpdateForm(c); });
    always([&] { RealTimeFaraday(c, failure || c.settings.DefaultBlankBeamFlag ? 1 : 2); });
    always([&] { CountUpdateBeamButtons(c); });
    always([&] { RealTimeStopAllMotors(c); });
    always([&] { RealTimeStopAllCounters(c); });
    always([&] { RealTimeGetAllPositions(c); });
    always([&] { RecalbGetSetCrystalMotorPositions(c, 2); });
    always([&] { MoveWindowRefresh(c); });
    always([&] { RealtimeProcessFlagsSet(c, 2, 0); });
    c.ierror = failed;
}

QVector<PeakResult> WavePeakResults(Context& c, const Sample& sample)
{
    QVector<PeakResult> results;
    const Model& md = c.model;
    for (int m = 1; m <= std::min(md.numberOfTunableSpecs, MAXSPEC); ++m) {
        const PeakSpectrometer& p = c.peak.specs[size_t(m)];
        if (!p.active) continue;
        PeakResult r;
        r.motor = m;
        r.peaked = p.peaked;
        r.onPeak = sample.onPeaks[md.scalerOfMotor(m)];
        r.startIntensity = p.startIntensity;
        r.stopIntensity = p.stopIntensity;
        r.startPB = p.startPB;
        r.stopPB = p.stopPB;
        results << r;
    }
    return results;
}

QStringList WavePeakResultsTable(int method, const QVector<PeakResult>& results)
{
    QStringList lines;
    lines << WavePeakMethodWord(method) + QStringLiteral(" Peak Center Results :");
    QString header;
    for (const char* h : {"Motor", "Peaked", "OnPeak", "StartI", "StopI", "StartPB", "StopPB"})
        header += MiscRight(QString::fromLatin1(h));
    lines << header;
    for (const PeakResult& r : results) {
        lines << MiscRight(MiscFormat(r.motor, QStringLiteral("#######0"))) +
                     MiscRight(r.peaked ? QStringLiteral("Yes  ") : QStringLiteral("No   ")) + MiscAutoFormat(r.onPeak) +
                     cps(r.startIntensity) + cps(r.stopIntensity) + ratio(r.startPB) + ratio(r.stopPB);
    }
    return lines;
}

// ============================================================================
// The peak center plot

PeakCenterPlot WavePeakCenterPlotData(Context& c, int motor)
{
    PeakCenterPlot plot;
    plot.motor = motor;
    plot.bottomTitle = QStringLiteral("Spectrometer ") + MiscStr(motor).trimmed();
    plot.leftTitle = QStringLiteral("Counts per second");
    if (motor < 1 || motor > MAXSPEC) return plot;
    const PeakSpectrometer& p = c.peak.specs[size_t(motor)];
    // Counts per second, as the log's peak center lines give them, when every
    // point knows the time it counted; the raw counts otherwise.
    bool perSecond = p.points > 0;
    for (int i = 1; i <= p.points; ++i) perSecond = perSecond && p.pointTimes[size_t(i)] > 0.0f;
    if (!perSecond) plot.leftTitle = QStringLiteral("Counts");
    for (int i = 1; i <= p.points; ++i) {
        plot.positions << p.pointPositions[size_t(i)];
        plot.counts << (perSecond ? double(p.pointCounts[size_t(i)]) / p.pointTimes[size_t(i)] : p.pointCounts[size_t(i)]);
    }
    return plot;
}

void WavePlotPeakCenter(Context& c, int motor)
{
    const QString routine = QStringLiteral("WavePlotPeakCenter");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const PeakCenterPlot plot = WavePeakCenterPlotData(c, motor);
        if (plot.positions.isEmpty())
            return IOWarning(c, routine, QStringLiteral("Insufficient number of points in peak center array"));
        c.windows().showPeakCenterPlot(plot);
    });
}
