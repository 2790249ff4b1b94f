// The INI reader's rules, on one file that exercises each of them.
#include "config/IniFile.h"

#include <gtest/gtest.h>

namespace {

const QByteArray kText =
    "\xEF\xBB\xBF"
    "; a comment line\r\n"
    "orphan=before any section\r\n"
    "[ General ]\r\n"
    "  KiloVolts  =  20  \r\n"
    "kilovolts=25\r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Mixed=\"x'\r\n"
    "Empty=\r\n"
    "NoEquals line\r\n"
    "Inline=5 ; not a comment\r\n"
    "Eq=a=b\r\n"
    "[general]\r\n"
    "Late=found only in a later section of the same name\r\n"
    "[Numbers]trailing text\r\n"
    "Plain=42\r\n"
    "Lead=  12abc\r\n"
    "Text=abc\r\n"
    "Neg=-5\r\n"
    "Pos=+7\r\n"
    "Hex=0x1F\r\n"
    "Big=99999999999\r\n"
    "Blank=   \r"
    "LoneCR=3\r"
    "Long=" + QByteArray(300, 'y') + "\n";

struct StringCase {
    const char* section;
    const char* key;
    const char* expected;  // nullptr: missing
};

class IniStrings : public ::testing::TestWithParam<StringCase> {};

TEST_P(IniStrings, Rule)
{
    const IniFile ini = IniFile::fromText(kText);
    QString v;
    const bool found = ini.find(QString::fromLatin1(GetParam().section), QString::fromLatin1(GetParam().key), &v);
    if (!GetParam().expected) {
        EXPECT_FALSE(found);
    } else {
        ASSERT_TRUE(found);
        EXPECT_EQ(v.toStdString(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IniStrings,
    ::testing::Values(StringCase{"General", "KiloVolts", "20"},         // blanks around key and value removed
                      StringCase{"GENERAL", "kilovolts", "20"},        // names without case; the first key wins
                      StringCase{" general ", " KILOVOLTS ", "20"},    // surrounding blanks of the names
                      StringCase{"General", "Quoted", "  padded  "},   // matching quotes removed, inside kept
                      StringCase{"General", "Single", "x"},
                      StringCase{"General", "Mixed", "\"x'"},          // unmatched quotes kept
                      StringCase{"General", "Empty", ""},              // present and empty
                      StringCase{"General", "NoEquals line", nullptr},  // a line without '=' is no key
                      StringCase{"General", "Inline", "5 ; not a comment"},
                      StringCase{"General", "Eq", "a=b"},              // split at the first '='
                      StringCase{"General", "Late", nullptr},          // the first matching section wins
                      StringCase{"General", "orphan", nullptr},        // keys before any section are ignored
                      StringCase{"Numbers", "Plain", "42"},            // text after ']' ignored, BOM skipped
                      StringCase{"Numbers", "LoneCR", "3"},            // a lone CR ends a line
                      StringCase{"Missing", "Plain", nullptr}));

TEST(IniFile, StringIsCutTo255Characters)
{
    const IniFile ini = IniFile::fromText(kText);
    EXPECT_EQ(ini.string(QStringLiteral("Numbers"), QStringLiteral("Long"), QString()).size(), 255);
    EXPECT_EQ(ini.string(QStringLiteral("Numbers"), QStringLiteral("Long"), QString(), 254).size(), 254);
    EXPECT_EQ(ini.string(QStringLiteral("Numbers"), QStringLiteral("Nope"), QStringLiteral("def")),
              QStringLiteral("def"));
}

struct IntCase {
    const char* key;
    qint64 expected;
};

class IniIntegers : public ::testing::TestWithParam<IntCase> {};

TEST_P(IniIntegers, Rule)
{
    const IniFile ini = IniFile::fromText(kText);
    EXPECT_EQ(ini.integer(QStringLiteral("Numbers"), QString::fromLatin1(GetParam().key), 77), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Rules, IniIntegers,
                         ::testing::Values(IntCase{"Plain", 42}, IntCase{"Lead", 12},  // leading digits
                                           IntCase{"Text", 0},                          // no number: 0
                                           IntCase{"Neg", -5}, IntCase{"Pos", 7}, IntCase{"Hex", 31},
                                           IntCase{"Blank", 77},     // present but empty: the default
                                           IntCase{"Missing", 77}));  // missing: the default

TEST(IniFile, IntegerFarOutside32BitsStaysOutside)
{
    const IniFile ini = IniFile::fromText(kText);
    EXPECT_GT(ini.integer(QStringLiteral("Numbers"), QStringLiteral("Big"), 0), qint64(INT32_MAX));
    EXPECT_GT(IniFile::parseInteger(QString(400, QLatin1Char('9'))), qint64(INT32_MAX));
    EXPECT_LT(IniFile::parseInteger(QStringLiteral("-") + QString(400, QLatin1Char('9'))), qint64(INT32_MIN));
}

TEST(IniFile, MissingFileIsReported)
{
    IniFile ini;
    EXPECT_FALSE(ini.load(QStringLiteral("/nonexistent/dir/MIRANTEX.INI")));
    EXPECT_FALSE(ini.exists());
}

}  // namespace
