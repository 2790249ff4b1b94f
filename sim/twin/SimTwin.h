#pragma once
// The simulated twin of the configured instrument: a back end that carries
// every operation out on a SimInstrument in-process, built from the program's
// own model (SimDescribe: motors with their limits, spectrometers with their
// crystals, detectors, column) on the program's clock, whatever InterfaceType
// the settings name. A preflight (SimPreflight.h) installs it in place of the
// back end of that type, so nothing reaches the real instrument.
//
// It also keeps the tally the preflight reports: what was sent (motor moves,
// crystal changes, counts) and where the instrument time went while the script
// ran (moves, counting, column waits, peak/scan work, the rest).
#include "realtime/Backend.h"
#include "sim/SimInstrument.h"

#include <QStringList>
#include <memory>

class Context;

// How the twin takes its durations, and where each comes from.
struct SimTwinTimes {
    SimOptions options;
    // Per motor (1-based) the seconds across its whole range; 0: the options'.
    std::vector<double> travelSeconds;
    // A motor reads stopped only once the reads before the poll have carried it
    // to its target, one polling interval's travel per read (the demonstration
    // instrument's way), and the twin then says when a move ends.
    bool stoppedOnTheNextPoll = false;
    // A count's time goes on by one polling interval per poll of its counts
    // (the demonstration instrument's way), not by the clock.
    bool countsByPolls = false;
    // What is known and what is guessed, one sentence each, for the report.
    QStringList known, guessed;
};

// The durations of the twin of an instrument: the demonstration instrument
// (type 0) moves as the program's own demonstration does (every motor across
// its range in 25 s, a crystal change in one polling interval); HX (type 1)
// moves at the velocity of MOTORS.DAT ("DCX Parameter 6", steps per second);
// every other type at the simulator's speeds, which are guesses.
SimTwinTimes SimTwinTimesOf(const Model& model, const Settings& settings);

// Where the instrument time of a script went (seconds).
struct SimTwinTally {
    int moves = 0;            // motor moves sent (each axis of a stage move counts)
    int crystalChanges = 0;
    int counts = 0;           // counts started: one spectrometer at one position
    int peakSearches = 0;     // the instrument's own peak searches
    double moving = 0.0;      // a motor moving or a crystal changing (outside peak/scan work)
    double counting = 0.0;    // counters running (outside peak/scan work)
    double column = 0.0;      // waits after a column change (the configured delays)
    double peakScan = 0.0;    // peak centerings, wavescans, PHA scans, calibration and alignment runs
};

class SimTwinBackend : public Backend {
public:
    SimTwinBackend();

    // Filled while the context's script runs (Flags::scriptRunning).
    const SimTwinTally& tally() const { return tally_; }
    const SimTwinTimes& times() const { return times_; }
    SimInstrument* instrument() { return sim_.get(); }

    QString prefix() const override { return QStringLiteral("Twin"); }
    bool directlyAttached() const override { return true; }
    bool readsPositionWithStatus() const override { return true; }
    // No board is opened: the twin has its own counters.
    int counterTimerChannels(const Context&) const override { return 0; }

    void InitInterface(Context& c) override;
    void CloseInterface(Context& c) override;

    void MoveMotor(Context& c, int motor, float target) override;
    double moveSeconds(const Context& c, int motor, float from, float to) const override;
    void MoveStageMotors(Context& c, int wSkip, float x, float y, float z, float w) override;
    void GetMotorPosition(Context& c, int motor, float& position) override;
    void GetStageMotorPositions(Context& c, float& x, float& y, float& z, float& w) override;
    void GetMotorStatus(Context& c, int motor, bool& status) override;
    void SetMotor(Context& c, int motor, float position) override;
    void StopAllMotors(Context& c) override;

    void StartCounts(Context& c, int scaler, float countTime, qint32 maxCounts, int row, const Sample& sample) override;
    bool GetCounts(Context& c, int scaler, int row, float& counts, float& time) override;
    void StopAllCounters(Context& c) override;
    void Faraday(Context& c, int mode) override;
    void StartFaraday(Context& c, float beamCountTime, float beamCurrent) override;
    void StartAbsorbed(Context& c, float beamCountTime, float beamCurrent) override;
    bool GetFaraday(Context& c, float& current, float& countTime) override;
    bool GetAbsorbed(Context& c, float& current, float& countTime) override;
    void SetPHAParameters(Context& c, int scaler, float baseline, float window, float gain, float bias, int mode,
                          float deadtime) override;
    void GetPHAParameters(Context& c, int scaler, float& baseline, float& window, float& gain, float& bias, int& mode,
                          float& deadtime) override;

    void SetConditions(Context& c, float takeoff, float kilovolts, float current, float size) override;
    void SetColumnCondition(Context& c, float takeoff, float kilovolts, float current, float size,
                            const QString& condition) override;
    void ChangeCrystal(Context& c, int motor, const QString& crystal) override;
    bool GetCrystalStatus(Context& c, int motor) override;
    void GetCrystalPosition(Context& c, int motor, QString& crystal) override;

    void ROMStartPeak(Context& c, int motor, float size) override;
    bool ROMWaitPeak(Context& c, int motor) override;
    void ROMGetData(Context& c, int motor, QVector<float>& positions, QVector<float>& counts) override;

private:
    enum class Doing { Other, Counting, Moving, Column, PeakScan };
    // Every call first books the time since the last call to what the
    // instrument was doing then (at the resolution of the callers' polls).
    class Booking;
    void book(Context& c);
    Doing doing(Context& c);
    bool ready(Context& c, const char* routine);
    void fail(Context& c, const QString& routine, const QString& text);
    int spectrometerOf(Context& c, int motor) const;
    void waitColumn(Context& c, double seconds);

    std::shared_ptr<SimInstrument> sim_;
    SimTwinTimes times_;
    SimTwinTally tally_;
    double bookedTo_ = -1.0;
    Doing doing_ = Doing::Other;
    bool scriptWasRunning_ = false;
    std::vector<qint32> maxCounts_;
    // Per scaler, a count whose time goes by polls (countsByPolls).
    struct Polled {
        bool open = false;
        double preset = 0.0, elapsed = 0.0;
    };
    std::vector<Polled> polled_;
    // Per motor (stoppedOnTheNextPoll): the distance of the present move from
    // the position the program last read, and the reads since its command.
    struct Travel {
        double distance = 0.0;
        int reads = 0;
    };
    std::vector<Travel> travel_;
    bool isW(const Context& c, int motor) const;
    struct Column {
        double kilovolts = -1.0, current = -1.0, size = -1.0;
        QString condition;
    } column_;
};
