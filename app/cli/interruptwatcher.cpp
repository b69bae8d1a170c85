#include "interruptwatcher.h"

#include <atomic>
#include <csignal>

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
#else
struct sigaction previousAction; // GUI thread only (installed and restored there)
#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject* parent) : QObject(parent)
{
    pendingInterrupts.store(0);
#ifdef _WIN32
    previousHandler = std::signal(SIGINT, onInterrupt);
#else
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // a press must not break a read or write under way
    sigaction(SIGINT, &action, &previousAction);
#endif
    connect(&pollTimer, &QTimer::timeout, this, &InterruptWatcher::poll);
    pollTimer.start(kPollIntervalMs);
}

InterruptWatcher::~InterruptWatcher()
{
#ifdef _WIN32
    std::signal(SIGINT, previousHandler);
#else
    sigaction(SIGINT, &previousAction, nullptr);
#endif
}

void InterruptWatcher::poll()
{
    for (int presses = pendingInterrupts.exchange(0); presses > 0; --presses) {
        emit interrupted();
    }
}
