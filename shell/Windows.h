#pragma once
// What the core asks of the window layer: windows that a start-up step or an
// operation shows. The program installs the real windows; a run without
// windows (tests, scripts) keeps these defaults, which show nothing.
// Window-layer implementations never run a modal loop when the message
// interface is scripted (tests and the non-interactive mode).
#include "shell/Log.h"

#include <QString>
#include <memory>

class SheetModel;
struct PeakCenterPlot;
struct AlignPlot;
struct TraverseView;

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
    // The count window: refresh its buttons for the current activity.
    virtual void countUpdateForm() {}
    // The "Display Data" window for c.count.data (not modal for the core), with
    // the chart of the whole table drawn.
    virtual void showDisplayData() {}
    // The spreadsheet link's sheet window; closing it by hand sets the sheet not running.
    virtual void showSpreadsheet(std::shared_ptr<SheetModel> /*sheet*/) {}

    // Motion. The "Move Motors and Crystals" window (the count window's "Move").
    virtual void showMoveWindow() {}
    // The move window, when open, fills itself again (MoveLoadMove).
    virtual void moveWindowRefresh() {}
    // The windows whose commands wait for moves apply MoveGetEnables (MoveSetEnables).
    virtual void moveSetEnables() {}
    // A window's beam button (MoveBeamWindow: 1 move, 2 stage map, 3 count,
    // 4 automation confirm, 5 ratemeter): its caption, or disabled.
    virtual void setBeamButtonCaption(int /*window*/, const QString& /*caption*/) {}
    virtual void disableBeamButton(int /*window*/) {}
    // The position list window and the stage map window (the move window's
    // "Positions" and "Stage").
    virtual void showPositionWindow() {}
    virtual void showStageMapWindow() {}
    // The modal "Linear Traverse Parameters" window, filled from view; true
    // when it was closed with OK (the traverse is then stored).
    virtual bool showTraverseWindow(TraverseView& /*view*/) { return false; }

    // Peak centering. The modal "Peak Center Plot" window of one spectrometer's
    // last peak centering (WavePlotPeakCenter).
    virtual void showPeakCenterPlot(const PeakCenterPlot& /*plot*/) {}
    // The chart of an alignment run (peak position and intensity against stage
    // Z per spectrometer): shown, or brought up to date after each point.
    virtual void showAlignmentPlot(const AlignPlot& /*plot*/) {}
    // Wavescans. The "Wavescan Acquisition" window, drawing the charts of
    // c.peak.scan; its chart of one spectrometer drawn again (motor 0: every
    // chart); the window closed (its charts reset) before a new scan.
    virtual void showWavescanWindow() {}
    virtual void wavescanRefresh(int /*motor*/) {}
    virtual void closeWavescanWindow() {}

    // IOPrintLog: printer dialog, then print the log text (or its selection).
    // False when cancelled (error empty) or failed (error holds the system's text).
    virtual bool printLog(QString& error) { error = QStringLiteral("There is no log window to print"); return false; }
    // IOPrintSetup: the printer set-up dialog. Same results as printLog.
    virtual bool printSetup(QString& error) { error = QStringLiteral("No printer is available"); return false; }
    // IOLogFont: the font dialog preset with font. False when cancelled.
    virtual bool chooseLogFont(LogFont& /*font*/) { return false; }
    // Help: show the help file at the given context (0: contents). False with
    // error set when it cannot be shown.
    virtual bool showHelp(const QString& /*file*/, int /*context*/, QString& error)
    {
        error = QStringLiteral("There is no help window");
        return false;
    }
    // The rlogin back end's "Password Required" window: false when cancelled.
    // Without windows nothing can be typed: the password comes back blank.
    virtual bool passwordLoad(QString& password)
    {
        password.clear();
        return true;
    }
};

// A link in the program's chain of window hooks: passes every call on to the
// hooks installed before it (next). A layer derives from it and overrides only
// what it serves; a new IWindows method needs one forwarding line here.
class ForwardingWindows : public IWindows {
public:
    explicit ForwardingWindows(std::shared_ptr<IWindows> next)
        : next_(next ? std::move(next) : std::make_shared<IWindows>())
    {
    }
    std::shared_ptr<IWindows> next() const { return next_; }

    bool confirmCrystalMotorPositions() override { return next_->confirmCrystalMotorPositions(); }
    void showCountWindow() override { next_->showCountWindow(); }
    void setLogTimerInterval(int ms) override { next_->setLogTimerInterval(ms); }
    void stopTimers() override { next_->stopTimers(); }
    void statusShow(const QString& text) override { next_->statusShow(text); }
    void statusHide() override { next_->statusHide(); }
    void countUpdateForm() override { next_->countUpdateForm(); }
    void showDisplayData() override { next_->showDisplayData(); }
    void showSpreadsheet(std::shared_ptr<SheetModel> sheet) override { next_->showSpreadsheet(std::move(sheet)); }
    void showMoveWindow() override { next_->showMoveWindow(); }
    void moveWindowRefresh() override { next_->moveWindowRefresh(); }
    void moveSetEnables() override { next_->moveSetEnables(); }
    void setBeamButtonCaption(int window, const QString& caption) override
    {
        next_->setBeamButtonCaption(window, caption);
    }
    void disableBeamButton(int window) override { next_->disableBeamButton(window); }
    void showPositionWindow() override { next_->showPositionWindow(); }
    void showStageMapWindow() override { next_->showStageMapWindow(); }
    void showPeakCenterPlot(const PeakCenterPlot& plot) override { next_->showPeakCenterPlot(plot); }
    void showAlignmentPlot(const AlignPlot& plot) override { next_->showAlignmentPlot(plot); }
    void showWavescanWindow() override { next_->showWavescanWindow(); }
    void wavescanRefresh(int motor) override { next_->wavescanRefresh(motor); }
    void closeWavescanWindow() override { next_->closeWavescanWindow(); }
    bool showTraverseWindow(TraverseView& view) override { return next_->showTraverseWindow(view); }
    bool printLog(QString& error) override { return next_->printLog(error); }
    bool printSetup(QString& error) override { return next_->printSetup(error); }
    bool chooseLogFont(LogFont& font) override { return next_->chooseLogFont(font); }
    bool showHelp(const QString& file, int context, QString& error) override
    {
        return next_->showHelp(file, context, error);
    }
    bool passwordLoad(QString& password) override { return next_->passwordLoad(password); }

protected:
    std::shared_ptr<IWindows> next_;
};
