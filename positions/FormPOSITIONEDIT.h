#pragma once
// The "Edit Position Sample" window (modal): a sample's parameters as
// PositionEditLoad gives them; OK saves them through PositionEditSave and
// stays open when a value is refused.
#include "positions/PositionState.h"

#include <QDialog>
#include <array>

class Context;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FormPOSITIONEDIT : public QDialog {
    Q_OBJECT
public:
    FormPOSITIONEDIT(Context& c, int row, const PositionEditView& view, QWidget* parent = nullptr);

    // The texts as the operator left them.
    PositionEditView entries() const;
    // OK: saves; closes only when the values were accepted.
    void save();

    QLineEdit* field(const QString& objectName) const;
    QComboBox* fiducialSets() const { return fiducial_; }
    QRadioButton* stringMethod() const { return methodString_; }
    QPushButton* okButton() const { return ok_; }

private:
    Context& c_;
    int row_;
    PositionEditView view_;
    QLineEdit *name_, *description_, *takeoff_, *kilovolts_, *current_, *size_, *conditionString_, *setup_,
        *multiple_, *fileSetupName_, *fileSetupNumber_, *magnification_;
    std::array<QLineEdit*, 4> center_{};
    QComboBox* fiducial_ = nullptr;
    QRadioButton* methodConditions_ = nullptr;
    QRadioButton* methodString_ = nullptr;
    QPushButton* ok_ = nullptr;
};
