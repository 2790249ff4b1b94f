#pragma once
// The window hooks of the counting subsystem: the count window (made and shown
// at start-up step 11, kept for the whole run) and its button refresh. Every
// other hook is passed on to the hooks installed before these.
#include "shell/Windows.h"

#include <QPointer>
#include <memory>

class Context;
class FormCOUNT;

class CountWindows : public ForwardingWindows {
public:
    CountWindows(Context& c, std::shared_ptr<IWindows> next);
    ~CountWindows() override;
    FormCOUNT* countWindow() const;

    // the counting subsystem's own
    void showCountWindow() override;
    void countUpdateForm() override;
    void showDisplayData() override;
    void stopTimers() override;

private:
    Context& c_;
    QPointer<FormCOUNT> count_;
};
