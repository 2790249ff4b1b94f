#include "peaking/CodeFIT.h"

#include "shell/CodeIO.h"
#include "shell/Context.h"
#include "shell/Guarded.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The points must be there: lists are 1-based, so a list of n points has n + 1 entries.
void needPoints(const QVector<float>& x, const QVector<float>& y, int points)
{
    if (x.size() <= points || y.size() <= points) throw std::out_of_range("Fewer data points than the point count");
}

}  // namespace

void LeastSquares(Context& c, int& order, int points, const QVector<float>& x, const QVector<float>& y,
                  FitCoefficients& a)
{
    const QString routine = QStringLiteral("LeastSquares");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        if (points <= 0) return IOWarning(c, routine, QStringLiteral("No data points to fit"));
        if (order < 0 || order > FIT_MAX_COEFFICIENTS)
            return IOWarning(c, routine, QStringLiteral("Polynomial fit order is out of range"));
        needPoints(x, y, points);
        if (order > points - 1) order = points - 1;
        if (points > 1) {
            int n = order + 1;
            LeastMathFit(c, n, points, x, y, a);
            return;
        }
        a[1] = y[1];
        a[2] = 0.0f;
        a[3] = 0.0f;
    });
}

void LeastMathFit(Context& c, int& n, int points, const QVector<float>& x, const QVector<float>& y,
                  FitCoefficients& a)
{
    const QString routine = QStringLiteral("LeastMathFit");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        for (int i = 1; i <= std::min(n, FIT_MAX_COEFFICIENTS); ++i) a[size_t(i)] = 0.0f;
        n = std::min({n, FIT_MAX_COEFFICIENTS, std::max(points, 0)});
        if (points <= 0) return IOWarning(c, routine, QStringLiteral("No points to fit"));
        needPoints(x, y, points);
        if (points == 1) {
            a[1] = y[1];
            return;
        }
        if (n < 1) return;

        // Sums of powers: S(k) = Σ x^k for k = 0..2n-2, T(j) = Σ y·x^(j-1).
        std::array<double, 2 * FIT_MAX_COEFFICIENTS> s{};
        FitVector t{};
        for (int i = 1; i <= points; ++i) {
            const double xi = x[i];
            const double yi = y[i];
            double p = 1.0;
            for (int k = 0; k <= 2 * n - 2; ++k) {
                s[size_t(k)] += p;
                if (k < n) t[size_t(k + 1)] += yi * p;
                p *= xi;
            }
        }
        FitMatrix m{};
        for (int j = 1; j <= n; ++j)
            for (int k = 1; k <= n; ++k) m[size_t(j)][size_t(k)] = s[size_t(j + k - 2)];
        FitVector solution{};
        LeastGauss(c, n, solution, t, m);
        if (c.ierror) return;
        for (int j = 1; j <= n; ++j) a[size_t(j)] = float(solution[size_t(j)]);
    });
}

void LeastGauss(Context& c, int n, FitVector& solution, FitVector& rhs, FitMatrix& matrix)
{
    const QString routine = QStringLiteral("LeastGauss");
    c.ierror = false;
    IOGuarded(c, routine, [&] {
        solution.fill(0.0);
        if (n < 1) return;
        if (n > FIT_MAX_COEFFICIENTS) throw std::out_of_range("More than 9 unknowns");

        // Every row and column scaled to a unit diagonal first, so that the
        // test for a vanishing pivot does not depend on the units of x (the
        // normal equations of spectrometer positions span 20 decades).
        Eigen::VectorXd scale(n);
        for (int i = 0; i < n; ++i) {
            const double d = std::fabs(matrix[size_t(i + 1)][size_t(i + 1)]);
            scale(i) = d > 0.0 && std::isfinite(d) ? 1.0 / std::sqrt(d) : 1.0;
        }
        Eigen::MatrixXd m(n, n);
        Eigen::VectorXd b(n);
        bool finite = true;
        for (int j = 0; j < n; ++j) {
            b(j) = rhs[size_t(j + 1)] * scale(j);
            for (int k = 0; k < n; ++k) m(j, k) = matrix[size_t(j + 1)][size_t(k + 1)] * scale(j) * scale(k);
            finite = finite && std::isfinite(b(j)) && m.row(j).allFinite();
        }
        // Elimination with complete pivoting: at each step the largest
        // remaining element is the pivot.
        const Eigen::FullPivLU<Eigen::MatrixXd> lu(m);
        if (!finite || !(lu.maxPivot() >= 1e-100) || !lu.isInvertible())
            return IOWarning(c, routine, QStringLiteral("Singular matrix"));
        const Eigen::VectorXd v = lu.solve(b);
        for (int i = 0; i < n; ++i) solution[size_t(i + 1)] = v(i) * scale(i);
    });
}
