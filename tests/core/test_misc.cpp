/*
 * Unit tests of the shared helpers. They cover number formatting into fixed-width patterns,
 * cutting to significant digits, relative comparison, and lookups of crystals, elements and motor
 * limits in a small model. They also cover the delay that waits on a virtual clock and the
 * shortening of overlong words. A lookup that fails sets c.ierror and shows a message, whose text
 * the tests read back from the bench's recorded prompts.
 */
#include "TestSupport.h"
#include "config/CodeMISC.h"

#include <gtest/gtest.h>

namespace {

// One value and the exact text MiscAutoFormat must give for it. The cases sit on each boundary
// where the count of integer digits changes.
struct FormatCase {
    float value;
    const char* expected;
};

class AutoFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AutoFormat, MatchesPattern)
{
    EXPECT_EQ(MiscAutoFormat(GetParam().value).toStdString(), GetParam().expected);
}

// The field is eight characters wide, with a leading blank for values that are not negative. The
// leading zero is dropped below 1, so 0.5 gives " .500000". Decimals shrink as the integer part
// grows, and 100000 keeps only the point. 1234567 and -123456 fill all eight places, with no
// blank.
INSTANTIATE_TEST_SUITE_P(Boundaries, AutoFormat,
                         ::testing::Values(FormatCase{0.0f, " .000000"}, FormatCase{0.5f, " .500000"},
                                           FormatCase{1.0f, " 1.00000"}, FormatCase{9.5f, " 9.50000"},
                                           FormatCase{10.0f, " 10.0000"}, FormatCase{99.25f, " 99.2500"},
                                           FormatCase{100.0f, " 100.000"}, FormatCase{999.5f, " 999.500"},
                                           FormatCase{1000.0f, " 1000.00"}, FormatCase{9999.5f, " 9999.50"},
                                           FormatCase{10000.0f, " 10000.0"}, FormatCase{99999.5f, " 99999.5"},
                                           FormatCase{100000.0f, " 100000."}, FormatCase{1234567.0f, "1234567."},
                                           FormatCase{-0.5f, " -.50000"}, FormatCase{-1.0f, " -1.0000"},
                                           FormatCase{-9.5f, " -9.5000"}, FormatCase{-10.0f, " -10.000"},
                                           FormatCase{-100.0f, " -100.00"}, FormatCase{-999.5f, " -999.50"},
                                           FormatCase{-1000.0f, " -1000.0"}, FormatCase{-9999.5f, " -9999.5"},
                                           FormatCase{-10000.0f, " -10000."}, FormatCase{-123456.0f, "-123456."}));

TEST(AutoFormatI, RightAlignedInEight)
{
    // Integers are right-aligned in eight places: -32768 takes six and gets two blanks in front.
    EXPECT_EQ(MiscAutoFormatI(5), QStringLiteral("       5"));
    EXPECT_EQ(MiscAutoFormatI(-32768), QStringLiteral("  -32768"));
}

TEST(MiscStr, LeadingBlankWhenNotNegative)
{
    // The sign position holds a blank for values that are not negative, and 0.0 prints as " 0"
    // with no decimals.
    EXPECT_EQ(MiscStr(2), QStringLiteral(" 2"));
    EXPECT_EQ(MiscStr(-2), QStringLiteral("-2"));
    EXPECT_EQ(MiscStr(1.5f), QStringLiteral(" 1.5"));
    EXPECT_EQ(MiscStr(0.0), QStringLiteral(" 0"));
}

TEST(MiscFormat, ExplicitPatterns)
{
    // "#" places print no leading zero, so 0.5 gives ".50". The value is rounded to the pattern's
    // decimals, so 12.345 gives 12.35. A pattern ending in "." keeps the point, and one ending in
    // "0" rounds to a whole number, so 17.6 gives 18.
    EXPECT_EQ(MiscFormat(12.345, QStringLiteral("#####.00")), QStringLiteral("12.35"));
    EXPECT_EQ(MiscFormat(0.5, QStringLiteral("#####.00")), QStringLiteral(".50"));
    EXPECT_EQ(MiscFormat(1234.4, QStringLiteral("#######.")), QStringLiteral("1234."));
    EXPECT_EQ(MiscFormat(17.6, QStringLiteral("#######0")), QStringLiteral("18"));
}

TEST(SignificantDigits, CutNotRounded)
{
    // Ten significant digits are kept by cutting. 1.23456789019 becomes 1.234567890, and
    // -98765.432199 becomes -98765.43219, whose dropped 9 does not round it up.
    EXPECT_DOUBLE_EQ(MiscSetSignificantDigits(1.23456789019, 10), 1.234567890);
    EXPECT_DOUBLE_EQ(MiscSetSignificantDigits(-98765.432199, 10), -98765.43219);
    EXPECT_DOUBLE_EQ(MiscSetSignificantDigits(12.5, 10), 12.5);
}

TEST(DifferenceIsSmall, Cases)
{
    // Two zeros count as close, but 0 against 5 does not. 100 against 100.1 differ by 0.1 %,
    // within 0.002. 100 against 101 differ by 1 %, so the tolerance is relative.
    EXPECT_TRUE(MiscDifferenceIsSmall(0, 0, 0.1));
    EXPECT_FALSE(MiscDifferenceIsSmall(0, 5, 0.1));
    EXPECT_TRUE(MiscDifferenceIsSmall(100, 100.1, 0.002));
    EXPECT_FALSE(MiscDifferenceIsSmall(100, 101, 0.002));
}

TEST(Lookups, IposAndCrystalIndex)
{
    TestBench b;
    FillSmallModel(b.c(), 0, 2, 4);
    // The match ignores the blanks and the case of " pet ".
    EXPECT_EQ(IPOS1(3, QStringLiteral(" pet "), {"TAP", "PET", "LIF"}), 2);
    EXPECT_EQ(IPOS1(1, QStringLiteral("PET"), {"TAP", "PET", "LIF"}), 0);
    EXPECT_EQ(IPOS1(0, QStringLiteral("TAP"), {"TAP"}), 0);
    // Raising the crystal count to 3 lets the lookup reach index 3, where a lower-case LIF is
    // placed.
    b.c().model.scalers[1].numberOfCrystals = 3;
    b.c().model.scalers[1].crystals[3] = QStringLiteral("lif");
    EXPECT_EQ(MiscGetCrystalIndex(b.c(), 1, QStringLiteral("LIF")), 3);  // the later position wins
    EXPECT_EQ(MiscGetCrystalIndex(b.c(), 1, QStringLiteral("TAP")), 0);
    EXPECT_FALSE(b.c().ierror);
    // Scaler 7 is outside the small model, so the result is 0 with the error flag set. A 0 alone
    // cannot tell this failure from a crystal at index 0, as TAP shows.
    EXPECT_EQ(MiscGetCrystalIndex(b.c(), 7, QStringLiteral("LIF")), 0);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Invalid scaler number"));
}

TEST(Lookups, ElementAndCrystalParameters)
{
    TestBench b;
    FillSmallModel(b.c());
    // Blanks and case are ignored, so " fe" gives 26.
    EXPECT_EQ(MiscElementToNumber(b.c(), QStringLiteral(" fe")), 26);
    EXPECT_FALSE(b.c().ierror);
    EXPECT_EQ(MiscElementToNumber(b.c(), QStringLiteral("Xx")), 0);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Invalid element symbol"));
    auto p = MiscGetCrystalParameters(b.c(), QStringLiteral("pet"));
    EXPECT_FALSE(b.c().ierror);
    EXPECT_FLOAT_EQ(p.twoD, 8.742f);
    // The crystal file path only appears in the message text, and ADP is not in the small model's
    // crystal list.
    b.c().paths.crystals = QStringLiteral("/x/CRYSTALS.DAT");
    MiscGetCrystalParameters(b.c(), QStringLiteral("ADP"));
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Crystal name not found in crystal list from /x/CRYSTALS.DAT"));
}

TEST(Lookups, MotorInBounds)
{
    TestBench b;
    FillSmallModel(b.c(), 0, 2, 4);
    Context& c = b.c();
    // 10000 is in bounds and 9999 is not, so the low limit of motor 1 is inclusive.
    EXPECT_TRUE(MiscMotorInBounds(c, 1, 10000));
    EXPECT_FALSE(MiscMotorInBounds(c, 1, 9999));
    EXPECT_TRUE(MiscMotorInBounds(c, 0, -1e9f));
    // With limitBypass set, any position passes for that motor. Incremental moves rely on this to
    // go past a soft limit.
    c.model.motors[1].limitBypass = true;
    EXPECT_TRUE(MiscMotorInBounds(c, 1, 1));
    EXPECT_FALSE(c.ierror);
    // Motor 7 does not exist in the small model, so the error flag and message are set.
    MiscMotorInBounds(c, 7, 0);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Invalid motor number"));
}

TEST(Delay, VirtualTimeAndStopRequest)
{
    TestBench b;
    Context& c = b.c();
    const double t0 = c.clock().now();
    MiscDelay(c, 5.0);
    EXPECT_FALSE(c.ierror);
    // The virtual clock moves on by at least the five seconds asked, and by less than 0.1 s more.
    EXPECT_GE(c.clock().now() - t0, 5.0);
    EXPECT_LT(c.clock().now() - t0, 5.1);

    // An operator's stop during the wait ends it early with the error flag.
    int yields = 0;
    // The clock calls onYield at each wait step. The tenth call sets the stop request, which ends
    // the five-second wait within one second of virtual time.
    b.clock().onYield = [&] {
        if (++yields == 10) c.flags.stopRequest = true;
    };
    const double t1 = c.clock().now();
    MiscDelay(c, 5.0);
    EXPECT_TRUE(c.ierror);
    EXPECT_LT(c.clock().now() - t1, 1.0);
    MiscDelay2(c, 3);
    EXPECT_TRUE(c.ierror);
    MiscDelay(c, 0);  // zero seconds returns at once, error flag cleared
    EXPECT_FALSE(c.ierror);
}

TEST(CutLongWords, OnlyWordsLongerThanTheLimitAreCut)
{
    // A 100000-character word checks the cut on very large input.
    const QString huge(100000, QLatin1Char('x'));
    // Words of up to 64 characters, quotes included, are kept. A longer word keeps its first 64
    // characters, then "..." and its full length, 100002 for the x's with both quotes. Blanks and
    // tabs between words stay as they were.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {QStringLiteral("no motor \"Sp9\""), QStringLiteral("no motor \"Sp9\"")},
        {QStringLiteral("no motor \"") + QString(62, QLatin1Char('a')) + QStringLiteral("\""),  // 64: kept
         QStringLiteral("no motor \"") + QString(62, QLatin1Char('a')) + QStringLiteral("\"")},
        {QStringLiteral("no motor \"") + huge + QStringLiteral("\" here"),
         QStringLiteral("no motor \"") + QString(63, QLatin1Char('x')) + QStringLiteral("... (100002 characters) here")},
        {huge + QStringLiteral("\t ") + huge,
         QString(64, QLatin1Char('x')) + QStringLiteral("... (100000 characters)\t ") + QString(64, QLatin1Char('x')) +
             QStringLiteral("... (100000 characters)")},
        {QString(), QString()},
    };
    // Only the first 80 characters of a case reach a failure message, which keeps the
    // 100000-character inputs out of the output.
    for (const auto& k : cases) EXPECT_EQ(MiscCutLongWords(k.text), k.expected) << k.text.left(80).toStdString();
}

}  // namespace
