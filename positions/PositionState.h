#pragma once
// State of the stage positions subsystem (one member of Context): the position
// window's sample list and shown sample, the database transaction in progress,
// the linear traverse definition and the stage map window's state.
#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

class PositionDb;

// Sample types of the position database (Sample.Types).
enum PositionType { PositionAll = 0, PositionStandard = 1, PositionUnknown = 2, PositionWavescan = 3 };

// One row of the Sample table with its additional setup numbers: the record
// the position window keeps for the selected sample.
struct PositionSample {
    int row = 0;                      // RowOrder
    int type = 0;                     // Types
    int number = 0;                   // Numbers
    int fiducialSet = 0;
    int setupNumber = 0;
    float takeoff = 0.0f;
    float kilovolts = 0.0f;
    float beamCurrent = 0.0f;
    float beamSize = 0.0f;
    QString name;
    QString description;
    QString fileSetupName;
    QString columnConditionString;
    float magnification = 0.0f;
    std::array<float, 4> beamCenter{};  // X, Y, Z, W
    int fileSetupNumber = 0;
    int columnConditionMethod = 0;    // 0 analytical conditions, 1 column condition string
    QVector<int> multipleSetups;      // MulOrder 1, 2, ...
};

// One stored position of a sample (a Position row).
struct PositionPoint {
    int order = 0;                    // PosOrder
    std::array<float, 4> stage{};     // X, Y, Z, W
    int grain = 0;
    int autoFocus = 0;
};

// One item of the sample list: its text and what it carries (RowOrder in the
// detailed form, Numbers in the short form).
struct PositionListItem {
    QString text;
    int data = 0;
    int row = 0;
    int type = 0;
    int number = 0;
    QString name;
};

// What the position window shows.
struct PositionWindowView {
    int type = PositionStandard;      // the chosen type option (0 all)
    QVector<PositionListItem> items;  // sorted as the list shows them
    int selected = -1;                // index into items
    QString positionCount;            // the caption under the list (the shown sample's positions, and the list's)
    int listedPositions = 0;          // positions of all the samples listed
    bool spinEnabled = false;         // reordering (unknowns and wavescans)
    int lastUnknownNumber = 0;        // largest Numbers among unknowns
    int lastWavescanNumber = 0;       // and among wavescans

    // the shown sample
    int shownRow = 0;                 // 0: none
    PositionSample sample;
    QString conditions;               // "KiloVolts = ..." (and the column condition string)
    QString setup;                    // "Sample Setup Number = ..."
    QString fileSetup;
    QString multipleSetups;
    QVector<PositionPoint> points;    // the grid rows in PosOrder order
    int gridRow = 0;                  // selected grid row (1-based; 0 none)
};

// The texts of the "Edit Position Sample" window.
struct PositionEditView {
    QString row, type, number;        // shown, not editable
    QString name, description;
    QStringList fiducialSets;         // the sets present (first "0": none)
    QString fiducialSet;
    QString takeoff;                  // shown, not editable (checked all the same)
    QString kilovolts, beamCurrent, beamSize;
    int columnConditionMethod = 0;
    QString columnConditionString;
    QString setupNumber;
    QString multipleSetups;           // "3, 4, 7"
    QString fileSetupName, fileSetupNumber;
    QString magnification;
    std::array<QString, 4> beamCenter;  // X, Y, Z, W
    std::array<bool, 4> beamCenterEnabled{};
};

// The database transaction in progress (one at a time).
struct PositionTransaction {
    bool pending = false;
    PositionDb* db = nullptr;         // the open database it runs on
    QString caller;
    QString path;
};

// The linear traverse (kept for the whole run; changed by OK in the traverse window).
struct TraverseDefinition {
    std::array<float, 3> start{};     // X, Y, Z, stage units
    std::array<float, 3> stop{};
    std::array<float, 3> increment{}; // (stop - start) / (points - 1)
    int points = 0;
    float stepSize = 0.0f;            // microns
    bool stepMode = false;            // "Use Step Size In Microns Per Step"
    int counter = 0;                  // the point being counted (from 1)
};

// The texts of the "Linear Traverse Parameters" window.
struct TraverseView {
    std::array<QString, 3> start, stop;
    bool stepMode = false;
    QString points, stepSize;
    QString totalDistance, micronDistance, fractionalSteps, micronsRemaining;
};

// The stage map window.
struct StageMapState {
    int current = 0;                  // current map (1-based; 0: no map configured)
    bool haveMarker = false;          // the last drawn marker (screen coordinates)
    double markerX = 0.0, markerY = 0.0, markerRadius = 0.0;
};

struct PositionsState {
    PositionWindowView view;
    PositionTransaction transaction;
    TraverseDefinition traverse;
    StageMapState stageMap;
};
