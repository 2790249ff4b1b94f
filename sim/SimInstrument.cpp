/*
 * Turns a program's model into a description of the simulated instrument, then simulates that
 * instrument against an external clock. No thread advances its state: each public call first runs
 * update(), which carries the counts and the pending ends of crystal changes and peak searches up
 * to the present time, and only then reads or changes state. Motor moves are stored as start and
 * end times with a constant speed, and column changes as exponential settling, so any position or
 * value can be computed for any time. All randomness comes from one generator seeded from the
 * options.
 */
#include "sim/SimInstrument.h"

#include "config/Model.h"
#include "config/Settings.h"

#include <algorithm>
#include <cmath>

// ============================================================================
// Description

const SimDescription::Crystal* SimDescription::crystal(const QString& name) const
{
    // The first crystal whose trimmed name matches, ignoring letter case; null when none does.
    for (const Crystal& c : crystals)
        if (c.name.trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

SimDescription SimDescribe(const Model& model, const Settings& settings)
{
    SimDescription d;
    d.fixedSpecs = model.numberOfFixedSpecs;
    d.tunableSpecs = model.numberOfTunableSpecs;
    d.stageMotors = model.numberOfStageMotors;
    // The model's tables are 1-based, so index 0 is skipped.
    for (int i = 1; i <= model.numberOfCrystalTypes; ++i) {
        const CrystalRow& r = model.crystals[size_t(i)];
        d.crystals.push_back({r.name.trimmed(), r.twoD, r.k});
    }
    // With three or more crystals the third one's 2d is the reference, else the first one's; with
    // none the default of 1.0 stays.
    if (!d.crystals.empty()) d.reference2d = d.crystals[d.crystals.size() >= 3 ? 2 : 0].twoD;
    for (int m = 1; m <= model.numberOfMotors(); ++m) {
        const MotorRow& r = model.motors[size_t(m)];
        SimDescription::Motor mo;
        mo.label = r.label.trimmed();
        mo.low = r.lowLimit;
        mo.high = r.highLimit;
        mo.stepsPerUnit = r.stepsPerUnit;
        mo.unitFactor = r.unitConversion;
        // The start is clamped into the range whichever of the two limits is larger, e.g. limits
        // 100 and 0 with position 120 give 100.
        mo.start = std::clamp(double(r.position), double(std::min(r.lowLimit, r.highLimit)),
                              double(std::max(r.lowLimit, r.highLimit)));
        mo.spectrometer = model.isSpectrometerMotor(m);
        d.motors.push_back(mo);
    }
    d.phaMaxVolts = model.limits.phaVoltageLimit;
    for (int s = 1; s <= model.numberOfScalers(); ++s) {
        const ScalerRow& r = model.scalers[size_t(s)];
        SimDescription::Spectrometer sp;
        sp.label = r.label.trimmed();
        // Fixed scalers get motor 0, which the rest of the code takes to mean "no motor".
        sp.motor = model.isTunableScaler(s) ? model.motorOfScaler(s) : 0;
        // At most MAXCRYS slots are read, and blank slots are skipped, so positions in the list
        // close up.
        for (int i = 1; i <= std::min(r.numberOfCrystals, MAXCRYS); ++i)
            if (!r.crystals[size_t(i)].trimmed().isEmpty()) sp.crystals << r.crystals[size_t(i)].trimmed();
        // The first mounted crystal is the default; for a tunable spectrometer, a mounted crystal
        // matching the one recorded on its motor takes its place.
        sp.crystal = sp.crystals.isEmpty() ? QString() : sp.crystals.first();
        if (sp.motor > 0)
            for (const QString& c : sp.crystals)
                if (c.compare(model.motors[size_t(sp.motor)].crystal.trimmed(), Qt::CaseInsensitive) == 0) sp.crystal = c;
        sp.deadtime = r.deadtime;
        // Each analyser setting is the raw value times its factor, which gives it in the
        // hardware's units.
        sp.pha.baseline = double(r.phaBaseline) * r.phaBaselineFactor;
        sp.pha.window = double(r.phaWindow) * r.phaWindowFactor;
        sp.pha.gain = double(r.phaGain) * r.phaGainFactor;
        sp.pha.bias = double(r.phaBias) * r.phaBiasFactor;
        // A gain that is not positive would make a useless reference, so 1.0 stands in.
        sp.pha.referenceGain = sp.pha.gain > 0 ? sp.pha.gain : 1.0;
        sp.pha.referenceBias = sp.pha.bias;
        sp.pha.maxVolts = d.phaMaxVolts;
        // The detector's calibration: the default line of the first crystal
        // (a fixed spectrometer: its own line) at 4 V with the default settings.
        double keV = 0.0;
        // A fixed spectrometer is calibrated on its own element and line; a tunable one on the
        // line of its first mounted crystal's crystal table row.
        if (sp.motor == 0) {
            sp.fixedZ = SimAtomicNumber(r.fixedElement);
            sp.fixedLine = SimLineMacro(r.fixedXray);
            if (sp.fixedZ > 0 && sp.fixedLine != 0) keV = SimLineEnergy(sp.fixedZ, sp.fixedLine);
        } else if (!sp.crystals.isEmpty()) {
            for (int i = 1; i <= model.numberOfCrystalTypes; ++i) {
                const CrystalRow& c = model.crystals[size_t(i)];
                if (c.name.trimmed().compare(sp.crystals.first(), Qt::CaseInsensitive) != 0) continue;
                const int z = SimAtomicNumber(c.element);
                const int line = SimLineMacro(c.xray);
                if (z > 0 && line != 0) keV = SimLineEnergy(z, line);
                // Only the first crystal row with the matching name is used, whether or not it
                // yields an energy.
                break;
            }
        }
        // For example, a line at 8 keV gives 0.5 V per keV so that it sits at 4 V; when no energy
        // was found the scale stays at 1 V per keV.
        sp.pha.voltsPerKeV = keV > 0 ? 4.0 / keV : 1.0;
        d.spectrometers.push_back(sp);
    }
    d.kilovolts = model.column.kilovolts;
    d.beamCurrent = model.column.beamCurrent;
    d.beamSize = model.column.beamSize;
    d.takeoff = model.column.takeoff;
    (void)settings;
    return d;
}

// ============================================================================
// Instrument

double SimInstrument::Settling::at(double t) const
{
    // Before the start, or with no time constant, the value is a step: from until start, to after
    // it.
    if (t <= start || tau <= 0.0) return t <= start ? from : to;
    // For example, from 10 to 20 with tau 5, five seconds after the start this gives 20 − 10·e^−1
    // ≈ 16.3.
    return to + (from - to) * std::exp(-(t - start) / tau);
}

SimInstrument::SimInstrument(SimDescription description, SimSample sample, SimOptions options,
                             std::function<double()> clock)
    : d_(std::move(description)), sample_(std::move(sample)), o_(options), clock_(std::move(clock)), rng_(options.seed)
{
    // The clock is read once; t0_ anchors the drift's phase.
    t0_ = lastUpdate_ = clock_();
    // Both state vectors are sized like the description's 1-based vectors, so index 0 is unused.
    motor_.resize(d_.motors.size());
    for (size_t m = 1; m < d_.motors.size(); ++m) {
        motor_[m].from = motor_[m].to = d_.motors[m].start;
        motor_[m].start = motor_[m].end = t0_;
    }
    spec_.resize(d_.spectrometers.size());
    for (size_t s = 1; s < d_.spectrometers.size(); ++s) {
        spec_[s].pha = d_.spectrometers[s].pha;
        spec_[s].crystal = d_.spectrometers[s].crystal;
    }
    // From equals to, so the column starts settled at the described values.
    kilovolts_ = {d_.kilovolts, d_.kilovolts, t0_, o_.kilovoltSettleSeconds};
    current_ = {d_.beamCurrent, d_.beamCurrent, t0_, o_.currentSettleSeconds};
    size_ = {d_.beamSize, d_.beamSize, t0_, o_.sizeSettleSeconds};
    // The drift's phase comes from the seeded generator, so the same seed gives the same drift.
    driftPhase_ = std::uniform_real_distribution<double>(0.0, 2.0 * M_PI)(rng_);
}

int SimInstrument::motorByLabel(const QString& label) const
{
    // Labels were trimmed when the description was built, so only the argument needs trimming.
    for (size_t m = 1; m < d_.motors.size(); ++m)
        if (d_.motors[m].label.compare(label.trimmed(), Qt::CaseInsensitive) == 0) return int(m);
    return 0;
}

double SimInstrument::speedOf(int m) const
{
    const SimDescription::Motor& mo = d_.motors[size_t(m)];
    // A motor's own travel time wins; otherwise the options' time for its kind is used.
    const double travel = mo.travelSeconds > 0.0 ? mo.travelSeconds
                          : mo.spectrometer      ? o_.spectrometerTravelSeconds
                                                 : o_.stageTravelSeconds;
    // Speed is the full range over the travel time, e.g. a range of 60000 in 30 s gives 2000 units
    // per second; the floor of 1e-6 s keeps the division finite.
    return std::fabs(mo.high - mo.low) / std::max(1e-6, travel);
}

double SimInstrument::physicalAt(int m, double t) const
{
    // Motion is linear at the motor's speed, and end was computed from that same speed, so the
    // position reaches to exactly at end.
    const MotorState& s = motor_[size_t(m)];
    if (t >= s.end) return s.to;
    if (t <= s.start) return s.from;
    const double v = speedOf(m) * (t - s.start);
    return s.to > s.from ? s.from + v : s.from - v;
}

SimOptics SimInstrument::optics(int s) const
{
    SimOptics o;
    const int m = d_.motorOfSpectrometer(s);
    o.reference2d = d_.reference2d;
    // A fixed spectrometer has no motor, so its unit factor is 1.
    o.unitFactor = m > 0 ? d_.motors[size_t(m)].unitFactor : 1.0;
    // An unknown crystal leaves 2d and k at the SimOptics defaults.
    if (const SimDescription::Crystal* c = d_.crystal(spec_[size_t(s)].crystal)) {
        o.twoD = c->twoD;
        o.k = c->k;
    }
    return o;
}

const std::vector<SimEmission>& SimInstrument::emission(double kilovolts)
{
    // The lines are recomputed only when the voltage moves by more than 5 V·10^-3 from the cached
    // one; the initial −1 forces the first computation.
    if (std::fabs(kilovolts - emissionKilovolts_) > 0.005) {
        emission_ = SimEmissionLines(sample_, kilovolts, d_.takeoff);
        emissionKilovolts_ = kilovolts;
    }
    return emission_;
}

double SimInstrument::beamAt(double t) const
{
    // The beam current swings sinusoidally around its settled value, by ±0.5% over 1200 s with the
    // default options; the result is never negative.
    const double drift = 1.0 + o_.driftAmplitude * std::sin(2.0 * M_PI * (t - t0_) / o_.driftPeriodSeconds + driftPhase_);
    return std::max(0.0, current_.at(t) * drift);
}

bool SimInstrument::beamOnAt() const
{
    // Cup and blanking always win; with auto-blank the beam reaches the sample only while some
    // count runs.
    if (faradayIn_ || blanked_) return false;
    if (!autoBlank_) return true;
    for (size_t s = 1; s < spec_.size(); ++s)
        if (spec_[s].countActive) return true;
    return false;
}

double SimInstrument::ratePerNa(int s, double physical)
{
    const SpecState& st = spec_[size_t(s)];
    // No counts at all while a crystal change is pending.
    if (st.changeEnd >= 0.0) return 0.0;  // the crystal is on its way
    const double kv = kilovolts_.at(now());
    const std::vector<SimEmission>& lines = emission(kv);
    const SimDescription::Spectrometer& sp = d_.spectrometers[size_t(s)];
    // A fixed spectrometer sees only its own element's line, through the analyser's window, with
    // nothing depending on position.
    if (sp.motor == 0) {
        double rate = 0.0;
        for (const SimEmission& l : lines)
            if (l.z == sp.fixedZ && l.line == sp.fixedLine) rate += l.cpsPerNa * SimPhaPass(st.pha, l.keV);
        return rate * 1.005;  // a little continuum under the line
    }
    return SimRatePerNa(lines, sample_, kv, optics(s), st.pha, physical);
}

double SimInstrument::rateAt(int s, double t)
{
    if (!beamOnAt()) return 0.0;
    const int m = d_.motorOfSpectrometer(s);
    const double truth = beamAt(t) * ratePerNa(s, m > 0 ? physicalAt(m, t) : 0.0);
    // Dead time turns the true rate into the measured one: 100000 cps with 1 µs gives 100000/1.1 ≈
    // 90909 cps.
    return truth / (1.0 + truth * d_.spectrometers[size_t(s)].deadtime);
}

double SimInstrument::poisson(double mean)
{
    // The negated test also catches NaN, which yields zero counts.
    if (!(mean > 0.0)) return 0.0;
    // Above 10^7 a rounded normal draw with the same mean and variance is used, clamped at zero.
    if (mean > 1e7) return std::max(0.0, std::round(std::normal_distribution<double>(mean, std::sqrt(mean))(rng_)));
    return double(std::poisson_distribution<long long>(mean)(rng_));
}

double SimInstrument::noise() { return std::normal_distribution<double>(0.0, o_.readingNoise)(rng_); }

void SimInstrument::update()
{
    const double t = now();
    // A clock that has gone back leaves the state untouched.
    if (t < lastUpdate_) return;
    for (size_t s = 1; s < spec_.size(); ++s) {
        SpecState& st = spec_[s];
        if (st.countActive) {
            const double end = st.countStart + st.preset;
            const double b = std::min(t, end);
            if (b > st.countedTo) {
                // The interval since the last update, cut at the preset's end, gets one Poisson
                // draw at the rate of its midpoint.
                st.counts += poisson(rateAt(int(s), 0.5 * (st.countedTo + b)) * (b - st.countedTo));
                st.countedTo = b;
            }
        }
    }
    // State changes run only after the counts through t have been added, so a count that ends now
    // still gets its last interval.
    for (size_t s = 1; s < spec_.size(); ++s) {
        SpecState& st = spec_[s];
        if (st.countActive && t >= st.countStart + st.preset) st.countActive = false;
        if (st.changeEnd >= 0.0 && t >= st.changeEnd) {
            st.crystal = st.nextCrystal;
            st.changeEnd = -1.0;
        }
        if (st.searching && t >= st.searchEnd) {
            st.searching = false;
            const int m = d_.motorOfSpectrometer(int(s));
            MotorState& ms = motor_[size_t(m)];
            // The move to the found peak is dated from the search's end and not from now, so a
            // late update still finds the motor where it would be.
            ms.from = physicalAt(m, st.searchEnd);
            ms.to = st.searchResult;
            ms.start = st.searchEnd;
            ms.end = st.searchEnd + std::fabs(ms.to - ms.from) / speedOf(m);
            ms.limitHit = false;
        }
    }
    lastUpdate_ = t;
}

// ---- motors ----------------------------------------------------------------------------

void SimInstrument::moveMotor(int m, double target)
{
    // Pending counts and state changes are brought up to now before the move replaces the motor's
    // timing.
    update();
    const double t = now();
    const SimDescription::Motor& mo = d_.motors[size_t(m)];
    MotorState& s = motor_[size_t(m)];
    // The reported target is turned into a physical one and rounded to whole steps: 10 steps per
    // unit turn 1.234 into 1.2.
    double to = target - s.offset;
    if (mo.stepsPerUnit > 0) to = std::round(to * mo.stepsPerUnit) / mo.stepsPerUnit;
    // The limit switches sit a margin beyond each limit: a range of 0–100 gives 0.5, so a target
    // of 102 stops at 100.5 and sets limitHit.
    const double margin = o_.limitSwitchMargin * std::fabs(mo.high - mo.low);
    const double lo = std::min(mo.low, mo.high) - margin, hi = std::max(mo.low, mo.high) + margin;
    s.limitHit = to < lo || to > hi;
    to = std::clamp(to, lo, hi);
    s.from = physicalAt(m, t);
    s.to = to;
    s.start = t;
    s.end = t + std::fabs(to - s.from) / speedOf(m);
    // A move of a spectrometer motor clears that spectrometer's last error.
    if (mo.spectrometer) spec_[size_t(d_.spectrometerOfMotor(m))].error = NoError;
}

double SimInstrument::physicalPosition(int m)
{
    update();
    return physicalAt(m, now());
}

double SimInstrument::motorPosition(int m) { return physicalPosition(m) + motor_[size_t(m)].offset; }

bool SimInstrument::motorMoving(int m)
{
    update();
    return now() < motor_[size_t(m)].end;
}

int SimInstrument::motorError(int m)
{
    update();
    const MotorState& s = motor_[size_t(m)];
    // The limit switch reports only once the move has ended.
    return s.limitHit && now() >= s.end ? LimitSwitch : NoError;
}

void SimInstrument::setMotorPosition(int m, double position)
{
    update();
    MotorState& s = motor_[size_t(m)];
    const double t = now();
    // The motor stops where it is, and the offset makes it report the declared position: physical
    // 10 declared as 0 gives offset −10.
    s.from = s.to = physicalAt(m, t);
    s.start = s.end = t;
    s.limitHit = false;
    s.offset = position - s.from;
}

// ---- spectrometers --------------------------------------------------------------------------

QString SimInstrument::crystal(int s)
{
    update();
    return spec_[size_t(s)].crystal;
}

bool SimInstrument::changeCrystal(int s, const QString& name)
{
    update();
    SpecState& st = spec_[size_t(s)];
    for (const QString& c : d_.spectrometers[size_t(s)].crystals) {
        if (c.compare(name.trimmed(), Qt::CaseInsensitive) != 0) continue;
        st.error = NoError;
        // The mounted spelling is stored; update() swaps it in once crystalChangeSeconds have
        // passed.
        st.nextCrystal = c;
        st.changeEnd = now() + o_.crystalChangeSeconds;
        return true;
    }
    // A name that is not mounted sets NotMounted and leaves any pending change alone.
    st.error = NotMounted;
    return false;
}

bool SimInstrument::crystalChanging(int s)
{
    update();
    return spec_[size_t(s)].changeEnd >= 0.0;
}

void SimInstrument::startCount(int s, double presetSeconds)
{
    update();
    SpecState& st = spec_[size_t(s)];
    // A preset of zero or less starts no count but still clears the counts and the error.
    st.countActive = presetSeconds > 0.0;
    st.countStart = st.countedTo = now();
    st.preset = std::max(0.0, presetSeconds);
    st.counts = 0.0;
    st.error = NoError;
}

bool SimInstrument::counting(int s)
{
    update();
    return spec_[size_t(s)].countActive;
}

double SimInstrument::countElapsed(int s)
{
    update();
    const SpecState& st = spec_[size_t(s)];
    // Elapsed time runs only up to the last update, never past the preset's end.
    return st.countedTo - st.countStart;
}

double SimInstrument::counts(int s)
{
    update();
    const SpecState& st = spec_[size_t(s)];
    const double elapsed = st.countedTo - st.countStart;
    if (st.deadtimeCorrection <= 0.0 || elapsed <= 0.0) return st.counts;
    // The loss is the measured rate times the correction: 9000 counts in 1 s with 10 µs give 0.09,
    // so 9000/0.91 ≈ 9890; at a loss of 0.95 or more the raw counts are returned.
    const double loss = st.counts / elapsed * st.deadtimeCorrection;
    return loss < 0.95 ? st.counts / (1.0 - loss) : st.counts;
}

void SimInstrument::startPeakSearch(int s)
{
    update();
    SpecState& st = spec_[size_t(s)];
    const int m = d_.motorOfSpectrometer(s);
    // A fixed spectrometer has no motor and cannot search.
    if (m <= 0) return;
    const double t = now();
    const double centre = physicalAt(m, t);
    const SimDescription::Motor& mo = d_.motors[size_t(m)];
    // The scan spans three line widths either side of the present position; without a usable
    // width, 1/200 of the range is used.
    double half = 3.0 * SimWidthAt(optics(s), centre);
    if (!(half > 0.0)) half = std::fabs(mo.high - mo.low) / 200.0;
    const int n = std::max(5, o_.peakSearchPoints);
    // With n points the step puts the ends at centre ± half: 15 points and half 0.7 give a step of
    // 0.1.
    const double step = 2.0 * half / (n - 1);
    std::vector<double> counts(static_cast<size_t>(n));
    // The scan is counted now, at the beam of the moment; the controller
    // reports it finished once the scan's time has passed.
    const double truthScale = beamOnAt() ? beamAt(t) : 0.0;
    for (int i = 0; i < n; ++i) {
        const double truth = truthScale * ratePerNa(s, centre - half + i * step);
        counts[size_t(i)] = poisson(truth / (1.0 + truth * d_.spectrometers[size_t(s)].deadtime) * o_.peakSearchDwell);
    }
    const size_t best = size_t(std::max_element(counts.begin(), counts.end()) - counts.begin());
    double result = centre - half + double(best) * step;
    // A best point under 10 counts counts as no peak, and the motor then stays where it is.
    if (counts[best] < 10.0) {
        st.error = NoPeak;
        result = centre;
    } else {
        st.error = NoError;
        // Away from the scan's ends, a parabola through the best point and its neighbours refines
        // it; a=50, b=100, c=70 give den −80 and a shift of 0.125 step.
        if (best > 0 && best + 1 < counts.size()) {
            const double a = counts[best - 1], b = counts[best], c = counts[best + 1];
            const double den = a - 2.0 * b + c;
            if (den < 0.0) result += 0.5 * (a - c) / den * step;
        }
    }
    st.searchPositions.clear();
    // The positions are stored as reported, with the offset added.
    for (int i = 0; i < n; ++i) st.searchPositions.push_back(centre - half + i * step + motor_[size_t(m)].offset);
    st.searchCounts = counts;
    st.searching = true;
    // The result is clamped to the limits themselves, without the switch margin.
    st.searchResult = std::clamp(result, std::min(mo.low, mo.high), std::max(mo.low, mo.high));
    // The search ends after each point's dwell plus the time to cross the scan once; update() then
    // starts the move to the result.
    st.searchEnd = t + n * o_.peakSearchDwell + 2.0 * half / speedOf(m);
}

void SimInstrument::peakSearchPoints(int s, std::vector<double>& positions, std::vector<double>& counts) const
{
    positions = spec_[size_t(s)].searchPositions;
    counts = spec_[size_t(s)].searchCounts;
}

bool SimInstrument::peakSearching(int s)
{
    update();
    return spec_[size_t(s)].searching;
}

int SimInstrument::spectrometerError(int s)
{
    update();
    // The spectrometer's own error comes first, then its motor's limit switch.
    if (spec_[size_t(s)].error != NoError) return spec_[size_t(s)].error;
    const int m = d_.motorOfSpectrometer(s);
    return m > 0 ? motorError(m) : NoError;
}

bool SimInstrument::spectrometerBusy(int s)
{
    update();
    const SpecState& st = spec_[size_t(s)];
    const int m = d_.motorOfSpectrometer(s);
    return st.countActive || st.searching || st.changeEnd >= 0.0 || (m > 0 && now() < motor_[size_t(m)].end);
}

void SimInstrument::stopAll()
{
    update();
    const double t = now();
    // Each motor is frozen at its present position, with no limit flag changed.
    for (size_t m = 1; m < motor_.size(); ++m) {
        MotorState& s = motor_[m];
        s.from = s.to = physicalAt(int(m), t);
        s.start = s.end = t;
    }
    stopCounters();
    // Ending the searches this way means update() never starts their moves to the peak.
    for (size_t s = 1; s < spec_.size(); ++s) spec_[s].searching = false;
}

void SimInstrument::stopCounters()
{
    update();
    // Counts and elapsed time are kept; only the counting stops.
    for (size_t s = 1; s < spec_.size(); ++s) spec_[s].countActive = false;
}

// ---- beam and column -------------------------------------------------------------------------

void SimInstrument::setFaradayIn(bool in)
{
    update();
    faradayIn_ = in;
}

void SimInstrument::setBlanked(bool blanked)
{
    update();
    blanked_ = blanked;
}

void SimInstrument::setAutoBlank(bool on)
{
    update();
    autoBlank_ = on;
}

bool SimInstrument::beamOnSample()
{
    update();
    return beamOnAt();
}

double SimInstrument::beamCurrent()
{
    update();
    return beamAt(now());
}

double SimInstrument::faradayReading()
{
    update();
    // With the cup out the reading is small positive noise.
    if (!faradayIn_) return std::fabs(noise()) * 0.01;
    return beamAt(now()) * (1.0 + noise());
}

double SimInstrument::absorbedReading()
{
    update();
    if (!beamOnAt()) return std::fabs(noise()) * 0.01;
    // Part of the beam is backscattered, so the sample takes beam × (1 − backscatter).
    return beamAt(now()) * (1.0 - sample_.backscatter()) * (1.0 + noise());
}

void SimInstrument::setColumn(double kilovolts, double beamCurrent, double beamSize)
{
    update();
    const double t = now();
    auto change = [t](Settling& s, double value) {
        // An unchanged target leaves its settling running; a new one settles from the value at
        // this moment.
        if (value == s.to) return;
        s = {s.at(t), value, t, s.tau};
    };
    change(kilovolts_, kilovolts);
    change(current_, beamCurrent);
    change(size_, beamSize);
}

double SimInstrument::kilovolts()
{
    update();
    return kilovolts_.at(now());
}

double SimInstrument::beamSize()
{
    update();
    return size_.at(now());
}

double SimInstrument::measuredRate(int s)
{
    update();
    return rateAt(s, now());
}

QString SimInstrument::stateText()
{
    update();
    const double t = now();
    QString beam;
    // The cup is reported before blanking, and blanking before auto-blank.
    if (faradayIn_) beam = QStringLiteral("blanked (Faraday cup in)");
    else if (blanked_) beam = QStringLiteral("blanked");
    else if (!beamOnAt()) beam = QStringLiteral("blanked (auto-blank)");
    else beam = QStringLiteral("on the sample");
    QString text = QStringLiteral("beam %1, auto-blank %2, %3 kV, %4 nA;")
                       .arg(beam, autoBlank_ ? QStringLiteral("on") : QStringLiteral("off"))
                       .arg(kilovolts_.at(t), 0, 'f', 1)
                       .arg(beamAt(t), 0, 'f', 2);
    for (size_t m = 1; m < motor_.size(); ++m)
        text += QStringLiteral(" %1 %2").arg(d_.motors[m].label).arg(physicalAt(int(m), t) + motor_[m].offset, 0, 'f', 4);
    for (size_t s = 1; s < spec_.size(); ++s)
        if (d_.spectrometers[s].motor > 0)
            text += QStringLiteral(" %1:%2").arg(d_.spectrometers[s].label, spec_[s].crystal);
    return text;
}
