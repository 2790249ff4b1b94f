#pragma once
// The automation confirm window ("Confirm Positions") of a calibration run:
// the standard's label and a countdown from AutomateConfirmDelay seconds,
// lowered by 0.1 s every 100 ms; at zero it closes and the run goes on. "OK"
// goes on at once, "Cancel" stops the run, "Pause" stops the countdown, and
// the beam button switches the beam.
#include <QDialog>

class Context;
class QLabel;
class QPushButton;
class QTimer;

class FormAUTOCONFIRM : public QDialog {
    Q_OBJECT
public:
    FormAUTOCONFIRM(Context& c, const QString& label, QWidget* parent = nullptr);
    // The remaining time as shown ("#####.00", 8 characters).
    static QString remainingText(double seconds);
    double remaining() const { return remaining_; }
    bool paused() const { return paused_; }

    QLabel* sample = nullptr;
    QLabel* time = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* pause = nullptr;
    QPushButton* beam = nullptr;

    // One tick of the countdown (the timer's, also called by the tests).
    void tick();

private:
    Context& c_;
    QTimer* timer_ = nullptr;
    double remaining_ = 0.0;
    long tenths_ = 0;
    bool paused_ = false;
};
