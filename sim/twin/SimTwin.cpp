/*
 * Answers the program's instrument calls from an in-process simulated instrument instead of
 * hardware, and keeps a tally of how the script's time was spent. InitInterface must come first.
 * It derives travel times and duration notes with SimTwinTimesOf, builds the SimInstrument on the
 * context's clock and sizes the per-motor and per-spectrometer state. The calls that reach the
 * simulator check ready and otherwise only warn. Each of those calls books the time since the
 * previous booking to what the twin was doing then, through a Booking guard on entry and exit. For
 * interface type 0, motor status and counts are stepped per poll, matching that instrument's own
 * arithmetic.
 */
#include "sim/twin/SimTwin.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "sim/drivers/SimInProcess.h"
#include "xray/Sample.h"

#include <algorithm>
#include <cmath>

// Sets each motor's full-range travel time and sorts the duration notes into known (from the
// configuration) and guessed, by interface type.
SimTwinTimes SimTwinTimesOf(const Model& model, const Settings& settings)
{
    SimTwinTimes t;
    // Indexed by motor number from 1, so slot 0 is unused; a motor left at 0 has no time set here.
    t.travelSeconds.assign(size_t(model.numberOfMotors()) + 1, 0.0);
    t.known << QStringLiteral("count times (the acquisition setup and the script's own values)")
            << QStringLiteral("column waits (KilovoltChangeDelay, BeamCurrentChangeDelay and BeamSizeChangeDelay of "
                              "MIRANTEX.INI, after each change)")
            << QStringLiteral("the polling interval (RealTimeInterval of MIRANTEX.INI)");
    const QString crystals = QStringLiteral("crystal changes (%1 s each)");
    switch (model.interfaceType) {
    case 0:
        // The demonstration instrument: every motor crosses its range in 25 s,
        // a crystal change lasts one polling interval.
        for (int m = 1; m <= model.numberOfMotors(); ++m) t.travelSeconds[size_t(m)] = 25.0;
        t.options.crystalChangeSeconds = settings.RealTimeInterval;
        t.stoppedOnTheNextPoll = true;
        t.countsByPolls = true;
        t.known << QStringLiteral("motor speeds (the demonstration instrument's own: each motor crosses its range in 25 s)")
                << crystals.arg(t.options.crystalChangeSeconds) + QStringLiteral(" (the demonstration instrument's own)");
        break;
    case 1: {
        // The DCX boards run at the velocity of MOTORS.DAT (steps per second).
        for (int m = 1; m <= model.numberOfMotors(); ++m) {
            const MotorRow& r = model.motors[size_t(m)];
            // Velocity in steps per second divided by steps per unit gives units per second. With
            // 2000 steps/s and 100 steps/unit that is 20 units/s, and limits of -50 and 150 give
            // 200 / 20 = 10 s. The max with 1e-9 keeps a zero steps-per-unit from dividing by
            // zero, and a non-positive speed leaves the time at 0.
            const double unitsPerSecond = r.dcx[6] / std::max(1e-9, double(std::fabs(r.stepsPerUnit)));
            if (unitsPerSecond > 0.0)
                t.travelSeconds[size_t(m)] = std::fabs(double(r.highLimit) - double(r.lowLimit)) / unitsPerSecond;
        }
        t.known << QStringLiteral("motor speeds (the velocity of MOTORS.DAT, \"DCX Parameter 6\", in steps per second)");
        // This interface keeps the options' default crystal change time, so it is listed as a
        // guess.
        t.guessed << crystals.arg(t.options.crystalChangeSeconds);
        break;
    }
    default:
        t.guessed << QStringLiteral("motor speeds (the description files do not say how fast this instrument's motors run: "
                                    "the twin takes %1 s for a spectrometer and %2 s for a stage axis across the whole range)")
                         .arg(t.options.spectrometerTravelSeconds)
                         .arg(t.options.stageTravelSeconds)
                  << crystals.arg(t.options.crystalChangeSeconds);
        break;
    }
    // These two guesses are added for every interface type.
    t.guessed << QStringLiteral("the number of steps of every peak centering, alignment and calibration, and whether a "
                                "peak is found at all (they depend on where the peaks really lie, on the sample and on "
                                "counting noise: the twin counts a simulated sample, standard 114 of STANDARD.MDB or "
                                "else iron oxide)")
              << QStringLiteral("the instrument's own overheads (communication, acceleration, settling), which the twin "
                                "does not model");
    (void)settings;
    return t;
}

SimTwinBackend::SimTwinBackend() = default;

// ---- the tally ----------------------------------------------------------------------------

class SimTwinBackend::Booking {
public:
    // Booking on entry closes the span up to the call under the previous state. Booking on exit
    // books the call's own span under the state it started in, then records the state after the
    // call, so a move the call starts counts as moving from then on.
    Booking(SimTwinBackend& b, Context& c) : b_(b), c_(c) { b_.book(c_); }
    ~Booking() { b_.book(c_); }

private:
    SimTwinBackend& b_;
    Context& c_;
};

SimTwinBackend::Doing SimTwinBackend::doing(Context& c)
{
    const Flags& f = c.flags;
    // Peak, scan, PHA scan and calibration flags win over anything the simulator is doing.
    if (f.peaking || f.wavescan || f.phaScanning || f.calibrating) return Doing::PeakScan;
    if (!sim_) return Doing::Other;
    for (int m = 1; m <= sim_->motorCount(); ++m)
        if (sim_->motorMoving(m)) return Doing::Moving;
    bool counting = false;
    for (int s = 1; s <= sim_->spectrometerCount(); ++s) {
        // Crystal changes and the instrument's own peak searches are booked as moves.
        if (sim_->crystalChanging(s) || sim_->peakSearching(s)) return Doing::Moving;
        // A count the polls still treat as open counts even after the simulator has finished it;
        // the size check skips spectrometers beyond polled_.
        counting = counting || sim_->counting(s) || (size_t(s) < polled_.size() && polled_[size_t(s)].open);
    }
    return counting ? Doing::Counting : Doing::Other;
}

void SimTwinBackend::book(Context& c)
{
    const double now = c.clock().now();
    // A negative bookedTo_ means nothing has been booked yet. Spans count only when the script was
    // running at the previous booking, which keeps start-up and shutdown out of the tally. For
    // example, a booking at 10.0 while moving followed by one at 12.5 adds 2.5 to moving.
    if (bookedTo_ >= 0.0 && now > bookedTo_ && scriptWasRunning_) {
        const double span = now - bookedTo_;
        switch (doing_) {
        case Doing::Moving: tally_.moving += span; break;
        case Doing::Counting: tally_.counting += span; break;
        case Doing::Column: tally_.column += span; break;
        case Doing::PeakScan: tally_.peakScan += span; break;
        // Other is not tallied; the report derives it as the remainder.
        case Doing::Other: break;
        }
    }
    bookedTo_ = now;
    doing_ = doing(c);
    scriptWasRunning_ = c.flags.scriptRunning;
}

// ---- common --------------------------------------------------------------------------------

bool SimTwinBackend::ready(Context& c, const char* routine)
{
    // Cleared first so an error from an earlier call does not read as this call's failure.
    c.ierror = false;
    if (sim_) return true;
    IOWarning(c, QString::fromLatin1(routine), QStringLiteral("The simulated twin is not initialized"));
    return false;
}

// A failure leaves the beam off the sample before it is reported.
void SimTwinBackend::fail(Context& c, const QString& routine, const QString& text)
{
    // Faraday runs first because its ready check clears c.ierror; warning afterwards keeps
    // whatever error state the warning leaves.
    Faraday(c, 1);
    IOWarning(c, routine, text);
}

// Motor numbers are shifted past the fixed spectrometers: with 2 fixed spectrometers, motor 3 is
// spectrometer 5.
int SimTwinBackend::spectrometerOf(Context& c, int motor) const { return c.model.numberOfFixedSpecs + motor; }

void SimTwinBackend::InitInterface(Context& c)
{
    c.ierror = false;
    times_ = SimTwinTimesOf(c.model, c.settings);
    SimDescription d = SimDescribe(c.model, c.settings);
    // The travel times chosen above replace the description's; the loop stops at the shorter of
    // the two lists.
    for (size_t m = 1; m < d.motors.size() && m < times_.travelSeconds.size(); ++m)
        d.motors[m].travelSeconds = times_.travelSeconds[m];
    // The simulator reads time through the context's clock, so the context must outlive it.
    sim_ = std::make_shared<SimInstrument>(d, SimProgramSample(c.paths.programDir), times_.options,
                                           [&c] { return c.clock().now(); });
    sim_->setAutoBlank(false);
    // These three are sized count + 1 so they can be indexed by number from 1.
    maxCounts_.assign(size_t(sim_->spectrometerCount()) + 1, 0);
    polled_.assign(size_t(sim_->spectrometerCount()) + 1, Polled{});
    travel_.assign(size_t(sim_->motorCount()) + 1, Travel{});
    column_ = Column{};
    // Reset so the booking right after only sets the starting point and adds nothing.
    bookedTo_ = -1.0;
    book(c);
    IOWriteLog(c, QStringLiteral("Simulated twin of the ") + QString::number(c.model.interfaceType) +
                      QStringLiteral(" interface initialized (preflight: nothing is sent to the instrument)"));
}

void SimTwinBackend::CloseInterface(Context& c)
{
    c.ierror = false;
    // Books the last span before the twin stops.
    book(c);
    IOWriteLog(c, QStringLiteral("Simulated twin closed"));
}

// ---- motors ----------------------------------------------------------------------------------

void SimTwinBackend::MoveMotor(Context& c, int motor, float target)
{
    if (!ready(c, "TwinMoveMotor")) return;
    Booking b(*this, c);
    sim_->moveMotor(motor, target);
    if (size_t(motor) < travel_.size())
        travel_[size_t(motor)] = Travel{std::fabs(double(target) - double(c.model.motors[size_t(motor)].position)), 0};
    if (c.flags.scriptRunning) ++tally_.moves;
}

bool SimTwinBackend::isW(const Context& c, int motor) const
{
    // A W motor exists only when there are at least four stage motors.
    return c.model.numberOfStageMotors >= 4 && motor == c.model.wMotor;
}

double SimTwinBackend::moveSeconds(const Context& c, int motor, float, float) const
{
    // As the demonstration instrument reckons (its W rotation, which wraps
    // round, excepted), a millisecond after the simulated motor's own arrival
    // so that the poll then finds it there. Other types say nothing, as their
    // back ends do.
    if (!sim_ || !times_.stoppedOnTheNextPoll || isW(c, motor) || motor < 1 || motor > sim_->motorCount()) return -1.0;
    // For example, an arrival at 105.2 with the clock at 100.0 gives 5.201 s; a motor already
    // there gives 0.001 s.
    return std::max(0.0, sim_->motorArrival(motor) - sim_->now()) + 1e-3;
}

void SimTwinBackend::MoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w)
{
    if (!ready(c, "TwinMoveStageMotors")) return;
    const Model& md = c.model;
    const float to[] = {x, y, z, w};
    const int motors[] = {md.xMotor, md.yMotor, md.zMotor, md.wMotor};
    // At most four axes, and no more than the stage has; wSkip of 1 leaves W where it is. Each
    // goes through MoveMotor, so each is booked and tallied.
    for (int i = 0; i < std::min(4, md.numberOfStageMotors); ++i) {
        if (i == 3 && wSkip == 1) continue;
        MoveMotor(c, motors[i], to[i]);
    }
}

void SimTwinBackend::GetMotorPosition(Context& c, int motor, float& position)
{
    if (!ready(c, "TwinGetMotorPosition")) return;
    Booking b(*this, c);
    position = float(sim_->motorPosition(motor));
    // Each read is counted for the per-poll arrival test in GetMotorStatus.
    if (size_t(motor) < travel_.size()) ++travel_[size_t(motor)].reads;
}

void SimTwinBackend::GetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w)
{
    const Model& md = c.model;
    float* out[] = {&x, &y, &z, &w};
    const int motors[] = {md.xMotor, md.yMotor, md.zMotor, md.wMotor};
    for (int i = 0; i < std::min(4, md.numberOfStageMotors); ++i) {
        GetMotorPosition(c, motors[i], *out[i]);
        // The first failed read stops the loop, leaving the remaining outputs untouched.
        if (c.ierror) return;
    }
}

void SimTwinBackend::GetMotorStatus(Context& c, int motor, bool& status)
{
    if (!ready(c, "TwinGetMotorStatus")) return;
    Booking b(*this, c);
    status = !sim_->motorMoving(motor);
    // The demonstration instrument moves a motor by one polling interval's
    // travel at each read and compares the position it read last with the
    // target, before this poll's read: a motor reads stopped once the reads
    // before have carried it there (and, here, the simulated motor stands).
    // Its W rotation: on the poll after the one that found it arrived.
    if (status && times_.stoppedOnTheNextPoll) {
        // W, and any motor beyond travel_, is stopped once the model's position agrees with the
        // simulator's within 0.00001.
        if (isW(c, motor) || size_t(motor) >= travel_.size()) {
            status = MiscDifferenceIsSmall(c.model.motors[size_t(motor)].position, float(sim_->motorPosition(motor)),
                                           0.00001f);
        } else {
            const MotorRow& r = c.model.motors[size_t(motor)];
            const double range = std::fabs(double(r.highLimit) - double(r.lowLimit));
            const double seconds = times_.travelSeconds[size_t(motor)];
            // The travel one poll covers. With a range of 200, a 25 s travel time and a 0.5 s
            // polling interval, a step is 4 units, and a 10-unit move reads stopped after 3 reads
            // (12 >= 10). With no travel time, one read covers the whole range.
            const double step = seconds > 0.0 ? range * double(c.settings.RealTimeInterval) / seconds : range;
            const Travel& t = travel_[size_t(motor)];
            // The 1e-6 of the range absorbs rounding when the reads land exactly on the distance.
            status = double(t.reads) * step >= t.distance - 1e-6 * range;
        }
    }
    // A limit-switch stop is reported only once the motor reads stopped.
    if (status && sim_->motorError(motor) == SimInstrument::LimitSwitch)
        fail(c, QStringLiteral("TwinGetMotorStatus"),
             QStringLiteral("Motor ") + c.model.motors[size_t(motor)].label.trimmed() +
                 QStringLiteral(" stopped at its limit switch"));
}

void SimTwinBackend::SetMotor(Context& c, int motor, float position)
{
    if (!ready(c, "TwinSetMotor")) return;
    Booking b(*this, c);
    sim_->setMotorPosition(motor, position);
    // Setting a position ends any move in progress for the per-poll arithmetic.
    if (size_t(motor) < travel_.size()) travel_[size_t(motor)] = Travel{};
}

void SimTwinBackend::StopAllMotors(Context& c)
{
    if (!ready(c, "TwinStopAllMotors")) return;
    Booking b(*this, c);
    for (int m = 1; m <= sim_->motorCount(); ++m)
        if (sim_->motorMoving(m)) sim_->moveMotor(m, sim_->motorPosition(m));
    for (Travel& t : travel_) t = Travel{};
}

// ---- counting and beam ----------------------------------------------------------------------------

void SimTwinBackend::StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int, const Sample&)
{
    if (!ready(c, "TwinStartCounts")) return;
    Booking b(*this, c);
    sim_->startCount(scaler, countTime);
    maxCounts_[size_t(scaler)] = maxCounts;
    // Opens a poll-driven count with its preset time and no time elapsed yet.
    polled_[size_t(scaler)] = Polled{true, double(countTime), 0.0};
    if (c.flags.scriptRunning) ++tally_.counts;
}

bool SimTwinBackend::GetCounts(Context& c, int scaler, int, float& counts, float& time)
{
    if (!ready(c, "TwinGetCounts")) return false;
    Booking b(*this, c);
    counts = float(sim_->counts(scaler));
    time = float(sim_->countElapsed(scaler));
    const qint32 max = maxCounts_[size_t(scaler)];
    Polled& p = polled_[size_t(scaler)];
    // Example with a 0.5 s interval and a 2 s preset: elapsed reaches 2.0 on the fourth poll,
    // which ends the count. If the simulator reports 1000 counts after 1.0 s when t is 0.5, the
    // counts read 500. A positive maxCounts also ends the count once reached.
    if (times_.countsByPolls && p.open) {
        // The demonstration's count time goes on by one polling interval per
        // poll; the counts are the simulator's rate over that time.
        p.elapsed += double(c.settings.RealTimeInterval);
        const double t = std::min(p.elapsed, p.preset);
        const double simElapsed = sim_->countElapsed(scaler);
        counts = simElapsed > 0.0 ? float(sim_->counts(scaler) * t / simElapsed) : 0.0f;
        time = float(t);
        const bool done = p.elapsed >= p.preset || (max > 0 && counts >= float(max));
        if (done) p.open = false;
        return done;
    }
    // Other types end when the simulator stops counting or the count cap is reached.
    return !sim_->counting(scaler) || (max > 0 && counts >= float(max));
}

void SimTwinBackend::StopAllCounters(Context& c)
{
    if (!ready(c, "TwinStopAllCounters")) return;
    Booking b(*this, c);
    sim_->stopCounters();
    for (Polled& p : polled_) p.open = false;
}

void SimTwinBackend::Faraday(Context& c, int mode)
{
    if (!ready(c, "TwinFaraday")) return;
    Booking b(*this, c);
    // With a cup, mode 1 inserts it and leaves the beam unblanked; without one, mode 1 blanks the
    // beam instead.
    if (c.settings.FaradayCupPresent) {
        sim_->setBlanked(false);
        sim_->setFaradayIn(mode == 1);
    } else {
        sim_->setFaradayIn(false);
        sim_->setBlanked(mode == 1);
    }
}

// These two only check readiness; the readings come from the Get calls.
void SimTwinBackend::StartFaraday(Context& c, float, float) { ready(c, "TwinStartFaraday"); }
void SimTwinBackend::StartAbsorbed(Context& c, float, float) { ready(c, "TwinStartAbsorbed"); }

// The column's beam current as the cup reads it, and the part of it the sample absorbs.
bool SimTwinBackend::GetFaraday(Context& c, float& current, float&)
{
    if (!ready(c, "TwinGetFaraday")) return false;
    Booking b(*this, c);
    current = float(sim_->beamCurrent() * c.settings.FaradayCountsToCurrentFactor);
    return true;
}

bool SimTwinBackend::GetAbsorbed(Context& c, float& current, float&)
{
    if (!ready(c, "TwinGetAbsorbed")) return false;
    Booking b(*this, c);
    // The absorbed part is the beam less what the sample backscatters: a backscatter of 0.3 leaves
    // 70 % of the current.
    current = float(sim_->beamCurrent() * (1.0 - sim_->sample().backscatter()) * c.settings.FaradayCountsToCurrentFactor);
    return true;
}

void SimTwinBackend::SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias,
                                      int mode, float)
{
    if (!ready(c, "TwinSetPHAParameters")) return;
    Booking b(*this, c);
    const ScalerRow& r = c.model.scalers[size_t(scaler)];
    SimPha& p = sim_->pha(scaler);
    // The scaler's factors convert program units to the simulator's values; GetPHAParameters
    // divides them back out.
    p.baseline = double(baseline) * r.phaBaselineFactor;
    // Integral mode opens the window from the baseline to the analyser's maximum.
    const bool integral = c.settings.PHAInteDiffPresent && mode == 0;
    // For example, a maximum of 10 V and a baseline of 1.5 give a window of 8.5.
    p.window = integral ? p.maxVolts - p.baseline : double(window) * r.phaWindowFactor;
    // Gain and bias are left as they are unless the instrument has them.
    if (c.settings.PHAGainBiasPresent) {
        p.gain = double(gain) * r.phaGainFactor;
        p.bias = double(bias) * r.phaBiasFactor;
    }
}

void SimTwinBackend::GetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias,
                                      int&, float&)
{
    if (!ready(c, "TwinGetPHAParameters")) return;
    const ScalerRow& r = c.model.scalers[size_t(scaler)];
    const SimPha& p = sim_->pha(scaler);
    // A zero factor returns the value unchanged instead of dividing by zero.
    auto back = [](double v, double factor) { return float(factor != 0.0 ? v / factor : v); };
    baseline = back(p.baseline, r.phaBaselineFactor);
    window = back(p.window, r.phaWindowFactor);
    gain = back(p.gain, r.phaGainFactor);
    bias = back(p.bias, r.phaBiasFactor);
}

// ---- column, crystals, peak search -----------------------------------------------------------

// The configured delay after a change, booked as a column wait.
void SimTwinBackend::waitColumn(Context& c, double seconds)
{
    // Closes the span before the wait, forces the state to column for the delay, and books the
    // delay as a column wait.
    book(c);
    doing_ = Doing::Column;
    MiscDelay(c, seconds);
    book(c);
}

void SimTwinBackend::SetConditions(Context& c, float, float kilovolts, float current, float size)
{
    if (!ready(c, "TwinSetConditions")) return;
    Booking b(*this, c);
    const Settings& s = c.settings;
    const ColumnChoices choices = columnChoices(c);
    sim_->setColumn(kilovolts, current, size);
    // A new high voltage sets the current again, a new current the size, as
    // the demonstration instrument does.
    if (s.OperatingVoltagePresent && (kilovolts != column_.kilovolts || choices.methodChanged)) {
        column_.kilovolts = kilovolts;
        column_.current = -1.0;
        waitColumn(c, s.KilovoltChangeDelay);
        if (c.ierror) return;
    }
    if (s.BeamCurrentPresent && current != column_.current) {
        column_.current = current;
        column_.size = -1.0;
        waitColumn(c, s.BeamCurrentChangeDelay);
        if (c.ierror) return;
    }
    if (s.BeamSizePresent && (size != column_.size || choices.forceSize)) {
        column_.size = size;
        waitColumn(c, s.BeamSizeChangeDelay);
    }
}

void SimTwinBackend::SetColumnCondition(Context& c, float, float kilovolts, float current, float size,
                                        const QString& condition)
{
    if (!ready(c, "TwinSetColumnCondition")) return;
    Booking b(*this, c);
    sim_->setColumn(kilovolts, current, size);
    // A new condition name or a method change costs the voltage delay. The name is stored only
    // after the wait succeeds, so a failed wait is repeated next time.
    if (condition != column_.condition || columnChoices(c).methodChanged) {
        waitColumn(c, c.settings.KilovoltChangeDelay);
        if (c.ierror) return;
        column_.condition = condition;
    }
}

void SimTwinBackend::ChangeCrystal(Context& c, int motor, const QString& crystal)
{
    if (!ready(c, "TwinChangeCrystal")) return;
    Booking b(*this, c);
    // A crystal not mounted on that spectrometer fails the call, and nothing is tallied.
    if (!sim_->changeCrystal(spectrometerOf(c, motor), crystal)) {
        fail(c, QStringLiteral("TwinChangeCrystal"),
             QStringLiteral("Crystal ") + crystal.trimmed() + QStringLiteral(" is not mounted on spectrometer ") +
                 c.model.motors[size_t(motor)].label.trimmed());
        return;
    }
    if (c.flags.scriptRunning) ++tally_.crystalChanges;
}

bool SimTwinBackend::GetCrystalStatus(Context& c, int motor)
{
    if (!ready(c, "TwinGetCrystalStatus")) return false;
    Booking b(*this, c);
    // True once no crystal change is under way on that spectrometer.
    return !sim_->crystalChanging(spectrometerOf(c, motor));
}

void SimTwinBackend::GetCrystalPosition(Context& c, int motor, QString& crystal)
{
    if (!ready(c, "TwinGetCrystalPosition")) return;
    const QString in = sim_->crystal(spectrometerOf(c, motor));
    // An empty name from the simulator keeps the caller's value.
    if (!in.isEmpty()) crystal = in;
}

void SimTwinBackend::ROMStartPeak(Context& c, int motor, float)
{
    if (!ready(c, "TwinROMStartPeak")) return;
    Booking b(*this, c);
    sim_->startPeakSearch(spectrometerOf(c, motor));
    // Counted only while the script runs, as for moves and counts.
    if (c.flags.scriptRunning) ++tally_.peakSearches;
}

bool SimTwinBackend::ROMWaitPeak(Context& c, int motor)
{
    if (!ready(c, "TwinROMWaitPeak")) return false;
    Booking b(*this, c);
    const int s = spectrometerOf(c, motor);
    // False while the search or the motor's move is still under way, so the caller keeps polling.
    if (sim_->peakSearching(s) || sim_->motorMoving(motor)) return false;
    // A search that found no peak fails with a warning and also returns false.
    if (sim_->spectrometerError(s) == SimInstrument::NoPeak) {
        fail(c, QStringLiteral("TwinROMWaitPeak"),
             QStringLiteral("The instrument's own peak search found no peak on spectrometer ") +
                 c.model.motors[size_t(motor)].label.trimmed());
        return false;
    }
    return true;
}

void SimTwinBackend::ROMGetData(Context& c, int motor, QVector<float>& positions, QVector<float>& counts)
{
    if (!ready(c, "TwinROMGetData")) return;
    std::vector<double> p, n;
    sim_->peakSearchPoints(spectrometerOf(c, motor), p, n);
    // Both outputs are cleared and refilled from the simulator's points, so their sizes follow its
    // vectors.
    positions.clear();
    counts.clear();
    for (double v : p) positions << float(v);
    for (double v : n) counts << float(v);
}
