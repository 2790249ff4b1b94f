#pragma once
// State of the multiple-peak spectrometer calibration (one member of Context):
// the calibration set (the contents of one MIRANTEX-xx.CAL file), per tunable
// spectrometer the current crystal position and the run's flags, the
// calibration window's contents and the automated run over the standards.
#include "config/Model.h"
#include "positions/PositionState.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

constexpr int CAL_MAX_ENTRIES = 5;     // elements per spectrometer and crystal
constexpr int CAL_MAX_STANDARDS = 48;  // distinct standards of one run
constexpr int CAL_SERIES = 6;          // Ka, Kb, La, Lb, Ma, Mb
constexpr int CAL_MAX_ATTEMPTS = 3;    // peak centerings in a row that find nothing before a run gives up

// One element of a record.
struct CalEntry {
    QString element;
    QString xray;
    float theoretical = 0.0f;  // "Ideal", spectrometer units
    float measured = 0.0f;
    float start = 0.0f;        // kept in memory only
    int standard = 0;
};

// One record: a tunable spectrometer and one crystal position.
struct CalRecord {
    QString crystal;
    int count = 0;                                     // entries in use, 0..5
    std::array<CalEntry, CAL_MAX_ENTRIES + 1> entries{};  // 1-based
    std::array<float, 3> coefficients{};               // a0, a1, a2
};

// The contents of one calibration file: [spectrometer 1..][crystal position 1..].
struct CalibrationSet {
    std::array<std::array<CalRecord, MAXCRYS + 1>, MAXSPEC + 1> records{};
};

// Per tunable spectrometer.
struct CalSpectrometer {
    int crystalPosition = 0;   // of its current crystal (0: not found)
    bool calibrate = false;    // takes part in the run
    int next = 0;              // entry being peaked for the current standard (0: none)
    std::array<bool, CAL_MAX_ENTRIES + 1> done{};
};

// The calibration window's contents: filled by WaveCalibrateLoad2, read back
// by WaveCalibrateSave and WaveCalibrateSave2.
struct CalibrateView {
    struct Entry {
        QString element, xray, start;
        int standard = 0;      // the selected standard's number (0: no selection)
    };
    struct Row {
        bool enabled = false;
        QString crystal;       // the label beside the row
        QString coefficients;  // "Current Fit Coefficients"
        bool calibrate = false;  // "Calibrate Spectrometer!"
        std::array<Entry, CAL_MAX_ENTRIES + 1> entries{};  // 1-based
    };
    std::array<Row, 7> rows{};  // 1..6
    struct Standard {
        QString text;
        int number = 0;
    };
    QVector<Standard> standards;  // every standard of the position database
    QStringList elements;         // the 100 element symbols
    QStringList xrays;            // the six line symbols
    int series = 0;               // the checked series option
    bool usePrevious = true;
};

// One spectrometer's part of the fit chart: the measured points and the curve.
struct CalibrationPlot {
    struct Spectrometer {
        int motor = 0;
        QString crystal;
        int order = 0;
        QVector<double> measured, offset;  // the points (x, theoretical - measured)
        QStringList labels;                // "Si ka" per point
        std::array<float, 3> coefficients{};
        bool fitted = false;
    };
    QString series;
    QVector<Spectrometer> spectrometers;
};

struct CalibrateState {
    CalibrationSet set;
    std::array<CalSpectrometer, MAXSPEC + 1> specs{};
    int selectedSeries = 0;    // the file the setup load reads and OK writes
    int windowSeries = 0;      // the series whose lines the window accepts
    bool usePrevious = true;
    bool flagsInitialised = false;  // calibrate flags set from the entry counts once
    bool windowOpened = false;      // the window has been shown in this run
    std::array<QString, CAL_SERIES> mismatchReported{};  // per series: the records-ignored warning last given
    CalibrateView view;

    // The run.
    std::array<int, CAL_MAX_STANDARDS + 1> standards{};  // 1-based, distinct standard numbers
    int numberOfStandards = 0;
    int standardIndex = 0;
    int state = 0;             // 1..5, 0 not running
    int attempts = 0;          // peak centerings started for the current standard
    bool stepping = false;     // a step is running (a modal wait inside it yields)
    int sampleRow = 0;
    PositionSample sample;
    PositionPoint point;
    bool completed = false;    // the last run went through every standard
    bool failed = false;       // the last run was stopped or failed
    bool askToSave = true;     // the end of a run offers to save (the console saves itself)
    std::array<QString, MAXSPEC + 1> labels{};  // scaler labels before the run, by motor
    CalibrationPlot plot;      // the last fit
};
