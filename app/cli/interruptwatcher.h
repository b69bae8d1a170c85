// Turns the keys and signals that would end or stop a console program into a Qt signal on the thread
// that owns the watcher: Ctrl-C (SIGINT), Ctrl-\ (SIGQUIT), Ctrl-Z (SIGTSTP), a closed terminal
// (SIGHUP) and a polite kill (SIGTERM); on Windows the console's Ctrl-C, Ctrl-Break, close, log-off
// and shutdown events. The handlers only count; a short poll on the event loop reports each one, so
// nothing unsafe runs in a handler. What an interrupt means is the owner's choice: vqn-update ends a
// check at once and refuses while the device is being written.
#pragma once

#include <QObject>
#include <QTimer>

class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 50;

    // Only one watcher at a time: the handlers are process-wide. A signal that is ignored when the
    // watcher comes (as under nohup, or for a job started in the background) stays ignored. The
    // previous handlers come back when the watcher goes.
    explicit InterruptWatcher(QObject* parent = nullptr);
    ~InterruptWatcher() override;

#ifdef _WIN32
    // What the console control handler answers an event, as Windows would call it: TRUE (and one
    // interrupt counted) for the events it takes, FALSE for the others. For tests of the answers
    // where no console delivers the events; not for the close, log-off and shutdown events, for
    // which it holds the calling thread until the watcher goes.
    static int answerConsoleEvent(unsigned long event);
#endif

public slots:
    // Reports at once what the handlers have counted: an interrupt given just before a decision is
    // then seen by it, not by the next poll.
    void deliverPending();

signals:
    void interrupted(); // once per key, signal or console event

private:
    QTimer pollTimer; // owner's thread only
};
