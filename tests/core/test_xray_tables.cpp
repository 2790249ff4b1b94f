// The x-ray tables written to the log.
#include "XrayTestData.h"
#include "config/CodeMISC.h"
#include "xray/CodeXRAY.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString CRLF = QStringLiteral("\r\n");

QString cells(const QStringList& texts)
{
    QString s;
    // Each cell is its text right-justified to 8 characters plus one space, 9 characters in all,
    // so "Fe" becomes six spaces, "Fe" and a space. Longer text is not cut, because rightJustified
    // only truncates when asked to.
    for (const QString& t : texts) s += t.rightJustified(8, QLatin1Char(' ')) + QLatin1Char(' ');
    return s;
}

// A blank cell is 9 spaces, the width of a filled one, so emptyCells(2) gives the 18 spaces that
// close iron's row after Lb.
QString emptyCells(int n) { return QString(n * 9, QLatin1Char(' ')); }

// The log's first text is a line break, which is why every split starts with an empty lines[0].
QStringList logLines(TestBench& b) { return b.logText().split(CRLF); }

// Iron with Ka 6403.84 eV, Kb 7058 eV, La 704.5 eV and Lb 717.5 eV; silver with
// its K and L lines; nothing else.
struct TableBench : TestBench {
    TableBench()
    {
        FillXrayModel(c());
        // Each file maps an atomic number to that element's values in eV; elements left out get
        // zeros, and the tables print zero as an empty cell, as hydrogen's row shows.
        write(QStringLiteral("XLINE.DAT"), ElementDataFile({{26, {6403.84f, 7058.0f, 704.5f, 717.5f, 0, 0}},
                                                            {47, {22163.0f, 24942.0f, 2984.3f, 3150.9f, 0, 0}}}));
        // The edge file carries nine values per element, matching the k, l1 to l3 and m1 to m5
        // columns of the edge table.
        write(QStringLiteral("XEDGE.DAT"), ElementDataFile({{26, {7112.0f, 846.1f, 721.1f, 708.1f, 0, 0, 0, 0, 0}}}));
        write(QStringLiteral("XFLUR.DAT"), ElementDataFile({{26, {0.388f, 0.388f, 0.0077f, 0.0044f, 0, 0}}}));
    }
};


TEST(XrayTables, EmissionTableInKev)
{
    TableBench b;
    XrayGetTable(b.c(), 1);  // the question's default: No, keV
    ASSERT_FALSE(b.c().ierror);
    // Exactly one prompt is expected: the units question, with no error box.
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("Display the x-ray table values in angstrom units?"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::YesNoCancel + Mb::Question + Mb::DefaultButton2);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("X-ray Table Units"));
    const QStringList lines = logLines(b);
    ASSERT_GE(lines.size(), 104);
    EXPECT_EQ(lines[0], QString());
    EXPECT_EQ(lines[1], QStringLiteral("Table of Emission Energies (KeV)"));
    EXPECT_EQ(lines[2], cells({"Element", "Ka", "Kb", "La", "Lb", "Ma", "Mb"}));
    EXPECT_EQ(lines[3], cells({"H"}) + emptyCells(6));                // hydrogen: six empty cells
    // Energies are divided by 1000 and printed with five decimals and no leading zero: 704.5 eV
    // becomes ".70450".
    EXPECT_EQ(lines[28], cells({"Fe", "6.40384", "7.05800", ".70450", ".71750"}) + emptyCells(2));
    EXPECT_EQ(lines[102], cells({"Fm"}) + emptyCells(6));
}

TEST(XrayTables, EmissionTableInAngstroms)
{
    TableBench b;
    b.ui().queue(QStringLiteral("Yes"));
    XrayGetTable(b.c(), 1);
    const QStringList lines = logLines(b);
    ASSERT_GE(lines.size(), 104);
    // Angstroms are 12398.54 divided by the energy in eV, with four decimals: 12398.54 / 7058 =
    // 1.7567 and 12398.54 / 704.5 = 17.5991 for iron.
    EXPECT_EQ(lines[1], QStringLiteral("Table of Emission Angstroms"));
    // 12398.54 / 6403.84 = 1.93611...
    EXPECT_EQ(lines[28], cells({"Fe", "1.9361", "1.7567", "17.5991", "17.2802"}) + emptyCells(2));
}

TEST(XrayTables, EdgeAndYieldTables)
{
    TableBench b;
    XrayGetTable(b.c(), 2);
    QStringList lines = logLines(b);
    ASSERT_GE(lines.size(), 104);
    EXPECT_EQ(lines[1], QStringLiteral("Table of Edge Energies (KeV)"));
    EXPECT_EQ(lines[2], cells({"Element", "k", "l1", "l2", "l3", "m1", "m2", "m3", "m4", "m5"}));
    // 7112 eV prints as "7.11200"; the five M edges are zero, so five blank cells follow.
    EXPECT_EQ(lines[28], cells({"Fe", "7.11200", ".84610", ".72110", ".70810"}) + emptyCells(5));

    b.c().log.view->clear();
    XrayGetTable(b.c(), 3);
    lines = logLines(b);
    ASSERT_GE(lines.size(), 104);
    EXPECT_EQ(lines[1], QStringLiteral("Table of Fluorescent Yields"));
    EXPECT_EQ(lines[2], cells({"Element", "Ka", "Kb", "La", "Lb", "Ma", "Mb"}));
    // Yields are unitless and printed with four decimals: 0.0077 gives ".0077".
    EXPECT_EQ(lines[28], cells({"Fe", ".3880", ".3880", ".0077", ".0044"}) + emptyCells(2));
    EXPECT_EQ(lines[3], cells({"H"}) + emptyCells(6));
}

TEST(XrayTables, CancelWritesNothing)
{
    TableBench b;
    b.ui().queue(QStringLiteral("Cancel"));
    // Answering Cancel to this table's question ends the call without setting ierror.
    XrayGetTable(b.c(), 2);
    EXPECT_FALSE(b.c().ierror);
    b.ui().queue(QStringLiteral("Cancel"));
    XrayGetTable(b.c(), 4);  // input box cancelled
    b.ui().queue(QStringLiteral(" "));
    XrayGetTable(b.c(), 4);  // empty answer
    // Neither the cancelled question nor the cancelled or blank input box writes anything to the
    // log.
    EXPECT_TRUE(b.logText().isEmpty());
}

TEST(XrayTables, MacTable)
{
    TableBench b;
    Context& c = b.c();
    c.settings.MACTypeFlag = 3;
    // MacFile maps an emitter's atomic number to per-absorber records: oxygen (8) emits into
    // hydrogen and iron, and iron into oxygen.
    b.write(QStringLiteral("MCMASTER.DAT"),
            MacFile({{8, {{1, {1.5f, 0, 0, 0, 0, 0}}, {26, {12345.678f, 0.004f, 0, 0, 0, 0}}}},
                     {26, {{8, {123.456f, 99.5f, 4500.0f, 0, 0, 0}}}}}));
    // The input box proposes oxygen.
    XrayGetTable(c, 4);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.ui().prompts[0].kind, QStringLiteral("input"));
    EXPECT_EQ(b.ui().prompts[0].text, QStringLiteral("Enter the emitter element symbol for MAC table"));
    QStringList lines = logLines(b);
    ASSERT_GE(lines.size(), 105);
    EXPECT_EQ(lines[1], QStringLiteral("Table of MACs (mass absorption coefficients) from ") + b.path("MCMASTER.DAT"));
    EXPECT_EQ(lines[2], QStringLiteral("Emitting Element: O"));
    EXPECT_EQ(lines[3], cells({"Absorber", "Ka", "Kb", "La", "Lb", "Ma", "Mb"}));
    EXPECT_EQ(lines[4], cells({"H", "1.50"}) + emptyCells(5));
    // MACs print with two decimals: 12345.678 becomes "12345.68", and 0.004 rounds to ".00" rather
    // than being left blank.
    EXPECT_EQ(lines[29], cells({"Fe", "12345.68", ".00"}) + emptyCells(4));

    b.c().log.view->clear();
    // The typed symbol has a leading space and is in lower case; it is still accepted and shown as
    // "Fe".
    b.ui().queue(QStringLiteral(" fe"));
    XrayGetTable(c, 4);
    lines = logLines(b);
    EXPECT_EQ(lines[2], QStringLiteral("Emitting Element: Fe"));
    EXPECT_EQ(lines[11], cells({"O", "123.46", "99.50", "4500.00"}) + emptyCells(3));
}

TEST(XrayTables, MacTableRefusals)
{
    TableBench b;
    Context& c = b.c();
    // A symbol that is not in the element table.
    b.ui().queue(QStringLiteral("Xx"));
    XrayGetTable(c, 4);
    EXPECT_TRUE(c.ierror);
    // An unknown symbol raises ierror and a critical box titled after XrayGetMACTable.
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Invalid element symbol"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayGetMACTable"));
    EXPECT_EQ(b.ui().prompts.last().style, Mb::Critical);
    // Missing file, then a file of the wrong size: the message names the file.
    const QString path = b.path(QStringLiteral("LINEMU.DAT"));
    // With the default MACTypeFlag the table reads LINEMU.DAT, which TableBench does not write, so
    // opening it fails.
    XrayGetMACTable(c, QStringLiteral("Fe"));
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("Unable to open ") + path));
    // A file of 99 records holds 99 x 2400 = 237600 bytes, against the 100 x 2400 = 240000 that
    // are required.
    b.write(QStringLiteral("LINEMU.DAT"), MacFile({}, 99));
    XrayGetMACTable(c, QStringLiteral("Fe"));
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("The MAC file ") + path +
                                     QStringLiteral(" has 237600 bytes instead of 240000 (100 records of 2400 bytes)"));
    // None of the refusals above writes anything to the log.
    EXPECT_TRUE(b.logText().isEmpty());
    // In debug mode the log says what is being loaded first.
    b.write(QStringLiteral("LINEMU.DAT"), MacFile({}));
    c.flags.debugMode = true;
    b.ui().queue(QStringLiteral("Fe"));
    XrayGetTable(c, 4);
    EXPECT_FALSE(c.ierror);
    // In debug mode the loading notice and a blank line come before the table's title.
    EXPECT_TRUE(b.logText().startsWith(QStringLiteral("Now loading MACs...\r\n\r\nTable of MACs")));
}

TEST(XrayTables, BadDataFilesWriteNothing)
{
    TableBench b;
    Context& c = b.c();
    // Without the yield file, kind 3 fails with a box titled after XrayGetFluorescentYieldTable
    // that names the missing path.
    QFile::remove(b.path(QStringLiteral("XFLUR.DAT")));
    XrayGetTable(c, 3);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayGetFluorescentYieldTable"));
    EXPECT_TRUE(b.ui().lastText().contains(b.path(QStringLiteral("XFLUR.DAT"))));

    // Iron is record 28; the file ends after record 27.
    b.write(QStringLiteral("XEDGE.DAT"), ElementDataFile({{20, {4038.1f}}}, 27));
    XrayGetTable(c, 2);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayGetEdgeTable"));
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Record 28 is beyond the end of ") + b.path(QStringLiteral("XEDGE.DAT")) +
                                     QStringLiteral(" (5076 bytes, records of 188 bytes)"));

    // Kinds 5 and 1 both read emission lines, so removing XLINE.DAT makes each fail without
    // logging.
    QFile::remove(b.path(QStringLiteral("XLINE.DAT")));
    XrayGetTable(c, 5);
    EXPECT_TRUE(c.ierror);
    XrayGetTable(c, 1);
    EXPECT_TRUE(c.ierror);
    EXPECT_TRUE(b.logText().isEmpty());
}

TEST(XrayTables, SpectrometerTable)
{
    TableBench b;
    Context& c = b.c();
    Model& m = c.model;
    // Crystal entries give a name and a 2d spacing; the table orders its columns by increasing 2d.
    m.crystals[1] = {QStringLiteral("TAP"), 26.1f, 0.0f, {}, {}};
    m.crystals[2] = {QStringLiteral("PET"), 8.742f, 0.0f, {}, {}};
    m.crystals[3] = {QStringLiteral("LIF"), 4.027f, 0.0f, {}, {}};
    m.scalers[1].crystals[1] = QStringLiteral("TAP");
    m.scalers[1].crystals[2] = QStringLiteral("PET");
    m.scalers[2].numberOfCrystals = 2;
    // Scaler 2 spells its crystals in lower case; the header keeps "lif" as written here, while
    // PET and TAP appear as scaler 1 lists them.
    m.scalers[2].crystals[1] = QStringLiteral("lif");
    m.scalers[2].crystals[2] = QStringLiteral("pet");
    m.motors[1].unitConversion = 0.0001f;   // position = wavelength x 10000 x 4.027 / 2d

    XrayGetTable(c, 5);
    ASSERT_FALSE(c.ierror);
    const QStringList lines = logLines(b);
    ASSERT_GE(lines.size(), 105);
    EXPECT_EQ(lines[1], QStringLiteral("Table of Emission Line Spectrometer Positions"));
    // The header's first line places "Alpha" over the first crystal column and "Beta" after the
    // alpha block and a two-space gap.
    EXPECT_EQ(lines[2], QString(9, QLatin1Char(' ')) + cells({"Alpha"}) + QString(18, QLatin1Char(' ')) +
                            QStringLiteral("  ") + cells({"Beta"}));
    // Columns in order of 2d: 4.027, 8.742, 26.1.
    EXPECT_EQ(lines[3], cells({"Element", "lif", "PET", "TAP"}) + QStringLiteral("  ") + cells({"lif", "PET", "TAP"}));
    // Hydrogen has no lines, so both blocks of three cells are blank.
    EXPECT_EQ(lines[4], cells({"H"}) + emptyCells(3) + QStringLiteral("  ") + emptyCells(3));

    // Silver: Ka (0.559 A) and Kb fall below motor 1's low limit on every crystal; La
    // (4.155 A) fits on LIF and PET, so the alpha columns show La there; TAP puts it
    // below the limit too.
    auto position = [](double ev, double twoD) { return 12398.54 / ev * 10000.0 * 4.027 / twoD; };
    // Position is 12398.54 / eV x 10000 x 4.027 / 2d: silver La on LIF gives 4.15459 x 10000 x 1 =
    // 41545.9, which MiscAutoFormat pads to 8 characters.
    const QString laLif = MiscAutoFormat(float(position(2984.3, 4.027)));
    const QString laPet = MiscAutoFormat(float(position(2984.3, 8.742)));
    const QString lbLif = MiscAutoFormat(float(position(3150.9, 4.027)));
    const QString lbPet = MiscAutoFormat(float(position(3150.9, 8.742)));
    EXPECT_EQ(lines[50], cells({"Ag", laLif, laPet, ""}) + QStringLiteral("  ") + cells({lbLif, lbPet, ""}));
    EXPECT_EQ(laLif, QStringLiteral(" 41545.9"));
    // Iron: Ka on LIF at 19361; its L lines are far beyond the high limit.
    EXPECT_EQ(lines[29].left(18), cells({"Fe", MiscAutoFormat(float(position(6403.84, 4.027)))}));
}

TEST(XrayTables, SpectrometerTableNeedsASpectrometer)
{
    TableBench b;
    // The model is refilled with a layout that, going by the expected message, has no tunable
    // spectrometer, so kind 5 refuses.
    FillXrayModel(b.c(), 1, 0, 2);
    XrayGetTable(b.c(), 5);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("No tunable spectrometers are defined"));
    EXPECT_TRUE(b.logText().isEmpty());
}

TEST(XrayTables, GeneratedFilesMakeCompleteTables)
{
    TestBench b;
    FillXrayModel(b.c());
    CopyGeneratedData(b, {QStringLiteral("XLINE.DAT"), QStringLiteral("XEDGE.DAT"), QStringLiteral("XFLUR.DAT"),
                          QStringLiteral("LINEMU.DAT")});
    // Every table except the MAC table needs no typed input, so the four are run in turn on the
    // copied files.
    for (int kind : {1, 2, 3, 5}) {
        XrayGetTable(b.c(), kind);
        EXPECT_FALSE(b.c().ierror) << kind;
    }
    b.ui().queue(QStringLiteral("Si"));
    XrayGetTable(b.c(), 4);
    EXPECT_FALSE(b.c().ierror);
    const QString log = b.logText();
    // The generated line file gives iron Ka as 6.40390 keV, not the 6.40384 that TableBench
    // writes.
    EXPECT_TRUE(log.contains(cells({"Fe", "6.40390", "7.05800", ".70450", ".71750"}) + emptyCells(2)));
    EXPECT_TRUE(log.contains(QStringLiteral("Emitting Element: Si")));
    EXPECT_TRUE(b.ui().prompts.size() == 3);  // two questions and the input box, no error
}

}  // namespace
