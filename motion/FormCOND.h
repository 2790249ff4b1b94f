#pragma once
// The analytical conditions window ("Analytical Conditions"): the run's default
// column set-up, as four analytical conditions or a column condition string.
// Opened modally by the count window's "Analytical Conditions" button; "OK"
// stores the values (CondSave) and closes only when they were accepted.
// Typing a column condition string that COLUMN.DAT knows fills in its values.
#include "motion/CodeCOND.h"

#include <QDialog>

class Context;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FormCOND : public QDialog {
    Q_OBJECT
public:
    explicit FormCOND(Context& c, QWidget* parent = nullptr);
    // CondLoad, then the controls; clears the window-cancelled flag. False
    // when CondLoad failed.
    bool load();
    // The controls as the view CondSave reads.
    CondView view() const;

    QLineEdit* takeoff = nullptr;
    QLineEdit* kilovolts = nullptr;
    QLineEdit* beamCurrent = nullptr;
    QLineEdit* beamSize = nullptr;
    QCheckBox* forceSize = nullptr;
    QRadioButton* useConditions = nullptr;
    QRadioButton* useString = nullptr;
    QGroupBox* columnFrame = nullptr;
    QLabel* columnLabel = nullptr;
    QLineEdit* columnString = nullptr;
    QLabel* preLabel = nullptr;
    QLineEdit* preAcquire = nullptr;
    QLabel* postLabel = nullptr;
    QLineEdit* postAcquire = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

    // "Cancel" (and Escape): closes and sets the window-cancelled flag.
    void reject() override;

private:
    void save();
    void columnChanged(const QString& text);
    Context& c_;
    CondView loaded_;
    bool tableFailed_ = false;  // COLUMN.DAT could not be read: not asked again at every keystroke
};
