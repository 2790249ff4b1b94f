#include "realtime/PositionTimer.h"

#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"

#include <algorithm>
#include <cmath>

namespace {

// One tick, with its place in the timing record: it was due one interval after
// the previous one began, or at once when the previous one ran longer.
void timedTick(Context& c, int intervalMs)
{
    TickTiming& t = c.rt.tickTiming;
    IClock& clock = c.clock();
    const double start = clock.now();
    if (t.lastStart >= 0.0) t.lateness += qMax(0.0, start - qMax(t.lastStart + intervalMs / 1000.0, t.lastEnd));
    t.inTick = true;
    RealTimeTick(c);
    t.inTick = false;
    t.lastStart = start;
    t.lastEnd = clock.now();
    t.inTicks += t.lastEnd - start;
    ++t.ticks;
}

}  // namespace

PositionTimer::PositionTimer(Context& c, QObject* parent)
    : PeriodicTimer(
          c,
          [&c, this] {
              timedTick(c, interval());
              arm();
          },
          TimerPause::Waits, parent),
      c_(c)
{
    setPrecise();  // a late tick is a late state of every acquisition
    check_.setSingleShot(true);
    check_.setTimerType(Qt::PreciseTimer);
    connect(&check_, &QTimer::timeout, this, [this] {
        // Held back by the guard: the next tick looks at every part.
        if (runGuarded([this] { RealTimeCheck(c_); })) arm();
    });
}

void PositionTimer::start()
{
    // In single precision, as the setting is stored: 0.7 gives 700 ms, not 699.
    const float ms = std::floor(c_.settings.RealTimeInterval * 1000.0f);
    PeriodicTimer::start(int(qMax(0.0f, ms)));
}

void PositionTimer::stop()
{
    check_.stop();
    PeriodicTimer::stop();
}

void PositionTimer::arm()
{
    const double due = c_.rt.schedule.due;
    if (!isActive() || !std::isfinite(due)) {
        check_.stop();
        return;
    }
    // Whole milliseconds, rounded up: the check never comes before its time.
    const double ms = std::ceil((due - c_.rawClock().monotonic()) * 1000.0);
    const int wait = int(std::clamp(ms, 0.0, 1.0e9));
    // The tick comes first, or at the same moment: it looks at every part.
    if (wait >= remainingTime()) {
        check_.stop();
        return;
    }
    check_.start(wait);
}
