#pragma once
// The linear traverse: a straight line of equally spaced stage points between
// a start and a stop position, defined in the "Linear Traverse Parameters"
// window either by a number of points or by a step size in microns. Counting
// with Modes > Use Stage Traverse steps the stage along it (CountIncrementStageDo).
#include "positions/PositionState.h"

#include <array>

class Context;

// ---- arithmetic (no instrument) -------------------------------------------------------------
// Straight-line distance between two X, Y, Z points, in stage units.
double DigitizeTotalDistance(const std::array<float, 3>& start, const std::array<float, 3>& stop);
// Step-size mode over a distance of microns: points = integer part of
// microns / step + 1 and the fractional step left over (step 0: nothing).
void DigitizeFromStepSize(double microns, double stepSize, int& points, double& fractional);
// Number-of-points mode (points > 1): the step size and the fractional step
// left over (0 up to rounding).
void DigitizeFromPoints(double microns, int points, double& stepSize, double& fractional);

// ---- the window's routines ------------------------------------------------------------------
// Prepares the window: start and stop at the present stage position, the
// stored number of points and step size, the stored mode.
void DigitizeLoadTraverse(Context& c, TraverseView& view);
// "Update Start" (1) or "Update Stop" (2): the present X, Y, Z stage position.
void DigitizeGetPosition(Context& c, int which, TraverseView& view);
// After any start or stop change: the distances, then the dependent value of
// the enabled field (mode 1 step size, 2 number of points).
void DigitizeUpdateDistance(Context& c, int mode, TraverseView& view);
void DigitizeUpdateTraverse(Context& c, int mode, TraverseView& view);
// OK: checks and stores the traverse; false (warning shown, window stays open)
// when it is refused.
bool DigitizeSaveTraverse(Context& c, const TraverseView& view);
// The stored traverse, for the counting code.
TraverseDefinition DigitizeReturnTraverse(Context& c);
