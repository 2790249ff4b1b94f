// Least-squares polynomial fitting: exact polynomials come back to rounding,
// too few points lower the order, and a system without a unique solution is
// reported instead of being divided through.
#include "TestSupport.h"
#include "peaking/CodeFIT.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// 1-based lists of the points of a polynomial (coefficients constant first).
struct Points {
    QVector<float> x{0.0f}, y{0.0f};
    int n() const { return int(x.size()) - 1; }
    void add(double xv, double yv)
    {
        x << float(xv);
        y << float(yv);
    }
};

double polynomial(const std::vector<double>& a, double x)
{
    double v = 0.0;
    for (size_t i = a.size(); i-- > 0;) v = v * x + a[i];
    return v;
}

struct ExactCase {
    std::vector<double> coefficients;  // constant first
    double from, to;                   // x range
    int points;
};

class FitExact : public ::testing::TestWithParam<ExactCase> {};

// The fitted coefficients are those of the polynomial, to the rounding of the
// 32-bit points and results (relative 1e-5 of the largest term).
TEST_P(FitExact, RecoversThePolynomial)
{
    const ExactCase& e = GetParam();
    TestBench b;
    Points p;
    for (int i = 0; i < e.points; ++i) {
        // x values that are exact in 32 bits, so the data are exactly the polynomial's
        const double x = double(float(e.from + (e.to - e.from) * i / (e.points - 1)));
        p.add(x, polynomial(e.coefficients, x));
    }
    int order = int(e.coefficients.size()) - 1;
    const int asked = order;
    FitCoefficients a{};
    LeastSquares(b.c(), order, p.n(), p.x, p.y, a);
    ASSERT_FALSE(b.c().ierror) << b.ui().lastText().toStdString();
    EXPECT_EQ(order, asked);
    const double span = std::max(std::fabs(e.from), std::fabs(e.to));
    double largest = 0.0;
    for (size_t i = 0; i < e.coefficients.size(); ++i)
        largest = std::max(largest, std::fabs(e.coefficients[i]) * std::pow(span, double(i)));
    for (size_t i = 0; i < e.coefficients.size(); ++i) {
        const double term = std::pow(span, double(i));
        EXPECT_NEAR(a[i + 1] * term, e.coefficients[i] * term, 1e-5 * largest) << "order " << asked << " a" << i + 1;
    }
    // Nothing written past the fit's coefficients.
    for (size_t i = e.coefficients.size() + 1; i < a.size(); ++i) EXPECT_EQ(a[i], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FitExact,
    ::testing::Values(ExactCase{{3.0, -2.0}, -1, 1, 5},
                      ExactCase{{1.0, 0.0, 1.0}, 1, 3, 3},  // (1,2) (2,5) (3,10): a1 = 1, a2 = 0, a3 = 1
                      ExactCase{{0.5, -1.0, 2.0, 0.25}, -1, 1, 9},
                      ExactCase{{1.0, 2.0, -3.0, 0.5, 4.0}, -1, 1, 11},
                      ExactCase{{-2.0, 1.0, 0.0, 3.0, -1.0, 0.5}, -1, 1, 13},
                      ExactCase{{1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0}, -1, 1, 15},
                      ExactCase{{0.0, 1.0, 0.0, -2.0, 0.0, 1.5, 0.0, 0.75}, -1, 1, 17},
                      ExactCase{{2.0, 0.5, -4.0, 1.0, 3.0, -0.5, -2.0, 0.25, 1.0}, -1, 1, 21},
                      // a calibration offset over a spectrometer's travel, in its own units
                      ExactCase{{120.0, -3.5e-3, 2.0e-8}, 20000, 88000, 5},
                      // a parabola over a peak three steps wide, far from the origin
                      ExactCase{{-4.0e7, 2000.0, -0.025}, 39850, 40150, 3}));

TEST(Fit, TooFewPointsLowerTheOrderAndTheCallerSeesIt)
{
    TestBench b;
    Points p;
    p.add(1.0, 3.0);
    p.add(3.0, 7.0);
    int order = 2;
    FitCoefficients a{};
    a[3] = 99.0f;
    LeastSquares(b.c(), order, p.n(), p.x, p.y, a);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(order, 1);
    EXPECT_FLOAT_EQ(a[1], 1.0f);  // the straight line through both points
    EXPECT_FLOAT_EQ(a[2], 2.0f);
    EXPECT_EQ(a[3], 99.0f);       // beyond the lowered order nothing is written
}

TEST(Fit, OnePointGivesAConstant)
{
    TestBench b;
    Points p;
    p.add(5.0, 42.0);
    int order = 2;
    FitCoefficients a{};
    a.fill(7.0f);
    LeastSquares(b.c(), order, p.n(), p.x, p.y, a);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_EQ(order, 0);
    EXPECT_EQ(a[1], 42.0f);
    EXPECT_EQ(a[2], 0.0f);
    EXPECT_EQ(a[3], 0.0f);
}

struct RefusalCase {
    const char* name;
    std::vector<double> x, y;
    int order;
    const char* title;
    const char* text;
};

class FitRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refused fits: a warning titled with the routine that found the problem, the
// error flag, and no number made up (no division by a vanishing pivot).
TEST_P(FitRefusal, IsReportedNotDividedThrough)
{
    const RefusalCase& r = GetParam();
    TestBench b;
    Points p;
    for (size_t i = 0; i < r.x.size(); ++i) p.add(r.x[i], r.y[i]);
    int order = r.order;
    FitCoefficients a{};
    LeastSquares(b.c(), order, p.n(), p.x, p.y, a);
    EXPECT_TRUE(b.c().ierror);
    ASSERT_EQ(b.ui().prompts.size(), 1);
    EXPECT_EQ(b.ui().prompts[0].title, QString::fromLatin1(r.title));
    EXPECT_EQ(b.ui().prompts[0].text, QString::fromLatin1(r.text));
    for (float v : a) EXPECT_TRUE(std::isfinite(v) && v == 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitRefusal,
    ::testing::Values(RefusalCase{"no points", {}, {}, 1, "LeastSquares", "No data points to fit"},
                      RefusalCase{"order 10", {1, 2, 3}, {1, 2, 3}, 10, "LeastSquares", "Polynomial fit order is out of range"},
                      RefusalCase{"order -1", {1, 2, 3}, {1, 2, 3}, -1, "LeastSquares", "Polynomial fit order is out of range"},
                      RefusalCase{"same x, line", {2, 2}, {1, 5}, 1, "LeastGauss", "Singular matrix"},
                      // at spectrometer positions the rounding leaves a pivot of 1e-16 of the largest, not 0
                      RefusalCase{"same x, positions", {45123.4, 45123.4, 45123.4}, {10, 12, 11}, 1, "LeastGauss",
                                  "Singular matrix"},
                      // three points, but only two distinct positions, for a parabola
                      RefusalCase{"two distinct x, parabola", {40000, 40150, 40150}, {5, 9, 8}, 2, "LeastGauss",
                                  "Singular matrix"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) {
        std::string n = i.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// The solver on its own: a system that needs row and column exchanges.
TEST(Fit, GaussSolvesWithCompletePivoting)
{
    TestBench b;
    FitMatrix m{};
    FitVector rhs{}, x{};
    // 0·a + 2·b + 1·c = 7 ; 1·a + 0·b + 0·c = 1 ; 3·a + 1·b + 10·c = 35  ->  a = 1, b = 2, c = 3
    m[1] = {0, 0, 2, 1};
    m[2] = {0, 1, 0, 0};
    m[3] = {0, 3, 1, 10};
    rhs = {0, 7, 1, 35};
    LeastGauss(b.c(), 3, x, rhs, m);
    ASSERT_FALSE(b.c().ierror);
    EXPECT_NEAR(x[1], 1.0, 1e-12);
    EXPECT_NEAR(x[2], 2.0, 1e-12);
    EXPECT_NEAR(x[3], 3.0, 1e-12);
}

}  // namespace
