#pragma once
// Zooming a chart by dragging a rectangle over it (the peak center plot, and
// the charts of wavescans and PHA scans): pressing the mouse button takes the
// new x minimum and y maximum, releasing it the new x maximum and y minimum.
struct ZoomAxes {
    double xMin = 0.0, xMax = 1.0;
    double yMin = 0.0, yMax = 1.0;
    bool xUser = false, yUser = false;  // user-set scaling (otherwise automatic)
};

// The axes after a drag from (pressX, pressY) to (releaseX, releaseY), in data
// coordinates. An axis whose new minimum and maximum are within a relative
// 0.00001 of each other keeps its range; a negative minimum becomes 0 unless
// negative values are allowed. A drag up or to the left zooms the same box.
void ZoomApply(double pressX, double pressY, double releaseX, double releaseY, bool allowNegative, ZoomAxes& axes);
