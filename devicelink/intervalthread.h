// A worker that runs one cycle of work, then sleeps on an event until it is signalled or its
// interval has passed; the base of the receive, send and send-completion workers.
#pragma once

#include "pjevent.h"

#include <windows.h>

#include <atomic>
#include <memory>

// An operating-system thread that starts at once and is joined without limit.
class NativeThread
{
public:
    NativeThread(LPTHREAD_START_ROUTINE procedure, LPVOID argument);
    virtual ~NativeThread(); // releases the handle; join first
    NativeThread(const NativeThread&) = delete;
    NativeThread& operator=(const NativeThread&) = delete;

    bool isRunning() const { return running; }
    void join();

private:
    HANDLE handle = nullptr; // owner thread only
    DWORD threadId = 0;
    bool running = false; // owner thread only
};

class IntervalThread
{
public:
    // Without interval: wait for a signal only.
    static constexpr int kWaitForSignalOnly = -1;

    IntervalThread(int intervalMs, const char* label);
    virtual ~IntervalThread();
    IntervalThread(const IntervalThread&) = delete;
    IntervalThread& operator=(const IntervalThread&) = delete;

    // Owner thread only. A second start does nothing; stop joins the thread and may be called
    // again. Derived classes stop in their own destructor: the base destructor would be too late.
    void start();
    void stop();

    // How many cycles the worker has finished. Every worker runs its first cycle at start,
    // signalled or not; tests wait for it before they rely on when the worker wakes.
    int cyclesRun() const { return cycles.load(); }

protected:
    virtual void onInterval() = 0;

    bool isStopRequested();
    void signal() { event.Set(); }

    // Guards stopRequested and whatever a derived worker shares with other threads (its queue).
    CRITICAL_SECTION lock;

private:
    static DWORD WINAPI threadProcedure(LPVOID argument);
    void run();

    std::unique_ptr<NativeThread> worker; // owner thread only
    const int intervalMs;
    bool stopRequested = false; // any thread; under lock
    CPJEvent event;             // auto-reset; Set from any thread, waited on by the worker
    std::atomic<int> cycles{0}; // written by the worker, read by any thread
};
