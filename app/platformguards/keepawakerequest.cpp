/*
 * Asks for the system to stay awake through a replaceable function pointer, and withdraws the
 * request on destruction if it was granted.
 */
#include "keepawakerequest.h"

#include <windows.h>

namespace {

std::uint32_t systemSetState(std::uint32_t flags)
{
    return static_cast<std::uint32_t>(SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags)));
}

// Replaced only by tests, while no request is alive, on the GUI thread.
KeepAwakeRequest::SetStateCall setStateCall = &systemSetState;

// The header spells these flags as numbers and so needs no windows.h; a mismatch with the system's
// constants stops the build here.
static_assert(KeepAwakeRequest::kHoldFlags == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), "hold flags");
static_assert(KeepAwakeRequest::kReleaseFlags == ES_CONTINUOUS, "release flags");

} // namespace

KeepAwakeRequest::KeepAwakeRequest() : granted(setStateCall(kHoldFlags) != 0) {}

KeepAwakeRequest::~KeepAwakeRequest()
{
    if (granted)
        setStateCall(kReleaseFlags);
}

KeepAwakeRequest::SetStateCall KeepAwakeRequest::setCall(SetStateCall call)
{
    const SetStateCall previous = setStateCall;
    setStateCall = call;
    return previous;
}
