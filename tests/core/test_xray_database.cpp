// The x-ray line database: query, threshold doubling, list layout, range
// checks, highlighting and bad database files.
#include "XrayTestData.h"
#include "xray/CodeXRAY.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>
#include <gtest/gtest.h>

#include <functional>

namespace {

// One Xray table row as the fixture writes it, fields in the order the INSERT binds them: z is
// XrayAtomNum, order is XrayOrder, edge is XrayAbsEdge ("ABS" marks an absorption edge in these
// tests). XrayReference has no field because every fixture row gets 'TEST'.
struct Row {
    int z;
    int order;
    QString symbol, line, edge;
    double lambda, energy, intensity;
};

// Writes an XRAY.MDB with the given rows (in that order).
void writeDatabase(const QString& path, const QVector<Row>& rows)
{
    // The file is deleted first because CREATE TABLE fails on a file that already has an Xray
    // table, so every call starts from an empty database.
    QFile::remove(path);
    {
        // A named connection is used so the default connection is left alone. The inner block
        // destroys db and q before removeDatabase, because Qt warns when a connection is removed
        // while handles to it still exist.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
        db.setDatabaseName(path);
        // A fatal assertion here returns only from writeDatabase, not from the calling test, so
        // the test goes on to load whatever file is there.
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE Xray (XrayAtomNum INTEGER, XrayOrder INTEGER, XraySymbol TEXT, "
                                          "XrayLine TEXT, XrayAbsEdge TEXT, XrayReference TEXT, XrayLambda DOUBLE, "
                                          "XrayEnergy DOUBLE, XrayIntensity DOUBLE)")));
        // One transaction means the 2500-row fixture of the threshold test is written in a single
        // commit instead of one commit per row.
        db.transaction();
        // The statement is prepared once and run once per row; the eight addBindValue calls must
        // follow the order of the question marks.
        q.prepare(QStringLiteral("INSERT INTO Xray VALUES (?, ?, ?, ?, ?, 'TEST', ?, ?, ?)"));
        for (const Row& r : rows) {
            q.addBindValue(r.z);
            q.addBindValue(r.order);
            q.addBindValue(r.symbol);
            q.addBindValue(r.line);
            q.addBindValue(r.edge);
            q.addBindValue(r.lambda);
            q.addBindValue(r.energy);
            q.addBindValue(r.intensity);
            ASSERT_TRUE(q.exec());
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fixture"));
}

// Collects the display text of every list row, in list order, so a whole list can be compared at
// once.
QStringList texts(Context& c)
{
    QStringList l;
    for (const XrayListRow& r : c.xray.view.rows) l << r.text;
    return l;
}

struct DatabaseBench : TestBench {
    DatabaseBench() { FillXrayModel(c()); }
};


// Carbon Ka1 at 44.7 angstroms lies outside the 1 to 5 window, so only the three iron rows are
// listed. Order 2 shows as "II", and the edge row shows its zero intensity as ".000000" followed
// by ABS.
TEST(XrayLoadDatabase, ListItemLayout)
{
    DatabaseBench b;
    writeDatabase(b.path(QStringLiteral("XRAY.MDB")),
                  {{26, 1, "Fe", "Ka1", "", 1.936, 6.404, 100.0},
                   {26, 2, "Fe", "Ka1", "", 3.872, 6.404, 100.0},
                   {26, 1, "Fe", "K", "ABS", 1.743, 7.112, 0.0},
                   {6, 1, "C", "Ka1", "", 44.7, 0.277, 100.0}});
    XrayLoadDatabase(b.c(), 1, 0.5f, 15.0f, 1.0f, 5.0f);
    ASSERT_FALSE(b.c().ierror);
    const QStringList expected = {QStringLiteral("Fe Ka1          \t 1.93600  6.40400  100.000    \tTEST"),
                                  QStringLiteral("Fe Ka1        II\t 3.87200  6.40400  100.000    \tTEST"),
                                  QStringLiteral("Fe K            \t 1.74300  7.11200  .000000 ABS\tTEST")};
    EXPECT_EQ(texts(b.c()).join(QLatin1Char('|')).toStdString(), expected.join(QLatin1Char('|')).toStdString());
    EXPECT_EQ(b.c().xray.view.rows[0].atomicNumber, 26);
}

// The rows cover one rejection reason each: energy above the kilovolts, intensity under the
// threshold, or wavelength outside the window.
TEST(XrayLoadDatabase, EnergyAndEdgeRules)
{
    DatabaseBench b;
    writeDatabase(b.path(QStringLiteral("XRAY.MDB")),
                  {{26, 1, "Fe", "Ka1", "", 1.936, 6.404, 100.0},     // in range
                   {29, 1, "Cu", "Kb1", "", 1.392, 8.905, 20.0},      // energy above the kilovolts
                   {26, 1, "Fe", "K", "ABS", 1.743, 7.112, 0.0},      // edge in range
                   {30, 1, "Zn", "K", "ABS", 1.283, 9.659, 0.0},      // edge above the kilovolts
                   {26, 1, "Fe", "Kb5", "", 1.76, 7.1, 0.01},        // weak line
                   {40, 1, "Zr", "La1", "", 6.07, 2.04, 100.0}});     // outside the window
    // With edges off, threshold 0.5 and 8 kV, only Fe Ka1 passes: Cu Kb1 has 8.905 keV > 8, Kb5
    // has 0.01 < 0.5, and Zr La1 at 6.07 angstroms lies outside 1 to 2.
    XrayLoadDatabase(b.c(), 0, 0.5f, 8.0f, 2.0f, 1.0f);  // wavelengths in either order
    ASSERT_FALSE(b.c().ierror);
    ASSERT_EQ(b.c().xray.view.rows.size(), 1);
    EXPECT_TRUE(b.c().xray.view.rows[0].text.startsWith(QStringLiteral("Fe Ka1")));

    // With edges on, the Fe K edge (7.112 keV) joins the list, but the Zn edge (9.659 keV > 8)
    // does not, so the list has two rows.
    XrayLoadDatabase(b.c(), 1, 0.5f, 8.0f, 1.0f, 2.0f);
    QStringList got = texts(b.c());
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got[1].startsWith(QStringLiteral("Fe K ")));
    EXPECT_TRUE(got[1].contains(QStringLiteral("ABS")));
    // Bounds are exclusive.
    XrayLoadDatabase(b.c(), 0, 0.5f, 8.0f, 1.936f, 5.0f);
    // A start of exactly 1.936 excludes Fe Ka1, whose wavelength is 1.936, and no other row falls
    // in 1.936 to 5 with edges off.
    EXPECT_TRUE(b.c().xray.view.rows.isEmpty());
}

TEST(XrayLoadDatabase, ThresholdDoublesUntilFewerThan1000Rows)
{
    DatabaseBench b;
    QVector<Row> rows;
    // Row i has intensity i/25 and a wavelength between 1.0001 and 1.25. A threshold t therefore
    // passes rows i >= 25t: t = 64 gives i = 1600..2500, which is 901 rows.
    for (int i = 1; i <= 2500; ++i) rows.append({26, 1, "Fe", "L" + QString::number(i), "", 1.0 + i / 10000.0, 1.0, i / 25.0});
    writeDatabase(b.path(QStringLiteral("XRAY.MDB")), rows);
    // 2476 rows pass 1, then 2451, 2401, 2301, 2101, 1701 and 901 pass 64.
    XrayLoad(b.c(), 2, 0, 1.0f, 15.0f, 0.5f, 2.0f);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(b.c().xray.view.rows.size(), 901);
    EXPECT_EQ(b.c().xray.view.thresholdUsed, 64.0f);
    EXPECT_EQ(b.c().xray.view.minimumIntensity, QStringLiteral(" 1"));  // the field keeps what was asked
    // The first listed row is L1600, the weakest line that still passes at threshold 64.
    EXPECT_TRUE(b.c().xray.view.rows.first().text.startsWith(QStringLiteral("Fe L1600 ")));
}

TEST(XrayLoadDatabase, EdgesAloneBeyond1000DoNotHang)
{
    DatabaseBench b;
    QVector<Row> rows;
    // All 1200 edges have zero intensity and pass whatever the threshold, so doubling can never
    // bring the list under 1000 rows.
    for (int i = 1; i <= 1200; ++i) rows.append({26, 1, "Fe", "M5", "ABS", 1.0 + i / 10000.0, 1.0, 0.0});
    rows.append({26, 1, "Fe", "Ka1", "", 1.5, 6.4, 100.0});
    writeDatabase(b.path(QStringLiteral("XRAY.MDB")), rows);
    XrayLoadDatabase(b.c(), 1, 0.5f, 15.0f, 0.5f, 2.0f);
    ASSERT_FALSE(b.c().ierror);
    // Every edge is still listed; only the line dropped out.
    EXPECT_EQ(b.c().xray.view.rows.size(), 1200);
    // The only line has intensity 100, so a threshold above 100 shows that doubling went past
    // every line before it stopped.
    EXPECT_GT(b.c().xray.view.thresholdUsed, 100.0f);
    // A zero threshold does not spin either.
    XrayLoadDatabase(b.c(), 1, 0.0f, 15.0f, 0.5f, 2.0f);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(b.c().xray.view.rows.size(), 1200);
}

TEST(XrayLoadDatabase, GeneratedDatabaseWidestWindow)
{
    DatabaseBench b;
    // This test uses the built XRAY.MDB, copied in, instead of a fixture.
    CopyGeneratedData(b, {QStringLiteral("XRAY.MDB")});
    // The widest window the range checks accept (0.005, 50 kV, 0.5 to 200 angstroms) still gives
    // between 100 and 1000 rows.
    XrayLoadDatabase(b.c(), 1, 0.005f, 50.0f, 0.5f, 200.0f);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_LT(b.c().xray.view.rows.size(), 1000);
    EXPECT_GT(b.c().xray.view.rows.size(), 100);
    // Fe Ka1 between 1.9 and 2.0 angstroms at 15 kV.
    XrayLoadDatabase(b.c(), 0, 1.0f, 15.0f, 1.9f, 2.0f);
    bool found = false;
    for (const QString& t : texts(b.c()))
        if (t.startsWith(QStringLiteral("Fe Ka1")) && t.contains(QStringLiteral("\t 1.93609 ")) &&
            t.endsWith(QStringLiteral("XRL40")))
            found = true;
    // On failure the whole list is printed, so a changed layout can be seen.
    EXPECT_TRUE(found) << texts(b.c()).join(QLatin1Char('\n')).toStdString();
}

TEST(XrayLoadNewRange, RangeChecksLeaveTheListAsItWas)
{
    DatabaseBench b;
    writeDatabase(b.path(QStringLiteral("XRAY.MDB")), {{26, 1, "Fe", "Ka1", "", 1.936, 6.404, 100.0}});
    // XrayGetDatabase loads the list with the stored settings, giving the one-row list that every
    // refused range must leave unchanged.
    XrayGetDatabase(b.c());
    ASSERT_FALSE(b.c().ierror);
    const QStringList before = texts(b.c());
    struct Case {
        // The rejected values show the accepted limits: the minimum intensity must lie between
        // 0.004 and 101 exclusive, the kilovolts between 0.9 and 51, the start above 0.4 and the
        // stop below 200.5. Non-numeric text such as "x" or "1 OR 1=1" is refused.
        const char *minimum, *kev, *start, *stop, *message;
    } cases[] = {
        {"0.004", "15", "1", "2", "Minimum KLM intensity out of range"},
        {"101", "15", "1", "2", "Minimum KLM intensity out of range"},
        {"x", "15", "1", "2", "Minimum KLM intensity out of range"},
        {"1", "0.9", "1", "2", "Kilovolts value is out of range"},
        {"1", "51", "1", "2", "Kilovolts value is out of range"},
        {"1", "15", "0.4", "2", "Minimum angstroms value is out of range"},
        {"1", "15", "1", "200.5", "Maximum angstroms value is out of range"},
        {"1", "15", "1", "1 OR 1=1", "Maximum angstroms value is out of range"},
    };
    for (const Case& k : cases) {
        XrayLoadNewRange(b.c(), QString::fromLatin1(k.minimum), QString::fromLatin1(k.kev), QString::fromLatin1(k.start),
                         QString::fromLatin1(k.stop), false);
        EXPECT_TRUE(b.c().ierror) << k.message;
        EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message));
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayLoadNewRange"));
        EXPECT_EQ(texts(b.c()), before);
    }
    // Accepted: stored as the line settings and queried.
    XrayLoadNewRange(b.c(), QStringLiteral("0.005"), QStringLiteral("50"), QStringLiteral("1.9"),
                     QStringLiteral("2.0"), true);
    ASSERT_FALSE(b.c().ierror);
    const XrayLineSettings& s = XrayGetLineSettings(b.c());
    EXPECT_FLOAT_EQ(s.minimumIntensity, 0.005f);
    EXPECT_FLOAT_EQ(s.kilovolts, 50.0f);
    EXPECT_FLOAT_EQ(s.startAngstroms, 1.9f);
    EXPECT_FLOAT_EQ(s.stopAngstroms, 2.0f);
    EXPECT_EQ(s.absorptionEdges, 1);
    EXPECT_EQ(b.c().xray.view.rows.size(), 1);
}

TEST(XrayGetDatabase, StoredSettingsAndDefaults)
{
    DatabaseBench b;
    // The stored minimum intensity and kilovolts appear in the view fields as " 2" and " 20".
    b.c().settings.MinimumKLMDisplay = 2.0f;
    b.c().settings.KiloVolts = 20.0f;
    writeDatabase(b.path(QStringLiteral("XRAY.MDB")), {{13, 1, "Al", "Kb1", "", 9.9, 1.25, 3.0}});
    XrayGetDatabase(b.c());
    ASSERT_FALSE(b.c().ierror);
    const XrayDatabaseView& v = b.c().xray.view;
    EXPECT_EQ(v.minimumIntensity, QStringLiteral(" 2"));
    EXPECT_EQ(v.kilovolts, QStringLiteral(" 20"));
    // With no window given, the view shows 9.8 to 10.1 angstroms, and the Al Kb1 row at 9.9 falls
    // inside it.
    EXPECT_EQ(v.startAngstroms, QStringLiteral(" 9.8"));
    EXPECT_EQ(v.stopAngstroms, QStringLiteral(" 10.1"));
    EXPECT_FALSE(v.absorptionEdges);
    ASSERT_EQ(v.elementSymbols.size(), 100);
    // elementSymbols is zero-based, so iron (atomic number 26) is at index 25.
    EXPECT_EQ(v.elementSymbols[25], QStringLiteral("Fe"));
    EXPECT_EQ(v.rows.size(), 1);
}

TEST(XrayHighlightElement, ExactlyTheRowsOfTheElement)
{
    DatabaseBench b;
    writeDatabase(b.path(QStringLiteral("XRAY.MDB")),
                  {{6, 1, "C", "Ka1", "", 1.1, 5.0, 100.0},
                   {20, 1, "Ca", "Ka1", "", 1.2, 5.0, 100.0},
                   {27, 1, "Co", "Ka1", "", 1.3, 5.0, 100.0},
                   {6, 2, "C", "Ka1", "", 1.4, 5.0, 100.0},
                   {17, 1, "Cl", "Ka1", "", 1.5, 5.0, 100.0}});
    // All five rows have 5 keV and wavelengths 1.1 to 1.5, so every row passes and the list keeps
    // the table order.
    XrayLoadDatabase(b.c(), 0, 0.5f, 15.0f, 1.0f, 2.0f);
    ASSERT_EQ(b.c().xray.view.rows.size(), 5);
    // The symbol is trimmed and matched without regard to case, and only whole symbols count: " c
    // " finds the two carbon rows, 0 and 3, but not Ca, Co or Cl.
    EXPECT_EQ(XrayHighlightElement(b.c(), QStringLiteral(" c ")), QVector<int>({0, 3}));
    EXPECT_EQ(XrayHighlightElement(b.c(), QStringLiteral("CA")), QVector<int>({1}));
    EXPECT_TRUE(XrayHighlightElement(b.c(), QStringLiteral("Fe")).isEmpty());
    // XrayListText gives the chosen rows in the order asked, each ending in CRLF.
    EXPECT_EQ(XrayListText(b.c(), {1, 4}), b.c().xray.view.rows[1].text + QStringLiteral("\r\n") +
                                                b.c().xray.view.rows[4].text + QStringLiteral("\r\n"));
}

TEST(XrayLoadDatabase, BadDatabaseFiles)
{
    DatabaseBench b;
    const QString path = b.path(QStringLiteral("XRAY.MDB"));
    // A good load first fills the list with one row, so each failure can be checked to leave that
    // row in place.
    writeDatabase(path, {{26, 1, "Fe", "Ka1", "", 1.936, 6.404, 100.0}});
    XrayLoadDatabase(b.c(), 0, 0.5f, 15.0f, 1.0f, 2.0f);
    ASSERT_EQ(b.c().xray.view.rows.size(), 1);
    // The good file's bytes are kept so the truncated case can write its first 1024 bytes.
    const QByteArray good = b.read(QStringLiteral("XRAY.MDB"));

    // The error file is removed so that the final count covers only these four failures.
    QFile::remove(b.path(QStringLiteral("MIRANTEX.ERR")));
    struct Case {
        const char* what;
        std::function<void()> prepare;
    } cases[] = {
        {"missing", [] {}},
        {"not SQLite", [&] { b.write(QStringLiteral("XRAY.MDB"), QByteArray("Standard Jet DB, not an SQLite file")); }},
        {"truncated", [&] { b.write(QStringLiteral("XRAY.MDB"), good.left(1024)); }},
        {"no Xray table",
         [&] {
             {
                 // A separate connection writes a valid SQLite file that has no Xray table.
                 QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
                 db.setDatabaseName(path);
                 db.open();
                 QSqlQuery(db).exec(QStringLiteral("CREATE TABLE Other (x INTEGER)"));
                 db.close();
             }
             QSqlDatabase::removeDatabase(QStringLiteral("other"));
         }},
    };
    for (const Case& k : cases) {
        // Each case starts with no file; the "missing" case then does nothing.
        QFile::remove(path);
        k.prepare();
        // The prompt count is taken before the load so that exactly one new prompt can be
        // required.
        const int prompts = int(b.ui().prompts.size());
        XrayLoad(b.c(), 2, 0, 0.5f, 15.0f, 1.0f, 2.0f);
        EXPECT_TRUE(b.c().ierror) << k.what;
        ASSERT_EQ(b.ui().prompts.size(), prompts + 1) << k.what;
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayLoadDatabase"));
        EXPECT_EQ(b.ui().prompts.last().style, Mb::Critical);
        // Every report names the database path.
        EXPECT_TRUE(b.ui().lastText().contains(path)) << b.ui().lastText().toStdString();
        // The list keeps what it had, and nothing was logged.
        EXPECT_EQ(b.c().xray.view.rows.size(), 1) << k.what;
        EXPECT_TRUE(b.logText().isEmpty());
    }
    // Every report went to the error file too.
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.ERR")).count("Procedure: XrayLoadDatabase"), 4);
}

}  // namespace
