#pragma once
// The logic of the move window ("Move Motors and Crystals", FormMOVE) and the
// start-up confirm window ("Confirm Motors and Crystal Positions", FormMOVE2).
// The windows hold no logic: they hand their texts and choices to these
// routines and show what the routines give back.
#include <QString>
#include <QStringList>
#include <array>

class Context;

constexpr int MOVE_STAGE_COLUMNS = 4;  // X, Y, Z, W
constexpr int MOVE_SPEC_COLUMNS = 6;   // spectrometers 1 to 6

// What one column of either window shows.
struct MoveColumn {
    int motor = 0;                 // the motor of the column; 0 when the instrument has none
    QString label;                 // motor label
    QString text;                  // present position (or the operator's target)
    bool textEnabled = false;
    // spectrometer columns
    QStringList crystals;          // crystals mounted on the spectrometer
    int crystalIndex = -1;         // the one selected (0-based), -1 none
    bool crystalEnabled = false;
    // move window only: element and x-ray line combos. On entry the texts
    // they show; a list given back replaces the combo's list, an element text
    // given back replaces an empty combo text, and then the x-ray line text
    // given back replaces the line's.
    QString elementText;
    QString xrayText;
    QStringList elementItems;
    QStringList xrayItems;
    bool comboEnabled = false;
};

struct MoveView {
    std::array<MoveColumn, MOVE_STAGE_COLUMNS> stage;
    std::array<MoveColumn, MOVE_SPEC_COLUMNS> spec;
    bool positionsShown = false;   // MoveUpdateForm filled labels and texts (not during a quiet move)
    bool stageBacklash = false;
    bool specBacklash = false;
    bool stageBacklashEnabled = false;
    bool specBacklashEnabled = false;
};

// The operator's entries: the target (or position) texts and the crystal
// chosen in each list (empty when the list has no entries).
struct MoveEntries {
    std::array<QString, MOVE_STAGE_COLUMNS> stage;
    std::array<QString, MOVE_SPEC_COLUMNS> spec;
    std::array<QString, MOVE_SPEC_COLUMNS> crystals;
};

// Which command controls are enabled (MoveSetEnables).
struct MoveEnables {
    bool beam = true;
    bool updatePositions = true;
    bool jogStage = true;
    bool jogSpectrometers = true;
    bool go = true;
    bool stage = true;
    bool xSpin = true;
    bool ySpin = true;
    bool incrementSpin = true;
    bool incrementText = true;
    bool positions = true;
    // other windows
    bool positionGo = true;
    bool positionUpdate = true;
    bool stageMapBeam = true;
};

// ---- the move window ------------------------------------------------------------------------
MoveEnables MoveGetEnables(Context& c);
// The move window and the other windows concerned apply MoveGetEnables.
void MoveSetEnables(Context& c);
// The move window, when open, fills itself again (MoveLoadMove).
void MoveWindowRefresh(Context& c);
// Fills the view (view.spec[i].elementText and xrayText hold the combos' texts
// on entry); refreshes the enables and the beam buttons.
void MoveLoadMove(Context& c, MoveView& view);
// Labels and present positions of every column (skipped during a quiet move).
void MoveUpdateForm(Context& c, MoveView& view);
// "Go": the entries become the move request. A target that is not wholly a
// number is refused (warning, error flag) and nothing is requested.
void MoveGetMotorCrystalText(Context& c, const MoveEntries& entries);
// Element combo of a column changed: true with xray set to the element's default line.
bool MoveElementUpdate(Context& c, int column, const QString& element, QString& xray);
// X-ray line combo of a column changed: true with target set to the line's
// position on the chosen crystal when it lies within the spectrometer's limits.
// When it does not, why says so ("Si ka on LIF lies at 12345, outside the
// travel of Sp1 (17000 to 88000)"); empty otherwise.
bool MoveXrayUpdate(Context& c, int column, const QString& element, const QString& xray, const QString& crystal,
                    QString& target, QString* why = nullptr);
// Crystal list of a column changed: with an element and line chosen the target
// becomes the line's position on the new crystal, or is cleared when the line
// cannot be reached with it (so that the old crystal's position is never kept;
// why then says so). True when the target text changed.
bool MoveCrystalUpdate(Context& c, int column, const QString& element, const QString& xray, const QString& crystal,
                       QString& target, QString* why = nullptr);
// "Free/Clear" (asks first).
void MoveFreeClear(Context& c);
// Window activation: refreshes the enables; true when the positions were read
// and the window should fill itself again.
bool MoveActivate(Context& c);
// X (axis 1) or Y (axis 2) spin button: moves the stage axis by the increment
// of the text (sign by direction and joystick polarity) and waits.
void MoveStageSpin(Context& c, int axis, bool up, const QString& incrementText);
// The increment the window starts with: |high - low| / 2000 of the X stage motor.
float MoveDefaultIncrement(Context& c);
// The increment shown ("##.00000"), and one spin of it (10 % up or down).
QString MoveIncrementText(float increment);
// A text that is not a number is refused (warning, error flag) and given back unchanged.
QString MoveIncrementSpin(Context& c, const QString& incrementText, bool up);

// ---- the confirm window ----------------------------------------------------------------------------
// Fills the view from the saved crystals and the instrument.
void MoveLoad(Context& c, MoveView& view);
// The same without a window: the current crystals are read again (after a
// wavescan or peak centering) and the move window, when open, shows them.
void MoveLoad(Context& c);
// "OK": declares the number in each text as the motor's position, the chosen
// crystals, and saves them.
void MoveSave(Context& c, const MoveEntries& entries);
