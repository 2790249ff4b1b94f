/*
 * Runs a wavescan: each selected tunable spectrometer steps through evenly spaced motor positions
 * and counts at each one, and the counts are charted against position. WaveStartWavescanFor checks
 * every range, resets the charts and each spectrometer's state, makes the sample, turns on the
 * beam and registers WaveDoWavescan with the position timer. Each tick then advances every running
 * spectrometer on its own through WaveDoWavescanSpec's states (Set PHA, Move, Wait Move, Start
 * Counts, Wait Counts, Wait Faraday). When none is left running, the scan is stopped and the
 * motors go back to peak. The per-point x, y and measured flags in c.peak.scan.charts feed the log
 * line, the data file and the X-ray line overlays. The stepping flag keeps a tick that arrives
 * during a wait from re-entering a step.
 */
#include "peaking/CodeWAVESCAN.h"

#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "counting/CodeCOUNT.h"
#include "counting/CodeWAVE.h"
#include "motion/CodeMOVE.h"
#include "peaking/CodeINCREMENT.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"
#include "shell/Guarded.h"
#include "xray/CodeXRAY.h"

#include <algorithm>
#include <cmath>

int WavescanChart::measuredCount() const
{
    // This returns one past the last measured index, so gaps are counted: measured {true, false,
    // true, false} gives 3.
    for (int i = int(measured.size()); i > 0; --i)
        if (measured[i - 1]) return i;
    return 0;
}

namespace {

void debugLog(Context& c, const QString& text)
{
    // Logging happens only in debug mode.
    if (c.flags.debugMode) IOWriteLog(c, text);
}

// The status window's text while it stays up (the operator's stop request is kept).
void statusText(Context& c, const QString& text)
{
    // The text is kept in the scan state as well as shown in the status window.
    c.peak.scan.statusText = text;
    RealTimeStatusText(c, text);
}

// How far the scan has come: the slowest spectrometer's points still to count.
ActivityProgress progressOf(Context& c, const Sample& sample)
{
    const Model& md = c.model;
    double total = 0.0, left = 0.0;
    // Progress follows the slowest spectrometer: the largest total time (points × seconds per
    // point) and the largest time left. For example, spectrometer A has 10 points of 2 s and is at
    // point 4, and B has 20 points of 1 s and is at point 15. Then total = 20, left = max(14, 6) =
    // 14, and the fraction is 0.3.
    for (int m = 1; m <= std::min(md.numberOfTunableSpecs, MAXSPEC); ++m) {
        const WavescanSpectrometer& p = c.peak.scan.specs[size_t(m)];
        if (!p.active) continue;
        const int s = md.scalerOfMotor(m);
        const double t = sample.wavescanTimes[s];
        const int n = c.peak.scan.charts[size_t(m)].points;
        // Only a running spectrometer (runState 1) has points left. A finished one still adds its
        // full time to the total.
        const int remaining = p.runState == 1 ? std::max(0, n - p.point + 1) : 0;
        total = std::max(total, n * t);
        left = std::max(left, remaining * t);
    }
    ActivityProgress pr;
    // With no active spectrometer, or zero count times, progress is unknown and secondsLeft is -1.
    pr.known = total > 0.0;
    pr.fraction = pr.known ? std::clamp(1.0 - left / total, 0.0, 1.0) : 0.0;
    pr.secondsLeft = pr.known ? left : -1.0;
    return pr;
}

// The beam drift factor of a point: nominal beam over the beam of the current
// Faraday measurement, when the beam is measured continuously (no cup).
// False while that measurement is not done yet.
bool driftFactor(Context& c, double& factor)
{
    factor = 1.0;
    // With a Faraday cup, or without continuous measurement, the factor stays 1 and the point can
    // be taken at once.
    if (!c.modes.measureFaraday || c.settings.FaradayCupPresent) return true;
    const BeamMeasurement& b = c.rt.faraday;
    if (!b.done) return false;
    // The beam is the reading per second of count time; a zero count time gives a zero beam.
    const double beam = b.countTime != 0.0f ? b.reading / b.countTime : 0.0;
    float& nominal = c.count.settings.nominalBeam;
    // The first measured beam becomes the nominal beam when none is set, so the first point's
    // factor is 1. A later beam of 12.5 against a nominal of 10 then gives 0.8.
    if (nominal == 0.0f) nominal = float(beam);
    // A zero beam leaves the factor at 1 rather than dividing by zero.
    if (nominal != 0.0f && beam != 0.0) factor = nominal / beam;
    return true;
}

// One tick of the continuous beam measurement (no cup): a finished
// measurement makes way for the next, which is started and polled.
void faradayStep(Context& c, const Sample& sample)
{
    if (!c.modes.measureFaraday || c.settings.FaradayCupPresent) return;
    BeamMeasurement& b = c.rt.faraday;
    // A finished measurement is turned into a pending start, so the beam is measured again and
    // again for the whole scan.
    if (b.done) {
        b.startPending = true;
        b.done = false;
    }
    if (b.startPending) {
        RealTimeStartFaraday(c, c.settings.FaradayCountTime, sample.beamCurrent);
        if (c.ierror) return;
        CountUpdateBeamButtons(c);
        if (c.ierror) return;
    }
    // A measurement just started is polled within the same tick.
    if (!b.done) RealTimeGetFaraday(c);
}

// The log line of a spectrometer whose scan has finished: where its highest
// point lies.
void logFinished(Context& c, int m)
{
    const WavescanChart& g = c.peak.scan.charts[size_t(m)];
    const int n = g.measuredCount();
    if (n < 1) return;
    int best = 0;
    // The highest of the measured points is reported as its y value at its x position.
    for (int i = 1; i < n; ++i)
        if (g.measured[i] && g.y[i] > g.y[best]) best = i;
    IOWriteLog(c, QStringLiteral("Wavescan on motor ") + MiscStr(m) + QStringLiteral(" (") + g.crystal.trimmed() +
                      QStringLiteral("):") + MiscStr(n) + QStringLiteral(" points from ") + MiscAutoFormat(g.start).trimmed() +
                      QStringLiteral(" to ") + MiscAutoFormat(g.stop).trimmed() + QStringLiteral(", highest ") +
                      MiscAutoFormat(float(g.y[best])).trimmed() +
                      (c.peak.scan.perSecond ? QStringLiteral(" cps") : QStringLiteral(" counts")) +
                      QStringLiteral(" at ") + MiscAutoFormat(float(g.x[best])).trimmed());
}

}  // namespace

// ============================================================================
// Decisions

double WavescanPointPosition(double start, double stop, int points, int k, double backlashFactor)
{
    // Points are spaced evenly between the lower and upper end, whatever order start and stop come
    // in. A positive backlash factor runs from high to low. For example, start 10, stop 20, 5
    // points and k = 2 give a step of 2.5: 17.5 with a positive factor, and 12.5 otherwise.
    const double lo = std::min(start, stop), hi = std::max(start, stop);
    // With fewer than two points, every k gives the end the scan starts from.
    if (points < 2) return backlashFactor > 0.0 ? hi : lo;
    const double step = (hi - lo) / double(points - 1);
    return backlashFactor > 0.0 ? hi - double(k - 1) * step : lo + double(k - 1) * step;
}

// Up to 50 points use style 5, and 51 or more use style 4.
int WavescanMarkerStyle(int points) { return points <= 50 ? 5 : 4; }

QStringList WavescanStateNames()
{
    // The index matches a spectrometer's stepState (1 to 6); index 0 has no state and is empty.
    return {QString(),
            QStringLiteral("Set PHA"),
            QStringLiteral("Move Motor"),
            QStringLiteral("Wait Move Motor"),
            QStringLiteral("Start Counts"),
            QStringLiteral("Wait Counts"),
            QStringLiteral("Wait Faraday")};
}

QString WavescanCheckRange(Context& c, int m, float start, float stop, int points)
{
    // The checks run in order: enough points, distinct ends, then each end against the motor's
    // limits, limits included.
    if (points < 2) return QStringLiteral("Insufficient number of points on motor ") + MiscStr(m);
    if (start == stop)
        return QStringLiteral("The wavescan start and stop positions are the same on motor ") + MiscStr(m) +
               QStringLiteral(" (") + MiscAutoFormat(start).trimmed() + QStringLiteral(")");
    const MotorRow& mr = c.model.motors[m];
    for (float v : {start, stop}) {
        if (v >= mr.lowLimit && v <= mr.highLimit) continue;
        return QStringLiteral("Wavescan position") + MiscStr(v) + QStringLiteral(" is out of range for motor ") + MiscStr(m) +
               QStringLiteral(" (must be between ") + MiscStr(mr.lowLimit) + QStringLiteral(" and ") + MiscStr(mr.highLimit) +
               QStringLiteral(")");
    }
    return QString();
}

// ============================================================================
// A scan

void WavescanRegister(Context& c)
{
    // Registers the stepping-flag accessor, the step routine and the stop routine.
    RealTimeRegisterSteppedActivity(
        c, AcqWavescan, [](Context& ctx) -> bool& { return ctx.peak.scan.stepping; },
        [](Context& ctx) { WaveDoWavescan(ctx, ctx.count.sample); }, [](Context& ctx) { WaveStopScanPeak(ctx); });
}

void WaveStartWavescanButton(Context& c)
{
    c.ierror = false;
    // GateStart refuses a start while another operation holds the gate. The GateOperation object
    // holds the gate until the function returns.
    if (!GateStart(c, QStringLiteral("WaveStartWavescan"))) return;
    GateOperation starting(c, GateActivity::Wavescan);
    // WaveLoad fills c.count.wave, which both the selection and the ranges are read from.
    WaveLoad(c);
    if (c.ierror) return;
    WaveStartWavescan(c, c.count.sample);
}

void WaveStartWavescan(Context& c, Sample& sample)
{
    PeakSelection selection{};
    // The selection is each tunable row's peak flag, so the button scans exactly the rows marked
    // for peaking.
    for (int m = 1; m <= std::min(c.model.numberOfTunableSpecs, MAXSPEC); ++m)
        selection[size_t(m)] = c.count.wave.rows[size_t(m)].peakFlag;
    WaveStartWavescanFor(c, sample, selection);
}

void WaveStartWavescanFor(Context& c, Sample& sample, const PeakSelection& selection)
{
    const QString routine = QStringLiteral("WaveStartWavescan");
    c.ierror = false;
    if (!GateStart(c, routine)) return;
    GateOperation starting(c, GateActivity::Wavescan);
    // Records whether the beam was turned on, so that a failure after that point goes through the
    // stop path below.
    bool beamOn = false;
    IOGuarded(c, routine, [&] {
        WavescanRegister(c);
        const Model& md = c.model;
        const int tunable = std::min(md.numberOfTunableSpecs, MAXSPEC);
        const WaveSetup& w = c.count.wave;
        bool any = false;
        for (int m = 1; m <= tunable; ++m) any = any || selection[size_t(m)];
        if (!any) {
            IOWarning(c, routine,
                      QStringLiteral("There are no spectrometers currently selected for the wavescan. First go to the "
                                     "Count Acquisition window and click the Peak/Scan Options button and select the "
                                     "spectrometers to scan."));
            return;
        }
        // Every range is checked before anything moves or the beam comes on.
        for (int m = 1; m <= tunable; ++m) {
            if (!selection[size_t(m)]) continue;
            const WaveRow& r = w.rows[size_t(m)];
            const QString problem = WavescanCheckRange(c, m, r.start, r.stop, r.points);
            if (!problem.isEmpty()) return IOWarning(c, routine, problem);
            if (!(r.countTime > 0.0f))
                return IOWarning(c, routine, QStringLiteral("Count time is out of range for motor ") + MiscStr(m));
        }

        // 1: a new scan starts with fresh charts.
        c.windows().closeWavescanWindow();
        WavescanUnLoadGraph(c);
        WavescanState& ws = c.peak.scan;
        ws.completed = false;
        ws.failed = false;
        ws.perSecond = c.count.settings.normalize;
        // All MAXSPEC entries are reset, including those above the tunable count, which stay
        // inactive. Every active spectrometer starts at point 1 in "Set PHA".
        for (int m = 1; m <= MAXSPEC; ++m) {
            WavescanSpectrometer& p = ws.specs[size_t(m)];
            p = WavescanSpectrometer{};
            p.active = m <= tunable && selection[size_t(m)];
            p.runState = 1;
            p.stepState = 1;
            p.point = 1;
        }

        // 2
        sample = Sample{};
        WaveMakeSample(c, sample);
        if (c.ierror) return;
        RealTimeFaraday(c, 2);
        if (c.ierror) return;
        beamOn = true;
        CountUpdateBeamButtons(c);
        if (c.ierror) return;

        // 3
        for (int m = 1; m <= tunable; ++m) {
            if (!ws.specs[size_t(m)].active) continue;
            const WaveRow& r = w.rows[size_t(m)];
            // A chart's crystal name is looked up through the motor's scaler, the index the
            // sample's arrays use.
            WavescanInitGraph(c, m, r.points, r.start, r.stop, sample.crystalNames[md.scalerOfMotor(m)]);
        }

        // 4
        InitRealTime(c);
        c.windows().showWavescanWindow();
        if (!c.rt.statusVisible) RealTimeStatusShow(c, QStringLiteral("Starting wavescan..."));
        MiscDoEvents(c, 1);

        // 5, 6
        if (w.incrementDuringScanning) WaveIncrementStart(c);
        c.flags.wavescan = true;
        CountUpdateForm(c);
        MiscDoEvents(c, 1);
        RealtimeProcessFlagsSet(c, 2, 1);
    });
    // A start that fails once the beam is on the sample ends the scan here.
    if (c.ierror && beamOn) {
        // The failure is recorded through the stop path, which also blanks what this start turned
        // on.
        c.flags.wavescan = true;  // so that the stop path records the failure
        WaveStopScanPeak(c);
        // The flag is set again after the stop so that the caller still sees the start as failed,
        // whatever the stop left in it.
        c.ierror = true;
    }
}

void WaveDoWavescan(Context& c, Sample& sample)
{
    const QString routine = QStringLiteral("WaveDoWavescan");
    c.ierror = false;
    // A tick that arrives while a step is waiting returns at once. MiscFlagWhile sets the flag for
    // this call and clears it on return.
    if (c.peak.scan.stepping) return;
    // A wait inside a step (a backlash pass, the stage increment) yields to
    // the event loop; a tick that comes in then leaves the scan alone.
    MiscFlagWhile stepping(c.peak.scan.stepping);
    IOGuarded(c, routine, [&] {
        WavescanState& ws = c.peak.scan;
        // A check between two ticks steps only the spectrometers whose count
        // or move has come to its end; the stage increment and the beam wait for the tick.
        const bool tick = !c.rt.schedule.checking;
        if (tick) {
            WaveIncrementStep(c);
            if (c.ierror) return;
        }

        // 1: every running spectrometer's own step.
        const Model& md = c.model;
        const int tunable = std::min(md.numberOfTunableSpecs, MAXSPEC);
        const QStringList names = WavescanStateNames();
        bool running = false;
        QString status;
        for (int m = 1; m <= tunable; ++m) {
            WavescanSpectrometer& p = ws.specs[size_t(m)];
            if (!p.active || p.runState != 1) continue;
            const int s = md.scalerOfMotor(m);
            // A spectrometer that is not due now is still counted as running, and it keeps its
            // lookAt time.
            if (RealTimeLookNow(c, p.lookAt)) {
                WaveDoWavescanSpec(c, m, s, s, names, sample);
                if (c.ierror) return;
                // A spectrometer that has just finished is logged and then left out of the status
                // text and the running test.
                if (p.runState != 1) {
                    logFinished(c, m);
                    continue;
                }
                // "Wait Counts" knows when its count ends, "Wait Move Motor" when
                // its move ends if the back end can say: it is looked at then.
                p.lookAt = p.stepState == 5   ? RealTimeCountLook(c, s)
                           : p.stepState == 3 ? RealTimeMoveLook(c, m)
                                              : std::numeric_limits<double>::infinity();
            }
            RealTimeCheckAt(c, p.lookAt);
            running = true;
            status += (status.isEmpty() ? QString() : QStringLiteral(", ")) + RealTimeMotorName(c, m) +
                      QStringLiteral(" point ") + QString::number(p.point) + QStringLiteral(" of ") +
                      QString::number(ws.charts[size_t(m)].points) + QLatin1Char(' ') +
                      RealTimeStateWords(names.value(p.stepState));
        }

        // 2: the beam, measured continuously when there is no cup.
        if (tick) {
            faradayStep(c, sample);
            if (c.ierror) return;
        }

        // 3
        c.rt.progress = progressOf(c, sample);
        if (running) {
            if (!status.isEmpty()) statusText(c, status);
            MiscDoEvents(c, 1);
            return;
        }
        // completed is set before the stop so that the stop path records a finished scan. Only
        // then are the motors returned to peak and a beep sounded.
        ws.completed = true;
        WaveStopScanPeak(c);
        if (c.ierror) return;
        MoveReturntoPeak(c, sample);
        if (c.ierror) return;
        c.ui().beep();
    });
}

void WaveDoWavescanSpec(Context& c, int m, int s, int el, const QStringList& /*names*/, Sample& sample)
{
    const QString routine = QStringLiteral("WaveDoWavescanSpec");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        WavescanSpectrometer& p = c.peak.scan.specs[size_t(m)];
        const WavescanChart& g = c.peak.scan.charts[size_t(m)];
        int& state = p.stepState;
        // One state; the loop below goes on at once into a state that sends a
        // command (set PHA, move, start counts) or takes the point, and into
        // the first status poll of the move it has just sent (the travel is
        // followed from the command on: the demonstration's motors advance
        // with the polls); the first poll of a count waits for the next tick
        // or the count's end (WaveDoWavescan).
        auto once = [&] {
        switch (state) {
        case 1:  // "Set PHA"
            RealTimeSetPHAParameters(c, s, sample.baselines[el], sample.windows[el], sample.gains[el], sample.biases[el],
                                     sample.inteDiffModes[el], sample.deadtimes[el]);
            if (c.ierror) return;
            RealTimeSetDetector(c, s, sample.slitSizes[el], sample.slitPositions[el], sample.detectorModes[el]);
            if (c.ierror) return;
            ++state;
            return;
        case 2: {  // "Move Motor"
            // Past the last point, the spectrometer is marked finished (runState 2) and its state
            // goes back to "Set PHA".
            if (p.point > g.points) {
                p.runState = 2;
                state = 1;
                return;
            }
            // The target is derived from the chart's own start, stop and points, so the chart and
            // the motor agree on every position.
            const float target =
                float(WavescanPointPosition(g.start, g.stop, g.points, p.point, c.model.motors[m].backlashFactor));
            RealTimeMoveMotor(c, m, target);
            if (c.ierror) return;
            p.target = target;
            ++state;
            return;
        }
        case 3: {  // "Wait Move Motor"
            bool stopped = false;
            RealTimeGetMotorStatus(c, m, stopped);
            if (c.ierror || !stopped) return;
            // The later points are approached from the backlash side by the scan's direction.
            if (p.point == 1 && c.settings.SpecBacklashFlag) {
                RealTimeBacklash(c, m, c.model.motors[m].position);
                if (c.ierror) return;
            }
            // The point lies where the spectrometer stands, read back from the instrument.
            RealTimeGetMotorPosition(c, m);
            if (c.ierror) return;
            ++state;
            return;
        }
        case 4:  // "Start Counts"
            RealTimeStartCounts(c, s, sample.wavescanTimes[el], sample.maxCounts[el], el, sample);
            if (c.ierror) return;
            ++state;
            return;
        case 5: {  // "Wait Counts"
            bool done = false;
            RealTimeGetCounts(c, s, el, done);
            if (c.ierror || !done) return;
            ++state;
            return;
        }
        case 6: {  // "Wait Faraday"
            double factor = 1.0;
            // The step waits here until the beam measurement is done; the state stays 6, so the
            // next call tries again.
            if (!driftFactor(c, factor)) return;
            const ScalerCounting& sc = c.rt.counting[s];
            double value = sc.lastCounts;
            // Counts per second are counts divided by count time, and a zero count time gives 0.
            // For example, 1200 counts over 4 s give 300, and a drift factor of 0.8 makes that
            // 240.
            if (c.peak.scan.perSecond) value = sc.lastCountTime > 0.0f ? value / sc.lastCountTime : 0.0;
            value *= factor;
            // The point's x is the motor position held in the model, which was read back in "Wait
            // Move Motor", not the target.
            const double x = c.model.motors[m].position;
            WavescanUpdateGraph(c, true, m, p.point, x, value, 0.0f);
            if (c.ierror) return;
            ResultsWriteWavescan(c, m, p.point, x, value, c.peak.scan.perSecond);
            ++p.point;
            // The next point starts at "Move Motor"; PHA and detector settings are sent only once
            // per scan.
            state = 2;
            return;
        }
        default: throw std::logic_error("A wavescan has no state " + std::to_string(state));
        }
        };
        // Up to four states run per call. The loop goes on after a state that ends in 2, 4 or 6,
        // or after the step from 2 to 3. From 1 the steps are set PHA, move, first poll, then
        // start counts if the move has stopped. From 5 they are count done, take the point, move,
        // then first poll. The loop stops on an error, on a finished spectrometer, or when a state
        // does not change.
        for (int i = 0; i < 4; ++i) {
            const int before = state;
            once();
            if (c.ierror || p.runState != 1 || state == before) return;
            if (state != 2 && state != 4 && state != 6 && !(before == 2 && state == 3)) return;
        }
    });
}

// ============================================================================
// Charts

void WavescanInitGraph(Context& c, int motor, int points, float start, float stop, const QString& crystal)
{
    // An out-of-range motor is ignored, and a negative point count gives an empty chart.
    if (motor < 1 || motor > MAXSPEC) return;
    WavescanChart& g = c.peak.scan.charts[size_t(motor)];
    g = WavescanChart{};
    g.enabled = true;
    g.points = std::max(points, 0);
    g.start = start;
    g.stop = stop;
    g.crystal = crystal;
    g.markerStyle = WavescanMarkerStyle(g.points);
    g.x.fill(0.0, g.points);
    g.y.fill(0.0, g.points);
    g.measured.fill(false, g.points);
    c.windows().wavescanRefresh(motor);
}

void WavescanUpdateGraph(Context& c, bool redraw, int motor, int point, double x, double y, float offset)
{
    c.ierror = false;
    // Points are numbered from 1, and point 0 or below is ignored.
    if (motor < 1 || motor > MAXSPEC || point < 1) return;
    debugLog(c, QStringLiteral("Wavescan Graph Data: Motor=") + MiscStr(motor) + QStringLiteral(", XData=") + MiscStr(x) +
                    QStringLiteral(", YData=") + MiscStr(y));
    WavescanChart& g = c.peak.scan.charts[size_t(motor)];
    // A point beyond the chart grows every array and raises the point count, so the x, y and
    // measured arrays stay the same length.
    if (point > g.x.size()) {
        g.x.resize(point);
        g.y.resize(point);
        g.measured.resize(point);
        g.points = std::max(g.points, point);
    }
    g.x[point - 1] = x;
    g.y[point - 1] = y;
    g.measured[point - 1] = true;
    g.offset = offset;
    if (redraw) c.windows().wavescanRefresh(motor);
}

void WavescanUnLoadGraph(Context& c)
{
    // Resets every chart, including index 0 and those of spectrometers that are not tunable.
    for (WavescanChart& g : c.peak.scan.charts) g = WavescanChart{};
}

QVector<WavescanLine> WavescanLoadLines(Context& c, int motor, double from, double to)
{
    const QString routine = QStringLiteral("WavescanLoadLines");
    c.ierror = false;
    QVector<WavescanLine> lines;
    IOGuarded(c, routine, [&] {
        if (motor < 1 || motor > std::min(c.model.numberOfTunableSpecs, MAXSPEC))
            return IOWarning(c, routine, QStringLiteral("Bad spectrometer number"));
        const MotorRow& mr = c.model.motors[motor];
        double lo = std::min(from, to), hi = std::max(from, to);
        // A missing lower end becomes max(low limit, 1). An upper end that is not above the lower
        // end becomes the high limit.
        if (!(lo > 0.0)) lo = std::max(double(mr.lowLimit), 1.0);
        if (!(hi > lo)) hi = mr.highLimit;
        const float offset = c.peak.scan.charts[size_t(motor)].offset;
        // Wavelength is linear in position: lambda = (position + offset) × G.
        const float a = XrayConvert(c, motor, float(lo), offset);
        if (c.ierror) return;
        const float b = XrayConvert(c, motor, float(hi), offset);
        if (c.ierror) return;
        if (!(a > 0.0f) || !(b > 0.0f))
            return IOWarning(c, routine,
                             QStringLiteral("No wavelength for spectrometer ") + MiscStr(motor) +
                                 QStringLiteral(" (no known crystal in place)"));
        // g is the wavelength per unit of offset position at the lower end. With lo 100, offset 0
        // and a wavelength of 2.0 there, g is 0.02, so a line at 2.4 lies at position 120.
        const double g = double(a) / (lo + offset);
        const XrayLineSettings& ls = XrayGetLineSettings(c);
        // XrayLoad fills c.xray.view.rows with the lines between the two wavelengths.
        XrayLoad(c, 2, ls.absorptionEdges, ls.minimumIntensity, c.model.column.kilovolts, a, b);
        if (c.ierror) return;
        for (const XrayListRow& r : c.xray.view.rows) {
            WavescanLine l;
            // A line's label is the first tab-separated field of its text, with the spaces tidied.
            l.label = r.text.section(QLatin1Char('\t'), 0, 0).simplified();
            l.lambda = r.lambda;
            l.position = r.lambda / g - offset;
            l.intensity = r.intensity;
            l.order = r.order;
            l.edge = r.edge;
            lines << l;
        }
        // The line the spectrometer is set up for: at its on-peak position.
        WavescanMarkSetupLine(lines, c.count.wave.rows[size_t(motor)].onPeak, (hi - lo) * 0.02);
    });
    return lines;
}

void WavescanMarkSetupLine(QVector<WavescanLine>& lines, double onPeak, double tolerance)
{
    int best = -1;
    for (int i = 0; i < lines.size(); ++i) {
        WavescanLine& l = lines[i];
        l.setup = false;
        // Only first-order lines that are not edges, and that lie within the tolerance of a
        // positive on-peak position, qualify; the strongest of them is marked. No line is marked
        // when onPeak is not positive.
        if (l.edge || l.order != 1 || !(onPeak > 0.0) || std::fabs(l.position - onPeak) > tolerance) continue;
        if (best < 0 || l.intensity > lines[best].intensity) best = i;
    }
    if (best >= 0) lines[best].setup = true;
}

QVector<int> WavescanOverlayChoice(const QVector<WavescanLine>& lines, int limit, bool higherOrders)
{
    QVector<int> chosen, rest;
    for (int i = 0; i < lines.size(); ++i) {
        // Setup lines always come first, even beyond the limit. Higher orders are left out unless
        // they are asked for.
        if (lines[i].setup) chosen << i;
        else if (higherOrders || lines[i].order <= 1) rest << i;
    }
    // The strongest first; edges (no intensity of their own) after the lines.
    std::stable_sort(rest.begin(), rest.end(), [&](int a, int b) {
        if (lines[a].edge != lines[b].edge) return !lines[a].edge;
        return lines[a].intensity > lines[b].intensity;
    });
    for (int i : rest) {
        // The limit counts the setup lines too, and a negative limit is treated as 0.
        if (chosen.size() >= std::max(limit, 0)) break;
        chosen << i;
    }
    return chosen;
}

// ============================================================================
// The data file

QByteArray WavescanDataText(Context& c)
{
    const int tunable = std::min(c.model.numberOfTunableSpecs, MAXSPEC);
    int lines = 0;
    // The row count is the longest measured count over the tunable charts.
    for (int j = 1; j <= tunable; ++j) lines = std::max(lines, c.peak.scan.charts[size_t(j)].measuredCount());
    // An empty result tells callers there is no data to write.
    if (lines == 0) return QByteArray();
    QString text;
    // Each tunable spectrometer gets a position column and a counts column, such as "1Pos Cps",
    // whether or not it was scanned.
    for (int j = 1; j <= tunable; ++j)
        text += MiscRight(MiscStr(j) + QStringLiteral("Pos")) + QLatin1Char(' ') + MiscRight(QStringLiteral("Cps")) +
                QLatin1Char(' ');
    text += QStringLiteral("\r\n");
    for (int i = 1; i <= lines; ++i) {
        for (int j = 1; j <= tunable; ++j) {
            const WavescanChart& g = c.peak.scan.charts[size_t(j)];
            // A point that is unmeasured, or beyond this chart's data, is written as zeros so the
            // columns stay aligned.
            const bool has = i <= g.measuredCount() && g.measured[i - 1];
            text += MiscAutoFormat(has ? float(g.x[i - 1]) : 0.0f) + QLatin1Char(' ') +
                    MiscAutoFormat(has ? float(g.y[i - 1]) : 0.0f) + QLatin1Char(' ');
        }
        text += QStringLiteral("\r\n");
    }
    return text.toLatin1();
}

void WavescanWriteData(Context& c, const QString& path)
{
    const QString routine = QStringLiteral("WavescanWriteData");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const QByteArray data = WavescanDataText(c);
        // Nothing is written when no point has been measured.
        if (data.isEmpty()) return IOWarning(c, routine, QStringLiteral("No graph data to write to disk"));
        // A new file renamed over the old: never half a file under the name.
        QString error;
        // A failed write shows the error text from MiscWriteFileWhole in an error box.
        if (!MiscWriteFileWhole(path, data, error)) return IOErrorBox(c, routine, error);
        IOWriteLog(c, QStringLiteral("Wavescan data written to ") + path);
    });
}

void WavescanSaveData(Context& c)
{
    const QString routine = QStringLiteral("WavescanSaveData");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        // The data is checked before the file dialog is shown, so no dialog appears when there is
        // nothing to save.
        if (WavescanDataText(c).isEmpty())
            return IOWarning(c, QStringLiteral("WavescanWriteData"), QStringLiteral("No graph data to write to disk"));
        QString file;
        // Mode 0: an existing file is not deleted first; it is replaced only once the new one is whole.
        IOGetFileName(c, 0, QStringLiteral("DAT"), file);
        // No file is written when getting a file name fails.
        if (c.ierror) return;
        WavescanWriteData(c, file);
    });
}
