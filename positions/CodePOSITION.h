#pragma once
// The position database POSITION.MDB: stage positions of standards, unknowns
// and wavescan samples shared by the programs of the suite. This program
// creates the file when it is missing, upgrades older layouts, lists the
// samples, shows their positions and conditions, drives the stage to a stored
// position, shifts all positions of a sample, edits a sample's parameters and
// reorders unknowns and wavescans. Every change runs inside one transaction:
// it is applied completely or not at all.
//
// The position window (FormPOSITION) shows c.positions.view, which these
// routines fill. Automated calibration uses PositionCheckStandard,
// PositionGetPosition and PositionUpdatePositions2.
#include "positions/PositionState.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <array>

class Context;
struct Model;
class PositionDb;

// ---- the file ---------------------------------------------------------------------------
// Creates POSITION.MDB (shows "Creating a new Position database: " + path first).
void PositionOpenNewFile(Context& c);
// Brings an existing file up to the current layout (nothing when it does not exist).
void PositionUpdateMDBFile(Context& c);
// The version of a database file of the given kind ("POSITION"); refuses a blank
// path, a file of another kind, a newer file and a 16 bit file.
float FileInfoGetVersion(Context& c, const QString& path, const QString& kind);

// ---- transactions (one at a time) ----------------------------------------------------
void TransactionBegin(Context& c, const QString& caller, PositionDb& db);
void TransactionCommit(Context& c, const QString& caller, PositionDb& db);
void TransactionRollback(Context& c, const QString& caller, PositionDb& db);
// Program exit: offers to commit a transaction still pending.
void TransactionUnload(Context& c, const QString& caller);

// ---- the position window ---------------------------------------------------------------
// Prepares the window: creates or upgrades the file, then loads the type of
// the most recently added sample. The window is shown only when this succeeds.
void PositionLoad(Context& c);
// The type of the sample with the highest RowOrder (0 when there is none, 1
// when the file does not exist).
int PositionGetLastType(Context& c);
// Reloads the list for one type (0 all), its position count, selects the last
// item and shows its sample.
void PositionLoadType(Context& c, int type);
// The sample list of one type (0 all): the detailed form carries RowOrder, the
// short form Numbers. Sorted as the list shows it.
QVector<PositionListItem> PositionLoadList(Context& c, int type, bool detailed);
// Number of stored positions of the listed samples.
int PositionLoadNumberofPositions(Context& c, int type);
// One sample row and its multiple setups; false when it is not there.
bool PositionGetSample(Context& c, int row, PositionSample& sample);
// Shows a sample's conditions and positions (nothing when it is shown already,
// unless reload).
void PositionGetSampleData(Context& c, bool reload, int row);
// Which of the window's commands are enabled: none of the commands that
// change the stage or the database while a move, count, scan, peak centering
// or automation runs; reordering for unknowns and wavescans only; "Stage" only
// with a stage map.
struct PositionEnables {
    bool go = false, update = false, edit = false, reorder = false, reload = false, stage = false;
};
PositionEnables PositionGetEnables(Context& c);
// The list item chosen in the window.
void PositionSelectItem(Context& c, int index);
// One stored position of a sample (order 0: its first).
bool PositionGetPosition(Context& c, int row, int order, PositionPoint& point);
// A standard's position sample by its standard number: row (0 when none) and
// the number of its positions.
void PositionCheckStandard(Context& c, int standard, int& row, int& count);
// Every stored position of a sample in PosOrder order.
QVector<PositionPoint> PositionGetPositions(Context& c, int row);

// ---- driving the stage -----------------------------------------------------------------
// "Go": the stored position of the grid row with this order (nothing when the
// sample has no positions). A position outside the stage limits is refused
// before anything moves.
void PositionGotoPosition(Context& c, int row, int order, bool quiet = false);
// The window's "Go": the selected grid row of the shown sample (nothing when it
// has no positions).
void PositionGoButton(Context& c, bool quiet = false);
// Why the stage cannot go to a stored X, Y, Z, W (an axis outside its
// limits); empty when it can.
QString PositionStageLimitProblem(const Model& model, const std::array<float, 4>& stage);
// Loads the move request with a stored X, Y, Z, W (nothing else moves);
// false, with the stage left alone, when the position is outside the stage limits.
bool PositionLoadStageMove(Context& c, const std::array<float, 4>& stage);
// Double-click on a grid row: its X, Y, Z and W.
void PositionGotoPosition2(Context& c, const std::array<float, 4>& stage, bool quiet = false);

// ---- changes ------------------------------------------------------------------------------
// Shift modes: by the selected grid position, or by the sample's beam centre.
enum PositionShiftMode { PositionShiftByPosition = 1, PositionShiftByBeamCenter = 2 };
// "Update": shifts every position, boundary point and the beam centre of the
// shown sample by (current stage position - stored position of grid order).
void PositionUpdatePositions(Context& c, int mode, int order);
// The same once the operator confirmed a position during automated
// calibration: stored is moved by the offsets of X, Y and Z afterwards.
void PositionUpdatePositions2(Context& c, bool ask, bool beamCenter, int row, const PositionSample& sample,
                              PositionPoint& stored);
// The offsets by which a sample moves: current - reference per axis (axes the
// stage does not have stay 0).
std::array<float, 4> PositionShiftOffsets(const std::array<float, 4>& current, const std::array<float, 4>& reference,
                                          int stageMotors);

// "Edit": the edit window's texts for a sample; false when it cannot be read.
bool PositionEditLoad(Context& c, int row, PositionEditView& view);
// OK in the edit window: checks in order and saves; false (warning shown,
// window stays open) on the first refusal.
bool PositionEditSave(Context& c, int row, const PositionEditView& view);
// Rewrites the sample row and its multiple setups.
void PositionEditSample(Context& c, const PositionSample& sample);
// A fiducial set that exists (0: none); a missing one is reported titled with title.
bool PositionCheckSet(Context& c, int set, const QString& title = QString());

// Spin buttons: the selected sample and its neighbour above (direction -1) or
// below (+1) in the list exchange their numbers.
void PositionChangeOrder(Context& c, int direction);
void PositionChangeOrder2(Context& c, int rowOne, int rowTwo);

// ---- list items (no database) ------------------------------------------------------------
// "Un    5 Fid  0 name" (detailed) or "Un    5 name" (short).
QString PositionListText(int type, int number, int fiducialSet, const QString& name, bool detailed);
QString PositionTypeTag(int type);
// The grid: its header and the cells of one position.
QStringList PositionGridHeader();
QStringList PositionGridCells(const PositionPoint& point);
