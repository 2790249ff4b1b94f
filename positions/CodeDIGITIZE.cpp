/*
 * Computes and stores the linear traverse behind the "Linear Traverse Parameters" window, whose
 * fields are texts in a TraverseView. Loading and "Update Start/Stop" fill start and stop from the
 * stage. Each change then runs the distance update, which in turn runs the traverse update to
 * derive the dependent field: the points from the step size (mode 1), or the step size from the
 * points (mode 2). Saving repeats that derivation on a copy, checks the result and writes it to
 * c.positions.traverse.
 */
#include "positions/CodeDIGITIZE.h"

#include "config/CodeMISC.h"
#include "motion/CodeMOVE.h"
#include "shell/CodeIO.h"
#include "shell/Context.h"

#include <algorithm>
#include <cmath>

namespace {

// Text that is not a finite number reads as 0, so a blank or mistyped field never fails here.
float textNumber(const QString& text)
{
    bool ok = false;
    const float v = text.trimmed().toFloat(&ok);
    return ok && std::isfinite(v) ? v : 0.0f;
}

QString shown(double v) { return MiscStr(float(v)).trimmed(); }

std::array<float, 3> point(const std::array<QString, 3>& texts)
{
    return {textNumber(texts[0]), textNumber(texts[1]), textNumber(texts[2])};
}

// Microns per stage unit: the X stage motor's unit conversion factor.
double micronsPerUnit(Context& c)
{
    const Model& md = c.model;
    // Without stage motors the factor is 1, so the micron distance equals the stage distance.
    return md.numberOfStageMotors > 0 ? double(md.motors[md.xMotor].unitConversion) : 1.0;
}

double micronDistance(Context& c, const TraverseView& view)
{
    return DigitizeTotalDistance(point(view.start), point(view.stop)) * micronsPerUnit(c);
}

// The present X, Y, Z stage position (axes the stage does not have: 0).
bool readStage(Context& c, std::array<float, 3>& xyz)
{
    std::array<float, 5> p{};
    MoveLoadStageArray(c, p);
    if (c.ierror) return false;
    // The stage array has X, Y and Z in slots 1 to 3.
    xyz = {p[1], p[2], p[3]};
    return true;
}

}  // namespace

// ============================================================================
// Arithmetic

double DigitizeTotalDistance(const std::array<float, 3>& start, const std::array<float, 3>& stop)
{
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double d = double(stop[i]) - double(start[i]);
        sum += d * d;
    }
    return std::sqrt(sum);
}

void DigitizeFromStepSize(double microns, double stepSize, int& points, double& fractional)
{
    if (stepSize == 0.0) return;
    const double steps = microns / stepSize;
    // Example: 5200 microns at a step of 500 gives 10.4 steps, so n is 10, the fractional part 0.4
    // and the points 11.
    const double n = std::floor(steps + 1e-9);  // 5000 / 500 is ten steps, not 9.999...
    fractional = std::max(0.0, steps - n);
    points = int(n) + 1;
}

void DigitizeFromPoints(double microns, int points, double& stepSize, double& fractional)
{
    if (points <= 1) return;
    stepSize = microns / double(points - 1);
    // Example: 1000 microns over 5 points gives a step of 250, and 1000 / 250 - 4 leaves a
    // fractional part of 0. A zero distance gives a step of 0, and the check then sets the
    // fractional part to 0 instead of dividing by zero.
    fractional = stepSize == 0.0 ? 0.0 : microns / stepSize - double(points - 1);
}

// ============================================================================
// The window's routines

void DigitizeLoadTraverse(Context& c, TraverseView& view)
{
    c.ierror = false;
    std::array<float, 3> here{};
    if (!readStage(c, here)) return;
    const TraverseDefinition& t = c.positions.traverse;
    for (int i = 0; i < 3; ++i) view.start[i] = view.stop[i] = shown(here[i]);
    view.stepMode = t.stepMode;
    view.points = QString::number(t.points);
    view.stepSize = shown(t.stepSize);
    // Step mode derives the points (mode 1); the other mode derives the step size (mode 2).
    DigitizeUpdateDistance(c, view.stepMode ? 1 : 2, view);
}

void DigitizeGetPosition(Context& c, int which, TraverseView& view)
{
    c.ierror = false;
    std::array<float, 3> here{};
    if (!readStage(c, here)) return;
    for (int i = 0; i < 3; ++i) (which == 1 ? view.start : view.stop)[i] = shown(here[i]);
    DigitizeUpdateDistance(c, view.stepMode ? 1 : 2, view);
}

void DigitizeUpdateDistance(Context& c, int mode, TraverseView& view)
{
    c.ierror = false;
    const double total = DigitizeTotalDistance(point(view.start), point(view.stop));
    view.totalDistance = shown(total);
    view.micronDistance = shown(total * micronsPerUnit(c));
    DigitizeUpdateTraverse(c, mode, view);
}

void DigitizeUpdateTraverse(Context& c, int mode, TraverseView& view)
{
    c.ierror = false;
    const double microns = micronDistance(c, view);
    double step = textNumber(view.stepSize);
    double fractional = 0.0;
    if (mode == 1) {
        // A zero step leaves every derived field as it was.
        if (step == 0.0) return;
        int points = 0;
        DigitizeFromStepSize(microns, step, points, fractional);
        view.points = QString::number(points);
    } else {
        const int points = int(std::lround(double(textNumber(view.points))));
        // The points text is rounded, so 3.6 counts as 4; fewer than two points leaves the step
        // and the remainders unchanged.
        if (points <= 1) return;
        DigitizeFromPoints(microns, points, step, fractional);
        view.stepSize = shown(step);
    }
    view.fractionalSteps = shown(fractional);
    // The leftover distance in microns is the fractional step count times the step size.
    view.micronsRemaining = shown(fractional * step);
}

bool DigitizeSaveTraverse(Context& c, const TraverseView& entered)
{
    const QString routine = QStringLiteral("DigitizeSaveTraverse");
    c.ierror = false;
    // The dependent value as the window shows it for the chosen mode.
    TraverseView view = entered;
    // The derivation is recomputed on a copy, so the stored points and step size agree with the
    // chosen mode even when the window's dependent field is out of date.
    DigitizeUpdateTraverse(c, view.stepMode ? 1 : 2, view);
    const std::array<float, 3> start = point(view.start);
    const std::array<float, 3> stop = point(view.stop);
    if (!(DigitizeTotalDistance(start, stop) > 0.0)) {
        IOWarning(c, routine, QStringLiteral("Traverse is zero distance in length"));
        return false;
    }
    const int points = int(std::lround(double(textNumber(view.points))));
    if (points < 2) {
        IOWarning(c, routine, QStringLiteral("Must have at least two points in a traverse"));
        return false;
    }
    TraverseDefinition t = c.positions.traverse;
    t.points = points;
    t.stepSize = textNumber(view.stepSize);
    t.start = start;
    t.stop = stop;
    // Increments are in stage units per step: a start X of 0, a stop X of 1 and 5 points give 0.25
    // per step.
    for (int i = 0; i < 3; ++i) t.increment[i] = (stop[i] - start[i]) / float(points - 1);
    // Increments too small to move the stage at all.
    if (t.increment[0] == 0.0f && t.increment[1] == 0.0f && t.increment[2] == 0.0f) {
        IOWarning(c, routine, QStringLiteral("Traverse is zero distance in length"));
        return false;
    }
    t.stepMode = view.stepMode;
    c.positions.traverse = t;
    return true;
}

TraverseDefinition DigitizeReturnTraverse(Context& c) { return c.positions.traverse; }
