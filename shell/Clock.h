#pragma once
// Time for delay waits and yields. The program uses the wall clock and the
// event loop; tests and the fast simulation use a virtual clock in which a
// yield advances time by a fixed step and costs nothing.
#include <QDateTime>
#include <functional>

class IClock {
public:
    virtual ~IClock() = default;
    // Seconds since the epoch, with sub-millisecond resolution.
    virtual double now() = 0;
    // Seconds on a clock that never jumps (the wall clock may be set back or
    // forward): what deadlines of waits are measured on. Only differences
    // between two readings mean anything.
    virtual double monotonic() { return now(); }
    // Let pending events run once (the event loop yield of a wait).
    virtual void yield() = 0;
    virtual bool isVirtual() const { return false; }
    QDateTime nowDateTime() { return QDateTime::fromMSecsSinceEpoch(qint64(now() * 1000.0)); }
};

class RealClock : public IClock {
public:
    double now() override;
    double monotonic() override;
    void yield() override;  // processes events, then sleeps a moment when nothing was pending
};

class VirtualClock : public IClock {
public:
    explicit VirtualClock(double start = 1.7e9, double step = 0.01) : t_(start), step_(step) {}
    double now() override { return t_; }
    // Advances virtual time by one step and runs the hook (tests use it to
    // simulate an operator pressing Escape during a wait).
    void yield() override;
    bool isVirtual() const override { return true; }
    void advance(double seconds) { t_ += seconds; }
    void setStep(double s) { step_ = s; }
    std::function<void()> onYield;
    // Also run pending Qt events on every yield (fast simulation of the whole program).
    bool processEvents = false;
    long yields = 0;

private:
    double t_;
    double step_;
};
