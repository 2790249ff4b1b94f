#pragma once
// The "Confirm Motors and Crystal Positions" window, shown modally once at
// start-up for the interfaces that cannot report where their motors and
// crystals are: the operator declares the present positions and crystals
// ("OK") or ends the program ("Cancel"). No close box.
#include "motion/CodeMOVEFORM.h"

#include <QDialog>
#include <array>

class Context;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class FormMOVE2 : public QDialog {
    Q_OBJECT
public:
    explicit FormMOVE2(Context& c, QWidget* parent = nullptr);

    // MoveLoad: fills the window. False (error flag set) when that failed.
    bool load();
    // "OK": MoveSave; the window closes (accepted) when it succeeded.
    void ok();
    // "Cancel": the error flag is set and the window closes (rejected).
    void cancel();

    QLabel* stageLabel(int i) const { return stageLabel_[i]; }
    QLineEdit* stageText(int i) const { return stageText_[i]; }
    QLabel* specLabel(int i) const { return specLabel_[i]; }
    QComboBox* crystalList(int i) const { return crystal_[i]; }
    QLineEdit* specText(int i) const { return specText_[i]; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    Context& c_;
    bool finished_ = false;
    std::array<QLabel*, MOVE_STAGE_COLUMNS> stageLabel_{};
    std::array<QLineEdit*, MOVE_STAGE_COLUMNS> stageText_{};
    std::array<QLabel*, MOVE_SPEC_COLUMNS> specLabel_{};
    std::array<QComboBox*, MOVE_SPEC_COLUMNS> crystal_{};
    std::array<QLineEdit*, MOVE_SPEC_COLUMNS> specText_{};
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};
