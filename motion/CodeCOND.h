#pragma once
// The analytical conditions window ("Analytical Conditions", FormCOND) and the
// column condition table COLUMN.DAT.
//
// The window edits the run's default column set-up: either the four analytical
// conditions (takeoff, kilovolts, beam current, beam size: "TKCS") or a column
// condition string, a name the instrument resolves to a stored set-up. The
// table remembers, per column condition string, the analytical conditions
// that go with it, so that typing a known name fills in its values.
//
// COLUMN.DAT (program directory): records of 46 bytes, no header, Latin-1:
// name (12, left-justified, blank-padded), takeoff, kilovolts, beam current,
// beam size (8 each, the text as typed, left-justified), CR LF. A record whose
// name is blank (blanks or zero bytes) matches nothing. The file is replaced
// whole on every change (a new file renamed over the old), so a crash never
// leaves a torn record; a file that is not a whole number of well-formed
// records is reported with its path and neither used nor rewritten.
#include <QByteArray>
#include <QString>
#include <QVector>

class Context;

constexpr int COLUMN_RECORD_BYTES = 46;
constexpr int COLUMN_NAME_WIDTH = 12;
constexpr int COLUMN_VALUE_WIDTH = 8;

// One record of COLUMN.DAT, fields trimmed.
struct ColumnRecord {
    QString name;
    QString takeoff;
    QString kilovolts;
    QString beamCurrent;
    QString beamSize;
};

// The window's contents: the box texts and choices, and (from CondLoad) which
// controls are enabled.
struct CondView {
    QString takeoff;
    QString kilovolts;
    QString beamCurrent;
    QString beamSize;
    bool forceSize = false;
    int method = 0;                 // 0 analytical conditions (TKCS), 1 column condition string
    QString columnString;
    QString preAcquire;
    QString postAcquire;

    bool takeoffEnabled = false;    // only when the program runs as "Tormeka"
    bool kilovoltsEnabled = false;
    bool beamCurrentEnabled = false;
    bool beamSizeEnabled = false;   // also "Force Size"
    bool columnEnabled = false;     // the column condition frame, its label and box, and option 1
    bool methodsVisible = false;    // both method options
    bool acquireEnabled = false;    // the two acquire-string boxes and their labels
    bool tableDamaged = false;      // CondLoad's look-up found the table damaged (and said so)
};

// ---- the window ---------------------------------------------------------------------------
// Fills the view from the settings and enables its controls by the hardware
// settings; a column condition string the table knows fills the four boxes
// with its record's values (CondLoadColumn), as typing it would.
void CondLoad(Context& c, CondView& view);
// Validates the view and stores it in the settings (and the column conditions
// of the instrument model); error flag set when a value is refused.
void CondSave(Context& c, const CondView& view);
// When the table holds the name, puts its four values into the view's boxes
// (true); otherwise the boxes keep their texts.
bool CondLoadColumn(Context& c, const QString& name, CondView& view);
// Stores the view's four box texts under the name in the table: the record of
// that name is rewritten in place, or a new record is appended.
void CondSaveColumn(Context& c, const QString& name, const CondView& view);
// What the count window does once the window was accepted: shows the
// automation status window, sets the column with RealTimeSetConditions from
// the settings, hides the status window and stops all counters.
void CondApply(Context& c);

// ---- the table without a window -------------------------------------------------------------
QString CondColumnPath(Context& c);
// Splits the bytes of COLUMN.DAT into records. False with the reason when the
// file is damaged (its size, a record's line end, a named record's value that
// is not a number); records is then left empty.
bool CondParseTable(const QByteArray& data, QVector<ColumnRecord>& records, QString& reason);
// True when the text holds a control character (C0, DEL or C1), which a
// record of the table may not hold.
bool CondHasControlCharacter(const QString& text);
// The bytes of one record.
QByteArray CondRecordBytes(const ColumnRecord& record);
// Index of the first record with the name (trimmed, case-blind), -1 when none.
int CondFindRecord(const QVector<ColumnRecord>& records, const QString& name);
// Reads COLUMN.DAT (missing: no records). A damaged file is reported with its
// path in a critical box titled routine and sets the error flag.
bool CondReadTable(Context& c, const QString& routine, QVector<ColumnRecord>& records);
// Writes the table to the log, one line per named record.
void CondListColumns(Context& c);
// Looks the name up without reporting: false with the reason (no such name, a
// damaged or unreadable file, a value that is not a number) in why.
bool CondFindColumn(Context& c, const QString& name, ColumnRecord& record, QString& why);
// Sets the column (RealTimeSetConditions) and, when that succeeded, makes the
// values, the method and (method 1) the string the run's column conditions.
void CondSetColumn(Context& c, float takeoff, float kilovolts, float current, float size, int method,
                   const QString& name);

