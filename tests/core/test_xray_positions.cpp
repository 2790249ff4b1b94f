// Spectrometer position conversions.
#include "XrayTestData.h"
#include "config/CodeMISC.h"
#include "xray/CodeXRAY.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

// Two tunable spectrometers (motors 1 and 2, limits 10000..90000), crystals
// TAP, PET and LIF (LIF, row 3, the reference), and an XLINE.DAT in which iron
// has Ka 6400 eV and Kb 7058 eV and nothing else has data.
struct PositionBench : TestBench {
    PositionBench()
    {
        FillXrayModel(c());
        write(QStringLiteral("XLINE.DAT"), ElementDataFile({{26, {6400.0f, 7058.0f, 0, 0, 0, 0}}}));
    }
};


TEST(XrayGetKevLambda, EnergyAndWavelength)
{
    PositionBench b;
    QString line = QStringLiteral("ka");
    float kev = 0, lambda = 0;
    XrayGetKevLambda(b.c(), QStringLiteral(" FE "), line, kev, lambda);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_FLOAT_EQ(kev, 6.4f);
    EXPECT_NEAR(lambda, 1.937272, 1e-6);
}

TEST(XrayGetKevLambda, BlankLineBecomesTheDefaultAndTheCallerSeesIt)
{
    PositionBench b;
    b.c().model.elements[26].xray = QStringLiteral("kb");
    QString line = QStringLiteral("  ");
    float kev = 0, lambda = 0;
    XrayGetKevLambda(b.c(), QStringLiteral("Fe"), line, kev, lambda);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(line, QStringLiteral("kb"));
    EXPECT_FLOAT_EQ(kev, 7.058f);

    // The replacement stays even when the lookup then fails.
    b.c().model.elements[26].xray = QStringLiteral("la");
    line.clear();
    XrayGetKevLambda(b.c(), QStringLiteral("Fe"), line, kev, lambda);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(line, QStringLiteral("la"));
}

TEST(XrayGetKevLambda, Refusals)
{
    PositionBench b;
    struct Case {
        const char* element;
        const char* line;
        QString message;
    } cases[] = {
        {"Xx", "ka", QStringLiteral("Invalid element symbol")},
        {"Fe", "kc", QStringLiteral("Invalid xray symbol")},
        {"Fe", "ma", QStringLiteral("No x-ray data found in ") + b.path(QStringLiteral("XLINE.DAT")) +
                         QStringLiteral(" for Fe ma")},
    };
    for (const Case& k : cases) {
        QString line = QString::fromLatin1(k.line);
        float kev = 1, lambda = 1;
        XrayGetKevLambda(b.c(), QString::fromLatin1(k.element), line, kev, lambda);
        EXPECT_TRUE(b.c().ierror) << k.element << k.line;
        EXPECT_EQ(b.ui().lastText(), k.message);
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayGetKevLambda"));
        EXPECT_EQ(b.ui().prompts.last().style, Mb::Exclamation);
        EXPECT_EQ(kev, 0.0f);
        EXPECT_EQ(lambda, 0.0f);
    }
}

TEST(XrayGetKevLambda, MissingAndTruncatedFile)
{
    PositionBench b;
    QString line = QStringLiteral("ka");
    float kev, lambda;
    // Iron is record 28: a file of 27 records does not reach it.
    b.write(QStringLiteral("XLINE.DAT"), ElementDataFile({{20, {3690.0f}}}, 27));
    XrayGetKevLambda(b.c(), QStringLiteral("Fe"), line, kev, lambda);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().prompts.last().style, Mb::Critical);
    EXPECT_TRUE(b.ui().lastText().contains(QStringLiteral("beyond the end of ") + b.path(QStringLiteral("XLINE.DAT"))));
    XrayGetKevLambda(b.c(), QStringLiteral("Ca"), line, kev, lambda);  // record 22 is there
    EXPECT_FALSE(b.c().ierror);
    EXPECT_FLOAT_EQ(kev, 3.69f);

    QFile::remove(b.path(QStringLiteral("XLINE.DAT")));
    XrayGetKevLambda(b.c(), QStringLiteral("Fe"), line, kev, lambda);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_TRUE(b.ui().lastText().startsWith(QStringLiteral("Unable to open ") + b.path(QStringLiteral("XLINE.DAT"))));
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayGetKevLambda"));
}

TEST(XrayCalculatePositions, WavelengthToPosition)
{
    PositionBench b;
    Context& c = b.c();
    c.model.motors[1].unitConversion = 0.00001f;
    QString line = QStringLiteral("ka");
    float kev, lambda;
    XrayGetKevLambda(c, QStringLiteral("Fe"), line, kev, lambda);
    // A crystal of the reference 2d with K = 0.
    const float p = XrayCalculatePositions(c, 0, 1, 1, c.model.crystals[3].twoD, 0.0f, lambda);
    EXPECT_FALSE(c.ierror);
    EXPECT_NEAR(p, 193727.2, 0.05);
    // Another crystal: position scales with reference 2d / (2d (1 - K)).
    const float q = XrayCalculatePositions(c, 0, 1, 1, 8.742f, 0.000144f, lambda);
    EXPECT_NEAR(q, 193727.2 * 4.0267 / (8.742 * (1 - 0.000144)), 0.05);
    // And back through the crystal factor.
    c.model.motors[1].crystal = QStringLiteral("pet");
    EXPECT_NEAR(XrayConvert(c, 1, q, 0.0f), lambda, 1e-6);
}

TEST(XrayCalculatePositions, ChecksInOrder)
{
    PositionBench b;
    struct Case {
        int mode, spectrometer, order;
        float twoD, position;
        const char* message;
    } cases[] = {
        {0, 0, 0, 0.0f, 0.0f, "No spectrometer number specified"},
        {0, 1, 0, 0.0f, 0.0f, "Lambda position is zero"},
        {3, 1, 0, 0.0f, 0.0f, "OnPos position is zero"},
        {1, 1, 0, 0.0f, 50000.0f, "Crystal order is zero"},
        {1, 1, 1, 0.0f, 50000.0f, "Crystal 2d is zero"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(XrayCalculatePositions(b.c(), k.mode, k.spectrometer, k.order, k.twoD, 0.0f, k.position), 0.0f);
        EXPECT_TRUE(b.c().ierror);
        EXPECT_EQ(b.ui().lastText(), QString::fromLatin1(k.message));
        EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("XrayCalculatePositions"));
    }
    // A spectrometer the table does not have is an error, not a wild read.
    XrayCalculatePositions(b.c(), 0, 5, 1, 4.0267f, 0.0f, 1.5f);
    EXPECT_TRUE(b.c().ierror);
    EXPECT_EQ(b.ui().prompts.last().style, Mb::Critical);
}

TEST(XrayCalculatePositions, SizeScaleDoublesAbove30)
{
    PositionBench b;
    Context& c = b.c();
    const float ref = c.model.crystals[3].twoD;
    const float at30 = XraySizeScale(c, 1, 30.0f, 50000.0f);
    const float above = XraySizeScale(c, 1, 30.01f, 50000.0f);
    EXPECT_FALSE(c.ierror);
    EXPECT_NEAR(at30, std::pow(30.0f / ref, 0.3333f) * std::sqrt(90000.0f / 50000.0f), 1e-4);
    EXPECT_NEAR(above / at30, 2.0 * std::pow(30.01 / 30.0, 0.3333), 1e-5);
    // The scale enters the sizes: mode 1 of a 30.01 crystal lies twice as far out, near enough.
    const float hi30 = XrayCalculatePositions(c, 1, 1, 1, 30.0f, 0.0f, 50000.0f) - 50000.0f;
    const float hiAbove = XrayCalculatePositions(c, 1, 1, 1, 30.01f, 0.0f, 50000.0f) - 50000.0f;
    EXPECT_NEAR(hi30, 80000.0f / c.model.scalers[1].offPeakDivisor * at30, 0.01);
    EXPECT_NEAR(hiAbove / hi30, 2.0, 0.001);
    // Peaking sizes are scaled and never clamped.
    c.model.scalers[1].peakingStartSize = 1e6f;
    EXPECT_NEAR(XrayCalculatePositions(c, 9, 1, 1, 30.0f, 0.0f, 50000.0f), 1e6f * at30, 1.0);
}

TEST(XrayCalculatePositions, ClampingAtTheLimits)
{
    // Exact arithmetic: 2d of the reference gives 1 before the root; limits
    // 100..400 and position 100 give sqrt(400 / 100) = 2.
    PositionBench b;
    Context& c = b.c();
    MotorRow& m = c.model.motors[1];
    m.lowLimit = 100.0f;
    m.highLimit = 400.0f;
    ScalerRow& s = c.model.scalers[1];
    const float ref = c.model.crystals[3].twoD;
    struct Case {
        int mode;
        float divisor;
        float position;
        float expected;
    } cases[] = {
        {1, 2.0f, 100.0f, 400.0f},   // 100 + 300 / 2 * 2 lands exactly on the high limit: kept
        {1, 1.5f, 100.0f, 400.0f},   // 100 + 300 / 1.5 * 2 = 500: the high limit
        {3, 1.5f, 100.0f, 400.0f},
        {5, 1.5f, 100.0f, 400.0f},
        {2, 3.0f, 400.0f, 300.0f},   // sqrt(400 / 400) = 1: 400 - 300 / 3 inside the limits
        {2, 1.0f, 100.0f, 100.0f},   // 100 - 300 * 2 below the low limit: the low limit
        {4, 1.0f, 100.0f, 100.0f},
        {6, 1.0f, 100.0f, 100.0f},
        {7, 1.0f, 100.0f, 399.4f},   // H - R / 500
        {8, 1.0f, 100.0f, 100.6f},   // L + R / 500
    };
    for (const Case& k : cases) {
        s.offPeakDivisor = s.wavescanDivisor = s.peakScanDivisor = k.divisor;
        const float r = XrayCalculatePositions(c, k.mode, 1, 1, ref, 0.0f, k.position);
        EXPECT_FALSE(c.ierror);
        EXPECT_FLOAT_EQ(r, k.expected) << "mode " << k.mode << " divisor " << k.divisor;
    }
    // A motor whose limit check is bypassed keeps any result.
    m.limitBypass = true;
    s.offPeakDivisor = 1.5f;
    EXPECT_FLOAT_EQ(XrayCalculatePositions(c, 1, 1, 1, ref, 0.0f, 100.0f), 500.0f);
}

TEST(XrayCalculatePositions, NegativeUnderTheRoot)
{
    PositionBench b;
    Context& c = b.c();
    c.model.motors[1].lowLimit = -100.0f;
    c.model.motors[1].highLimit = -50.0f;
    EXPECT_EQ(XrayCalculatePositions(c, 1, 1, 1, 8.742f, 0.0f, 10.0f), 0.0f);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Negative result prior to square root"));
    // The demonstration instrument reports the same fault under its own name.
    XraySizeScale(c, 1, 8.742f, 10.0f, QStringLiteral("DemoGetPositionFactor"));
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().prompts.last().title, QStringLiteral("DemoGetPositionFactor"));
}

TEST(XrayConvert, CurrentCrystal)
{
    PositionBench b;
    Context& c = b.c();
    MotorRow& m = c.model.motors[2];
    m.unitConversion = 0.0001f;
    m.crystal = QStringLiteral(" TAP");
    const float g = 0.0001f * 25.757f * 1.0f / 4.0267f;
    EXPECT_NEAR(XrayConvert(c, 2, 40000.0f, 10.0f), 40010.0f * g, 1e-4);
    EXPECT_NEAR(XrayCrystalFactor(c, 2, 25.757f, 0.0f), g, 1e-9);
    EXPECT_FALSE(c.ierror);

    // A crystal the table does not know: 0 without an error.
    m.crystal = QStringLiteral("ADP");
    EXPECT_EQ(XrayConvert(c, 2, 40000.0f, 0.0f), 0.0f);
    EXPECT_FALSE(c.ierror);
    EXPECT_TRUE(b.ui().prompts.isEmpty());

    EXPECT_EQ(XrayConvert(c, 3, 40000.0f, 0.0f), 0.0f);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Bad spectrometer number"));
    EXPECT_EQ(XrayConvert(c, 2, 0.0f, 0.0f), 0.0f);
    EXPECT_TRUE(c.ierror);
    EXPECT_EQ(b.ui().lastText(), QStringLiteral("Bad spectrometer position"));
}

TEST(XrayCalculateActualPosition, CalibrationCoefficients)
{
    PositionBench b;
    Context& c = b.c();
    ScalerRow& s = c.model.scalers[2];  // spectrometer 2
    s.numberOfCrystals = 3;
    s.crystals[3] = QStringLiteral("lif ");
    c.xray.coefficients[2][3][2] = {10.0f, 0.001f, 1e-8f};   // LIF at position 3, line la
    const float t = 40000.0f;
    const float corrected = t - (10.0f + 0.001f * t + 1e-8f * t * t);

    // Off: the theoretical position unchanged.
    EXPECT_EQ(XrayCalculateActualPosition(c, 2, 2, QStringLiteral("LIF"), t), t);
    c.settings.UseMultiplePeakCalibrationOffset = true;
    EXPECT_FLOAT_EQ(XrayCalculateActualPosition(c, 2, 2, QStringLiteral("LIF"), t), corrected);
    // The last mounted crystal of that name is the one; another line or crystal has zeros.
    EXPECT_EQ(XrayCalculateActualPosition(c, 0, 2, QStringLiteral("LIF"), t), t);
    EXPECT_EQ(XrayCalculateActualPosition(c, 2, 2, QStringLiteral("PET"), t), t);
    EXPECT_EQ(XrayCalculateActualPosition(c, 2, 2, QStringLiteral("TAP"), t), t);
    EXPECT_EQ(XrayCalculateActualPosition(c, 2, 5, QStringLiteral("LIF"), t), t);
    EXPECT_FALSE(c.ierror);
    // A line index outside the table: unchanged, with the error flag.
    EXPECT_EQ(XrayCalculateActualPosition(c, 6, 2, QStringLiteral("LIF"), t), t);
    EXPECT_TRUE(c.ierror);
}

TEST(XrayPlotConvert, LayoutArithmetic)
{
    struct Case {
        XrayPlotLayout chart;
        double x, y, xOut, yOut;
    } cases[] = {
        // axes through the origin
        {{10, -10, 5, -5, 200, -100, 100, 50}, 5, 2, 150, 30},
        // both axes above zero: shifted by the minimum
        {{20, 10, 4, 2, 100, 50, 0, 0}, 15, 3, 50, 25},
        // both axes below zero: shifted by the maximum
        {{-10, -20, -2, -4, 100, 50, 0, 0}, -15, -3, -50, -25},
    };
    for (const Case& k : cases) {
        double xo = -1, yo = -1;
        XrayPlotConvert(k.chart, k.x, k.y, xo, yo);
        EXPECT_DOUBLE_EQ(xo, k.xOut);
        EXPECT_DOUBLE_EQ(yo, k.yOut);
    }
    // Equal minimum and maximum on either axis leave the outputs as they were.
    double xo = 7, yo = 8;
    XrayPlotConvert({3, 3, 5, 0, 100, 100, 0, 0}, 1, 1, xo, yo);
    XrayPlotConvert({5, 0, 2, 2, 100, 100, 0, 0}, 1, 1, xo, yo);
    EXPECT_EQ(xo, 7);
    EXPECT_EQ(yo, 8);
}

}  // namespace
