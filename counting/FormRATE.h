#pragma once
// The ratemeter window ("Rate Meter Display"): per scaler a check box, a bar
// gauge with a peak-hold mark and the smoothed rate; a timer of
// RealTimeInterval runs RateUpdate. Closing it blanks the beam again.
#include <QWidget>
#include <array>

class Context;
class QCheckBox;
class QLabel;
class PeriodicTimer;

// The bar gauge: a yellow bar on black for a value 0..100 and a circular
// peak-hold mark centred on its top edge.
class RateGauge : public QWidget {
    Q_OBJECT
public:
    explicit RateGauge(QWidget* parent = nullptr);
    void setValue(int v);
    void setMark(int percent, bool visible);
    int value() const { return value_; }
    int mark() const { return mark_; }
    QSize sizeHint() const override { return {320, 22}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int value_ = 0;
    int mark_ = 0;
    bool markVisible_ = true;
};

class FormRATE : public QWidget {
    Q_OBJECT
public:
    explicit FormRATE(Context& c, QWidget* parent = nullptr);
    ~FormRATE() override;
    // Window > Ratemeter: RateOpen, then the window (made once) shown without
    // being modal. Null when the ratemeter is unavailable.
    static FormRATE* display(Context& c);
    static FormRATE* instance();

    // Shows the ratemeter state.
    void refresh();
    // One tick of the timer: RateUpdate, then the display.
    void tick();
    PeriodicTimer* timer() const { return timer_; }
    QCheckBox* check(int k) const { return checks_[size_t(k)]; }
    RateGauge* gauge(int k) const { return gauges_[size_t(k)]; }
    QLabel* range(int k) const { return ranges_[size_t(k)]; }
    // "Paused ..." while an acquisition runs (the rates stand still then).
    QLabel* pausedLabel() const { return paused_; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void start();
    Context& c_;
    std::array<QCheckBox*, 10> checks_{};
    std::array<RateGauge*, 10> gauges_{};
    std::array<QLabel*, 10> ranges_{};
    std::array<QLabel*, 10> scales_{};
    QLabel* paused_ = nullptr;
    PeriodicTimer* timer_ = nullptr;
};
