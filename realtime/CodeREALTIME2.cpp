// The real-time layer: counting, integrated intensities, beam current
// measurements, PHA settings, the shared process flags and the sample-row
// look-ups.
#include "realtime/CodeREALTIME.h"

#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "motion/CodeFARADAYSTAGE.h"
#include "realtime/Backend.h"
#include "realtime/RealTimeCommon.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <stdexcept>

using namespace rtcommon;

namespace {

const QString kInvalidScaler = QStringLiteral("Invalid scaler number");

// Scalers are numbered from 1, so valid numbers run from 1 to the model's scaler count; 0 and
// negative numbers are refused.
bool validScaler(Context& c, int scaler) { return scaler >= 1 && scaler <= c.model.numberOfScalers(); }

// Only tunable spectrometers pass; any motor numbered above numberOfTunableSpecs is not a
// spectrometer here.
bool validSpectrometer(Context& c, int motor) { return motor >= 1 && motor <= c.model.numberOfTunableSpecs; }

// Element rows index the sample record's fixed-size tables.
void checkRow(int row)
{
    // This throws instead of refusing because rows index the sample record's 1-based tables of
    // MAXCHAN + 1 entries. The exception propagates out of the check to the enclosing call.
    if (row < 1 || row > MAXCHAN) throw std::out_of_range("Element row out of range");
}

// A number in its general form without the leading blank of the plain conversion.
QString general(float value) { return MiscStr(value).trimmed(); }

}  // namespace

// ============================================================================
// Counting

void RealTimeStartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample)
{
    // The operation's name also titles any warning a refusal raises.
    const QString op = QStringLiteral("RealTimeStartCounts");
    guarded(c, op, true, [&] {
        // When pace declines, the request is dropped without a refusal and without a back-end
        // call.
        if (!pace(c)) return;
        if (!validScaler(c, scaler)) return refuse(c, op, kInvalidScaler);
        checkRow(row);
        const CountingLimits& L = c.model.limits;
        // Zero is tested before the minimum so that its message can name the row's element and
        // X-ray line, which are joined into one word such as "FeKa".
        if (countTime == 0.0f) {
            return refuse(c, op, QStringLiteral("Count time is zero on scaler ") + MiscStr(scaler) +
                                     QStringLiteral(" for ") + sample.elsyms[row] + sample.xrsyms[row]);
        }
        if (countTime < L.minCountTime) {
            return refuse(c, op, QStringLiteral("Count time of ") + MiscStr(countTime) +
                                     QStringLiteral(" is smaller than ") + MiscStr(L.minCountTime));
        }
        if (countTime > L.maxCountTime) {
            return refuse(c, op, QStringLiteral("Count time of ") + MiscStr(countTime) +
                                     QStringLiteral(" is larger than ") + MiscStr(L.maxCountTime));
        }
        // This floor is fixed rather than taken from the model: 99 maximum counts is refused and
        // 100 is accepted.
        if (maxCounts < 100) {
            return refuse(c, op, QStringLiteral("Maximum counts of ") + MiscStr(int(maxCounts)) +
                                     QStringLiteral(" is too small"));
        }

        // The last reading is cleared before the back end is called, so even a failed start leaves
        // zero counts and time behind.
        ScalerCounting& s = c.rt.counting[scaler];
        s.lastCounts = 0.0f;
        s.lastCountTime = 0.0f;
        dispatch(c, [&](Backend& b) { b.StartCounts(c, scaler, countTime, maxCounts, row, sample); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Start count scaler ") + MiscStr(scaler) + QStringLiteral(", counttime ") +
                        MiscStr(countTime) + QStringLiteral(", maxcounts ") + MiscStr(int(maxCounts)));
        // complete is cleared only once the start has been accepted, so RealTimeGetCounts stops
        // answering from memory only for a count that really runs. For example, a start at
        // monotonic time 100.0 s with a 10 s count time gives an end of 110.0 s.
        s.complete = false;
        // The count ends its count time after the back end took the start.
        s.endsAt = c.rawClock().monotonic() + double(countTime);
    });
}

void RealTimeGetCounts(Context& c, int scaler, int row, bool& done)
{
    const QString op = QStringLiteral("RealTimeGetCounts");
    // The error flag is cleared here, not inside the guarded body, because the memory shortcut
    // below returns before that body runs.
    c.ierror = false;
    // A finished count is answered from memory until the next start.
    if (scaler >= 1 && scaler <= MAXSPEC && c.rt.counting[scaler].complete) {
        // The answer comes from the complete flag alone, with no back-end call and no pacing.
        done = true;
        return;
    }

    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validScaler(c, scaler)) return refuse(c, op, kInvalidScaler);
        checkRow(row);
        float counts = 0.0f;
        float time = 0.0f;
        // dispatch hands back the back end's answer: true once the count has finished. The counts
        // and the time so far are filled in while it runs as well.
        const bool finished = dispatch(c, [&](Backend& b) { return b.GetCounts(c, scaler, row, counts, time); });
        if (c.ierror) return;
        if (finished) {
            debugLog(c, QStringLiteral("Finished count on scaler ") + MiscStr(scaler) + QStringLiteral(" with ") +
                            MiscStr(counts) + QStringLiteral(" counts and ") + MiscStr(time) +
                            QStringLiteral(" seconds"));
        }
        // A zero time counts as an interface failure even while the count is still running. done
        // is forced false before the refusal so the caller never takes it as finished. A finished
        // count is logged before this check, so it can be logged and then refused.
        if (time == 0.0f) {
            done = false;
            return refuse(c, op, QStringLiteral("Zero count time returned from interface on scaler ") +
                                     MiscStr(scaler));
        }
        // Partial readings are stored on every poll. complete mirrors finished, so once the count
        // is done the next polls are answered from memory.
        ScalerCounting& s = c.rt.counting[scaler];
        s.lastCounts = counts;
        s.lastCountTime = time;
        s.complete = finished;
        done = finished;
    });
}

void RealTimeStopAllCounters(Context& c)
{
    guarded(c, QStringLiteral("RealTimeStopAllCounters"), true, [&] {
        if (!pace(c)) return;
        dispatch(c, [&](Backend& b) { b.StopAllCounters(c); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("All counters stopped"));
    });
}

// ============================================================================
// Integrated intensities

void RealTimeStartIntegratedCounts(Context& c, int motor, float countTime, qint32 maxCounts, int row,
                                   const Sample& sample)
{
    const QString op = QStringLiteral("RealTimeStartIntegratedCounts");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validSpectrometer(c, motor)) return refuse(c, op, QStringLiteral("Invalid motor number"));
        checkRow(row);
        // The scan state is kept per spectrometer motor, so each motor holds only one scan at a
        // time; a new start overwrites it.
        IntegratedScan& s = c.rt.integrated[motor];
        // The scan runs towards the side the motor approaches its targets from.
        if (c.model.motors[motor].backlashFactor > 0) {
            // With a positive backlash factor the scan starts at the hi off-peak and walks down to
            // the lo off-peak; otherwise it runs upward.
            s.start = sample.hiPeaks[row];
            s.stop = sample.loPeaks[row];
        } else {
            s.start = sample.loPeaks[row];
            s.stop = sample.hiPeaks[row];
        }
        // point is the position the motor is sent to next; it starts at the first end of the
        // range.
        s.point = s.start;
        // The row's integrated range is the initial step and its integrated step is the floor.
        // RealTimeDoIntegratedCount adapts the step between the two.
        s.initialStep = sample.integratedRanges[row];
        s.minimumStep = sample.integratedSteps[row];
        debugLog(c, QStringLiteral("Integrated intensity start position for motor ") + MiscStr(motor) +
                        QStringLiteral(" is ") + MiscStr(s.start));
        debugLog(c, QStringLiteral("Integrated intensity stop position for motor ") + MiscStr(motor) +
                        QStringLiteral(" is ") + MiscStr(s.stop));
        s.referenceCounts = 0.0f;
        s.peakCounts = 0.0f;
        s.peakCountTime = 0.0f;
        s.endReached = false;
        s.numberOfPoints = 0;
        // Each list restarts holding one placeholder at index 0, so the points appended later sit
        // at 1..numberOfPoints, which is how RealTimeReturnIntegrated reads them.
        s.positions = {0.0f};
        s.counts = {0.0f};
        s.countTimes = {0.0f};
        // step drives the scan: 1 waits for the motor, 2 starts the count, 3 waits for the count,
        // 4 records the point and moves on, and 5 means the scan is finished.
        s.step = 1;
        // If this move fails, the sample copy, the count time and the maximum counts are not
        // stored and keep the previous scan's values.
        RealTimeMoveMotor(c, motor, s.start);
        if (c.ierror) return;
        // A copy of the sample is kept because each later step starts its count from it, and the
        // caller does not pass the sample again.
        c.rt.integratedSample = std::make_shared<const Sample>(sample);
        s.countTime = countTime;
        s.maxCounts = maxCounts;
    });
}

void RealTimeDoIntegratedCount(Context& c, int scaler, int motor, int row, bool& done)
{
    const QString op = QStringLiteral("RealTimeDoIntegratedCount");
    c.ierror = false;
    guarded(c, op, true, [&] {
        if (!validSpectrometer(c, motor)) return refuse(c, op, QStringLiteral("Invalid motor number"));
        if (!validScaler(c, scaler)) return refuse(c, op, kInvalidScaler);
        IntegratedScan& s = c.rt.integrated[motor];
        // Once the scan is finished, every further call only reports done and touches no hardware.
        if (s.step > 4) {
            done = true;
            return;
        }
        done = false;

        // The steps fall through: when the motor has already stopped, the count is started in the
        // same call.
        if (s.step == 1) {  // Wait Next Pos
            bool stopped = false;
            RealTimeGetMotorStatus(c, motor, stopped);
            if (c.ierror || !stopped) return;
            s.step = 2;
        }
        if (s.step == 2) {  // Start Count
            // This needs a prior RealTimeStartIntegratedCounts in the run; without one it throws
            // instead of counting on an empty record.
            if (!c.rt.integratedSample) throw std::logic_error("Integrated intensity acquisition was not started");
            RealTimeStartCounts(c, scaler, s.countTime, s.maxCounts, row, *c.rt.integratedSample);
            if (c.ierror) return;
            s.step = 3;
            // The call returns right after the start, so the count is first polled on a later
            // call.
            return;
        }
        if (s.step == 3) {  // Wait Count
            bool finished = false;
            RealTimeGetCounts(c, scaler, row, finished);
            if (c.ierror || !finished) return;
            // A finished count falls through, so its point is recorded and the next move is sent
            // in the same call.
            s.step = 4;
        }

        // Move Next Pos
        ScalerCounting& sc = c.rt.counting[scaler];
        // The recorded position is the one the motor table holds for the motor, not a fresh
        // reading from the back end.
        const float position = c.model.motors[motor].position;
        s.numberOfPoints += 1;
        s.positions.append(position);
        s.counts.append(sc.lastCounts);
        s.countTimes.append(sc.lastCountTime);
        // The first point with non-zero counts becomes the reference for step sizing; points with
        // zero counts before it leave the reference unset.
        if (s.referenceCounts == 0.0f && sc.lastCounts != 0.0f) s.referenceCounts = sc.lastCounts;
        const QString n = QString::number(s.numberOfPoints);
        debugLog(c, QString());
        debugLog(c, QStringLiteral("Current (") + n + QStringLiteral(") position for motor ") + MiscStr(motor) +
                        QStringLiteral(" is ") + MiscStr(position));
        debugLog(c, QStringLiteral("Current (") + n + QStringLiteral(") count for motor ") + MiscStr(motor) +
                        QStringLiteral(" is ") + MiscStr(sc.lastCounts));

        // endReached was set when the previous move went to the stop position, so the point just
        // recorded is the last one. The scaler's last reading is then replaced by the peak counts
        // and time kept so far.
        if (s.endReached) {
            sc.lastCounts = s.peakCounts;
            sc.lastCountTime = s.peakCountTime;
            // endReached is always true here, so the scaler is marked complete and
            // RealTimeGetCounts answers done from memory.
            sc.complete = s.endReached;
            s.step = 5;
            debugLog(c, QString());
            debugLog(c, QStringLiteral("Integrated intensity acquisition completed for motor ") + MiscStr(motor));
            debugLog(c, QStringLiteral("Number of intensities for motor ") + MiscStr(motor) + QStringLiteral(" is ") +
                            MiscStr(s.numberOfPoints));
            // A zero peak count time logs 0 cps instead of dividing by zero.
            const float cps = s.peakCountTime != 0.0f ? s.peakCounts / s.peakCountTime : 0.0f;
            debugLog(c, QStringLiteral("Peak intensity (cps) for motor ") + MiscStr(motor) + QStringLiteral(" is ") +
                            MiscStr(cps));
            debugLog(c, QString());
            return;
        }

        // The step shrinks where counts are high: step = initial × sqrt(reference / last). With an
        // initial step of 0.1, a reference of 400 and 1600 counts, the step is 0.1 × 0.5 = 0.05.
        // With 100 counts on a tail it grows to 0.2. Until there is a reference, the initial step
        // is used.
        float step = s.initialStep;
        if (s.referenceCounts != 0.0f && sc.lastCounts != 0.0f)
            step = float(double(s.initialStep) * std::sqrt(double(s.referenceCounts) / double(sc.lastCounts)));
        debugLog(c, QStringLiteral("Integrated intensity stepsize (initial) for motor ") + MiscStr(motor) +
                        QStringLiteral(" is ") + MiscStr(s.initialStep));
        debugLog(c, QStringLiteral("Integrated intensity stepsize (minimum) for motor ") + MiscStr(motor) +
                        QStringLiteral(" is ") + MiscStr(s.minimumStep));
        // Example: a minimum of 0.02 turns a computed step of 0.01 into 0.02 and leaves 0.05 as it
        // is.
        if (step < s.minimumStep) step = s.minimumStep;
        debugLog(c, QStringLiteral("Integrated intensity stepsize (adjusted) for motor ") + MiscStr(motor) +
                        QStringLiteral(" is ") + MiscStr(step));

        // A step that is not positive (zero, negative or NaN), or a zero-width range, would never
        // reach the stop, so the scan jumps straight to its end.
        if (!(step > 0.0f) || s.start == s.stop) {
            // No step to take (a zero-width range): the next point is the last.
            s.point = s.stop;
            s.endReached = true;
        } else if (s.start < s.stop) {
            // An overshoot is clipped to the end of the range. For example, a point of 10.95 with
            // a step of 0.1 and a stop of 11.0 gives 11.05, which is clipped to 11.0, and the scan
            // ends after that point.
            s.point += step;
            if (s.point > s.stop) {
                s.point = s.stop;
                s.endReached = true;
            }
        } else {
            s.point -= step;
            if (s.point < s.stop) {
                s.point = s.stop;
                s.endReached = true;
            }
        }
        // The peak is tracked here, before the move, over the points recorded so far.
        if (sc.lastCounts > s.peakCounts) {
            s.peakCounts = sc.lastCounts;
            s.peakCountTime = sc.lastCountTime;
        }
        // After the move is sent the scan goes back to step 1, waiting for the motor to arrive
        // before the next count.
        RealTimeMoveMotor(c, motor, s.point);
        if (c.ierror) return;
        s.step = 1;
    });
}

void RealTimeReturnIntegrated(Context& c, int dataLine, int row, int motor, Sample& sample)
{
    const QString op = QStringLiteral("RealTimeReturnIntegrated");
    c.ierror = false;
    guarded(c, op, true, [&] {
        if (!validSpectrometer(c, motor)) return refuse(c, op, QStringLiteral("Invalid motor number"));
        checkRow(row);
        // Data lines index the inner tables of MAXINTEG + 1 entries, so a line outside 1..MAXINTEG
        // throws.
        if (dataLine < 1 || dataLine > MAXINTEG) throw std::out_of_range("Data line out of range");
        const IntegratedScan& s = c.rt.integrated[motor];
        const int n = s.numberOfPoints;
        // The outer arrays are indexed by point number starting at 1, so n points need n + 1
        // entries. The arrays are only grown here, never shrunk.
        const qsizetype size = qsizetype(n) + 1;
        if (sample.integratedPositions.size() < size) {
            sample.integratedPositions.resize(size);
            sample.integratedIntensities.resize(size);
            sample.integratedCountTimes.resize(size);
        }
        // The point count is stored even when it is zero; the loop below then writes nothing.
        sample.integratedPoints[row][dataLine] = n;
        for (int i = 1; i <= n; ++i) {
            // value() yields 0 for an index the lists lack. The intensity is stored as counts per
            // second, with 0 for a zero time.
            const float t = s.countTimes.value(i);
            sample.integratedPositions[i][row][dataLine] = s.positions.value(i);
            sample.integratedIntensities[i][row][dataLine] = t != 0.0f ? s.counts.value(i) / t : 0.0f;
            sample.integratedCountTimes[i][row][dataLine] = t;
        }
    });
}

// ============================================================================
// Beam current

void RealTimeConfirmFaraday(Context& c)
{
    // The flag is cleared first because nothing else sets it when the current is below the
    // threshold.
    c.ierror = false;
    guarded(c, QStringLiteral("RealTimeConfirmFaraday"), false, [&] {
        const float threshold = c.settings.FaradayBeamCurrentSafeThreshold;
        // Only a current below the threshold skips the question. With a threshold of 100 nA, a
        // current of exactly 100 nA is still asked about.
        if (c.model.column.beamCurrent < threshold) return;
        // A question, not a failure: asked directly, never filed in the error file.
        const int answer =
            c.ui().msgBox(QStringLiteral("Beam current may be greater than ") + MiscStr(threshold) +
                              QStringLiteral(" nA, are you sure it is OK to remove the faraday cup?"),
                          Mb::OKCancel + Mb::Question, QStringLiteral("Remove the Faraday Cup"));
        // Only Cancel sets the error flag; OK leaves it clear.
        if (answer == Mb::IdCancel) c.ierror = true;
    });
}

namespace {

// Starting a Faraday (absorbed false) or absorbed-current measurement.
void startBeam(Context& c, bool absorbed, float beamCountTime, float beamCurrent)
{
    const QString op = absorbed ? QStringLiteral("RealTimeStartAbsorbed") : QStringLiteral("RealTimeStartFaraday");
    // The same routine serves both measurements; absorbed selects the record and the title.
    BeamMeasurement& m = absorbed ? c.rt.absorbed : c.rt.faraday;
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // Only an exact zero is rejected here.
        if (beamCountTime == 0.0f) {
            // The JEOL 8900 socket interface integrates over a count time; the
            // others average a number of readings.
            const bool time = c.model.interfaceType == 2;
            const QString what = absorbed ? QStringLiteral("Absorbed ") : QStringLiteral("Faraday ");
            return refuse(c, op, what + (time ? QStringLiteral("count time is zero") : QStringLiteral("averages is zero")));
        }
        // The old reading is cleared before the cup or the beam is changed, so a failure below
        // leaves no stale value.
        m.reading = 0.0f;
        m.countTime = 0.0f;

        // A Faraday measurement with a cup present inserts the cup (mode 1). An absorbed-current
        // measurement, or one without a cup, removes the cup or unblanks the beam (mode 2).
        RealTimeFaraday(c, !absorbed && c.settings.FaradayCupPresent ? 1 : 2);
        if (c.ierror) return;

        // startPending is set while the back end is asked and cleared only on success, so after a
        // failed start it stays set.
        m.startPending = true;
        m.done = false;
        if (absorbed) {
            dispatch(c, [&](Backend& b) { b.StartAbsorbed(c, beamCountTime, beamCurrent); });
        } else if (c.settings.FaradayCupType == 0) {
            dispatch(c, [&](Backend& b) { b.StartFaraday(c, beamCountTime, beamCurrent); });
        }
        if (c.ierror) return;
        m.startPending = false;
        m.done = false;
        debugLog(c, absorbed ? QStringLiteral("Absorbed current acquisition started...")
                             : QStringLiteral("Faraday current acquisition started..."));
    });
}

// Reading the beam: manual entry, the instrument's integrated reading, or the
// mean of FaradayCountTime single readings.
void getBeam(Context& c, bool absorbed)
{
    const QString op = absorbed ? QStringLiteral("RealTimeGetAbsorbed") : QStringLiteral("RealTimeGetFaraday");
    BeamMeasurement& m = absorbed ? c.rt.absorbed : c.rt.faraday;
    c.ierror = false;
    // A finished measurement is not read again until the next start clears done.
    if (m.done) return;
    // With the Faraday cup on the stage, the stage goes to the cup for the
    // reading and comes back to where it stood, also after a failure.
    StagePosition before{};
    // The return move sits after the guarded body, so it runs however that body exits once the
    // stage has moved.
    bool away = false;
    guarded(c, op, true, [&] {
        if (!pace(c)) return;

        if (!absorbed && c.settings.FaradayStagePresent) {
            away = FaradayStageAway(c, before);
            if (c.ierror) return;
        }

        float reading = 0.0f;
        float countTime = 0.0f;
        bool finished = false;
        // A positive cup type means the operator types the value. The box is pre-filled with the
        // last value entered for that kind.
        if (c.settings.FaradayCupType > 0) {
            float& last = absorbed ? c.rt.lastEnteredAbsorbed : c.rt.lastEnteredBeam;
            QString value = QString::number(double(last));
            const bool ok = c.ui().inputBox(absorbed ? QStringLiteral("Enter Absorbed Current in nA")
                                                     : QStringLiteral("Enter Beam Current in nA"),
                                            absorbed ? QStringLiteral("RealTimeGetAbsorbed2")
                                                     : QStringLiteral("RealTimeGetFaraday2"),
                                            value);
            bool number = false;
            const float entered = value.trimmed().toFloat(&number);
            // Cancel, a blank entry or text that is not a number sets the error flag and raises no
            // warning.
            if (!ok || value.trimmed().isEmpty() || !number) {
                c.ierror = true;
                return;
            }
            last = entered;
            reading = entered;
            countTime = 1.0f;
            // Manual entries and the averaged readings below carry a count time of 1, so the
            // reading is used as it is.
            finished = true;
        } else if (backendOf(c).integratesBeamCurrent()) {
            // The integrating back end is handed the count time kept so far, which is zero after a
            // start, and may answer not finished; the caller then polls again.
            countTime = m.countTime;
            finished = dispatch(c, [&](Backend& b) {
                return absorbed ? b.GetAbsorbed(c, reading, countTime) : b.GetFaraday(c, reading, countTime);
            });
            if (c.ierror) return;
        } else {
            const QString op3 = absorbed ? QStringLiteral("RealTimeGetAbsorbed3") : QStringLiteral("RealtimeGetFaraday3");
            // FaradayCountTime is rounded to a whole number of readings: 2.6 gives 3 readings,
            // while 0.4 gives 0 and is refused.
            const long n = std::lround(double(c.settings.FaradayCountTime));
            if (n <= 0) {
                return refuse(c, op3, absorbed
                                          ? QStringLiteral("Invalid number of absorbed current averages (must be at least one)")
                                          : QStringLiteral("Invalid number of faraday averages (must be at least one)"));
            }
            double sum = 0.0;
            // Each reading is a separate back-end call, and any failure abandons the mean.
            for (long i = 0; i < n; ++i) {
                float one = 0.0f;
                float unused = 0.0f;
                dispatch(c, [&](Backend& b) {
                    return absorbed ? b.GetAbsorbed(c, one, unused) : b.GetFaraday(c, one, unused);
                });
                if (c.ierror) return;
                sum += one;
            }
            // For example, readings of 10, 11 and 12 give a reading of 11.
            reading = float(sum / double(n));
            countTime = 1.0f;
            finished = true;
        }

        // The reading is stored even when it is not finished, so the record holds the partial
        // value between polls.
        m.reading = reading;
        m.countTime = countTime;
        if (finished) {
            m.done = true;
            debugLog(c, (absorbed ? QStringLiteral("Absorbed current acquisition done (current= ")
                                  : QStringLiteral("Faraday current acquisition done (current= ")) +
                            MiscStr(reading) + QStringLiteral(")"));
        }

        // Only a finished Faraday reading is checked against the minimum. The busy state is
        // dropped before the box, and the error flag is set after the operator closes it.
        if (!absorbed && finished && reading < c.settings.MinimumFaradayCounts) {
            c.ui().setBusy(false);
            c.ui().msgBox(QStringLiteral("Beam current is near zero (") + general(reading) + QStringLiteral(" ") +
                              c.model.limits.beamUnit +
                              QStringLiteral("), the filament may be blown, please check"),
                          Mb::Exclamation, QStringLiteral("RealTimeGetFaraday"));
            c.ierror = true;
            return;
        }
    });
    if (away) FaradayStageReturn(c, before, op);
}

}  // namespace

void RealTimeStartFaraday(Context& c, float beamCountTime, float beamCurrent)
{
    startBeam(c, false, beamCountTime, beamCurrent);
}

void RealTimeStartAbsorbed(Context& c, float beamCountTime, float beamCurrent)
{
    startBeam(c, true, beamCountTime, beamCurrent);
}

void RealTimeGetFaraday(Context& c) { getBeam(c, false); }

void RealTimeGetAbsorbed(Context& c) { getBeam(c, true); }

// ============================================================================
// PHA

namespace {

// The six PHA values of a debug line; the line of a setting has one more
// blank before the mode than the line of a reading.
QString phaText(float baseline, float window, float gain, float bias, int mode, float deadtime, bool setting)
{
    // The six values are joined with no separator of their own and rely on the blanks of the plain
    // conversion. A setting line gets one extra blank before the mode.
    return MiscStr(baseline) + MiscStr(window) + MiscStr(gain) + MiscStr(bias) +
           (setting ? QStringLiteral(" ") : QString()) + MiscStr(mode) + MiscStr(deadtime);
}

}  // namespace

void RealTimeSetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                              float deadtime)
{
    const QString op = QStringLiteral("RealTimeSetPHAParameters");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // With PHA disabled for the run, a setting is dropped silently, without a refusal.
        if (!c.rt.phaEnabled) return;
        if (!validScaler(c, scaler)) return refuse(c, op, QStringLiteral("Scaler number out of range"));
        // The mode must be exactly -1 or 0; every other value is refused, like the ranges.
        if (!RT_PHA_BASELINE.holds(baseline) || !RT_PHA_WINDOW.holds(window) || !RT_PHA_GAIN.holds(gain) ||
            !RT_PHA_BIAS.holds(bias) || mode < -1 || mode > 0 || !RT_PHA_DEADTIME.holds(deadtime))
            return refuse(c, op, QStringLiteral("PHA parameter out of range"));

        // Once the operator accepts an invalid condition, ignoreInvalidPHA suppresses this
        // question for every scaler for the rest of the run.
        if (!c.rt.ignoreInvalidPHA) {
            const float limit = c.model.limits.phaVoltageLimit;
            QString question;
            // Hardware type 1 checks the baseline and the window on their own; other types check
            // their sum. With a limit of 10, a baseline of 6 and a window of 5, type 1 asks
            // nothing, while the others ask because 11 > 10.
            if (c.settings.PHAHardwareType == 1) {
                if (baseline > limit || window > limit)
                    question = QStringLiteral("Warning- PHA baseline of ") + MiscStr(baseline) +
                               QStringLiteral(" or window of ") + MiscStr(window) + QStringLiteral(" is greater than ") +
                               MiscStr(limit) + QStringLiteral(". ");
            } else if (baseline + window > limit) {
                question = QStringLiteral("Warning- PHA baseline of ") + MiscStr(baseline) +
                           QStringLiteral(" + window of ") + MiscStr(window) + QStringLiteral(" is greater than ") +
                           MiscStr(limit) + QStringLiteral(". ");
            }
            if (!question.isEmpty()) {
                question += QStringLiteral("Do you want to ignore this invalid PHA condition for this run?");
                const int answer = c.ui().msgBox(question, Mb::YesNo + Mb::Question,
                                                 QStringLiteral("PHA Settings"));
                // Any answer but Yes sets the error flag, and nothing is sent to the instrument.
                if (answer != Mb::IdYes) {
                    c.ierror = true;
                    return;
                }
                c.rt.ignoreInvalidPHA = true;
            }
        }

        debugLog(c, QStringLiteral("Setting scaler ") + MiscStr(scaler) + QStringLiteral(" PHA (BWGBMD): ") +
                        phaText(baseline, window, gain, bias, mode, deadtime, true));
        dispatch(c, [&](Backend& b) { b.SetPHAParameters(c, scaler, baseline, window, gain, bias, mode, deadtime); });
        if (c.ierror) return;
        // The mode is recorded only after the back end has accepted the settings.
        c.rt.inteDiffMode[scaler] = mode;

        // The detector needs time to settle after a bias change (not after its first setting).
        const float last = c.rt.lastBias[scaler];
        c.rt.lastBias[scaler] = bias;
        // A last bias of 0 means the scaler was never set, so there is no delay. A change from
        // 1650 to 1700 waits BiasChangeDelay, and an unchanged bias does not.
        if (bias != last && last > 0.0f) MiscDelay(c, c.settings.BiasChangeDelay);
    });
}

void RealTimeGetPHA(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                    float& deadtime)
{
    const QString op = QStringLiteral("RealTimeGetPHAParameters");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validScaler(c, scaler)) return refuse(c, op, kInvalidScaler);
        // With write-only PHA hardware the outputs keep the caller's values and no debug line is
        // logged.
        if (c.settings.WriteOnlyPHAHardware) return;
        dispatch(c, [&](Backend& b) { b.GetPHAParameters(c, scaler, baseline, window, gain, bias, mode, deadtime); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Getting scaler ") + MiscStr(scaler) + QStringLiteral(" PHA (BWGBMD): ") +
                        phaText(baseline, window, gain, bias, mode, deadtime, false));
    });
}

// ============================================================================
// Process flags

namespace {

// The file always holds exactly this many flags; flag numbers run from 1 to 12.
constexpr int kProcessFlags = 12;

// An explicit path wins. Otherwise the file name is appended directly to programDir, so that path
// must end in a separator. An empty result makes every access skip the file.
QString processFile(Context& c)
{
    if (!c.paths.processFile.isEmpty()) return c.paths.processFile;
    if (!c.paths.programDir.isEmpty()) return c.paths.programDir + QStringLiteral("PROCESS.DAT");
    return QString();
}

// A write that fails leaves the old file whole (the other programs of the
// suite still read their flags from it): only a file that cannot be read is
// deleted.
struct WriteFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void writeFlags(const QString& path, const QList<int>& flags)
{
    // The other programs of the suite read this file at any time: it is
    // replaced whole, never rewritten in place.
    QByteArray text;
    // The file holds one decimal number per line.
    for (int v : flags) text += QByteArray::number(v) + '\n';
    QString error;
    // A failed write throws WriteFailure, which processAccess reports without deleting the file.
    if (!MiscWriteFileWhole(path, text, error)) throw WriteFailure(error.toStdString());
}

QList<int> readFlags(const QString& path)
{
    // A missing file is first created with twelve zeros, so a first access reads zeros.
    if (!QFile::exists(path)) writeFlags(path, QList<int>(kProcessFlags, 0));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error(("Cannot read " + path + ": " + f.errorString()).toStdString());
    const QString text = QString::fromLatin1(f.readAll());
    f.close();
    // The numbers may be separated by any mix of whitespace and commas. Words after the twelfth
    // are ignored, and the next write drops them.
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    const QStringList words = text.split(separators, Qt::SkipEmptyParts);
    if (words.size() < kProcessFlags)
        throw std::runtime_error(("Input past end of file " + path).toStdString());
    QList<int> flags;
    for (int i = 0; i < kProcessFlags; ++i) {
        bool ok = false;
        const int v = words[i].toInt(&ok);
        // Each flag must fit a signed 16-bit integer: 40000 or "x" makes the file unreadable, so
        // it is deleted.
        if (!ok || v < -32768 || v > 32767)
            throw std::runtime_error(("Type mismatch in " + path + ": " + words[i]).toStdString());
        flags << v;
    }
    return flags;
}

// Runs one access of the process flags file; a failure deletes the file so
// that the next access starts again from zeros.
template <class F>
void processAccess(Context& c, const QString& op, int flag, F&& body)
{
    c.ierror = false;
    const QString path = processFile(c);
    // Without a path the access returns quietly with the error flag clear.
    if (path.isEmpty()) return;  // no program directory yet
    // An out-of-range flag raises a warning and leaves the file untouched.
    if (flag < 1 || flag > kProcessFlags) {
        IOWarning(c, op, QStringLiteral("Process flag number ") + MiscStr(flag) +
                             QStringLiteral(" is out of range (must be between 1 and 12)"));
        return;
    }
    try {
        body(path);
        return;
    } catch (const WriteFailure& e) {
        IOErrorBox(c, op, QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        QFile::remove(path);
        IOErrorBox(c, op, QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace

void RealtimeProcessFlagsSet(Context& c, int flag, int value)
{
    processAccess(c, QStringLiteral("RealtimeProcessFlagsSet"), flag, [&](const QString& path) {
        // This reads, modifies and writes the file, so the other eleven flags keep their stored
        // values.
        QList<int> flags = readFlags(path);
        flags[flag - 1] = value;
        writeFlags(path, flags);
    });
}

bool RealtimeProcessFlagsGet(Context& c, int flag, int value)
{
    bool equal = false;
    processAccess(c, QStringLiteral("RealtimeProcessFlagsGet"), flag,
                  [&](const QString& path) { equal = readFlags(path)[flag - 1] == value; });
    // A failed access answers false whatever the stored flag holds.
    return equal && !c.ierror;
}

// ============================================================================
// Sample-row look-ups

int RealTimeGetScalerNumber(Context& c, int row, const Sample& sample)
{
    const QString op = QStringLiteral("RealTimeGetScalerNumber");
    c.ierror = false;
    int scaler = 0;
    guarded(c, op, false, [&] {
        checkRow(row);
        const Model& md = c.model;
        auto fail = [&](const QString& text) {
            c.ui().setBusy(false);
            c.ui().msgBox(text, Mb::Exclamation, op);
            c.ierror = true;
        };
        // A row on a tunable spectrometer maps past the fixed ones: with 2 fixed spectrometers,
        // motor 3 gives scaler 5.
        const int m = sample.motorNumbers[row];
        if (m > 0) {
            const int s = md.numberOfFixedSpecs + m;
            if (s < 1 || s > md.numberOfScalers()) return fail(QStringLiteral("Invalid tunable spectrometer number"));
            scaler = s;
            return;
        }
        QStringList labels;
        // A fixed-spectrometer row is found by matching its element symbol against the scaler
        // labels. An IPOS1 result of 0 means no label matched.
        for (int s = 1; s <= md.numberOfScalers(); ++s) labels << md.scalers[s].label;
        const int s = IPOS1(md.numberOfScalers(), sample.elsyms[row], labels);
        if (s == 0)
            return fail(QStringLiteral("Invalid fixed spectrometer element symbol for this microprobe setup"));
        scaler = s;
    });
    // Any failure, including an out-of-range row that throws, returns 0.
    return c.ierror ? 0 : scaler;
}

int RealTimeGetChannelNumber(Context& c, int motor, int order, const Sample& sample)
{
    Q_UNUSED(c);
    // A row's order on its spectrometer is its place among the rows of that spectrometer.
    int seen = 0;
    // Rows are scanned only up to lastElm, and never past MAXCHAN.
    for (int row = 1; row <= std::min(sample.lastElm, MAXCHAN); ++row) {
        if (sample.motorNumbers[row] != motor) continue;
        // With rows 2, 5 and 7 on motor 1, order 2 gives row 5, and order 4 gives 0.
        if (++seen == order) return row;
    }
    return 0;
}

int RealTimeGetLastElement(Context& c, int motor, const Sample& sample)
{
    Q_UNUSED(c);
    int seen = 0;
    for (int row = 1; row <= std::min(sample.lastElm, MAXCHAN); ++row)
        if (sample.motorNumbers[row] == motor) ++seen;
    return seen;
}
