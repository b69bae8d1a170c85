// The shortened engine times the tests use, in one place. Production code never changes its
// own table (kProductionTiming); these copies are handed to the engine by the tests alone.
#pragma once

#include "enginetiming.h"

#include <QtGlobal>

namespace TestTimings {

// How many times slower than our build machines programs run here: 1, or VQN_TIMEOUT_SCALE where
// the runner says so (the emulated PC runs programs several times slower). The shortened
// time-outs and every bound on a hung run grow by it, so that a slow machine costs time, not a
// result.
inline int slowdown()
{
    bool ok = false;
    const int factor = qEnvironmentVariableIntValue("VQN_TIMEOUT_SCALE", &ok);
    return ok && factor > 1 ? factor : 1;
}

// A bound on a run that may hang, for this machine.
inline int hangBoundMs(int boundMs)
{
    return boundMs * slowdown();
}

// What a test shortens. Every other time stays as the program keeps it (the attempt counts
// among them), and so does the pause before each reply unless it is dropped.
struct Shortened
{
    int replyTimeOutMs; // time-out 1 of every reply the device owes: command, area status, checksum
    int updateModeEntryTimeOutMs;
    int sectorTimeUnitMs;
    int portSearchPollMs;
    int modelNamePollMs;
    int restartDelayMs;
    bool dropReplyPause;
};

// The one builder: the program's table with the times of `shortened` in place, its time-outs
// grown by this machine's slowdown.
inline EngineTiming build(const Shortened& shortened)
{
    const int slower = slowdown();
    EngineTiming timing;
    timing.commandTimeOutMs = shortened.replyTimeOutMs * slower;
    timing.areaStatusTimeOutMs = shortened.replyTimeOutMs * slower;
    timing.checksumTimeOutMs = shortened.replyTimeOutMs * slower;
    timing.updateModeEntryTimeOutMs = shortened.updateModeEntryTimeOutMs * slower;
    timing.sectorTimeUnitMs = shortened.sectorTimeUnitMs * slower;
    timing.portSearchPollMs = shortened.portSearchPollMs;
    timing.modelNamePollMs = shortened.modelNamePollMs;
    timing.restartDelayMs = shortened.restartDelayMs;
    if (shortened.dropReplyPause)
        timing.replyPauseMs = 0;
    return timing;
}

// clang-format off
//                                reply  mode entry  sector unit  port poll  model poll  restart  drop pause
// Engine tests: every path, time-outs included, in well under a second; no reply pause.
constexpr Shortened kEngine     {   800,       1500,          10,       100,        100,      50, true};
// The command-line flow: short polls, time-outs of a second. The model name poll sends its request
// again every 600 ms until an answer is handled (an answer to any of them counts), so a loaded
// machine's slow round trip costs a request, not the run.
constexpr Shortened kFlow       {  1000,       5000,          10,       100,        600,      50, true};
// The recordings: replayed answers come at their recorded times, so every answer the device
// gives has the program's own command time-out to arrive in, and the small recording data's
// sectors (erase and update 1 unit each) a time-out of seconds, not 20 ms; only a silent device
// waits for them. The pause before each reply stays as the program keeps it.
constexpr Shortened kRecording  {  5000,       5000,        1000,       100,        600,      50, false};
// The window: polls and pauses short so that a run takes seconds; time-outs stay long, since
// only the tests that withhold a reply wait for them and a loaded sanitizer build is slow.
constexpr Shortened kWindow     { 10000,      30000,          50,       200,       2000,     300, true};
// The random fault sweep: hundreds of runs; the pause before each reply stays as the program
// keeps it.
constexpr Shortened kSweep      {   250,        800,           5,        60,         60,      30, false};
// clang-format on

inline EngineTiming engine()
{
    return build(kEngine);
}

inline EngineTiming flow()
{
    return build(kFlow);
}

inline EngineTiming recording()
{
    return build(kRecording);
}

inline EngineTiming window()
{
    return build(kWindow);
}

inline EngineTiming sweep()
{
    return build(kSweep);
}

} // namespace TestTimings
