#pragma once
// Least-squares polynomial fitting up to order 8 by the normal equations, and
// the linear-system solver with complete pivoting behind it. Used by the
// parabolic peak centering, the multiple-peak spectrometer calibration and the
// beam-current calibration of the HX column control.
//
// Lists are 1-based (index 0 unused), as the rest of the program numbers its
// tables: points x[1..n] and y[1..n], coefficients a[1..] constant first,
// y = a[1] + a[2]·x + a[3]·x² + ... Sums and the solution are formed in 64-bit
// floats and stored into the 32-bit coefficients at the end.
//
// Each routine clears the error flag on entry; a refusal is a warning titled
// with the routine's name and sets the error flag, and the coefficients then
// keep the values they had when it was detected.
#include <QVector>
#include <array>

class Context;

constexpr int FIT_MAX_COEFFICIENTS = 9;  // order 8

using FitCoefficients = std::array<float, FIT_MAX_COEFFICIENTS + 1>;   // 1-based
using FitVector = std::array<double, FIT_MAX_COEFFICIENTS + 1>;        // 1-based
using FitMatrix = std::array<FitVector, FIT_MAX_COEFFICIENTS + 1>;     // 1-based rows and columns

// Polynomial fit of the given order (0 to 9; lowered to points - 1 when there
// are too few points, and the caller sees the lowered order). One point gives
// the constant fit a[1] = y, a[2] = a[3] = 0. "No data points to fit",
// "Polynomial fit order is out of range".
void LeastSquares(Context& c, int& order, int points, const QVector<float>& x, const QVector<float>& y,
                  FitCoefficients& coefficients);

// The normal-equation fit with the given number of coefficients (limited to 9
// and to the number of points; the caller sees the limit). "No points to fit".
void LeastMathFit(Context& c, int& numberOfCoefficients, int points, const QVector<float>& x, const QVector<float>& y,
                  FitCoefficients& coefficients);

// Solves matrix · solution = rhs (n unknowns, n ≤ 9) by Gaussian elimination
// with complete pivoting. A matrix without a unique solution (a pivot that
// vanishes against the largest one, once every row and column is scaled to a
// unit diagonal) gives "Singular matrix" and no solution.
void LeastGauss(Context& c, int n, FitVector& solution, FitVector& rhs, FitMatrix& matrix);
