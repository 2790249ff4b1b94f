#pragma once
// The count window ("Count Acquisition"): the acquisition console, open for the
// whole run. Five rows of live motor positions, count times and counts in
// fixed 8-character columns, the acquisition buttons, the position timer that
// drives every long activity and the 1000 ms process timer.
#include <QPointer>
#include <QWidget>

class Context;
class FormCOND;
class FormCOUNTTIM;
class FormPHA;
class FormWAVE;
class QLabel;
class QPushButton;
class PeriodicTimer;

class FormCOUNT : public QWidget {
    Q_OBJECT
public:
    explicit FormCOUNT(Context& c, QWidget* parent = nullptr);
    ~FormCOUNT() override;

    // Rebuilds the five display rows.
    void refreshRows();
    // Enables the buttons for the current activity (CountUpdateForm).
    void updateButtons();
    // Stops the position and process timers (shutdown).
    void stopTimers();

    QLabel* row(int i) const { return rows_[i]; }   // 0..4
    QPushButton* button(const QString& caption) const;
    PeriodicTimer* processTimer() const { return processTimer_; }
    FormCOUNTTIM* countTimesWindow() const;
    FormWAVE* waveWindow() const;
    FormCOND* conditionsWindow() const;
    FormPHA* phaWindow() const;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void startCount();
    void startPeakCenter();
    void startWavescan();
    void peakScanOptions();
    void countTimes();
    void analyticalConditions();
    void pha();

    Context& c_;
    QLabel* rows_[5] = {};
    QList<QPushButton*> buttons_;
    PeriodicTimer* processTimer_ = nullptr;
    QPointer<FormCOUNTTIM> times_;
    QPointer<FormWAVE> wave_;
    QPointer<FormCOND> cond_;
    QPointer<FormPHA> pha_;
};
