#pragma once
// The position database file POSITION.MDB (SQLite): one open of the file for
// one operation, exclusive for as long as it is open, every statement with
// bound values; and the layout of the file (tables, field sizes, indexes).
// Nothing here reports to the operator: failures come back as text, and the
// routines of CodePOSITION show them.
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVector>

struct PositionTransaction;

// Field sizes of the text fields (a value is cut to its size when written).
constexpr int POS_TYPE_SIZE = 8;
constexpr int POS_NAME_SIZE = 64;         // Names, ColumnConditionStrings, Title, User, Custom1..3, FidDescription
constexpr int POS_DESCRIPTION_SIZE = 255; // Descriptions, File.Description
constexpr int POS_FILESETUP_SIZE = 128;   // FileSetupNames

// The version the program writes into the File table when it creates or upgrades a file.
constexpr float POS_PROGRAM_VERSION = 6.09f;

// The value stored in the File table's Version field for a program version:
// the decimal the version is written as (6.09), not the 32-bit float widened
// to 64 bits (6.0900001525878906), so that other programs read it as written.
double PositionVersionStored(float version);

// A text cut to a field size.
QString PositionCut(const QString& text, int size);

class PositionDb {
public:
    enum Mode { ReadOnly, ReadWrite };
    // Opens nothing yet; open() does.
    PositionDb(const QString& path, Mode mode);
    ~PositionDb();
    PositionDb(const PositionDb&) = delete;
    PositionDb& operator=(const PositionDb&) = delete;

    // Opens the file for this one operation, for this program alone until it
    // is closed. A file that does not exist is not created (false).
    bool open();
    // Makes a new, empty file (no tables) at the path; false when one exists.
    bool create();
    void close();
    bool isOpen() const { return db_.isOpen(); }

    const QString& path() const { return path_; }
    // Why the last call failed, in words an operator understands, with the
    // engine's own text.
    const QString& error() const { return error_; }

    // One statement with bound values.
    bool exec(const QString& sql, const QVariantList& values = {});
    // A query with bound values; q is positioned before its first row.
    bool select(QSqlQuery& q, const QString& sql, const QVariantList& values = {});
    // The first column of the first row (invalid when there is none).
    bool value(const QString& sql, const QVariantList& values, QVariant& out);

    bool begin();
    bool commit();
    bool rollback();
    bool inTransaction() const { return inTransaction_; }
    // The transaction record of the context that runs on this database; a
    // database closed with a transaction open rolls it back and clears it.
    void setTransaction(PositionTransaction* t) { transaction_ = t; }

    bool hasTable(const QString& table);
    bool hasColumn(const QString& table, const QString& column);
    bool hasIndex(const QString& index);

    QSqlDatabase& database() { return db_; }

private:
    bool fail(const QSqlError& e, const QString& what);
    // Opens the connection in that mode and reads the layout once; false with
    // the engine's error and what failed ("Unable to open", "Unable to read").
    bool connect(Mode mode, QSqlError& failure, QString& what);
    void disconnect();
    bool hasSchemaObject(const QString& type, const QString& name);

    QString path_;
    Mode mode_;
    QString connection_;
    QSqlDatabase db_;
    QString error_;
    bool inTransaction_ = false;
    PositionTransaction* transaction_ = nullptr;
};

// The texts written into the File table of a new database.
struct PositionFileInfo {
    QString title, user, description;
    QString custom[3];
};

// The statements that make the current layout's tables and indexes (without
// the File table), in order.
QStringList PositionLayoutStatements();
// The indexes beyond the primary index "Sample Rows" that keep look-ups by
// sample row fast: (name, statement) pairs.
QVector<QPair<QString, QString>> PositionLookupIndexes();
// Writes the File table and its one row describing a position database (kind "POSITION").
bool FileInfoMakeNewTable(PositionDb& db, const PositionFileInfo& info, float version);
// Makes a complete new database at path: built beside it and renamed into
// place, so that a failure leaves no half-made file. False (error set) when a
// file of that name exists or anything fails.
bool PositionCreateFile(const QString& path, const PositionFileInfo& info, QString& error);
