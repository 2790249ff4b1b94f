// The real-time layer: column conditions, crystals, detector options and their
// exchange moves, the Rowland circle, stage tilt and rotation, the instrument's
// own peaking hardware, filament standby, link clearing and remote displays.
#include "realtime/CodeREALTIME.h"

#include "config/CodeMISC.h"
#include "realtime/Backend.h"
#include "realtime/RealTimeCommon.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <algorithm>
#include <stdexcept>

using namespace rtcommon;

namespace {

// Refusal text shared by the operations below that validate a motor against the tunable
// spectrometers.
const QString kInvalidMotor = QStringLiteral("Invalid motor number");
const QString kBadScaler = QStringLiteral("Bad scaler number");

// Scaler numbers are 1-based: scaler 0 and anything above the model's scaler count are refused.
bool validScaler(Context& c, int scaler) { return scaler >= 1 && scaler <= c.model.numberOfScalers(); }

// Only tunable spectrometers count here, numbered from 1 up to numberOfTunableSpecs.
bool validSpectrometer(Context& c, int motor) { return motor >= 1 && motor <= c.model.numberOfTunableSpecs; }

}  // namespace

// Clears the error flag first, so a poll loop that calls this between status reads starts each
// wait clean. A backend that follows polling gets a fixed 2000 passed to MiscDelay2; otherwise the
// user's RealTimeInterval setting is passed to MiscDelay.
void RealTimePollWait(Context& c)
{
    c.ierror = false;
    if (backendOf(c).followsPolling())
        MiscDelay2(c, 2000);
    else
        MiscDelay(c, c.settings.RealTimeInterval);
}

// Copies four values from the context into the choices handed to a backend. conditionMethodChanged
// is the flag RealTimeSetConditions computes just before it dispatches.
ColumnChoices Backend::columnChoices(const Context& c)
{
    ColumnChoices k;
    k.forceSize = c.rt.forceBeamSize;
    k.methodChanged = c.rt.conditionMethodChanged;
    k.preAcquireString = c.settings.SX50PreAcquireString;
    k.postAcquireString = c.settings.SX50PostAcquireString;
    return k;
}

// ============================================================================
// Column conditions

void RealTimeSetConditions(Context& c, float takeoff, float kilovolts, float current, float size, int method,
                           const QString& condition)
{
    const QString op = QStringLiteral("RealTimeSetConditions");
    // Each operation runs inside guarded under its own name. If pace(c) returns false the
    // operation ends without a refusal. After each dispatch c.ierror is checked, so later state
    // updates happen only when the backend call succeeded.
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // All four values are checked before anything is shown or sent, so one bad value leaves
        // the column untouched.
        if (!RT_TAKEOFF.holds(takeoff) || !RT_KILOVOLTS.holds(kilovolts) || !RT_BEAM_CURRENT.holds(current) ||
            !RT_BEAM_SIZE.holds(size))
            return refuse(c, op, QStringLiteral("Takeoff, kilovolts, beam current or beam size is invalid"));
        // A nonzero method selects a named column condition string and needs non-blank text;
        // method 0 uses the four numeric values and ignores the string.
        if (method != 0 && condition.trimmed().isEmpty())
            return refuse(c, op, QStringLiteral("Specified column condition string is blank"));

        // Compared against the method of the last successful call and set before dispatch, so
        // columnChoices sees it. Example: last method 0, this call method 1 gives true; if that
        // set fails, lastConditionMethod stays 0, and a retry with 1 again reports a change.
        c.rt.conditionMethodChanged = method != c.rt.lastConditionMethod;

        const QString text = method != 0 ? QStringLiteral("Setting column condition (string): ") + condition
                                         : QStringLiteral("Setting operating conditions (TKCS): ") + MiscStr(takeoff) +
                                               MiscStr(kilovolts) + MiscStr(current) + MiscStr(size);
        // The status window is updated only when it is visible. MiscDoEvents lets the new text be
        // drawn before the possibly slow backend call.
        if (c.rt.statusVisible) {
            c.rt.statusText = text;
            c.windows().statusShow(text);
            MiscDoEvents(c, 1);
        }
        debugLog(c, text);

        dispatch(c, [&](Backend& b) {
            if (method != 0)
                b.SetColumnCondition(c, takeoff, kilovolts, current, size, condition);
            else
                b.SetConditions(c, takeoff, kilovolts, current, size);
        });
        if (c.ierror) return;

        debugLog(c, method != 0 ? QStringLiteral("Column conditions set (") + condition + QStringLiteral(")")
                                : QStringLiteral("Operating conditions set (TKCS)"));
        // Recorded only after a successful set, which is what the comparison above relies on.
        c.rt.lastConditionMethod = method;
    });
}

// ============================================================================
// Crystals

void RealTimeChangeCrystal(Context& c, int motor, const QString& crystal)
{
    const QString op = QStringLiteral("RealTimeChangeCrystal");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validSpectrometer(c, motor)) return refuse(c, op, kInvalidMotor);
        if (crystal.trimmed().isEmpty())
            return refuse(c, op, QStringLiteral("Crystal name on spectrometer ") + MiscStr(motor) +
                                     QStringLiteral(" is blank"));
        // Crystal names are looked up per scaler, so the motor is first mapped to its scaler.
        const int scaler = c.model.scalerOfMotor(motor);
        const int index = MiscGetCrystalIndex(c, scaler, crystal);
        if (c.ierror) return;
        // An index of 0 means the name is not among this spectrometer's crystals.
        if (index == 0)
            return refuse(c, op, QStringLiteral("Crystal ") + crystal +
                                     QStringLiteral(" is not a valid crystal for spectrometer ") + MiscStr(motor));

        const ScalerRow& s = c.model.scalers[scaler];
        // The backend is asked to change the crystal only when flipFlag is positive. Otherwise
        // only the target name is recorded below. The position check uses the motor position
        // already held in the model and does not read it fresh.
        if (s.flipFlag > 0) {
            const double position = c.model.motors[motor].position;
            const double flip = s.flipPosition;
            const double tol = c.model.motors[motor].relativeTolerance;
            bool valid = true;
            switch (s.flipFlag) {
            // Flag 2 needs the spectrometer at the flip position within the relative tolerance.
            // Flag 3 needs it at or above the flip less tol times flip; flag 4 needs it at or
            // below the flip plus that margin. Example: flip 100 and tol 0.01 give a limit of 99
            // for flag 3 and 101 for flag 4. Other positive flags skip the check.
            case 2: valid = MiscDifferenceIsSmall(position, flip, tol); break;
            case 3: valid = position >= flip - tol * flip; break;
            case 4: valid = position <= flip + tol * flip; break;
            default: break;
            }
            if (!valid)
                return refuse(c, op, QStringLiteral("Spectrometer ") + MiscStr(motor) +
                                         QStringLiteral(" is not in a valid crystal flip position"));
            dispatch(c, [&](Backend& b) { b.ChangeCrystal(c, motor, crystal); });
            if (c.ierror) return;
        }

        // Held until RealTimeGetCrystalStatus reports the change finished, which then copies it
        // into the model's motor row.
        c.rt.targetCrystal[motor] = crystal;
        debugLog(c, QStringLiteral("Changing crystal on spectrometer ") + MiscStr(motor) + QStringLiteral(" to ") +
                        crystal);
    });
}

void RealTimeGetCrystalStatus(Context& c, int motor, bool& status)
{
    const QString op = QStringLiteral("RealTimeGetCrystalStatus");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validSpectrometer(c, motor)) return refuse(c, op, kInvalidMotor);
        const bool finished = dispatch(c, [&](Backend& b) { return b.GetCrystalStatus(c, motor); });
        if (c.ierror) return;
        // The output is written only when the backend query succeeds; on refusal or error the
        // caller's value is left as it was.
        status = finished;
        // A spectrometer never asked to change keeps the crystal it has.
        if (finished && !c.rt.targetCrystal[motor].isEmpty()) c.model.motors[motor].crystal = c.rt.targetCrystal[motor];
    });
}

// ============================================================================
// Detectors

void RealTimeSetDetector(Context& c, int scaler, const QString& slitSize, const QString& slitPosition,
                         const QString& mode)
{
    const QString op = QStringLiteral("RealTimeSetDetector");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validScaler(c, scaler)) return refuse(c, op, kBadScaler);
        const Settings& st = c.settings;

        // present says whether this kind is set at all. index starts as the current selection, so
        // a kind that is absent still passes its existing index to every RealTimeSetDetector2
        // call.
        struct Kind {
            bool present;
            int index;
            const QString* text;
            const char* name;
        };
        // A kind counts when the instrument has it and this spectrometer offers options of it.
        const ScalerRow& row = c.model.scalers[scaler];
        // The order must match the DetSlitSize, DetSlitPosition and DetMode constants. The loops
        // match k against those constants and use it to index row.detector.
        Kind kinds[3] = {
            {st.DetectorSlitSizePresent && row.detector[DetSlitSize].count > 0, c.rt.slitSize[scaler], &slitSize,
             "slit size"},
            {st.DetectorSlitPositionPresent && row.detector[DetSlitPosition].count > 0, c.rt.slitPosition[scaler],
             &slitPosition, "slit position"},
            {st.DetectorModePresent && row.detector[DetMode].count > 0, c.rt.detectorMode[scaler], &mode,
             "detector mode"}};
        // Every requested name is resolved before any hardware moves, so a bad name refuses the
        // whole call with nothing changed.
        for (int k = 0; k < 3; ++k) {
            Kind& kind = kinds[k];
            if (!kind.present) continue;
            switch (k) {
            case DetSlitSize: kind.index = MiscGetSlitSizeIndex(c, scaler, *kind.text); break;
            case DetSlitPosition: kind.index = MiscGetSlitPositionIndex(c, scaler, *kind.text); break;
            default: kind.index = MiscGetDetectorModeIndex(c, scaler, *kind.text); break;
            }
            if (c.ierror) return;
            // Index 0 means the name is not an option for this scaler.
            if (kind.index == 0)
                return refuse(c, op, QStringLiteral("Bad ") + QString::fromLatin1(kind.name) +
                                         QStringLiteral(" on scaler ") + MiscStr(scaler) + QStringLiteral(", ") +
                                         *kind.text);
        }

        // Tunable spectrometers follow the fixed ones in scaler numbering. Example: with 2 fixed
        // spectrometers, scaler 3 is motor 1, and scalers 1 and 2 give motor 0 or less, which
        // never exchanges.
        const int motor = scaler - c.model.numberOfFixedSpecs;
        for (int k = 0; k < 3; ++k) {
            if (!kinds[k].present) continue;
            const DetectorKind& d = c.model.scalers[scaler].detector[k];
            // exchangeFlag 2 means the spectrometer must first move to the kind's exchange
            // position and Rowland setting. It is moved back to where it was once the setting is
            // made.
            const bool exchange = d.exchangeFlag == 2 && motor > 0;
            float position = 0.0f;
            float rowland = 0.0f;
            if (exchange) {
                DetectorExchangeSaveCurrent(c, motor, position, rowland);
                if (c.ierror) return;
                DetectorExchangeMove(c, motor, d.exchangePosition, d.exchangeRowland);
                if (c.ierror) return;
            }
            // The kind is passed 1-based, and all three current indices are sent on each call.
            RealTimeSetDetector2(c, k + 1, scaler, kinds[0].index, kinds[1].index, kinds[2].index);
            if (c.ierror) return;
            if (exchange) {
                DetectorExchangeMove(c, motor, position, rowland);
                if (c.ierror) return;
            }
        }

        // The remembered indices change only after every present kind has been set and every
        // exchange move undone.
        if (kinds[0].present) c.rt.slitSize[scaler] = kinds[0].index;
        if (kinds[1].present) c.rt.slitPosition[scaler] = kinds[1].index;
        if (kinds[2].present) c.rt.detectorMode[scaler] = kinds[2].index;
        debugLog(c, QStringLiteral("Detector set (SPM): ") + slitSize + QStringLiteral(", ") + slitPosition +
                        QStringLiteral(", ") + mode);
    });
}

void RealTimeSetDetector2(Context& c, int kind, int scaler, int slitSize, int slitPosition, int mode)
{
    const QString op = QStringLiteral("RealTimeSetDetector2");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validScaler(c, scaler)) return refuse(c, op, kBadScaler);
        // The kind number (1 to 3) is passed straight to the backend without a range check here.
        dispatch(c, [&](Backend& b) { b.SetDetector(c, kind, scaler, slitSize, slitPosition, mode); });
    });
}

void DetectorExchangeSaveCurrent(Context& c, int motor, float& position, float& rowland)
{
    c.ierror = false;
    guarded(c, QStringLiteral("DetectorExchangeSaveCurrent"), true, [&] {
        // Refreshes the model's motor position from the instrument, which the next line reads.
        RealTimeGetMotorPosition(c, motor);
        if (c.ierror) return;
        // Position is written before the Rowland read. A failing Rowland read therefore leaves
        // position updated and rowland unchanged.
        position = c.model.motors[motor].position;
        const float r = RealTimeGetRowlandPosition(c, motor);
        if (c.ierror) return;
        rowland = r;
    });
}

void DetectorExchangeMove(Context& c, int motor, float position, float rowland)
{
    c.ierror = false;
    guarded(c, QStringLiteral("DetectorExchangeMove"), true, [&] {
        // Both moves are issued before any waiting, so the motor and the Rowland circle can travel
        // at the same time.
        RealTimeMoveMotor(c, motor, position);
        if (c.ierror) return;
        RealTimeMoveRowland(c, motor, rowland);
        if (c.ierror) return;
        // Polls until the motor reports stopped, with a RealTimePollWait between reads. An error
        // from the status read breaks out and is caught by the check that follows the loop.
        for (;;) {
            bool stopped = false;
            RealTimeGetMotorStatus(c, motor, stopped);
            if (c.ierror || stopped) break;
            RealTimePollWait(c);
            if (c.ierror) return;
        }
        if (c.ierror) return;
        // The Rowland circle is polled only after the motor has stopped.
        for (;;) {
            bool arrived = false;
            RealTimeGetRowlandStatus(c, motor, arrived);
            if (c.ierror || arrived) break;
            RealTimePollWait(c);
            if (c.ierror) return;
        }
    });
}

// ============================================================================
// Rowland circle

float RealTimeGetRowlandPosition(Context& c, int motor)
{
    const QString op = QStringLiteral("RealTimeGetRowlandPosition");
    // Stays 0 when the call is paced out, refused or fails.
    float result = 0.0f;
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validSpectrometer(c, motor)) return refuse(c, op, kBadMotor);
        MotorRow& m = c.model.motors[motor];
        // A Rowland value of 0 is read as unset. The scaler's default is stored into the motor row
        // and returned, so later reads and moves start from it.
        if (m.rowland == 0.0f) m.rowland = c.model.scalers[c.model.scalerOfMotor(motor)].defaultRowland;
        result = m.rowland;
    });
    return result;
}

void RealTimeMoveRowland(Context& c, int motor, float position)
{
    const QString op = QStringLiteral("RealTimeMoveRowland");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        dispatch(c, [&](Backend& b) { b.MoveRowland(c, motor, position); });
        if (c.ierror) return;
        // The logged start value is the model's value before the move, which
        // RealTimeGetRowlandStatus later replaces with the target.
        debugLog(c, QStringLiteral("Moving Rowland ") + MiscStr(motor) + QStringLiteral(" from ") +
                        MiscStr(c.model.motors[motor].rowland) + QStringLiteral(" to ") + MiscStr(position));
        // The move is marked in progress, and the target is kept until a status read reports
        // arrival.
        c.rt.rowlandStatus[motor] = false;
        c.rt.targetRowland[motor] = position;
    });
}

void RealTimeGetRowlandStatus(Context& c, int motor, bool& status)
{
    const QString op = QStringLiteral("RealTimeGetRowlandStatus");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validMotor(c, motor)) return refuse(c, op, kBadMotor);
        // No instrument reports a Rowland move's progress: it reads arrived.
        status = true;
        // Reading status is what completes a move: the stored target becomes the model's Rowland
        // value.
        c.rt.rowlandStatus[motor] = status;
        c.model.motors[motor].rowland = c.rt.targetRowland[motor];
    });
}

// ============================================================================
// Stage tilt and rotation

void RealTimeSetTiltRotation(Context& c, float tilt, float rotation)
{
    const QString op = QStringLiteral("RealTimeSetTiltRotation");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // Both limits are inclusive, so a tilt of 0 or 90 and a rotation of 0 or 360 are accepted.
        if (tilt < 0.0f || tilt > 90.0f)
            return refuse(c, op, QStringLiteral("Tilt position ") + MiscStr(tilt) +
                                     QStringLiteral(" is out of range (must be between 0 and 90)"));
        if (rotation < 0.0f || rotation > 360.0f)
            return refuse(c, op, QStringLiteral("Rotation position ") + MiscStr(rotation) +
                                     QStringLiteral(" is out of range (must be between 0 and 360)"));
        debugLog(c, QStringLiteral("Setting tilt/rotation, ") + MiscStr(tilt) + MiscStr(rotation));
        dispatch(c, [&](Backend& b) { b.SetTiltRotation(c, tilt, rotation); });
        if (c.ierror) return;
        // Targets are stored only after the backend accepts the move.
        // RealTimeGetTiltRotationStatus copies them into the current tilt and rotation once it
        // reports arrival.
        c.rt.targetTilt = tilt;
        c.rt.targetRotation = rotation;
    });
}

void RealTimeGetTiltRotation(Context& c)
{
    guarded(c, QStringLiteral("RealTimeGetTiltRotation"), true, [&] {
        if (!pace(c)) return;
        float tilt = 0.0f;
        float rotation = 0.0f;
        dispatch(c, [&](Backend& b) { b.GetTiltRotation(c, tilt, rotation); });
        if (c.ierror) return;
        // These are the instrument's reported values, unlike the status call, which assumes the
        // targets were reached.
        c.rt.tilt = tilt;
        c.rt.rotation = rotation;
    });
}

void RealTimeGetTiltRotationStatus(Context& c, bool& status)
{
    guarded(c, QStringLiteral("RealTimeGetTiltRotationStatus"), true, [&] {
        if (!pace(c)) return;
        const bool arrived = dispatch(c, [&](Backend& b) { return b.GetTiltRotationStatus(c); });
        if (c.ierror) return;
        status = arrived;
        if (arrived) {
            c.rt.tilt = c.rt.targetTilt;
            c.rt.rotation = c.rt.targetRotation;
        }
    });
}

// ============================================================================
// Peaking hardware and the rest

void RealTimeAutoFocus(Context& c)
{
    guarded(c, QStringLiteral("RealTimeAutoFocus"), true, [&] {
        if (!pace(c)) return;
        debugLog(c, QStringLiteral("Performing auto focus..."));
        dispatch(c, [&](Backend& b) { b.AutoFocus(c); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Auto focus completed"));
    });
}

void RealTimeROMStartPeak(Context& c, int motor, float size)
{
    const QString op = QStringLiteral("RealTimeROMStartPeak");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validSpectrometer(c, motor)) return refuse(c, op, kInvalidMotor);
        // Starts a peak search on the instrument's own peaking hardware. RealTimeROMWaitPeak is
        // then polled until it reports done, and RealTimeROMGetData fetches the scan.
        dispatch(c, [&](Backend& b) { b.ROMStartPeak(c, motor, size); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Starting ROM peak center on spectrometer ") + MiscStr(motor) +
                        QStringLiteral(", peak size = ") + MiscStr(size));
    });
}

void RealTimeROMWaitPeak(Context& c, int motor, bool& done)
{
    const QString op = QStringLiteral("RealTimeROMWaitPeak");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validSpectrometer(c, motor)) return refuse(c, op, kInvalidMotor);
        const bool finished = dispatch(c, [&](Backend& b) { return b.ROMWaitPeak(c, motor); });
        if (c.ierror) return;
        // done is written only on success, and both outcomes are logged.
        done = finished;
        debugLog(c, QStringLiteral("Spectrometer ") + MiscStr(motor) +
                        (finished ? QStringLiteral(" ROM peak center completed")
                                  : QStringLiteral(" ROM peak center not completed")));
    });
}

void RealTimeROMGetData(Context& c, int motor, int row, ROMPeakData& data)
{
    const QString op = QStringLiteral("RealTimeROMGetData");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        if (!validSpectrometer(c, motor)) return refuse(c, op, kInvalidMotor);
        // Element rows are 1-based up to MAXCHAN. An out-of-range row throws instead of being
        // refused.
        if (row < 1 || row > MAXCHAN) throw std::out_of_range("Element row out of range");
        QVector<float> positions;
        QVector<float> counts;
        dispatch(c, [&](Backend& b) { b.ROMGetData(c, motor, positions, counts); });
        if (c.ierror) return;
        // With no positions the caller's data is left exactly as it was, including the old point
        // count for this row.
        if (positions.isEmpty()) return;  // no instrument peak search data
        // The last point of a search is not a scan point.
        const int n = int(std::clamp<qsizetype>(std::min(positions.size(), counts.size()) - 1, 0, MAXINTEG));
        data.numberOfPoints[row] = n;
        // The data arrays are 1-based, so element i takes the backend's entry i-1.
        for (int i = 1; i <= n; ++i) {
            data.positions[row][i] = positions[i - 1];
            data.counts[row][i] = counts[i - 1];
        }
    });
}

void RealTimeFilamentStandby(Context& c, int mode)
{
    const QString op = QStringLiteral("RealTimeFilamentStandby");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // Only 1 (on) and 2 (off) are accepted; the mode is passed through unchanged.
        if (mode != 1 && mode != 2)
            return refuse(c, op, QStringLiteral("Bad mode parameter, must be 1 for on or 2 for off"));
        dispatch(c, [&](Backend& b) { b.FilamentStandby(c, mode); });
    });
}

void RealTimeStringClear(Context& c)
{
    guarded(c, QStringLiteral("RealTimeStringClear"), true, [&] {
        if (!pace(c)) return;
        dispatch(c, [&](Backend& b) { b.StringClear(c); });
        if (c.ierror) return;
        debugLog(c, QStringLiteral("Serial buffers clear"));
    });
}

void RealTimeUpdateRemoteDisplay(Context& c, int scaler, const QString& element, const QString& xray,
                                 const QString& crystal)
{
    const QString op = QStringLiteral("RealTimeUpdateRemoteDisplay");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // Only the scaler number is checked. The element, X-ray and crystal strings go to the
        // backend as given.
        if (!validScaler(c, scaler)) return refuse(c, op, kBadScaler);
        dispatch(c, [&](Backend& b) { b.UpdateRemoteDisplay(c, scaler, element, xray, crystal); });
    });
}

void RealTimeUpdateConversion(Context& c, int motor, const QString& crystal)
{
    const QString op = QStringLiteral("RealTimeUpdateConversion");
    guarded(c, op, true, [&] {
        if (!pace(c)) return;
        // Checks the motor against the tunable spectrometers before the backend updates its
        // conversion for the named crystal.
        if (!validSpectrometer(c, motor)) return refuse(c, op, kBadMotor);
        dispatch(c, [&](Backend& b) { b.UpdateConversion(c, motor, crystal); });
    });
}
