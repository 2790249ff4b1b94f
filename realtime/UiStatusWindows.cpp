/*
 * Creates the FormSTATUS window on the first statusShow and keeps it. statusHide acts only on a
 * window already made, so hiding before any show creates nothing.
 */
#include "realtime/UiStatusWindows.h"

#include "realtime/FormSTATUS.h"

StatusWindows::StatusWindows(Context& c) : c_(c) {}

StatusWindows::~StatusWindows() = default;

FormSTATUS& StatusWindows::statusWindow()
{
    if (!status_) status_ = std::make_unique<FormSTATUS>(c_);
    return *status_;
}

void StatusWindows::statusShow(const QString& text) { statusWindow().showStatus(text); }

void StatusWindows::statusHide()
{
    if (status_) status_->hideStatus();
}
