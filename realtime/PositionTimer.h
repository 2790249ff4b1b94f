#pragma once
// The position timer: every RealTimeInterval seconds one RealTimeTick. The
// count window owns it for the run; until then the context holds it.
#include <QObject>
#include <QTimer>

class Context;

class PositionTimer : public QObject {
    Q_OBJECT
public:
    explicit PositionTimer(Context& c, QObject* parent = nullptr);
    // Interval: RealTimeInterval seconds rounded down to whole milliseconds.
    void start();
    void stop();
    bool isActive() const { return timer_.isActive(); }
    int interval() const { return timer_.interval(); }
    QTimer& timer() { return timer_; }

private:
    Context& c_;
    QTimer timer_;
};
