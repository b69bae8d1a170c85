// Asks Windows for a 1 ms timer resolution for as long as the object lives. Since Windows 10
// 2004 a process that does not ask sleeps and waits in steps of the default 15.6 ms, which
// stretches the engine's 10 ms reply pause by half; about 2,000 of them make a full update.
// Other systems sleep precisely: there the object does nothing.
#pragma once

class TimerResolutionRequest
{
public:
    static constexpr unsigned kTimerPeriodMs = 1;

#ifdef _WIN32
    TimerResolutionRequest();
    ~TimerResolutionRequest();

    // The winmm pair, replaceable so that a test can count the calls; both return 0
    // (TIMERR_NOERROR) on success. Swap it only while no request is alive.
    struct Calls
    {
        unsigned (*begin)(unsigned periodMs);
        unsigned (*end)(unsigned periodMs);
    };
    static Calls setCalls(Calls calls); // returns the pair it replaces
#else
    TimerResolutionRequest() = default;
    ~TimerResolutionRequest() = default;
#endif
    TimerResolutionRequest(const TimerResolutionRequest&) = delete;
    TimerResolutionRequest& operator=(const TimerResolutionRequest&) = delete;

#ifdef _WIN32
private:
    const bool granted; // only a granted request is ended, exactly once
#endif
};
