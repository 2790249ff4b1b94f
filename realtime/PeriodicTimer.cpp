#include "realtime/PeriodicTimer.h"

#include "shell/Context.h"

bool RealTimeTimerMayTick(const Context& c, TimerPause pause)
{
    const Flags& f = c.flags;
    if (!f.interfaceEnabled || f.interfaceBusy) return false;
    return !(pause == TimerPause::Waits && f.paused);
}

PeriodicTimer::PeriodicTimer(Context& c, std::function<void()> tick, TimerPause pause, QObject* parent)
    : QObject(parent), c_(c), tick_(std::move(tick)), pause_(pause), registry_(c.rt.timerRegistry)
{
    c.rt.timerRegistry->timers.append(this);
    connect(&timer_, &QTimer::timeout, this, [this] { fire(); });
}

PeriodicTimer::~PeriodicTimer()
{
    // The context may be gone already (a window that outlives it).
    if (auto r = registry_.lock()) r->timers.removeAll(this);
}

void PeriodicTimer::start()
{
    auto r = registry_.lock();
    if (!r || r->stopped) return;
    timer_.start();
}

void PeriodicTimer::start(int ms)
{
    timer_.setInterval(ms);
    start();
}

bool PeriodicTimer::fire() { return runGuarded(tick_); }

bool PeriodicTimer::runGuarded(const std::function<void()>& work)
{
    if (!RealTimeTimerMayTick(c_, pause_)) return false;
    if (!work) return true;
    if (!GateInWait(c_)) {
        work();
        return true;
    }
    // Inside a wait of other work: the tick's own failures and messages stay
    // its own, and the error flag the waiting work will test is kept.
    const bool ierror = c_.ierror;
    const QString msg = c_.msg;
    work();
    c_.ierror = ierror;
    c_.msg = msg;
    return true;
}

void RealTimeStopTimers(Context& c)
{
    TimerRegistry& r = *c.rt.timerRegistry;
    r.stopped = true;
    for (PeriodicTimer* t : r.timers) t->stop();
}
