// Every time the engine keeps, in one table. Production uses the defaults; tests may hand the
// engine a shortened copy, and nothing in the product ever changes it.
#pragma once

struct EngineTiming
{
    int commandTimeOutMs = 5000;          // version, metadata, area setting, data block, compound metadata
    int updateModeEntryTimeOutMs = 61000; // time-out 2: the device reboots into update mode
    int areaStatusTimeOutMs = 30000;      // the device reports its area status by itself
    int checksumTimeOutMs = 30000;
    int sectorTimeUnitMs = 100; // unit of a sector's erase and update times
    int portSearchPollMs = 3000;
    int portSearchAttempts = 5;
    int modelNamePollMs = 5000;
    int modelNameRequests = 6;
    int restartDelayMs = 5000; // after the restart request, before the port search
    int replyPauseMs = 10;     // the GUI thread pauses before handling each reply
};

// The times the program keeps.
constexpr EngineTiming kProductionTiming{};
