#include "counting/UiCountWindows.h"

#include "counting/FormCOUNT.h"
#include "counting/FormDISPLAY.h"
#include "shell/UiPlacement.h"

CountWindows::CountWindows(Context& c, std::shared_ptr<IWindows> next)
    : ForwardingWindows(std::move(next)), c_(c)
{
}

CountWindows::~CountWindows()
{
    if (count_) delete count_.data();
}

FormCOUNT* CountWindows::countWindow() const { return count_.data(); }

void CountWindows::showCountWindow()
{
    if (!count_) {
        count_ = new FormCOUNT(c_);
        // The acquisition console stays in front of the log, below it on the screen.
        QWidget* main = UiMainWindow();
        UiKeepInFront(count_, main);
        UiPlaceBeside(count_, main);
    }
    count_->showNormal();
    count_->raise();
    count_->activateWindow();
}

void CountWindows::countUpdateForm()
{
    if (count_) count_->updateButtons();
    next_->countUpdateForm();
}

void CountWindows::stopTimers()
{
    if (count_) count_->stopTimers();
    next_->stopTimers();
}

void CountWindows::showDisplayData() { FormDISPLAY::showData(c_, count_.data()); }
