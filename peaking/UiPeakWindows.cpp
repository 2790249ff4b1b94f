/*
 * Shows the peak-centering and wavescan windows on behalf of the window hooks, and passes every
 * other hook on to the next ones. Each window is made on first use and kept through a QPointer, so
 * a window that Qt has already deleted reads as absent. Wavescan refreshes and closes do nothing
 * until the wavescan window exists. The peak center plot runs a modal loop unless the messages are
 * scripted.
 */
#include "peaking/UiPeakWindows.h"

#include "peaking/FormALIGNPLOT.h"
#include "peaking/FormPEAKPLOT.h"
#include "peaking/FormWAVESCAN.h"
#include "shell/Context.h"

#include <QApplication>

PeakWindows::PeakWindows(Context& c, std::shared_ptr<IWindows> next) : ForwardingWindows(std::move(next)), c_(c) {}

PeakWindows::~PeakWindows()
{
    // The QPointer guards each delete: a window that was already deleted elsewhere is null here
    // and is skipped.
    if (peakPlot_) delete peakPlot_.data();
    if (alignPlot_) delete alignPlot_.data();
    if (wavescan_) delete wavescan_.data();
}

FormPEAKPLOT* PeakWindows::peakPlot() const { return peakPlot_.data(); }

FormALIGNPLOT* PeakWindows::alignPlot() const { return alignPlot_.data(); }

FormWAVESCAN* PeakWindows::wavescanWindow() const { return wavescan_.data(); }

void PeakWindows::showWavescanWindow()
{
    if (!wavescan_) wavescan_ = new FormWAVESCAN(c_);
    wavescan_->loadAll();
    wavescan_->show();
    wavescan_->raise();
}

void PeakWindows::wavescanRefresh(int motor)
{
    if (!wavescan_) return;
    // Motor 0 redraws every chart; any other number redraws only that spectrometer's chart.
    if (motor == 0) wavescan_->loadAll();
    else wavescan_->refreshChart(motor);
}

void PeakWindows::closeWavescanWindow()
{
    if (wavescan_ && wavescan_->isVisible()) wavescan_->close();
}

void PeakWindows::showPeakCenterPlot(const PeakCenterPlot& plot)
{
    if (!peakPlot_) peakPlot_ = new FormPEAKPLOT(c_, QApplication::activeWindow());
    peakPlot_->load(plot);
    // Modal over the program; without a person (scripted messages) it is shown
    // without a modal loop.
    peakPlot_->setWindowModality(Qt::ApplicationModal);
    if (c_.scriptedUi()) {
        peakPlot_->show();
        peakPlot_->raise();
        return;
    }
    peakPlot_->exec();
}

void PeakWindows::showAlignmentPlot(const AlignPlot& plot)
{
    if (!alignPlot_) alignPlot_ = new FormALIGNPLOT(c_);
    alignPlot_->load(plot);
    // Brought to the front when it opens, not at every point of the run.
    if (alignPlot_->isVisible()) return;
    alignPlot_->show();
    alignPlot_->raise();
}
