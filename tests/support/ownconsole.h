// Windows: a console of the test's own, to send it Ctrl-C and Ctrl-Break with
// GenerateConsoleCtrlEvent. A console the test shares with others (a command prompt, ctest) is
// never used: the events would reach them too.
#pragma once

#ifdef _WIN32
#include <windows.h>

// True when this process now has a console that no other process is attached to.
inline bool ownConsole()
{
    static const bool own = [] {
        if (GetConsoleWindow() != nullptr)
            return false;
        FreeConsole(); // whatever stands in for a console when the output is redirected (Wine)
        return AllocConsole() != FALSE;
    }();
    return own;
}
#endif
