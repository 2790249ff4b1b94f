#pragma once
// State of the PHA subsystem (one member of Context): what the "PHA
// Parameters" window shows, and the PHA scan in progress with its result.
#include "config/Model.h"
#include "counting/CountState.h"
#include "xray/Sample.h"

#include <QString>
#include <QStringList>
#include <array>

// Rows of the "PHA Parameters" window (one per scaler).
constexpr int PHA_WINDOW_ROWS = MAXSPEC;

// What the "PHA Parameters" window shows: filled by StartPHALoad, read back by StartPHASave.
struct PHAView {
    struct Row {
        bool enabled = false;          // the row is a scaler of this instrument
        QString label;                 // scaler number and label
        QString baseline, window, gain, bias;
        bool differential = false;
        QString deadtime;              // microseconds
        QStringList slitSizes, slitPositions, detectorModes;   // the scaler's options
        QString slitSize, slitPosition, detectorMode;          // the selected ones
    };
    std::array<Row, PHA_WINDOW_ROWS + 1> rows{};  // 1-based
    // Columns, by presence setting.
    bool baselineWindowEnabled = false;
    bool gainBiasEnabled = false;
    bool modeEnabled = false;
    bool deadtimeEnabled = false;
    bool slitSizeEnabled = false;
    bool slitPositionEnabled = false;
    bool detectorModeEnabled = false;
    // Scan settings and buttons.
    QString countTime;                 // seconds
    QString intervals;
    bool scanSettingsEnabled = false;  // count time and intervals
    bool setPHA = false;
    bool getPHA = false;
    bool graphPHA = false;
};

// One scaler's PHA settings.
struct PHASettings {
    float baseline = 0.0f, window = 0.0f, gain = 0.0f, bias = 0.0f;
    int mode = 0;                      // -1 differential, 0 integral
    float deadtime = 0.0f;             // seconds
};

// The baseline and window of one interval of a PHA scan.
struct PHAInterval {
    float baseline = 0.0f;
    float window = 0.0f;               // the width, or the upper level with PHAHardwareType 1
};

// A PHA scan: set up by StartPHAGetPHADistribution, stepped by the position
// timer, ended by StartPHAStopScan.
struct PHAScan {
    bool stepping = false;             // a step is running (a wait inside it yields)
    bool completed = false;            // every interval is in
    int intervals = 0;
    int interval = 0;                  // the interval being counted, from 1
    bool started = false;              // its counts have been started
    float countTime = 0.0f;
    std::array<bool, MAXSPEC + 1> done{};          // per scaler: the interval's counts are in
    std::array<PHASettings, MAXSPEC + 1> stored{}; // put back on the instrument at the end
    Sample sample;
    CountDataTable table;              // kind 2: "Volts", then one column per scaler
};

struct PHAState {
    PHAView view;
    PHAScan scan;
};
