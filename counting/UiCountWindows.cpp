/*
 * Owns the count window through a guarded pointer: it is made on first show and deleted with these
 * hooks, and refresh and timer-stop calls reach it only while it exists before going on to the
 * next hooks.
 */
#include "counting/UiCountWindows.h"

#include "counting/FormCOUNT.h"
#include "counting/FormDISPLAY.h"

CountWindows::CountWindows(Context& c, std::shared_ptr<IWindows> next)
    : ForwardingWindows(std::move(next)), c_(c)
{
}

CountWindows::~CountWindows()
{
    // The guarded pointer reads null once the window is gone, so it is never deleted twice.
    if (count_) delete count_.data();
}

FormCOUNT* CountWindows::countWindow() const { return count_.data(); }

void CountWindows::showCountWindow()
{
    if (!count_) count_ = new FormCOUNT(c_);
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
