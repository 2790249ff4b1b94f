/*
 * A modal dialog collects the password. The constructor builds a word-wrapped label holding the
 * shared prompt text, a masked field and OK and Cancel buttons. OK runs PasswordSave, which stores
 * the trimmed field text before accepting, and Cancel rejects. The static PasswordLoad either
 * sends the question through the context's scripted interface or runs the dialog and copies its
 * stored password only when it was accepted.
 */
#include "backends/jeolrlogin/FormPASSWORD.h"

#include "backends/jeolrlogin/CodePASSWORD.h"
#include "shell/Context.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

FormPASSWORD::FormPASSWORD(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("FormPASSWORD"));
    setWindowTitle(QStringLiteral("Password Required"));
    setModal(true);
    auto* text = new QLabel(PasswordWindowText(), this);
    text->setWordWrap(true);
    text->setFixedWidth(360);
    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setObjectName(QStringLiteral("Password"));
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text);
    layout->addWidget(field_);
    layout->addLayout(buttons);
    // SetFixedSize makes the dialog take its layout's size hint, so the label's fixed width of 360
    // decides the window's width and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(ok_, &QPushButton::clicked, this, &FormPASSWORD::PasswordSave);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    field_->setFocus();
}

void FormPASSWORD::PasswordSave()
{
    password_ = field_->text().trimmed();
    accept();
}

bool FormPASSWORD::PasswordLoad(Context& c, QWidget* parent, QString& password)
{
    if (c.scriptedUi()) {
        QString typed;
        if (!c.ui().secretInputBox(PasswordWindowText(), QStringLiteral("Password Required"), typed)) return false;
        password = typed.trimmed();
        return true;
    }
    FormPASSWORD w(parent);
    // The override cursor is pushed before exec and popped after it returns, so the pointer shows
    // as an arrow while the dialog waits, whatever cursor was set before.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const bool ok = w.exec() == QDialog::Accepted;
    QApplication::restoreOverrideCursor();
    // On cancel the caller's password is left as it was.
    if (ok) password = w.password();
    return ok;
}
