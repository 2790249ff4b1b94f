#include "realtime/PositionTimer.h"

#include "realtime/CodeREALTIME.h"
#include "shell/Context.h"

#include <cmath>

PositionTimer::PositionTimer(Context& c, QObject* parent)
    : PeriodicTimer(c, [&c] { RealTimeTick(c); }, TimerPause::Waits, parent), c_(c)
{
}

void PositionTimer::start()
{
    // In single precision, as the setting is stored: 0.7 gives 700 ms, not 699.
    const float ms = std::floor(c_.settings.RealTimeInterval * 1000.0f);
    PeriodicTimer::start(int(qMax(0.0f, ms)));
}
