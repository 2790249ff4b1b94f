// The saved motor positions (MIRANTEX.COR) and the element set-up file
// (MIRANTEX.ELM), on real files in a temporary program directory.
#include "MotionBench.h"
#include "motion/CodeRECALB.h"
#include "xray/Sample.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Two spectrometers (10000..90000, crystals LIF and PET), stage X, Y, Z
// (-20..20) and W (1..4).
struct FilesBench : TestBench {
    explicit FilesBench(int fixed = 0)
    {
        FillSmallModel(c(), fixed, 2, 4);
        MotorRow& w = c().model.motors[c().model.wMotor];
        w.lowLimit = 1;
        w.highLimit = 4;
        // The remote display of the element set-up goes to the instrument.
        c().rt.backend = std::make_unique<DemoInterface>();
    }
    // Motors are numbered from 1, so motor(1) and motor(2) are the two spectrometers, 3 to 5 the
    // stage X, Y and Z, and 6 the W axis whose limits the constructor set.
    MotorRow& motor(int m) { return c().model.motors[m]; }
    void setTable()
    {
        // Index 0 of both arrays is never used because the loop runs over motors 1 to 6; every
        // value is chosen so it passes through float text and back unchanged.
        const float pos[] = {0, 12345.678f, 50000, -1.5f, 0.25f, 3, 2};
        const float off[] = {0, 0, 100.5f, 0, -0.125f, 0, -4};
        for (int m = 1; m <= 6; ++m) {
            motor(m).position = pos[m];
            motor(m).offset = off[m];
        }
        motor(1).crystal = QStringLiteral("PET");
        motor(2).crystal = QStringLiteral("LIF");
    }
};

// The exact bytes a save writes for setTable(): six positions, six offsets, then the two crystals
// in quotes, each on its own CRLF line, 14 values in all; non-negative numbers carry a leading
// space.
const QByteArray kTableFile = " 12345.678\r\n 50000\r\n-1.5\r\n 0.25\r\n 3\r\n 2\r\n"
                              " 0\r\n 100.5\r\n 0\r\n-0.125\r\n 0\r\n-4\r\n"
                              "\"PET\"\r\n\"LIF\"\r\n";

TEST(RecalbCor, WrittenInTheFilesOrderAndReadBackExactly)
{
    FilesBench b;
    Context& c = b.c();
    b.setTable();
    // Mode 2 saves the table to MIRANTEX.COR and mode 1 reads it back, as the two halves of this
    // test show.
    RecalbGetSetCrystalMotorPositions(c, 2);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR")), kTableFile);

    // Every position, offset and crystal is overwritten first, so each value checked afterwards
    // can only have come from the file.
    for (int m = 1; m <= 6; ++m) b.motor(m).position = b.motor(m).offset = 7;
    b.motor(1).crystal = b.motor(2).crystal = QString();
    RecalbGetSetCrystalMotorPositions(c, 1);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.motor(1).position, 12345.678f);
    EXPECT_EQ(b.motor(3).position, -1.5f);
    EXPECT_EQ(b.motor(2).offset, 100.5f);
    EXPECT_EQ(b.motor(6).offset, -4.0f);
    EXPECT_EQ(b.motor(1).crystal, QStringLiteral("PET"));
    EXPECT_EQ(b.motor(2).crystal, QStringLiteral("LIF"));
    // A good save and a good read must not raise any message box.
    EXPECT_TRUE(b.ui().prompts.isEmpty());
}

TEST(RecalbCor, ReadsFreeFormNumbers)
{
    FilesBench b;
    // Commas, spaces around commas, a tab, a bare LF, an exponent (-1.25E-1 is -0.125, motor 4's
    // offset) and no final line end must all be accepted as separators and numbers.
    b.write(QStringLiteral("MIRANTEX.COR"), "12345.678, 50000 ,-1.5\n0.25\t3 2\n0,100.5,0,-1.25E-1,0,-4\n\"PET\",\"LIF\"");
    RecalbGetSetCrystalMotorPositions(b.c(), 1);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(b.motor(1).position, 12345.678f);
    EXPECT_EQ(b.motor(4).offset, -0.125f);
    EXPECT_EQ(b.motor(2).crystal, QStringLiteral("LIF"));
}

TEST(RecalbCor, SavingReplacesTheFileInsteadOfRewritingIt)
{
    // A hard link to the old file keeps the old contents: the new contents went
    // to a new file that replaced it, so an interrupted save never leaves a
    // half-written MIRANTEX.COR behind.
    FilesBench b;
    b.write(QStringLiteral("MIRANTEX.COR"), "old contents");
    const QByteArray cor = QFile::encodeName(b.path(QStringLiteral("MIRANTEX.COR")));
    const QByteArray keep = QFile::encodeName(b.path(QStringLiteral("keep")));
    // A hard link shares the old file's data, so if the save rewrote MIRANTEX.COR in place, "keep"
    // would change with it.
    ASSERT_EQ(::link(cor.constData(), keep.constData()), 0);
    b.setTable();
    RecalbGetSetCrystalMotorPositions(b.c(), 2);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR")), kTableFile);
    EXPECT_EQ(b.read(QStringLiteral("keep")), QByteArray("old contents"));
    // The two names are MIRANTEX.COR and keep.
    EXPECT_EQ(QDir(b.dir.path()).entryList(QDir::Files).size(), 2);  // no temporary file left
}

TEST(RecalbCor, AFailedSaveIsReported)
{
    FilesBench b;
    // A folder with the file's name makes the save impossible, which must set ierror and raise one
    // critical box titled with the routine's name.
    ASSERT_TRUE(QDir(b.dir.path()).mkdir(QStringLiteral("MIRANTEX.COR")));
    RecalbGetSetCrystalMotorPositions(b.c(), 2);
    EXPECT_TRUE(b.c().ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("RecalbGetSetCrystalMotorPositions"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::Critical);
}

TEST(RecalbLoad, NoFileGivesMidRangeDefaults)
{
    FilesBench b;
    Context& c = b.c();
    RecalbGetSetCrystalMotorPositions(c, 1);
    // A missing file is not damage: the read flags the error, but the user is not told.
    EXPECT_TRUE(c.ierror);  // missing: the error flag without a message
    EXPECT_TRUE(b.ui().prompts.isEmpty());

    // This crystal is set only to show that the start-up load overwrites it with the
    // spectrometer's first crystal, LIF.
    b.motor(2).crystal = QStringLiteral("PET");
    RecalbLoadCrystalMotorPositions(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
    // The defaults are the middle of each motor's limits: (10000 + 90000) / 2 = 50000 for the
    // spectrometers and 0 for X, Y and Z; the offset takes the same value as the position.
    EXPECT_FLOAT_EQ(b.motor(1).position, 50000);
    EXPECT_FLOAT_EQ(b.motor(1).offset, 50000);
    EXPECT_FLOAT_EQ(b.motor(3).position, 0);
    // W's limits 1 and 4 give 2.5; the position is cut to 2, while the offset keeps 2.5.
    EXPECT_FLOAT_EQ(b.motor(6).position, 2);  // 2.5 cut to a whole number
    EXPECT_FLOAT_EQ(b.motor(6).offset, 2.5);
    EXPECT_EQ(b.motor(1).crystal, QStringLiteral("LIF"));
    EXPECT_EQ(b.motor(2).crystal, QStringLiteral("LIF"));
}

// One damaged MIRANTEX.COR: a label, the file's bytes, and a phrase the error message must
// contain.
struct Damage {
    const char* what;
    QByteArray contents;
    const char* detail;
};

class RecalbDamaged : public ::testing::TestWithParam<Damage> {};

TEST_P(RecalbDamaged, IsReportedNeverReadInPartAndStartUpUsesTheDefaults)
{
    const Damage d = GetParam();
    FilesBench b;
    Context& c = b.c();
    b.write(QStringLiteral("MIRANTEX.COR"), d.contents);
    const QString path = QDir::toNativeSeparators(b.path(QStringLiteral("MIRANTEX.COR")));

    // Read directly: an error naming the file; nothing in the table changes.
    b.setTable();
    RecalbGetSetCrystalMotorPositions(c, 1);
    EXPECT_TRUE(c.ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("RecalbGetSetCrystalMotorPositions"));
    EXPECT_TRUE(b.ui().prompts[0].text.contains(path));
    EXPECT_TRUE(b.ui().prompts[0].text.contains(QString::fromLatin1(d.detail))) << b.ui().prompts[0].text.toStdString();
    EXPECT_EQ(b.motor(1).position, 12345.678f);
    EXPECT_EQ(b.motor(2).offset, 100.5f);
    EXPECT_EQ(b.motor(1).crystal, QStringLiteral("PET"));

    // At start-up: one warning, the defaults, the file kept aside.
    b.ui().prompts.clear();
    // At start-up the same damage is not an error: the defaults are loaded and one exclamation box
    // explains why.
    RecalbLoadCrystalMotorPositions(c);
    EXPECT_FALSE(c.ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    const ScriptedUi::Prompt& p = b.ui().prompts[0];
    EXPECT_EQ(p.title, QStringLiteral("RecalbLoadCrystalMotorPositions"));
    EXPECT_EQ(p.style, Mb::Exclamation);
    // The message names the file, gives the detail and says where the file was moved, then ends
    // with a request to confirm the positions.
    EXPECT_TRUE(p.text.startsWith(QStringLiteral("The saved motor positions in ") + path + QStringLiteral(" cannot be used: ")));
    EXPECT_TRUE(p.text.contains(QString::fromLatin1(d.detail)));
    EXPECT_TRUE(p.text.contains(QStringLiteral("kept as ") + path + QStringLiteral(".BAD")));
    EXPECT_TRUE(p.text.endsWith(QStringLiteral("Please confirm or correct the motor and crystal positions before moving.")));
    EXPECT_FLOAT_EQ(b.motor(1).position, 50000);
    EXPECT_FLOAT_EQ(b.motor(2).offset, 50000);
    EXPECT_FLOAT_EQ(b.motor(6).position, 2);
    EXPECT_EQ(b.motor(1).crystal, QStringLiteral("LIF"));
    // The damaged file is renamed to MIRANTEX.COR.BAD with its bytes unchanged, so the next start
    // does not meet it again.
    EXPECT_FALSE(QFileInfo::exists(b.path(QStringLiteral("MIRANTEX.COR"))));
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR.BAD")), d.contents);
    // The report is in the error file too.
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ERR")).contains("cannot be used"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecalbDamaged,
    ::testing::Values(
        Damage{"empty", "", "the file ends after 0 of 14 values"},
        Damage{"truncated", kTableFile.left(kTableFile.indexOf("-0.125")), "the file ends after 9 of 14 values"},
        Damage{"crystals cut off", kTableFile.left(kTableFile.indexOf("\"LIF\"")), "the file ends after 13 of 14 values"},
        Damage{"text for a number", QByteArray(kTableFile).replace(" 50000\r\n", "5O000\r\n"),
               "value 2 is not a number: 5O000 on line 2"},
        Damage{"number for a crystal", QByteArray(kTableFile).replace("\"LIF\"", "7"),
               "a number stands where the crystal of spectrometer 2 belongs: 7 on line 14"},
        Damage{"another motor configuration", kTableFile + " 1\r\n", "the file holds 15 values"},
        Damage{"open quote", QByteArray(kTableFile).replace("\"LIF\"", "\"LIF"), "a text that is never closed"},
        Damage{"binary garbage", QByteArray("\x01\x02\x03\xff\xfe", 5), "value 1 is not a number"}));

// A file that reads cleanly but has a value the current model rejects, and what that value's motor
// and spectrometer 2's crystal must hold after the load.
struct Unusable {
    const char* what;
    QByteArray contents;
    const char* detail;
    int motor;         // the motor whose value falls back
    float position;    // its position and offset afterwards
    float offset;
    const char* crystal;  // spectrometer 2's crystal afterwards
};

class RecalbUnusable : public ::testing::TestWithParam<Unusable> {};

TEST_P(RecalbUnusable, IsSaidAtStartUpAndOnlyThatValueFallsBack)
{
    const Unusable u = GetParam();
    FilesBench b;
    Context& c = b.c();
    b.write(QStringLiteral("MIRANTEX.COR"), u.contents);
    const QString path = QDir::toNativeSeparators(b.path(QStringLiteral("MIRANTEX.COR")));
    RecalbLoadCrystalMotorPositions(c);
    EXPECT_FALSE(c.ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    const ScriptedUi::Prompt& p = b.ui().prompts[0];
    EXPECT_EQ(p.title, QStringLiteral("RecalbLoadCrystalMotorPositions"));
    EXPECT_EQ(p.style, Mb::Exclamation);
    // Unlike damage, this message reports values that do not fit the configuration, and only the
    // values at fault fall back.
    EXPECT_TRUE(p.text.startsWith(QStringLiteral("The saved motor positions in ") + path +
                                  QStringLiteral(" hold values that do not fit the present configuration: ") +
                                  QString::fromLatin1(u.detail)))
        << p.text.toStdString();
    EXPECT_TRUE(p.text.endsWith(QStringLiteral("Please confirm or correct the motor and crystal positions before moving.")));
    // For 95000 on motor 2, both position and offset return to the default of 50000. For W at 0.5,
    // the position is 2 and the offset 2.5, the midpoint, not the file's -4.
    EXPECT_FLOAT_EQ(b.motor(u.motor).position, u.position);
    EXPECT_FLOAT_EQ(b.motor(u.motor).offset, u.offset);
    EXPECT_EQ(b.motor(2).crystal, QString::fromLatin1(u.crystal));
    // The usable values are taken.
    EXPECT_EQ(b.motor(1).position, 12345.678f);
    // The offset is only checked when motor 2 is not the motor whose values fell back.
    if (u.motor != 2) {
        EXPECT_EQ(b.motor(2).offset, 100.5f);
    }
    EXPECT_EQ(b.motor(1).crystal, QStringLiteral("PET"));
    // A usable file is left where it is, byte for byte; only damaged files are set aside.
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR")), u.contents);

    // The confirm window's read of the crystals keeps a mounted one.
    b.ui().prompts.clear();
    // Reading only the crystals must not raise the same complaint again, and it must keep the
    // mounted LIF instead of the file's TAP.
    RecalbGetCrystalPositionsOnly(c);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
    EXPECT_EQ(b.motor(2).crystal, QString::fromLatin1(u.crystal));
}

INSTANTIATE_TEST_SUITE_P(
    Files, RecalbUnusable,
    ::testing::Values(
        Unusable{"above the high limit", QByteArray(kTableFile).replace(" 50000\r\n", " 95000\r\n"),
                 "motor 2 (Spec 2) position 95000 is outside its limits 10000 to 90000", 2, 50000, 50000, "LIF"},
        Unusable{"W below the low limit", QByteArray(kTableFile).replace(" 3\r\n 2\r\n", " 3\r\n 0.5\r\n"),
                 "motor 6 (W) position 0.5 is outside its limits 1 to 4", 6, 2, 2.5f, "LIF"},
        Unusable{"crystal not mounted", QByteArray(kTableFile).replace("\"LIF\"", "\"TAP\""),
                 "spectrometer 2 (Spec 2) carries crystal \"TAP\", which is not mounted on it (LIF, PET)", 1,
                 12345.678f, 0, "LIF"}));

TEST(RecalbLoad, InstrumentsThatReportPositionsAreNotAskedToConfirm)
{
    FilesBench b;
    // Type 6 is outside the confirming types listed in the confirm test below. The file "1\r\n" is
    // damaged, and the warning for this type ends by saying the spectrometer was set to its first
    // crystal instead of asking for confirmation.
    b.c().model.interfaceType = 6;
    b.write(QStringLiteral("MIRANTEX.COR"), "1\r\n");
    RecalbLoadCrystalMotorPositions(b.c());
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_TRUE(b.ui().prompts[0].text.endsWith(QStringLiteral("to carry its first crystal.")));
}

TEST(RecalbCrystalsOnly, ReadsTheCrystalsAndSetsDamagedFilesAside)
{
    FilesBench b;
    Context& c = b.c();
    b.write(QStringLiteral("MIRANTEX.COR"), kTableFile);
    b.motor(1).position = 111;
    RecalbGetCrystalPositionsOnly(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.motor(1).crystal, QStringLiteral("PET"));
    // This call reads only the crystals, so a position set before it survives.
    EXPECT_FLOAT_EQ(b.motor(1).position, 111);  // positions untouched

    // Three values out of 14 is damage: the crystals-only read reports it under its own title and
    // moves the file aside.
    b.write(QStringLiteral("MIRANTEX.COR"), "1 2 3");
    RecalbGetCrystalPositionsOnly(c);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("RecalbGetCrystalPositionsOnly"));
    EXPECT_FALSE(QFileInfo::exists(b.path(QStringLiteral("MIRANTEX.COR"))));

    // The damaged file has been moved aside, so this read finds no file and sets no error.
    RecalbGetCrystalPositionsOnly(c);  // no file: nothing to do
    EXPECT_FALSE(c.ierror);
}

TEST(RecalbSave, AsksOncePerMotorOutsideItsLimits)
{
    FilesBench b;
    Context& c = b.c();
    b.setTable();
    b.motor(1).position = 95000;
    b.motor(4).position = -25;
    b.write(QStringLiteral("MIRANTEX.COR"), "previous");
    // The text of the question asked for the first motor outside its limits. The motor number is
    // padded to two places, and the position keeps its leading space when it is not negative.
    const QString first = QStringLiteral("Motor  1 position:  95000 is out of range, are you sure you want to save the "
                                         "motor positions to the MIRANTEX.COR file?");

    // Answering No to the first question ends the save: motor 4 is never asked about, and the old
    // file stays.
    b.ui().queue(QStringLiteral("No"));
    RecalbSaveCrystalMotorPositions(c);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].text, first);
    EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("Save Motor Positions"));
    EXPECT_EQ(b.ui().prompts[0].style, Mb::YesNo + Mb::Question + Mb::DefaultButton2);
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR")), QByteArray("previous"));

    b.ui().prompts.clear();
    // With two Yes answers both motors are asked about in order, and the out-of-range values are
    // written as they stand.
    b.ui().queue({QStringLiteral("Yes"), QStringLiteral("Yes")});
    RecalbSaveCrystalMotorPositions(c);
    ASSERT_EQ(b.ui().prompts.size(), 2);
    EXPECT_EQ(b.ui().prompts[1].text.left(24), QStringLiteral("Motor  4 position: -25 i"));
    EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.COR")).startsWith(" 95000\r\n 50000\r\n-1.5\r\n-25\r\n"));

    // Every motor within its limits: written without a question.
    b.ui().prompts.clear();
    b.setTable();
    RecalbSaveCrystalMotorPositions(c);
    EXPECT_TRUE(b.ui().prompts.isEmpty());
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.COR")), kTableFile);
}

// Counts how many times the confirm window is shown and returns the prepared answer, where true
// means OK.
struct ConfirmWindows : IWindows {
    int shown = 0;
    bool answer = true;
    bool confirmCrystalMotorPositions() override
    {
        ++shown;
        return answer;
    }
};

TEST(RecalbConfirm, ShownForInterfacesThatCannotReportTheirPositions)
{
    // Each interface type gets a fresh bench, so the count and ierror of one type do not carry
    // over to the next.
    for (int type = 0; type <= 8; ++type) {
        FilesBench b;
        auto w = std::make_shared<ConfirmWindows>();
        b.c().setWindows(w);
        b.c().model.interfaceType = type;
        RecalbConfirmCrystalMotorPositions(b.c());
        // Only types 0, 1, 3, 4 and 8 show the window. A Cancel there sets ierror; for the other
        // types, nothing is shown and nothing is flagged.
        const bool confirms = type == 0 || type == 1 || type == 3 || type == 4 || type == 8;
        EXPECT_EQ(w->shown, confirms ? 1 : 0) << "type " << type;
        EXPECT_FALSE(b.c().ierror);
        w->answer = false;  // Cancel
        RecalbConfirmCrystalMotorPositions(b.c());
        EXPECT_EQ(b.c().ierror, confirms) << "type " << type;
    }
}

// ---- MIRANTEX.ELM -------------------------------------------------------------------------------

Sample twoRowSample()
{
    Sample s;
    s.lastElm = 2;
    s.motorNumbers[1] = 1;
    s.elsyms[1] = QStringLiteral("Fe");
    s.xrsyms[1] = QStringLiteral("ka");
    s.crystalNames[1] = QStringLiteral("LIF");
    s.onPeaks[1] = 48100.5f;
    s.hiPeaks[1] = 48600.5f;
    s.loPeaks[1] = 47600.5f;
    s.motorNumbers[2] = 2;
    s.elsyms[2] = QStringLiteral("Si");
    s.xrsyms[2] = QStringLiteral("ka");
    s.crystalNames[2] = QStringLiteral("PET");
    s.onPeaks[2] = 30000;
    s.hiPeaks[2] = 30400;
    s.loPeaks[2] = 29600;
    return s;
}

TEST(RecalbElm, DefaultsThenSampleLinesKeptOrDropped)
{
    // With no MIRANTEX.ELM, the defaults give three entries: the fixed scaler with Fe ka on LIF,
    // and the two spectrometers with a 12-space crystal name.
    FilesBench b(1);  // scaler 1 fixed (Fe ka), scalers 2 and 3 on motors 1 and 2
    Context& c = b.c();
    b.motor(1).crystal = QStringLiteral("PET");
    b.motor(2).crystal = QStringLiteral("LIF");

    RecalbGetDataFromFile(c);  // no file: the defaults
    ASSERT_FALSE(c.ierror);
    ASSERT_EQ(c.motion.elmSpectrometers.size(), 3);
    EXPECT_EQ(c.motion.elmSpectrometers[0].element, QStringLiteral("Fe"));
    EXPECT_EQ(c.motion.elmSpectrometers[0].crystal, QStringLiteral("LIF"));
    EXPECT_EQ(c.motion.elmSpectrometers[1].crystal, QString(12, QLatin1Char(' ')));
    EXPECT_TRUE(c.motion.elmSamples.isEmpty());

    // The write takes each spectrometer line's crystal from its motor (scaler 2 from motor 1's
    // PET, scaler 3 from motor 2's LIF), and writes each blank element and X-ray line as two
    // spaces.
    RecalbUpdateCrystalPositionsOnly(c);
    ASSERT_FALSE(c.ierror);
    const QByteArray head = "1,\"Fe\",\"ka\",\"LIF\"\r\n2,\"  \",\"  \",\"PET\"\r\n3,\"  \",\"  \",\"LIF\"\r\n";
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.ELM")), head);

    const Sample s = twoRowSample();
    RecalbAppendSampleToELMFile(c, s);
    ASSERT_FALSE(c.ierror);
    // Each sample line holds a scaler number, the sample's motor number, the element, line and
    // crystal, then the on-peak, high and low off-peak positions. Motors 1 and 2 give scalers 2
    // and 3, as in the head lines.
    const QByteArray rows = "2,1,\"Fe\",\"ka\",\"LIF\",48100.5,48600.5,47600.5\r\n3,2,\"Si\",\"ka\",\"PET\",30000,30400,29600\r\n";
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.ELM")), head + rows);

    // A crystal update keeps the sample lines ...
    b.motor(2).crystal = QStringLiteral("PET");
    RecalbUpdateCrystalPositionsOnly(c);
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.ELM")),
              QByteArray(head).replace("3,\"  \",\"  \",\"LIF\"", "3,\"  \",\"  \",\"PET\"") + rows);
    // The crystal update reads the sample lines back in, so both are still held in memory after
    // the rewrite.
    ASSERT_EQ(c.motion.elmSamples.size(), 2);
    EXPECT_FLOAT_EQ(c.motion.elmSamples[0].onPeak, 48100.5f);

    // ... an element set-up drops them.
    RecalbUpdateElementXrayPositions(c, 2, QStringLiteral("Ca"), QStringLiteral("ka"), QStringLiteral("PET"));
    ASSERT_FALSE(c.ierror);
    EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.ELM")),
              QByteArray("1,\"Fe\",\"ka\",\"LIF\"\r\n2,\"  \",\"  \",\"PET\"\r\n3,\"Ca\",\"ka\",\"PET\"\r\n"));
}

TEST(RecalbElm, ADamagedFileIsReportedAndSetAside)
{
    // Three kinds of damage: a spectrometer line with three fields, a sample line with seven
    // fields instead of eight, and a line whose scaler number is not a number.
    const QByteArray damaged[] = {
        "1,\"Fe\",\"ka\"\r\n",                                          // a spectrometer line cut short
        "1,\"\",\"\",\"\"\r\n2,\"\",\"\",\"\"\r\n1,1,\"Fe\",\"ka\",\"LIF\",1,2\r\n",  // a sample line without its lo off-peak
        "x,\"\",\"\",\"\"\r\n2,\"\",\"\",\"\"\r\n",                      // no scaler number
    };
    for (const QByteArray& contents : damaged) {
        FilesBench b;
        b.write(QStringLiteral("MIRANTEX.ELM"), contents);
        RecalbGetDataFromFile(b.c());
        EXPECT_TRUE(b.c().ierror) << contents.constData();
        ASSERT_EQ(b.ui().prompts.size(), 1);
        EXPECT_EQ(b.ui().prompts[0].title, QStringLiteral("RecalbGetDataFromFile"));
        EXPECT_FALSE(QFileInfo::exists(b.path(QStringLiteral("MIRANTEX.ELM"))));
        EXPECT_EQ(b.read(QStringLiteral("MIRANTEX.ELM.BAD")), contents);
        // The next update starts from the defaults.
        b.motor(1).crystal = QStringLiteral("LIF");
        RecalbUpdateCrystalPositionsOnly(b.c());
        EXPECT_FALSE(b.c().ierror);
        // After the file is set aside, the next update writes the defaults: a blank element and
        // line on scaler 1, with the crystal taken from motor 1.
        EXPECT_TRUE(b.read(QStringLiteral("MIRANTEX.ELM")).startsWith("1,\"  \",\"  \",\"LIF\"\r\n"));
    }
}

// ---- two runs on one program directory ------------------------------------------------------------

TEST(RecalbRestart, PositionsOffsetsAndCrystalsSurviveARestart)
{
    // The arrays are indexed by motor number, from 1 to 9, and by spectrometer number, from 1 to
    // 5; index 0 is never used.
    float positions[10];
    float offsets[10];
    QString crystals[6];
    QString dir;
    auto second = Context::forTest();
    {
        MotionBench b;
        ASSERT_TRUE(b.started);
        Context& c = b.c();
        MoveLoadCurrent(c);
        // The moves on motors 1, 6 and 8, the crystal change on spectrometer 2 and the offset set
        // after the move must all come back after a restart.
        MoveLoadMotor(c, 1, 33333.25f);
        MoveLoadMotor(c, 6, 12.5f);
        MoveLoadMotor(c, 8, 10.125f);
        c.motion.request[2].targetCrystal = QStringLiteral("PET");
        MoveStartMove(c, true);
        b.run();
        ASSERT_FALSE(c.ierror);
        c.model.motors[3].offset = 7.5f;
        // Shutdown is what saves the values; they are copied only afterwards, so the comparison
        // uses what was actually saved.
        InitShutdown(c);
        for (int m = 1; m <= 9; ++m) {
            positions[m] = c.model.motors[m].position;
            offsets[m] = c.model.motors[m].offset;
        }
        for (int m = 1; m <= 5; ++m) crystals[m] = c.model.motors[m].crystal;
        EXPECT_NEAR(positions[1], 33333.25f, 1e-3);
        EXPECT_EQ(crystals[2], QStringLiteral("PET"));

        // The second run, on the same directory.
        Context& d = *second;
        // The second context is pointed at the first run's program directory and error file, so
        // its start-up reads the files the first run left.
        d.paths.programDir = b.dir.path() + QLatin1Char('/');
        d.paths.errorFile = b.path(QStringLiteral("MIRANTEX.ERR"));
        ASSERT_TRUE(InitStartup(d, b.path(QStringLiteral("telvoran"))));
        RealTimeStopPositionTimer(d);
        for (int m = 1; m <= 9; ++m) {
            // The comparison is exact, not near, because the saved text must give back the same
            // float values.
            EXPECT_EQ(d.model.motors[m].position, positions[m]) << "motor " << m;
            EXPECT_EQ(d.model.motors[m].offset, offsets[m]) << "motor " << m;
        }
        for (int m = 1; m <= 5; ++m) EXPECT_EQ(d.model.motors[m].crystal, crystals[m]) << "spectrometer " << m;
        // A clean restart raises no box at all, which also shows the saved file was found usable.
        EXPECT_TRUE(second->scriptedUi()->prompts.isEmpty());
        InitShutdown(d);
    }
}

}  // namespace
