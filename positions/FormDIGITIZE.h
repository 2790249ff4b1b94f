#pragma once
// The "Linear Traverse Parameters" window (modal): start and stop X, Y, Z with
// "Update Start" and "Update Stop", the number of points or the step size in
// microns (only the field of the chosen mode is enabled) and the distances
// that follow from them. OK stores the traverse through DigitizeSaveTraverse
// and stays open when it is refused.
#include "positions/PositionState.h"

#include <QDialog>
#include <array>

class Context;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class FormDIGITIZE : public QDialog {
    Q_OBJECT
public:
    FormDIGITIZE(Context& c, const TraverseView& view, QWidget* parent = nullptr);

    // The window's texts now.
    TraverseView entries() const;
    void fill(const TraverseView& view);
    // OK: stores the traverse; closes only when it was accepted.
    void save();

    QLineEdit* startText(int axis) const { return start_[size_t(axis)]; }
    QLineEdit* stopText(int axis) const { return stop_[size_t(axis)]; }
    QLineEdit* pointsText() const { return points_; }
    QLineEdit* stepText() const { return step_; }
    QRadioButton* pointsOption() const { return pointsMode_; }
    QRadioButton* stepOption() const { return stepMode_; }
    QLabel* totalDistance() const { return total_; }
    QLabel* micronDistance() const { return microns_; }
    QLabel* fractionalSteps() const { return fractional_; }
    QLabel* micronsRemaining() const { return remaining_; }
    QPushButton* okButton() const { return ok_; }

private:
    int mode() const;
    void distanceChanged();
    void dependentChanged();
    void update(int which);

    Context& c_;
    bool filling_ = false;
    std::array<QLineEdit*, 3> start_{}, stop_{};
    QLineEdit* points_ = nullptr;
    QLineEdit* step_ = nullptr;
    QRadioButton* pointsMode_ = nullptr;
    QRadioButton* stepMode_ = nullptr;
    QLabel *total_ = nullptr, *microns_ = nullptr, *fractional_ = nullptr, *remaining_ = nullptr;
    QPushButton* ok_ = nullptr;
};
