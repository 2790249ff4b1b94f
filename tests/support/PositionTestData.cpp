/*
 * Builds a position database by creating an empty file with PositionCreateFile and then filling
 * its Sample, Position and Digitize tables inside one transaction, and reads any file back through
 * read-only queries. A sample's rows are linked by TestSample::row, which is stored as RowOrder,
 * PosToRow and DigitizeToRow, while each point's order counts from 1. PositionValue is built on
 * PositionRows.
 */
#include "PositionTestData.h"

#include "positions/PositionDb.h"

#include <QSqlQuery>
#include <QSqlRecord>

bool MakePositionDatabase(const QString& path, const QVector<TestSample>& samples)
{
    PositionFileInfo info;
    info.title = QStringLiteral("Test");
    QString error;
    // The reason for a failed creation is left in error and dropped here, so the caller sees only
    // false.
    if (!PositionCreateFile(path, info, error)) return false;
    PositionDb db(path, PositionDb::ReadWrite);
    // Every insert below runs inside this transaction, and any early return skips the commit at
    // the end.
    if (!db.open() || !db.begin()) return false;
    for (const TestSample& s : samples) {
        // Only the row, number, type, name and the four beam-centre coordinates come from the
        // sample. Every other column takes the fixed literal in the VALUES list.
        if (!db.exec(QStringLiteral("INSERT INTO Sample (RowOrder, Numbers, Types, FiducialSets, SetupNumbers, TakeOffs, "
                                    "KiloVolts, BeamCurrents, BeamSizes, Names, Descriptions, FileSetupNames, "
                                    "ColumnConditionStrings, Magnification, BeamCenterX, BeamCenterY, BeamCenterZ, "
                                    "BeamCenterW, FileSetupNumbers, ColumnConditionMethods) VALUES "
                                    "(?, ?, ?, 0, 0, 40, 15, 20, 1, ?, '', '', '', 400, ?, ?, ?, ?, 0, 0)"),
                     {s.row, s.number, s.type, s.name, double(s.centre[0]), double(s.centre[1]), double(s.centre[2]),
                      double(s.centre[3])}))
            return false;
        // GrainNumber is given the same value as PosOrder, so a sample's third point gets order 3
        // and grain 3.
        for (int i = 0; i < s.points.size(); ++i) {
            const auto& p = s.points[i];
            if (!db.exec(QStringLiteral("INSERT INTO Position (PosToRow, PosOrder, StageX, StageY, StageZ, StageW, "
                                        "GrainNumber, AutoFocus) VALUES (?, ?, ?, ?, ?, ?, ?, 0)"),
                         {s.row, i + 1, double(p[0]), double(p[1]), double(p[2]), double(p[3]), i + 1}))
                return false;
        }
        for (int i = 0; i < s.boundary.size(); ++i) {
            const auto& p = s.boundary[i];
            if (!db.exec(QStringLiteral("INSERT INTO Digitize (DigitizeToRow, DigitizeOrder, StageX, StageY, StageZ, "
                                        "StageW) VALUES (?, ?, ?, ?, ?, ?)"),
                         {s.row, i + 1, double(p[0]), double(p[1]), double(p[2]), double(p[3])}))
                return false;
        }
    }
    // The result depends on the commit, so a batch whose inserts all succeeded still reports false
    // if it cannot be committed.
    return db.commit();
}

QVector<QVariantList> PositionRows(const QString& path, const QString& sql, const QVariantList& values)
{
    QVector<QVariantList> rows;
    PositionDb db(path, PositionDb::ReadOnly);
    // A file that cannot be opened or a query that fails gives an empty list, which looks the same
    // as a query that matches no rows.
    if (!db.open()) return rows;
    QSqlQuery q(db.database());
    if (!db.select(q, sql, values)) return rows;
    while (q.next()) {
        QVariantList r;
        // Column values are copied by index, in the order the query's select list gives them.
        for (int i = 0; i < q.record().count(); ++i) r << q.value(i);
        rows << r;
    }
    return rows;
}

QVariant PositionValue(const QString& path, const QString& sql, const QVariantList& values)
{
    const QVector<QVariantList> rows = PositionRows(path, sql, values);
    // Invalid both when no row matches and when the first row has no columns.
    return rows.isEmpty() || rows[0].isEmpty() ? QVariant() : rows[0][0];
}
