#include "timerresolutionrequest.h"

#ifdef _WIN32
#include <windows.h>

#include <mmsystem.h>

namespace {

unsigned systemBegin(unsigned periodMs)
{
    return timeBeginPeriod(periodMs);
}

unsigned systemEnd(unsigned periodMs)
{
    return timeEndPeriod(periodMs);
}

// Replaced only by tests, while no request is alive, on the thread that creates engines.
TimerResolutionRequest::Calls calls{&systemBegin, &systemEnd};

} // namespace

TimerResolutionRequest::TimerResolutionRequest() : granted(calls.begin(kTimerPeriodMs) == TIMERR_NOERROR) {}

TimerResolutionRequest::~TimerResolutionRequest()
{
    if (granted)
        calls.end(kTimerPeriodMs);
}

TimerResolutionRequest::Calls TimerResolutionRequest::setCalls(Calls replacement)
{
    const Calls previous = calls;
    calls = replacement;
    return previous;
}

#endif
