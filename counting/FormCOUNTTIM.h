#pragma once
// The count times window ("Count Times"): the counting settings. "OK" stores
// them (CountSave) and closes only when they were accepted.
#include <QDialog>

class Context;
struct CountTimesView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class FormCOUNTTIM : public QDialog {
    Q_OBJECT
public:
    explicit FormCOUNTTIM(Context& c, QWidget* parent = nullptr);
    // Fills the fields from c.count.timesView (CountLoad has run).
    void load();
    // The fields as the view CountSave reads.
    CountTimesView view() const;

    QLineEdit* onPeak = nullptr;
    QLineEdit* offPeak = nullptr;
    QLineEdit* maxCount = nullptr;
    QCheckBox* normalize = nullptr;
    QCheckBox* integrated = nullptr;
    QLabel* nominalBeamLabel = nullptr;
    QLineEdit* nominalBeam = nullptr;
    QLabel* beamCountLabel = nullptr;
    QLineEdit* beamCountTime = nullptr;
    QCheckBox* driftCorrection = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;

private:
    void save();
    Context& c_;
};
