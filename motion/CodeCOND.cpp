/*
 * Reads, writes and looks up the column condition table and backs the analytical conditions
 * window. CondParseTable is the single parser: it checks the file size, each line end and any
 * control bytes, then cuts every 46-byte record into five trimmed fields. CondReadTable and
 * CondSaveColumn wrap it with file reading and error boxes, while CondFindColumn reports into a
 * string instead. CondLoad fills the view from the settings and then asks CondLoadColumn for the
 * record of the typed name; CondSave validates and stores the view, then hands it to
 * CondSaveColumn. The reporting routines clear c.ierror and run their work inside IOGuarded;
 * CondApply also needs GateStart to succeed before it sets the column.
 */
#include "motion/CodeCOND.h"

#include "config/CodeMISC.h"
#include "config/SaveWhole.h"
#include "realtime/CodeREALTIME.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

namespace {

// The box text for a settings value: MiscStr's text of the number with surrounding blanks trimmed.
QString general(float value) { return MiscStr(value).trimmed(); }

// Acquire strings apply to the SX50 and SX100 (interface types 6 and 5), and
// to the demonstration instrument when it was given a pre-acquire string.
bool acquireStringsApply(const Context& c)
{
    const int it = c.settings.InterfaceType;
    // For the demonstration instrument (type 0), a pre-acquire string made only of blanks does not
    // count as given.
    return it == 5 || it == 6 || (it == 0 && !c.settings.SX50PreAcquireString.trimmed().isEmpty());
}

// A name the table can keep: at most 12 characters, all of them Latin-1.
bool storableName(const QString& name)
{
    // toLatin1 replaces a character outside Latin-1, so such a name does not read back equal and
    // is refused; the length test counts UTF-16 units against the 12-byte name field.
    return name.size() <= COLUMN_NAME_WIDTH && QString::fromLatin1(name.toLatin1()) == name;
}

// A field of a record: Latin-1, zero bytes read as blanks, trimmed.
QString field(const QByteArray& record, int offset, int width)
{
    QByteArray b = record.mid(offset, width);
    // Zero bytes become blanks so that trimmed removes them; a field of only zero bytes reads as
    // empty, which is how a zeroed name matches nothing.
    b.replace('\0', ' ');
    return QString::fromLatin1(b).trimmed();
}

QByteArray padded(const QString& text, int width)
{
    // Always exactly width bytes: longer text is cut, shorter text is blank-padded on the right,
    // so every record keeps its fixed layout.
    return text.toLatin1().left(width).leftJustified(width, ' ');
}

// A value as it goes into its 8 characters: the text as typed when it fits,
// otherwise the number in the shortest form that fits (a longer number cut at
// 8 characters could read back as another value).
QString fitValue(const QString& text)
{
    const QString t = text.trimmed();
    // Example: "12.3456789" has 10 characters and is a number, so the loop tries 7 significant
    // digits, gives "12.34568" (8 characters) and stops there.
    if (t.size() <= COLUMN_VALUE_WIDTH) return t;
    double v = 0.0;
    if (MiscIsNumber(t, &v)) {
        for (int digits = 7; digits >= 1; --digits) {
            const QString s = QString::number(v, 'g', digits);
            if (s.size() <= COLUMN_VALUE_WIDTH) return s;
        }
    }
    // Text that is not a number and is too long is simply cut to its first 8 characters.
    return t.left(COLUMN_VALUE_WIDTH);
}

QByteArray valueBytes(const CondView& v)
{
    // The order takeoff, kilovolts, beam current, beam size matches the offsets 12, 20, 28 and 36
    // that CondParseTable reads; the 32 bytes are also what CondSaveColumn splices into an
    // existing record.
    return padded(fitValue(v.takeoff), COLUMN_VALUE_WIDTH) + padded(fitValue(v.kilovolts), COLUMN_VALUE_WIDTH) +
           padded(fitValue(v.beamCurrent), COLUMN_VALUE_WIDTH) + padded(fitValue(v.beamSize), COLUMN_VALUE_WIDTH);
}

// Reads the bytes of COLUMN.DAT (missing: none). A file that cannot be read is
// reported in a critical box titled routine.
bool readBytes(Context& c, const QString& routine, const QString& path, QByteArray& data)
{
    data.clear();
    // A missing file leaves data empty and succeeds; CondParseTable then yields zero records, so a
    // first save creates the table.
    if (!QFileInfo::exists(path)) return true;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        IOErrorBox(c, routine, f.errorString() + QStringLiteral(": ") + path);
        return false;
    }
    data = f.readAll();
    // A failure during readAll is reported like a failed open, and the caller gets false.
    if (f.error() != QFile::NoError) {
        IOErrorBox(c, routine, f.errorString() + QStringLiteral(": ") + path);
        return false;
    }
    return true;
}

bool parseOrReport(Context& c, const QString& routine, const QString& path, const QByteArray& data,
                   QVector<ColumnRecord>& records)
{
    QString reason;
    // On failure, reason holds CondParseTable's explanation, which goes into the box together with
    // the path.
    if (CondParseTable(data, records, reason)) return true;
    IOErrorBox(c, routine,
               QStringLiteral("The column condition table is damaged (") + reason + QStringLiteral("): ") + path);
    return false;
}

}  // namespace

// ============================================================================
// The table

QString CondColumnPath(Context& c) { return MiscFindFile(c.paths.programDir, QStringLiteral("COLUMN.DAT")); }

bool CondHasControlCharacter(const QString& text)
{
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        // C0 (including tab, CR and LF), DEL and the C1 range 0x80 to 0x9f all count; CondSave
        // refuses such a name before anything is stored.
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0)) return true;
    }
    return false;
}

bool CondParseTable(const QByteArray& data, QVector<ColumnRecord>& records, QString& reason)
{
    records.clear();
    // Example: 92 bytes are two records and 0 bytes are none; 93 bytes are refused as a whole and
    // no record is read.
    if (data.size() % COLUMN_RECORD_BYTES != 0) {
        reason = QStringLiteral("its size of %1 bytes is not a whole number of %2-byte records")
                     .arg(data.size())
                     .arg(COLUMN_RECORD_BYTES);
        return false;
    }
    QVector<ColumnRecord> out;
    const qsizetype n = data.size() / COLUMN_RECORD_BYTES;
    for (qsizetype i = 0; i < n; ++i) {
        const QByteArray r = data.mid(i * COLUMN_RECORD_BYTES, COLUMN_RECORD_BYTES);
        // Bytes 44 and 45 of every record must be CR LF; a single record without them refuses the
        // whole file.
        if (r[44] != '\r' || r[45] != '\n') {
            reason = QStringLiteral("record %1 does not end with a line end").arg(i + 1);
            return false;
        }
        for (int k = 0; k < 44; ++k) {
            const auto ch = static_cast<unsigned char>(r[k]);
            // Zero bytes are let through because field reads them as blanks; any other byte below
            // 0x20 in the 44 data bytes refuses the file.
            if (ch != 0 && ch < 0x20) {
                reason = QStringLiteral("record %1 holds a control character").arg(i + 1);
                return false;
            }
        }
        ColumnRecord rec;
        // Name at 0 (12 bytes), then four 8-byte values: 12 + 4 × 8 = 44, followed by the CR LF
        // that makes 46.
        rec.name = field(r, 0, COLUMN_NAME_WIDTH);
        rec.takeoff = field(r, 12, COLUMN_VALUE_WIDTH);
        rec.kilovolts = field(r, 20, COLUMN_VALUE_WIDTH);
        rec.beamCurrent = field(r, 28, COLUMN_VALUE_WIDTH);
        rec.beamSize = field(r, 36, COLUMN_VALUE_WIDTH);
        out.append(rec);
    }
    // records is filled only here; on any refusal it stays as cleared at the start, so it is
    // empty.
    records = out;
    return true;
}

QByteArray CondRecordBytes(const ColumnRecord& r)
{
    CondView v;
    v.takeoff = r.takeoff;
    v.kilovolts = r.kilovolts;
    v.beamCurrent = r.beamCurrent;
    v.beamSize = r.beamSize;
    // The name is trimmed and cut or padded to 12 bytes; CondSaveColumn refuses longer names
    // before calling this, so a stored name matches itself again.
    return padded(r.name.trimmed(), COLUMN_NAME_WIDTH) + valueBytes(v) + QByteArray("\r\n");
}

int CondFindRecord(const QVector<ColumnRecord>& records, const QString& name)
{
    // A blank query matches nothing, and records with empty names are skipped, so a blank name can
    // never select a record.
    if (name.trimmed().isEmpty()) return -1;
    for (int i = 0; i < records.size(); ++i)
        if (!records[i].name.isEmpty() && MiscStringsAreSame(records[i].name, name)) return i;
    return -1;
}

bool CondReadTable(Context& c, const QString& routine, QVector<ColumnRecord>& records)
{
    records.clear();
    const QString path = CondColumnPath(c);
    QByteArray data;
    if (!readBytes(c, routine, path, data)) return false;
    return parseOrReport(c, routine, path, data, records);
}

void CondListColumns(Context& c)
{
    const QString routine = QStringLiteral("CondListColumns");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        QVector<ColumnRecord> records;
        // CondReadTable has already shown its box, so a read or parse failure simply ends the
        // listing.
        if (!CondReadTable(c, routine, records)) return;
        const QString path = CondColumnPath(c);
        int named = 0;
        // Only named records count; a table holding just blank-named records is logged as having
        // no column conditions.
        for (const ColumnRecord& r : records) named += r.name.isEmpty() ? 0 : 1;
        if (named == 0) {
            IOWriteLog(c, QStringLiteral("Column condition table ") + path + QStringLiteral(": no column conditions"));
            return;
        }
        IOWriteLog(c, QStringLiteral("Column condition table ") + path + QStringLiteral(":"));
        // The heading uses the same name width and MiscRight columns as each row below it, so the
        // columns line up.
        IOWriteLog(c, QStringLiteral("Name").leftJustified(COLUMN_NAME_WIDTH) + MiscRight(QStringLiteral("TakeOff")) +
                          MiscRight(QStringLiteral("KeV")) + MiscRight(QStringLiteral("Beam nA")) +
                          MiscRight(QStringLiteral("Size um")));
        for (const ColumnRecord& r : records) {
            if (r.name.isEmpty()) continue;
            IOWriteLog(c, r.name.leftJustified(COLUMN_NAME_WIDTH) + MiscRight(r.takeoff) + MiscRight(r.kilovolts) +
                              MiscRight(r.beamCurrent) + MiscRight(r.beamSize));
        }
    });
}

bool CondFindColumn(Context& c, const QString& name, ColumnRecord& record, QString& why)
{
    const QString path = CondColumnPath(c);
    QByteArray data;
    // A missing file leaves data empty, so the look-up ends in the "No column condition" reason
    // rather than an error.
    if (QFileInfo::exists(path)) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            why = f.errorString() + QStringLiteral(": ") + path;
            return false;
        }
        data = f.readAll();
    }
    QVector<ColumnRecord> records;
    QString reason;
    if (!CondParseTable(data, records, reason)) {
        why = QStringLiteral("The column condition table is damaged (") + reason + QStringLiteral("): ") + path;
        return false;
    }
    const int i = CondFindRecord(records, name);
    if (i < 0) {
        why = QStringLiteral("No column condition \"") + name.trimmed() + QStringLiteral("\" in ") + path;
        return false;
    }
    const ColumnRecord& r = records[i];
    const QString* fields[4] = {&r.takeoff, &r.kilovolts, &r.beamCurrent, &r.beamSize};
    const char* names[4] = {"takeoff", "kilovolts", "beam current", "beam size"};
    // All four values must read as numbers; for example, a beam size of "abc" gives a reason
    // naming "beam size" and record stays untouched.
    for (int k = 0; k < 4; ++k) {
        double v = 0.0;
        if (!MiscIsNumber(*fields[k], &v)) {
            why = QStringLiteral("The column condition \"") + r.name + QStringLiteral("\" holds \"") + *fields[k] +
                  QStringLiteral("\" as its ") + QString::fromLatin1(names[k]) + QStringLiteral(", not a number: ") +
                  path;
            return false;
        }
    }
    record = r;
    return true;
}

void CondSetColumn(Context& c, float takeoff, float kilovolts, float current, float size, int method,
                   const QString& name)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("CondSetColumn"), [&] {
        // The instrument is set first; the settings and the model change only when
        // RealTimeSetConditions left c.ierror false, so a failed set keeps the previous
        // conditions.
        RealTimeSetConditions(c, takeoff, kilovolts, current, size, method, name);
        if (c.ierror) return;
        Settings& s = c.settings;
        s.Takeoff = takeoff;
        s.KiloVolts = kilovolts;
        s.BeamCurrent = current;
        s.BeamSize = size;
        // Any nonzero method is stored as 1; with method 0 the stored string is left as it was.
        s.ColumnConditionMethod = method == 0 ? 0 : 1;
        if (method != 0) s.ColumnConditionString = name.trimmed();
        ColumnConditions& k = c.model.column;
        k.takeoff = takeoff;
        k.kilovolts = kilovolts;
        k.beamCurrent = current;
        k.beamSize = size;
    });
}

// ============================================================================
// The window

void CondLoad(Context& c, CondView& v)
{
    c.ierror = false;
    IOGuarded(c, QStringLiteral("CondLoad"), [&] {
        const Settings& s = c.settings;
        // Any nonzero stored method shows as option 1.
        v.method = s.ColumnConditionMethod == 0 ? 0 : 1;
        v.kilovolts = general(s.KiloVolts);
        v.takeoff = general(s.Takeoff);
        v.beamCurrent = general(s.BeamCurrent);
        v.beamSize = general(s.BeamSize);
        v.forceSize = c.rt.forceBeamSize;
        v.columnString = s.ColumnConditionString.trimmed();
        // The takeoff box is enabled only when the executable name is exactly "Tormeka".
        v.takeoffEnabled = c.paths.exeName == QLatin1String("Tormeka");
        v.kilovoltsEnabled = s.OperatingVoltagePresent;
        v.beamCurrentEnabled = s.BeamCurrentPresent;
        v.beamSizeEnabled = s.BeamSizePresent;
        v.columnEnabled = s.ColumnConditionPresent;
        v.methodsVisible = s.ColumnConditionPresent;
        v.acquireEnabled = acquireStringsApply(c);
        v.preAcquire = s.SX50PreAcquireString;
        v.postAcquire = s.SX50PostAcquireString;
        // The string put into its box is looked up as the keystroke that
        // completes it would be: a known name shows its record's values, so
        // that OK without a change keeps that record as it is.
        v.tableDamaged = false;
        // This may overwrite the four boxes just filled from the settings with the texts of the
        // record for the shown name.
        CondLoadColumn(c, v.columnString, v);
        if (c.ierror) {
            // Said once (CondLoadColumn's box); the window opens all the same.
            v.tableDamaged = true;
            c.ierror = false;
        }
    });
}

void CondSave(Context& c, const CondView& v)
{
    const QString routine = QStringLiteral("CondSave");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        double kilovolts = 0.0, takeoff = 0.0, current = 0.0, size = 0.0;
        // Each value is read and range-checked in turn: kilovolts 1 to 50, takeoff 1 to 90,
        // current 0.01 to 1000 nA, size 0 to 500. The first failure returns before any setting is
        // written.
        if (!MiscReadNumber(c, routine, QStringLiteral("Kilovolts"), v.kilovolts, kilovolts)) return;
        if (kilovolts < 1.0 || kilovolts > 50.0)
            return IOWarning(c, routine, v.kilovolts + QStringLiteral(" kilovolts is out of range!"));
        if (!MiscReadNumber(c, routine, QStringLiteral("Take Off"), v.takeoff, takeoff)) return;
        if (takeoff < 1.0 || takeoff > 90.0)
            return IOWarning(c, routine, v.takeoff + QStringLiteral(" takeOff is out of range!"));
        if (!MiscReadNumber(c, routine, QStringLiteral("Beam Current (nA)"), v.beamCurrent, current)) return;
        if (current < 0.01 || current > 1000.0)
            return IOWarning(c, routine, QStringLiteral("Beam current is out of range!"));
        if (!MiscReadNumber(c, routine, QStringLiteral("Beam Size (u)"), v.beamSize, size)) return;
        if (size < 0.0 || size > 500.0) return IOWarning(c, routine, QStringLiteral("Beam size is out of range!"));

        // Stored once all four numbers have passed, ahead of the name checks below.
        c.rt.forceBeamSize = v.forceSize;

        const QString name = v.columnString.trimmed();
        // An empty name is accepted with method 0, the analytical conditions.
        if (name.isEmpty() && v.method != 0)
            return IOWarning(c, routine, QStringLiteral("No column condition was specified"));
        // The table refuses such a name when it is read back (and the
        // instrument would be sent it): it is refused before anything is stored.
        if (CondHasControlCharacter(name))
            return IOWarning(c, routine,
                             QStringLiteral("The column condition string holds a control character (a tab, a line "
                                            "break or the like); type it without one"));

        Settings& s = c.settings;
        s.KiloVolts = float(kilovolts);
        s.Takeoff = float(takeoff);
        s.BeamCurrent = float(current);
        s.BeamSize = float(size);
        s.ColumnConditionMethod = v.method == 0 ? 0 : 1;
        // The trimmed string is stored whatever the method, unlike CondSetColumn, which keeps the
        // old string for method 0.
        s.ColumnConditionString = name;
        ColumnConditions& k = c.model.column;
        k.kilovolts = s.KiloVolts;
        k.takeoff = s.Takeoff;
        k.beamCurrent = s.BeamCurrent;
        k.beamSize = s.BeamSize;

        // For other interface types the stored acquire strings keep their previous values.
        if (acquireStringsApply(c)) {
            s.SX50PreAcquireString = v.preAcquire.trimmed();
            s.SX50PostAcquireString = v.postAcquire.trimmed();
        }

        // The box texts, not the parsed numbers, go into the table, so "15" is kept as typed; an
        // empty name leaves the table untouched.
        CondSaveColumn(c, name, v);
    });
}

bool CondLoadColumn(Context& c, const QString& name, CondView& v)
{
    const QString routine = QStringLiteral("CondLoadColumn");
    // found stays false for a blank name, a read or parse failure, or an unknown name; only the
    // failure path leaves a box, which CondLoad tells apart through c.ierror.
    c.ierror = false;
    bool found = false;
    IOGuarded(c, routine, [&] {
        if (name.trimmed().isEmpty()) return;
        QVector<ColumnRecord> records;
        if (!CondReadTable(c, routine, records)) return;
        const int i = CondFindRecord(records, name);
        if (i < 0) return;
        const ColumnRecord& r = records[i];
        v.kilovolts = r.kilovolts;
        v.takeoff = r.takeoff;
        v.beamCurrent = r.beamCurrent;
        v.beamSize = r.beamSize;
        found = true;
    });
    return found;
}

void CondSaveColumn(Context& c, const QString& name, const CondView& v)
{
    const QString routine = QStringLiteral("CondSaveColumn");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        const QString n = name.trimmed();
        if (n.isEmpty()) return;
        // Example: a 13-character name would be stored as 12 characters, never match the full name
        // again, and every later save would append another record.
        if (!storableName(n)) {
            // Cut to 12 characters the name would never match its own record,
            // and every save would append another: the table is left alone.
            IOMsgBox(c,
                     QStringLiteral("The column condition string \"") + n +
                         QStringLiteral("\" is used as typed, but the column condition table cannot keep its "
                                        "values: a name there holds at most 12 characters of the Latin-1 set."),
                     Mb::Exclamation, routine);
            return;
        }
        const QString path = CondColumnPath(c);
        QByteArray data;
        if (!readBytes(c, routine, path, data)) return;
        QVector<ColumnRecord> records;
        // A damaged table is reported and left as it is rather than rewritten over.
        if (!parseOrReport(c, routine, path, data, records)) return;
        const int i = CondFindRecord(records, n);
        if (i >= 0) {
            // In-place update: for record 2 the bytes 104 to 135 are replaced, keeping its name
            // and CR LF. Every other record keeps its original bytes, zero bytes included.
            data.replace(i * COLUMN_RECORD_BYTES + COLUMN_NAME_WIDTH, 4 * COLUMN_VALUE_WIDTH, valueBytes(v));
        } else {
            // The aggregate order (name, takeoff, kilovolts, beam current, beam size) follows the
            // member order of ColumnRecord.
            ColumnRecord r{n, v.takeoff, v.kilovolts, v.beamCurrent, v.beamSize};
            data += CondRecordBytes(r);
        }
        QString error;
        if (!MiscWriteFileWhole(path, data, error)) IOErrorBox(c, routine, error);
    });
}

void CondApply(Context& c)
{
    c.ierror = false;
    // When the gate refuses, nothing is shown or set.
    if (!GateStart(c, QStringLiteral("CondApply"))) return;
    // setting lives until CondApply returns, so the Conditions activity spans the whole body of
    // the guarded call.
    GateOperation setting(c, GateActivity::Conditions);
    IOGuarded(c, QStringLiteral("CondApply"), [&] {
        const Settings& s = c.settings;
        RealTimeStatusShow(c, QStringLiteral("Setting column conditions..."));
        MiscDoEvents(c, 1);
        RealTimeSetConditions(c, s.Takeoff, s.KiloVolts, s.BeamCurrent, s.BeamSize, s.ColumnConditionMethod,
                              s.ColumnConditionString);
        // The outcome is captured before hiding the status window and restored after, so whatever
        // RealTimeStatusHide does to c.ierror cannot change the result.
        const bool failed = c.ierror;
        RealTimeStatusHide(c);
        c.ierror = failed;
        if (failed) return;
        // Counters are stopped only after the column was set without error.
        RealTimeStopAllCounters(c);
    });
}
