// The engine writes its log on Qt's debug output. On the console that log is noise unless asked
// for, so debug lines are dropped unless --verbose; warnings and worse always pass.
#pragma once

class ConsoleWriter;

class DebugFilter
{
public:
    // Call before the engine starts its threads: the handler runs on every thread that logs.
    static void install(bool showDebug);
    // From now on the lines go to standard error through the writer (debug lines as output that may
    // be dropped, warnings kept), so that a reader who does not keep up never holds up the thread
    // that logs; nullptr writes them directly again. Call before the writer goes, after every
    // thread that logs has ended.
    static void writeTo(ConsoleWriter* writer);
};
