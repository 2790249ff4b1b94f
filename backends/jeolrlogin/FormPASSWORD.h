#pragma once
// "Password Required": asks for the rlogin password when MIRANTEX.INI holds
// none. The field shows a star for every character typed; "OK" keeps the
// trimmed text (PasswordSave), "Cancel" gives nothing.
#include <QDialog>

class Context;
class QLineEdit;
class QPushButton;

class FormPASSWORD : public QDialog {
    Q_OBJECT
public:
    explicit FormPASSWORD(QWidget* parent = nullptr);

    // Shows the window modally with the normal pointer; false when cancelled.
    // With a scripted message interface the question goes through it instead.
    static bool PasswordLoad(Context& c, QWidget* parent, QString& password);

    // "OK": keeps the field's text, trimmed, and closes the window.
    void PasswordSave();
    QString password() const { return password_; }

    QLineEdit* field() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLineEdit* field_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QString password_;
};
