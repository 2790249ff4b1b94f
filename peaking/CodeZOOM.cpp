/*
 * Turns a dragged rectangle into new axis ranges, each axis alike: ends sorted, near-equal ends
 * ignored, a negative minimum clipped to zero unless allowed.
 */
#include "peaking/CodeZOOM.h"

#include "config/CodeMISC.h"

#include <algorithm>

void ZoomApply(double pressX, double pressY, double releaseX, double releaseY, bool allowNegative, ZoomAxes& a)
{
    auto axis = [&](double from, double to, double& min, double& max, bool& user) {
        double lo = std::min(from, to);
        const double hi = std::max(from, to);
        if (MiscDifferenceIsSmall(lo, hi, 0.00001)) return;
        if (lo < 0.0 && !allowNegative) lo = 0.0;
        // Clipping can leave no span: a drag from -5 to -1 gives 0 and -1, and the axis keeps its
        // range.
        if (!(lo < hi)) return;
        min = lo;
        max = hi;
        user = true;
    };
    axis(pressX, releaseX, a.xMin, a.xMax, a.xUser);
    axis(releaseY, pressY, a.yMin, a.yMax, a.yUser);
}
