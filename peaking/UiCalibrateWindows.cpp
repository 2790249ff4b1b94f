#include "peaking/UiCalibrateWindows.h"

#include "peaking/FormAUTOCONFIRM.h"
#include "peaking/FormCALPLOT.h"
#include "shell/Context.h"

#include <QApplication>

CalibrateWindows::CalibrateWindows(Context& c, std::shared_ptr<IWindows> next) : ForwardingWindows(std::move(next)), c_(c)
{
}

CalibrateWindows::~CalibrateWindows()
{
    if (plot_) delete plot_.data();
}

FormCALPLOT* CalibrateWindows::plot() const { return plot_.data(); }

bool CalibrateWindows::automateConfirm(const QString& label)
{
    // Without a person (scripted messages) nobody can confirm: the run goes on
    // as it does when the countdown runs out.
    if (c_.scriptedUi()) return true;
    FormAUTOCONFIRM w(c_, label, QApplication::activeWindow());
    w.exec();
    return !c_.flags.stopRequest;
}

void CalibrateWindows::showCalibrationPlot(const CalibrationPlot& plot)
{
    if (!plot_) plot_ = new FormCALPLOT(c_);
    plot_->load(plot);
    plot_->show();
    plot_->raise();
}
