// The line database list is worked out from one reading of the table; it must
// give the same rows, in the same order and at the same threshold, as querying
// the database once per doubled threshold (the way it was first done, kept here
// as the reference).
#include "XrayTestData.h"
#include "config/CodeMISC.h"
#include "xray/CodeXRAY.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

namespace {

// The fields read from each reference result row, compared with the program's list rows.
struct RefRow {
    int atom;
    QString symbol, line;
    double lambda, energy, intensity;
};

// Binds each number as MiscStr prints it, trimmed and parsed back to a double, rather than as the
// float's exact binary value.
double asQueryNumber(float v) { return MiscStr(v).trimmed().toDouble(); }

// The reference: the list statement run at each threshold in turn, reading at
// most 1000 rows, doubling while the list is full.
bool referenceList(const QString& path, bool edges, float threshold, float kv, float a, float b, QVector<RefRow>& rows,
                   float& used)
{
    // The wavelength ends may come in either order, as they may for XrayLoadDatabase.
    const float lmin = qMin(a, b), lmax = qMax(a, b);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("reference"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery q(db);
        const QString lines = QStringLiteral("XrayIntensity >= ? AND XrayEnergy <= ? AND XrayLambda > ? AND XrayLambda < ?");
        // With edges on, an ABS row passes on energy and wavelength alone, with no intensity test,
        // which is why raising the threshold never removes edges.
        const QString sql = edges ? QStringLiteral("SELECT Xray.* FROM Xray WHERE (") + lines +
                                        QStringLiteral(") OR (XrayAbsEdge = 'ABS' AND XrayEnergy <= ? AND XrayLambda > ? AND XrayLambda < ?)")
                                  : QStringLiteral("SELECT Xray.* FROM Xray WHERE ") + lines;
        ok = ok && q.prepare(sql);
        QSqlQuery m(db);
        // The largest intensity in the table bounds the doubling: above it no line passes, so a
        // list that is still full holds only edges.
        ok = ok && m.exec(QStringLiteral("SELECT MAX(XrayIntensity) FROM Xray")) && m.next();
        const double maximum = ok ? m.value(0).toDouble() : 0.0;
        // run binds 4 values, or 7 with edges, in placeholder order and reads at most limit rows,
        // where 0 means all rows. finish releases the result so the prepared statement can run
        // again.
        auto run = [&](float t, int limit) {
            q.addBindValue(asQueryNumber(t));
            q.addBindValue(asQueryNumber(kv));
            q.addBindValue(asQueryNumber(lmin));
            q.addBindValue(asQueryNumber(lmax));
            if (edges) {
                q.addBindValue(asQueryNumber(kv));
                q.addBindValue(asQueryNumber(lmin));
                q.addBindValue(asQueryNumber(lmax));
            }
            ok = ok && q.exec();
            rows.clear();
            while (ok && q.next() && (limit == 0 || rows.size() < limit))
                rows.append({q.value(QStringLiteral("XrayAtomNum")).toInt(), q.value(QStringLiteral("XraySymbol")).toString(),
                             q.value(QStringLiteral("XrayLine")).toString(), q.value(QStringLiteral("XrayLambda")).toDouble(),
                             q.value(QStringLiteral("XrayEnergy")).toDouble(),
                             q.value(QStringLiteral("XrayIntensity")).toDouble()});
            q.finish();
        };
        // The loop runs capped at 1000 rows and stops as soon as fewer come back. Otherwise it
        // doubles, except that zero steps to 0.005 because doubling zero stays zero: 0, 0.005,
        // 0.01, and so on.
        for (used = threshold; ok;) {
            run(used, 1000);
            if (rows.size() < 1000) break;
            if (double(used) > maximum) {
                // Past the maximum intensity, the last run is uncapped so every edge is listed.
                run(used, 0);
                break;
            }
            used = used > 0.0f ? used * 2.0f : 0.005f;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reference"));
    return ok;
}

// One call's inputs: the edges flag, threshold, kilovolts and the two wavelength ends.
struct Range {
    bool edges;
    float threshold, kv, a, b;
};

// The ranges include a zero threshold, a reversed window (200 to 0.5) and an empty window (5 to 5,
// empty because the bounds are exclusive).
const Range kRanges[] = {
    {true, 0.005f, 50.0f, 0.5f, 200.0f},  {false, 0.005f, 50.0f, 0.5f, 200.0f}, {true, 0.0f, 50.0f, 0.5f, 200.0f},
    {true, 1.0f, 15.0f, 1.0f, 3.0f},       {false, 0.5f, 15.0f, 9.8f, 10.1f},   {true, 0.005f, 5.0f, 2.0f, 60.0f},
    {false, 100.0f, 30.0f, 0.5f, 200.0f},  {true, 0.005f, 1.0f, 200.0f, 0.5f},  {true, 0.01f, 20.0f, 5.0f, 5.0f},
};

class XrayQueryCompare : public ::testing::TestWithParam<const char*> {};

TEST_P(XrayQueryCompare, SameRowsSameOrderAsOneQueryPerThreshold)
{
    TestBench b;
    FillXrayModel(b.c());
    const QString path = b.path(QStringLiteral("XRAY.MDB"));
    // The built database is copied and made writable so the variants can alter the copy.
    ASSERT_TRUE(QFile::copy(QStringLiteral(TELVORAN_BINARY_DIR "/data/XRAY.MDB"), path));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QString variant = QString::fromLatin1(GetParam());
    if (variant != QLatin1String("indexed")) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("variant"));
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Without the wavelength index the statement scans the table in rowid order;
        // a text where a number belongs makes the program read the statement itself.
        ASSERT_TRUE(q.exec(QStringLiteral("DROP INDEX XrayLambdaIndex"))) << q.lastError().text().toStdString();
        if (variant == QLatin1String("text intensity"))
            ASSERT_TRUE(q.exec(QStringLiteral("UPDATE Xray SET XrayIntensity = 'strong' WHERE rowid = 7")));
        db.close();
        // The handle is released before removeDatabase so the connection is not removed while
        // still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("variant"));
    }
    for (const Range& r : kRanges) {
        QVector<RefRow> expected;
        float used = 0.0f;
        // The reference and the program read the same file for each range.
        ASSERT_TRUE(referenceList(path, r.edges, r.threshold, r.kv, r.a, r.b, expected, used));
        XrayLoadDatabase(b.c(), r.edges ? 1 : 0, r.threshold, r.kv, r.a, r.b);
        ASSERT_FALSE(b.c().ierror);
        const QVector<XrayListRow>& got = b.c().xray.view.rows;
        const std::string what = QStringLiteral("%1 %2 %3 %4-%5").arg(r.edges).arg(r.threshold).arg(r.kv).arg(r.a).arg(r.b).toStdString();
        // The threshold must match exactly, not only the rows.
        EXPECT_EQ(b.c().xray.view.thresholdUsed, used) << what;
        ASSERT_EQ(got.size(), expected.size()) << what;
        for (int i = 0; i < got.size(); ++i) {
            const RefRow& e = expected[i];
            EXPECT_EQ(got[i].atomicNumber, e.atom) << what << " row " << i;
            // Each row's text starts with the symbol padded to 2 characters, a space, and the line
            // padded to 8.
            EXPECT_TRUE(got[i].text.startsWith(e.symbol.leftJustified(2) + QLatin1Char(' ') + e.line.leftJustified(8)))
                << what << " row " << i << ": " << got[i].text.toStdString();
            // Wavelength, energy and intensity appear after the tab, each formatted by
            // MiscAutoFormat and separated by single spaces.
            EXPECT_TRUE(got[i].text.contains(QLatin1Char('\t') + MiscAutoFormat(float(e.lambda)) + QLatin1Char(' ') +
                                             MiscAutoFormat(float(e.energy)) + QLatin1Char(' ') +
                                             MiscAutoFormat(float(e.intensity))))
                << what << " row " << i << ": " << got[i].text.toStdString();
        }
    }
}

// Each variant runs the whole comparison on its own copy of the database.
INSTANTIATE_TEST_SUITE_P(Databases, XrayQueryCompare, ::testing::Values("indexed", "no index", "text intensity"));

}  // namespace
