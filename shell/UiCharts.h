#pragma once
// Colours of plotted series: every series of a chart its own, readable on white.
#include <QColor>

// The colour of series number index (0, 1, ...): twelve distinct colours, then
// the same hues darker.
QColor UiSeriesColour(int index);
