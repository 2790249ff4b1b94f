#pragma once
// The window layer's side of the gate: while a wait inside the program turns
// the event loop, no operator input reaches a window but
// - the Automation Status window (Cancel, Pause, Escape),
// - a control marked as a stop (UiGateMarkStop: it only asks for a stop),
// - a window shown during this wait (a question or window the running work
//   opened itself),
// and window repaints, timers and sockets go on. Escape anywhere asks for a
// stop; any other click or key is refused with the gate's message shown at the
// pointer (never a modal box inside a wait). Closing the main window is left to
// its own handler, which holds the close until the wait has ended.
#include <QObject>

class Context;
class QWidget;

class UiGateFilter : public QObject {
    Q_OBJECT
public:
    UiGateFilter(Context& c, QObject* parent);
    bool eventFilter(QObject* o, QEvent* e) override;
    long refused() const { return refused_; }

private:
    bool allowed(QWidget* w) const;
    Context& c_;
    long refused_ = 0;
};

// Installs the filter on the application once per context (the main window does).
UiGateFilter* UiInstallGate(Context& c);
// A control whose only effect is a stop request (the PHA window's Cancel
// during a scan, a window's Stop): it takes clicks during waits.
void UiGateMarkStop(QWidget* w);
