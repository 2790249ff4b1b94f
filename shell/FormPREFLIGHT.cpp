/*
 * Runs a script through PreflightStart in a separate process and shows its outcome in a dialog.
 * The callback reaches showResult only while the dialog still exists. showResult clears running_,
 * writes the exit status into the caption, fills the report and turns the Cancel button into
 * Close, so the same button first stops the run and afterwards closes the window.
 */
#include "shell/FormPREFLIGHT.h"
#include "shell/Context.h"

#include "shell/UiPlacement.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

FormPREFLIGHT::FormPREFLIGHT(Context& c, const QString& exePath, const QString& script, QWidget* parent)
    : QDialog(parent), script_(QFileInfo(script).fileName())
{
    setObjectName(QStringLiteral("FormPREFLIGHT"));
    setWindowTitle(QStringLiteral("Preflight"));
    auto* v = new QVBoxLayout(this);
    caption_ = new QLabel(QStringLiteral("Running %1 on the simulated twin of this instrument...").arg(script_), this);
    caption_->setWordWrap(true);
    report_ = new QPlainTextEdit(this);
    report_->setReadOnly(true);
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    report_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    report_->setMinimumSize(760, 380);
    close_ = new QPushButton(QStringLiteral("Cancel"), this);
    close_->setAutoDefault(false);
    v->addWidget(caption_);
    v->addWidget(report_);
    v->addWidget(close_, 0, Qt::AlignRight);
    UiHelpKey(c, this, QStringLiteral("FormPREFLIGHT"));
    // Cancel stops the preflight; once it has ended the button closes the window.
    connect(close_, &QPushButton::clicked, this, [this] {
        if (running_) PreflightStop(process_);
        else close();
    });
    // The callback may arrive after the dialog has been destroyed, and the QPointer is then null
    // so the result is dropped.
    QPointer<FormPREFLIGHT> self(this);
    process_ = PreflightStart(
        exePath, script, nullptr,
        [self](const PreflightResult& r) {
            if (self) self->showResult(r);
        },
        600.0, c.paths.programDir);
}

// PreflightStop is called for process_ whenever the dialog goes, whether or not the run has ended.
FormPREFLIGHT::~FormPREFLIGHT() { PreflightStop(process_); }

void FormPREFLIGHT::showResult(const PreflightResult& r)
{
    running_ = false;
    // A negative status means there is no exit status, and r.failure is shown instead. Statuses 0,
    // 3 and 4 get their own phrase and any other points to the report, so status 2 reads "exit
    // status 2 (see the report)".
    if (r.status >= 0)
        caption_->setText(QStringLiteral("Preflight of %1: exit status %2 (%3)")
                              .arg(script_)
                              .arg(r.status)
                              .arg(r.status == 0   ? QStringLiteral("the script runs to its end")
                                   : r.status == 3 ? QStringLiteral("lines refused before anything runs")
                                   : r.status == 4 ? QStringLiteral("a line fails")
                                                   : QStringLiteral("see the report")));
    else
        caption_->setText(QStringLiteral("Preflight of %1: %2").arg(script_, r.failure));
    QString text = r.report;
    // The twin's messages are added only when the report is empty or the status is not 0, with a
    // newline between the two if both have text.
    if (text.isEmpty() || r.status != 0) {
        // What the twin said on its way (every message it answered, the failing line).
        if (!r.messages.trimmed().isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + r.messages;
    }
    report_->setPlainText(text);
    close_->setText(QStringLiteral("Close"));
    emit finished(r);
}
