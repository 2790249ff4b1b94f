/*
 * RealClock reads wall time from system_clock and deadline time from steady_clock, both as seconds
 * in a double; its yield handles events for up to 5 ms and then sleeps 1 ms. VirtualClock's yield
 * only moves its time one step, counts the yield and runs Qt events when asked to.
 */
#include "shell/Clock.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>

double RealClock::now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double RealClock::monotonic()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void RealClock::yield()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::usleep(1000);
}

void VirtualClock::yield()
{
    t_ += step_;
    ++yields;
    if (processEvents && QCoreApplication::instance())
        QCoreApplication::processEvents();
    if (onYield) onYield();
}
