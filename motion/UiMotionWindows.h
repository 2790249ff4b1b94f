#pragma once
// The window hooks of the motion subsystem: the start-up confirm window, the
// move window and the move window's beam button. Derives from the real-time
// layer's hooks (the automation status window), so the program installs one
// object that serves both.
#include "realtime/UiStatusWindows.h"

class Context;

class MotionWindows : public StatusWindows {
public:
    explicit MotionWindows(Context& c);
    ~MotionWindows() override;

    // Start-up step 8: the modal "Confirm Motors and Crystal Positions" window.
    // Without a person (scripted message interface: tests and the
    // non-interactive mode) nothing waits: the positions are accepted as they are.
    bool confirmCrystalMotorPositions() override;
    void showMoveWindow() override;
    void moveWindowRefresh() override;
    void moveSetEnables() override;
    void setBeamButtonCaption(int window, const QString& caption) override;
    void disableBeamButton(int window) override;

private:
    Context& c_;
};
