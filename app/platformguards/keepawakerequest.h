// Keeps the computer from going to sleep for as long as the object lives: a firmware write cut
// short by sleep can leave the device without a working firmware. Windows keeps the request per
// thread, so the object is made and destroyed on one thread (the GUI thread). The display may
// still turn off; the system stays awake.
#pragma once

#include <cstdint>

class KeepAwakeRequest
{
public:
    // ES_CONTINUOUS | ES_SYSTEM_REQUIRED, and ES_CONTINUOUS alone to give it back.
    static constexpr std::uint32_t kHoldFlags = 0x80000001u;
    static constexpr std::uint32_t kReleaseFlags = 0x80000000u;

    KeepAwakeRequest();
    ~KeepAwakeRequest();
    KeepAwakeRequest(const KeepAwakeRequest&) = delete;
    KeepAwakeRequest& operator=(const KeepAwakeRequest&) = delete;

    // SetThreadExecutionState, replaceable so that a test can count the requests: it returns
    // the previous state, 0 when the request failed. Swap it only while no request is alive.
    using SetStateCall = std::uint32_t (*)(std::uint32_t flags);
    static SetStateCall setCall(SetStateCall call); // returns the call it replaces

private:
    const bool granted; // only a granted request is given back, exactly once
};
