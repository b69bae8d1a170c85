#include "interruptwatcher.h"

#include <atomic>
#include <csignal>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Written by the signal handler (whatever thread the system runs it on), taken by poll() on the
// watcher's thread; a lock-free atomic is the only shared state, so no lock is needed or allowed.
std::atomic<int> pendingInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt counter must be usable in a handler");

extern "C" void onInterrupt(int)
{
    pendingInterrupts.fetch_add(1, std::memory_order_relaxed);
#ifdef _WIN32
    std::signal(SIGINT, onInterrupt); // Windows resets the handler on every delivery
#endif
}

#ifdef _WIN32
using PreviousHandler = void (*)(int);
PreviousHandler previousHandler = SIG_DFL; // GUI thread only (installed and restored there)

// Set when the watcher goes: the program is ending on its own.
HANDLE watcherGone = nullptr; // created and closed on the GUI thread, waited on by the handler

// The console's close, log-off and shutdown events come on a thread of their own. Windows ends the
// process when this returns, and at the latest about 5 s after a console close (log-off and
// shutdown reach only programs without user32, which Qt loads: there the system's session end
// applies). So the handler counts the event like Ctrl-C and then holds the process for as long as
// Windows allows, or until the program ends by itself: a check ends at once, a write goes on as far
// as it can, and the journal tells the next run that it did not finish.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        pendingInterrupts.fetch_add(1, std::memory_order_relaxed);
        WaitForSingleObject(watcherGone, INFINITE);
        return TRUE;
    default:
        return FALSE; // Ctrl-C and Ctrl-Break go on to the C runtime's handlers
    }
}
#else
constexpr int kWatchedSignals[] = {SIGINT, SIGHUP, SIGTERM};
struct sigaction
    previousActions[std::size(kWatchedSignals)]; // GUI thread only (installed and restored there)
#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent)
{
    pendingInterrupts.store(0);
#ifdef _WIN32
    previousHandler = std::signal(SIGINT, onInterrupt);
    watcherGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watcherGone != nullptr)
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a press must not break a read or write under way
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
        sigaction(kWatchedSignals[i], &action, &previousActions[i]);
#endif
    connect(&pollTimer, &QTimer::timeout, this, &InterruptWatcher::poll);
    pollTimer.start(kPollIntervalMs);
}

InterruptWatcher::~InterruptWatcher()
{
#ifdef _WIN32
    std::signal(SIGINT, previousHandler);
    if (watcherGone != nullptr) {
        SetEvent(watcherGone); // a handler still holding the process lets it end now
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        // The event stays open: a handler may still be returning from its wait.
    }
#else
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i)
        sigaction(kWatchedSignals[i], &previousActions[i], nullptr);
#endif
}

void InterruptWatcher::poll()
{
    for (int presses = pendingInterrupts.exchange(0); presses > 0; --presses) {
        emit interrupted();
    }
}
