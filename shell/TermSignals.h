#pragma once
// SIGTERM and SIGINT as a signal on the event loop: the handler only writes
// the signal number into a pipe, and a socket notifier reads it on the
// user-interface thread, where the shutdown sequence can run safely.
// After the first request the default action is restored, so a second
// signal ends the program at once.
#include <QObject>

class QSocketNotifier;

class TerminationWatcher : public QObject {
    Q_OBJECT
public:
    explicit TerminationWatcher(QObject* parent = nullptr);
    ~TerminationWatcher() override;
    bool installed() const { return notifier_ != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readPipe();
    QSocketNotifier* notifier_ = nullptr;
};
