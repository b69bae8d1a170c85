// The shortened engine times the tests use, in one place. Production code never changes its
// own table (kProductionTiming); these copies are handed to the engine by the tests alone.
#pragma once

#include "enginetiming.h"

namespace TestTimings {

// Engine tests: every path, time-outs included, in well under a second; no reply pause.
inline EngineTiming engine()
{
    EngineTiming timing;
    timing.commandTimeOutMs = 800;
    timing.updateModeEntryTimeOutMs = 1500;
    timing.areaStatusTimeOutMs = 800;
    timing.checksumTimeOutMs = 800;
    timing.sectorTimeUnitMs = 10;
    timing.portSearchPollMs = 100;
    timing.modelNamePollMs = 100;
    timing.restartDelayMs = 50;
    timing.replyPauseMs = 0;
    return timing;
}

// The command-line flow and the recordings: short polls, time-outs of a second.
inline EngineTiming flow()
{
    EngineTiming timing;
    timing.commandTimeOutMs = 1000;
    timing.updateModeEntryTimeOutMs = 5000;
    timing.areaStatusTimeOutMs = 1000;
    timing.checksumTimeOutMs = 1000;
    timing.sectorTimeUnitMs = 10;
    timing.portSearchPollMs = 100;
    timing.modelNamePollMs = 300;
    timing.restartDelayMs = 50;
    timing.replyPauseMs = 0;
    return timing;
}

// The window: polls and pauses short so that a run takes seconds; time-outs stay long, since
// only the tests that withhold a reply wait for them and a loaded sanitizer build is slow.
inline EngineTiming window()
{
    EngineTiming timing;
    timing.commandTimeOutMs = 10000;
    timing.updateModeEntryTimeOutMs = 30000;
    timing.areaStatusTimeOutMs = 10000;
    timing.checksumTimeOutMs = 10000;
    timing.sectorTimeUnitMs = 50;
    timing.portSearchPollMs = 200;
    timing.modelNamePollMs = 2000;
    timing.restartDelayMs = 300;
    timing.replyPauseMs = 0;
    return timing;
}

// The random fault sweep: hundreds of runs; the pause before each reply stays as the program
// keeps it.
inline EngineTiming sweep()
{
    EngineTiming timing;
    timing.commandTimeOutMs = 250;
    timing.updateModeEntryTimeOutMs = 800;
    timing.areaStatusTimeOutMs = 250;
    timing.checksumTimeOutMs = 250;
    timing.sectorTimeUnitMs = 5;
    timing.portSearchPollMs = 60;
    timing.modelNamePollMs = 60;
    timing.restartDelayMs = 30;
    return timing;
}

} // namespace TestTimings
