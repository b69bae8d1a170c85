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

// Windows 11 drops a process's timer resolution while its windows are minimised or hidden,
// unless the process opts out, and a user may well minimise the window during an update.
// Looked up at run time: Windows 7 has no SetProcessInformation. Best effort, like the request.
void keepResolutionWhenHidden()
{
    using SetProcessInformationCall = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr)
        return;
    const auto setInformation = reinterpret_cast<SetProcessInformationCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "SetProcessInformation")));
    if (setInformation == nullptr)
        return;
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0; // controlled and off: the resolution holds whatever the windows show
    setInformation(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

bool requestResolution()
{
    keepResolutionWhenHidden();
    return calls.begin(TimerResolutionRequest::kTimerPeriodMs) == TIMERR_NOERROR;
}

} // namespace

TimerResolutionRequest::TimerResolutionRequest() : granted(requestResolution()) {}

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
