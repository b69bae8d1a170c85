// Power requests of the Win32 stand-in: per thread, like Windows' own.
#include <windows.h>

namespace {
thread_local EXECUTION_STATE threadState = ES_CONTINUOUS;
} // namespace

EXECUTION_STATE SetThreadExecutionState(EXECUTION_STATE flags)
{
    const EXECUTION_STATE previous = threadState;
    // Without ES_CONTINUOUS the request is a one-off nudge that leaves the kept state alone.
    if ((flags & ES_CONTINUOUS) != 0)
        threadState = flags;
    return previous;
}
