// The position database POSITION.MDB on a temporary file: creation, upgrades
// of older layouts, edits, reordering, names that look like SQL, failures in
// the middle of a change, and files that are damaged, locked or missing. The
// demonstration instrument of the shipped configuration supplies the stage
// (X and Y 0..100, Z 9..11, W 1..4).
#include "MotionBench.h"
#include "PositionTestData.h"
#include "positions/CodePOSITION.h"
#include "positions/PositionDb.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A started demonstration instrument with its own POSITION.MDB (none at first).
constexpr int X = 6, Y = 7;  // stage motors of the shipped configuration

// Test bench that gives each test a private POSITION.MDB in the bench's directory and points the
// context's position path at it. The constructor deletes the copy that comes with the
// configuration, so every test starts with no database. The file is then created by PositionLoad,
// by MakePositionDatabase or by makeOldFile.
struct DbBench : MotionBench {
    DbBench()
    {
        // The path is built before the file is removed and before the context is pointed at it, so
        // db, bytes() and the program under test all name the same file.
        db = path(QStringLiteral("POSITION.MDB"));
        QFile::remove(db);  // the shipped sample database
        c().paths.positionDb = db;
    }
    // Reads the whole file by the same name that db was built from. Tests compare these bytes
    // before and after a refused or repeated operation to show that nothing was written.
    QByteArray bytes() const { return read(QStringLiteral("POSITION.MDB")); }
    QString db;
};

// Unknowns 1..3 (rows 1..3), standards 10 and 20 (rows 4, 5), wavescan 1 (row 6).
QVector<TestSample> mixedSamples()
{
    // Row numbers run 1..6 in the order of appending. Fe metal gets two positions and Quartz none,
    // and later checks depend on that. Quartz is the standard with an empty grid, and asking for
    // row 5 yields "No position data".
    QVector<TestSample> s;
    for (int i = 1; i <= 3; ++i)
        s << TestSample{i, PositionUnknown, i, QStringLiteral("U%1").arg(i), {{10.0f * i, 20.0f, 10.0f, 1.0f}}, {50, 50, 10, 1}, {}};
    s << TestSample{4, PositionStandard, 10, QStringLiteral("Fe metal"), {{5, 5, 10, 1}, {6, 5, 10, 1}}, {}, {}};
    s << TestSample{5, PositionStandard, 20, QStringLiteral("Quartz"), {}, {}, {}};
    s << TestSample{6, PositionWavescan, 1, QStringLiteral("Garnet"), {{50, 50, 10, 1}}, {}, {}};
    return s;
}

QStringList columns(const QString& db, const QString& table)
{
    QStringList out;
    for (const QVariantList& r : PositionRows(db, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {table}))
        out << r[0].toString();
    return out;
}

// ---- creation -------------------------------------------------------------------------------

TEST(PositionDatabase, CreatedOnceWithTheCurrentLayoutWhenMissing)
{
    // The first PositionLoad on a missing file must create it exactly once, with the full current
    // layout and the settings copied into File. The second load must use the existing file without
    // a prompt.
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    // A 100-character title is longer than the 64-character Title field, so truncation can be
    // checked further down.
    c.settings.Title = QString(100, QLatin1Char('T'));
    c.settings.UserName = QStringLiteral("Ann");
    c.settings.CustomText2 = QStringLiteral("Geology");
    PositionLoad(c);
    ASSERT_FALSE(c.ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("Creating a new Position database: ") + b.db);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("PositionOpenNewFile"));
    EXPECT_TRUE(c.positions.view.items.isEmpty());
    EXPECT_EQ(c.positions.view.type, int(PositionAll));  // no samples yet
    // No temporary "<path>.new" may be left beside the database once creation has finished.
    EXPECT_FALSE(QFileInfo::exists(b.db + QStringLiteral(".new")));

    // value(0) yields an empty list when File has no row, so the size assertion fails cleanly
    // instead of indexing past the end.
    const QVariantList file = PositionRows(b.db, QStringLiteral("SELECT \"Type\", \"Version\", \"Title\", \"User\", "
                                                                "\"Description\", \"Custom2\" FROM File")).value(0);
    ASSERT_EQ(file.size(), 6);
    EXPECT_EQ(file[0].toString(), QStringLiteral("POSITION"));
    // Compared as a float because a REAL column cannot hold 6.09 exactly. The text cast below
    // checks the stored form separately.
    EXPECT_FLOAT_EQ(file[1].toFloat(), 6.09f);
    // Stored as the version is written, for the suite's other programs.
    EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT CAST(\"Version\" AS TEXT) FROM File")).toString(),
              QStringLiteral("6.09"));
    // A notice, not a failure: not filed in the error file.
    EXPECT_FALSE(QFileInfo::exists(c.paths.errorFile)) << c.paths.errorFile.toStdString();
    EXPECT_EQ(file[2].toString(), QString(64, QLatin1Char('T')));  // cut to the field size
    EXPECT_EQ(file[3].toString(), QStringLiteral("Ann"));
    EXPECT_EQ(file[5].toString(), QStringLiteral("Geology"));
    // The order is checked exactly: a created file puts Descriptions right after Names, whereas an
    // upgraded old file has it appended at the end.
    EXPECT_EQ(columns(b.db, QStringLiteral("Sample")),
              QStringList({"RowOrder", "Numbers", "Types", "FiducialSets", "SetupNumbers", "TakeOffs", "KiloVolts",
                           "BeamCurrents", "BeamSizes", "Names", "Descriptions", "FileSetupNames",
                           "ColumnConditionStrings", "Magnification", "BeamCenterX", "BeamCenterY", "BeamCenterZ",
                           "BeamCenterW", "FileSetupNumbers", "ColumnConditionMethods"}));
    EXPECT_EQ(columns(b.db, QStringLiteral("Position")),
              QStringList({"PosToRow", "PosOrder", "StageX", "StageY", "StageZ", "StageW", "GrainNumber", "AutoFocus"}));
    EXPECT_EQ(columns(b.db, QStringLiteral("Multiple")), QStringList({"MulToRow", "MulOrder", "MultipleSetupNumbers"}));
    // Only the column counts of Digitize and Fiducial are fixed here; their names are not checked.
    EXPECT_EQ(columns(b.db, QStringLiteral("Digitize")).size(), 6);
    EXPECT_EQ(columns(b.db, QStringLiteral("Fiducial")).size(), 7);
    // The primary index: unique, on RowOrder.
    const QVariantList index =
        PositionRows(b.db, QStringLiteral("SELECT \"unique\" FROM pragma_index_list('Sample') WHERE name = 'Sample Rows'")).value(0);
    ASSERT_EQ(index.size(), 1);
    EXPECT_EQ(index[0].toInt(), 1);
    EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT name FROM pragma_index_info('Sample Rows')")).toString(),
              QStringLiteral("RowOrder"));

    // Once there, the file is used as it is.
    b.ui().prompts.clear();
    // The second load must open the existing file silently, so an empty prompt list shows that it
    // was neither recreated nor upgraded.
    PositionLoad(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
}

// ---- upgrades -------------------------------------------------------------------------------

// The layout a file of an older version has: the fields and the Multiple table
// that the versions up to it added.
void makeOldFile(const QString& path, float version, const QString& kind = QStringLiteral("POSITION"))
{
    // Every old file has these 11 Sample columns. Later versions append more in the order the
    // thresholds below are met, e.g. 4.80 gives 11 + 5 = 16 columns and no Multiple table.
    QStringList sample = {"RowOrder SMALLINT", "Numbers SMALLINT", "Types SMALLINT", "FiducialSets SMALLINT",
                          "SetupNumbers SMALLINT", "TakeOffs REAL", "KiloVolts REAL", "BeamCurrents REAL",
                          "BeamSizes REAL", "Names TEXT(64)", "FileSetupNames TEXT(128)"};
    // One literal per column, in the same order as the definitions in sample. The non-default
    // seeds (123, 7, 8, 9, 2, 5, 'kept', 'described') let the upgrade test tell kept values from
    // values the upgrade filled in.
    QStringList values = {"1", "4", "2", "0", "0", "40", "15", "20", "1", "'Old one'", "''"};
    if (version >= 4.75f) {
        sample << "Magnification REAL" << "BeamCenterX REAL" << "BeamCenterY REAL" << "BeamCenterZ REAL" << "BeamCenterW REAL";
        values << "123" << "7" << "8" << "9" << "2";
    }
    if (version >= 4.81f) {
        sample << "FileSetupNumbers SMALLINT";
        values << "5";
    }
    // A strict comparison, so a 4.85 file still lacks the condition columns and the upgrade must
    // add them. The same holds for 6.05 and Descriptions below.
    if (version > 4.85f) {
        sample << "ColumnConditionMethods SMALLINT" << "ColumnConditionStrings TEXT(64)";
        values << "0" << "'kept'";
    }
    if (version > 6.05f) {
        sample << "Descriptions TEXT(255)";
        values << "'described'";
    }
    {
        // A separately named connection keeps this raw setup apart from any default connection.
        // The inner block ends the QSqlDatabase and QSqlQuery objects before removeDatabase runs,
        // because Qt expects no live handles on a connection when it is removed.
        QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
        raw.setDatabaseName(path);
        ASSERT_TRUE(raw.open());
        QSqlQuery q(raw);
        QStringList statements = {
            QStringLiteral("CREATE TABLE Sample (") + sample.join(QStringLiteral(", ")) + QStringLiteral(")"),
            QStringLiteral("CREATE UNIQUE INDEX \"Sample Rows\" ON Sample (RowOrder)"),
            QStringLiteral("CREATE TABLE Position (PosToRow SMALLINT, PosOrder SMALLINT, StageX REAL, StageY REAL, "
                           "StageZ REAL, StageW REAL, GrainNumber SMALLINT, AutoFocus SMALLINT)"),
            QStringLiteral("CREATE TABLE Digitize (DigitizeToRow SMALLINT, DigitizeOrder SMALLINT, StageX REAL, "
                           "StageY REAL, StageZ REAL, StageW REAL)"),
            QStringLiteral("CREATE TABLE Fiducial (FidSetNumber SMALLINT, FidPointNumber SMALLINT, FidXPosition REAL, "
                           "FidYPosition REAL, FidZPosition REAL, FidWPosition REAL, FidDescription TEXT(64))"),
            QStringLiteral("CREATE TABLE File (\"Type\" TEXT(8), \"Version\" REAL, \"Title\" TEXT(64))"),
            QStringLiteral("INSERT INTO Sample (") +
                [&] {
                    // Takes the first word of each definition, e.g. "Names TEXT(64)" gives
                    // "Names", so the INSERT lists exactly the columns that were created.
                    QStringList names;
                    for (const QString& s : sample) names << s.section(QLatin1Char(' '), 0, 0);
                    return names.join(QStringLiteral(", "));
                }() +
                QStringLiteral(") VALUES (") + values.join(QStringLiteral(", ")) + QStringLiteral(")"),
            QStringLiteral("INSERT INTO Position VALUES (1, 1, 11, 12, 10, 1, 0, 0)"),
            QStringLiteral("INSERT INTO File VALUES ('%1', %2, 'Old')").arg(kind).arg(double(version)),
        };
        // Multiple first appears in 4.82 files, so the 4.70 and 4.80 cases have no Multiple table
        // until the upgrade creates it.
        if (version >= 4.82f)
            statements << QStringLiteral("CREATE TABLE Multiple (MulToRow SMALLINT, MulOrder SMALLINT, "
                                         "MultipleSetupNumbers SMALLINT)");
        // Each statement must succeed, and the failing SQL is printed with the failure.
        for (const QString& s : statements) ASSERT_TRUE(q.exec(s)) << s.toStdString();
        raw.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));
}

// One starting version per case. Each flag says whether the upgrade has to add and fill that group
// of fields, which follows from the thresholds in makeOldFile.
struct UpgradeCase {
    const char* name;
    float version;
    bool centreSet;     // 4.75: magnification and beam centre from the instrument
    bool fileSetupSet;  // 4.81: FileSetupNumbers 0
    bool conditionSet;  // 4.85: column condition method and string from the settings
    bool descriptionSet;  // 6.05: empty descriptions
};

// Parameterised fixture; each case in Versions runs the upgrade check once.
class PositionUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(PositionUpgrade, AddsWhatLaterVersionsAddedAndKeepsTheRows)
{
    // Builds an old file, upgrades it, checks that added fields take instrument or settings values
    // while existing fields keep their seeds, then runs the upgrade a second time.
    const UpgradeCase k = GetParam();
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& md = b.c();
    makeOldFile(b.db, k.version);
    // These instrument and settings values are what the upgrade copies into newly added fields.
    // Distinct numbers such as 250, 31.5 and 42 show that they came from here and not from the
    // seeds.
    md.model.column.magnification = 250.0f;
    md.model.motors[X].position = 31.5f;
    md.model.motors[Y].position = 42.0f;
    md.settings.ColumnConditionMethod = 1;
    md.settings.ColumnConditionString = QStringLiteral("hv20");

    PositionUpdateMDBFile(md);
    ASSERT_FALSE(md.ierror) << b.ui().lastText().toStdString();
    // After any upgrade Sample has the 20 columns of a newly created file, and Multiple exists
    // with its 3 columns.
    EXPECT_EQ(columns(b.db, QStringLiteral("Sample")).size(), 20);
    EXPECT_EQ(columns(b.db, QStringLiteral("Multiple")).size(), 3);
    const QVariantList r = PositionRows(b.db, QStringLiteral("SELECT Names, Magnification, BeamCenterX, BeamCenterY, "
                                                             "FileSetupNumbers, ColumnConditionMethods, "
                                                             "ColumnConditionStrings, Descriptions FROM Sample")).value(0);
    ASSERT_EQ(r.size(), 8);
    EXPECT_EQ(r[0].toString(), QStringLiteral("Old one"));
    // For v470 the centre columns did not exist, so the expected value is 250 from the column
    // model. For v480 and later, the seeded 123 must survive.
    EXPECT_FLOAT_EQ(r[1].toFloat(), k.centreSet ? 250.0f : 123.0f);
    EXPECT_FLOAT_EQ(r[2].toFloat(), k.centreSet ? 31.5f : 7.0f);
    EXPECT_FLOAT_EQ(r[3].toFloat(), k.centreSet ? 42.0f : 8.0f);
    EXPECT_EQ(r[4].toInt(), k.fileSetupSet ? 0 : 5);
    EXPECT_EQ(r[5].toInt(), k.conditionSet ? 1 : 0);
    EXPECT_EQ(r[6].toString(), k.conditionSet ? QStringLiteral("hv20") : QStringLiteral("kept"));
    // A Descriptions column added by the upgrade is expected to read back as an empty (null)
    // string.
    EXPECT_EQ(r[7].toString(), k.descriptionSet ? QString() : QStringLiteral("described"));
    // The position row written by makeOldFile must come through the table changes unchanged.
    EXPECT_FLOAT_EQ(PositionValue(b.db, QStringLiteral("SELECT StageX FROM Position")).toFloat(), 11.0f);
    // Every starting version below 6.09 is stamped 6.09 by the upgrade. A 6.09 file keeps its own
    // version, since nothing was changed.
    EXPECT_FLOAT_EQ(PositionValue(b.db, QStringLiteral("SELECT \"Version\" FROM File")).toFloat(),
                    k.descriptionSet ? 6.09f : k.version);
    if (k.descriptionSet)
        EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT CAST(\"Version\" AS TEXT) FROM File")).toString(),
                  QStringLiteral("6.09"));
    // A second pass finds nothing to do.
    const QByteArray once = b.bytes();
    PositionUpdateMDBFile(md);
    EXPECT_FALSE(md.ierror);
    EXPECT_EQ(b.bytes(), once);
}

// Each case's name field becomes the test name suffix, e.g.
// Versions/PositionUpgrade.AddsWhatLaterVersionsAddedAndKeepsTheRows/v470.
INSTANTIATE_TEST_SUITE_P(Versions, PositionUpgrade,
                         ::testing::Values(UpgradeCase{"v470", 4.70f, true, true, true, true},
                                           UpgradeCase{"v480", 4.80f, false, true, true, true},
                                           UpgradeCase{"v484", 4.84f, false, false, true, true},
                                           UpgradeCase{"v485", 4.85f, false, false, true, true},
                                           UpgradeCase{"v605", 6.05f, false, false, false, true},
                                           UpgradeCase{"v609", 6.09f, false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file that the load must refuse. message is the exact prompt text, with %1 replaced by the
// database path.
struct RefusedCase {
    const char* name;
    float version;
    const char* kind;
    const char* message;  // %1: the path
};

class PositionRefusedFile : public ::testing::TestWithParam<RefusedCase> {};

// The refused file must raise ierror, show the expected message under the FileInfoGetVersion
// title, and stay byte for byte as it was, i.e. neither upgraded nor shown.
TEST_P(PositionRefusedFile, IsNeitherUpgradedNorShown)
{
    const RefusedCase k = GetParam();
    DbBench b;
    ASSERT_TRUE(b.started);
    // The kind goes into File.Type, which lets the OtherKind case build a well-formed file whose
    // type is SETUP.
    makeOldFile(b.db, k.version, QString::fromLatin1(k.kind));
    const QByteArray before = b.bytes();
    PositionLoad(b.c());
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message).arg(b.db));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("FileInfoGetVersion"));
    EXPECT_EQ(b.bytes(), before);
}

// The newer and the 16-bit messages carry no path, so arg() leaves them unchanged. Only the
// OtherKind message has %1.
INSTANTIATE_TEST_SUITE_P(
    Files, PositionRefusedFile,
    ::testing::Values(
        RefusedCase{"Newer", 7.0f, "POSITION",
                    "The database file version number (v.  7) is newer than the program version number (v.  6.09). "
                    "Please upgrade the program files to v.  7 or higher and try again."},
        RefusedCase{"SixteenBit", 3.5f, "POSITION",
                    "The database file version number (v.  3.5) indicates that %1 is a 16 bit database. Please convert "
                    "the database file to the new 32 bit database format by using the appropriate Import feature."},
        RefusedCase{"OtherKind", 6.09f, "SETUP", "File %1 is not a POSITION database"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the list ---------------------------------------------------------------------------------

TEST(PositionList, ItemsAreSortedTaggedAndTheLastIsShown)
{
    // The list text is a two-letter type tag, the sample number right-aligned, an optional "Fid n"
    // part when the last argument is true, and then the name.
    EXPECT_EQ(PositionListText(PositionUnknown, 5, 0, QStringLiteral("Basalt"), true), QStringLiteral("Un    5 Fid  0 Basalt"));
    EXPECT_EQ(PositionListText(PositionUnknown, 5, 0, QStringLiteral("Basalt"), false), QStringLiteral("Un    5 Basalt"));
    EXPECT_EQ(PositionListText(PositionStandard, 113, 2, QStringLiteral("Fo"), true), QStringLiteral("St  113 Fid  2 Fo"));

    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    // The type is taken from the sample with the highest row, and row 6 is the wavescan Garnet.
    EXPECT_EQ(PositionGetLastType(c), int(PositionWavescan));  // the highest row is a wavescan
    PositionLoadType(c, PositionAll);
    ASSERT_FALSE(c.ierror);
    const PositionWindowView& v = c.positions.view;
    QStringList texts;
    for (const auto& it : v.items) texts << it.text;
    // Items are sorted by type and then by number, so the standards come first, followed by the
    // unknowns and the wavescan. Within a type the number decides the order, e.g. St 10 comes
    // before St 20.
    EXPECT_EQ(texts, QStringList({"St   10 Fid  0 Fe metal", "St   20 Fid  0 Quartz", "Un    1 Fid  0 U1",
                                  "Un    2 Fid  0 U2", "Un    3 Fid  0 U3", "Wa    1 Fid  0 Garnet"}));
    // The last item is selected and shown: index 5 is Garnet, whose row is 6.
    EXPECT_EQ(v.selected, 5);
    EXPECT_EQ(v.shownRow, 6);
    EXPECT_EQ(v.positionCount, QStringLiteral("Number of Positions = 6"));
    // The highest numbers in use are tracked per type: 3 for the unknowns and 1 for the wavescan.
    EXPECT_EQ(v.lastUnknownNumber, 3);
    EXPECT_EQ(v.lastWavescanNumber, 1);
    EXPECT_FALSE(v.spinEnabled);

    // With the standard filter, the last item is Quartz (row 5). It has no positions, so the grid
    // is empty until Fe metal is picked.
    PositionLoadType(c, PositionStandard);
    EXPECT_EQ(v.items.size(), 2);
    EXPECT_EQ(v.positionCount, QStringLiteral("Number of Positions = 2"));
    EXPECT_EQ(v.shownRow, 5);  // Quartz: no positions
    EXPECT_TRUE(v.points.isEmpty());
    PositionSelectItem(c, 0);
    EXPECT_EQ(v.shownRow, 4);
    ASSERT_EQ(v.points.size(), 2);
    // The cells of Fe metal's second point start with its order 2 and its stage X 6, Y 5 and Z 10,
    // formatted as the grid shows them.
    EXPECT_EQ(PositionGridCells(v.points[1]),
              QStringList({"2", " 6.00000", " 5.00000", " 10.0000", "1", "2", "0"}));
    EXPECT_EQ(v.conditions, QStringLiteral("KiloVolts =  15     Beam Current =  20     Beam Size =  1"));
    EXPECT_EQ(v.setup, QStringLiteral("Sample Setup Number =  0"));
    EXPECT_EQ(v.fileSetup, QStringLiteral(" File Setup = NONE"));
    EXPECT_EQ(v.multipleSetups, QStringLiteral(" Multiple Setups = NONE"));
    // The short form carries the sample numbers.
    const QVector<PositionListItem> shortForm = PositionLoadList(c, PositionStandard, false);
    ASSERT_EQ(shortForm.size(), 2);
    EXPECT_EQ(shortForm[0].text, QStringLiteral("St   10 Fe metal"));
    EXPECT_EQ(shortForm[0].data, 10);
}

TEST(PositionList, LastTypeWithoutAFileOrSamples)
{
    DbBench b;
    ASSERT_TRUE(b.started);
    // With no file the answer is the standard type. An existing file with no samples gives
    // PositionAll instead.
    EXPECT_EQ(PositionGetLastType(b.c()), int(PositionStandard));  // no file
    ASSERT_TRUE(MakePositionDatabase(b.db, {}));
    EXPECT_EQ(PositionGetLastType(b.c()), int(PositionAll));  // no samples
}

// ---- stored positions -----------------------------------------------------------------------

TEST(PositionGet, ReadsOnePositionOrSaysWhyNot)
{
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    QVector<TestSample> s = mixedSamples();
    ASSERT_TRUE(MakePositionDatabase(b.db, s));
    {
        // The inner block destroys the handle, so the file is closed before the lookups below open
        // it again.
        PositionDb db(b.db, PositionDb::ReadWrite);
        ASSERT_TRUE(db.open());
        // Fe metal (row 4) already has grid rows 1 and 2, so this insert makes grid row 2 a
        // duplicate.
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO Position (PosToRow, PosOrder, StageX) VALUES (4, 2, 7)")));
    }
    struct Case {
        int row, order;
        float x;              // expected X when found
        const char* message;  // %1 the path; empty: found
    };
    // Each case is row, order, expected X and message. Order 0 falls back to the first position,
    // e.g. row 1 with order 0 gives U1's X of 10.
    const Case cases[] = {
        {4, 1, 5.0f, ""},
        {4, 0, 5.0f, ""},  // order 0: the first position
        {1, 0, 10.0f, ""},
        {99, 1, 0, "Position sample row  99 was not found in %1"},
        {5, 1, 0, "No position data was found for grid row  1 of position sample row  5 in %1"},
        {4, 3, 0, "No position data was found for grid row  3 of position sample row  4 in %1"},
        {4, 2, 0, "Duplicate positions for position sample row  4 for grid row  2 in %1"},
    };
    for (const Case& k : cases) {
        b.ui().prompts.clear();
        PositionPoint p;
        const bool found = PositionGetPosition(c, k.row, k.order, p);
        const QString expected = QString::fromLatin1(k.message).arg(b.db);
        // The result must be true exactly when no message is expected, and ierror must be set
        // exactly on failure.
        EXPECT_EQ(found, expected.isEmpty()) << k.row << " " << k.order;
        EXPECT_EQ(c.ierror, !found);
        if (found) EXPECT_FLOAT_EQ(p.stage[0], k.x);
        else EXPECT_EQ(b.ui().lastText(), expected);
    }
}

// Uses a plain MotionBench, so the position database that comes with the configuration is kept and
// read in place of a test copy.
TEST(PositionGet, TheShippedDatabaseHoldsStandardsInsideTheStage)
{
    MotionBench b;
    ASSERT_TRUE(b.started);
    Context& c = *b.ctx;
    ASSERT_TRUE(QFileInfo::exists(c.paths.positionDb));
    int row = -1, count = -1;
    // Standard 7 must have a row and exactly 3 positions. Its first position, asked for with order
    // 0, must come back with order 1.
    PositionCheckStandard(c, 7, row, count);  // Fe metal
    EXPECT_FALSE(c.ierror);
    EXPECT_GT(row, 0);
    EXPECT_EQ(count, 3);
    PositionPoint first;
    ASSERT_TRUE(PositionGetPosition(c, row, 0, first));
    EXPECT_EQ(first.order, 1);
    // An unknown standard number resets both outputs to 0, overwriting the values of the previous
    // call.
    PositionCheckStandard(c, 999, row, count);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(count, 0);
    // Every stored position can be driven to.
    const QVector<QVariantList> all =
        PositionRows(c.paths.positionDb, QStringLiteral("SELECT StageX, StageY, StageZ, StageW FROM Position"));
    EXPECT_GE(all.size(), 30);
    // Stage coordinates are stored in the order X, Y, Z, W, which matches motors X to X + 3 (6 to
    // 9). Each value must lie within that motor's low and high limits.
    for (const QVariantList& p : all)
        for (int i = 0; i < 4; ++i) {
            const MotorRow& m = c.model.motors[X + i];
            EXPECT_GE(p[i].toFloat(), m.lowLimit);
            EXPECT_LE(p[i].toFloat(), m.highLimit);
        }
    EXPECT_EQ(PositionValue(c.paths.positionDb, QStringLiteral("SELECT COUNT(*) FROM Sample WHERE Types = 2")).toInt(), 3);
}

// ---- editing --------------------------------------------------------------------------------

struct EditCase {
    // One edit check. change alters the valid view before saving, and message is the expected
    // refusal, with %1 replaced by the path.
    const char* name;
    std::function<void(PositionEditView&)> change;
    const char* message;  // empty: saved
};

class PositionEdit : public ::testing::TestWithParam<EditCase> {};

// Loads row 1, sets every editable field to a valid new value, applies the case's change, and
// saves. A good save must store every field; a refusal must leave the file byte for byte
// unchanged.
TEST_P(PositionEdit, SavesEverythingOrRefusesTheFirstBadValue)
{
    const EditCase& k = GetParam();
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    {
        PositionDb db(b.db, PositionDb::ReadWrite);
        ASSERT_TRUE(db.open());
        // Adds fiducial set 2 beside set 0, which makes "2" a valid choice and lists both sets in
        // the edit view.
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO Fiducial (FidSetNumber, FidPointNumber) VALUES (2, 1)")));
        // A single Multiple row (1, 1, 9) for row 1 is loaded as the text "9". The save must then
        // replace it rather than add to it.
        ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO Multiple VALUES (1, 1, 9)")));
    }
    // Writes a file named RUN.SET so that the file setup name check can find it.
    b.write(QStringLiteral("RUN.SET"), "setup");
    PositionEditView v;
    ASSERT_TRUE(PositionEditLoad(c, 1, v));
    EXPECT_EQ(v.fiducialSets, QStringList({"0", "2"}));
    EXPECT_EQ(v.multipleSetups, QStringLiteral("9"));
    EXPECT_EQ(v.kilovolts, QStringLiteral("15"));
    v.name = QStringLiteral("Edited");
    v.description = QStringLiteral("A new description");
    v.fiducialSet = QStringLiteral("2");
    v.kilovolts = QStringLiteral("20");
    v.beamCurrent = QStringLiteral("30");
    v.beamSize = QStringLiteral("5");
    v.columnConditionMethod = 1;
    v.columnConditionString = QStringLiteral("hv20");
    v.setupNumber = QStringLiteral("3");
    // Commas and spaces both separate the numbers here: "3, 4 7" must be stored as 3, 4 and 7.
    v.multipleSetups = QStringLiteral("3, 4 7");
    v.fileSetupName = QStringLiteral("RUN.SET");
    v.fileSetupNumber = QStringLiteral("12");
    v.magnification = QStringLiteral("800");
    v.beamCenter = {QStringLiteral("50"), QStringLiteral("60"), QStringLiteral("10"), QStringLiteral("2")};
    k.change(v);
    // Taken after the edit is prepared and before the save, so a refusal can be checked as writing
    // nothing.
    const QByteArray before = b.bytes();
    const bool saved = PositionEditSave(c, 1, v);
    const QString expected = QString::fromLatin1(k.message).arg(b.db);
    EXPECT_EQ(saved, expected.isEmpty());
    if (!saved) {
        EXPECT_EQ(b.ui().lastText(), expected);
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("PositionEditSave"));
        EXPECT_EQ(b.bytes(), before);
        return;
    }
    PositionSample s;
    ASSERT_TRUE(PositionGetSample(c, 1, s));
    EXPECT_EQ(s.name, QStringLiteral("Edited"));
    EXPECT_EQ(s.description, QStringLiteral("A new description"));
    EXPECT_EQ(s.fiducialSet, 2);
    EXPECT_FLOAT_EQ(s.kilovolts, 20.0f);
    EXPECT_FLOAT_EQ(s.beamCurrent, 30.0f);
    EXPECT_FLOAT_EQ(s.beamSize, 5.0f);
    EXPECT_EQ(s.columnConditionMethod, 1);
    EXPECT_EQ(s.columnConditionString, QStringLiteral("hv20"));
    EXPECT_EQ(s.setupNumber, 3);
    EXPECT_EQ(s.multipleSetups, QVector<int>({3, 4, 7}));
    EXPECT_EQ(s.fileSetupName, QStringLiteral("RUN.SET"));
    EXPECT_EQ(s.fileSetupNumber, 12);
    EXPECT_FLOAT_EQ(s.magnification, 800.0f);
    EXPECT_FLOAT_EQ(s.beamCenter[3], 2.0f);
    EXPECT_EQ(s.type, int(PositionUnknown));  // type and number are not edited
    EXPECT_EQ(s.number, 1);
    // Exactly 3 rows means the earlier setup 9 row was removed before 3, 4 and 7 were written.
    EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT COUNT(*) FROM Multiple WHERE MulToRow = 1")).toInt(), 3);
}

// The beam centre limits follow the stage of the demonstration instrument: X 101 is beyond 0..100,
// Z 5 is below 9 and W 0 is below 1.
INSTANTIATE_TEST_SUITE_P(
    Checks, PositionEdit,
    ::testing::Values(
        EditCase{"Good", [](PositionEditView&) {}, ""},
        EditCase{"Kilovolts", [](PositionEditView& v) { v.kilovolts = QStringLiteral("55"); }, "55 kilovolts is out of range!"},
        EditCase{"KilovoltsNotANumber", [](PositionEditView& v) { v.kilovolts = QStringLiteral("15kV"); },
                 "Kilovolts: \"15kV\" is not a number"},
        EditCase{"BeamCenterNotANumber", [](PositionEditView& v) { v.beamCenter[1] = QStringLiteral("5l.5"); },
                 "Beam Center Y: \"5l.5\" is not a number"},
        EditCase{"Takeoff", [](PositionEditView& v) { v.takeoff = QStringLiteral("0"); }, "0 takeoff is out of range!"},
        EditCase{"BeamCurrent", [](PositionEditView& v) { v.beamCurrent = QStringLiteral("0.001"); }, "Beam current is out of range!"},
        EditCase{"BeamSize", [](PositionEditView& v) { v.beamSize = QStringLiteral("501"); }, "Beam size is out of range!"},
        EditCase{"ConditionString", [](PositionEditView& v) { v.columnConditionString = QStringLiteral("  "); },
                 "Column condition string is blank"},
        EditCase{"FiducialSet", [](PositionEditView& v) { v.fiducialSet = QStringLiteral("9"); },
                 "Fiducial set number  9 was not found in %1"},
        EditCase{"SetupNumber", [](PositionEditView& v) { v.setupNumber = QStringLiteral("-1"); }, "Setup number is invalid for this run"},
        EditCase{"FileSetupName", [](PositionEditView& v) { v.fileSetupName = QStringLiteral("GONE.SET"); }, "File setup name does not exist"},
        EditCase{"FileSetupNumber", [](PositionEditView& v) { v.fileSetupNumber = QStringLiteral("2001"); }, "File setup number is out of range"},
        EditCase{"Magnification", [](PositionEditView& v) { v.magnification = QStringLiteral("5"); }, "Magnification is out of range!"},
        EditCase{"BeamCenterX", [](PositionEditView& v) { v.beamCenter[0] = QStringLiteral("101"); }, "Beam Center X position is out of range!"},
        EditCase{"BeamCenterZ", [](PositionEditView& v) { v.beamCenter[2] = QStringLiteral("5"); }, "Beam Center Z position is out of range!"},
        EditCase{"BeamCenterW", [](PositionEditView& v) { v.beamCenter[3] = QStringLiteral("0"); }, "Beam Center W position is out of range!"},
        EditCase{"MultipleSetups", [](PositionEditView& v) { v.multipleSetups = QStringLiteral("3, x"); },
                 "Multiple setup number x is not valid (whole numbers of 0 or more, separated by commas)"},
        // The first bad value in the order of the checks is the one reported.
        EditCase{"FirstOfTwo", [](PositionEditView& v) {
                     // Both values are out of range, but only the beam size message is expected,
                     // so beam size is checked before magnification.
                     v.magnification = QStringLiteral("5");
                     v.beamSize = QStringLiteral("-1");
                 }, "Beam size is out of range!"}),
    [](const auto& info) { return std::string(info.param.name); });

// The edit of the sample the window shows reloads the list at once: the file
// is closed before it is read again, so the program never finds its own
// database locked.
TEST(PositionEdit, TheShownSampleIsListedAgainWithItsNewName)
{
    // Reloads the list after editing the shown sample, so the new name shows in both the view's
    // sample and the selected list item.
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    PositionLoad(c);
    PositionLoadType(c, PositionUnknown);
    PositionSelectItem(c, 0);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    const int row = c.positions.view.shownRow;
    // The first unknown in the list is U1, row 1.
    ASSERT_EQ(row, 1);
    PositionEditView v;
    ASSERT_TRUE(PositionEditLoad(c, row, v));
    v.name = QStringLiteral("Renamed");
    EXPECT_TRUE(PositionEditSave(c, row, v)) << b.ui().lastText().toStdString();
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(c.positions.view.sample.name, QStringLiteral("Renamed"));
    EXPECT_TRUE(c.positions.view.items.value(c.positions.view.selected).text.endsWith(QStringLiteral(" Renamed")));
}

TEST(PositionEdit, NamesThatLookLikeSqlAreStoredAndFoundAsText)
{
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    const QString names[] = {
        QStringLiteral("O'Brien's \"basalt\""),
        QStringLiteral("x'; DROP TABLE Sample; --"),
        QStringLiteral("Robert'); DELETE FROM Position; --"),
        QStringLiteral("' OR '1'='1"),
        QStringLiteral("SELECT * FROM File"),
        QStringLiteral("semi;colon\\back%slash_"),
    };
    for (const QString& name : names) {
        PositionEditView v;
        ASSERT_TRUE(PositionEditLoad(c, 2, v));
        v.name = name;
        // The beam centre is set to values inside the stage so that only the name can matter to
        // the save.
        v.beamCenter = {QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("10"), QStringLiteral("1")};
        ASSERT_TRUE(PositionEditSave(c, 2, v)) << name.toStdString() << b.ui().lastText().toStdString();
        PositionSample s;
        ASSERT_TRUE(PositionGetSample(c, 2, s));
        EXPECT_EQ(s.name, name);
        PositionLoadType(c, PositionUnknown);
        ASSERT_FALSE(c.ierror);
        // Row 2 is the second unknown, index 1 in the list. The name must appear in full after the
        // fixed prefix, with its quotes and semicolons.
        EXPECT_EQ(c.positions.view.items.value(1).text, QStringLiteral("Un    2 Fid  0 ") + name);
        // Unchanged counts in Sample and Position show that no part of the name ran as SQL. The
        // bound parameter finds the row by its exact text.
        EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT COUNT(*) FROM Sample")).toInt(), 6);
        EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT COUNT(*) FROM Position")).toInt(), 6);
        EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT RowOrder FROM Sample WHERE Names = ?"), {name}).toInt(), 2);
    }
    // A name longer than its field is cut to 64 characters.
    PositionEditView v;
    ASSERT_TRUE(PositionEditLoad(c, 2, v));
    // 70 characters are stored as the first 64, the size of the Names field.
    v.name = QString(70, QLatin1Char('n'));
    v.beamCenter = {QStringLiteral("50"), QStringLiteral("50"), QStringLiteral("10"), QStringLiteral("1")};
    ASSERT_TRUE(PositionEditSave(c, 2, v));
    EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT Names FROM Sample WHERE RowOrder = 2")).toString(),
              QString(64, QLatin1Char('n')));
}

// ---- reordering -----------------------------------------------------------------------------

struct ReorderCase {
    const char* name;
    int type;
    int selected;
    int direction;
    // Reading rows 1..6 in order, the mixed samples start as 1, 2, 3, 10, 20, 1.
    QVector<int> numbers;  // Numbers of rows 1..6 afterwards
    int selectedRow;       // the row still selected
};

class PositionReorder : public ::testing::TestWithParam<ReorderCase> {};

// Moving a selected item up (-1) or down (+1) swaps its Numbers with its neighbour in the list.
// The selection follows the same row, whose place in the list may have changed.
TEST_P(PositionReorder, ExchangesNumbersWithTheNeighbourInTheList)
{
    const ReorderCase& k = GetParam();
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    PositionLoadType(c, k.type);
    PositionSelectItem(c, k.selected);
    PositionChangeOrder(c, k.direction);
    EXPECT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    QVector<int> numbers;
    // Ordered by RowOrder so that the result matches the case's list row by row.
    for (const QVariantList& r : PositionRows(b.db, QStringLiteral("SELECT Numbers FROM Sample ORDER BY RowOrder")))
        numbers << r[0].toInt();
    EXPECT_EQ(numbers, k.numbers);
    const PositionWindowView& v = c.positions.view;
    ASSERT_GE(v.selected, 0);
    EXPECT_EQ(v.items[v.selected].row, k.selectedRow);
    EXPECT_EQ(v.shownRow, k.selectedRow);
}

// The first unknown going up and the last going down have no neighbour and change nothing.
// FirstUnknownDown swaps rows 1 and 2, giving 2, 1, 3. Standards are never renumbered.
INSTANTIATE_TEST_SUITE_P(
    Spins, PositionReorder,
    ::testing::Values(ReorderCase{"FirstUnknownUp", PositionUnknown, 0, -1, {1, 2, 3, 10, 20, 1}, 1},
                      ReorderCase{"FirstUnknownDown", PositionUnknown, 0, 1, {2, 1, 3, 10, 20, 1}, 1},
                      ReorderCase{"LastUnknownUp", PositionUnknown, 2, -1, {1, 3, 2, 10, 20, 1}, 3},
                      ReorderCase{"LastUnknownDown", PositionUnknown, 2, 1, {1, 2, 3, 10, 20, 1}, 3},
                      ReorderCase{"StandardsStay", PositionStandard, 0, 1, {1, 2, 3, 10, 20, 1}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// Every refused pair must set ierror and show its message under PositionChangeOrder2. Taken
// together they must leave the file byte for byte unchanged.
TEST(PositionReorder, RefusesSamplesThatCannotBeExchanged)
{
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    const struct {
        int one, two;
        const char* message;
    } cases[] = {
        {4, 5, "Samples must be unknowns or wavescans"},
        {1, 4, "Samples must be unknowns or wavescans"},
        {1, 6, "Both samples must be the same type"},
        {99, 1, "Position sample one  99 not found"},
        {1, 98, "Position sample two  98 not found"},
    };
    // One snapshot covers all five cases, so none of them may write anything.
    const QByteArray before = b.bytes();
    for (const auto& k : cases) {
        PositionChangeOrder2(c, k.one, k.two);
        EXPECT_TRUE(c.ierror);
        EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message));
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("PositionChangeOrder2"));
    }
    EXPECT_EQ(b.bytes(), before);
}

// ---- failures -------------------------------------------------------------------------------

// A trigger that makes one statement of a change fail after earlier ones ran.
void failOn(const QString& db, const QString& trigger)
{
    PositionDb d(db, PositionDb::ReadWrite);
    ASSERT_TRUE(d.open());
    ASSERT_TRUE(d.exec(QStringLiteral("CREATE TRIGGER injected ") + trigger +
                       QStringLiteral(" BEGIN SELECT RAISE(ABORT, 'injected failure'); END")))
        << d.error().toStdString();
}

// trigger says which statement fails, routine is the title the error prompt must carry, and run
// performs the change.
struct MidwayCase {
    const char* name;
    const char* trigger;
    const char* routine;
    std::function<void(DbBench&)> run;
};

class PositionMidwayFailure : public ::testing::TestWithParam<MidwayCase> {};

// A change must report the injected failure as a critical prompt, leave no transaction pending,
// and leave Position, Sample and Multiple exactly as they were.
TEST_P(PositionMidwayFailure, LeavesTheFileAsItWas)
{
    const MidwayCase& k = GetParam();
    DbBench b;
    ASSERT_TRUE(b.started);
    QVector<TestSample> s = mixedSamples();
    // Gives the first unknown boundary points, so that the Shift case has stored rows for its
    // failing statement to reach.
    s[0].boundary = {{1, 2, 10, 1}};
    ASSERT_TRUE(MakePositionDatabase(b.db, s));
    failOn(b.db, QString::fromLatin1(k.trigger));
    // Full snapshots of the three tables, compared row by row after the failure.
    const QVector<QVariantList> positions = PositionRows(b.db, QStringLiteral("SELECT * FROM Position"));
    const QVector<QVariantList> samples = PositionRows(b.db, QStringLiteral("SELECT * FROM Sample"));
    const QVector<QVariantList> multiple = PositionRows(b.db, QStringLiteral("SELECT * FROM Multiple"));
    // A queued answer for a question that the change may ask before it writes.
    b.ui().queue(QStringLiteral("Yes"));
    k.run(b);
    EXPECT_TRUE(b.c().ierror);
    ASSERT_FALSE(b.ui().prompts.isEmpty());
    EXPECT_TRUE(b.ui().lastText().contains(QStringLiteral("injected failure"))) << b.ui().lastText().toStdString();
    EXPECT_EQ(b.ui().prompts.last().title, QString::fromLatin1(k.routine));
    // Only the bits selected by the mask are compared, so other style flags in the prompt do not
    // matter.
    EXPECT_EQ(b.ui().prompts.last().style & 0x70, int(Mb::Critical));
    EXPECT_FALSE(b.c().positions.transaction.pending);
    EXPECT_EQ(PositionRows(b.db, QStringLiteral("SELECT * FROM Position")), positions);
    EXPECT_EQ(PositionRows(b.db, QStringLiteral("SELECT * FROM Sample")), samples);
    EXPECT_EQ(PositionRows(b.db, QStringLiteral("SELECT * FROM Multiple")), multiple);
}

// Each trigger lets part of the change succeed before it fires. In Reorder, the WHEN clause lets
// row 1's update pass, and row 2's update fails.
INSTANTIATE_TEST_SUITE_P(
    Changes, PositionMidwayFailure,
    ::testing::Values(
        // The positions have moved when the boundary points fail.
        MidwayCase{"Shift", "BEFORE UPDATE ON Digitize", "PositionUpdatePositions",
                   [](DbBench& b) {
                       PositionLoadType(b.c(), PositionUnknown);
                       PositionSelectItem(b.c(), 0);
                       PositionUpdatePositions(b.c(), PositionShiftByPosition, 1);
                   }},
        // The sample row is rewritten when its multiple setups fail.
        MidwayCase{"Edit", "BEFORE INSERT ON Multiple", "PositionEditSample",
                   [](DbBench& b) {
                       PositionEditView v;
                       PositionEditLoad(b.c(), 1, v);
                       v.name = QStringLiteral("Changed");
                       v.multipleSetups = QStringLiteral("1, 2");
                       PositionEditSave(b.c(), 1, v);
                   }},
        // The first sample has its new number when the second fails.
        MidwayCase{"Reorder", "BEFORE UPDATE ON Sample WHEN OLD.RowOrder = 2", "PositionChangeOrder2",
                   [](DbBench& b) { PositionChangeOrder2(b.c(), 1, 2); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The trigger fires when File is updated. The test then expects the file to still have 11 Sample
// columns, no Multiple table and version 4.70, so the failed upgrade left the tables as they were.
TEST(PositionMidwayFailure, AnUpgradeThatFailsAddsNothing)
{
    DbBench b;
    ASSERT_TRUE(b.started);
    makeOldFile(b.db, 4.70f);
    failOn(b.db, QStringLiteral("BEFORE UPDATE ON File"));
    PositionUpdateMDBFile(b.c());
    EXPECT_TRUE(b.c().ierror);
    EXPECT_TRUE(b.ui().lastText().contains(QStringLiteral("injected failure")));
    EXPECT_EQ(columns(b.db, QStringLiteral("Sample")).size(), 11);
    EXPECT_TRUE(columns(b.db, QStringLiteral("Multiple")).isEmpty());
    EXPECT_FLOAT_EQ(PositionValue(b.db, QStringLiteral("SELECT \"Version\" FROM File")).toFloat(), 4.70f);
}

TEST(PositionFile, DamagedLockedOrMissingFilesGiveAClearMessage)
{
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();

    // Missing (another operation than opening the window, which creates it).
    PositionPoint p;
    // Reading a position does not create the file: only opening the window does. The missing file
    // is reported and stays missing.
    EXPECT_FALSE(PositionGetPosition(c, 1, 1, p));
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Unable to open ") + b.db + QStringLiteral(": the file does not exist"));
    EXPECT_FALSE(QFileInfo::exists(b.db));

    // Damaged: refused, never replaced.
    const QByteArray garbage = QByteArray(4096, 'x');
    // 4096 bytes of 'x' are not a SQLite file. The load must refuse them with a message naming the
    // path and leave them in place rather than replace them.
    b.write(QStringLiteral("POSITION.MDB"), garbage);
    PositionLoad(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.ui().lastText().contains(QStringLiteral("the file is damaged or is not a position database")))
        << b.ui().lastText().toStdString();
    EXPECT_TRUE(b.ui().lastText().contains(b.db));
    EXPECT_EQ(b.bytes(), garbage);

    // Locked by another program for as long as it holds it.
    QFile::remove(b.db);
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    {
        // A second connection whose BEGIN EXCLUSIVE holds the file's lock until its ROLLBACK.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(b.db);
        ASSERT_TRUE(other.open());
        QSqlQuery q(other);
        ASSERT_TRUE(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        // While the lock is held, the swap must fail with "in use by another program" and leave no
        // transaction pending.
        PositionChangeOrder2(c, 1, 2);
        EXPECT_TRUE(c.ierror);
        EXPECT_TRUE(b.ui().lastText().contains(QStringLiteral("in use by another program"))) << b.ui().lastText().toStdString();
        EXPECT_FALSE(c.positions.transaction.pending);
        ASSERT_TRUE(q.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    // Runs after the block ends, so no QSqlDatabase or QSqlQuery handle of "other" is still alive
    // when the connection is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // With the lock gone the same swap succeeds, and row 1 takes U2's number 2.
    PositionChangeOrder2(c, 1, 2);
    EXPECT_FALSE(c.ierror);
    EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT Numbers FROM Sample WHERE RowOrder = 1")).toInt(), 2);
}

// A program killed in the middle of a change leaves its journal beside the
// file; the next reader (the position window, the console, the calibration)
// rolls the change back and reads the file as it was before it.
TEST(PositionFile, AChangeCutOffByAKilledWriterIsRolledBackByTheNextReader)
{
    // Kills an sqlite3 shell in the middle of a large update. The next PositionLoad must roll the
    // change back from the journal it left behind.
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    {
        // Enough rows that the writer's change reaches the file before it is killed.
        PositionDb db(b.db, PositionDb::ReadWrite);
        ASSERT_TRUE(db.open() && db.begin());
        // 20000 extra positions for row 6, with orders from 2 upward because Garnet already has
        // order 1. Before the kill, StageX sums to 10 + 20 + 30 + 5 + 6 + 50 + 20000 = 20121.
        for (int i = 0; i < 20000; ++i)
            ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO Position (PosToRow, PosOrder, StageX) VALUES (6, ?, 1)"), {i + 2}));
        ASSERT_TRUE(db.commit());
    }
    const double before = PositionValue(b.db, QStringLiteral("SELECT SUM(StageX) FROM Position")).toDouble();
    const QByteArray was = b.bytes();
    QProcess writer;
    writer.start(QStringLiteral("sqlite3"), {b.db});
    // Needs an sqlite3 command-line program on the PATH.
    ASSERT_TRUE(writer.waitForStarted(30000)) << "the sqlite3 program (scripts/install-deps) is needed";
    // A two-page cache forces SQLite to spill changed pages into the file before COMMIT, after it
    // has saved the old pages in the journal. The ".shell" command runs kill -9 on $PPID, the
    // sqlite3 process that started the shell, so the change is cut off without a rollback.
    writer.write("PRAGMA cache_size = 2;\nBEGIN;\nUPDATE Position SET StageX = StageX + 1000;\n.shell kill -9 $PPID\n");
    writer.closeWriteChannel();
    ASSERT_TRUE(writer.waitForFinished(60000));
    ASSERT_EQ(writer.exitStatus(), QProcess::CrashExit);
    // Both the journal and the changed bytes must exist, otherwise there would be nothing for the
    // reader to roll back.
    ASSERT_TRUE(QFileInfo::exists(b.db + QStringLiteral("-journal")));
    ASSERT_NE(b.bytes(), was);  // the cut-off change reached the file

    PositionLoad(c);
    ASSERT_FALSE(c.ierror) << b.ui().lastText().toStdString();
    // All 6 samples are listed again, the journal has gone, and the sum is back to its value
    // before the kill rather than raised by 1000 per row.
    EXPECT_EQ(PositionLoadList(c, PositionAll, true).size(), 6);
    EXPECT_FALSE(QFileInfo::exists(b.db + QStringLiteral("-journal")));
    EXPECT_DOUBLE_EQ(PositionValue(b.db, QStringLiteral("SELECT SUM(StageX) FROM Position")).toDouble(), before);
    PositionPoint p;
    // Fe metal's first position reads X 5 again.
    EXPECT_TRUE(PositionGetPosition(c, 4, 1, p));
    EXPECT_FLOAT_EQ(p.stage[0], 5.0f);
}

// ---- transactions ---------------------------------------------------------------------------

TEST(PositionTransaction, ExitOffersToCommitAPendingChange)
{
    // "Yes" commits the pending update (row 1 keeps 77), and "No" rolls it back (row 1 keeps 1).
    const struct {
        const char* answer;
        int numbers;  // Numbers of row 1 afterwards
    } cases[] = {{"Yes", 77}, {"No", 1}};
    for (const auto& k : cases) {
        DbBench b;
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
        PositionDb db(b.db, PositionDb::ReadWrite);
        ASSERT_TRUE(db.open());
        // The transaction is started on this handle, and the update below runs inside it.
        TransactionBegin(c, QStringLiteral("Test"), db);
        ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Sample SET Numbers = 77 WHERE RowOrder = 1")));
        b.ui().queue(QString::fromLatin1(k.answer));
        // The unload names the calling procedure in its one question and clears the pending state
        // whichever answer is given.
        TransactionUnload(c, QStringLiteral("FormMAIN.Form_QueryUnload"));
        ASSERT_EQ(b.ui().prompts.size(), 1);
        EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("TransactionUnload"));
        EXPECT_TRUE(b.ui().prompts[0].text.startsWith(
            QStringLiteral("The program is attempting to terminate the application, from procedure FormMAIN.Form_QueryUnload. ")));
        EXPECT_FALSE(c.positions.transaction.pending);
        // The handle is closed before reading through a different connection, so the read sees the
        // committed or rolled-back state.
        db.close();
        EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT Numbers FROM Sample WHERE RowOrder = 1")).toInt(), k.numbers)
            << k.answer;
        // Nothing pending: nothing asked.
        b.ui().prompts.clear();
        // With nothing pending, a second unload must not ask anything.
        TransactionUnload(c, QStringLiteral("FormMAIN.Form_QueryUnload"));
        EXPECT_TRUE(b.ui().prompts.isEmpty());
    }
}

TEST(PositionTransaction, OneAtATime)
{
    DbBench b;
    ASSERT_TRUE(b.started);
    Context& c = b.c();
    ASSERT_TRUE(MakePositionDatabase(b.db, mixedSamples()));
    PositionDb db(b.db, PositionDb::ReadWrite);
    ASSERT_TRUE(db.open());
    // A commit or a rollback with nothing pending warns and goes on.
    TransactionCommit(c, QStringLiteral("Test"), db);
    EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("A COMMIT transaction process was attempted by procedure Test")));
    TransactionRollback(c, QStringLiteral("Test"), db);
    EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("A ROLLBACK transaction process was attempted by procedure Test")));
    // A second begin commits the first.
    TransactionBegin(c, QStringLiteral("First"), db);
    ASSERT_TRUE(db.exec(QStringLiteral("UPDATE Sample SET Numbers = 55 WHERE RowOrder = 1")));
    // A begin while one is pending warns and commits the first transaction, so the 55 written
    // under "First" is kept when "Second" is rolled back.
    TransactionBegin(c, QStringLiteral("Second"), db);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("A BEGIN transaction process was attempted by procedure Second")));
    TransactionRollback(c, QStringLiteral("Second"), db);
    db.close();
    // Reading 55 after the handle is closed shows that the first transaction's update was
    // committed by the second begin.
    EXPECT_EQ(PositionValue(b.db, QStringLiteral("SELECT Numbers FROM Sample WHERE RowOrder = 1")).toInt(), 55);
}

}  // namespace
