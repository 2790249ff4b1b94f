#pragma once
// State of wavescans (a member of PeakingState): per tunable spectrometer the
// state machine of the running scan, and per spectrometer the chart of its
// last scan (what the wavescan window draws and "Export Data" writes).
#include "config/Model.h"

#include <QString>
#include <QVector>
#include <array>
#include <limits>

// Charts of the wavescan window (one per spectrometer, motors 1..6).
constexpr int WAVESCAN_CHARTS = 6;

// One tunable spectrometer of a wavescan (index = motor number).
struct WavescanSpectrometer {
    bool active = false;        // takes part in this scan
    int runState = 2;           // 1 running, 2 finished
    int stepState = 1;          // index into the state names
    int point = 1;              // the next point to measure, 1-based
    float target = 0.0f;        // where the last move was sent
    // When it asked to be looked at next (a count's end), +infinity: at the next tick.
    double lookAt = std::numeric_limits<double>::infinity();
};

// The chart of one spectrometer: its planned points and those measured.
struct WavescanChart {
    bool enabled = false;       // initialised by a scan
    int points = 0;             // planned
    float start = 0.0f, stop = 0.0f;
    QString crystal;            // the bottom title
    int markerStyle = 5;        // 5 larger markers (up to 50 points), 4 smaller
    float offset = 0.0f;        // added to a position before its conversion to angstroms
    // Per point (index 0 = point 1): position, value, measured yet.
    QVector<double> x, y;
    QVector<bool> measured;
    // Measured points: the highest index measured (the file's lines).
    int measuredCount() const;
};

struct WavescanState {
    std::array<WavescanSpectrometer, MAXSPEC + 1> specs{};  // by motor, 1-based
    std::array<WavescanChart, MAXSPEC + 1> charts{};        // by motor, 1-based
    bool stepping = false;      // WaveDoWavescan is running (a wait inside it yields)
    int overlayLines = 12;      // lines drawn over an enlarged chart
    bool overlayHigherOrders = false;  // lines of the second and higher orders drawn too
    bool perSecond = false;     // the values are counts per second
    QString statusText;
    // How the last scan ended: all its points measured, or through the stop
    // path (a stop request or a failure).
    bool completed = false;
    bool failed = false;
};
