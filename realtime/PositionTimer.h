#pragma once
// The position timer: every RealTimeInterval seconds one RealTimeTick, through
// the guard every periodic timer shares. The count window owns it for the run;
// until then the context holds it.
#include "realtime/PeriodicTimer.h"

class Context;

class PositionTimer : public PeriodicTimer {
    Q_OBJECT
public:
    explicit PositionTimer(Context& c, QObject* parent = nullptr);
    // Interval: RealTimeInterval seconds rounded down to whole milliseconds.
    void start();

private:
    Context& c_;
};
