#pragma once
// The window implementation of the message interface: real message boxes,
// input boxes and file dialogs.
#include "shell/CodeUI.h"

class QWidget;

class WidgetUi : public IUi {
public:
    int msgBox(const QString& text, int style, const QString& title) override;
    bool inputBox(const QString& prompt, const QString& title, QString& value) override;
    bool fileDialog(const FileDialogRequest& request, QString& fileName) override;
    void setBusy(bool on) override;
    void beep() override;
    // "Name (*.EXT)|*.EXT|All Files (*.*)|*.*|" -> "Name (*.EXT);;All Files (*.*)"
    static QString qtFilter(const QString& filter);
    // Once the program has been told to end by a signal nobody may be there to
    // answer: every message is then printed on standard error and answered with
    // its default, input boxes keep their default text and file dialogs cancel.
    static void setUnattended(bool on);
    static bool unattended();

private:
    bool busy_ = false;
};

// Centre a window on its screen.
void MiscCenterForm(QWidget* w);
