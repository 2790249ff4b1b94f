#pragma once
// State of the x-ray subsystem kept for the whole run: the line settings and
// the current contents of the "Xray Database" window, and the multiple-peak
// calibration coefficients applied by XrayCalculateActualPosition.
#include "config/Model.h"

#include <QString>
#include <QVector>
#include <array>

// Line settings of the line database window, shared with the wavescan window.
struct XrayLineSettings {
    bool initialised = false;   // minimum intensity and kilovolts taken from the settings
    float minimumIntensity = 0.0f;
    float kilovolts = 0.0f;
    float startAngstroms = 0.0f;
    float stopAngstroms = 0.0f;
    int absorptionEdges = 0;    // 1 = include edges
};

// One row of the line list: its text and the atomic number it carries.
struct XrayListRow {
    QString text;
    int atomicNumber = 0;
    double lambda = 0.0;     // angstroms (where the wavescan window draws the line)
    double intensity = 0.0;  // relative (which lines the wavescan window labels first)
    int order = 1;           // diffraction order
    QString symbol, line;    // "Fe", "Ka1"
    bool edge = false;       // an absorption edge
};

// What the line database window shows: its fields and its list.
struct XrayDatabaseView {
    QString minimumIntensity;
    QString startAngstroms;
    QString stopAngstroms;
    QString kilovolts;
    bool absorptionEdges = false;
    QStringList elementSymbols;     // "Highlight Element" choices
    QVector<XrayListRow> rows;
    float thresholdUsed = 0.0f;     // intensity threshold of the last query (after doubling)
};

// Multiple-peak calibration coefficients of one spectrometer, crystal position and line.
struct XrayCoefficients {
    float a0 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
};

// What the line list is chosen by, for every row of XRAY.MDB, read once and kept
// while the file is unchanged (the list query then runs in memory).
struct XrayLevelRow {
    qint64 rowid = 0;
    double lambda = 0.0, energy = 0.0, intensity = 0.0;
    bool hasLambda = false, hasEnergy = false, hasIntensity = false;
    bool edge = false;  // XrayAbsEdge is "ABS"
};
struct XrayLevelCache {
    QString key;  // path, size, modification time, inode and change counter of the file read
    QVector<XrayLevelRow> rows;
    bool haveMaximum = false;
    double maximum = 0.0;  // highest intensity of the table
};

struct XrayState {
    XrayLineSettings line;
    XrayDatabaseView view;
    XrayLevelCache levels;
    // [spectrometer 1..MAXSPEC][crystal position 1..MAXCRYS][line index 0..5]; all zero
    // until filled from the calibration files.
    std::array<std::array<std::array<XrayCoefficients, MAXRAY>, MAXCRYS + 1>, MAXSPEC + 1> coefficients{};
};
