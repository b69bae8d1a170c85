#include "interruptwatcher.h"

#include <atomic>
#include <csignal>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Written by the handlers (whatever thread the system runs them on), taken by deliverPending() on
// the watcher's thread; a lock-free atomic is the only shared state, so no lock is needed or allowed.
std::atomic<int> pendingInterrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the interrupt counter must be usable in a handler");

#ifdef _WIN32

// Set when the watcher goes: the program is ending on its own.
HANDLE watcherGone = nullptr; // created and closed on the GUI thread, waited on by the handler

// Every console event comes on a thread of its own, and Windows runs its default action (ending the
// process) only when no handler answers TRUE. So no key ends the program: Ctrl-C and Ctrl-Break are
// counted and answered here (not through the C runtime's signal(), which lets Ctrl-Break through to
// Windows' default and is unarmed for a moment after each delivery). Windows ends the process anyway
// when a close, log-off or shutdown handler returns, and at the latest about 5 s after a console
// close (log-off and shutdown reach only programs without user32, which Qt loads: there the
// system's session end applies). So for those the handler counts the event and then holds the
// process for as long as Windows allows, or until the program ends by itself: a check ends at once,
// a write goes on as far as it can, and the journal tells the next run that it did not finish.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        pendingInterrupts.fetch_add(1, std::memory_order_relaxed);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        pendingInterrupts.fetch_add(1, std::memory_order_relaxed);
        WaitForSingleObject(watcherGone, INFINITE);
        return TRUE;
    default:
        return FALSE;
    }
}

#else

extern "C" void onInterrupt(int)
{
    pendingInterrupts.fetch_add(1, std::memory_order_relaxed);
}

// Each would end or stop the program in the middle of a firmware write.
constexpr int kWatchedSignals[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGTSTP};
// GUI thread only (installed and restored there).
struct sigaction previousActions[std::size(kWatchedSignals)];
bool taken[std::size(kWatchedSignals)] = {};

#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent)
{
    pendingInterrupts.store(0);
#ifdef _WIN32
    watcherGone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watcherGone != nullptr)
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a press must not break a read or write under way
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        // Whoever started the program with the signal ignored (nohup, a background job) meant it.
        taken[i] = sigaction(kWatchedSignals[i], nullptr, &previousActions[i]) == 0 &&
                   previousActions[i].sa_handler != SIG_IGN &&
                   sigaction(kWatchedSignals[i], &action, nullptr) == 0;
    }
#endif
    connect(&pollTimer, &QTimer::timeout, this, &InterruptWatcher::deliverPending);
    pollTimer.start(kPollIntervalMs);
}

InterruptWatcher::~InterruptWatcher()
{
#ifdef _WIN32
    if (watcherGone != nullptr) {
        SetEvent(watcherGone); // a handler still holding the process lets it end now
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        // The event stays open: a handler may still be returning from its wait.
    }
#else
    for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
        if (taken[i])
            sigaction(kWatchedSignals[i], &previousActions[i], nullptr);
        taken[i] = false;
    }
#endif
}

#ifdef _WIN32
int InterruptWatcher::answerConsoleEvent(unsigned long event)
{
    return onConsoleEvent(event);
}
#endif

void InterruptWatcher::deliverPending()
{
    for (int presses = pendingInterrupts.exchange(0); presses > 0; --presses) {
        emit interrupted();
    }
}
