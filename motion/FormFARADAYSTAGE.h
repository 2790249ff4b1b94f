#pragma once
// The "Faraday Cup Stage" window: the stage position of the Faraday cup, in
// six boxes (X, Y, Z, W, tilt, rotation). "Update" fills them from where the
// stage stands, "Measure" stores them and takes one Faraday reading there,
// "OK" stores them. Opened modally by the main window's "Faraday Cup Stage
// Position" command.
#include "motion/CodeFARADAYSTAGE.h"

#include <QDialog>
#include <array>

class Context;
class QLineEdit;
class QPushButton;

class FormFARADAYSTAGE : public QDialog {
    Q_OBJECT
public:
    explicit FormFARADAYSTAGE(Context& c, QWidget* parent = nullptr);
    // FaradayStageLoad, then the boxes; clears the window-cancelled flag.
    // False (nothing changed) when FaradayStageLoad refused.
    bool load();
    // The menu command: loads the window and, when that succeeds, shows it
    // modally. The window is made once per parent and kept.
    static FormFARADAYSTAGE* display(Context& c, QWidget* parent);

    FaradayStageView view() const;
    QLineEdit* box(int i) const { return boxes_[size_t(i)]; }

    QPushButton* update = nullptr;
    QPushButton* measure = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

    // "Cancel" (and Escape): closes and sets the window-cancelled flag.
    void reject() override;

private:
    void fill(const FaradayStageView& v);
    void onUpdate();
    void onMeasure();
    void onOk();
    Context& c_;
    std::array<QLineEdit*, 6> boxes_{};
};
