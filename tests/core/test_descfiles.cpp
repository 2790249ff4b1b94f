// The description-file tokenizer and the readers of CRYSTALS.DAT, ELEMENTS.DAT,
// MOTORS.DAT, SCALERS.DAT, CHARGES.DAT and DETECTORS.DAT, run on real files
// through the real start-up sequence.
#include "ConfigFixture.h"
#include "config/CodeMISC.h"
#include "config/DescFile.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

using cfgtest::ProgramDir;

namespace {

// ---------------------------------------------------------------------------
// Tokenizer: ops t (text), n (number), i (integer), r (32-bit real), e (end of
// record, shows the rest of the line), c (comment line).

std::string run(const QByteArray& input, const char* ops)
{
    // Builds one tokenizer over the input and runs the op letters in order, turning each value
    // read into text, so a whole sequence of reads and the error that ends it can be compared as
    // one string.
    DescTokenizer t(input);
    QStringList out;
    for (const char* op = ops; *op; ++op) {
        // ok starts false, so an op letter with no case in the switch ends the run with an error
        // entry, whatever state the tokenizer is in.
        bool ok = false;
        QString v;
        switch (*op) {
        case 't': ok = t.text(v); break;
        case 'n': {
            double d = 0;
            ok = t.number(d);
            // QString::number prints a double with at most six significant digits, so "1.5D2"
            // shows as "150" and "2E-3" as "0.002".
            v = QString::number(d);
            break;
        }
        case 'r': {
            float f = 0;
            ok = t.real(f);
            // The float is widened and printed with six significant digits, which hides the
            // float's rounding: 0.0003 read as a 32-bit real still prints as "0.0003".
            v = QString::number(f);
            break;
        }
        case 'i': {
            int k = 0;
            ok = t.integer(k);
            v = QString::number(k);
            break;
        }
        // The comma operator stores endRecord's result in ok first, then prefixes the captured
        // rest of the line with "#". An empty rest therefore still shows as "#", as in "1|#|2" for
        // "1\r2".
        case 'e': ok = t.endRecord(&v), v = QStringLiteral("#") + v; break;
        // Same as endRecord: the comment text read is shown after "#", and a blank comment line
        // gives just "#".
        case 'c': ok = t.commentLine(&v), v = QStringLiteral("#") + v; break;
        }
        // On a failed read the entry becomes "!Kind@line" and the loop stops. Ops listed after the
        // failing one never run, so each expected string ends at the first error.
        if (!ok) {
            // The name is picked by the numeric value of t.error(), so this list must follow the
            // order of that enum's values, with None at 0.
            const char* kinds[] = {"None", "EndOfFile", "MissingValue", "NotANumber", "Overflow"};
            out << QStringLiteral("!%1@%2").arg(QString::fromLatin1(kinds[int(t.error())])).arg(t.errorLine());
            break;
        }
        out << v;
    }
    // Entries are joined with '|', e.g. reading "1 2\n3\n" with "nnn" gives "1|2|!MissingValue@1".
    return out.join(QLatin1Char('|')).toStdString();
}

// One tokenizer case: the raw input, the op letters run against it and the joined output they must
// give.
struct TokCase {
    const char* input;
    const char* ops;
    const char* expected;
};

// A parameterized fixture with no state of its own; every case gets a fresh tokenizer inside run.
class Tokenizer : public ::testing::TestWithParam<TokCase> {};

// The input is built from a NUL-terminated literal, so a case can never hold a NUL byte.
TEST_P(Tokenizer, Fields) { EXPECT_EQ(run(QByteArray(GetParam().input), GetParam().ops), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Syntax, Tokenizer,
    ::testing::Values(
        TokCase{"\"TAP\", 25.757, 0.0003, \"mg\", \"ka\"\n", "tnnttc", "TAP|25.757|0.0003|mg|ka|#"},
        TokCase{"   \"Sp1\"   \"Sp2\"        \"Labels\"\n", "tte", "Sp1|Sp2|#\"Labels\""},
        TokCase{"   1  \"H\"   1\n", "itr", "1|H|1"},
        TokCase{"TAP 2 , 5\n", "tn", "TAP 2|5"},          // unquoted text runs to the comma
        TokCase{"\"a\"  x, 5\n", "tte", "a|x|# 5"},        // after a quote: blanks and one comma
        TokCase{"1,,3\n", "nnn", "1|0|3"},                // empty numeric field
        TokCase{"a,,c\n", "ttt", "a||c"},
        TokCase{"1,\n", "nn", "1|0"},                     // an empty last field after a comma
        TokCase{"1 2\n3\n", "nnn", "1|2|!MissingValue@1"},  // a record never continues on the next line
        TokCase{"\n\n  5 rest of it\n", "nec", "5|#rest of it|!EndOfFile@4"},
        TokCase{"1\r\n2\r\n", "nencc", "1|#|2|#|!EndOfFile@3"},
        TokCase{"1\r2", "nen", "1|#|2"},
        TokCase{"abc\n", "n", "!NotANumber@1"},
        TokCase{"\n12abc\n", "n", "!NotANumber@2"},
        TokCase{"1e\n", "n", "!NotANumber@1"},
        TokCase{"\"5\" -.5 +2. 1.5D2 2E-3\n", "nnnnn", "5|-0.5|2|150|0.002"},
        TokCase{"1e999\n", "n", "!Overflow@1"},
        TokCase{"1e-999\n", "n", "0"},
        TokCase{"1e39\n", "r", "!Overflow@1"},
        TokCase{"40000\n", "i", "!Overflow@1"},
        TokCase{"-32768 32767 2.5 3.5\n", "iiii", "-32768|32767|2|4"},  // halves to even
        TokCase{"\"abc\n", "te", "abc|#"},                                // unterminated quote ends at the line end
        TokCase{"", "t", "!EndOfFile@1"},
        TokCase{"", "e", "!EndOfFile@1"},
        TokCase{"x\n", "eee", "#x|!EndOfFile@2"},
        TokCase{"abc 5\n", "nn", "!NotANumber@1"}));  // no read after an error

// ---------------------------------------------------------------------------
// Every reader message, with the real start-up sequence on a changed file.

struct Edit {
    // The name of a file in the program folder, passed as is to the ProgramDir path helpers.
    const char* file;
    // A 1-based line number.
    int line;          // 0: the file is removed
    // A positive value is the 1-based position of the value on that line that gets replaced.
    int col;           // 0: the whole line is replaced; -1: the file ends before the line
    // The new bytes, quotes included for text fields; an empty value with col 0 blanks the line.
    const char* value;
};

// One reader case: a start-up on an edited copy of a configuration that must stop with exactly one
// prompt of the given title, text and style.
struct ReaderCase {
    // Shown in gtest output through the operator<< below, so a failing case is named instead of
    // dumped as bytes.
    const char* name;
    const char* config;  // "default" or a folder of tests/data
    // Edits are applied in order. Only the first edit's file is put into %1, so it must be the
    // file the message names first.
    QList<Edit> edits;
    const char* title;
    const char* message;  // %1 = path of the file of the first edit, %2 = second path below
    const char* second = nullptr;  // file name for %2
    // Checked-value messages use Exclamation; the cases at the end of the table, where reading
    // itself fails, set Critical.
    int style = Mb::Exclamation;
};

// gtest prints a parameter through this, so only the case name appears in its output.
std::ostream& operator<<(std::ostream& o, const ReaderCase& r) { return o << r.name; }

// The QByteArray comparison with a C string picks the shipped configuration for "default"; any
// other name is taken as a folder under the test data.
std::unique_ptr<ProgramDir> makeDir(const char* config)
{
    return std::make_unique<ProgramDir>(QByteArray(config) == "default" ? cfgtest::defaultConfigDir()
                                                                        : cfgtest::testConfigDir(QString::fromLatin1(config)));
}

void applyEdits(ProgramDir& p, const QList<Edit>& edits)
{
    for (const Edit& e : edits) {
        const QString f = QString::fromLatin1(e.file);
        if (e.line == 0) QFile::remove(p.path(f));
        else if (e.col < 0) p.truncate(f, e.line - 1);
        else if (e.col == 0) p.replaceLine(f, e.line, QByteArray(e.value));
        else p.replaceValue(f, e.line, e.col, QByteArray(e.value));
    }
}

// Checks shared by every failing start-up: start-up is not complete, the error flag is set, there
// is one prompt with the expected title, text and style, and nothing but the error output was
// written to disk.
void expectEnded(ProgramDir& p, const QMap<QString, QByteArray>& before, const QString& title, const QString& text,
                 int style)
{
    EXPECT_FALSE(p.c().flags.startupComplete);
    EXPECT_TRUE(p.c().ierror);
    // ASSERT instead of EXPECT, so prompts[0] is never read when the list is empty; on a wrong
    // count the last prompt text is shown.
    ASSERT_EQ(p.ui().prompts.size(), 1) << p.ui().lastText().toStdString();
    EXPECT_EQ(p.ui().prompts[0].title, title);
    EXPECT_EQ(p.ui().prompts[0].text, text);
    EXPECT_EQ(p.ui().prompts[0].style, style);
    // Only the error file is written (and the disk log, which debug mode opens).
    EXPECT_EQ(cfgtest::changedFiles(before, p.snapshot()),
              p.c().flags.debugMode ? "MIRANTEX.ERR,telvoran.OUT" : "MIRANTEX.ERR");
}

// Its cases are built from ReaderCase values, and each runs in its own program folder.
class Readers : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(Readers, MessageAndEnd)
{
    const ReaderCase& r = GetParam();
    auto p = makeDir(r.config);
    applyEdits(*p, r.edits);
    // The snapshot is taken after the edits and before start-up, so the edits themselves never
    // count as changed files.
    const auto before = p->snapshot();
    EXPECT_FALSE(p->startup());
    // The path for %1 comes from MiscFindFile on programDir, so the expected text holds the same
    // form of path the program puts in its message.
    const QString first = MiscFindFile(p->c().paths.programDir, QString::fromLatin1(r.edits[0].file));
    const QString second = r.second ? MiscFindFile(p->c().paths.programDir, QString::fromLatin1(r.second)) : QString();
    // %1 is replaced before %2. For ScalerLabelChanged the first edit is in SCALERS.DAT, so that
    // path fills %1 and the DETECTORS.DAT path fills %2.
    expectEnded(*p, before, QString::fromLatin1(r.title), QString::fromLatin1(r.message).replace(QLatin1String("%1"), first).replace(QLatin1String("%2"), second), r.style);
}

// Short names for the file names, used only to keep the case table readable.
#define M "MOTORS.DAT"
#define SC "SCALERS.DAT"
#define CR "CRYSTALS.DAT"
#define EL "ELEMENTS.DAT"
#define DE "DETECTORS.DAT"

INSTANTIATE_TEST_SUITE_P(
    Messages, Readers,
    ::testing::Values(
        ReaderCase{"CheckFilesStandard", "default", {{"STANDARD.MDB", 0, 0, ""}}, "InitCheckFiles", "The %1 file was not found"},
        ReaderCase{"CheckFilesEdge", "default", {{"XEDGE.DAT", 0, 0, ""}}, "InitCheckFiles", "The %1 file was not found"},
        ReaderCase{"CheckFilesPha", "default", {{"EMPPHA.DAT", 0, 0, ""}}, "InitCheckFiles", "The %1 file was not found"},
        ReaderCase{"Crystal2d", "default", {{CR, 2, 2, "0.5"}}, "InitCrystals", "Invalid crystal data in %1 on line  2"},
        ReaderCase{"Crystal2dHigh", "default", {{CR, 5, 2, "300.5"}}, "InitCrystals", "Invalid crystal data in %1 on line  5"},
        ReaderCase{"CrystalK", "default", {{CR, 4, 3, "-0.1"}}, "InitCrystals", "Invalid crystal data in %1 on line  4"},
        ReaderCase{"CrystalLine", "default", {{CR, 1, 5, "\"kc\""}}, "InitCrystals", "Invalid crystal data in %1 on line  1"},
        ReaderCase{"CrystalReference", "default", {{CR, 3, 0, ""}, {CR, 4, 0, ""}, {CR, 5, 0, ""}, {CR, 6, 0, ""}},
                   "InitCrystals", "Invalid crystal data in %1 on line  3"},
        ReaderCase{"ElementNumber", "default", {{EL, 1, 1, "0"}}, "InitElements", "Invalid element data in %1 on line  1"},
        ReaderCase{"ElementSymbols", "default", {{EL, 14, 3, "\"S\""}}, "InitElements",
                   "Invalid element data in %1 on line  14"},
        ReaderCase{"ElementLine", "default", {{EL, 26, 4, "\"kg\""}}, "InitElements",
                   "Invalid element data in %1 on line  26"},
        ReaderCase{"ElementCrystal", "default", {{EL, 26, 5, "\"XYZ\""}}, "InitElements",
                   "Invalid element data in %1 on line  26"},
        ReaderCase{"ElementWeight", "default", {{EL, 92, 6, "300"}}, "InitElements",
                   "Invalid element data in %1 on line  92"},
        ReaderCase{"ElementCations", "default", {{EL, 12, 7, "0"}}, "InitElements",
                   "Invalid element data in %1 on line  12"},
        ReaderCase{"ElementOxygens", "default", {{EL, 13, 8, "10"}}, "InitElements",
                   "Invalid element data in %1 on line  13"},
        ReaderCase{"MotorLowHigh", "default", {{M, 3, 2, "20000"}}, "InitMotors",
                   "Low is greater than or equal to high in %1 on line  3"},
        ReaderCase{"MotorSteps", "default", {{M, 4, 1, "0"}}, "InitMotors", "Invalid motor data in %1 on line  4"},
        ReaderCase{"MotorFactor", "default", {{M, 5, 6, "0"}}, "InitMotors", "Invalid motor data in %1 on line  5"},
        ReaderCase{"MotorTolerance", "default", {{M, 6, 3, "0"}}, "InitMotors", "Invalid motor data in %1 on line  6"},
        ReaderCase{"MotorBacklash", "default", {{M, 7, 6, "5"}}, "InitMotors", "Invalid motor data in %1 on line  7"},
        ReaderCase{"MotorDcx", "default", {{M, 10, 1, "0"}}, "InitMotors", "Invalid DCX motion data in %1 on line  10"},
        ReaderCase{"MotorDcxMode", "default", {{M, 15, 9, "9"}}, "InitMotors", "Invalid DCX motion data in %1 on line  15"},
        ReaderCase{"MotorJoystick", "default", {{M, 17, 2, "-1"}}, "InitMotors", "Invalid joystick data in %1 on line  17"},
        ReaderCase{"MotorRelTolerance", "default", {{M, 18, 6, "0.5"}}, "InitMotors", "Invalid motor data in %1 on line  18"},
        ReaderCase{"MotorRelToleranceSmall", "default", {{M, 18, 1, "0.000001"}}, "InitMotors",
                   "Invalid motor data in %1 on line  18"},
        ReaderCase{"MotorPark", "default", {{M, 19, 1, "99999"}}, "InitMotors", "Invalid motor data in %1 on line  19"},
        ReaderCase{"FixedElement", "alt", {{SC, 2, 1, "\"xx\""}}, "InitScalers",
                   "Bad fixed spectrometer element symbol on line  2 in %1"},
        ReaderCase{"FixedXray", "alt", {{SC, 3, 2, "\"kc\""}}, "InitScalers", "Bad fixed element xray symbol on line  3 in %1"},
        ReaderCase{"FlipFlag", "default", {{SC, 4, 1, "5"}}, "InitScalers", "Invalid crystal flip flag on line  4 in %1"},
        ReaderCase{"FlipPosition", "default", {{SC, 4, 2, "2"}, {SC, 5, 2, "0"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  5"},
        ReaderCase{"NumberOfCrystals", "default", {{SC, 6, 3, "7"}}, "InitScalers",
                   "Invalid number of crystals on scaler  3 on line  6 in %1"},
        ReaderCase{"CrystalName", "default", {{SC, 8, 2, "\"GARNET\""}}, "InitScalers",
                   "Crystal name GARNET, on line  8 in %1 does not match any crystal from %2", CR},
        ReaderCase{"Deadtime", "default", {{SC, 13, 1, "20"}}, "InitScalers", "Invalid scaler data values in %1 on line  13"},
        ReaderCase{"OffPeakDivisor", "default", {{SC, 14, 1, "10"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  14"},
        ReaderCase{"WavescanDivisor", "default", {{SC, 15, 2, "600"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  15"},
        ReaderCase{"PeakScanDivisor", "default", {{SC, 16, 3, "19"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  16"},
        ReaderCase{"WavescanPoints", "default", {{SC, 17, 4, "3"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  17"},
        ReaderCase{"ReservedCount", "default", {{SC, 18, 5, "60"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  18"},
        ReaderCase{"StartSmall", "default", {{SC, 19, 1, "10"}}, "InitScalers",
                   "Peaking start size is too small in %1 on line  19"},
        ReaderCase{"StartLarge", "default", {{SC, 19, 1, "1200"}}, "InitScalers",
                   "Peaking start size is too large in %1 on line  19"},
        ReaderCase{"StopZero", "default", {{SC, 20, 1, "0"}}, "InitScalers", "Invalid scaler data values in %1 on line  20"},
        ReaderCase{"StopAboveStart", "default", {{SC, 20, 2, "150"}}, "InitScalers",
                   "Peaking stop size is greater than or equal to peaking start size in %1 on line  20"},
        ReaderCase{"Cycles", "default", {{SC, 21, 1, "4"}}, "InitScalers", "Invalid scaler data values in %1 on line  21"},
        ReaderCase{"PeakToBackground", "default", {{SC, 22, 1, "1"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  22"},
        ReaderCase{"PeakCounts", "default", {{SC, 23, 1, "5"}}, "InitScalers", "Invalid scaler data values in %1 on line  23"},
        ReaderCase{"PhaBaseline", "default", {{SC, 24, 1, "0"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  24"},
        ReaderCase{"PhaBiasFactor", "default", {{SC, 31, 5, "0"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  31"},
        ReaderCase{"FixedPhaGain", "alt", {{SC, 26, 1, "-1"}}, "InitScalers", "Invalid scaler data values in %1 on line  26"},
        ReaderCase{"Rowland", "default", {{SC, 32, 1, "0"}}, "InitScalers", "Invalid scaler data values in %1 on line  32"},
        ReaderCase{"ChangeWait", "default", {{SC, 33, 1, "-2"}}, "InitScalers", "Invalid scaler data values in %1 on line  33"},
        ReaderCase{"IntegerDeadtime", "default", {{SC, 35, 1, "11"}}, "InitScalers",
                   "Invalid scaler data values in %1 on line  35"},
        ReaderCase{"DetectorLabels", "default", {{DE, 1, 2, "\"Spx\""}}, "InitDetectors",
                   "Invalid scaler labels in %1 (must be the same as those in %2)", SC},
        ReaderCase{"ScalerLabelChanged", "default", {{SC, 1, 3, "\"Sp9\""}}, "InitDetectors",
                   "Invalid scaler labels in %2 (must be the same as those in %1)", DE},
        ReaderCase{"SlitSizes", "default", {{DE, 2, 1, "13"}}, "InitDetectors", "Too many slit sizes defined in %1 on line  2"},
        ReaderCase{"SlitPositions", "default", {{DE, 15, 2, "13"}}, "InitDetectors",
                   "Too many slit positions defined in %1 on line  15"},
        ReaderCase{"DetectorModes", "default", {{DE, 28, 3, "20"}}, "InitDetectors",
                   "Too many detector modes defined in %1 on line  28"},
        ReaderCase{"Unused", "default", {{DE, 41, 4, "13"}}, "InitDetectors", "Too many unused defined in %1 on line  41"},
        ReaderCase{"ExchangeFlag", "default", {{DE, 54, 1, "3"}}, "InitDetectors",
                   "Invalid detector data values in %1 on line  54"},
        ReaderCase{"UnusedExchangeFlag", "default", {{DE, 57, 1, "-1"}}, "InitDetectors",
                   "Invalid detector data values in %1 on line  57"},
        ReaderCase{"ExchangePosition", "default", {{DE, 56, 2, "2"}, {DE, 60, 2, "99999"}}, "InitDetectors",
                   "Position out of range in %1 on line  60"},
        ReaderCase{"DefaultIndexRange", "default", {{DE, 66, 1, "3"}}, "InitDetectors",
                   "Detector default index out of range in %1 on line  66"},
        ReaderCase{"DefaultIndexNegative", "default", {{DE, 68, 5, "-1"}}, "InitDetectors",
                   "Invalid detector data values in %1 on line  68"},
        // Unexpected failures: files that end early, text where a number belongs,
        // numbers that do not fit, lines with too few values.
        ReaderCase{"MotorsTruncated", "default", {{M, 11, -1, ""}}, "InitMotors",
                   "Input past end of file in %1 on line  11", nullptr, Mb::Critical},
        ReaderCase{"MotorsNoCommentLine", "default", {{M, 20, -1, ""}}, "InitMotors",
                   "Input past end of file in %1 on line  20", nullptr, Mb::Critical},
        ReaderCase{"MotorsText", "default", {{M, 2, 3, "abc"}}, "InitMotors",
                   "Number expected instead of \"abc\" in %1 on line  2", nullptr, Mb::Critical},
        ReaderCase{"MotorsShortLine", "default", {{M, 2, 0, "  0 0 0"}}, "InitMotors", "Missing value in %1 on line  2",
                   nullptr, Mb::Critical},
        ReaderCase{"ScalersOverflow", "default", {{SC, 17, 1, "40000"}}, "InitScalers", "Overflow in %1 on line  17",
                   nullptr, Mb::Critical},
        ReaderCase{"ScalersHugeNumber", "default", {{SC, 13, 1, "1e45"}}, "InitScalers", "Overflow in %1 on line  13",
                   nullptr, Mb::Critical},
        ReaderCase{"ElementsTruncated", "default", {{EL, 60, -1, ""}}, "InitElements",
                   "Input past end of file in %1 on line  60", nullptr, Mb::Critical},
        ReaderCase{"ElementsText", "default", {{EL, 7, 6, "fourteen"}}, "InitElements",
                   "Number expected instead of \"fourteen\" in %1 on line  7", nullptr, Mb::Critical},
        ReaderCase{"DetectorsTruncated", "default", {{DE, 69, -1, ""}}, "InitDetectors",
                   "Input past end of file in %1 on line  69", nullptr, Mb::Critical}));

// Writes `lines` records of the form `i "X" charge`, each ending in CRLF. Every charge is 1 except
// on badLine, and a badLine of 0 leaves every line good.
void writeCharges(ProgramDir& p, int badLine, const char* badValue, int lines = 100)
{
    QByteArray text;
    for (int i = 1; i <= lines; ++i)
        text += QByteArray::number(i) + " \"X\" " + (i == badLine ? QByteArray(badValue) : QByteArray("1")) + "\r\n";
    p.write(QStringLiteral("CHARGES.DAT"), text);
}

// Each block uses its own ProgramDir, so the second start-up never sees the first one's files.
TEST(Charges, OutOfRangeAndTruncated)
{
    {
        ProgramDir p;
        writeCharges(p, 5, "11");
        const auto before = p.snapshot();
        EXPECT_FALSE(p.startup());
        expectEnded(p, before, QStringLiteral("InitCharges"),
                    QStringLiteral("Invalid charge data in ") + p.path(QStringLiteral("CHARGES.DAT")) +
                        QStringLiteral(" on line  5"),
                    Mb::Exclamation);
    }
    {
        ProgramDir p;
        writeCharges(p, 0, "", 50);
        const auto before = p.snapshot();
        EXPECT_FALSE(p.startup());
        expectEnded(p, before, QStringLiteral("InitCharges"),
                    QStringLiteral("Input past end of file in ") + p.path(QStringLiteral("CHARGES.DAT")) +
                        QStringLiteral(" on line  51"),
                    Mb::Critical);
    }
}

// Each description file is emptied in turn in a fresh folder. Only the path and the words " on
// line " are checked, because the exact line and message differ between readers.
TEST(DescFiles, EmptyFiles)
{
    const char* const files[] = {CR, EL, M, SC, DE};
    for (const char* f : files) {
        ProgramDir p;
        p.write(QString::fromLatin1(f), QByteArray());
        const auto before = p.snapshot();
        EXPECT_FALSE(p.startup()) << f;
        ASSERT_EQ(p.ui().prompts.size(), 1) << f;
        const QString text = p.ui().prompts[0].text;
        EXPECT_TRUE(text.contains(p.path(QString::fromLatin1(f)))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral(" on line "))) << text.toStdString();
        // Only the error file may change; this check does not allow for the debug log, since the
        // default configuration is used.
        EXPECT_EQ(cfgtest::changedFiles(before, p.snapshot()), "MIRANTEX.ERR");
    }
}

// Random contents must still give one prompt naming the damaged file and leave only the error file
// written.
TEST(DescFiles, RandomBytesGiveAMessageNamingTheFile)
{
    const char* const files[] = {CR, EL, M, SC, "CHARGES.DAT", DE};
    // A set seed makes every run use the same byte sequences, so a failure can be repeated.
    QRandomGenerator gen(20240611);
    for (const char* f : files) {
        for (int round = 0; round < 4; ++round) {
            ProgramDir p;
            // bounded(1, 4000) excludes its upper end, so lengths run from 1 to 3999 bytes.
            QByteArray junk(int(gen.bounded(1, 4000)), '\0');
            for (char& ch : junk) ch = char(gen.bounded(256));
            // With every '\n' turned into a blank, the whole content is one line, which exercises
            // reading a very long record.
            if (round == 1) junk.replace('\n', ' ');  // one very long line
            p.write(QString::fromLatin1(f), junk);
            const auto before = p.snapshot();
            // Start-up must fail in every round, whatever the bytes are.
            EXPECT_FALSE(p.startup()) << f << " round " << round;
            ASSERT_EQ(p.ui().prompts.size(), 1) << f;
            EXPECT_TRUE(p.ui().prompts[0].text.contains(p.path(QString::fromLatin1(f))))
                << p.ui().prompts[0].text.toStdString();
            EXPECT_EQ(cfgtest::changedFiles(before, p.snapshot()), "MIRANTEX.ERR");
        }
    }
}

TEST(DescFiles, VeryLongLines)
{
    {
        // A megabyte of blanks before the values and a megabyte of comment are fine.
        ProgramDir p;
        // Splitting on '\n' keeps any '\r' at the line ends, so the join below rebuilds the file
        // byte for byte apart from the edited line.
        QList<QByteArray> lines = p.read(QStringLiteral(M)).split('\n');
        lines[1] = QByteArray(1 << 20, ' ') + lines[1] + QByteArray(1 << 20, 'c');
        p.write(QStringLiteral(M), lines.join('\n'));
        EXPECT_TRUE(p.startup());
        EXPECT_TRUE(p.ui().prompts.isEmpty());
    }
    {
        // A number of 200000 digits does not fit.
        ProgramDir p;
        p.replaceValue(QStringLiteral(M), 3, 1, "9" + QByteArray(200000, '0'));
        EXPECT_FALSE(p.startup());
        ASSERT_EQ(p.ui().prompts.size(), 1);
        EXPECT_EQ(p.ui().prompts[0].text,
                  QStringLiteral("Overflow in ") + p.path(QStringLiteral(M)) + QStringLiteral(" on line  3"));
    }
}

// ---------------------------------------------------------------------------
// Values accepted and the replacements made while reading.

TEST(DescFiles, AcceptedValuesAndReplacements)
{
    // Every edit here is accepted. Start-up must succeed, and the values stored in the model show
    // what was replaced while reading.
    ProgramDir p;
    p.replaceValue(QStringLiteral(EL), 14, 2, "\"SI\"");       // symbols equal ignoring case
    p.replaceValue(QStringLiteral(M), 18, 6, "0");             // X motor: 0 becomes 0.002
    p.replaceValue(QStringLiteral(M), 18, 9, "0.5");           // W motor: any tolerance
    p.replaceValue(QStringLiteral(M), 19, 9, "720");           // W motor: park outside its limits
    p.replaceValue(QStringLiteral(M), 2, 1, "0");              // motor 1 spans 0..60000, r = 10
    p.replaceValue(QStringLiteral(M), 3, 1, "60000");
    p.replaceValue(QStringLiteral(SC), 19, 1, "10");           // start size r
    p.replaceValue(QStringLiteral(SC), 20, 1, "5");
    p.replaceValue(QStringLiteral(SC), 19, 2, "1133");         // start size 100 r of 20000..88000
    p.replaceValue(QStringLiteral(SC), 13, 1, "2");            // deadtime 2 microseconds
    p.replaceValue(QStringLiteral(SC), 13, 2, "2.5");          // integer deadtime 0 -> 2 (half to even)
    p.replaceValue(QStringLiteral(SC), 34, 1, "-3");           // reserved value -> 400
    p.replaceValue(QStringLiteral(SC), 33, 2, "-1");           // no wait
    // On failure the last prompt text is printed, which names the value that was refused.
    ASSERT_TRUE(p.startup()) << p.ui().lastText().toStdString();
    const Model& m = p.c().model;
    // The symbol differs from the expected one only in case and is stored exactly as written.
    EXPECT_EQ(m.elements[14].symbol, QStringLiteral("SI"));
    EXPECT_FLOAT_EQ(m.motors[6].relativeTolerance, 0.002f);
    EXPECT_FLOAT_EQ(m.motors[9].relativeTolerance, 0.5f);
    EXPECT_FLOAT_EQ(m.motors[9].parkPosition, 720.0f);
    EXPECT_FLOAT_EQ(m.motors[1].parkPosition, 60000.0f);   // 0: the high limit of a spectrometer
    EXPECT_FLOAT_EQ(m.motors[6].parkPosition, 50.0f);      // 0: the middle of a stage axis
    EXPECT_FLOAT_EQ(m.scalers[1].peakingStartSize, 10.0f);
    // The 2 in the file is in microseconds and is stored in seconds.
    EXPECT_FLOAT_EQ(m.scalers[1].deadtime, 0.000002f);
    // Scaler 1's deadtime of 2 gives 2, and scaler 2's 2.5 also gives 2, because halves go to the
    // even integer.
    EXPECT_EQ(m.scalers[1].integerDeadtime, 2);
    EXPECT_EQ(m.scalers[2].integerDeadtime, 2);
    // The negative value -3 read for scaler 1 is stored as 400.
    EXPECT_FLOAT_EQ(m.scalers[1].reservedValue, 400.0f);
    // A wait of -1 is kept as it is, not replaced.
    EXPECT_FLOAT_EQ(m.scalers[2].crystalChangeWait, -1.0f);
}

// Crystals 7 to 40 are appended to the shipped six, then a 41st record that fails every check.
// Start-up still succeeds, because reading stops after 40 crystals.
TEST(DescFiles, FortyFirstCrystalIsNeverRead)
{
    ProgramDir p;
    QByteArray text = p.read(QStringLiteral(CR));
    for (int i = 7; i <= 40; ++i) text += "\"C" + QByteArray::number(i) + "\" 10.0 0.0 \"fe\" \"ka\"\n";
    text += "\"BAD\" 0.0 -1 \"fe\" \"qq\"\n";
    p.write(QStringLiteral(CR), text);
    EXPECT_TRUE(p.startup()) << p.ui().lastText().toStdString();
    EXPECT_EQ(p.c().model.numberOfCrystalTypes, 40);
    // Crystal slots are used from index 1, so index 40 holds the last crystal read.
    EXPECT_EQ(p.c().model.crystals[40].name, QStringLiteral("C40"));
}

// The appended record has an empty name, a 2d of 0 and k of -5, yet it is accepted without checks
// and counted, taking the count from six to seven.
TEST(DescFiles, BlankCrystalNameIsKeptWithoutChecks)
{
    ProgramDir p;
    p.write(QStringLiteral(CR), p.read(QStringLiteral(CR)) + "\"\" 0 -5 \"\" \"\"\n");
    EXPECT_TRUE(p.startup()) << p.ui().lastText().toStdString();
    EXPECT_EQ(p.c().model.numberOfCrystalTypes, 7);
}

// Removing DETECTORS.DAT makes start-up write a default one and read it without any prompt. The
// file uses CRLF endings, which is why lines split on '\n' still end in '\r'.
TEST(Detectors, MissingFileIsCreatedThenRead)
{
    ProgramDir p;
    QFile::remove(p.path(QStringLiteral(DE)));
    ASSERT_TRUE(p.startup()) << p.ui().lastText().toStdString();
    EXPECT_TRUE(p.ui().prompts.isEmpty());
    const QList<QByteArray> lines = p.read(QStringLiteral(DE)).split('\n');
    // At least 69 lines are needed, because index 68 is read below.
    ASSERT_GE(lines.size(), 69);
    EXPECT_EQ(lines[0].trimmed(), QByteArray("\"Sp1\"   \"Sp2\"   \"Sp3\"   \"Sp4\"   \"Sp5\"        \"Scaler Labels\""));
    EXPECT_EQ(lines[2], QByteArray("      \"\"      \"\"      \"\"      \"\"      \"\"        \"Slit Size Strings [1]\"\r"));
    EXPECT_TRUE(lines[53].endsWith("\"Slit Size Exchange Flags [0=none, 1=any position, 2=at position]\"\r"));
    EXPECT_TRUE(lines[68].startsWith("       1       1"));
    // The default file defines no options, so each of the three detector kinds has a count of 0
    // for all five scalers.
    for (int s = 1; s <= 5; ++s)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p.c().model.scalers[s].detector[k].count, 0);
    // The next start reads the file it wrote, without writing it again.
    const QByteArray written = p.read(QStringLiteral(DE));
    // A second folder starts from the written bytes, and start-up must leave them unchanged,
    // showing the default file reads back as written.
    ProgramDir q;
    q.write(QStringLiteral(DE), written);
    EXPECT_TRUE(q.startup());
    EXPECT_EQ(q.read(QStringLiteral(DE)), written);
}

// Scaler 2 of the shipped file has two slit sizes, named in options[2] and options[3].
TEST(Detectors, OptionsOfTheShippedFile)
{
    ProgramDir p;
    ASSERT_TRUE(p.startup());
    const DetectorKind& slits = p.c().model.scalers[2].detector[DetSlitSize];
    EXPECT_EQ(slits.count, 2);
    EXPECT_EQ(slits.options[2], QStringLiteral("Wide"));
    EXPECT_EQ(slits.options[3], QStringLiteral(" "));  // blank stored as one space
    EXPECT_EQ(slits.defaultIndex, 2);
    // The mode name with blanks around it still finds index 2 for scaler 3.
    EXPECT_EQ(MiscGetDetectorModeIndex(p.c(), 3, QStringLiteral(" differential ")), 2);
}

// With no CHARGES.DAT, start-up writes one from each element's oxide. The charge is 2 × oxygens ÷
// cations, so SiO2 gives 2 × 2 ÷ 1 = 4 and Al2O3 gives 2 × 3 ÷ 2 = 3.
TEST(Charges, CreatedFromTheDefaultOxides)
{
    ProgramDir p;
    ASSERT_TRUE(p.startup());
    const Model& m = p.c().model;
    auto charge = [&](const char* sym) { return m.elements[MiscElementToNumber(p.c(), QString::fromLatin1(sym))].charge; };
    EXPECT_FLOAT_EQ(charge("Si"), 4);   // SiO2
    EXPECT_FLOAT_EQ(charge("Al"), 3);   // Al2O3
    EXPECT_FLOAT_EQ(charge("Na"), 1);   // Na2O
    EXPECT_FLOAT_EQ(charge("N"), 5);    // N2O5
    EXPECT_FLOAT_EQ(charge("Cl"), -1);  // no oxide
    EXPECT_FLOAT_EQ(charge("O"), -2);
    EXPECT_FLOAT_EQ(charge("Ar"), 0);
    EXPECT_FLOAT_EQ(charge("Rn"), 0);
    const QList<QByteArray> lines = p.read(QStringLiteral("CHARGES.DAT")).split('\n');
    EXPECT_EQ(lines[13].simplified(), QByteArray("14 \"Si\" 4"));
}

// Runs InitChargesCreate and then InitCharges directly on a small model, without a program folder,
// so the rounding can be checked on chosen ratios.
TEST(Charges, DefaultChargeRoundsHalvesToEven)
{
    TestBench b;
    FillSmallModel(b.c());
    b.c().model.elements[26].cations = 3;
    // 2 × 4 ÷ 3 = 8/3, about 2.67, which rounds to 3.
    b.c().model.elements[26].oxygens = 4;   // 8/3 -> 3
    b.c().model.elements[27].cations = 4;
    b.c().model.elements[27].oxygens = 3;   // 6/4 = 1.5 -> 2
    b.c().model.elements[28].cations = 4;
    // 2 × 5 ÷ 4 = 2.5, which is a half, so it goes to the even 2.
    b.c().model.elements[28].oxygens = 5;   // 10/4 = 2.5 -> 2
    InitChargesCreate(b.c());
    ASSERT_FALSE(b.c().ierror);
    InitCharges(b.c());
    ASSERT_FALSE(b.c().ierror);
    EXPECT_FLOAT_EQ(b.c().model.elements[26].charge, 3);
    EXPECT_FLOAT_EQ(b.c().model.elements[27].charge, 2);
    EXPECT_FLOAT_EQ(b.c().model.elements[28].charge, 2);
    // Element 1 is left as FillSmallModel sets it and must come out at -1.
    EXPECT_FLOAT_EQ(b.c().model.elements[1].charge, -1);
}

// The string is split at commas, fields are not trimmed, and the result has exactly the count
// given.
TEST(Parse, SplitAtCommas)
{
    TestBench b;
    QStringList s;
    // "a, b,,c" with a count of 3 keeps "a", " b" with its blank, and the empty third field, and
    // drops "c".
    InitParseStringToString(b.c(), QStringLiteral("a, b,,c"), 3, s);
    EXPECT_EQ(s, QStringList({"a", " b", ""}));
    // "one" with a count of 2 pads the missing field with an empty string.
    InitParseStringToString(b.c(), QStringLiteral("one"), 2, s);
    EXPECT_EQ(s, QStringList({"one", ""}));
    QVector<float> r;
    // A field that is not a number becomes 0, and "2e1x" gives 20 from its leading number. Neither
    // case sets the error flag.
    InitParseStringToReal(b.c(), QStringLiteral("1.5,abc, 2e1x,-.5"), 4, r);
    EXPECT_EQ(r, QVector<float>({1.5f, 0.0f, 20.0f, -0.5f}));
    EXPECT_FALSE(b.c().ierror);
    // An empty string sets the error flag and raises a prompt titled with the function name.
    InitParseStringToReal(b.c(), QString(), 1, r);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Empty string"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("InitParseStringToReal"));
    // A count of 0 is refused with its own message, before any splitting.
    InitParseStringToString(b.c(), QStringLiteral("x"), 0, s);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Array count is less than one"));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("InitParseStringToString"));
}

// The alt configuration has two fixed spectrometers, five motors with X as motor 4, and debug mode
// on, which echoes each configuration to the log.
TEST(AltConfig, FixedSpectrometersTwoAxesAndDebugEcho)
{
    ProgramDir p(cfgtest::testConfigDir(QStringLiteral("alt")));
    ASSERT_TRUE(p.startup()) << p.ui().lastText().toStdString();
    EXPECT_TRUE(p.ui().prompts.isEmpty());
    const Model& m = p.c().model;
    EXPECT_EQ(m.numberOfScalers(), 5);
    EXPECT_EQ(m.numberOfMotors(), 5);
    EXPECT_EQ(m.xMotor, 4);
    // The fixed element is kept as "fe", exactly as written.
    EXPECT_EQ(m.scalers[1].fixedElement, QStringLiteral("fe"));
    EXPECT_EQ(m.scalers[2].fixedXray, QStringLiteral("KA"));
    EXPECT_EQ(m.scalers[3].crystals[2], QStringLiteral("LDE1"));
    // Motor 1 has the relative tolerance 0.002.
    EXPECT_FLOAT_EQ(m.motors[1].relativeTolerance, 0.002f);
    EXPECT_FLOAT_EQ(m.motors[4].parkPosition, 0.0f);
    EXPECT_TRUE(p.c().flags.debugMode);
    const QString log = p.bench.logText();
    EXPECT_TRUE(log.contains(QStringLiteral("\r\n\r\nMotors Configuration Information:\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("   Spec1   Spec2   Spec3       X       Y  \"Motor Labels\"\r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Scalers Configuration Information:")));
    EXPECT_TRUE(log.contains(QStringLiteral("Detectors Configuration Information:")));
    // The log shows the low limits with their own number format, for example "80.0000" and
    // "-20000.".
    EXPECT_TRUE(log.contains(QStringLiteral(" 80.0000 80.0000 80.0000 -20000. -20000.  \"Low Limits")));
    // DETECTORS.DAT was missing and is written with this configuration's labels.
    EXPECT_TRUE(p.read(QStringLiteral(DE)).startsWith("  \"Fix1\"  \"Fix2\" \"Spec1\" \"Spec2\" \"Spec3\""));
}

}  // namespace
