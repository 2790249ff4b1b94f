#pragma once
// The "Move Motors and Crystals" window: every motor's present position as an
// editable target, a crystal list, element and x-ray line per spectrometer,
// stage jogs by an increment, backlash jogs, the beam button and "Free/Clear".
// Modeless, one per run; closing it unloads it (the increment is worked out
// again on the next opening). Its handlers call the move window routines
// (motion/CodeMOVEFORM) and the move engine.
#include "motion/CodeMOVEFORM.h"

#include <QDialog>
#include <array>

class Context;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class FormMOVE : public QDialog {
    Q_OBJECT
public:
    explicit FormMOVE(Context& c, QWidget* parent = nullptr);
    ~FormMOVE() override;

    // Shows the window (loaded on first use) and brings it to the front.
    static FormMOVE* display(Context& c);
    static FormMOVE* current();

    // MoveLoadMove: fills the window from the instrument model.
    void refresh();
    // MoveSetEnables: the command controls.
    void applyEnables(const MoveEnables& e);
    void setBeamCaption(const QString& caption);
    void disableBeam();

    float increment() const { return increment_; }

    QLabel* stageLabel(int i) const { return stageLabel_[i]; }
    QLineEdit* stageTarget(int i) const { return stageTarget_[i]; }
    QLabel* specLabel(int i) const { return specLabel_[i]; }
    // Why the line chosen in a column gave no target (empty when it did).
    QLabel* specNote() const { return specNote_; }
    QComboBox* crystalList(int i) const { return crystal_[i]; }
    QLineEdit* specTarget(int i) const { return specTarget_[i]; }
    QComboBox* elementCombo(int i) const { return element_[i]; }
    QComboBox* xrayCombo(int i) const { return xray_[i]; }
    QLineEdit* incrementText() const { return incrementText_; }
    QToolButton* xDown() const { return xDown_; }
    QToolButton* xUp() const { return xUp_; }
    QToolButton* yDown() const { return yDown_; }
    QToolButton* yUp() const { return yUp_; }
    QToolButton* incrementDown() const { return incDown_; }
    QToolButton* incrementUp() const { return incUp_; }
    QCheckBox* stageBacklash() const { return stageBacklash_; }
    QCheckBox* specBacklash() const { return specBacklash_; }
    QPushButton* beamButton() const { return beam_; }
    QPushButton* goButton() const { return go_; }
    QPushButton* updateButton() const { return update_; }
    QPushButton* positionsButton() const { return positions_; }
    QPushButton* freeButton() const { return free_; }
    QPushButton* stageButton() const { return stage_; }
    QPushButton* jogStageButton() const { return jogStage_; }
    QPushButton* jogSpecButton() const { return jogSpec_; }
    QPushButton* closeButton() const { return close_; }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    MoveEntries entries() const;
    void go();
    void updatePositions();
    void jog(int kind);
    void beam();
    void freeClear();
    void spinStage(int axis, bool up, QToolButton* button);
    void spinIncrement(bool up);
    void elementChanged(int column);
    void xrayChanged(int column);
    void crystalClicked(int column);

    Context& c_;
    float increment_ = 0.0f;
    bool filling_ = false;
    std::array<QLabel*, MOVE_STAGE_COLUMNS> stageLabel_{};
    std::array<QLineEdit*, MOVE_STAGE_COLUMNS> stageTarget_{};
    std::array<QLabel*, MOVE_SPEC_COLUMNS> specLabel_{};
    QLabel* specNote_ = nullptr;
    std::array<QComboBox*, MOVE_SPEC_COLUMNS> crystal_{};
    std::array<QLineEdit*, MOVE_SPEC_COLUMNS> specTarget_{};
    std::array<QComboBox*, MOVE_SPEC_COLUMNS> element_{};
    std::array<QComboBox*, MOVE_SPEC_COLUMNS> xray_{};
    QLineEdit* incrementText_ = nullptr;
    QToolButton* xDown_ = nullptr;
    QToolButton* xUp_ = nullptr;
    QToolButton* yDown_ = nullptr;
    QToolButton* yUp_ = nullptr;
    QToolButton* incDown_ = nullptr;
    QToolButton* incUp_ = nullptr;
    QCheckBox* stageBacklash_ = nullptr;
    QCheckBox* specBacklash_ = nullptr;
    QPushButton* beam_ = nullptr;
    QPushButton* go_ = nullptr;
    QPushButton* update_ = nullptr;
    QPushButton* positions_ = nullptr;
    QPushButton* free_ = nullptr;
    QPushButton* stage_ = nullptr;
    QPushButton* jogStage_ = nullptr;
    QPushButton* jogSpec_ = nullptr;
    QPushButton* close_ = nullptr;
};
