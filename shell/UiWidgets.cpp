/*
 * Shows the message interface's questions as real dialogs (message boxes, text input and file
 * dialogs), along with the busy cursor and the beep. A file-wide flag puts every question into
 * unattended mode, where it is printed to standard error and answered without a dialog. msgBox
 * maps the style's icon and button set onto Qt standard buttons and maps the clicked button back
 * to an Mb answer id. The busy_ state kept by setBusy lets a message box show the arrow cursor
 * while the hourglass is on. MiscCenterForm centres a window and leaves the final fit on screen to
 * UiFitOnScreen.
 */
#include "shell/UiWidgets.h"
#include "shell/UiPlacement.h"

#include <cstdio>

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace {
// Shared by every WidgetUi object; set by setUnattended and read by each dialog method before its
// dialog runs, and by msgBox again after it.
bool gUnattended = false;

// Writes one line per unattended question, e.g. "[Title] Text -> Answer", and flushes at once so
// the line is out before the program goes on.
void printUnattended(const QString& title, const QString& text, const QString& answer)
{
    const QByteArray b = QStringLiteral("[%1] %2 -> %3\n").arg(title, text, answer).toLocal8Bit();
    fwrite(b.constData(), 1, size_t(b.size()), stderr);
    fflush(stderr);
}
}  // namespace

void WidgetUi::setUnattended(bool on) { gUnattended = on; }
bool WidgetUi::unattended() { return gUnattended; }

int WidgetUi::msgBox(const QString& text, int style, const QString& title)
{
    if (gUnattended) {
        // The answer is the style's default button, with no box shown.
        const int answer = Mb::defaultAnswer(style);
        printUnattended(title, text, Mb::answerName(answer));
        return answer;
    }
    QMessageBox box(QApplication::activeWindow());
    box.setText(Mb::oneBlank(text));
    box.setWindowTitle(title);
    switch (Mb::icon(style)) {
    case Mb::Critical: box.setIcon(QMessageBox::Critical); break;
    case Mb::Question: box.setIcon(QMessageBox::Question); break;
    case Mb::Exclamation: box.setIcon(QMessageBox::Warning); break;
    case Mb::Information: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    // Each pair ties a Qt standard button to the Mb answer id returned for it; any button style
    // not listed gets OK only.
    QList<QPair<QMessageBox::StandardButton, int>> buttons;
    switch (Mb::buttons(style)) {
    case Mb::OKCancel: buttons = {{QMessageBox::Ok, Mb::IdOK}, {QMessageBox::Cancel, Mb::IdCancel}}; break;
    case Mb::YesNoCancel:
        buttons = {{QMessageBox::Yes, Mb::IdYes}, {QMessageBox::No, Mb::IdNo}, {QMessageBox::Cancel, Mb::IdCancel}};
        break;
    case Mb::YesNo: buttons = {{QMessageBox::Yes, Mb::IdYes}, {QMessageBox::No, Mb::IdNo}}; break;
    default: buttons = {{QMessageBox::Ok, Mb::IdOK}}; break;
    }
    QMessageBox::StandardButtons set;
    for (auto& b : buttons) set |= b.first;
    box.setStandardButtons(set);
    // The style's default becomes the box's default button only when it is one of the buttons
    // shown; otherwise none is set here.
    const int def = Mb::defaultAnswer(style);
    for (auto& b : buttons)
        if (b.second == def) box.setDefaultButton(b.first);
    // While the hourglass is on, an arrow cursor is pushed over it for the box and popped
    // afterwards, leaving busy_ unchanged.
    const bool wasBusy = busy_;
    if (wasBusy) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int r = box.exec();
    if (wasBusy) QApplication::restoreOverrideCursor();
    // Dismissed because the program is ending: the default answer.
    if (gUnattended) return def;
    // exec returns the clicked standard button's value, which is matched back to its Mb id.
    for (auto& b : buttons)
        if (b.first == r) return b.second;
    // No button matched, so the box was closed some other way: an OK-only box answers OK and every
    // other style answers Cancel.
    return Mb::buttons(style) == Mb::OKOnly ? Mb::IdOK : Mb::IdCancel;
}

bool WidgetUi::inputBox(const QString& prompt, const QString& title, QString& value)
{
    // Unattended, value keeps its default text, is printed as the answer, and the call counts as
    // accepted.
    if (gUnattended) {
        printUnattended(title, prompt, value);
        return true;
    }
    bool ok = false;
    QString v = QInputDialog::getText(QApplication::activeWindow(), title, prompt, QLineEdit::Normal, value, &ok);
    // On cancel, value keeps what the caller put in.
    if (ok) value = v;
    return ok;
}

// Reads the pipe-separated parts two at a time (name, pattern) and drops a trailing odd part. A
// name with no parenthesis gets its pattern appended, so "Text|*.TXT" becomes "Text (*.TXT)".
QString WidgetUi::qtFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        if (!name.contains(QLatin1Char('('))) name += QStringLiteral(" (") + parts[i + 1] + QLatin1Char(')');
        out << name;
    }
    return out.join(QStringLiteral(";;"));
}

bool WidgetUi::fileDialog(const FileDialogRequest& r, QString& fileName)
{
    if (gUnattended) {
        // Unattended, a file dialog always cancels and fileName is left untouched.
        printUnattended(r.title, r.fileName, QStringLiteral("Cancel"));
        return false;
    }
    QFileDialog dlg(QApplication::activeWindow(), r.title, r.directory, qtFilter(r.filter));
    dlg.setDefaultSuffix(r.defaultExtension);
    // Mode 2 opens an existing file. Any other mode saves, and mode 0 also skips the overwrite
    // question.
    if (r.mode == 2) {
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
    } else {
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setFileMode(QFileDialog::AnyFile);
        if (r.mode == 0) dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    }
    if (!r.fileName.isEmpty()) dlg.selectFile(r.fileName);
    // fileName changes only when a file was accepted.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
    fileName = dlg.selectedFiles().first();
    return true;
}

void WidgetUi::setBusy(bool on)
{
    // The hourglass is on or off, whatever the number of calls.
    if (on && !busy_) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!on && busy_) QApplication::restoreOverrideCursor();
    // msgBox reads busy_ to decide whether to swap in the arrow cursor.
    busy_ = on;
}

void WidgetUi::beep() { QApplication::beep(); }

void MiscCenterForm(QWidget* w)
{
    // A window not yet on a screen falls back to the primary screen; with no screen at all the
    // window stays where it is.
    QScreen* s = w->screen() ? w->screen() : QApplication::primaryScreen();
    if (!s) return;
    const QRect g = s->availableGeometry();
    const QRect f = w->frameGeometry();
    // The frame's top left is set so its centre meets the centre of the available area; e.g. a
    // 400-wide frame on a 1920-wide area starting at x 0 goes to x 760.
    w->move(g.x() + (g.width() - f.width()) / 2, g.y() + (g.height() - f.height()) / 2);
    UiFitOnScreen(w);  // a window larger than the screen starts at its top left, cut to it
}
