#pragma once
// The window hooks of the counting subsystem: the count window (made and shown
// at start-up step 11, kept for the whole run) and its button refresh. Every
// other hook is passed on to the hooks installed before these.
#include "shell/Windows.h"

#include <QPointer>
#include <memory>

class Context;
class FormCOUNT;

class CountWindows : public IWindows {
public:
    CountWindows(Context& c, std::shared_ptr<IWindows> next);
    ~CountWindows() override;
    std::shared_ptr<IWindows> next() const { return next_; }
    FormCOUNT* countWindow() const;

    // the counting subsystem's own
    void showCountWindow() override;
    void countUpdateForm() override;
    void stopTimers() override;

    // passed on
    bool confirmCrystalMotorPositions() override { return next_->confirmCrystalMotorPositions(); }
    void setLogTimerInterval(int ms) override { next_->setLogTimerInterval(ms); }
    void statusShow(const QString& text) override { next_->statusShow(text); }
    void statusHide() override { next_->statusHide(); }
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
    void showSpreadsheet(std::shared_ptr<SheetModel> sheet) override { next_->showSpreadsheet(std::move(sheet)); }
    bool printLog(QString& error) override { return next_->printLog(error); }
    bool printSetup(QString& error) override { return next_->printSetup(error); }
    bool chooseLogFont(LogFont& font) override { return next_->chooseLogFont(font); }
    bool showHelp(const QString& file, int context, QString& error) override
    {
        return next_->showHelp(file, context, error);
    }

private:
    Context& c_;
    std::shared_ptr<IWindows> next_;
    QPointer<FormCOUNT> count_;
};
