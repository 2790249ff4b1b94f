#pragma once
// State of the real-time layer (one member of Context): the back end serving
// the run, the runtime state the layer keeps besides the motor table, the
// automation status window's state and the activities the position timer drives.
#include "config/Model.h"
#include "xray/Sample.h"

#include <QString>
#include <QVector>
#include <array>
#include <functional>
#include <limits>
#include <memory>

class Backend;
struct BoardState;
class Context;
class PositionTimer;
struct TimerRegistry;

// The acquisition activities, in the order the position timer looks at them.
enum Acquisition { AcqMoving = 0, AcqPeaking, AcqCounting, AcqWavescan, AcqCalibrating, AcqPHAScan, AcqKinds };

// One activity's routines: a step per tick, and the stop routine the tick calls
// on a stop request or an error. The move engine, counting, peaking, wavescans,
// calibration and the PHA scan register theirs.
struct ActivityRoutines {
    std::function<void(Context&)> step;
    std::function<void(Context&)> stop;
};

// Counting state of one scaler.
struct ScalerCounting {
    float lastCounts = 0.0f;      // counts of the last poll with a non-zero count time
    float lastCountTime = 0.0f;   // seconds counted at that poll
    bool complete = true;         // the present count has finished
    // When the present count reaches its count time: the clock's monotonic()
    // seconds when the back end took the start, plus the count time.
    double endsAt = 0.0;
};

// A Faraday or absorbed-current measurement.
struct BeamMeasurement {
    bool startPending = true;
    bool done = false;
    float reading = 0.0f;
    float countTime = 0.0f;
};

// Integrated-intensity scan of one spectrometer motor.
struct IntegratedScan {
    static constexpr int MaxPoints = 1000;  // a scan never needs more: the step is at least 1/200 of the range
    float start = 0.0f, stop = 0.0f, point = 0.0f;
    float initialStep = 0.0f, minimumStep = 0.0f;
    float countTime = 0.0f;
    qint32 maxCounts = 0;
    float referenceCounts = 0.0f;
    float peakCounts = 0.0f, peakCountTime = 0.0f;
    bool endReached = false;
    int step = 5;  // 1 wait next position, 2 start count, 3 wait count, 4 move next position, 5+ finished
    int numberOfPoints = 0;
    QVector<float> positions, counts, countTimes;  // points from index 1
};

// How far the running activity has come, for the status window's progress bar:
// the part done (0 to 1) and the seconds left (negative when not known).
// Activities that can tell set it on each step; hiding the status window clears it.
struct ActivityProgress {
    bool known = false;
    double fraction = 0.0;
    double secondsLeft = -1.0;
};

// Where the wall time of the position timer goes: kept as the ticks run (a few
// clock readings each) and printed by the count benchmark.
struct TickTiming {
    long ticks = 0;           // ticks of the position timer that ran
    double inTicks = 0.0;     // seconds spent inside them
    double lateness = 0.0;    // seconds the ticks began after they were due
    double waitsAsked = 0.0;  // seconds of specified waits (MiscDelay) asked for
    double waitsTaken = 0.0;  // seconds those waits took
    double waitsInTicks = 0.0;  // of which inside ticks
    bool inTick = false;
    double lastStart = -1.0, lastEnd = -1.0;
};

// When the running activity is looked at next. The position timer steps it
// every RealTimeInterval; a part of it that waits for an end the program knows
// (a count's end, from its count time and the start it commanded) asks for a
// look at that moment (RealTimeCheckAt), and the timer (or a virtual clock's
// loop, RealTimeVirtualTick) runs a check then (RealTimeCheck) when it comes
// before the next tick. Times are the clock's monotonic() seconds.
struct CheckSchedule {
    double due = std::numeric_limits<double>::infinity();  // the earliest look asked for by the last step
    int kind = -1;           // the activity (Acquisition) whose step asked for it
    bool checking = false;   // the step that runs is such a check, not a tick
    double lastTick = -1.0;  // a virtual clock's loop: when its last tick began (negative: none yet)
    long ticks = 0;          // ticks and checks that stepped an activity
    long checks = 0;
};

struct RealTimeState {
    RealTimeState();
    ~RealTimeState();
    RealTimeState(const RealTimeState&) = delete;
    RealTimeState& operator=(const RealTimeState&) = delete;

    // The back end of the run: made by RealTimeInitInterface from InterfaceType
    // unless one was installed before (tests install scripted ones).
    std::unique_ptr<Backend> backend;
    // The counter-timer and PHA boards opened for the back end (none: null).
    std::unique_ptr<BoardState> boards;

    // Per motor, the position read by the last RealTimeGetAllPositions (NaN
    // until read, so a first out-of-limits reading always beeps).
    std::array<float, MAXMOTOR + 1> lastOutOfLimits{};

    // Per motor, when its last move should end by the back end's own reckoning
    // (the clock's monotonic() seconds; +infinity when the back end cannot say).
    std::array<double, MAXMOTOR + 1> moveEndsAt;

    // Automation heartbeat: when the next notice is due (seconds since the
    // epoch), and the mail sender that delivers it (none configured: no notice).
    double nextHeartbeat = 0.0;
    std::function<bool(Context&, const QString& text, const QString& procedure)> sendEMail;

    // Counting and beam measurement state (reset by InitRealTime).
    std::array<ScalerCounting, MAXSPEC + 1> counting{};
    BeamMeasurement faraday;
    BeamMeasurement absorbed;

    // Beam: defaults offered by the manual-entry prompts.
    float lastEnteredBeam = 0.0f;
    float lastEnteredAbsorbed = 0.0f;

    // PHA: copy of PHAHardwarePresent taken at start-up, the operator's choice
    // to ignore out-of-limit settings for the run, and per scaler the last bias
    // sent and the integral/differential mode last set.
    bool phaEnabled = false;
    bool ignoreInvalidPHA = false;
    std::array<float, MAXSPEC + 1> lastBias{};
    std::array<int, MAXSPEC + 1> inteDiffMode{};

    // Integrated-intensity scans per spectrometer motor, and the copy of the
    // sample record taken at the start of the last one.
    std::array<IntegratedScan, MAXMOTOR + 1> integrated{};
    std::shared_ptr<const Sample> integratedSample;

    // Crystals, detectors, Rowland circle, tilt and rotation.
    std::array<QString, MAXMOTOR + 1> targetCrystal{};
    std::array<int, MAXSPEC + 1> slitSize{};
    std::array<int, MAXSPEC + 1> slitPosition{};
    std::array<int, MAXSPEC + 1> detectorMode{};
    std::array<float, MAXMOTOR + 1> targetRowland{};
    std::array<bool, MAXMOTOR + 1> rowlandStatus{};
    float tilt = 0.0f, rotation = 0.0f;
    float targetTilt = 0.0f, targetRotation = 0.0f;

    // Column conditions: method of the last successful setting, whether the
    // present setting changed it, and the analytical conditions window's
    // "Force Size" choice.
    int lastConditionMethod = 0;
    bool conditionMethodChanged = false;
    bool forceBeamSize = false;

    // Automation status window.
    bool statusVisible = false;
    QString statusText;
    ActivityProgress progress;

    // What the position timer drives, indexed by Acquisition.
    std::array<ActivityRoutines, AcqKinds> activities;
    std::unique_ptr<PositionTimer> positionTimer;
    TickTiming tickTiming;
    CheckSchedule schedule;

    // Every periodic timer of the run (realtime/PeriodicTimer.h).
    std::shared_ptr<TimerRegistry> timerRegistry;
};
