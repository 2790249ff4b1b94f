/*
 * Reads the standards database read-only through Qt's SQLite driver: a list of numbers and names,
 * and one standard's name with its elements and weight percents. Each public routine runs a query
 * lambda inside withDatabase, which opens a uniquely named connection, runs the lambda and removes
 * the connection again. Errors are gathered as text and shown through IOWarning under the
 * routine's name.
 */
#include "positions/CodeSTANDARD.h"

#include "config/CodeMISC.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

// The path is looked up again on every use rather than kept.
QString standardPath(Context& c) { return MiscFindFile(c.paths.programDir, QStringLiteral("STANDARD.MDB")); }

// Runs body on a read-only connection of its own; false with the reason when
// the file cannot be opened.
template <class F>
bool withDatabase(Context& c, QString& error, F&& body)
{
    // A UUID name means calls made while another connection is still open never share or replace
    // one.
    const QString name = QStringLiteral("standards-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(standardPath(c));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // If the file is missing or cannot be opened, the body does not run and false is returned;
        // the driver's error text is appended only when it is not empty.
        if (!QFileInfo::exists(standardPath(c)) || !db.open())
            error = QStringLiteral("Unable to open the standards database ") + standardPath(c) +
                    (db.lastError().text().isEmpty() ? QString() : QStringLiteral(": ") + db.lastError().text());
        else
            ok = body(db, error);
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

}  // namespace

QVector<StandardIndexItem> StandardGetMDBIndex(Context& c)
{
    const QString routine = QStringLiteral("StandardGetMDBIndex");
    c.ierror = false;
    QVector<StandardIndexItem> items;
    QString error;
    const bool ok = withDatabase(c, error, [&](QSqlDatabase& db, QString& err) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT Number, Name FROM Standard ORDER BY Number"))) {
            err = q.lastError().text();
            return false;
        }
        while (q.next()) items << StandardIndexItem{q.value(0).toInt(), q.value(1).toString()};
        return true;
    });
    // On failure the list stays empty, because every error path returns before rows are collected.
    if (!ok) IOWarning(c, routine, error);
    return items;
}

bool StandardGetMDBStandard(Context& c, int number, StandardComposition& standard)
{
    const QString routine = QStringLiteral("StandardGetMDBStandard");
    c.ierror = false;
    // Reset first, so a failure leaves an empty composition with number 0.
    standard = StandardComposition{};
    QString error;
    const bool ok = withDatabase(c, error, [&](QSqlDatabase& db, QString& err) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT Name FROM Standard WHERE Number = ?"));
        q.addBindValue(number);
        if (!q.exec()) {
            err = q.lastError().text();
            return false;
        }
        // No matching row is reported as not found, naming the number and the database path.
        if (!q.next()) {
            err = QStringLiteral("Standard ") + QString::number(number) + QStringLiteral(" was not found in ") + standardPath(c);
            return false;
        }
        standard.number = number;
        standard.name = q.value(0).toString();
        QSqlQuery e(db);
        e.prepare(QStringLiteral("SELECT Element, WeightPercent FROM Composition WHERE Number = ?"));
        e.addBindValue(number);
        if (!e.exec()) {
            err = e.lastError().text();
            return false;
        }
        // Elements and weights are appended in pairs, so equal indexes match. A standard with no
        // composition rows still succeeds, with empty lists.
        while (e.next()) {
            standard.elements << e.value(0).toString();
            standard.weightPercents << e.value(1).toDouble();
        }
        return true;
    });
    if (!ok) IOWarning(c, routine, error);
    return ok;
}
