/*
 * Wraps one SQLite file opened through Qt's QSQLITE driver, under a connection name unique in the
 * process, and turns engine failures into one operator-readable error() string. open checks the
 * path, then connects in the requested mode with an exclusive lock and a schema read. A reader
 * refused because of a leftover journal briefly opens a writer to roll it back. exec, select and
 * value prepare a statement, bind positional values in order and run it. begin, commit and
 * rollback track inTransaction_, so close can roll back an open transaction. PositionCreateFile
 * builds a new database under a ".new" name and renames it into place only when every step
 * succeeded.
 */
#include "positions/PositionDb.h"

#include "positions/PositionState.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlRecord>
#include <charconv>

namespace {

// Qt keys connections by name, so the counter gives each PositionDb its own suffix. fetchAndAdd
// keeps the suffixes distinct even when objects are made on several threads.
QAtomicInt g_connections;

// The engine's primary result codes that an operator can act on.
constexpr int kPermission = 3, kBusy = 5, kLocked = 6, kReadOnly = 8, kIo = 10, kCorrupt = 11, kFull = 13,
              kCantOpen = 14, kNotADatabase = 26;

// The native code is the engine's extended code as text, and its low byte is the primary code: 517
// & 0xff = 5, which is kBusy. A code that is empty or not numeric gives -1, which matches no case
// in fail.
int primaryCode(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    return ok ? (code & 0xff) : -1;
}

// The driver's own text is preferred, with Qt's combined text as the fallback when that is empty.
QString engineText(const QSqlError& e)
{
    QString t = e.databaseText().trimmed();
    if (t.isEmpty()) t = e.text().trimmed();
    return t;
}

}  // namespace

QString PositionCut(const QString& text, int size) { return text.left(size); }

double PositionVersionStored(float version)
{
    char buf[40];
    // The float is written as its shortest round-trip text and read back as a double. So 1.1f is
    // stored as 1.1, not as the 1.100000023841858 a direct widening would give.
    const auto r = std::to_chars(buf, buf + sizeof buf, version);  // the shortest text that reads back as the float
    return QByteArray(buf, int(r.ptr - buf)).toDouble();
}

PositionDb::PositionDb(const QString& path, Mode mode)
    : path_(path), mode_(mode),
      connection_(QStringLiteral("POSITION.MDB#%1").arg(g_connections.fetchAndAddRelaxed(1)))
{
}

PositionDb::~PositionDb() { close(); }

// Always returns false, so callers can return fail(…). For example, a busy file gives "Unable to
// open <path>: the database is in use … (<engine text>)"; an unlisted code gives only the engine
// text.
bool PositionDb::fail(const QSqlError& e, const QString& what)
{
    const QString text = engineText(e);
    QString plain;
    switch (primaryCode(e)) {
    case kBusy:
    case kLocked:
        plain = QStringLiteral("the database is in use by another program; try again when that program has finished with it");
        break;
    case kReadOnly:
    case kPermission:
        plain = QStringLiteral("the database file cannot be written (it is read-only or the folder does not allow changes)");
        break;
    case kCorrupt:
    case kNotADatabase:
        plain = QStringLiteral("the file is damaged or is not a position database");
        break;
    case kFull:
        plain = QStringLiteral("the disk is full");
        break;
    case kCantOpen:
    case kIo:
        plain = QStringLiteral("the file cannot be opened or read");
        break;
    default: break;
    }
    error_ = what + QStringLiteral(" ") + path_ + QStringLiteral(": ") + (plain.isEmpty() ? text : plain + QStringLiteral(" (") + text + QStringLiteral(")"));
    return false;
}

bool PositionDb::open()
{
    error_.clear();
    // An object that is already open succeeds again with its error cleared.
    if (db_.isOpen()) return true;
    if (path_.trimmed().isEmpty()) {
        error_ = QStringLiteral("Database file name is blank");
        return false;
    }
    // A missing path is refused here, before the driver sees it.
    if (!QFileInfo(path_).isFile()) {
        error_ = QStringLiteral("Unable to open ") + path_ + QStringLiteral(": the file does not exist");
        return false;
    }
    QSqlError failure;
    QString what;
    if (connect(mode_, failure, what)) return true;
    // A change that was cut off (a program killed or a power failure in the
    // middle of it) leaves its journal beside the file, and only a writer can
    // roll it back: a reader is refused until that is done. A writer opened
    // for that one moment puts the file back as it was before the change.
    if (mode_ == ReadOnly && primaryCode(failure) == kReadOnly && QFileInfo::exists(path_ + QStringLiteral("-journal"))) {
        // The failed connection is still registered under connection_, which connect reuses, so it
        // is dropped first.
        disconnect();
        QSqlError rolledBack;
        const bool recovered = connect(ReadWrite, rolledBack, what);
        disconnect();
        if (!recovered) return fail(rolledBack, what);
        // After the roll back the reader is tried again; if that fails, its own failure is what
        // gets reported.
        if (connect(ReadOnly, failure, what)) return true;
    }
    return fail(failure, what);
}

bool PositionDb::connect(Mode mode, QSqlError& failure, QString& what)
{
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db_.setDatabaseName(path_);
    // The engine retries a locked file for up to 1500 ms before returning busy.
    QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=1500");
    if (mode == ReadOnly) options += QStringLiteral(";QSQLITE_OPEN_READONLY");
    db_.setConnectOptions(options);
    if (!db_.open()) {
        failure = db_.lastError();
        what = QStringLiteral("Unable to open");
        return false;
    }
    // Exclusive for this operation: the locks taken are kept until the file is closed.
    QSqlQuery q(db_);
    // Reading the layout here finds a damaged or foreign file at once (and a
    // writer rolls an interrupted change back).
    if (!q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")) ||
        !q.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) || !q.next()) {
        // The error from either statement is reported, so a damaged or foreign file fails at open
        // rather than at the first query.
        failure = q.lastError();
        what = QStringLiteral("Unable to read");
        return false;
    }
    return true;
}

void PositionDb::disconnect()
{
    // An invalid handle means never connected or already disconnected, so a second close does
    // nothing.
    if (!db_.isValid()) return;
    db_.close();
    // Dropping the handle first leaves no QSqlDatabase referring to the connection when it is
    // removed by name.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

bool PositionDb::create()
{
    error_.clear();
    // create refuses any existing file, so it never writes into an existing database.
    if (QFileInfo::exists(path_)) {
        error_ = QStringLiteral("A file named ") + path_ + QStringLiteral(" already exists");
        return false;
    }
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db_.setDatabaseName(path_);
    if (!db_.open()) return fail(db_.lastError(), QStringLiteral("Unable to create"));
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")))
        return fail(q.lastError(), QStringLiteral("Unable to create"));
    return true;
}

void PositionDb::close()
{
    // An open transaction is rolled back before the connection goes.
    if (inTransaction_) rollback();
    // A transaction object still pointing at this database is marked not pending and detached, so
    // it holds no pointer to a closed database.
    if (transaction_ && transaction_->db == this) {
        transaction_->pending = false;
        transaction_->db = nullptr;
    }
    transaction_ = nullptr;
    disconnect();
}

bool PositionDb::exec(const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db_);
    return select(q, sql, values);
}

bool PositionDb::select(QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    error_.clear();
    // Rows are read once, in order, and are not kept for scrolling back.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) return fail(q.lastError(), QStringLiteral("Unable to use"));
    // Values bind to the ? placeholders in order; for example, hasSchemaObject binds the type,
    // then the name.
    for (const QVariant& v : values) q.addBindValue(v);
    if (!q.exec()) return fail(q.lastError(), QStringLiteral("Unable to use"));
    return true;
}

bool PositionDb::value(const QString& sql, const QVariantList& values, QVariant& out)
{
    QSqlQuery q(db_);
    out = QVariant();
    if (!select(q, sql, values)) return false;
    // No row leaves out null and still succeeds. Only an error while stepping is a failure.
    if (q.next()) out = q.value(0);
    else if (q.lastError().isValid()) return fail(q.lastError(), QStringLiteral("Unable to read"));
    return true;
}

bool PositionDb::begin()
{
    // BEGIN IMMEDIATE takes the write lock at once, so a file in use is found
    // before any statement runs.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE"))) return false;
    inTransaction_ = true;
    return true;
}

bool PositionDb::commit()
{
    // A failed commit leaves inTransaction_ set, so close later rolls the transaction back.
    if (!exec(QStringLiteral("COMMIT"))) return false;
    inTransaction_ = false;
    return true;
}

bool PositionDb::rollback()
{
    // Always succeeds and ignores the ROLLBACK result, so a failure already in error() is never
    // replaced.
    inTransaction_ = false;
    const QString keep = error_;
    QSqlQuery q(db_);
    q.exec(QStringLiteral("ROLLBACK"));
    error_ = keep;  // the reason of the failure stays what is reported
    return true;
}

bool PositionDb::hasTable(const QString& table) { return hasSchemaObject(QStringLiteral("table"), table); }

bool PositionDb::hasIndex(const QString& index) { return hasSchemaObject(QStringLiteral("index"), index); }

bool PositionDb::hasSchemaObject(const QString& type, const QString& name)
{
    QVariant v;
    // COLLATE NOCASE lets "sample rows" find "Sample Rows".
    return value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = ? AND name = ? COLLATE NOCASE"),
                 {type, name}, v) &&
           v.toInt() > 0;
}

bool PositionDb::hasColumn(const QString& table, const QString& column)
{
    QSqlQuery q(db_);
    if (!select(q, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table})) return false;
    while (q.next())
        if (q.value(0).toString().compare(column, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// ============================================================================
// The layout

QStringList PositionLayoutStatements()
{
    QStringList s;
    s << QStringLiteral(
        "CREATE TABLE Sample (RowOrder SMALLINT NOT NULL, Numbers SMALLINT, Types SMALLINT, FiducialSets SMALLINT, "
        "SetupNumbers SMALLINT, TakeOffs REAL, KiloVolts REAL, BeamCurrents REAL, BeamSizes REAL, Names TEXT(64), "
        "Descriptions TEXT(255), FileSetupNames TEXT(128), ColumnConditionStrings TEXT(64), Magnification REAL, "
        "BeamCenterX REAL, BeamCenterY REAL, BeamCenterZ REAL, BeamCenterW REAL, FileSetupNumbers SMALLINT, "
        "ColumnConditionMethods SMALLINT)");
    // Each RowOrder value can appear only once in Sample.
    s << QStringLiteral("CREATE UNIQUE INDEX \"Sample Rows\" ON Sample (RowOrder)");
    s << QStringLiteral(
        "CREATE TABLE Position (PosToRow SMALLINT, PosOrder SMALLINT, StageX REAL, StageY REAL, StageZ REAL, "
        "StageW REAL, GrainNumber SMALLINT, AutoFocus SMALLINT)");
    s << QStringLiteral(
        "CREATE TABLE Digitize (DigitizeToRow SMALLINT, DigitizeOrder SMALLINT, StageX REAL, StageY REAL, "
        "StageZ REAL, StageW REAL)");
    s << QStringLiteral(
        "CREATE TABLE Fiducial (FidSetNumber SMALLINT, FidPointNumber SMALLINT, FidXPosition REAL, FidYPosition REAL, "
        "FidZPosition REAL, FidWPosition REAL, FidDescription TEXT(64))");
    s << QStringLiteral("CREATE TABLE Multiple (MulToRow SMALLINT, MulOrder SMALLINT, MultipleSetupNumbers SMALLINT)");
    // The lookup indexes come after the tables they are built on.
    for (const auto& index : PositionLookupIndexes()) s << index.second;
    return s;
}

QVector<QPair<QString, QString>> PositionLookupIndexes()
{
    return {
        {QStringLiteral("Position Rows"), QStringLiteral("CREATE INDEX \"Position Rows\" ON Position (PosToRow, PosOrder)")},
        {QStringLiteral("Digitize Rows"), QStringLiteral("CREATE INDEX \"Digitize Rows\" ON Digitize (DigitizeToRow)")},
        {QStringLiteral("Multiple Rows"), QStringLiteral("CREATE INDEX \"Multiple Rows\" ON Multiple (MulToRow, MulOrder)")},
    };
}

bool FileInfoMakeNewTable(PositionDb& db, const PositionFileInfo& info, float version)
{
    if (!db.exec(QStringLiteral("CREATE TABLE File (\"Type\" TEXT(8), \"Version\" REAL, \"Title\" TEXT(64), "
                                "\"User\" TEXT(64), \"Description\" TEXT(255), \"Custom1\" TEXT(64), "
                                "\"Custom2\" TEXT(64), \"Custom3\" TEXT(64))")))
        return false;
    // Each text is cut to its column size, and the version goes through PositionVersionStored.
    return db.exec(QStringLiteral("INSERT INTO File (\"Type\", \"Version\", \"Title\", \"User\", \"Description\", "
                                  "\"Custom1\", \"Custom2\", \"Custom3\") VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                   {QStringLiteral("POSITION"), PositionVersionStored(version), PositionCut(info.title, POS_NAME_SIZE),
                    PositionCut(info.user, POS_NAME_SIZE), PositionCut(info.description, POS_DESCRIPTION_SIZE),
                    PositionCut(info.custom[0], POS_NAME_SIZE), PositionCut(info.custom[1], POS_NAME_SIZE),
                    PositionCut(info.custom[2], POS_NAME_SIZE)});
}

bool PositionCreateFile(const QString& path, const PositionFileInfo& info, QString& error)
{
    error.clear();
    if (path.trimmed().isEmpty()) {
        error = QStringLiteral("Database file name is blank");
        return false;
    }
    if (QFileInfo::exists(path)) {
        error = QStringLiteral("A file named ") + path + QStringLiteral(" already exists");
        return false;
    }
    // Building under ".new" means a failed build never leaves a partial file at path. Any earlier
    // ".new" and its journal are removed first because create refuses an existing file.
    const QString building = path + QStringLiteral(".new");
    QFile::remove(building);
    QFile::remove(building + QStringLiteral("-journal"));
    bool ok = false;
    {
        PositionDb db(building, PositionDb::ReadWrite);
        // The layout is made in one transaction and the File table in a second, which starts only
        // after the first commits.
        ok = db.create() && db.begin();
        if (ok) {
            for (const QString& statement : PositionLayoutStatements()) {
                ok = db.exec(statement);
                if (!ok) break;
            }
        }
        ok = ok && db.commit();
        ok = ok && db.begin() && FileInfoMakeNewTable(db, info, POS_PROGRAM_VERSION) && db.commit();
        // The first failing step's message is kept for the caller.
        if (!ok) error = db.error();
        // The database is closed, releasing its exclusive lock, before the file is renamed.
        db.close();
    }
    // QFile::rename does not overwrite, so a file that appeared at path meanwhile makes this fail.
    if (ok && !QFile::rename(building, path)) {
        ok = false;
        error = QStringLiteral("Unable to create ") + path + QStringLiteral(": the new file could not be put in place");
    }
    // On any failure the partly built ".new" file is removed.
    if (!ok) QFile::remove(building);
    return ok;
}
