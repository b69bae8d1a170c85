/*
 * Runs a worker thread that repeats onInterval and sleeps on an event between cycles. The worker
 * checks the stop flag before each cycle; stop sets that flag, wakes the worker and joins it. The
 * flag is never cleared, so a start after a stop gives a thread that ends without running a cycle.
 */
#include "intervalthread.h"

#include "criticalsection.h"

#include <cstdio>

namespace {
constexpr std::size_t kEventNameBytes = 256;
}

NativeThread::NativeThread(LPTHREAD_START_ROUTINE procedure, LPVOID argument)
    : handle(CreateThread(nullptr, 0, procedure, argument, 0, &threadId)), running(handle != nullptr)
{
}

NativeThread::~NativeThread()
{
    if (handle != nullptr)
        CloseHandle(handle);
}

void NativeThread::join()
{
    if (!running)
        return;
    WaitForSingleObject(handle, INFINITE);
    running = false;
}

IntervalThread::IntervalThread(int intervalMs, const char* label) : intervalMs(intervalMs)
{
    initCriticalSection(&lock);
    // Named events are shared by every process of the session, and another instance of this
    // program may well have a worker at the same address: the process id keeps them apart.
    char name[kEventNameBytes];
    std::snprintf(name, sizeof name, "%s-%lu-%p", label, static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<void*>(this));
    event.Create(name, false);
}

IntervalThread::~IntervalThread()
{
    stop();
    deleteCriticalSection(&lock);
}

void IntervalThread::start()
{
    if (worker)
        return;
    worker = std::make_unique<NativeThread>(&IntervalThread::threadProcedure, this);
}

void IntervalThread::stop()
{
    if (!worker)
        return;
    {
        ScopedLock guard(&lock);
        stopRequested = true;
        event.Set();
    }
    // The lock must be free by now: the worker takes it in isStopRequested, and a join under the
    // lock could wait forever.
    worker->join();
    worker.reset();
}

bool IntervalThread::isStopRequested()
{
    ScopedLock guard(&lock);
    return stopRequested;
}

DWORD WINAPI IntervalThread::threadProcedure(LPVOID argument)
{
    static_cast<IntervalThread*>(argument)->run();
    return 0;
}

void IntervalThread::run()
{
    while (!isStopRequested()) {
        onInterval();
        ++cycles;
        // A signal during onInterval leaves the auto-reset event set, so this wait returns at
        // once. Several such signals give a single wake.
        event.Wait(intervalMs < 0 ? INFINITE : static_cast<DWORD>(intervalMs));
    }
}
