// The engine writes its log on Qt's debug output. On the console that log is noise unless asked
// for, so debug lines are dropped unless --verbose; warnings and worse always pass.
#pragma once

class DebugFilter
{
public:
    // Call before the engine starts its threads: the handler runs on every thread that logs.
    static void install(bool showDebug);
};
