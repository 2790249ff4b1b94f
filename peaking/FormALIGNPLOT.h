#pragma once
// The chart of an alignment run, beside its table in the log: one chart per
// spectrometer with the peak position (left axis) and the peak intensity
// (right axis) found at each stage Z position. Brought up to date after every
// point, so the operator can watch the run and read the best Z off it.
#include "peaking/PeakState.h"

#include "shell/UiCharts.h"

class Context;
class QChart;
class QChartView;
class QGridLayout;
class QLabel;

class FormALIGNPLOT : public UiChartGridWindow {
    Q_OBJECT
public:
    explicit FormALIGNPLOT(Context& c, QWidget* parent = nullptr);
    void load(const AlignPlot& plot);
};
