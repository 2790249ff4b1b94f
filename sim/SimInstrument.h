#pragma once
// The simulated instrument: spectrometer and stage motors with limits, a
// finite speed and limit switches; crystal changes that take time; counters
// whose rates follow the x-ray lines of the sample (SimPhysics) with dead time
// and Poisson noise from a seeded generator; pulse-height analysers; a
// Faraday cup, beam blanking and a beam current with a slow drift; column
// conditions that settle after a change; the controller's own peak search.
//
// It knows no protocol: the protocol front ends of the peer program
// (SimFrontEnd) and in-process driver libraries call it. Time comes from the
// clock it is given (simulated seconds); the state advances lazily, on every
// call, to the clock's present time, so the same calls at the same times give
// the same results.
#include "sim/SimPhysics.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <random>
#include <vector>

struct Model;
struct Settings;

// What the instrument is made of, taken from the program directory's
// description files (motors, spectrometers, crystals, column conditions).
struct SimDescription {
    struct Motor {
        QString label;
        double low = 0.0, high = 0.0;
        double stepsPerUnit = 1.0;
        double unitFactor = 1.0;  // spectrometers: Å per unit for the reference crystal
        double start = 0.0;       // where it is when the simulation starts
        bool spectrometer = false;
        double travelSeconds = 0.0;  // across the whole range; 0: the options' time for its kind

    };
    struct Spectrometer {
        QString label;
        int motor = 0;               // 0 for a fixed spectrometer
        QStringList crystals;        // mounted, in crystal position order
        QString crystal;             // in place when the simulation starts
        double deadtime = 0.0;       // seconds
        SimPha pha;                  // default settings, in the hardware's units
        int fixedZ = 0, fixedLine = 0;  // the line a fixed spectrometer sees
    };
    struct Crystal {
        QString name;
        double twoD = 0.0, k = 0.0;
    };
    int fixedSpecs = 0, tunableSpecs = 0, stageMotors = 0;
    std::vector<Motor> motors{1};                // 1-based
    std::vector<Spectrometer> spectrometers{1};  // 1-based, numbered as the scalers
    std::vector<Crystal> crystals;
    double reference2d = 1.0;
    double kilovolts = 15.0, beamCurrent = 20.0, beamSize = 1.0, takeoff = 40.0;
    double phaMaxVolts = 10.0;

    int motorOfSpectrometer(int s) const { return spectrometers[size_t(s)].motor; }
    int spectrometerOfMotor(int m) const { return fixedSpecs + m; }
    const Crystal* crystal(const QString& name) const;
};

// The description of the instrument of a program's model and settings; the
// motors start at the model's present positions, the spectrometers with the
// model's present crystals. Each detector's pulse heights are calibrated so
// that the default line of the spectrometer's first crystal lands at 4 V with
// the default gain and bias.
SimDescription SimDescribe(const Model& model, const Settings& settings);

// Times and sizes of the simulation (simulated seconds).
struct SimOptions {
    quint64 seed = 1;
    double spectrometerTravelSeconds = 30.0;  // full range of a spectrometer motor
    double stageTravelSeconds = 20.0;         // full range of a stage motor
    double crystalChangeSeconds = 4.0;
    double kilovoltSettleSeconds = 5.0;       // time constants after a column change
    double currentSettleSeconds = 3.0;
    double sizeSettleSeconds = 1.0;
    double driftAmplitude = 0.005;            // relative, of the beam current
    double driftPeriodSeconds = 1200.0;
    double readingNoise = 0.002;              // relative, of a beam current reading
    double limitSwitchMargin = 0.005;         // of the range, beyond each limit
    double peakSearchDwell = 0.5;             // seconds per point of the peak search
    int peakSearchPoints = 15;
};

class SimInstrument {
public:
    // The controller's error numbers.
    enum Error { NoError = 0, LimitSwitch = -1, NotMounted = -2, NoPeak = -3 };

    SimInstrument(SimDescription description, SimSample sample, SimOptions options, std::function<double()> clock);

    const SimDescription& description() const { return d_; }
    const SimSample& sample() const { return sample_; }
    double now() const { return clock_(); }

    // ---- motors (numbered as the program numbers them, from 1) -------------------
    int motorCount() const { return int(d_.motors.size()) - 1; }
    // Motor or spectrometer by label (letter case ignored); 0 when none.
    int motorByLabel(const QString& label) const;
    // Positions in the motor's units as reported (a declared position shifts them).
    void moveMotor(int m, double target);
    double motorPosition(int m);
    bool motorMoving(int m);
    // When the present move ends on the clock (now() seconds; in the past when it stands).
    double motorArrival(int m) const { return motor_[size_t(m)].end; }
    int motorError(int m);
    // Declares the present position without moving.
    void setMotorPosition(int m, double position);
    // The physical position (what the x-ray optics see).
    double physicalPosition(int m);

    // ---- spectrometers (numbered as the scalers) ----------------------------------
    int spectrometerCount() const { return int(d_.spectrometers.size()) - 1; }
    QString crystal(int s);
    // Starts a crystal change; false when the crystal is not mounted.
    bool changeCrystal(int s, const QString& name);
    bool crystalChanging(int s);
    void startCount(int s, double presetSeconds);
    bool counting(int s);
    double countPreset(int s) const { return spec_[size_t(s)].preset; }
    double countElapsed(int s);
    // Counts so far; with a dead-time correction set, corrected by it.
    double counts(int s);
    SimPha& pha(int s) { return spec_[size_t(s)].pha; }
    // The controller's own dead-time correction (seconds; 0 none).
    double& deadtimeCorrection(int s) { return spec_[size_t(s)].deadtimeCorrection; }
    // The controller's peak search on a tunable spectrometer: scans around the
    // present position, then moves to the peak it found.
    void startPeakSearch(int s);
    bool peakSearching(int s);
    // The points of the last peak search: positions (as reported) and counts.
    void peakSearchPoints(int s, std::vector<double>& positions, std::vector<double>& counts) const;
    int spectrometerError(int s);
    // Busy: the spectrometer's motor moves, it counts, changes crystal or searches a peak.
    bool spectrometerBusy(int s);

    // Stops every motor, count and peak search.
    void stopAll();
    void stopCounters();

    // ---- beam and column ----------------------------------------------------------------
    void setFaradayIn(bool in);
    bool faradayIn() const { return faradayIn_; }
    void setBlanked(bool blanked);
    bool blanked() const { return blanked_; }
    // Auto-blank: the beam is blanked whenever no count runs.
    void setAutoBlank(bool on);
    bool autoBlank() const { return autoBlank_; }
    bool beamOnSample();
    // Beam current (nA) of the column now: settling and drift included.
    double beamCurrent();
    // Readings with noise: the cup's current (about zero while it is out) and
    // the sample's (absorbed) current (zero while the beam is off the sample).
    double faradayReading();
    double absorbedReading();
    void setColumn(double kilovolts, double beamCurrent, double beamSize);
    double kilovolts();
    double beamSize();

    // ---- the physics at a spectrometer -------------------------------------------------------
    // True count rate (cps, before dead time) per nA at a physical position, with
    // the crystal in place and the analyser's present settings.
    double ratePerNa(int s, double physicalPosition);
    // Measured rate (cps) now: beam on the sample, dead time applied.
    double measuredRate(int s);

    // One line describing the beam, the column, the motors and the crystals.
    QString stateText();

private:
    struct MotorState {
        double from = 0.0, to = 0.0;  // physical positions
        double start = 0.0, end = 0.0;
        double offset = 0.0;          // reported − physical
        bool limitHit = false;
        int error = NoError;
    };
    struct SpecState {
        QString crystal;
        QString nextCrystal;
        double changeEnd = -1.0;
        bool countActive = false;
        double countStart = 0.0, preset = 0.0, countedTo = 0.0;
        double counts = 0.0;
        SimPha pha;
        double deadtimeCorrection = 0.0;
        bool searching = false;
        double searchEnd = 0.0, searchResult = 0.0;
        std::vector<double> searchPositions, searchCounts;
        int error = NoError;
    };
    struct Settling {
        double from = 0.0, to = 0.0, start = 0.0, tau = 1.0;
        double at(double t) const;
    };

    void update();
    double physicalAt(int m, double t) const;
    double speedOf(int m) const;
    SimOptics optics(int s) const;
    double rateAt(int s, double t);  // measured cps at time t (no update)
    double beamAt(double t) const;
    bool beamOnAt() const;
    const std::vector<SimEmission>& emission(double kilovolts);
    double poisson(double mean);
    double noise();

    SimDescription d_;
    SimSample sample_;
    SimOptions o_;
    std::function<double()> clock_;
    double t0_ = 0.0;
    double lastUpdate_ = 0.0;
    std::vector<MotorState> motor_;
    std::vector<SpecState> spec_;
    bool faradayIn_ = true;
    bool blanked_ = false;
    bool autoBlank_ = false;
    Settling kilovolts_, current_, size_;
    double driftPhase_ = 0.0;
    std::vector<SimEmission> emission_;
    double emissionKilovolts_ = -1.0;
    std::mt19937_64 rng_;
};
