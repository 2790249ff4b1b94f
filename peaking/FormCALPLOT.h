#pragma once
// The chart of a multiple-peak calibration fit, beside the coefficients in
// the log: one chart per calibrated spectrometer with the measured offsets
// (theoretical - measured) against the measured position and the fitted
// curve, so that a bad point is seen before the coefficients are saved.
#include "peaking/CalibrateState.h"

#include "shell/UiCharts.h"

class Context;
class QChartView;
class QGridLayout;
class QLabel;

class FormCALPLOT : public UiChartGridWindow {
    Q_OBJECT
public:
    explicit FormCALPLOT(Context& c, QWidget* parent = nullptr);
    void load(const CalibrationPlot& plot);
};

// The fitted offset at a position: a0 + a1·x + a2·x².
double WaveCalibrateOffsetAt(const std::array<float, 3>& a, double x);
