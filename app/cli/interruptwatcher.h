// Turns Ctrl-C (SIGINT) into a Qt signal on the thread that owns the watcher. The handler only
// counts; a short poll on the event loop reports each press, so nothing unsafe runs in the handler.
#pragma once

#include <QObject>
#include <QTimer>

class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 50;

    // Only one watcher at a time: the handler is process-wide. The previous handler comes back when
    // the watcher goes.
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

signals:
    void interrupted(); // once per Ctrl-C

private:
    void poll();

    QTimer pollTimer; // owner's thread only
};
