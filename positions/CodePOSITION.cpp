/*
 * Reads and changes the position database, an SQL file of samples (Sample), their stage points
 * (Position), boundary points (Digitize), multiple setups (Multiple) and fiducial sets (Fiducial),
 * and moves the stage to stored points. Each routine opens its own PositionDb for one operation,
 * and the PositionDb is closed when the routine returns. A change runs its statements in a single
 * transaction recorded in c.positions.transaction, so a failing statement rolls back the whole
 * change. Loading first creates a missing file, then upgrades an older layout, then fills
 * c.positions.view, which the position window shows. Routines clear c.ierror on entry, and callers
 * check it after each step.
 */
#include "positions/CodePOSITION.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "positions/PositionDb.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>
#include <cmath>

namespace {

// The Type that the File table must hold for FileInfoGetVersion to accept the file as a position
// database.
const QString kPositionKind = QStringLiteral("POSITION");

QString dbPath(Context& c) { return c.paths.positionDb; }

// A blank path counts as no file, and so does a path that names a directory.
bool fileExists(Context& c) { return !dbPath(c).trimmed().isEmpty() && QFileInfo(dbPath(c)).isFile(); }

// Opens the file for one operation; a failure is reported titled with the routine.
bool openDb(Context& c, PositionDb& db, const QString& routine)
{
    if (db.open()) return true;
    // The report carries the database's own error text.
    IOErrorBox(c, routine, db.error());
    return false;
}

// A change that failed: the open transaction is rolled back (nothing of the
// change stays) and the reason is reported titled with the routine.
void abandon(Context& c, const QString& routine, PositionDb& db)
{
    // The reason is taken before any rollback runs, so the report gives the text of the failed
    // statement.
    const QString reason = db.error();
    // The rollback runs only when the pending transaction belongs to this db. A begin that failed
    // leaves nothing pending, and a transaction on another db is left alone.
    if (c.positions.transaction.pending && c.positions.transaction.db == &db) TransactionRollback(c, routine, db);
    IOErrorBox(c, routine, reason);
}

// Runs the statements of one change inside one transaction; false (rolled back
// and reported) when any fails.
template <class F>
bool change(Context& c, const QString& routine, PositionDb& db, F&& statements)
{
    // The begin comes before the statements so that every statement of the change falls inside one
    // transaction.
    TransactionBegin(c, routine, db);
    if (c.ierror) {
        abandon(c, routine, db);
        return false;
    }
    bool ok = false;
    QString failure;
    // When the statements cannot run to their end (ran is false), the transaction is rolled back
    // and the text in failure is reported. The transaction is therefore not left pending.
    const bool ran = IORunCatching([&] { ok = statements(); }, failure);
    if (!ran) {
        if (c.positions.transaction.pending) TransactionRollback(c, routine, db);
        IOErrorBox(c, routine, failure);
        return false;
    }
    // A statement returned false: the db's error text is the reason, and the change is rolled
    // back.
    if (!ok) {
        abandon(c, routine, db);
        return false;
    }
    // A failed commit leaves the transaction pending (see TransactionCommit), so abandon can still
    // roll it back.
    TransactionCommit(c, routine, db);
    if (c.ierror) {
        abandon(c, routine, db);
        return false;
    }
    return true;
}

// A field of the present row, or the default when the layout has no such field.
QVariant field(const QSqlQuery& q, const char* name)
{
    // Fields are looked up by name, so a file that lacks later columns still loads; a missing
    // field gives an invalid QVariant, which reads as 0 or an empty text.
    const int i = q.record().indexOf(QLatin1String(name));
    return i < 0 ? QVariant() : q.value(i);
}

// NULL columns read as 0.
float num(const QVariant& v) { return v.isNull() ? 0.0f : v.toFloat(); }
int whole(const QVariant& v) { return v.isNull() ? 0 : v.toInt(); }

void readSample(const QSqlQuery& q, PositionSample& s)
{
    s.row = whole(field(q, "RowOrder"));
    s.type = whole(field(q, "Types"));
    s.number = whole(field(q, "Numbers"));
    s.fiducialSet = whole(field(q, "FiducialSets"));
    s.setupNumber = whole(field(q, "SetupNumbers"));
    s.takeoff = num(field(q, "TakeOffs"));
    s.kilovolts = num(field(q, "KiloVolts"));
    s.beamCurrent = num(field(q, "BeamCurrents"));
    s.beamSize = num(field(q, "BeamSizes"));
    s.name = field(q, "Names").toString();
    s.description = field(q, "Descriptions").toString();
    s.fileSetupName = field(q, "FileSetupNames").toString();
    s.columnConditionString = field(q, "ColumnConditionStrings").toString();
    s.magnification = num(field(q, "Magnification"));
    // The beam centre has four axes, X, Y, Z and W; those the stage does not have are stored like
    // the others.
    s.beamCenter = {num(field(q, "BeamCenterX")), num(field(q, "BeamCenterY")), num(field(q, "BeamCenterZ")),
                    num(field(q, "BeamCenterW"))};
    s.fileSetupNumber = whole(field(q, "FileSetupNumbers"));
    s.columnConditionMethod = whole(field(q, "ColumnConditionMethods"));
}

// The order of these columns must match the indexes readPoint uses: 0 is the order, 1 to 4 are
// stage X to W, 5 is the grain and 6 is the focus.
const QString kPointColumns = QStringLiteral("PosOrder, StageX, StageY, StageZ, StageW, GrainNumber, AutoFocus");

PositionPoint readPoint(const QSqlQuery& q)
{
    PositionPoint p;
    p.order = whole(q.value(0));
    p.stage = {num(q.value(1)), num(q.value(2)), num(q.value(3)), num(q.value(4))};
    p.grain = whole(q.value(5));
    p.autoFocus = whole(q.value(6));
    return p;
}

QString rowText(int row) { return MiscStr(row); }

// The stage positions as the stage motors hold them (axes the stage does not have: 0).
std::array<float, 4> currentStage(Context& c)
{
    std::array<float, 4> p{};
    const Model& md = c.model;
    // Stage motors follow the tunable spectrometers in the motor table, counted from 1: with four
    // spectrometers, X is motor 5 and Y is motor 6.
    for (int i = 0; i < md.numberOfStageMotors && i < 4; ++i) p[i] = md.motors[md.numberOfTunableSpecs + 1 + i].position;
    return p;
}

// The twelve statements that move a sample: its positions, its boundary
// points and its beam centre, each axis by its offset.
bool shiftStatements(PositionDb& db, int row, const std::array<float, 4>& offsets)
{
    static const char* const axes[] = {"X", "Y", "Z", "W"};
    for (int i = 0; i < 4; ++i) {
        const QString a = QLatin1String(axes[i]);
        const double d = double(offsets[i]);
        // Each update adds the offset in place. A sample with no boundary points simply matches no
        // Digitize rows. The first failed statement stops the loop, and change rolls back those
        // already run.
        if (!db.exec(QStringLiteral("UPDATE Position SET Stage%1 = Stage%1 + ? WHERE PosToRow = ?").arg(a), {d, row}) ||
            !db.exec(QStringLiteral("UPDATE Digitize SET Stage%1 = Stage%1 + ? WHERE DigitizeToRow = ?").arg(a), {d, row}) ||
            !db.exec(QStringLiteral("UPDATE Sample SET BeamCenter%1 = BeamCenter%1 + ? WHERE RowOrder = ?").arg(a), {d, row}))
            return false;
    }
    return true;
}

bool shiftSample(Context& c, const QString& routine, int row, const std::array<float, 4>& offsets)
{
    PositionDb db(dbPath(c), PositionDb::ReadWrite);
    if (!openDb(c, db, routine)) return false;
    // All twelve statements share one transaction, so the sample moves as a whole or not at all.
    return change(c, routine, db, [&] { return shiftStatements(db, row, offsets); });
}

QString offsetsText(const std::array<float, 4>& o, int axes)
{
    static const char* const names[] = {"X", "Y", "Z", "W"};
    QStringList parts;
    // Only the axes the stage has are listed, each as its letter and value, joined by commas.
    for (int i = 0; i < axes && i < 4; ++i) parts << QLatin1String(names[i]) + MiscStr(o[i]);
    return parts.join(QStringLiteral(","));
}

// The number a text field holds; text that is not a number reads as 0.
float textNumber(const QString& text)
{
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

// The text is rounded, so "2.6" reads as 3, and a non-number reads as 0.
int textWhole(const QString& text) { return int(std::lround(double(textNumber(text)))); }

void loadType(Context& c, int type, bool upgrade, int keepRow);

}  // namespace

// ============================================================================
// List items

QString PositionTypeTag(int type)
{
    switch (type) {
    case PositionStandard: return QStringLiteral("St");
    case PositionUnknown: return QStringLiteral("Un");
    case PositionWavescan: return QStringLiteral("Wa");
    default: return QStringLiteral("??");
    }
}

QString PositionListText(int type, int number, int fiducialSet, const QString& name, bool detailed)
{
    // The number is right-aligned in four characters after the tag; the detailed form adds the
    // fiducial set before the name.
    QString t = PositionTypeTag(type) + QLatin1Char(' ') + MiscRight(MiscStr(number), 4);
    if (detailed) t += QStringLiteral(" Fid ") + MiscStr(fiducialSet);
    return t + QLatin1Char(' ') + name;
}

QStringList PositionGridHeader()
{
    return {QStringLiteral("Row"), QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z"),
            QStringLiteral("W"), QStringLiteral("Grain #"), QStringLiteral("Focus")};
}

QStringList PositionGridCells(const PositionPoint& p)
{
    // X, Y and Z go through MiscAutoFormat, while W is shown through MiscStr, trimmed.
    return {QString::number(p.order), MiscAutoFormat(p.stage[0]), MiscAutoFormat(p.stage[1]), MiscAutoFormat(p.stage[2]),
            MiscStr(p.stage[3]).trimmed(), QString::number(p.grain), QString::number(p.autoFocus)};
}

// ============================================================================
// Transactions

void TransactionBegin(Context& c, const QString& caller, PositionDb& db)
{
    c.ierror = false;
    PositionTransaction& t = c.positions.transaction;
    // A begin while another transaction is pending does not nest. The old transaction is committed
    // after a warning, and then the new one begins.
    if (t.pending) {
        IOMsgBox(c,
                 QStringLiteral("A BEGIN transaction process was attempted by procedure ") + caller +
                     QStringLiteral(" on database ") + db.path() + QStringLiteral(" ") +
                     QStringLiteral("before the current transaction was committed. This ") +
                     QStringLiteral("is not a good thing generally and may indicate that ") +
                     QStringLiteral("an uncomitted transaction is pending. The program will ") +
                     QStringLiteral("attempt to commit the current transaction and ") +
                     QStringLiteral("continue with the new BEGIN transaction. ") + QStringLiteral("\n\n") +
                     QStringLiteral("However it is strongly suggested that this warning ") +
                     QStringLiteral("(including the procedure and database names above) ") +
                     QStringLiteral("be reported to Halvorix technical support ") +
                     QStringLiteral("immediately (if not sooner)."),
                 Mb::Exclamation, QStringLiteral("TransactionBegin"));
        // The pending transaction may be on a db other than the one passed, so it is committed
        // through the stored pointer.
        if (t.db) t.db->commit();
        t.pending = false;
        t.db = nullptr;
    }
    // A failed begin leaves nothing pending; change reports it through abandon, which then rolls
    // nothing back.
    if (!db.begin()) {
        c.ierror = true;
        return;
    }
    t.pending = true;
    // t.db points at a PositionDb that lives in the caller's scope, so a commit or rollback must
    // clear it before that object goes away.
    t.db = &db;
    t.caller = caller;
    t.path = db.path();
    db.setTransaction(&t);
}

void TransactionCommit(Context& c, const QString& caller, PositionDb& db)
{
    c.ierror = false;
    PositionTransaction& t = c.positions.transaction;
    // A commit with nothing pending only warns. It is not treated as a failure, so c.ierror stays
    // false.
    if (!t.pending) {
        IOMsgBox(c,
                 QStringLiteral("A COMMIT transaction process was attempted by procedure ") + caller +
                     QStringLiteral(" on database ") + db.path() + QStringLiteral(" ") +
                     QStringLiteral("when no current transaction is pending. This ") +
                     QStringLiteral("is not a good thing generally and may indicate that ") +
                     QStringLiteral("some database transactions are not protected. The program will ") +
                     QStringLiteral("skip the COMMIT transaction and continue. ") + QStringLiteral("\n\n") +
                     QStringLiteral("However it is strongly suggested that this warning ") +
                     QStringLiteral("(including the procedure and database names above) ") +
                     QStringLiteral("be reported to Halvorix technical support ") +
                     QStringLiteral("immediately (if not sooner)."),
                 Mb::Exclamation, QStringLiteral("TransactionCommit"));
        return;
    }
    if (!db.commit()) {
        // Still pending: the caller rolls it back.
        c.ierror = true;
        return;
    }
    t.pending = false;
    t.db = nullptr;
}

void TransactionRollback(Context& c, const QString& caller, PositionDb& db)
{
    c.ierror = false;
    PositionTransaction& t = c.positions.transaction;
    // A rollback with nothing pending only warns and changes nothing.
    if (!t.pending) {
        IOMsgBox(c,
                 QStringLiteral("A ROLLBACK transaction process was attempted by procedure ") + caller +
                     QStringLiteral(" on database ") + db.path() + QStringLiteral(" ") +
                     QStringLiteral("when no current transaction is pending. This ") +
                     QStringLiteral("is generally not a serious problem and the ROLLBACK ") +
                     QStringLiteral("process will simply be ignored.") + QStringLiteral("\n\n") +
                     QStringLiteral("However it is suggested that this warning ") +
                     QStringLiteral("(including the procedure and database names above) ") +
                     QStringLiteral("be reported to Halvorix technical support."),
                 Mb::Exclamation, QStringLiteral("TransactionRollback"));
        return;
    }
    // The rollback's own result is not checked; the record is cleared whatever it returns.
    db.rollback();
    t.pending = false;
    t.db = nullptr;
}

void TransactionUnload(Context& c, const QString& caller)
{
    c.ierror = false;
    PositionTransaction& t = c.positions.transaction;
    // With nothing pending, no question is asked.
    if (!t.pending) return;
    const int answer = IOMsgBox(
        c,
        QStringLiteral("The program is attempting to terminate the application, ") + QStringLiteral("from procedure ") +
            caller + QStringLiteral(". However ") + QStringLiteral("there are apparently some pending transactions ") +
            QStringLiteral("that have not been saved. ") + QStringLiteral("\n\n") +
            QStringLiteral("Would you like to try and save the pending transactions ") +
            QStringLiteral("(recommended)? Otherwise, click No to just terminate the ") +
            QStringLiteral("application without saving the pending transactions. ") +
            QStringLiteral("In any case it is strongly suggested that this warning ") +
            QStringLiteral("(including the procedure name above) be reported to ") +
            QStringLiteral("Halvorix technical support."),
        Mb::YesNo | Mb::Exclamation, QStringLiteral("TransactionUnload"));
    // Any answer but No tries the commit, and a commit that fails is rolled back and its reason
    // reported. No rolls back at once.
    if (t.db) {
        if (answer == Mb::IdNo) {
            t.db->rollback();
        } else if (!t.db->commit()) {
            const QString reason = t.db->error();
            t.db->rollback();
            IOErrorBox(c, QStringLiteral("TransactionUnload"), reason);
        }
    }
    // The record is cleared in every case, so the program can terminate.
    t.pending = false;
    t.db = nullptr;
}

// ============================================================================
// The file

float FileInfoGetVersion(Context& c, const QString& path, const QString& kind)
{
    const QString routine = QStringLiteral("FileInfoGetVersion");
    c.ierror = false;
    if (path.trimmed().isEmpty()) {
        IOWarning(c, routine, QStringLiteral("Database file name is blank"));
        return 0.0f;
    }
    PositionDb db(path, PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return 0.0f;
    QSqlQuery q(db.database());
    // Only the first row of the File table is read.
    if (!db.select(q, QStringLiteral("SELECT \"Type\", \"Version\" FROM File"))) {
        IOErrorBox(c, routine, db.error());
        return 0.0f;
    }
    if (!q.next()) {
        IOErrorBox(c, routine, QStringLiteral("The File table of ") + path + QStringLiteral(" is empty"));
        return 0.0f;
    }
    const QString type = q.value(0).toString();
    const float version = num(q.value(1));
    // The query is released before the version checks, some of which show messages.
    q.finish();
    if (!MiscStringsAreSame(type, kind)) {
        IOWarning(c, routine, QStringLiteral("File ") + path + QStringLiteral(" is not a ") + kind + QStringLiteral(" database"));
        return 0.0f;
    }
    // Every refusal returns 0. Example: with program version 6.0, a file at 6.1 is refused as
    // newer, a file at 3.5 is refused as 16-bit, and a file at 5.0 is accepted.
    const float program = c.version.toFloat();
    if (version > program) {
        IOWarning(c, routine,
                  QStringLiteral("The database file version number (v. ") + MiscStr(version) + QStringLiteral(") is ") +
                      QStringLiteral("newer than the program version number (v. ") + MiscStr(program) +
                      QStringLiteral("). ") + QStringLiteral("Please upgrade the program files to v. ") +
                      MiscStr(version) + QStringLiteral(" or higher and try again."));
        return 0.0f;
    }
    if (version < 4.0f) {
        IOWarning(c, routine,
                  QStringLiteral("The database file version number (v. ") + MiscStr(version) +
                      QStringLiteral(") indicates ") + QStringLiteral("that ") + path +
                      QStringLiteral(" is a 16 bit database. Please convert the database file to the ") +
                      QStringLiteral("new 32 bit database format by using the appropriate Import feature."));
        return 0.0f;
    }
    return version;
}

void PositionOpenNewFile(Context& c)
{
    const QString routine = QStringLiteral("PositionOpenNewFile");
    c.ierror = false;
    const QString path = dbPath(c);
    // A file that is there is never replaced: its rows are kept.
    if (QFileInfo::exists(path)) return;
    // A notice, not a failure: it is not filed in the error file.
    c.ui().msgBox(QStringLiteral("Creating a new Position database: ") + path, Mb::Information, routine);
    const Settings& s = c.settings;
    PositionFileInfo info;
    // The new file's header takes the title, the user, the description and three custom texts from
    // the settings.
    info.title = s.Title;
    info.user = s.UserName;
    info.description = s.Description;
    info.custom[0] = s.CustomText1;
    info.custom[1] = s.CustomText2;
    info.custom[2] = s.CustomText3;
    QString error;
    // PositionCreateFile gives its failure as text, and that text is reported here.
    if (!PositionCreateFile(path, info, error)) IOErrorBox(c, routine, error);
}

void PositionUpdateMDBFile(Context& c)
{
    const QString routine = QStringLiteral("PositionUpdateMDBFile");
    c.ierror = false;
    // With no file, there is nothing to upgrade.
    if (!fileExists(c)) return;
    const float version = FileInfoGetVersion(c, dbPath(c), kPositionKind);
    if (c.ierror) return;

    PositionDb db(dbPath(c), PositionDb::ReadWrite);
    if (!openDb(c, db, routine)) return;

    // What the version asks for, and what the file still lacks of it (a file
    // that another program upgraded halfway gains only the missing parts).
    struct Column {
        const char* name;
        const char* type;
    };
    // Every listed column is checked even after a look-up fails; a look-up that leaves a db error
    // marks failed, and the error is reported once below.
    auto missing = [&](std::initializer_list<Column> columns, bool& failed) {
        QVector<Column> out;
        for (const Column& col : columns) {
            const bool has = db.hasColumn(QStringLiteral("Sample"), QLatin1String(col.name));
            if (!db.error().isEmpty()) failed = true;
            if (!has) out << col;
        }
        return out;
    };
    bool failed = false;
    // Example: a file at 4.80 skips this step, because 4.80 is not below 4.75, but it checks
    // FileSetupNumbers, the Multiple table, the column-condition columns and Descriptions.
    const QVector<Column> step1 = version < 4.75f ? missing({{"Magnification", "REAL"}, {"BeamCenterX", "REAL"},
                                                             {"BeamCenterY", "REAL"}, {"BeamCenterZ", "REAL"},
                                                             {"BeamCenterW", "REAL"}},
                                                            failed)
                                                  : QVector<Column>();
    const QVector<Column> step2 = version < 4.81f ? missing({{"FileSetupNumbers", "SMALLINT"}}, failed) : QVector<Column>();
    // The Multiple table is created only when the file lacks it.
    const bool step3 = version < 4.82f && !db.hasTable(QStringLiteral("Multiple"));
    if (!db.error().isEmpty()) failed = true;
    const QVector<Column> step4 = version <= 4.85f ? missing({{"ColumnConditionMethods", "SMALLINT"},
                                                              {"ColumnConditionStrings", "TEXT(64)"}},
                                                             failed)
                                                   : QVector<Column>();
    const QVector<Column> step5 = version <= 6.05f ? missing({{"Descriptions", "TEXT(255)"}}, failed) : QVector<Column>();
    if (failed) {
        IOErrorBox(c, routine, db.error());
        return;
    }
    // This is true for every version up to 6.05; a newer file only gains its missing look-up
    // indexes below.
    const bool versionSteps = version < 4.75f || version < 4.81f || version < 4.82f || version <= 4.85f || version <= 6.05f;

    if (versionSteps) {
        // The present stage position is read before the change, because it fills the new
        // beam-centre columns.
        const std::array<float, 4> stage = currentStage(c);
        auto addColumns = [&](const QVector<Column>& cols) {
            for (const Column& col : cols)
                if (!db.exec(QStringLiteral("ALTER TABLE Sample ADD COLUMN ") + QLatin1String(col.name) +
                             QLatin1Char(' ') + QLatin1String(col.type)))
                    return false;
            return true;
        };
        const bool ok = change(c, routine, db, [&] {
            // The steps run in version order inside one transaction, so a file that fails at any
            // step keeps its old layout and its old version.
            if (version < 4.75f) {
                if (!addColumns(step1)) return false;
                // Existing samples receive the present magnification and stage position in the new
                // columns.
                if (!db.exec(QStringLiteral("UPDATE Sample SET Magnification = ?, BeamCenterX = ?, BeamCenterY = ?, "
                                            "BeamCenterZ = ?, BeamCenterW = ?"),
                             {double(c.model.column.magnification), double(stage[0]), double(stage[1]),
                              double(stage[2]), double(stage[3])}))
                    return false;
            }
            if (version < 4.81f) {
                if (!addColumns(step2)) return false;
                // Existing samples get file setup number 0.
                if (!db.exec(QStringLiteral("UPDATE Sample SET FileSetupNumbers = ?"), {0})) return false;
            }
            if (step3) {
                // Only the CREATE TABLE Multiple statement of the current layout is run.
                const QStringList layout = PositionLayoutStatements();
                for (const QString& st : layout)
                    if (st.startsWith(QLatin1String("CREATE TABLE Multiple")) && !db.exec(st)) return false;
            }
            if (version <= 4.85f) {
                if (!addColumns(step4)) return false;
                // Existing samples take the column-condition method and string from the present
                // settings, with the string cut to POS_NAME_SIZE.
                if (!db.exec(QStringLiteral("UPDATE Sample SET ColumnConditionMethods = ?, ColumnConditionStrings = ?"),
                             {c.settings.ColumnConditionMethod,
                              PositionCut(c.settings.ColumnConditionString, POS_NAME_SIZE)}))
                    return false;
            }
            if (version <= 6.05f) {
                if (!addColumns(step5)) return false;
                if (!db.exec(QStringLiteral("UPDATE Sample SET Descriptions = ?"), {QString(QLatin1String(""))})) return false;
            }
            // Look-up indexes missing from the file are added inside the same transaction.
            for (const auto& index : PositionLookupIndexes())
                if (!db.hasIndex(index.first) && !db.exec(index.second)) return false;
            // The version is written last. A change that fails earlier leaves the old version, so
            // the upgrade is tried again at the next load.
            return db.exec(QStringLiteral("UPDATE File SET \"Version\" = ?"), {PositionVersionStored(c.version.toFloat())});
        });
        // change has already rolled back and reported the failure.
        if (!ok) return;
        IOWriteLog(c, QStringLiteral("Position database ") + dbPath(c) + QStringLiteral(" upgraded from v.") +
                          MiscStr(version) + QStringLiteral(" to v.") + MiscStr(c.version.toFloat()));
        return;
    }

    // A current file made by another program may lack the look-up indexes.
    // They only make reading faster: when they cannot be added (a file that is
    // read-only, say) the file is used as it is.
    QVector<QString> indexes;
    for (const auto& index : PositionLookupIndexes())
        if (!db.hasIndex(index.first)) indexes << index.second;
    // This path uses a bare transaction rather than change: a failure here is neither reported nor
    // recorded in c.ierror.
    if (indexes.isEmpty() || !db.begin()) return;
    bool ok = true;
    for (const QString& st : indexes) ok = ok && db.exec(st);
    if (!ok || !db.commit()) db.rollback();
}

// ============================================================================
// The position window

int PositionGetLastType(Context& c)
{
    const QString routine = QStringLiteral("PositionGetLastType");
    c.ierror = false;
    // With no file, or a file that cannot be opened, the standard list is shown.
    if (!fileExists(c)) return PositionStandard;
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return PositionStandard;
    QVariant v;
    if (!db.value(QStringLiteral("SELECT Types FROM Sample ORDER BY RowOrder DESC LIMIT 1"), {}, v)) {
        IOErrorBox(c, routine, db.error());
        return PositionStandard;
    }
    // An empty Sample table yields no value, so all types are listed.
    if (!v.isValid()) return PositionAll;
    const int type = v.toInt();
    // A stored type outside the known range reads as PositionAll.
    return type >= PositionAll && type <= PositionWavescan ? type : PositionAll;
}

void PositionLoad(Context& c)
{
    c.ierror = false;
    // Creation, upgrade and the look-up of the last type each stop the load when they fail. The
    // view is reset only after all three succeed.
    if (!fileExists(c)) {
        PositionOpenNewFile(c);
        if (c.ierror) return;
    }
    PositionUpdateMDBFile(c);
    if (c.ierror) return;
    const int type = PositionGetLastType(c);
    if (c.ierror) return;
    c.positions.view = PositionWindowView{};
    loadType(c, type, false, 0);
}

void PositionLoadType(Context& c, int type)
{
    c.ierror = false;
    // Changing the type checks the file's layout again before listing.
    loadType(c, type, true, 0);
}

namespace {

// Loads the list of a type and shows a sample: the one of keepRow when it is
// listed, otherwise the last item.
void loadType(Context& c, int type, bool upgrade, int keepRow)
{
    if (upgrade) {
        PositionUpdateMDBFile(c);
        if (c.ierror) return;
    }
    PositionWindowView& v = c.positions.view;
    v.type = type;
    // Only unknowns and wavescans can be reordered, so only their lists enable the order control.
    v.spinEnabled = type == PositionUnknown || type == PositionWavescan;
    const QVector<PositionListItem> items = PositionLoadList(c, type, true);
    if (c.ierror) return;
    v.items = items;
    const int count = PositionLoadNumberofPositions(c, type);
    if (c.ierror) return;
    v.positionCount = QStringLiteral("Number of Positions =") + MiscStr(count);
    // The default selection is the last item. Example: with ten items, keepRow listed at index 3
    // selects 3, and otherwise 9 is selected. An empty list gives -1, which clears the shown
    // sample below.
    v.selected = int(v.items.size()) - 1;
    for (int i = 0; i < v.items.size(); ++i)
        if (keepRow != 0 && v.items[i].row == keepRow) v.selected = i;
    if (v.selected < 0) {
        v.shownRow = 0;
        v.sample = PositionSample{};
        v.points.clear();
        v.gridRow = 0;
        v.conditions.clear();
        v.setup.clear();
        v.fileSetup.clear();
        v.multipleSetups.clear();
        return;
    }
    // reload true rereads the sample even when it is the one already shown.
    PositionGetSampleData(c, true, v.items[v.selected].row);
}

}  // namespace

QVector<PositionListItem> PositionLoadList(Context& c, int type, bool detailed)
{
    const QString routine = QStringLiteral("PositionLoadList");
    c.ierror = false;
    QVector<PositionListItem> items;
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return items;
    QVariant maxUnknown, maxWavescan;
    // The highest number of each type is kept in the view; a type with no samples gives NULL,
    // which reads as 0.
    if (!db.value(QStringLiteral("SELECT MAX(Numbers) FROM Sample WHERE Types = ?"), {int(PositionUnknown)}, maxUnknown) ||
        !db.value(QStringLiteral("SELECT MAX(Numbers) FROM Sample WHERE Types = ?"), {int(PositionWavescan)}, maxWavescan)) {
        IOErrorBox(c, routine, db.error());
        return items;
    }
    c.positions.view.lastUnknownNumber = whole(maxUnknown);
    c.positions.view.lastWavescanNumber = whole(maxWavescan);

    QSqlQuery q(db.database());
    // Rows of type 0 are never listed.
    const QString head = QStringLiteral("SELECT RowOrder, Numbers, Types, FiducialSets, Names FROM Sample WHERE Types <> 0");
    const bool ok = type == PositionAll ? db.select(q, head + QStringLiteral(" ORDER BY RowOrder"))
                                        : db.select(q, head + QStringLiteral(" AND Types = ? ORDER BY RowOrder"), {type});
    if (!ok) {
        IOErrorBox(c, routine, db.error());
        return items;
    }
    while (q.next()) {
        PositionListItem it;
        it.row = whole(q.value(0));
        it.number = whole(q.value(1));
        it.type = whole(q.value(2));
        it.name = q.value(4).toString();
        it.text = PositionListText(it.type, it.number, whole(q.value(3)), it.name, detailed);
        // data holds the row in a detailed list, and the sample number otherwise.
        it.data = detailed ? it.row : it.number;
        items << it;
    }
    // The list is sorted by its text, as a sorted list box shows it.
    std::stable_sort(items.begin(), items.end(), [](const PositionListItem& a, const PositionListItem& b) {
        // The comparison ignores case, and the sort is stable, so items with equal texts stay in
        // RowOrder.
        return QString::compare(a.text, b.text, Qt::CaseInsensitive) < 0;
    });
    return items;
}

int PositionLoadNumberofPositions(Context& c, int type)
{
    const QString routine = QStringLiteral("PositionLoadNumberofPositions");
    c.ierror = false;
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return 0;
    // Position rows are counted, not samples: a sample with five points adds five.
    const QString head = QStringLiteral("SELECT COUNT(*) FROM Position INNER JOIN Sample ON Position.PosToRow = Sample.RowOrder ");
    QVariant v;
    // PositionAll counts the points of every sample type above 0.
    const bool ok = type == PositionAll ? db.value(head + QStringLiteral("WHERE Sample.Types > 0"), {}, v)
                                        : db.value(head + QStringLiteral("WHERE Sample.Types = ?"), {type}, v);
    if (!ok) {
        IOErrorBox(c, routine, db.error());
        return 0;
    }
    return whole(v);
}

bool PositionGetSample(Context& c, int row, PositionSample& sample)
{
    const QString routine = QStringLiteral("PositionGetSample");
    c.ierror = false;
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return false;
    QSqlQuery q(db.database());
    // The row is read by field name through readSample, so files with older layouts load too.
    if (!db.select(q, QStringLiteral("SELECT * FROM Sample WHERE RowOrder = ?"), {row})) {
        IOErrorBox(c, routine, db.error());
        return false;
    }
    if (!q.next()) {
        IOWarning(c, routine,
                  QStringLiteral("Position sample row ") + rowText(row) + QStringLiteral(" was not found in ") + dbPath(c));
        return false;
    }
    // The sample is reset first, so fields the file lacks stay at their defaults.
    sample = PositionSample{};
    readSample(q, sample);
    q.finish();
    // A file without the Multiple table gives no multiple setups.
    if (db.hasTable(QStringLiteral("Multiple"))) {
        QSqlQuery m(db.database());
        if (!db.select(m, QStringLiteral("SELECT MultipleSetupNumbers FROM Multiple WHERE MulToRow = ? ORDER BY MulOrder"), {row})) {
            IOErrorBox(c, routine, db.error());
            return false;
        }
        while (m.next()) sample.multipleSetups << whole(m.value(0));
    }
    return true;
}

QVector<PositionPoint> PositionGetPositions(Context& c, int row)
{
    const QString routine = QStringLiteral("PositionGetPositions");
    c.ierror = false;
    QVector<PositionPoint> points;
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return points;
    QSqlQuery q(db.database());
    if (!db.select(q, QStringLiteral("SELECT ") + kPointColumns + QStringLiteral(" FROM Position WHERE PosToRow = ? ORDER BY PosOrder"), {row})) {
        IOErrorBox(c, routine, db.error());
        return points;
    }
    while (q.next()) points << readPoint(q);
    return points;
}

void PositionGetSampleData(Context& c, bool reload, int row)
{
    c.ierror = false;
    PositionWindowView& v = c.positions.view;
    // When the row is already shown and no reload is asked for, nothing is reread and the grid row
    // is kept.
    if (!reload && row == v.shownRow) return;
    PositionSample s;
    if (!PositionGetSample(c, row, s)) return;
    const QVector<PositionPoint> points = PositionGetPositions(c, row);
    if (c.ierror) return;

    v.conditions = QStringLiteral("KiloVolts = ") + MiscStr(s.kilovolts) + QStringLiteral("     Beam Current = ") +
                   MiscStr(s.beamCurrent) + QStringLiteral("     Beam Size = ") + MiscStr(s.beamSize);
    // The column-condition string is shown only when a method is set.
    if (s.columnConditionMethod > 0)
        v.conditions += QStringLiteral("\n") + QStringLiteral("Column Condition String = ") + s.columnConditionString;
    v.setup = QStringLiteral("Sample Setup Number = ") + MiscStr(s.setupNumber);
    v.fileSetup = s.fileSetupName.trimmed().isEmpty()
                      ? QStringLiteral(" File Setup = NONE")
                      : QStringLiteral("File Setup = ") + s.fileSetupName + QStringLiteral(" (") + MiscStr(s.fileSetupNumber) +
                            QStringLiteral(")");
    if (s.multipleSetups.isEmpty()) {
        v.multipleSetups = QStringLiteral(" Multiple Setups = NONE");
    } else {
        QStringList numbers;
        for (int n : s.multipleSetups) numbers << MiscStr(n);
        v.multipleSetups = QStringLiteral("Multiple Setups = ") + numbers.join(QStringLiteral(", "));
    }
    const bool same = v.shownRow == row;
    v.shownRow = row;
    v.sample = s;
    v.points = points;
    // The grid row is kept when the same sample is reread and the row is still in range; otherwise
    // it becomes the first point, or 0 without points. Example: grid row 3 and a reread with two
    // points give 1.
    if (!same || v.gridRow < 1 || v.gridRow > v.points.size()) v.gridRow = v.points.isEmpty() ? 0 : 1;
}

PositionEnables PositionGetEnables(Context& c)
{
    // Every button is disabled while GateBusy reports busy.
    const bool busy = GateBusy(c);
    const PositionWindowView& v = c.positions.view;
    PositionEnables e;
    // Go and Update need a stage.
    e.go = e.update = !busy && c.model.numberOfStageMotors > 0;
    e.edit = !busy && v.shownRow != 0;
    e.reorder = !busy && v.spinEnabled;
    e.reload = !busy;
    e.stage = !busy && c.settings.StageBitMapCount > 0;
    return e;
}

void PositionSelectItem(Context& c, int index)
{
    c.ierror = false;
    PositionWindowView& v = c.positions.view;
    // An index outside the list is ignored.
    if (index < 0 || index >= v.items.size()) return;
    v.selected = index;
    // reload false: choosing the item already shown does not read the file again.
    PositionGetSampleData(c, false, v.items[index].row);
}

bool PositionGetPosition(Context& c, int row, int order, PositionPoint& point)
{
    const QString routine = QStringLiteral("PositionGetPosition");
    c.ierror = false;
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return false;
    QVariant samples;
    // The sample is checked first, so a missing sample and a missing point give different
    // warnings.
    if (!db.value(QStringLiteral("SELECT COUNT(*) FROM Sample WHERE RowOrder = ?"), {row}, samples)) {
        IOErrorBox(c, routine, db.error());
        return false;
    }
    if (whole(samples) == 0) {
        IOWarning(c, routine,
                  QStringLiteral("Position sample row ") + rowText(row) + QStringLiteral(" was not found in ") + dbPath(c));
        return false;
    }
    QSqlQuery q(db.database());
    const QString head = QStringLiteral("SELECT ") + kPointColumns + QStringLiteral(" FROM Position WHERE PosToRow = ?");
    // Order 0 means the sample's first point, the one with the lowest PosOrder.
    const bool ok = order == 0 ? db.select(q, head + QStringLiteral(" ORDER BY PosOrder LIMIT 1"), {row})
                               : db.select(q, head + QStringLiteral(" AND PosOrder = ?"), {row, order});
    if (!ok) {
        IOErrorBox(c, routine, db.error());
        return false;
    }
    int found = 0;
    while (q.next()) {
        // Every row is counted so that duplicates are found; the first row fills point, but
        // duplicates still fail the call.
        if (found == 0) point = readPoint(q);
        ++found;
    }
    if (found == 0) {
        IOWarning(c, routine,
                  QStringLiteral("No position data was found for grid row ") + MiscStr(order) +
                      QStringLiteral(" of position sample row ") + rowText(row) + QStringLiteral(" in ") + dbPath(c));
        return false;
    }
    if (found > 1) {
        IOWarning(c, routine,
                  QStringLiteral("Duplicate positions for position sample row ") + rowText(row) +
                      QStringLiteral(" for grid row ") + MiscStr(order) + QStringLiteral(" in ") + dbPath(c));
        return false;
    }
    return true;
}

void PositionCheckStandard(Context& c, int standard, int& row, int& count)
{
    const QString routine = QStringLiteral("PositionCheckStandard");
    c.ierror = false;
    row = 0;
    count = 0;
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return;
    QVariant v;
    // Only the first matching standard is used. Example: standard 12 with no sample gives row 0
    // and count 0.
    if (!db.value(QStringLiteral("SELECT Sample.RowOrder FROM Sample WHERE Types = 1 AND Numbers = ? ORDER BY RowOrder"),
                  {standard}, v)) {
        IOErrorBox(c, routine, db.error());
        return;
    }
    row = whole(v);
    if (row == 0) return;
    if (!db.value(QStringLiteral("SELECT COUNT(*) FROM Position WHERE PosToRow = ?"), {row}, v)) {
        IOErrorBox(c, routine, db.error());
        return;
    }
    // count is the number of stored points of that standard.
    count = whole(v);
}

// ============================================================================
// Driving the stage

void PositionGotoPosition(Context& c, int row, int order, bool quiet)
{
    c.ierror = false;
    PositionPoint p;
    if (!PositionGetPosition(c, row, order, p)) return;
    PositionGotoPosition2(c, p.stage, quiet);
}

void PositionGoButton(Context& c, bool quiet)
{
    c.ierror = false;
    const PositionWindowView& v = c.positions.view;
    if (v.shownRow == 0 || v.points.isEmpty()) return;
    // A grid row out of range falls back to the first point.
    const int index = v.gridRow >= 1 && v.gridRow <= v.points.size() ? v.gridRow - 1 : 0;
    PositionGotoPosition(c, v.shownRow, v.points[index].order, quiet);
}

QString PositionStageLimitProblem(const Model& md, const std::array<float, 4>& stage)
{
    for (int i = 0; i < md.numberOfStageMotors && i < 4; ++i) {
        const MotorRow& r = md.motors[md.numberOfTunableSpecs + 1 + i];
        // Non-finite values need their own test, because a NaN fails both limit comparisons and
        // would otherwise pass.
        if (!std::isfinite(stage[i]) || stage[i] < r.lowLimit || stage[i] > r.highLimit)
            return QStringLiteral("The stored ") + r.label.trimmed() + QStringLiteral(" stage position") +
                   MiscStr(stage[i]) + QStringLiteral(" is outside the stage limits (must be between ") +
                   MiscStr(r.lowLimit) + QStringLiteral(" and ") + MiscStr(r.highLimit) + QStringLiteral(")");
    }
    return QString();
}

bool PositionLoadStageMove(Context& c, const std::array<float, 4>& stage)
{
    const QString routine = QStringLiteral("PositionGotoPosition");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        // A stored position that the stage cannot reach is refused before anything moves.
        const QString outside = PositionStageLimitProblem(c.model, stage);
        // An IOWarning here ends the body, so nothing is loaded.
        if (!outside.isEmpty()) return IOWarning(c, routine, outside + QStringLiteral("; the stage was not moved"));
        MoveLoadCurrent(c);
        if (c.ierror) return;
        std::array<float, 5> target{};
        // The targets use slots 1 to 4 for X to W, and slot 0 is unused.
        for (int i = 0; i < 4; ++i) target[i + 1] = stage[i];
        MoveLoadStage(c, target);
    });
    return !c.ierror;
}

void PositionGotoPosition2(Context& c, const std::array<float, 4>& stage, bool quiet)
{
    c.ierror = false;
    if (!PositionLoadStageMove(c, stage)) return;
    // The move starts only after it has been checked and loaded.
    MoveStartMove(c, quiet);
}

// ============================================================================
// Changes

std::array<float, 4> PositionShiftOffsets(const std::array<float, 4>& current, const std::array<float, 4>& reference,
                                          int stageMotors)
{
    std::array<float, 4> o{};
    // Axes the stage does not have stay at 0, so they are not shifted. Example: a current X of
    // 10.5 and a reference X of 10.0 give +0.5.
    for (int i = 0; i < stageMotors && i < 4; ++i) o[i] = current[i] - reference[i];
    return o;
}

void PositionUpdatePositions(Context& c, int mode, int order)
{
    const QString routine = QStringLiteral("PositionUpdatePositions");
    c.ierror = false;
    // A running calibration run reads and shifts these positions itself.
    if (!GateAllow(c, routine)) return;
    PositionWindowView& v = c.positions.view;
    const int row = v.shownRow;
    if (row == 0) return;
    const int answer = c.ui().msgBox(QStringLiteral("Are you sure that you want to update digitized position sample ") +
                                         v.sample.name + QStringLiteral("?"),
                                     Mb::YesNo | Mb::Question, routine);
    if (answer == Mb::IdNo) return;
    // The emptiness check comes after the question, so the question is asked even for a sample
    // without points.
    if (v.points.isEmpty()) {
        IOWarning(c, routine, QStringLiteral("Position sample has no position data"));
        return;
    }
    std::array<float, 5> read{};
    MoveLoadStageArray(c, read);
    if (c.ierror) return;
    const std::array<float, 4> current{read[1], read[2], read[3], read[4]};
    // In beam-centre mode the reference is the beam centre; otherwise it is the chosen grid point.
    // That reference moves onto the present stage position, and every point, boundary point and
    // the beam centre shift by the same offsets.
    std::array<float, 4> reference = v.sample.beamCenter;
    if (mode != PositionShiftByBeamCenter) {
        PositionPoint p;
        if (!PositionGetPosition(c, row, order, p)) return;
        reference = p.stage;
    }
    const std::array<float, 4> offsets = PositionShiftOffsets(current, reference, c.model.numberOfStageMotors);
    if (!shiftSample(c, routine, row, offsets)) return;
    IOWriteLog(c, QStringLiteral("Position sample ") + v.sample.name + QStringLiteral(" shifted by ") +
                      offsetsText(offsets, c.model.numberOfStageMotors));
    // The grid row is kept across the reread, which shows the shifted positions.
    const int keep = v.gridRow;
    PositionGetSampleData(c, true, row);
    if (c.ierror) return;
    if (keep >= 1 && keep <= v.points.size()) v.gridRow = keep;
}

void PositionUpdatePositions2(Context& c, bool ask, bool beamCenter, int row, const PositionSample& sample,
                              PositionPoint& stored)
{
    const QString routine = QStringLiteral("PositionUpdatePositions2");
    c.ierror = false;
    // Without ask, the shift goes ahead with no question.
    if (ask) {
        const int answer = c.ui().msgBox(QStringLiteral("Are you sure that you want to update digitized position sample ") +
                                             sample.name + QStringLiteral("?"),
                                         Mb::YesNo | Mb::Question, routine);
        if (answer == Mb::IdNo) return;
    }
    std::array<float, 5> read{};
    MoveLoadStageArray(c, read);
    if (c.ierror) return;
    const std::array<float, 4> current{read[1], read[2], read[3], read[4]};
    const std::array<float, 4> offsets =
        PositionShiftOffsets(current, beamCenter ? sample.beamCenter : stored.stage, c.model.numberOfStageMotors);
    if (!shiftSample(c, routine, row, offsets)) return;
    IOWriteLog(c, QStringLiteral("Position sample ") + sample.name + QStringLiteral(" shifted by ") +
                      offsetsText(offsets, c.model.numberOfStageMotors));
    // The caller's copy of the stored point follows the shift in X, Y and Z.
    for (int i = 0; i < 3; ++i) stored.stage[i] += offsets[i];
}

bool PositionCheckSet(Context& c, int set, const QString& title)
{
    c.ierror = false;
    // Set 0 means no fiducial set and is always accepted.
    if (set == 0) return true;
    const QString routine = QStringLiteral("PositionCheckSet");
    PositionDb db(dbPath(c), PositionDb::ReadOnly);
    if (!openDb(c, db, routine)) return false;
    QVariant v;
    if (!db.value(QStringLiteral("SELECT COUNT(*) FROM Fiducial WHERE FidSetNumber = ?"), {set}, v)) {
        IOErrorBox(c, routine, db.error());
        return false;
    }
    if (whole(v) > 0) return true;
    // The warning carries the caller's title when one is given.
    IOWarning(c, title.isEmpty() ? routine : title,
              QStringLiteral("Fiducial set number ") + MiscStr(set) + QStringLiteral(" was not found in ") + dbPath(c));
    return false;
}

bool PositionEditLoad(Context& c, int row, PositionEditView& view)
{
    const QString routine = QStringLiteral("PositionEditLoad");
    c.ierror = false;
    PositionSample s;
    if (!PositionGetSample(c, row, s)) return false;
    view = PositionEditView{};
    // "0" comes first in the list, as the choice of no fiducial set.
    view.fiducialSets << QStringLiteral("0");
    {
        PositionDb db(dbPath(c), PositionDb::ReadOnly);
        if (!openDb(c, db, routine)) return false;
        QSqlQuery q(db.database());
        if (!db.select(q, QStringLiteral("SELECT DISTINCT FidSetNumber FROM Fiducial WHERE FidSetNumber <> 0 ORDER BY FidSetNumber"))) {
            IOErrorBox(c, routine, db.error());
            return false;
        }
        while (q.next()) view.fiducialSets << QString::number(whole(q.value(0)));
    }
    auto text = [](float f) { return MiscStr(f).trimmed(); };
    view.row = QString::number(s.row);
    view.type = PositionTypeTag(s.type);
    view.number = QString::number(s.number);
    view.name = s.name;
    view.description = s.description;
    view.fiducialSet = QString::number(s.fiducialSet);
    view.takeoff = text(s.takeoff);
    view.kilovolts = text(s.kilovolts);
    view.beamCurrent = text(s.beamCurrent);
    view.beamSize = text(s.beamSize);
    view.columnConditionMethod = s.columnConditionMethod;
    view.columnConditionString = s.columnConditionString;
    view.setupNumber = QString::number(s.setupNumber);
    QStringList multiple;
    for (int n : s.multipleSetups) multiple << QString::number(n);
    view.multipleSetups = multiple.join(QStringLiteral(", "));
    view.fileSetupName = s.fileSetupName;
    view.fileSetupNumber = QString::number(s.fileSetupNumber);
    view.magnification = text(s.magnification);
    for (int i = 0; i < 4; ++i) {
        view.beamCenter[i] = text(s.beamCenter[i]);
        // Only the beam-centre fields of axes the stage has are enabled.
        view.beamCenterEnabled[i] = i < c.model.numberOfStageMotors;
    }
    return true;
}

bool PositionEditSave(Context& c, int row, const PositionEditView& view)
{
    const QString routine = QStringLiteral("PositionEditSave");
    c.ierror = false;
    if (!GateAllow(c, routine)) return false;
    auto refuse = [&](const QString& text) {
        IOWarning(c, routine, text);
        return false;
    };
    PositionSample s;
    if (!PositionGetSample(c, row, s)) return false;
    // The column conditions and the beam centre (a stage position) must be
    // wholly numbers: a mistyped one is refused, never read as its leading part.
    const Model& md = c.model;
    static const char* const axes[] = {"X", "Y", "Z", "W"};
    const struct {
        const char* what;
        const QString& text;
    } numbers[] = {{"Kilovolts", view.kilovolts},           {"Takeoff", view.takeoff},
                   {"Beam Current", view.beamCurrent},      {"Beam Size", view.beamSize},
                   {"Beam Center X", view.beamCenter[0]},   {"Beam Center Y", view.beamCenter[1]},
                   {"Beam Center Z", view.beamCenter[2]},   {"Beam Center W", view.beamCenter[3]}};
    for (int k = 0; k < 8; ++k) {
        if (k >= 4 && k - 4 >= md.numberOfStageMotors) continue;  // no such stage axis
        double typed = 0.0;
        // MiscReadNumber reports a field that is not wholly a number and refuses it before any
        // range check.
        if (!MiscReadNumber(c, routine, QLatin1String(numbers[k].what), numbers[k].text, typed)) return false;
    }

    const float kv = textNumber(view.kilovolts);
    // The ranges are inclusive: kilovolts 1 to 50, takeoff 1 to 90, beam current 0.01 to 1000,
    // beam size 0 to 500.
    if (kv < 1.0f || kv > 50.0f) return refuse(view.kilovolts + QStringLiteral(" kilovolts is out of range!"));
    const float takeoff = textNumber(view.takeoff);
    if (takeoff < 1.0f || takeoff > 90.0f) return refuse(view.takeoff + QStringLiteral(" takeoff is out of range!"));
    const float current = textNumber(view.beamCurrent);
    if (current < 0.01f || current > 1000.0f) return refuse(QStringLiteral("Beam current is out of range!"));
    const float size = textNumber(view.beamSize);
    if (size < 0.0f || size > 500.0f) return refuse(QStringLiteral("Beam size is out of range!"));
    // A column-condition method needs a string.
    if (view.columnConditionMethod > 0 && view.columnConditionString.trimmed().isEmpty())
        return refuse(QStringLiteral("Column condition string is blank"));
    const int set = textWhole(view.fiducialSet);
    if (!PositionCheckSet(c, set, routine)) return false;
    const int setup = textWhole(view.setupNumber);
    if (setup < 0) return refuse(QStringLiteral("Setup number is invalid for this run"));
    const QString fileSetup = view.fileSetupName.trimmed();
    if (!fileSetup.isEmpty()) {
        // A relative file setup name is joined to the program directory.
        const QString full = QFileInfo(fileSetup).isAbsolute() ? fileSetup : c.paths.programDir + fileSetup;
        if (!QFileInfo(full).isFile()) return refuse(QStringLiteral("File setup name does not exist"));
    }
    const int fileSetupNumber = textWhole(view.fileSetupNumber);
    // File setup numbers run from 0 to 2000, and magnification from 10 to 10000.
    if (fileSetupNumber < 0 || fileSetupNumber > 2000) return refuse(QStringLiteral("File setup number is out of range"));
    const float magnification = textNumber(view.magnification);
    if (magnification < 10.0f || magnification > 10000.0f) return refuse(QStringLiteral("Magnification is out of range!"));
    std::array<float, 4> center{};
    for (int i = 0; i < 4; ++i) {
        center[i] = textNumber(view.beamCenter[i]);
        // X and Y are checked when the stage has them, Z from three axes and W from four, each
        // against its motor's limits.
        const bool checked = i < 2 || (i == 2 && md.numberOfStageMotors >= 3) || (i == 3 && md.numberOfStageMotors >= 4);
        if (!checked || i >= md.numberOfStageMotors) continue;
        const MotorRow& r = md.motors[md.numberOfTunableSpecs + 1 + i];
        if (center[i] < r.lowLimit || center[i] > r.highLimit)
            return refuse(QStringLiteral("Beam Center ") + QLatin1String(axes[i]) + QStringLiteral(" position is out of range!"));
    }
    QVector<int> multiple;
    // Setups may be separated by commas, semicolons or whitespace: "3, 5;7" gives 3, 5 and 7. A
    // negative part or a part that is not a whole number refuses the save.
    for (const QString& part : view.multipleSetups.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok || n < 0)
            return refuse(QStringLiteral("Multiple setup number ") + part +
                          QStringLiteral(" is not valid (whole numbers of 0 or more, separated by commas)"));
        multiple << n;
    }

    // Texts are cut to their column sizes.
    s.name = PositionCut(view.name, POS_NAME_SIZE);
    s.description = PositionCut(view.description, POS_DESCRIPTION_SIZE);
    s.fiducialSet = set;
    s.takeoff = takeoff;
    s.kilovolts = kv;
    s.beamCurrent = current;
    s.beamSize = size;
    // Any positive method is stored as 1.
    s.columnConditionMethod = view.columnConditionMethod > 0 ? 1 : 0;
    s.columnConditionString = PositionCut(view.columnConditionString, POS_NAME_SIZE);
    s.setupNumber = setup;
    s.multipleSetups = multiple;
    s.fileSetupName = PositionCut(view.fileSetupName, POS_FILESETUP_SIZE);
    s.fileSetupNumber = fileSetupNumber;
    s.magnification = magnification;
    // The beam-centre values of axes the stage does not have stay as read from the file.
    for (int i = 0; i < md.numberOfStageMotors && i < 4; ++i) s.beamCenter[i] = center[i];
    PositionEditSample(c, s);
    return !c.ierror;
}

void PositionEditSample(Context& c, const PositionSample& s)
{
    const QString routine = QStringLiteral("PositionEditSample");
    c.ierror = false;
    PositionDb db(dbPath(c), PositionDb::ReadWrite);
    if (!openDb(c, db, routine)) return;
    bool missing = false;
    const bool ok = change(c, routine, db, [&] {
        QSqlQuery q(db.database());
        // select is used rather than exec so that numRowsAffected can tell whether the row exists.
        if (!db.select(q, QStringLiteral(
                              "UPDATE Sample SET Names = ?, Descriptions = ?, FiducialSets = ?, TakeOffs = ?, "
                              "KiloVolts = ?, BeamCurrents = ?, BeamSizes = ?, ColumnConditionMethods = ?, "
                              "ColumnConditionStrings = ?, SetupNumbers = ?, FileSetupNames = ?, FileSetupNumbers = ?, "
                              "Magnification = ?, BeamCenterX = ?, BeamCenterY = ?, BeamCenterZ = ?, BeamCenterW = ? "
                              "WHERE RowOrder = ?"),
                       {PositionCut(s.name, POS_NAME_SIZE), PositionCut(s.description, POS_DESCRIPTION_SIZE),
                        s.fiducialSet, double(s.takeoff), double(s.kilovolts), double(s.beamCurrent),
                        double(s.beamSize), s.columnConditionMethod,
                        PositionCut(s.columnConditionString, POS_NAME_SIZE), s.setupNumber,
                        PositionCut(s.fileSetupName, POS_FILESETUP_SIZE), s.fileSetupNumber,
                        double(s.magnification), double(s.beamCenter[0]), double(s.beamCenter[1]),
                        double(s.beamCenter[2]), double(s.beamCenter[3]), s.row}))
            return false;
        // No row was updated, so the sample is missing. The transaction still commits with nothing
        // changed, and the warning follows after the file is closed.
        if (q.numRowsAffected() != 1) {
            missing = true;
            return true;
        }
        // The multiple setups are replaced wholly: they are deleted, then inserted again in order
        // with MulOrder counted from 1.
        if (!db.exec(QStringLiteral("DELETE FROM Multiple WHERE MulToRow = ?"), {s.row})) return false;
        for (int i = 0; i < s.multipleSetups.size(); ++i)
            if (!db.exec(QStringLiteral("INSERT INTO Multiple (MulToRow, MulOrder, MultipleSetupNumbers) VALUES (?, ?, ?)"),
                         {s.row, i + 1, s.multipleSetups[i]}))
                return false;
        return true;
    });
    // The file is this operation's alone while it is open: it is closed before
    // the list is read again.
    db.close();
    if (!ok) return;
    if (missing) {
        IOWarning(c, routine,
                  QStringLiteral("Position sample row ") + rowText(s.row) + QStringLiteral(" was not found in ") + dbPath(c));
        return;
    }
    PositionWindowView& v = c.positions.view;
    // The list is reloaded only when the edited sample is the one shown, and it stays selected.
    if (v.shownRow == s.row) loadType(c, v.type, false, s.row);
}

void PositionChangeOrder(Context& c, int direction)
{
    c.ierror = false;
    if (!GateAllow(c, QStringLiteral("PositionChangeOrder"))) return;
    PositionWindowView& v = c.positions.view;
    if (!v.spinEnabled || v.selected < 0 || v.selected >= v.items.size()) return;
    // A negative direction moves the sample up the list; any other value moves it down.
    const int other = v.selected + (direction < 0 ? -1 : 1);
    if (other < 0 || other >= v.items.size()) return;
    const int moved = v.items[v.selected].row;
    PositionChangeOrder2(c, moved, v.items[other].row);
    if (c.ierror) return;
    // The reload keeps the moved sample selected.
    loadType(c, v.type, false, moved);
}

void PositionChangeOrder2(Context& c, int rowOne, int rowTwo)
{
    const QString routine = QStringLiteral("PositionChangeOrder2");
    c.ierror = false;
    PositionDb db(dbPath(c), PositionDb::ReadWrite);
    if (!openDb(c, db, routine)) return;
    // The lambda returns false only when the query fails; found tells whether the row exists.
    auto read = [&](int row, int& type, int& number, bool& found) {
        QSqlQuery q(db.database());
        if (!db.select(q, QStringLiteral("SELECT Types, Numbers FROM Sample WHERE RowOrder = ?"), {row})) return false;
        found = q.next();
        if (found) {
            type = whole(q.value(0));
            number = whole(q.value(1));
        }
        return true;
    };
    int typeOne = 0, numberOne = 0, typeTwo = 0, numberTwo = 0;
    bool foundOne = false, foundTwo = false;
    if (!read(rowOne, typeOne, numberOne, foundOne) || !read(rowTwo, typeTwo, numberTwo, foundTwo)) {
        IOErrorBox(c, routine, db.error());
        return;
    }
    if (!foundOne) {
        IOWarning(c, routine, QStringLiteral("Position sample one ") + rowText(rowOne) + QStringLiteral(" not found"));
        return;
    }
    if (!foundTwo) {
        IOWarning(c, routine, QStringLiteral("Position sample two ") + rowText(rowTwo) + QStringLiteral(" not found"));
        return;
    }
    // Standards cannot be reordered, and only samples of the same type can be swapped.
    auto reorderable = [](int t) { return t == PositionUnknown || t == PositionWavescan; };
    if (!reorderable(typeOne) || !reorderable(typeTwo)) {
        IOWarning(c, routine, QStringLiteral("Samples must be unknowns or wavescans"));
        return;
    }
    if (typeOne != typeTwo) {
        IOWarning(c, routine, QStringLiteral("Both samples must be the same type"));
        return;
    }
    // The two sample numbers swap in one transaction. Example: unknowns 3 and 4 exchange numbers,
    // and because the list is sorted by text that contains the number, their places in the list
    // swap too.
    change(c, routine, db, [&] {
        return db.exec(QStringLiteral("UPDATE Sample SET Numbers = ? WHERE RowOrder = ?"), {numberTwo, rowOne}) &&
               db.exec(QStringLiteral("UPDATE Sample SET Numbers = ? WHERE RowOrder = ?"), {numberOne, rowTwo});
    });
}
