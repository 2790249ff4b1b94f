#pragma once
// The position timer: every RealTimeInterval seconds one RealTimeTick, through
// the guard every periodic timer shares, and in between a check
// (RealTimeCheck) at the moment the running activity asked for, when that
// comes before the next tick (a count's end). The count window owns it for
// the run; until then the context holds it.
#include "realtime/PeriodicTimer.h"

#include <QTimer>

class Context;

class PositionTimer : public PeriodicTimer {
    Q_OBJECT
public:
    explicit PositionTimer(Context& c, QObject* parent = nullptr);
    // Interval: RealTimeInterval seconds rounded down to whole milliseconds.
    void start();
    // Stops the ticks and the check asked for.
    void stop() override;
    // A check is waiting to run before the next tick.
    bool checkArmed() const { return check_.isActive(); }

private:
    // After a tick or a check: the check the step asked for, when it comes
    // before the next tick.
    void arm();

    Context& c_;
    QTimer check_;
};
