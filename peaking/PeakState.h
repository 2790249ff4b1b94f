#pragma once
// State of peak centering (one member of Context): per tunable spectrometer
// the state machine of the running peak centering, its working values, its
// results and its peak center array; the alignment run over stage Z; the stage
// increment during peaking and scanning.
#include "config/Model.h"
#include "peaking/WavescanState.h"

#include <QString>
#include <QVector>
#include <array>
#include <limits>
#include <functional>

class Context;

// Peak center methods (the acquisition setup's option index).
enum PeakMethod { PeakInterval = 0, PeakParabolic = 1, PeakROM = 2 };

constexpr int PEAK_MAX_POINTS = 50;   // points kept per spectrometer
constexpr int ALIGN_MAX_POINTS = 50;  // Z positions of an alignment run

// One tunable spectrometer of a peak centering (index = motor number).
struct PeakSpectrometer {
    bool active = false;        // takes part in this run
    int runState = 2;           // 1 running, 2 finished (successfully or not)
    int stepState = 1;          // index into the method's state names
    int cycle = 1;              // search cycle
    bool peaked = false;        // the run succeeded ("Yes")
    float startIntensity = 0.0f, stopIntensity = 0.0f;  // counts per second
    float startPB = 0.0f, stopPB = 0.0f;

    // The peak center array: raw counts and actual motor position of each
    // search count (1-based, at most PEAK_MAX_POINTS), and the time it
    // counted (0 for the points of the instrument's own search).
    int points = 0;
    std::array<float, PEAK_MAX_POINTS + 1> pointCounts{};
    std::array<float, PEAK_MAX_POINTS + 1> pointPositions{};
    std::array<float, PEAK_MAX_POINTS + 1> pointTimes{};

    // Working values (counts per second, motor units).
    float onCps = 0.0f, hiCps = 0.0f, loCps = 0.0f, background = 0.0f;
    float bestPosition = 0.0f, bestCps = 0.0f;  // interval halving: the last accepted point
    float step = 0.0f;                          // interval halving: signed step
    float low = 0.0f, middle = 0.0f, high = 0.0f;        // parabolic: the three positions
    float lowCps = 0.0f, middleCps = 0.0f, highCps = 0.0f;
    float target = 0.0f;                        // where the last move was sent
    float finalCps = 0.0f;
    // When it asked to be looked at next (a count's end), +infinity: at the next tick.
    double lookAt = std::numeric_limits<double>::infinity();
};

// What a finished peak centering reports per spectrometer (the results table).
struct PeakResult {
    int motor = 0;
    bool peaked = false;
    float onPeak = 0.0f;        // the element's on-peak position at the end
    float startIntensity = 0.0f, stopIntensity = 0.0f;
    float startPB = 0.0f, stopPB = 0.0f;
};

// The "Peak Center Plot" window's contents (WavePlotPeakCenter).
struct PeakCenterPlot {
    int motor = 0;
    QVector<double> positions;  // x
    QVector<double> counts;     // y: counts per second (as the log gives them), or raw counts
    QString bottomTitle;        // "Spectrometer " + motor
    QString leftTitle;          // "Counts per second", or "Counts" for the instrument's own search points
};

// The alignment run: peak centering repeated over equally spaced stage Z positions.
struct AlignState {
    // Parameters ("Alignment Peak Center Parameters").
    float zStart = 0.0f, zStop = 0.0f;
    int intervals = 0;          // number of Z positions, 2..50

    // Run.
    bool running = false;
    bool completed = false;     // the last run went through all its points
    int counter = 0;            // points done or under way, 0..intervals
    float zStep = 0.0f;
    float zCurrent = 0.0f;      // the present Z target
    int method = PeakParabolic;
    std::array<bool, MAXSPEC + 1> selection{};  // spectrometers of the run (by motor)
    // The move to the next Z position, run by the peaking step before the
    // spectrometers: 0 none, 1 send, 2 wait.
    int zMove = 0;

    // Results per point (1-based) and spectrometer (by motor).
    std::array<float, ALIGN_MAX_POINTS + 1> z{};
    std::array<std::array<float, ALIGN_MAX_POINTS + 1>, MAXSPEC + 1> onPeak{};
    std::array<std::array<float, ALIGN_MAX_POINTS + 1>, MAXSPEC + 1> intensity{};
    std::array<std::array<float, ALIGN_MAX_POINTS + 1>, MAXSPEC + 1> pb{};
};

// What the "Alignment Peak Center Parameters" window shows: filled by
// WaveAlignLoad, read back by WaveAlignSave.
struct AlignView {
    QString zStart, zStop, intervals;
};

// The chart of an alignment run: per spectrometer, peak position and intensity against Z.
struct AlignPlot {
    struct Spectrometer {
        int motor = 0;
        QString crystal;
        QVector<double> z, onPeak, intensity;
    };
    QVector<Spectrometer> spectrometers;
    int points = 0;             // Z positions planned
    bool complete = false;
};

// The stage increment: the X stage steps by the increment size every
// increment interval while a peak centering or a wavescan runs.
struct StageIncrementState {
    bool running = false;
    double due = 0.0;           // clock time of the next step
    double interval = 0.0;      // seconds
    long steps = 0;             // steps made since the start
};

struct PeakingState {
    std::array<PeakSpectrometer, MAXSPEC + 1> specs{};  // by motor, 1-based
    std::array<float, MAXSPEC + 1> startOnPeak{};       // by scaler: on-peak at the start of the run
    int method = PeakParabolic;                          // of the run in progress or the last one
    bool stepping = false;                               // WaveDoPeak is running (a wait inside it yields)
    QString statusText;

    // The last run's end: the results table was written (all spectrometers
    // finished), or it ended through the stop path (a stop request or a failure).
    bool completed = false;
    bool failed = false;
    QVector<PeakResult> results;

    // Called with the results when a run completes, before it ends (the
    // multiple-peak calibration records its peaks here). Not called by the
    // alignment run's points.
    std::function<void(Context&, const QVector<PeakResult>&)> onResults;

    AlignState align;
    AlignView alignView;
    StageIncrementState increment;
    WavescanState scan;         // wavescans and their charts
};
