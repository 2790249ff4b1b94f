#pragma once
// The window hooks of the real-time layer: the automation status window.
// The program's window hooks derive from this class (or install it as they are)
// so that the core's statusShow/statusHide reach FormSTATUS.
#include "shell/Windows.h"

#include <memory>

class Context;
class FormSTATUS;

class StatusWindows : public IWindows {
public:
    explicit StatusWindows(Context& c);
    ~StatusWindows() override;
    void statusShow(const QString& text) override;
    void statusHide() override;
    // The window, made on first use.
    FormSTATUS& statusWindow();

private:
    Context& c_;
    std::unique_ptr<FormSTATUS> status_;
};
