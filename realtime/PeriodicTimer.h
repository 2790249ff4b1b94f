#pragma once
// Every periodic timer of the program (the position, process, log and
// ratemeter timers, and those of later windows: stage increment, stage map,
// automation countdown) is a PeriodicTimer. It gives them two guarantees:
//
// - one guard (RealTimeTimerMayTick): a tick does nothing while the
//   interface-enabled flag is clear or the interface-busy flag is set, so a
//   back end that yields while it waits for a reply is never re-entered; the
//   timers that act on the instrument also wait while automation is paused;
// - one list (in the context): RealTimeStopTimers stops every timer before the
//   instrument interface is closed, and none can be started again after it.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class Context;
class PeriodicTimer;

// Whether a timer waits while automation is paused.
enum class TimerPause {
    Waits,    // acts on the instrument or follows it (position, process, ratemeter, stage timers)
    Ignores,  // bookkeeping only (the log window timer)
};

// The shared guard: true when a periodic tick may run now.
bool RealTimeTimerMayTick(const Context& c, TimerPause pause = TimerPause::Waits);

// The context's list of periodic timers.
struct TimerRegistry {
    QList<PeriodicTimer*> timers;
    bool stopped = false;  // RealTimeStopTimers ran: no timer starts again
};

class PeriodicTimer : public QObject {
    Q_OBJECT
public:
    // tick runs on every timeout that the guard lets through.
    PeriodicTimer(Context& c, std::function<void()> tick, TimerPause pause = TimerPause::Waits,
                  QObject* parent = nullptr);
    ~PeriodicTimer() override;

    void setInterval(int ms) { timer_.setInterval(ms); }
    int interval() const { return timer_.interval(); }
    // Starts (or restarts) the timer; does nothing once every timer was stopped for good.
    void start();
    void start(int ms);
    virtual void stop() { timer_.stop(); }
    // Fires on the millisecond rather than within the system's default slack
    // (a twentieth of the interval), for timers that pace the instrument.
    void setPrecise() { timer_.setTimerType(Qt::PreciseTimer); }
    bool isActive() const { return timer_.isActive(); }
    // Milliseconds to the next timeout (-1 when stopped).
    int remainingTime() const { return timer_.remainingTime(); }

    // One tick as a timeout runs it: false when the guard skipped it.
    bool fire();

protected:
    // Runs work as a tick runs, under the same guard: false when it skipped it.
    bool runGuarded(const std::function<void()>& work);

private:
    Context& c_;
    std::function<void()> tick_;
    TimerPause pause_;
    std::weak_ptr<TimerRegistry> registry_;
    QTimer timer_;
};

// Stops every periodic timer of the context for good (before the interface closes).
void RealTimeStopTimers(Context& c);
