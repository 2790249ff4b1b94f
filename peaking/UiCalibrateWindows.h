#pragma once
// The window hooks of the multiple-peak calibration: the automation confirm
// window of a run and the chart of the fit. Every other hook is passed on to
// the hooks installed before these.
#include "shell/Windows.h"

#include <QPointer>
#include <memory>

class Context;
class FormCALPLOT;

class CalibrateWindows : public ForwardingWindows {
public:
    CalibrateWindows(Context& c, std::shared_ptr<IWindows> next);
    ~CalibrateWindows() override;
    FormCALPLOT* plot() const;

    bool automateConfirm(const QString& label) override;
    void showCalibrationPlot(const CalibrationPlot& plot) override;

private:
    Context& c_;
    QPointer<FormCALPLOT> plot_;
};
