/*
 * Serves the window-layer requests that the main window itself handles: the log timer, log
 * printing and printer set-up, the log font, help, the sheet window and the rlogin password. Every
 * other request goes to the next hook, as do stopTimers and countUpdateForm after their own work.
 * A single QPrinter, made on first use, is shared by printing and set-up, so a set-up carries over
 * to later prints. Each dialog can be replaced through a std::function member. The default dialogs
 * ask through the message interface instead of running a modal loop when that interface is
 * scripted.
 */
#include "shell/UiWindows.h"

#include "shell/FormEXCEL.h"
#include "backends/jeolrlogin/FormPASSWORD.h"

#include "realtime/PeriodicTimer.h"
#include "shell/Context.h"
#include "shell/FormHELP.h"
#include "shell/FormMAIN.h"
#include "shell/UiLogView.h"
#include "shell/UiPlacement.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFontDialog>
#include <QPageSetupDialog>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QWindow>

// main may be null; main_ is a QPointer, so it also reads as null once the main window is gone,
// and every use checks it.
WidgetWindows::WidgetWindows(Context& c, FormMAIN* main, std::shared_ptr<IWindows> next)
    : ForwardingWindows(std::move(next)), c_(c), main_(main)
{
}

WidgetWindows::~WidgetWindows()
{
    // The help window is made without a parent in showHelp, so it is deleted here; the QPointer
    // check skips a help window that is already destroyed.
    if (help_) delete help_.data();
}

void WidgetWindows::setLogTimerInterval(int ms)
{
    // A zero or negative interval is ignored, and the timer keeps its old interval.
    if (main_ && ms > 0) main_->logTimer()->setInterval(ms);
}

void WidgetWindows::stopTimers()
{
    if (main_) main_->logTimer()->stop();
    // Passed on so the hooks behind this one stop their own timers too.
    next_->stopTimers();
}

void WidgetWindows::countUpdateForm()
{
    // The spectrometer table needs tunable spectrometers.
    if (main_) {
        // When the main window has no such action, only the forwarding below runs.
        if (QAction* a = main_->action(QStringLiteral("Spectrometer Table")))
            a->setEnabled(c_.model.numberOfTunableSpecs > 0);
    }
    next_->countUpdateForm();
}

QPrinter& WidgetWindows::printer()
{
    // Made on first use at high resolution and then kept, so settings chosen in printSetup apply
    // to later printLog calls.
    if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

FormHELP* WidgetWindows::helpWindow() const { return help_.data(); }

bool WidgetWindows::defaultPrintDialog(QPrinter& p, bool hasSelection)
{
    if (c_.scriptedUi()) {
        // Without a person: the answer names the PDF file to print to; an
        // empty answer or Cancel cancels.
        QString file;
        if (!c_.ui().inputBox(QStringLiteral("Print to PDF file"), QStringLiteral("IOPrintLog"), file)) return false;
        if (file.trimmed().isEmpty()) return false;
        p.setOutputFormat(QPrinter::PdfFormat);
        p.setOutputFileName(file.trimmed());
        return true;
    }
    // Printing to a file is always offered; printing the selection is offered, and preset, only
    // when the log has a selection.
    QPrintDialog dlg(&p, main_);
    QAbstractPrintDialog::PrintDialogOptions o = QAbstractPrintDialog::PrintToFile |
                                                 QAbstractPrintDialog::PrintShowPageSize;
    if (hasSelection) o |= QAbstractPrintDialog::PrintSelection;
    dlg.setOptions(o);
    dlg.setPrintRange(hasSelection ? QAbstractPrintDialog::Selection : QAbstractPrintDialog::AllPages);
    return dlg.exec() == QDialog::Accepted;
}

bool WidgetWindows::printLog(QString& error)
{
    error.clear();
    if (!main_) {
        error = QStringLiteral("There is no log window to print");
        return false;
    }
    QPlainTextEdit* box = main_->logBox();
    QPrinter& p = printer();
    // The range is preset from the log's selection before the dialog opens, and setFromTo(0, 0)
    // clears any page range left by an earlier print.
    const bool hasSelection = box->textCursor().hasSelection();
    p.setPrintRange(hasSelection ? QPrinter::Selection : QPrinter::AllPages);
    p.setFromTo(0, 0);
    // A replacement dialog, when one is set, is used instead of the default one.
    const bool chosen = printDialog ? printDialog(p, hasSelection) : defaultPrintDialog(p, hasSelection);
    if (!chosen) return false;
    // An accepted dialog with no usable printer fails with a message, unlike a cancel, which
    // returns false with error left empty.
    if (!p.isValid()) {
        error = QStringLiteral("No printer is available");
        return false;
    }
    // When nothing is selected, a selection range chosen in the dialog is turned back into the
    // whole log.
    if (p.printRange() == QPrinter::Selection && !hasSelection) p.setPrintRange(QPrinter::AllPages);
    // The wait cursor is shown only while the print itself runs.
    c_.ui().setBusy(true);
    box->print(&p);
    c_.ui().setBusy(false);
    // A printer left in the Error or Aborted state counts as a failure; for PDF output the file
    // name is added to the message.
    if (p.printerState() == QPrinter::Error || p.printerState() == QPrinter::Aborted) {
        error = QStringLiteral("The printer reported an error");
        if (p.outputFormat() == QPrinter::PdfFormat)
            error += QStringLiteral(": ") + p.outputFileName();
        return false;
    }
    // PDF output is also checked on disk: if no file exists after printing, the print counts as
    // failed.
    if (p.outputFormat() == QPrinter::PdfFormat && !QFileInfo(p.outputFileName()).isFile()) {
        error = QStringLiteral("Unable to write ") + p.outputFileName();
        return false;
    }
    return true;
}

bool WidgetWindows::defaultPrintSetupDialog(QPrinter& p)
{
    if (c_.scriptedUi()) {
        // Scripted, a message box names the printer, or says it is the default one, and OK accepts
        // the set-up as it stands.
        const QString name = p.printerName().isEmpty() ? QStringLiteral("(default printer)") : p.printerName();
        return c_.ui().msgBox(QStringLiteral("Printer set-up: ") + name, Mb::OKCancel, QStringLiteral("IOPrintSetup")) ==
               Mb::IdOK;
    }
    QPageSetupDialog dlg(&p, main_);
    return dlg.exec() == QDialog::Accepted;
}

bool WidgetWindows::printSetup(QString& error)
{
    // error is cleared and never set here, because set-up has no failure case apart from a cancel.
    error.clear();
    QPrinter& p = printer();
    return printSetupDialog ? printSetupDialog(p) : defaultPrintSetupDialog(p);
}

bool WidgetWindows::defaultFontDialog(QFont& f)
{
    if (c_.scriptedUi()) {
        // Without a person: the answer is a font description ("Family,size"); Cancel cancels.
        QString text = f.family() + QLatin1Char(',') + QString::number(f.pointSize());
        if (!c_.ui().inputBox(QStringLiteral("Log window font"), QStringLiteral("IOLogFont"), text)) return false;
        QFont chosen = f;
        const QStringList parts = text.split(QLatin1Char(','));
        if (!parts.value(0).trimmed().isEmpty()) chosen.setFamilies({parts.value(0).trimmed()});
        bool ok = false;
        const int size = parts.value(1).trimmed().toInt(&ok);
        if (ok && size > 0) chosen.setPointSize(size);
        f = chosen;
        return true;
    }
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, f, main_, QStringLiteral("Log Window Font"));
    if (ok) f = chosen;
    return ok;
}

bool WidgetWindows::chooseLogFont(LogFont& font)
{
    // The LogFont is built into a QFont for the dialog, and it is copied back field by field only
    // when the dialog was accepted.
    QFont f(font.name);
    f.setPointSize(font.size);
    f.setBold(font.bold);
    f.setItalic(font.italic);
    f.setUnderline(font.underline);
    f.setStrikeOut(font.strikeOut);
    const bool ok = fontDialog ? fontDialog(f) : defaultFontDialog(f);
    if (!ok) return false;
    // Uses the first entry of the families list when there is one (the scripted dialog sets it),
    // else family().
    font.name = f.families().value(0, f.family());
    // A font sized in pixels reports a pointSize of -1; the stored size is then kept.
    if (f.pointSize() > 0) font.size = f.pointSize();
    font.bold = f.bold();
    font.italic = f.italic();
    font.underline = f.underline();
    font.strikeOut = f.strikeOut();
    return true;
}

bool WidgetWindows::showHelp(const QString& file, int context, QString& error)
{
    // Help asked for from a modal window (Count Times, PHA Parameters, a
    // dialog) belongs to that window while it is open: the modal window does
    // not block it, and it stands beside it and in front of it.
    QWidget* modal = QApplication::activeModalWidget();
    // When the active modal window is the help window itself, it is not treated as an owner.
    if (modal == help_) modal = nullptr;
    const bool fresh = !help_;
    if (fresh) help_ = new FormHELP();
    if (!help_->open(file, context)) {
        error = QStringLiteral("Unable to read help file ") + file;
        return false;
    }
    if (modal) UiKeepInFront(help_, modal);
    else if (help_->windowHandle()) help_->windowHandle()->setTransientParent(nullptr);
    // The help window is placed only when it is new or hidden, so a help window the user has moved
    // stays where it is.
    if (fresh || !help_->isVisible()) UiPlaceBeside(help_, modal ? modal : static_cast<QWidget*>(main_.data()));
    help_->show();
    help_->raise();
    help_->activateWindow();
    return true;
}

void WidgetWindows::showSpreadsheet(std::shared_ptr<SheetModel> sheet)
{
    auto* w = new FormEXCEL(std::move(sheet));
    // Gets F1 for its help context, then is placed beside the main window before it is shown, so
    // it appears there at once.
    UiHelpKey(c_, w, QStringLiteral("FormEXCEL"));
    UiPlaceBeside(w, main_);
    w->show();
}

// FormPASSWORD runs the password window with the main window as its parent, which may be null.
bool WidgetWindows::passwordLoad(QString& password) { return FormPASSWORD::PasswordLoad(c_, main_.data(), password); }
