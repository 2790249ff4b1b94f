#include "realtime/PositionTimer.h"

#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"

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
    : PeriodicTimer(c, [&c, this] { timedTick(c, interval()); }, TimerPause::Waits, parent), c_(c)
{
    setPrecise();  // a late tick is a late state of every acquisition
}

void PositionTimer::start()
{
    // In single precision, as the setting is stored: 0.7 gives 700 ms, not 699.
    const float ms = std::floor(c_.settings.RealTimeInterval * 1000.0f);
    PeriodicTimer::start(int(qMax(0.0f, ms)));
}
