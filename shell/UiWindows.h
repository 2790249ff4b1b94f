#pragma once
// The window layer's side of IWindows: the windows and common dialogs that
// core operations ask for. The main window installs one for the whole run,
// in front of the hooks installed before it (next): what this class does not
// show itself is passed on to them.
// The dialogs can be replaced (tests); with a scripted message interface
// (tests, non-interactive runs) no dialog runs a modal loop: the questions go
// through the message interface instead.
#include "shell/Windows.h"

#include <QPointer>
#include <functional>
#include <memory>

class Context;
class FormHELP;
class FormMAIN;
class QFont;
class QPrinter;

class WidgetWindows : public ForwardingWindows {
public:
    WidgetWindows(Context& c, FormMAIN* main, std::shared_ptr<IWindows> next);
    ~WidgetWindows() override;

    void countUpdateForm() override;

    // the spreadsheet link's sheet window
    void showSpreadsheet(std::shared_ptr<SheetModel> sheet) override;

    // the main window's own
    void setLogTimerInterval(int ms) override;
    void stopTimers() override;
    bool printLog(QString& error) override;
    bool printSetup(QString& error) override;
    bool chooseLogFont(LogFont& font) override;
    bool showHelp(const QString& file, int context, QString& error) override;
    // the rlogin password (FormPASSWORD)
    bool passwordLoad(QString& password) override;

    // The printer dialog: configure the printer; false when cancelled.
    // hasSelection: text is selected in the log (the dialog then offers and
    // presets printing the selection only).
    std::function<bool(QPrinter& printer, bool hasSelection)> printDialog;
    // The printer set-up dialog; false when cancelled.
    std::function<bool(QPrinter& printer)> printSetupDialog;
    // The font dialog, preset with font; false when cancelled.
    std::function<bool(QFont& font)> fontDialog;

    QPrinter& printer();
    FormHELP* helpWindow() const;

private:
    bool defaultPrintDialog(QPrinter& p, bool hasSelection);
    bool defaultPrintSetupDialog(QPrinter& p);
    bool defaultFontDialog(QFont& f);

    Context& c_;
    QPointer<FormMAIN> main_;
    std::unique_ptr<QPrinter> printer_;
    QPointer<FormHELP> help_;
};
