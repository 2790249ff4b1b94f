#pragma once
// State of the counting subsystem (one member of Context): the acquisition
// setup and what the "Peak/Scan Options" window shows of it, the counting
// settings of the "Count Times" window, the count window's sample record and
// the per-scaler count states, the ratemeter and the log-data display.
#include "config/Model.h"
#include "xray/Sample.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

// Rows of the "Peak/Scan Options" window (enough for NumberOfTunableSpecs).
constexpr int WAVE_WINDOW_ROWS = 6;

// One row of the acquisition setup: one tunable spectrometer.
struct WaveRow {
    bool peakFlag = false;    // takes part in peak centering ("Yes")
    float onPeak = 0.0f;      // 0: not set
    float start = 0.0f;       // wavescan start
    float stop = 0.0f;        // wavescan stop
    int points = 0;           // 0: not set
    float countTime = 0.0f;   // seconds per wavescan point
};

// The acquisition setup: one row per tunable spectrometer and the process-wide
// peak center and stage increment options.
struct WaveSetup {
    std::array<WaveRow, MAXSPEC + 1> rows{};  // 1-based, rows 1..NumberOfTunableSpecs used
    bool optionsInitialised = false;          // method and increment size taken from the settings
    int peakCenterMethod = 1;                 // 0 interval halving, 1 parabolic fit, 2 ROM based
    bool alignPeakCenter = false;
    bool calibratePeakCenter = false;
    bool calibrationInitialised = false;
    bool incrementDuringScanning = false;
    bool incrementDuringPeaking = false;
    float incrementSize = 0.0f;               // microns
    float incrementInterval = 10.0f;          // seconds
    // per scaler, filled by WaveMakeSample
    std::array<float, MAXSPEC + 1> peakingStartSize{};
    std::array<float, MAXSPEC + 1> peakingStopSize{};
    std::array<float, MAXSPEC + 1> demoPeak{};
    std::array<float, MAXSPEC + 1> demoBackground{};
};

// What the "Peak/Scan Options" window shows: filled by WaveLoad, read back by WaveSave.
struct WaveOptionsView {
    struct Row {
        bool enabled = false;
        QString motor, crystal, onPeak, start, stop, step, points, time;
        bool peak = false;
    };
    std::array<Row, WAVE_WINDOW_ROWS + 1> rows{};  // 1-based
    int method = 1;
    bool romEnabled = false;
    bool align = false;
    bool alignEnabled = true;          // "Alignment Peak Center" and "Alignment Parameters"
    bool calibrate = false;
    bool calibrateEnabled = true;      // "Calibrate Peak Center" and "Calibrate Parameters"
    bool incrementScanning = false;
    bool incrementPeaking = false;
    QString incrementSize;
    QString incrementInterval;
    bool stageEnabled = true;          // the stage step frame
};

// Counting settings of the "Count Times" window (count times themselves and the
// beam count time are the settings OnPeakCountTime, OffPeakCountTime and
// FaradayCountTime, which the window edits for the rest of the run).
struct CountSettings {
    qint32 maxCount = 100000000;
    bool normalize = false;            // counts per second
    bool integrated = false;           // integrated intensities
    float nominalBeam = 0.0f;
    bool driftCorrection = false;
};

// What the "Count Times" window shows: filled by CountLoad, read back by CountSave.
struct CountTimesView {
    QString onPeak, offPeak, maxCount;
    bool normalize = false;
    bool integrated = false;
    QString nominalBeam;
    QString nominalBeamLabel;          // "Nominal beam (nA)"
    QString beamCountTime;
    QString beamCountLabel;            // "Beam Count Time" or "Beam Averages"
    bool driftCorrection = false;
};

// The five display rows of the count window.
struct CountDisplayRows {
    QString motorLabels;
    QString positions;
    QString countLabels;
    QString countTimes;
    QString counts;
};

// Which count window buttons are enabled.
struct CountButtons {
    bool startCount = false;
    bool startWavescan = false;
    bool startPeakCenter = false;
    bool peakScanOptions = false;
    bool analyticalConditions = false;
    bool countTimes = false;
    bool pha = false;
    bool traverse = false;
    bool move = false;
};

// One row of the ratemeter.
struct RateRow {
    bool enabled = true;               // the row's check box
    bool started = false;              // a count slice is running
    float smoothed = 0.0f;             // counts per second
    float peak = 0.0f;                 // peak hold
    int gauge = 0;                     // 0..100
    int decade = 1;                    // full scale = 10^(decade+1) counts per second
    int markPercent = 0;               // peak-hold mark along the gauge, 0..100
    QString rangeLabel;
};

struct RateState {
    bool loaded = false;
    bool updating = false;             // a tick is in progress
    int intervalMs = 200;
    int weight = 1;                    // smoothing weight w
    Sample sample;                     // private copy passed to the count starts
    std::array<RateRow, MAXSPEC + 1> rows{};
};

// Count data taken from the log window for the "Display Data" window.
struct CountDataTable {
    int kind = 1;                      // 1 count data, 2 PHA data
    int columns = 0;
    int rows = 0;
    QStringList headings;              // per data column
    QStringList chartTitles;           // per data column: the chart's title when it is plotted alone
    QVector<double> x;                 // per row
    QVector<QVector<double>> data;     // [row][column]
    bool timeStamps = false;
};

// What CountPlotData gives the chart. Counts and currents differ by three
// orders of magnitude: when both are plotted the currents (beam, absorbed)
// go on a right axis of their own.
struct CountPlot {
    QString bottomTitle;
    QString leftTitle;
    QString rightTitle;                // empty: one axis for every series
    QString title;
    int markerStyle = 5;               // 5 larger markers, 4 smaller
    struct Series {
        QString name;
        QVector<double> x, y;
        bool rightAxis = false;        // a current plotted against the right axis
    };
    QVector<Series> series;
};

struct CountingState {
    WaveSetup wave;
    WaveOptionsView waveView;
    CountSettings settings;
    CountTimesView timesView;
    std::array<int, MAXSPEC + 1> states{};  // per scaler: next step 1..12, 13 finished
    Sample sample;                          // the count window's sample record
    bool stepping = false;                  // CountDoCount is running (a wait inside it yields)
    QString statusText;
    long resultLines = 0;                   // result lines written by CountDisplay in this run
    QString printedHeader;                  // the result lines' heading written to the log last
    RateState rate;
    CountDataTable data;
};
