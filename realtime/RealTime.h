#pragma once
// State of the real-time layer (one member of Context): the back end serving
// the run, the runtime state the layer keeps besides the motor table, the
// automation status window's state and the activities the position timer drives.
#include "config/Model.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>

class Backend;
class Context;
class PositionTimer;

// The acquisition activities, in the order the position timer looks at them.
enum Acquisition { AcqMoving = 0, AcqPeaking, AcqCounting, AcqWavescan, AcqCalibrating, AcqKinds };

// One activity's routines: a step per tick, and the stop routine the tick calls
// on a stop request or an error. The move engine, counting, peaking, wavescans
// and calibration register theirs.
struct ActivityRoutines {
    std::function<void(Context&)> step;
    std::function<void(Context&)> stop;
};

// Counting state of one scaler.
struct ScalerCounting {
    float lastCounts = 0.0f;      // counts of the last poll with a non-zero count time
    float lastCountTime = 0.0f;   // seconds counted at that poll
    bool complete = true;         // the present count has finished
};

// A Faraday or absorbed-current measurement.
struct BeamMeasurement {
    bool startPending = true;
    bool done = false;
    float reading = 0.0f;
    float countTime = 0.0f;
};

struct RealTimeState {
    RealTimeState();
    ~RealTimeState();
    RealTimeState(const RealTimeState&) = delete;
    RealTimeState& operator=(const RealTimeState&) = delete;

    // The back end of the run: made by RealTimeInitInterface from InterfaceType
    // unless one was installed before (tests install scripted ones).
    std::unique_ptr<Backend> backend;

    // Per motor, the position read by the last RealTimeGetAllPositions (NaN
    // until read, so a first out-of-limits reading always beeps).
    std::array<float, MAXMOTOR + 1> lastOutOfLimits{};

    // Automation heartbeat: when the next notice is due (seconds since the
    // epoch), and the mail sender that delivers it (none configured: no notice).
    double nextHeartbeat = 0.0;
    std::function<bool(Context&, const QString& text, const QString& procedure)> sendEMail;

    // Counting and beam measurement state (reset by InitRealTime).
    std::array<ScalerCounting, MAXSPEC + 1> counting{};
    BeamMeasurement faraday;
    BeamMeasurement absorbed;

    // Column conditions: method of the last successful setting, whether the
    // present setting changed it, and the analytical conditions window's
    // "Force Size" choice.
    int lastConditionMethod = 0;
    bool conditionMethodChanged = false;
    bool forceBeamSize = false;

    // Automation status window.
    bool statusVisible = false;
    QString statusText;

    // What the position timer drives, indexed by Acquisition.
    std::array<ActivityRoutines, AcqKinds> activities;
    std::unique_ptr<PositionTimer> positionTimer;
};
