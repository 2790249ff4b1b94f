#pragma once
// The window hooks of the stage positions subsystem: the position window (the
// move window's "Positions"), the stage map window ("Stage") and its beam
// button, and the modal "Linear Traverse Parameters" window (the count
// window's "Traverse"). Every other hook is passed on to the hooks installed
// before these.
#include "shell/Windows.h"

#include <memory>

class Context;

class PositionWindows : public ForwardingWindows {
public:
    PositionWindows(Context& c, std::shared_ptr<IWindows> next);
    ~PositionWindows() override;

    void showPositionWindow() override;
    void showStageMapWindow() override;
    // Without a person (scripted message interface) nothing waits: the
    // traverse stays as it was and false is returned, as after Cancel.
    bool showTraverseWindow(TraverseView& view) override;
    void moveSetEnables() override;
    void moveWindowRefresh() override;
    void countUpdateForm() override;
    void setBeamButtonCaption(int window, const QString& caption) override;
    void disableBeamButton(int window) override;

private:
    Context& c_;
};
