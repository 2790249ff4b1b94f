#pragma once
// The window hooks of peak centering and wavescans: the "Peak Center Plot"
// window, the alignment run's chart and the wavescan window. Every other hook is passed on to the hooks installed
// before these.
#include "shell/Windows.h"

#include <QPointer>
#include <memory>

class Context;
class FormALIGNPLOT;
class FormPEAKPLOT;
class FormWAVESCAN;

class PeakWindows : public ForwardingWindows {
public:
    PeakWindows(Context& c, std::shared_ptr<IWindows> next);
    ~PeakWindows() override;
    FormPEAKPLOT* peakPlot() const;
    FormALIGNPLOT* alignPlot() const;
    FormWAVESCAN* wavescanWindow() const;

    void showPeakCenterPlot(const PeakCenterPlot& plot) override;
    void showAlignmentPlot(const AlignPlot& plot) override;
    void showWavescanWindow() override;
    void wavescanRefresh(int motor) override;
    void closeWavescanWindow() override;

private:
    Context& c_;
    QPointer<FormPEAKPLOT> peakPlot_;
    QPointer<FormALIGNPLOT> alignPlot_;
    QPointer<FormWAVESCAN> wavescan_;
};
