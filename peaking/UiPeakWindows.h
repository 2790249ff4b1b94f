#pragma once
// The window hooks of peak centering: the "Peak Center Plot" window and the
// alignment run's chart. Every other hook is passed on to the hooks installed
// before these.
#include "shell/Windows.h"

#include <QPointer>
#include <memory>

class Context;
class FormALIGNPLOT;
class FormPEAKPLOT;

class PeakWindows : public ForwardingWindows {
public:
    PeakWindows(Context& c, std::shared_ptr<IWindows> next);
    ~PeakWindows() override;
    FormPEAKPLOT* peakPlot() const;
    FormALIGNPLOT* alignPlot() const;

    void showPeakCenterPlot(const PeakCenterPlot& plot) override;
    void showAlignmentPlot(const AlignPlot& plot) override;

private:
    Context& c_;
    QPointer<FormPEAKPLOT> peakPlot_;
    QPointer<FormALIGNPLOT> alignPlot_;
};
