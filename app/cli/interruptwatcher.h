// Turns Ctrl-C (SIGINT), a closed terminal (SIGHUP) and a polite kill (SIGTERM) into a Qt signal on
// the thread that owns the watcher; on Windows also the console's close, log-off and shutdown
// events. The handler only counts; a short poll on the event loop reports each one, so nothing
// unsafe runs in the handler. What an interrupt means is the owner's choice: vqn-update ends a
// check at once and refuses while the device is being written.
#pragma once

#include <QObject>
#include <QTimer>

class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 50;

    // Only one watcher at a time: the handlers are process-wide. The previous handlers come back
    // when the watcher goes.
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

signals:
    void interrupted(); // once per Ctrl-C, hang-up, termination request or console event

private:
    void poll();

    QTimer pollTimer; // owner's thread only
};
