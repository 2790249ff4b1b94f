/*
 * Runs a count acquisition as a per-scaler state machine advanced one tick at a time.
 * CountStartCount resets every scaler to state 1 and puts the beam on. Each tick of the registered
 * activity calls CountDoCount, which moves every scaler through move, wait, start and read for the
 * on-peak position, then the high and low off-peak positions (states 1 to 12; 13 is done). It then
 * takes the absorbed and Faraday readings, writes the result through CountDisplay, and either
 * cycles or calls CountStop. CountStop runs all of its steps to leave the counters stopped and the
 * beam as configured. The rest serves the count window: button states, count-time editing, and
 * loading, plotting and summarising result lines selected in the log.
 */
#include "counting/CodeCOUNT.h"
#include "shell/Guarded.h"

#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "counting/CodeWAVE.h"
#include "counting/CountTraverse.h"
#include "motion/CodeMOVE.h"
#include "realtime/CodeREALTIME.h"
#include "realtime/PeriodicTimer.h"
#include "shell/CodeEXCEL.h"
#include "shell/CodeIO.h"
#include "shell/CodeRESULTS.h"
#include "shell/Context.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTimeZone>
#include <QRegularExpression>
#include <QTextStream>
#include <cmath>
#include <exception>

namespace {

// The status window's text while it stays up (the operator's stop request is kept).
void statusText(Context& c, const QString& text)
{
    c.count.statusText = text;
    RealTimeStatusText(c, text);
}

// A beam reading as the sample keeps it: per second when normalising, in the
// beam unit of the settings.
float beamValue(Context& c, const BeamMeasurement& b)
{
    // For example, a reading of 600 over 2 s, with normalising on and a factor of 3, gives 600 / 2
    // / 3 = 100. A zero count time or a zero factor skips that division.
    double v = b.reading;
    if (c.count.settings.normalize && b.countTime != 0.0f) v /= b.countTime;
    if (c.settings.FaradayCountsToCurrentFactor != 0.0f) v /= c.settings.FaradayCountsToCurrentFactor;
    return float(v);
}

// One tick of a beam measurement (absorbed or Faraday): start it when a start
// is pending, poll it until it is done and store the reading. False, with the
// error flag set, when the count must end here: a failure or a stop request.
bool beamMeasurementStep(Context& c, Sample& sample, bool absorbed, bool cup, float beamCountTime, bool& unfinished)
{
    // One routine serves both currents: absorbed selects which BeamMeasurement, starter and poller
    // are used. unfinished is only ever set to true, so the caller's flag must start false.
    BeamMeasurement& b = absorbed ? c.rt.absorbed : c.rt.faraday;
    if (b.startPending) {
        if (absorbed) RealTimeStartAbsorbed(c, beamCountTime, sample.beamCurrent);
        else RealTimeStartFaraday(c, beamCountTime, sample.beamCurrent);
        if (c.ierror) return false;
        CountUpdateBeamButtons(c);
    }
    if (!b.done) {
        if (absorbed) RealTimeGetAbsorbed(c);
        else RealTimeGetFaraday(c);
        if (c.ierror) return false;
        // This is set even when this very poll completes the reading. The caller therefore waits
        // one more tick, on which done is already true and nothing is polled.
        unfinished = true;
        if (b.done) {
            if (absorbed) {
                sample.absorbedCurrent = beamValue(c, b);
            } else {
                sample.faradayBeam = beamValue(c, b);
                // When no nominal beam was entered, the first Faraday reading takes its place, so
                // drift correction in CountDisplay has a reference to compare against.
                if (c.count.settings.nominalBeam == 0.0f) c.count.settings.nominalBeam = sample.faradayBeam;
            }
        }
        if (cup)
            statusText(c, absorbed ? QStringLiteral("Measuring absorbed beam current...")
                                   : QStringLiteral("Measuring faraday beam current..."));
    }
    // Pending events, such as the operator's stop button, are processed before the stop flag is
    // checked.
    MiscDoEvents(c, 1);
    if (c.flags.stopRequest) {
        // The count ends as a stopped count: the step fails, and the position
        // timer, which finds the error flag and the stop request, stops it at
        // once (one stop: CountStop clears the flag it would report with).
        c.ierror = true;
        return false;
    }
    return true;
}

// The scaler's last counts, per second when normalising.
float scalerCounts(Context& c, int scaler)
{
    const ScalerCounting& sc = c.rt.counting[scaler];
    // For example, 5000 counts over 10 s give 500 when normalising. With a zero count time, the
    // raw counts are returned.
    if (c.count.settings.normalize && sc.lastCountTime != 0.0f) return sc.lastCounts / sc.lastCountTime;
    return sc.lastCounts;
}

// Days since 30 December 1899, the spreadsheet's date number.
double dateNumber(const QDateTime& t)
{
    // The epoch is placed in t's own time zone. For example, noon on 1 January 1900 gives 2.5.
    const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), t.timeZone());
    return double(epoch.msecsTo(t)) / 86400000.0;
}

// The general date format of the count lines, and its reading.
const QString kDateFormat = QStringLiteral("M/d/yyyy h:mm:ss AP");

}  // namespace

// ============================================================================
// The count state machine

QString CountStateName(int state)
{
    // The states form three groups of four (move, wait for the motor, start the count, wait for
    // the counts): on peak is 1 to 4, high off peak 5 to 8, low off peak 9 to 12. Any other value,
    // including 13 for a finished scaler, gives an empty name.
    static const char* names[] = {"Move On Peak", "Wait On Peak", "Start On Count", "Wait On Count",
                                  "Move Hi Peak", "Wait Hi Peak", "Start Hi Count", "Wait Hi Count",
                                  "Move Lo Peak", "Wait Lo Peak", "Start Lo Count", "Wait Lo Count"};
    if (state < 1 || state > 12) return QString();
    return QString::fromLatin1(names[state - 1]);
}

void CountRegister(Context& c)
{
    // The first lambda hands the runner the flag CountDoCount guards against reentry with, the
    // second is the tick and the third the stop. Both always act on ctx.count.sample, whatever
    // sample a caller passes to CountStartCount.
    RealTimeRegisterSteppedActivity(
        c, AcqCounting, [](Context& ctx) -> bool& { return ctx.count.stepping; },
        [](Context& ctx) { CountDoCount(ctx, ctx.count.sample); }, [](Context& ctx) { CountStop(ctx, ctx.count.sample); });
}

void CountStartButton(Context& c)
{
    c.ierror = false;
    if (!GateStart(c, QStringLiteral("CountStartCount"))) return;
    GateOperation starting(c, c.modes.useStageTraverse ? GateActivity::TraverseCount : GateActivity::Count);
    WaveLoad(c);
    if (c.ierror) return;
    // On a traverse, the stage is stepped with argument 0 before the first count; CountDoCount
    // uses 1 after each completed count.
    if (c.modes.useStageTraverse) {
        CountIncrementStageDo(c, 0);
        if (c.ierror) return;
    }
    CountStartCount(c, c.count.sample);
}

void CountStartCount(Context& c, Sample& sample)
{
    const QString routine = QStringLiteral("CountStartCount");
    c.ierror = false;
    if (!GateStart(c, routine)) return;
    GateOperation starting(c, c.modes.useStageTraverse ? GateActivity::TraverseCount : GateActivity::Count);
    bool beamOn = false;
    IOGuarded(c, routine, [&] {
        CountRegister(c);
        // All MAXSPEC slots restart at 1, including those beyond the configured scalers, which
        // CountDoCount never visits.
        for (int s = 1; s <= MAXSPEC; ++s) c.count.states[s] = 1;
        // The sample is rebuilt from scratch, so a cycled count carries no readings over from the
        // previous cycle.
        sample = Sample{};
        WaveMakeSample(c, sample);
        if (c.ierror) return;
        InitRealTime(c);
        // The window is shown only when it is not already up, so a cycled count keeps the same
        // window.
        if (!c.rt.statusVisible) RealTimeStatusShow(c, QStringLiteral("Starting count acquisition..."));
        MiscDoEvents(c, 1);
        RealTimeSetConditions(c, sample.takeoff, sample.kilovolts, sample.beamCurrent, sample.beamSize,
                              c.settings.ColumnConditionMethod, c.settings.ColumnConditionString);
        if (c.ierror) return;
        // 2 puts the beam on the sample for counting. From here on, beamOn records that a later
        // failure must end the count through CountStop.
        RealTimeFaraday(c, 2);
        if (c.ierror) return;
        beamOn = true;
        CountUpdateBeamButtons(c);
        c.flags.counting = true;
        CountUpdateForm(c);
        MiscDoEvents(c, 1);
        // Process flag 2 set to 1 announces a running acquisition. CountStop sets it back to 0,
        // and CountProcessTimer reads it.
        RealtimeProcessFlagsSet(c, 2, 1);
    });
    // A start that fails once the beam is on the sample is ended here: the
    // next tick's step would clear the error flag and count on.
    if (c.ierror && beamOn) {
        CountStop(c, sample);
        c.ierror = true;
    }
}

// Advances scaler s by at most one state per call. m is its motor, or 0 for a fixed spectrometer,
// which skips every move and wait. el is the row of the sample's tables. A failing call returns
// with the state unchanged.
void CountDoCountTime(Context& c, int s, int m, int el, Sample& sample)
{
    const QString routine = QStringLiteral("CountDoCountTime");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        int& state = c.count.states[s];
        const CountSettings& cs = c.count.settings;
        // Without moving to off-peaks, a scaler that has read its on-peak count jumps straight to
        // 13.
        if (state >= 5 && !c.modes.moveToOffPeaks) {
            state = 13;
            return;
        }
        switch (state) {
        case 1:
        case 5:
        case 9: {
            if (m > 0) {
                // State 1 targets the element's on-peak position, 5 its high off-peak position and
                // 9 its low off-peak position.
                const float target = state == 1 ? sample.onPeaks[el] : state == 5 ? sample.hiPeaks[el] : sample.loPeaks[el];
                RealTimeMoveMotor(c, m, target);
                if (c.ierror) return;
            }
            ++state;
            return;
        }
        case 2:
        case 6:
        case 10: {
            if (m > 0) {
                bool stopped = false;
                RealTimeGetMotorStatus(c, m, stopped);
                if (c.ierror) return;
                if (!stopped) return;
                // Backlash is taken up only on arrival at the on-peak position, only for
                // spectrometer motors, and only with SpecBacklashFlag set.
                if (state == 2 && c.model.isSpectrometerMotor(m) && c.settings.SpecBacklashFlag) {
                    RealTimeBacklash(c, m, sample.onPeaks[el]);
                    if (c.ierror) return;
                }
            }
            ++state;
            return;
        }
        case 3: {
            // Integrated counting applies only to tunable scalers (m > 0). Fixed scalers take a
            // plain timed count even when integrated is on.
            if (cs.integrated && m > 0)
                RealTimeStartIntegratedCounts(c, m, sample.onPeakTimes[el], sample.maxCounts[el], el, sample);
            else
                RealTimeStartCounts(c, s, sample.onPeakTimes[el], sample.maxCounts[el], el, sample);
            if (c.ierror) return;
            ++state;
            return;
        }
        case 4: {
            bool done = false;
            if (cs.integrated && m > 0) {
                RealTimeDoIntegratedCount(c, s, m, el, done);
                if (c.ierror) return;
                if (!done) return;
                RealTimeReturnIntegrated(c, 1, el, m, sample);
                if (c.ierror) return;
                // Entry [1] holds this on-peak pass. The point tables are 1-based, so i starts at
                // 1 and must stay below the stored table size.
                const int n = sample.integratedPoints[el][1];
                QVector<double> x, y;
                x.reserve(n);
                y.reserve(n);
                for (int i = 1; i <= n && i < sample.integratedPositions.size(); ++i) {
                    x << sample.integratedPositions[i][el][1];
                    double v = sample.integratedIntensities[i][el][1];
                    // When not normalising, each stored intensity is multiplied by its point's
                    // count time, so the area comes out in counts.
                    if (!cs.normalize) v *= sample.integratedCountTimes[i][el][1];
                    y << v;
                }
                // The on-peak value is the trapezoid area under intensity against position.
                sample.onPeakCounts[el] = float(ModelCalculateAreaIntegrated(int(x.size()), x, y));
            } else {
                RealTimeGetCounts(c, s, el, done);
                if (c.ierror) return;
                if (!done) return;
                sample.onPeakCounts[el] = scalerCounts(c, s);
            }
            ++state;
            return;
        }
        case 7:
        case 11: {
            // Without measureOffPeaks, the motor still moves to and waits at the off-peak
            // positions, but no count is started or read there.
            if (c.modes.measureOffPeaks) {
                const float time = state == 7 ? sample.hiPeakTimes[el] : sample.loPeakTimes[el];
                RealTimeStartCounts(c, s, time, sample.maxCounts[el], el, sample);
                if (c.ierror) return;
            }
            ++state;
            return;
        }
        case 8:
        case 12: {
            if (c.modes.measureOffPeaks) {
                bool done = false;
                RealTimeGetCounts(c, s, el, done);
                if (c.ierror) return;
                if (!done) return;
                (state == 8 ? sample.hiPeakCounts[el] : sample.loPeakCounts[el]) = scalerCounts(c, s);
            }
            ++state;
            return;
        }
        default: return;
        }
    });
}

void CountDoCount(Context& c, Sample& sample)
{
    const QString routine = QStringLiteral("CountDoCount");
    c.ierror = false;
    // A tick that arrives while an earlier one is still running (events are processed inside it)
    // returns at once. The guard keeps stepping set until this call returns.
    if (c.count.stepping) return;
    MiscFlagWhile stepping(c.count.stepping);  // CountDoCount is running
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        const int fixed = md.numberOfFixedSpecs;
        // Capped at MAXSPEC so the 1-based tables are never indexed past their end.
        const int scalers = std::min(md.numberOfScalers(), MAXSPEC);
        const bool cup = c.settings.FaradayCupPresent;
        const float beamCountTime = c.settings.FaradayCountTime;

        // 1: every scaler's own step.
        bool finished = true;
        QString status;
        for (int s = 1; s <= scalers; ++s) {
            // With 2 fixed spectrometers, scaler 3 is driven by motor 1, and scalers 1 and 2 get
            // 0. The scaler number also serves as the element row.
            const int m = std::max(0, s - fixed);
            // finished stays true only when every scaler was already done before this tick. The
            // beam readings therefore start one tick after the last scaler completes.
            if (c.count.states[s] > 12) continue;
            finished = false;
            CountDoCountTime(c, s, m, s, sample);
            if (c.ierror) return;
            // Only scalers still in progress after their step are listed in the status line.
            if (c.count.states[s] <= 12)
                status += QStringLiteral(" ") + MiscStr(s) + QStringLiteral(" ") + CountStateName(c.count.states[s]) +
                          QStringLiteral(", ");
        }

        // 2: absorbed current; with a Faraday cup (which blocks the beam) only
        // once every scaler has finished.
        bool absorbedUnfinished = false;
        if (c.modes.measureAbsorbed) {
            if (!cup || finished) {
                if (!beamMeasurementStep(c, sample, true, cup, beamCountTime, absorbedUnfinished)) return;
            } else {
                absorbedUnfinished = true;
            }
        }

        // 3: Faraday current, after the absorbed current.
        bool faradayUnfinished = false;
        if (c.modes.measureFaraday) {
            // The Faraday reading waits for the absorbed one. absorbedUnfinished stays true
            // through the tick on which the absorbed reading completes, so the two measurements
            // never overlap.
            if (!absorbedUnfinished && (!cup || finished)) {
                if (!beamMeasurementStep(c, sample, false, cup, beamCountTime, faradayUnfinished)) return;
            } else {
                faradayUnfinished = true;
            }
        }

        // 4: not everything in yet.
        c.rt.progress = CountGetProgress(c, sample);
        // Any pending part ends the tick here. The scaler status is written only while scalers are
        // still counting, so the beam-current messages are not overwritten.
        if (!finished || absorbedUnfinished || faradayUnfinished) {
            if (!finished && !status.isEmpty()) statusText(c, status);
            MiscDoEvents(c, 1);
            return;
        }

        // 5: along a traverse the stage steps to its next point first (and
        // after the last point cycling ends); then the result, then the next
        // cycle or the end.
        if (c.modes.useStageTraverse) {
            CountIncrementStageDo(c, 1);
            if (c.ierror) return;
        }
        // A failing spreadsheet link ends only the report, not the count; any
        // other failure ends the count (the position timer then stops it).
        if (!CountDisplay(c, sample)) return;
        // Cycling restarts from state 1 through CountStartCount, with the beam left on. Otherwise
        // CountStop ends the count, and motors that went to off-peaks are sent back on peak.
        const bool cycle = c.modes.cycleCounters;
        if (cycle) {
            CountStartCount(c, sample);
            if (c.ierror) return;
        } else {
            CountStop(c, sample);
            if (c.ierror) return;
            if (c.modes.moveToOffPeaks) {
                MoveReturntoPeak(c, sample);
                if (c.ierror) return;
            }
        }
        // The beep marks every completed count, each cycle included. A failure in any step above
        // returns before it.
        c.ui().beep();
    });
}

// Scalers count in parallel, so progress follows the slowest: total is the largest planned time
// and left the largest remaining time. For example, on 10 s and off 5 s each, a scaler in state 8
// with 2 s counted has 3 + 5 = 8 s left of 20, giving a fraction of 0.6.
ActivityProgress CountGetProgress(Context& c, const Sample& sample)
{
    const Model& md = c.model;
    const int scalers = std::min(md.numberOfScalers(), MAXSPEC);
    // Off-peak times count only when the motors go to the off-peak positions and also count there.
    const bool offPeaks = c.modes.moveToOffPeaks && c.modes.measureOffPeaks;
    double total = 0.0, left = 0.0;
    for (int s = 1; s <= scalers; ++s) {
        const double times[3] = {sample.onPeakTimes[s], offPeaks ? sample.hiPeakTimes[s] : 0.0,
                                 offPeaks ? sample.loPeakTimes[s] : 0.0};
        const int state = c.count.states[s];
        double planned = 0.0, remaining = 0.0;
        for (int p = 0; p < 3; ++p) {
            planned += times[p];
            const int first = 1 + 4 * p;  // move, wait, start, wait for the count
            // A phase not yet waiting on its count counts in full, and a phase waiting on its
            // count counts less the time already counted. Earlier phases count nothing.
            if (state < first + 3) remaining += times[p];
            else if (state == first + 3) remaining += std::max(0.0, times[p] - c.rt.counting[s].lastCountTime);
        }
        if (state > 12) remaining = 0.0;
        total = std::max(total, planned);
        left = std::max(left, remaining);
    }
    ActivityProgress p;
    // With no planned time at all, progress is unknown and secondsLeft is -1.
    p.known = total > 0.0;
    p.fraction = p.known ? std::clamp(1.0 - left / total, 0.0, 1.0) : 0.0;
    p.secondsLeft = p.known ? left : -1.0;
    return p;
}

double ModelCalculateAreaIntegrated(int n, const QVector<double>& x, const QVector<double>& y)
{
    // Trapezoid rule over the first n points; the absolute dx keeps the area positive whichever
    // way the positions run. For example, x 0,1,2 with y 2,4,2 gives 3 + 3 = 6. Fewer than two
    // points, or vectors shorter than n, give 0.
    if (n < 2 || x.size() < n || y.size() < n) return 0.0;
    double area = 0.0;
    for (int i = 1; i < n; ++i) area += std::fabs(x[i] - x[i - 1]) * (y[i - 1] + y[i]) / 2.0;
    return area;
}

// Writes one line to the log, one row to the results file and the same values to the spreadsheet
// link. It returns true on success or when only the link failed, so the count goes on, and false
// when the log or results write failed.
bool CountDisplay(Context& c, Sample& sample)
{
    const QString routine = QStringLiteral("CountDisplay");
    c.ierror = false;
    bool linkFailed = false;
    IOGuarded(c, routine, [&] {
        const Model& md = c.model;
        const CountSettings& cs = c.count.settings;
        const int fixed = md.numberOfFixedSpecs;
        const int scalers = std::min(md.numberOfScalers(), MAXSPEC);

        QString line = MiscAutoFormat(sample.faradayBeam) + QLatin1Char(' ');
        QStringList labels{QStringLiteral("Beam")};
        QList<double> values{double(sample.faradayBeam)};
        // The results file's row: the same values, each column with its unit.
        const QString intensityUnit = ResultsIntensityUnit(cs.normalize);
        ResultsColumns columns{{QStringLiteral("Beam"), QStringLiteral("nA")}};
        QVariantList results{sample.faradayBeam};

        const float measured = sample.faradayBeam;
        // Drift correction scales each scaler's counts in place by nominal over measured beam. For
        // example, nominal 30 and measured 29 multiply by about 1.034. It is skipped when either
        // beam is zero.
        const bool drift = cs.driftCorrection && cs.nominalBeam != 0.0f && measured != 0.0f;
        for (int s = 1; s <= scalers; ++s) {
            const int m = s - fixed;
            if (drift) {
                const float f = cs.nominalBeam / measured;
                sample.onPeakCounts[s] *= f;
                sample.hiPeakCounts[s] *= f;
                sample.loPeakCounts[s] *= f;
            }
            double net = sample.onPeakCounts[s];
            if (m > 0 && c.modes.measureOffPeaks) {
                // Net counts subtract the mean of the high and low backgrounds, only for tunable
                // scalers with off-peaks measured. For example, on 1000, high 100 and low 60 give
                // 920. An integrated on-peak value is an area, so its background is first
                // multiplied by the span between the two off-peak positions.
                const double background = (double(sample.hiPeakCounts[s]) + sample.loPeakCounts[s]) / 2.0;
                if (cs.integrated)
                    net = net - background * std::fabs(double(sample.hiPeaks[s]) - sample.loPeaks[s]);
                else
                    net = net - background;
            }
            line += MiscRight(MiscFormat(net, cs.normalize ? QStringLiteral("######.0") : QStringLiteral("#######.")));
            line += QLatin1Char(' ');
            labels << QString::number(s);
            values << net;
            columns << ResultsColumn{QStringLiteral("Spec ") + QString::number(s), intensityUnit};
            results << net;
        }
        if (c.settings.AbsorbedCurrentPresent) {
            line += MiscAutoFormat(sample.absorbedCurrent);
            labels << QStringLiteral("Absorbed");
            values << double(sample.absorbedCurrent);
            columns << ResultsColumn{QStringLiteral("Absorbed"), QStringLiteral("nA")};
            results << sample.absorbedCurrent;
        }
        // The time stamp goes into the log line and, as a date number, to the spreadsheet, but not
        // into the results row.
        if (c.modes.useTimeStamp) {
            const QDateTime now = c.clock().nowDateTime();
            line += QStringLiteral("  ") + QLocale::c().toString(now, kDateFormat);
            labels << QStringLiteral("Date/Time");
            values << dateNumber(now);
        }
        IOWriteLog(c, line);
        ++c.count.resultLines;
        ResultsWrite(c, QStringLiteral("count"), columns, results);
        if (c.ierror) return;  // the log could not be flushed (disk log)
        ExcelSendLabelToSpreadsheet(c, 0, int(labels.size()), QStringLiteral("Telvoran Sample"), labels);
        if (c.ierror) {
            linkFailed = true;
            return;
        }
        ExcelSendDataToSpreadsheet(c, int(values.size()), values);
        linkFailed = c.ierror;
    });
    return !c.ierror || linkFailed;
}

QStringList CountResultHeader(Context& c)
{
    const Model& md = c.model;
    const int scalers = std::min(md.numberOfScalers(), MAXSPEC);
    const QString beamUnit = md.limits.beamUnit.isEmpty() ? QStringLiteral("nA") : md.limits.beamUnit;
    const QString countUnit = c.count.settings.normalize ? QStringLiteral("counts/s") : QStringLiteral("counts");
    // The cells as CountDisplay writes them: 8 characters and a blank each,
    // the absorbed current without the blank, the time after two blanks.
    QString names = MiscRight(QStringLiteral("Beam")) + QLatin1Char(' ');
    QString units = MiscRight(beamUnit) + QLatin1Char(' ');
    for (int s = 1; s <= scalers; ++s) {
        // Labels are cut to 8 characters, so a long label cannot widen its column past the values
        // under it.
        names += MiscRight(md.scalers[s].label.trimmed().left(8)) + QLatin1Char(' ');
        units += MiscRight(countUnit) + QLatin1Char(' ');
    }
    if (c.settings.AbsorbedCurrentPresent) {
        names += MiscRight(QStringLiteral("Absorbed"));
        units += MiscRight(beamUnit);
    }
    if (c.modes.useTimeStamp) {
        names += QStringLiteral("  Date and time");
        units += QStringLiteral("  (local)");
    }
    while (names.endsWith(QLatin1Char(' '))) names.chop(1);
    while (units.endsWith(QLatin1Char(' '))) units.chop(1);
    return {names, units};
}

void CountStop(Context& c, Sample& /*sample*/)
{
    const QString routine = QStringLiteral("CountStop");
    c.ierror = false;
    // Every step runs, whatever happened in an earlier one, so that the
    // counters are stopped and the beam is left as the settings say.
    bool failed = false;
    // Read before the flags are cleared below. Only a stop the operator asked for during a count
    // reads the positions and logs the stop.
    const bool onRequest = c.flags.stopRequest && c.flags.counting;
    IOGuarded(c, routine, [&] {
        RealTimeStatusHide(c);
        c.flags.counting = false;
        c.flags.stopRequest = false;
        CountUpdateForm(c);
        RealTimeStopAllCounters(c);
        // Each later call may clear the error flag, so earlier failures are gathered in failed and
        // restored at the end.
        failed = failed || c.ierror;
        RealTimeFaraday(c, c.settings.DefaultBlankBeamFlag ? 1 : 2);
        failed = failed || c.ierror;
        CountUpdateBeamButtons(c);
        RealtimeProcessFlagsSet(c, 2, 0);
        failed = failed || c.ierror;
        if (onRequest) {
            // The spectrometers may still be on their way: where they stand now.
            RealTimeGetAllPositions(c);
            const bool read = !c.ierror;
            failed = failed || c.ierror;
            RealTimeLogStopped(c, QStringLiteral("Count acquisition"), read);
        }
    });
    if (failed) c.ierror = true;
}

// ============================================================================
// The count window

void CountUpdateForm(Context& c)
{
    // The move window and the position window follow the count window's
    // buttons at once (not only at the next process timer tick).
    c.windows().countUpdateForm();
    c.windows().moveSetEnables();
}

CountButtons CountGetButtons(Context& c)
{
    const Model& md = c.model;
    // Every command waits while anything runs, waits or ends (a calibration
    // run between its peaks, a wavescan's ending too).
    const bool busy = GateBusy(c);

    const bool specs = md.numberOfScalers() > 0;
    const bool tunable = md.numberOfTunableSpecs > 0;
    CountButtons b;
    // Counting needs a scaler; peaking, peak-scan options and wavescans need a tunable
    // spectrometer; a traverse needs two stage motors. The conditions dialog needs only an idle
    // program.
    b.startCount = !busy && specs;
    b.peakScanOptions = !busy && tunable;
    b.countTimes = !busy && specs;
    b.pha = !busy && specs;
    b.move = !busy && md.numberOfMotors() > 0;
    b.startPeakCenter = !busy && tunable;
    b.analyticalConditions = !busy;
    b.traverse = !busy && md.numberOfStageMotors >= 2;
    b.startWavescan = !busy && tunable;
    return b;
}

CountDisplayRows RealTimeLoadPositionCount(Context& c)
{
    const Model& md = c.model;
    CountDisplayRows r;
    // Fixed columns of 8 characters, right-aligned, nothing between them.
    auto cell = [](const QString& text) { return MiscRight(text); };
    for (int m = 1; m <= std::min(md.numberOfMotors(), MAXMOTOR); ++m) {
        r.motorLabels += cell(md.motors[m].label.trimmed());
        r.positions += cell(MiscAutoFormat(md.motors[m].position));
    }
    const BeamMeasurement& ab = c.rt.absorbed;
    // An absorbed measurement that has started but not yet been read takes the beam column.
    // Otherwise the Faraday reading is shown, labelled " Beam " when there is no cup.
    const bool absorbing = !ab.startPending && !ab.done;  // started, not yet read
    const BeamMeasurement& beam = absorbing ? ab : c.rt.faraday;
    r.countLabels = cell(absorbing ? QStringLiteral("Absorbed")
                                   : c.settings.FaradayCupPresent ? QStringLiteral("Faraday") : QStringLiteral(" Beam "));
    r.countTimes = cell(MiscFormat(beam.countTime, QStringLiteral("#####.00")));
    r.counts = cell(MiscAutoFormat(beam.reading));
    for (int s = 1; s <= std::min(md.numberOfScalers(), MAXSPEC); ++s) {
        r.countLabels += cell(md.scalers[s].label.trimmed());
        r.countTimes += cell(MiscFormat(c.rt.counting[s].lastCountTime, QStringLiteral("#####.00")));
        r.counts += cell(MiscFormat(c.rt.counting[s].lastCounts, QStringLiteral("#######.")));
    }
    return r;
}

void CountProcessTimer(Context& c)
{
    if (!RealTimeTimerMayTick(c)) return;
    // Flag 1: the Faraday state (1 in or blanked).
    const bool in = RealtimeProcessFlagsGet(c, 1, 1);
    // A failed read shows the beam as off and, below, no outside acquisition.
    c.flags.beamOn = c.ierror ? false : !in;
    CountUpdateBeamButtons(c);
    // Flag 2: an acquisition of this or another program of the suite.
    const bool idle = RealtimeProcessFlagsGet(c, 2, 0);
    c.flags.externalCounting = c.ierror ? false : !idle;
    CountMoveSetEnables(c);
}

// ============================================================================
// Count times

void CountLoad(Context& c)
{
    c.ierror = false;
    const Settings& s = c.settings;
    const CountSettings& cs = c.count.settings;
    CountTimesView& v = c.count.timesView;
    v.onPeak = MiscFormat(s.OnPeakCountTime, QStringLiteral("#####.00"));
    v.offPeak = MiscFormat(s.OffPeakCountTime, QStringLiteral("#####.00"));
    v.maxCount = MiscFormat(cs.maxCount, QStringLiteral("#######0"));
    v.normalize = cs.normalize;
    v.integrated = cs.integrated;
    v.nominalBeam = MiscAutoFormat(cs.nominalBeam).trimmed();
    v.nominalBeamLabel = QStringLiteral("Nominal beam (") + c.model.limits.beamUnit + QStringLiteral(")");
    // The same FaradayCountTime is shown as seconds with two decimals for interface 1 with counter
    // type 0, and as a whole number of averages otherwise.
    if (c.model.interfaceType == 1 && s.CounterTimerType == 0) {
        v.beamCountLabel = QStringLiteral("Beam Count Time");
        v.beamCountTime = MiscFormat(s.FaradayCountTime, QStringLiteral("#####.00"));
    } else {
        v.beamCountLabel = QStringLiteral("Beam Averages");
        v.beamCountTime = MiscFormat(s.FaradayCountTime, QStringLiteral("#######."));
    }
    v.driftCorrection = cs.driftCorrection;
}

void CountSave(Context& c, const CountTimesView& v)
{
    const QString routine = QStringLiteral("CountSave");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        Settings& s = c.settings;
        CountSettings& cs = c.count.settings;
        const QString invalidTime = QStringLiteral("Invalid count time");
        // Each text must be wholly a number before its range is checked.
        auto number = [&](const QString& what, const QString& text, double& value) {
            return MiscReadNumber(c, routine, what, text, value);
        };
        // Values are stored one by one as they pass, so an invalid later field leaves the earlier
        // ones already saved.
        double on = 0.0, off = 0.0, max = 0.0, beam = 0.0, nominal = 0.0;
        if (!number(QStringLiteral("On Peak Time"), v.onPeak, on)) return;
        if (!(on > 0.0)) return IOWarning(c, routine, invalidTime);
        s.OnPeakCountTime = float(on);
        if (!number(QStringLiteral("Off Peak Time"), v.offPeak, off)) return;
        if (!(off > 0.0)) return IOWarning(c, routine, invalidTime);
        s.OffPeakCountTime = float(off);
        if (!number(QStringLiteral("Max Count"), v.maxCount, max)) return;
        if (!(max > 0.0)) return IOWarning(c, routine, QStringLiteral("Invalid maximum count"));
        // Capped at the largest qint32 before rounding; for example, 3e9 becomes 2147483647.
        cs.maxCount = qint32(std::llround(std::min(max, 2147483647.0)));
        cs.normalize = v.normalize;
        cs.integrated = v.integrated;
        const QString beamName = v.beamCountLabel.isEmpty() ? QStringLiteral("Beam Count Time") : v.beamCountLabel;
        if (!number(beamName, v.beamCountTime, beam)) return;
        if (!(beam > 0.0)) return IOWarning(c, routine, invalidTime);
        // The nominal beam has no range check of its own. Zero with drift correction on draws only
        // the notice below.
        if (!number(QStringLiteral("Nominal beam"), v.nominalBeam, nominal)) return;
        s.FaradayCountTime = float(beam);
        cs.nominalBeam = float(nominal);
        cs.driftCorrection = v.driftCorrection;
        if (cs.nominalBeam == 0.0f && cs.driftCorrection)
            c.ui().msgBox(  // a notice, not a failure: not filed in the error file
                     QStringLiteral("Nominal Beam is zero. The program will be unable to perform a beam drift correction"),
                     Mb::Information, routine);
    });
}

// ============================================================================
// Log-data display

void CountLoadData(Context& c, const QString& selected)
{
    const QString routine = QStringLiteral("CountLoadData");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        if (selected.isEmpty()) {
            IOWarning(c, routine,
                      QStringLiteral("No data selected. Please click and drag the pointing device to select a block of "
                                     "data in the Log Window and try again."));
            return;
        }
        // The selection goes through the scratch file TEMP.DAT of the program directory.
        const QString dir = c.paths.programDir.isEmpty() ? QDir::currentPath() : c.paths.programDir;
        const QString path = QDir(dir).filePath(QStringLiteral("TEMP.DAT"));
        QString text = selected;
        // CR LF and the paragraph separator U+2029, which Qt text widgets put in selected text,
        // both become LF.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QChar(0x2029), QLatin1Char('\n'));
        QString error;
        if (!MiscWriteFileWhole(path, (text + QLatin1Char('\n')).toUtf8(), error)) return IOErrorBox(c, routine, error);
        QStringList lines;
        {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
                return IOErrorBox(c, routine, f.errorString() + QStringLiteral(": ") + path);
            QTextStream in(&f);
            while (!in.atEnd()) lines << in.readLine();
        }
        const Model& md = c.model;
        // Beam, one value per scaler, and the absorbed current when present. For example, 2 fixed
        // and 3 tunable spectrometers give 6 columns, or 7 with absorbed current.
        int columns = md.numberOfFixedSpecs + md.numberOfTunableSpecs + 1;
        if (c.settings.AbsorbedCurrentPresent) ++columns;
        static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
        // Blank lines at the end (the line break a selection ends with) are
        // not rows. The last line is a row when it holds every column (and the
        // time stamp), whether or not the selection ends with a line break; a
        // partly selected last line is left out.
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
        const int stampWords = c.modes.useTimeStamp ? 3 : 0;  // date, time, AM/PM
        if (!lines.isEmpty() && lines.last().split(separators, Qt::SkipEmptyParts).size() < columns + stampWords)
            lines.removeLast();
        // At most 1999 rows are loaded; further lines are ignored.
        const int rows = int(std::min<qsizetype>(lines.size(), 1999));

        CountDataTable t;
        t.kind = 1;
        t.columns = columns;
        t.rows = rows;
        t.timeStamps = c.modes.useTimeStamp;
        t.headings << QStringLiteral("Beam");
        for (int s = 1; s <= md.numberOfScalers(); ++s) t.headings << QString::number(s);
        if (c.settings.AbsorbedCurrentPresent) t.headings << QStringLiteral("Absorbed");
        QDateTime first;
        for (int r = 0; r < rows; ++r) {
            QStringList tokens = lines[r].split(separators, Qt::SkipEmptyParts);
            // Extra tokens after the numeric columns are ignored unless time stamps are on, in
            // which case they form the stamp.
            if (tokens.size() < columns) {
                IOErrorBox(c, routine,
                           QStringLiteral("Input past end of line %1 of %2").arg(r + 1).arg(QDir::toNativeSeparators(path)));
                return;
            }
            QVector<double> values;
            for (int i = 0; i < columns; ++i) {
                bool ok = false;
                const double v = tokens[i].toDouble(&ok);
                if (!ok) {
                    IOErrorBox(c, routine,
                               QStringLiteral("Type mismatch (\"%1\") on line %2 of %3")
                                   .arg(tokens[i]).arg(r + 1).arg(QDir::toNativeSeparators(path)));
                    return;
                }
                values << v;
            }
            // Without time stamps, x is the 1-based row number.
            double x = r + 1;
            if (t.timeStamps) {
                // The tokens after the numbers are rejoined into the date and time. x becomes
                // hours since the first row; for example, a row 90 minutes later gives 1.5.
                const QString stamp = tokens.mid(columns).join(QLatin1Char(' '));
                const QDateTime when = QLocale::c().toDateTime(stamp, kDateFormat);
                if (!when.isValid()) {
                    IOErrorBox(c, routine,
                               QStringLiteral("Type mismatch (\"%1\") on line %2 of %3")
                                   .arg(stamp).arg(r + 1).arg(QDir::toNativeSeparators(path)));
                    return;
                }
                if (r == 0) first = when;
                x = double(first.msecsTo(when)) / 3600000.0;
            }
            t.x << x;
            t.data << values;
        }
        c.count.data = t;
    });
}

void CountPlotData(Context& c, int row0, int row1, int col0, int col1, int cells, CountPlot& plot)
{
    const QString routine = QStringLiteral("CountPlotData");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const CountDataTable& t = c.count.data;
        // cells is the number of selected grid cells; a single cell cannot be plotted.
        if (cells <= 1) {
            IOWarning(c, routine,
                      QStringLiteral("No grid data selected, please select additional rows and/or columns and try again"));
            return;
        }
        // The rows and columns are clamped into the table and ordered, so that row1 >= row0 and
        // col1 >= col0. An empty table clamps everything to 0.
        row0 = std::clamp(row0, 0, std::max(t.rows - 1, 0));
        row1 = std::clamp(row1, row0, std::max(t.rows - 1, 0));
        col0 = std::clamp(col0, 0, std::max(t.columns - 1, 0));
        col1 = std::clamp(col1, col0, std::max(t.columns - 1, 0));
        plot = CountPlot{};
        if (t.kind == 2)
            plot.bottomTitle = QStringLiteral("Volts");
        else
            plot.bottomTitle = t.timeStamps ? QStringLiteral("Elasped Time (hours)") : QStringLiteral("Measurement Number");
        bool counts = false, currents = false, beam = false, absorbed = false;
        // PHA data: the "Volts" column gives the x values and is not plotted against itself.
        if (t.kind == 2 && col0 == 0 && col1 > 0) col0 = 1;
        for (int col = col0; col <= col1; ++col) {
            CountPlot::Series s;
            s.name = col < t.headings.size() ? t.headings[col] : QString();
            // Count data: the beam and absorbed columns are currents, the others counts.
            bool numeric = false;
            s.name.trimmed().toInt(&numeric);
            // Count tables name scaler columns by number, so a heading that is not an integer
            // (Beam, Absorbed) marks a current. PHA tables (kind 2) hold counts only.
            const bool current = t.kind == 1 && !numeric;
            (current ? currents : counts) = true;
            if (current && s.name == QLatin1String("Absorbed")) absorbed = true;
            else if (current) beam = true;
            s.rightAxis = current;
            for (int r = row0; r <= row1 && r < t.data.size(); ++r) {
                // PHA data take their x values from the "Volts" column.
                s.x << (t.kind == 2 ? t.data[r].value(0) : t.x.value(r));
                s.y << t.data[r].value(col);
            }
            plot.series << s;
        }
        if (col0 == col1) {
            const QString heading = plot.series.value(0).name;
            bool numeric = false;
            heading.trimmed().toInt(&numeric);
            plot.leftTitle = numeric ? QStringLiteral("Spec ") + heading + QStringLiteral(" Counts")
                                     : heading + QStringLiteral(" Counts");
            // One spectrometer's PHA distribution: its crystal, gain and bias.
            if (t.kind == 2 && numeric) plot.title = t.chartTitles.value(col0);
        } else if (counts) {
            plot.leftTitle = c.count.settings.normalize ? QStringLiteral("Counts per second") : QStringLiteral("Counts");
        }
        const QString unit = c.model.limits.beamUnit.isEmpty()
                                 ? QString()
                                 : QStringLiteral(" (") + c.model.limits.beamUnit + QLatin1Char(')');
        const QString currentTitle = (beam && absorbed ? QStringLiteral("Current")
                                      : beam           ? QStringLiteral("Beam current")
                                                       : QStringLiteral("Absorbed current")) +
                                     unit;
        // The right axis is kept only when counts and currents are plotted together.
        if (counts && currents) {
            plot.rightTitle = currentTitle;
        } else {
            // One kind only: one axis for all of them.
            for (CountPlot::Series& s : plot.series) s.rightAxis = false;
            if (currents && col0 != col1) plot.leftTitle = currentTitle;
        }
        // Selections of up to 50 rows get one marker style, and longer ones the other.
        plot.markerStyle = (row1 - row0 + 1) <= 50 ? 5 : 4;
    });
}

double GSGetMean(const QVector<double>& v)
{
    // Returns -1 for an empty vector, the value CountDraw3SD tests for.
    if (v.isEmpty()) return -1.0;
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / double(v.size());
}

double GSGetSD(const QVector<double>& v)
{
    // Sample standard deviation with an n - 1 divisor; fewer than two values give -1. For example,
    // 2, 4 and 6 give a mean of 4 and an sd of 2.
    if (v.size() < 2) return -1.0;
    const double mean = GSGetMean(v);
    double ss = 0.0;
    for (double x : v) ss += (x - mean) * (x - mean);
    return std::sqrt(ss / double(v.size() - 1));
}

bool CountDraw3SD(Context& c, const QVector<double>& values, double& upper, double& lower)
{
    const QString routine = QStringLiteral("CountDraw3SD");
    c.ierror = false;
    const double mean = GSGetMean(values);
    if (mean == -1.0) {
        IOWarning(c, routine, QStringLiteral("Bad mean returned from graph control"));
        return false;
    }
    const double sd = GSGetSD(values);
    if (sd == -1.0) {
        IOWarning(c, routine, QStringLiteral("Bad standard deviation returned from graph control"));
        return false;
    }
    // Limits three standard deviations either side of the mean: mean 4 with sd 2 gives 10 and -2.
    upper = mean + 3.0 * sd;
    lower = mean - 3.0 * sd;
    return true;
}
