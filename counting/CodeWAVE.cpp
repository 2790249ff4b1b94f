/*
 * Keeps the per-spectrometer wavescan setup in c.count.wave, with rows indexed by motor from 1
 * that hold on-peak, start, stop, points, count time and peak flag. It also keeps shared
 * peak-centering and X-increment options, which initOptions takes from the settings once. WaveLoad
 * fills unset rows with defaults and builds the options window view, and WaveSave checks that view
 * and writes it back. WaveReset clears every on-peak so that WaveLoad redefaults them from fresh
 * motor positions. WaveMakeSample turns the model, settings and setup into a Sample record, and
 * WaveListSpectrometerSetup writes the setup to the log as labelled lines.
 */
#include "counting/CodeWAVE.h"
#include "shell/Guarded.h"

#include "config/CodeMISC.h"
#include "counting/CodeCOUNT.h"
#include "motion/CodeMOVE.h"
#include "peaking/CodeCALIBRATE.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "xray/CodeXRAY.h"

#include <cmath>
#include <exception>

namespace {

// The process-wide options start from the settings on first use.
void initOptions(Context& c)
{
    WaveSetup& w = c.count.wave;
    // The flag makes the options start from the settings only once; later calls keep whatever
    // WaveSave stored.
    if (w.optionsInitialised) return;
    w.optionsInitialised = true;
    w.peakCenterMethod = c.settings.PeakCenterMethod;
    w.incrementSize = float(c.settings.IncrementXForAdditionalPoints);
    w.incrementInterval = 10.0f;
}

// This text is appended to out-of-range warnings and names the motor's low and high limits.
QString limitsText(const MotorRow& m)
{
    return QStringLiteral(" (must be between ") + MiscStr(m.lowLimit) + QStringLiteral(" and ") +
           MiscStr(m.highLimit) + QStringLiteral(")");
}

}  // namespace

// Gives names for the three methods that WaveSave allows after clamping to 0..2; any other value
// gives an empty string.
QString WavePeakCenterMethodName(int method)
{
    switch (method) {
    case 0: return QStringLiteral("Interval Halving");
    case 1: return QStringLiteral("Parabolic Fit");
    case 2: return QStringLiteral("ROM Based");
    default: return QString();
    }
}

// Computes the step between wavescan points from the window's text: start 10, stop 20 and points
// 11 give 1. Text that is not a number, or points of 1 or less, give an empty string; a stop below
// the start gives a negative step.
QString WaveStepSizeText(const QString& start, const QString& stop, const QString& points)
{
    double n = 0.0, from = 0.0, to = 0.0;
    if (!MiscIsNumber(points, &n) || !MiscIsNumber(start, &from) || !MiscIsNumber(stop, &to)) return QString();
    if (!(n > 1.0)) return QString();
    return MiscAutoFormat(float((to - from) / (n - 1.0)));
}

// Sets the motor's on-peak position and flags the row for peaking, then derives the wavescan range
// around it from the crystal's twoD and k.
void WaveSetOnPeak(Context& c, int motor, float onPeak)
{
    c.ierror = false;
    const Model& md = c.model;
    WaveRow& r = c.count.wave.rows[motor];
    // onPeak and peakFlag are stored before the crystal lookup, so after an error the row keeps
    // them together with its previous start and stop.
    r.peakFlag = true;
    r.onPeak = onPeak;
    const CrystalParameters p = MiscGetCrystalParameters(c, md.motors[motor].crystal);
    if (c.ierror) return;
    const bool fromAbove = md.motors[motor].backlashFactor > 0.0f;
    const float above = XrayCalculatePositions(c, 3, motor, 1, p.twoD, p.k, r.onPeak);
    if (c.ierror) return;
    const float below = XrayCalculatePositions(c, 4, motor, 1, p.twoD, p.k, r.onPeak);
    if (c.ierror) return;
    // A positive backlashFactor makes the scan start at the kind-3 position and stop at the kind-4
    // one; otherwise the two swap.
    r.start = fromAbove ? above : below;
    r.stop = fromAbove ? below : above;
}

void WaveLoad(Context& c)
{
    const QString routine = QStringLiteral("WaveLoad");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        initOptions(c);
        const Model& md = c.model;
        WaveSetup& w = c.count.wave;
        // Rows are numbered by motor from 1, and motors past MAXSPEC are left out.
        const int tunable = std::min(md.numberOfTunableSpecs, MAXSPEC);

        // Defaults of spectrometers whose on-peak position is not set: the
        // current position, and a wavescan around it that starts on the
        // side the backlash approaches from.
        for (int i = 1; i <= tunable; ++i) {
            // An on-peak of 0 means unset, which is why setup refuses a position of 0.
            if (w.rows[i].onPeak != 0.0f) continue;
            WaveSetOnPeak(c, i, md.motors[i].position);
            if (c.ierror) return;
        }
        for (int i = 1; i <= tunable; ++i) {
            WaveRow& r = w.rows[i];
            // A points value of 0 marks an unset row. The count time is set together with it, so a
            // row whose points are set keeps its own count time.
            if (r.points != 0) continue;
            // The point count comes from the scaler that the motor drives, found through
            // scalerOfMotor.
            r.points = md.scalers[md.scalerOfMotor(i)].wavescanPoints;
            r.countTime = c.settings.WavescanCountTime;
        }

        // The window's contents.
        WaveOptionsView& v = c.count.waveView;
        for (int i = 1; i <= WAVE_WINDOW_ROWS; ++i) {
            WaveOptionsView::Row& row = v.rows[i];
            // Every window row is cleared first, so rows past the tunable count show empty and
            // disabled.
            row = WaveOptionsView::Row{};
            row.enabled = i <= tunable;
            if (!row.enabled) continue;
            const WaveRow& r = w.rows[i];
            row.motor = MiscStr(i).trimmed();
            row.crystal = md.motors[i].crystal;
            row.onPeak = MiscTextBox(MiscAutoFormat(r.onPeak));
            row.start = MiscTextBox(MiscAutoFormat(r.start));
            row.stop = MiscTextBox(MiscAutoFormat(r.stop));
            row.points = QString::number(r.points);
            row.time = MiscTextBox(MiscFormat(r.countTime, QStringLiteral("#####.00")));
            // The step is computed from the formatted texts, so it matches what the window shows.
            row.step = WaveStepSizeText(row.start, row.stop, row.points);
            row.peak = r.peakFlag;
        }
        v.method = w.peakCenterMethod;
        v.romEnabled = c.settings.ROMPeakingPresent;
        v.align = w.alignPeakCenter;
        v.calibrate = w.calibratePeakCenter;
        // Alignment needs a Z axis.
        v.alignEnabled = md.numberOfStageMotors >= 3;
        v.stageEnabled = md.numberOfStageMotors > 0;
        v.incrementScanning = w.incrementDuringScanning;
        v.incrementPeaking = w.incrementDuringPeaking;
        v.incrementSize = MiscTextBox(MiscAutoFormat(w.incrementSize));
        v.incrementInterval = MiscTextBox(MiscAutoFormat(w.incrementInterval));
        // The multiple-peak calibration is offered with its offsets only:
        // missing calibration files are created, the selected series is read
        // and each spectrometer's crystal position found.
        v.calibrateEnabled = c.settings.UseMultiplePeakCalibrationOffset;
        if (c.settings.UseMultiplePeakCalibrationOffset) {
            WaveCalibrateCreateCALFiles(c);
            if (c.ierror) return;
            WaveCalibrateReadWrite(c, c.cal.selectedSeries, 0);
            if (c.ierror) return;
            WaveCalibrateInit(c, 0);
            if (c.ierror) return;
        }
    });
}

// Reads the window back row by row, then the shared options. The first invalid value shows a
// warning and stops the save: rows and fields already read stay stored, and later ones keep their
// old values.
void WaveSave(Context& c, const WaveOptionsView& v)
{
    const QString routine = QStringLiteral("WaveSave");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        initOptions(c);
        const Model& md = c.model;
        WaveSetup& w = c.count.wave;
        // The bound is the smallest of the tunable count, MAXSPEC and the window's row count.
        const int tunable = std::min({md.numberOfTunableSpecs, MAXSPEC, WAVE_WINDOW_ROWS});
        for (int j = 1; j <= tunable; ++j) {
            const WaveOptionsView::Row& row = v.rows[j];
            WaveRow& r = w.rows[j];
            const MotorRow& m = md.motors[j];
            struct Position {
                const QString* text;
                float* field;
                const char* name;
            };
            const Position positions[] = {{&row.onPeak, &r.onPeak, "On Peak"},
                                          {&row.start, &r.start, "Start"},
                                          {&row.stop, &r.stop, "Stop"}};
            // On Peak, Start and Stop are checked in that order, each against the motor's travel
            // with MiscMotorInBounds before it is stored.
            for (const Position& p : positions) {
                double typed = 0.0;
                if (!MiscReadNumber(c, routine, QString::fromLatin1(p.name) + QStringLiteral(" position of motor ") + MiscStr(j).trimmed(),
                                    *p.text, typed))
                    return;
                const float value = float(typed);
                const bool inside = MiscMotorInBounds(c, j, value);
                if (c.ierror) return;
                if (!inside) {
                    IOWarning(c, routine,
                              QString::fromLatin1(p.name) + QStringLiteral(" position is out of range for motor ") +
                                  MiscStr(j) + limitsText(m));
                    return;
                }
                *p.field = value;
            }
            double points = 0.0;
            if (!MiscReadNumber(c, routine, QStringLiteral("Points of motor ") + MiscStr(j).trimmed(), row.points, points))
                return;
            // At least two points are needed. A value such as 1.5 passes and rounds to 2, and very
            // large counts are capped at 32767.
            if (!(points > 1.0)) {
                IOWarning(c, routine, QStringLiteral("Insufficient number of points on motor ") + MiscStr(j));
                return;
            }
            r.points = int(std::lround(std::min(points, 32767.0)));
            double time = 0.0;
            if (!MiscReadNumber(c, routine, QStringLiteral("Count time of motor ") + MiscStr(j).trimmed(), row.time, time))
                return;
            // Zero and NaN fail this test as well as negative times.
            if (!(time > 0.0)) {
                IOWarning(c, routine, QStringLiteral("Count time is out of range for motor ") + MiscStr(j));
                return;
            }
            r.countTime = float(time);
            r.peakFlag = row.peak;
        }

        // The method is clamped and stored before the Align and Calibrate clash is checked, so it
        // is kept even when that check stops the save.
        w.peakCenterMethod = std::clamp(v.method, 0, 2);
        if (v.align && v.calibrate) {
            IOWarning(c, routine, QStringLiteral("Cannot have both Align and Calibrate Peak Center options checked"));
            return;
        }
        w.alignPeakCenter = v.align;
        w.calibratePeakCenter = v.calibrate;
        w.incrementDuringScanning = v.incrementScanning;
        w.incrementDuringPeaking = v.incrementPeaking;
        double size = 0.0;
        if (!MiscReadNumber(c, routine, QStringLiteral("Increment Size"), v.incrementSize, size)) return;
        // The negated test also fails a NaN size; a negative size such as -5 passes.
        if (!(std::fabs(size) < 1000.0)) {
            IOWarning(c, routine, QStringLiteral("Wavescan X Increment is out of range"));
            return;
        }
        w.incrementSize = float(size);
        double interval = 0.0;
        if (!MiscReadNumber(c, routine, QStringLiteral("Increment Interval"), v.incrementInterval, interval)) return;
        // Both ends of 0..60 are allowed.
        if (interval < 0.0 || interval > 60.0) {
            IOWarning(c, routine,
                      QStringLiteral("Wavescan X Increment Interval is out of range (must be between 0 and 60)"));
            return;
        }
        w.incrementInterval = float(interval);
        // Calibration is set up again only when Calibrate Peak Center is checked, after every
        // value has been stored.
        if (w.calibratePeakCenter) WaveCalibrateInit(c, 1);
    });
}

void WaveReset(Context& c)
{
    const QString routine = QStringLiteral("WaveReset");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        // Current motor positions are read first, so the on-peaks cleared below default to them in
        // WaveLoad; points and count times are kept because they are not zero.
        MoveLoadCurrent(c);
        if (c.ierror) return;
        for (int i = 1; i <= MAXSPEC; ++i) c.count.wave.rows[i].onPeak = 0.0f;
        WaveLoad(c);
    });
}

void WaveMakeSample(Context& c, Sample& s)
{
    const QString routine = QStringLiteral("WaveMakeSample");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        initOptions(c);
        const Model& md = c.model;
        WaveSetup& w = c.count.wave;
        // The column conditions are copied once and then repeated for each scaler as that
        // element's conditions.
        s.takeoff = md.column.takeoff;
        s.kilovolts = md.column.kilovolts;
        s.beamCurrent = md.column.beamCurrent;
        s.beamSize = md.column.beamSize;
        const int scalers = std::min(md.numberOfScalers(), MAXSPEC);
        // lastElm is the scaler count, one sample element per scaler.
        s.lastElm = scalers;

        for (int k = 1; k <= scalers; ++k) {
            const ScalerRow& sc = md.scalers[k];
            const int m = md.motorOfScaler(k);
            s.onPeakTimes[k] = c.settings.OnPeakCountTime;
            s.hiPeakTimes[k] = c.settings.OffPeakCountTime;
            s.loPeakTimes[k] = c.settings.OffPeakCountTime;
            s.peakingTimes[k] = c.settings.PeakingCountTime;
            s.quickscanTimes[k] = c.settings.QuickscanCountTime;
            s.maxCounts[k] = c.count.settings.maxCount;
            // The demonstration peak and background values go into both the sample and the
            // wavescan setup.
            s.demoPeak[k] = 10000.0f;
            s.demoBackground[k] = 10.0f;
            w.demoPeak[k] = 10000.0f;
            w.demoBackground[k] = 10.0f;
            s.deadtimes[k] = sc.deadtime;
            s.baselines[k] = sc.phaBaseline;
            s.windows[k] = sc.phaWindow;
            s.gains[k] = sc.phaGain;
            s.biases[k] = sc.phaBias;
            s.inteDiffModes[k] = c.rt.inteDiffMode[k];
            // The option currently selected (the default one until a selection was made).
            auto option = [&](int kind, int current) {
                const DetectorKind& d = sc.detector[kind];
                // A current selection of 0 or less falls back to defaultIndex, and an index
                // outside 1..count gives an empty string.
                const int i = current > 0 ? current : d.defaultIndex;
                return i >= 1 && i <= d.count ? d.options[i] : QString();
            };
            s.slitSizes[k] = option(DetSlitSize, c.rt.slitSize[k]);
            s.slitPositions[k] = option(DetSlitPosition, c.rt.slitPosition[k]);
            s.detectorModes[k] = option(DetMode, c.rt.detectorMode[k]);
            s.elementKilovolts[k] = s.kilovolts;
            s.elementBeamCurrents[k] = s.beamCurrent;
            s.elementBeamSizes[k] = s.beamSize;
            s.elementTakeoffs[k] = s.takeoff;

            // A scaler with a motor takes its values from that motor's wavescan row. A scaler
            // without one is described by its own fixed element, fixed line and first crystal.
            if (m > 0) {
                const WaveRow& r = w.rows[m];
                s.elsyms[k] = MiscStr(k);
                s.xrsyms[k].clear();
                s.motorNumbers[k] = m;
                s.wavescanTimes[k] = r.countTime;
                // The mounted crystal whose name is the current crystal's, exactly.
                s.crystalNames[k].clear();
                s.twoD[k] = 0.0f;
                s.k[k] = 0.0f;
                // If no mounted crystal matches, the name stays empty and twoD and k stay 0.
                for (int j = 1; j <= std::min(sc.numberOfCrystals, MAXCRYS); ++j) {
                    if (sc.crystals[j] != md.motors[m].crystal) continue;
                    const CrystalParameters p = MiscGetCrystalParameters(c, sc.crystals[j]);
                    if (c.ierror) return;
                    s.crystalNames[k] = sc.crystals[j];
                    s.twoD[k] = p.twoD;
                    s.k[k] = p.k;
                    break;
                }
                s.onPeaks[k] = r.onPeak;
                s.hiPeaks[k] = XrayCalculatePositions(c, 1, m, 1, s.twoD[k], s.k[k], r.onPeak);
                if (c.ierror) return;
                s.loPeaks[k] = XrayCalculatePositions(c, 2, m, 1, s.twoD[k], s.k[k], r.onPeak);
                if (c.ierror) return;
                w.peakingStartSize[k] = XrayCalculatePositions(c, 9, m, 1, s.twoD[k], s.k[k], r.onPeak);
                if (c.ierror) return;
                w.peakingStopSize[k] = XrayCalculatePositions(c, 10, m, 1, s.twoD[k], s.k[k], r.onPeak);
                if (c.ierror) return;
                // Hi 110 and lo 90 give a range of 20, an integrated range of 2 and an integrated
                // step of 0.1.
                const float range = std::fabs(s.hiPeaks[k] - s.loPeaks[k]);
                s.integratedRanges[k] = range / 10.0f;
                s.integratedSteps[k] = range / 200.0f;
            } else {
                s.elsyms[k] = sc.fixedElement;
                s.xrsyms[k] = sc.fixedXray;
                s.motorNumbers[k] = 0;
                s.wavescanTimes[k] = c.settings.WavescanCountTime;
                s.crystalNames[k] = sc.crystals[1];
                const CrystalParameters p = MiscGetCrystalParameters(c, sc.crystals[1]);
                if (c.ierror) return;
                s.twoD[k] = p.twoD;
                s.k[k] = p.k;
                s.onPeaks[k] = 0.0f;
                s.hiPeaks[k] = 0.0f;
                s.loPeaks[k] = 0.0f;
                s.integratedRanges[k] = 0.0f;
                s.integratedSteps[k] = 0.0f;
            }
        }
        // Every integrated point count is zeroed for the new record.
        for (auto& line : s.integratedPoints) line.fill(0);
    });
}

void WaveListSpectrometerSetup(Context& c)
{
    const QString routine = QStringLiteral("WaveListSpectrometerSetup");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        const WaveSetup& w = c.count.wave;
        const int tunable = std::min(md.numberOfTunableSpecs, MAXSPEC);
        // Each quantity builds one string with a right-aligned cell for each tunable motor, and
        // the label line and the values line are then written for each quantity.
        auto cell = [](const QString& text) { return MiscRight(text) + QLatin1Char(' '); };
        auto integer = [&](int v) { return cell(MiscFormat(v, QStringLiteral("#######0"))); };
        auto real = [&](float v) { return cell(MiscAutoFormat(v)); };

        QString motor, crystal, on, hi, lo, start, stop, points, time, base, win, gain, bias, dead, pstart, pstop;
        for (int i = 1; i <= tunable; ++i) {
            const int s = md.scalerOfMotor(i);
            const ScalerRow& sc = md.scalers[s];
            const WaveRow& r = w.rows[i];
            const CrystalParameters p = MiscGetCrystalParameters(c, md.motors[i].crystal);
            if (c.ierror) return;
            // Hi and lo positions are computed afresh from the on-peak, while the peaking sizes
            // are read as WaveMakeSample last stored them.
            const float hiPos = XrayCalculatePositions(c, 1, i, 1, p.twoD, p.k, r.onPeak);
            if (c.ierror) return;
            const float loPos = XrayCalculatePositions(c, 2, i, 1, p.twoD, p.k, r.onPeak);
            if (c.ierror) return;
            motor += integer(i);
            crystal += cell(md.motors[i].crystal.trimmed());
            on += real(r.onPeak);
            hi += real(hiPos);
            lo += real(loPos);
            start += real(r.start);
            stop += real(r.stop);
            points += integer(r.points);
            time += real(r.countTime);
            base += real(sc.phaBaseline);
            win += real(sc.phaWindow);
            gain += real(sc.phaGain);
            bias += real(sc.phaBias);
            // The deadtime is scaled by 10^6 to match the microsecond label.
            dead += real(float(double(sc.deadtime) * 1000000.0));
            // Peaking sizes are indexed by scaler, as WaveMakeSample fills them, not by motor.
            pstart += real(w.peakingStartSize[s]);
            pstop += real(w.peakingStopSize[s]);
        }
        const std::pair<const char*, QString*> lines[] = {
            {"Motor", &motor},
            {"Crystal", &crystal},
            {"On Peak", &on},
            {"Hi Peak", &hi},
            {"Lo Peak", &lo},
            {"Wavescan Start", &start},
            {"Wavescan Stop", &stop},
            {"Wavescan Points", &points},
            {"Wavescan Count Time", &time},
            {"PHA Baseline", &base},
            {"PHA Window", &win},
            {"PHA Gain", &gain},
            {"PHA Bias", &bias},
            {"PHA Deadtime (usec)", &dead},
            {"Peaking Start Size", &pstart},
            {"Peaking Stop Size", &pstop},
        };
        for (const auto& [label, values] : lines) {
            IOWriteLog(c, QString::fromLatin1(label));
            IOWriteLog(c, *values);
        }
    });
}

void WaveListSpectrometerSetupMenu(Context& c)
{
    // While anything runs, the setup it works with is listed as it stands:
    // nothing is rebuilt or read again under it.
    if (GateBusy(c)) {
        WaveListSpectrometerSetup(c);
        return;
    }
    // When nothing runs, the setup is reloaded and the sample record rebuilt first, so the peaking
    // sizes are current; any error stops before the listing.
    WaveLoad(c);
    if (c.ierror) return;
    WaveMakeSample(c, c.count.sample);
    if (c.ierror) return;
    WaveListSpectrometerSetup(c);
}
