/*
 * Sends both calls through one replaceable pair of function pointers, so create() and destroy()
 * contain no platform code themselves.
 */
#include "shutdownreason.h"

#include <QString>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

const char ShutdownReason::kText[] =
    "Firmware update in progress. Do not turn off the computer or unplug the device.";

namespace {

#ifdef _WIN32
bool systemCreate(quintptr window, const wchar_t* reason)
{
    return ShutdownBlockReasonCreate(reinterpret_cast<HWND>(window), reason) != FALSE;
}

bool systemDestroy(quintptr window)
{
    return ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(window)) != FALSE;
}
#else
bool systemCreate(quintptr, const wchar_t*)
{
    return true;
}

bool systemDestroy(quintptr)
{
    return true;
}
#endif

// Replaced only by tests, while no reason is registered, on the GUI thread.
ShutdownReason::Calls calls{&systemCreate, &systemDestroy};

} // namespace

ShutdownReason::Calls ShutdownReason::setCalls(Calls replacement)
{
    // Copied before it is overwritten, so that a test can pass the returned pair back in and
    // restore it.
    const Calls previous = calls;
    calls = replacement;
    return previous;
}

bool ShutdownReason::create(quintptr window)
{
    // A named copy keeps the wide text alive until the call returns; kText is read as Latin-1, so
    // another encoding there would be shown garbled.
    const std::wstring reason = QString::fromLatin1(kText).toStdWString();
    return calls.create(window, reason.c_str());
}

bool ShutdownReason::destroy(quintptr window)
{
    return calls.destroy(window);
}
