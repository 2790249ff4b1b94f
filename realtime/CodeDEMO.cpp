/*
 * Simulates the instrument in memory behind the back-end interface. Each move routine only records
 * a target per motor, and each position read advances that motor by one polling interval's travel
 * towards its target, so motion happens only as callers poll. Counting works the same way:
 * DemoStartCounts computes the total a count will reach from a Gaussian peak, background, beam
 * current and dead time, and DemoGetCounts hands out the share accrued by the polled time. Most
 * routines first pass needInit, which clears the error flag and warns until DemoInitInterface has
 * run; noise, drawn from random(), is switched on at initialisation.
 */
#include "realtime/CodeDEMO.h"
#include "xray/CodeXRAY.h"

#include "config/CodeMISC.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <algorithm>
#include <cmath>

namespace {
// The default wording for needInit. The detector and tilt-rotation routines pass kIsNotInitialized
// or their own text instead.
const char* const kNotInitialized = "Demonstration interface not initialized";
const char* const kIsNotInitialized = "Demonstration interface is not initialized";
}  // namespace

DemoInterface::DemoInterface() = default;

// Uses the injected source when one is set, otherwise the Mersenne Twister. A draw that rounds to
// 1.0 is pulled to the largest double below 1, so every noise term (r - 0.5) stays within [-0.5,
// 0.5).
double DemoInterface::random()
{
    if (injected_) return injected_();
    const double r = uniform_(engine_);
    return r < 1.0 ? r : std::nextafter(1.0, 0.0);
}

// Clears the error flag on every call, so a routine that passes starts with no error left from
// earlier. When the interface is not initialised it warns under the routine's name and returns
// false, and every caller then returns without touching the simulation state.
bool DemoInterface::needInit(Context& c, const char* routine, const char* wording)
{
    c.ierror = false;
    if (initialized) return true;
    IOWarning(c, QString::fromLatin1(routine), QString::fromLatin1(wording ? wording : kNotInitialized));
    return false;
}

// ---- interface ---------------------------------------------------------------

void DemoInterface::DemoInitInterface(Context& c)
{
    c.ierror = false;
    IOWriteLog(c, QStringLiteral("Initializing Demonstration Interface"));
    // Seeds from the clock in milliseconds, so each session's noise differs unless setRandom
    // injected a source; the injected source is used regardless of this seed.
    engine_.seed(static_cast<std::mt19937::result_type>(static_cast<qint64>(c.clock().now() * 1000.0)));
    noise = true;
    // Each motor's target starts at its present model position, so it reads stopped. Each motor
    // also gets a full-range traverse time of 25 seconds; DemoGetMotorPosition1 and moveSeconds
    // treat a zero traverse time as not initialised. Row 0 is unused.
    for (int m = 1; m <= MAXMOTOR; ++m) {
        target[m] = c.model.motors[m].position;
        traverseTime[m] = 25.0f;
    }
    // Later counts are scaled by each element's beam current over this one, taken once at
    // initialisation.
    referenceBeamCurrent = c.model.column.beamCurrent;
    initialized = true;
    IOWriteLog(c, QStringLiteral("Demonstration Interface Initialized"));
}

void DemoInterface::DemoCloseInterface(Context& c)
{
    c.ierror = false;
    IOWriteLog(c, QStringLiteral("Demonstration Interface Closed"));
    // Only the flag is cleared; targets and traverse times stay until the next initialisation
    // overwrites them.
    initialized = false;
}

// ---- motors ------------------------------------------------------------------------

void DemoInterface::DemoMoveMotor(Context& c, int motor, float to)
{
    if (!needInit(c, "DemoMoveMotor")) return;
    double t = to;
    // The W rotation target stays exact; other targets get a relative jitter below 0.005 %. For
    // example, a target of 20000 varies by up to ±1, because (r - 0.5) * 20000 / 10000 lies in
    // [-1, 1).
    if (!RealTimeIsWMotor(c, motor) && noise) t += (random() - 0.5) * t / 10000.0;
    target[motor] = float(t);
}

// Predicts how long a move lasts as the fraction of the full range crossed times the traverse
// time, or -1 when no prediction applies; RealTimeMoveMotor turns -1 into an open-ended end.
// Example: limits 0..50000, traverse 25 s, a move from 10000 to 20000 gives 10000 * 25 / 50000 = 5
// s.
double DemoInterface::moveSeconds(const Context& c, int motor, float from, float to) const
{
    // Each poll moves a motor by the distance it crosses in one polling
    // interval at its traverse speed. The W rotation, which wraps round, is
    // followed at the polls alone.
    if (motor < 1 || motor > MAXMOTOR || traverseTime[size_t(motor)] <= 0.0f) return -1.0;
    if (c.model.numberOfStageMotors >= 4 && motor == c.model.wMotor) return -1.0;
    const MotorRow& m = c.model.motors[size_t(motor)];
    const double range = double(m.highLimit) - double(m.lowLimit);
    // The negated test also rejects a NaN range.
    if (!(range > 0.0)) return -1.0;
    return std::fabs(double(to) - double(from)) * double(traverseTime[size_t(motor)]) / range;
}

void DemoInterface::DemoMoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w)
{
    if (!needInit(c, "DemoMoveStageMotors")) return;
    const Model& md = c.model;
    // The same relative jitter as DemoMoveMotor, applied to X, Y and, when present, Z.
    auto withNoise = [&](float v) {
        double t = v;
        if (noise) t += (random() - 0.5) * t / 10000.0;
        return float(t);
    };
    target[md.xMotor] = withNoise(x);
    target[md.yMotor] = withNoise(y);
    if (md.numberOfStageMotors >= 3) target[md.zMotor] = withNoise(z);
    // W gets no jitter, and a wSkip of 1 leaves its old target in place.
    if (md.numberOfStageMotors >= 4 && wSkip != 1) target[md.wMotor] = w;
}

// Computes the next position but does not store it. RealTimeGetMotorPosition writes the returned
// reading into the model, so each read advances the motor by one step. There is no needInit here;
// a zero traverse time stands for "not initialised".
float DemoInterface::DemoGetMotorPosition1(Context& c, int motor)
{
    c.ierror = false;
    const MotorRow& m = c.model.motors[motor];
    const double cur = m.position;
    const double t = target[motor];
    const double T = traverseTime[motor];
    if (T == 0.0) {
        blank(c);
        IOWarning(c, QStringLiteral("DemoGetMotorPosition1"), QStringLiteral("Demo interface is not initialized yet"));
        return m.position;
    }
    // The travel of one polling interval. For example, limits 0..50000, a 0.5 s interval and a 25
    // s traverse give 1000 per read, so a full-range move takes 50 reads.
    const double step = (double(m.highLimit) - double(m.lowLimit)) * double(c.settings.RealTimeInterval) / T;

    if (!RealTimeIsWMotor(c, motor)) {
        // Clamping to the target lands the motor exactly on it, which the near-equality test in
        // DemoGetMotorStatus then reads as stopped.
        if (cur < t) return float(std::min(cur + step, t));
        if (cur > t) return float(std::max(cur - step, t));
        return m.position;
    }

    // The W rotation turns one way only; the real-time layer wraps it round.
    double next = cur;
    // Direction type 1 steps W downward and any other type upward. The step stops at the target
    // only when the previous simulated W was on the approaching side. A target behind the motor is
    // reached after the real-time layer's wrapW carries the reading past a limit.
    if (c.settings.RotationMotorDirectionType == 1) {
        if (cur != t) {
            next = cur - step;
            if (lastW > t && next < t) next = t;
        }
    } else {
        if (cur != t) {
            next = cur + step;
            if (lastW < t && next > t) next = t;
        }
    }
    // lastW holds the value before the real-time layer wraps it.
    lastW = float(next);
    return float(next);
}

void DemoInterface::DemoGetMotorPosition(Context& c, int motor, float& position)
{
    // On any error the caller's position is left untouched; RealTimeGetMotorPosition presets it
    // from the model.
    if (!needInit(c, "DemoGetMotorPosition")) return;
    const float p = DemoGetMotorPosition1(c, motor);
    if (c.ierror) return;
    position = p;
}

void DemoInterface::DemoGetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w)
{
    // An error on one axis skips the rest. Z and W are written only when the stage has that many
    // motors, so callers must preset them.
    if (!needInit(c, "DemoGetStageMotorPositions")) return;
    const Model& md = c.model;
    DemoGetMotorPosition(c, md.xMotor, x);
    if (c.ierror) return;
    DemoGetMotorPosition(c, md.yMotor, y);
    if (c.ierror) return;
    if (md.numberOfStageMotors >= 3) {
        DemoGetMotorPosition(c, md.zMotor, z);
        if (c.ierror) return;
    }
    if (md.numberOfStageMotors >= 4) DemoGetMotorPosition(c, md.wMotor, w);
}

void DemoInterface::DemoGetMotorStatus(Context& c, int motor, bool& stopped)
{
    if (!needInit(c, "DemoGetMotorStatus")) return;
    // Compared before the read: a motor reads stopped on the first poll after it arrived.
    stopped = MiscDifferenceIsSmall(c.model.motors[motor].position, target[motor], 0.00001);
    // A stopped W target is rounded to a whole index, in line with roundW on the real-time side.
    if (stopped && RealTimeIsWMotor(c, motor)) target[motor] = std::round(target[motor]);
    // This read advances the simulated motor one step and stores it in the model, so polling the
    // status alone drives the motion.
    RealTimeGetMotorPosition(c, motor);
}

void DemoInterface::DemoSetMotor(Context& c, int motor, float position)
{
    if (!needInit(c, "DemoSetMotor")) return;
    if (RealTimeIsWMotor(c, motor)) {
        // Only the first set of the W motor reaches its target; later sets return here.
        // RealTimeSetMotor has already written the model position before calling this.
        if (wSetOnce) return;
        wSetOnce = true;
    }
    target[motor] = position;
}

void DemoInterface::DemoStopAllMotors(Context& c)
{
    if (!needInit(c, "DemoStopAllMotors")) return;
    // Pinning each target to its last read position makes every motor read stopped on its next
    // status poll.
    for (int m = 1; m <= c.model.numberOfMotors(); ++m) target[m] = c.model.motors[m].position;
}

void DemoInterface::DemoSetOperatingMode(Context& c, int motor, int mode)
{
    if (!needInit(c, "DemoSetOperatingMode")) return;
    operatingMode[motor] = mode;
}

int DemoInterface::DemoGetOperatingMode(Context& c, int motor)
{
    if (!needInit(c, "DemoGetOperatingMode")) return 0;
    return operatingMode[motor];
}

float DemoInterface::DemoGetVelocity(Context& c, int motor)
{
    c.ierror = false;
    return velocity[motor];
}

// ---- counting and beam ---------------------------------------------------------------

float DemoInterface::DemoGetPositionFactor(Context& c, int motor, float onPeak, float twoD)
{
    const QString routine = QStringLiteral("DemoGetPositionFactor");
    if (!needInit(c, "DemoGetPositionFactor")) return 0.0f;
    const MotorRow& m = c.model.motors[motor];
    const double cur = m.position;
    const double P = onPeak;
    // Exactly on the peak the factor is 1 without computing a width.
    if (cur == P) return 1.0f;

    bool negative = false;
    // The size scale is taken relative to the 2d of crystal row 3 of the model.
    const double s = XraySizeScaleOf(m.lowLimit, m.highLimit, twoD, c.model.crystals[3].twoD, P, negative);
    if (negative) {
        blank(c);
        IOWarning(c, routine, QStringLiteral("Negative result prior to square root"));
        return 0.0f;
    }
    // A zero on-peak position or a missing reference crystal gives no usable scale either.
    if (s == 0.0 || !std::isfinite(s)) {
        blank(c);
        IOWarning(c, routine, QStringLiteral("Bad Position Factor"));
        return 0.0f;
    }
    // Peak width is scale * |highLimit| / 1000. Example: scale 1 and high limit 50000 give a width
    // of 50; a position 100 off peak gives q = 2, x = -2, and a factor of exp(-2) ≈ 0.135.
    const double width = s * std::fabs(double(m.highLimit)) / 1000.0;
    const double q = (cur - P) / width;
    const double x = -0.5 * q * q;
    // For |x| above 75, which is more than about 12.2 widths off peak (sqrt 150), the factor is 0.
    // The negated test also maps NaN to 0.
    if (!(std::fabs(x) <= 75.0)) return 0.0f;
    return float(std::exp(x));
}

void DemoInterface::DemoStartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row,
                                    const Sample& sample)
{
    if (!needInit(c, "DemoStartCounts")) return;
    // Presets are kept per scaler, but the total is kept per element row; DemoGetCounts must be
    // called with the same pair.
    presetTime[scaler] = countTime;
    presetMaxCounts[scaler] = maxCounts;

    double f = 1.0;
    // A row with no spectrometer motor counts its peak at full height.
    if (sample.motorNumbers[row] >= 1) {
        f = DemoGetPositionFactor(c, sample.motorNumbers[row], sample.onPeaks[row], sample.twoD[row]);
        if (c.ierror) return;
    }
    // Example: peak 9000 at factor 1 plus background 1000 gives 10000 cps. With equal beam
    // currents and a dead time of 2e-6 s, this becomes 10000 / 1.02 ≈ 9804 cps.
    double r = double(sample.demoPeak[row]) * f + sample.demoBackground[row];  // counts per second
    if (referenceBeamCurrent != 0.0f) r = r * sample.elementBeamCurrents[row] / referenceBeamCurrent;
    r = r / (1.0 + r * sample.deadtimes[row]);
    double n = r * countTime;
    // The noise spread grows with the square root of the count. For example, 10000 counts vary by
    // up to ±150 (0.5 * 100 * 3).
    if (noise) n += (random() - 0.5) * std::sqrt(std::max(n, 0.0)) * 3.0;
    // Negative totals, or any count with the beam off, become 0.
    if (n < 0.0 || !c.flags.beamOn) n = 0.0;
    totalCounts[row] = float(n);
}

// The time reported is the scaler's last count time plus one polling interval, so counts rise
// linearly poll by poll. Example: a total of 9804 over 10 s, a last time of 4 s and a 0.5 s
// interval give 4.5 s and 4411.8 counts. A zero preset finishes on the first poll with the full
// total.
bool DemoInterface::DemoGetCounts(Context& c, int scaler, int row, float& counts, float& elapsed)
{
    if (!needInit(c, "DemoGetCounts")) return false;
    const double preset = presetTime[scaler];
    const double t = double(c.rt.counting[scaler].lastCountTime) + double(c.settings.RealTimeInterval);
    double n = 0.0;
    if (preset != 0.0) n = double(totalCounts[row]) * t / preset;
    if (t >= preset) {
        elapsed = float(preset);
        counts = totalCounts[row];
        return true;
    }
    elapsed = float(t);
    counts = float(n);
    // The count also ends early once the prorated count reaches maxCounts. A maxCounts of 0 or
    // less ends it on the first poll, since totals are never negative.
    return n >= double(presetMaxCounts[scaler]);
}

void DemoInterface::DemoStopAllCounters(Context& c) { c.ierror = false; }

void DemoInterface::DemoStartFaraday(Context& c, float current)
{
    if (!needInit(c, "DemoStartFaraday")) return;
    // The same stored current serves both the Faraday and the absorbed readings.
    beamCurrent = current * c.settings.FaradayCountsToCurrentFactor;
}

void DemoInterface::DemoStartAbsorbed(Context& c, float current)
{
    if (!needInit(c, "DemoStartAbsorbed")) return;
    beamCurrent = current * c.settings.FaradayCountsToCurrentFactor;
}

bool DemoInterface::DemoGetFaraday(Context& c, float& current)
{
    if (!needInit(c, "DemoGetFaraday")) return false;
    double v = beamCurrent;
    // The noise amplitude is sqrt(current / 10000) / 2. For example, 100 nA reads within ±0.05.
    if (noise) v += (random() - 0.5) * std::sqrt(std::max(v, 0.0) / 10000.0);
    current = float(v);
    return true;
}

bool DemoInterface::DemoGetAbsorbed(Context& c, float& current)
{
    if (!needInit(c, "DemoGetAbsorbed")) return false;
    // The absorbed reading is a fixed 0.789 of the stored current (100 reads 78.9), with the same
    // kind of noise.
    double v = double(beamCurrent) * 0.789;
    if (noise) v += (random() - 0.5) * std::sqrt(std::max(v, 0.0) / 10000.0);
    current = float(v);
    return true;
}

void DemoInterface::DemoFaraday(Context& c, int /*mode*/)
{
    // The beam state is the beam-on flag, which RealTimeFaraday keeps.
    needInit(c, "DemoFaraday");
}

// ---- crystals, column, detectors ------------------------------------------------------------

void DemoInterface::DemoChangeCrystal(Context& c, int, const QString&)
{
    // Nothing to do: the crystal becomes current when its status reads true.
    needInit(c, "DemoChangeCrystal");
}

bool DemoInterface::DemoGetCrystalStatus(Context& c, int)
{
    if (!needInit(c, "DemoGetCrystalStatus")) return false;
    // The crystal reads as in place after one polling interval, or not in place when that wait
    // ends with the error flag set.
    MiscDelay(c, c.settings.RealTimeInterval);
    return !c.ierror;
}

void DemoInterface::DemoGetCrystalPosition(Context& c, int motor, QString& crystal)
{
    if (!needInit(c, "DemoGetCrystalPosition")) return;
    crystal = c.model.motors[motor].crystal;
}

void DemoInterface::DemoSetConditions(Context& c, float, float kilovolts, float current, float size)
{
    if (!needInit(c, "DemoSetConditions")) return;
    const Settings& s = c.settings;
    // The column cache records what was last applied, and each change costs its configured delay.
    // A kilovolt change marks the current as unknown (-1), which forces the current step; that in
    // turn marks the size, so a kilovolt change replays all three delays.
    if (s.OperatingVoltagePresent && (kilovolts != column.kilovolts || columnChoices(c).methodChanged)) {
        column.kilovolts = kilovolts;
        column.current = -1.0f;  // the current is sent again below
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set kilovolts = ") + MiscStr(kilovolts));
        MiscDelay(c, s.KilovoltChangeDelay);
        if (c.ierror) return;
    }
    if (s.BeamCurrentPresent && current != column.current) {
        column.current = current;
        column.size = -1.0f;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set beam current = ") + MiscStr(current));
        MiscDelay(c, s.BeamCurrentChangeDelay);
        if (c.ierror) return;
    }
    // forceSize re-applies an unchanged size.
    if (s.BeamSizePresent && (size != column.size || columnChoices(c).forceSize)) {
        column.size = size;
        if (c.flags.debugMode) IOWriteLog(c, QStringLiteral("Set beam size = ") + MiscStr(size));
        MiscDelay(c, s.BeamSizeChangeDelay);
        if (c.ierror) return;
    }
}

void DemoInterface::DemoSetColumnCondition(Context& c, float, float kilovolts, float current, float,
                                           const QString& condition)
{
    if (!needInit(c, "DemoSetColumnCondition")) return;
    const Settings& s = c.settings;
    if (!s.ColumnConditionPresent) return;
    // Quantities the column does not control count as unchanged.
    const double kvNow = s.OperatingVoltagePresent ? c.model.column.kilovolts : 0.0;
    const double kvWanted = s.OperatingVoltagePresent ? kilovolts : 0.0;
    const double iNow = s.BeamCurrentPresent ? c.model.column.beamCurrent : 0.0;
    const double iWanted = s.BeamCurrentPresent ? current : 0.0;
    // A drift beyond tolerance in kilovolts or current clears the cached condition, so even an
    // unchanged condition name is applied again below.
    if (!MiscDifferenceIsSmall(kvNow, kvWanted, s.OperatingVoltageTolerance) ||
        !MiscDifferenceIsSmall(iNow, iWanted, s.BeamCurrentTolerance))
        column.condition.clear();
    // The strings are compared exactly, as the column would take them.
    if (condition != column.condition || columnChoices(c).methodChanged) {
        MiscDelay(c, s.KilovoltChangeDelay);
        if (c.ierror) return;
        // The cache changes only after the wait succeeds, so an interrupted change is applied
        // again on the next call.
        column.condition = condition;
    }
}

void DemoInterface::DemoSetDetector(Context& c, int, int, int, int, int)
{
    needInit(c, "DemoSetDetector", kIsNotInitialized);
}

void DemoInterface::DemoSetTiltRotation(Context& c, float t, float r)
{
    if (!needInit(c, "DemoSetTiltRotation", kIsNotInitialized)) return;
    tilt = t;
    rotation = r;
}

void DemoInterface::DemoGetTiltRotation(Context& c, float& t, float& r)
{
    if (!needInit(c, "DemoGetTiltRotation", kIsNotInitialized)) return;
    t = tilt;
    r = rotation;
}

bool DemoInterface::DemoGetTiltRotationStatus(Context& c)
{
    // Reports ready exactly when the interface is initialised.
    return needInit(c, "DemoGetTiltRotationStatus", "Demonstration interface is not initalized");
}

void DemoInterface::DemoUpdateRemoteDisplay(Context& c) { c.ierror = false; }

void DemoInterface::DemoUpdateConversion(Context& c) { c.ierror = false; }
