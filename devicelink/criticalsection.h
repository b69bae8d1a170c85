// Plain Win32 critical sections behind four operations, and a scoped guard.
#pragma once

#include <windows.h>

inline void initCriticalSection(CRITICAL_SECTION* section)
{
    InitializeCriticalSection(section);
}
inline void deleteCriticalSection(CRITICAL_SECTION* section)
{
    DeleteCriticalSection(section);
}
inline void enterCriticalSection(CRITICAL_SECTION* section)
{
    EnterCriticalSection(section);
}
inline void leaveCriticalSection(CRITICAL_SECTION* section)
{
    LeaveCriticalSection(section);
}

// Enters on construction and leaves on destruction; a null section is neither entered nor left.
class ScopedLock
{
public:
    explicit ScopedLock(CRITICAL_SECTION* section) : section(section)
    {
        if (section != nullptr)
            enterCriticalSection(section);
    }
    ~ScopedLock()
    {
        if (section != nullptr)
            leaveCriticalSection(section);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CRITICAL_SECTION* section;
};
