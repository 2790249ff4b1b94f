#pragma once
// What the core asks of the window layer: windows that a start-up step or an
// operation shows. The program installs the real windows; a run without
// windows (tests, scripts) keeps these defaults, which show nothing.
#include <QString>
#include <memory>

class SheetModel;

class IWindows {
public:
    virtual ~IWindows() = default;
    // Start-up step 8: the modal crystal motor position confirmation. False when it failed.
    virtual bool confirmCrystalMotorPositions() { return true; }
    // Start-up step 11: show the count acquisition window (not modal).
    virtual void showCountWindow() {}
    // Start-up step 9: log window timer interval in milliseconds.
    virtual void setLogTimerInterval(int /*ms*/) {}
    // Shutdown step 5: stop the log window timer and the count window's timers.
    virtual void stopTimers() {}
    // The automation status window.
    virtual void statusShow(const QString& /*text*/) {}
    virtual void statusHide() {}
    // The spreadsheet link's sheet window; closing it by hand sets the sheet not running.
    virtual void showSpreadsheet(std::shared_ptr<SheetModel> /*sheet*/) {}
};
