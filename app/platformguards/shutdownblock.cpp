#include "shutdownblock.h"

#include <QCoreApplication>
#include <QWidget>

#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

const char ShutdownBlock::kReason[] =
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

// Replaced only by tests, while no object is alive, on the GUI thread.
ShutdownBlock::Calls calls{&systemCreate, &systemDestroy};

} // namespace

ShutdownBlock::ShutdownBlock(QWidget& window) : window(window)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

ShutdownBlock::~ShutdownBlock()
{
    if (QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(this);
    end();
}

void ShutdownBlock::begin()
{
    if (isBlocking())
        return;
    // The reason belongs to the top-level window Windows lists; made native here if it is not yet.
    blockedWindow = static_cast<quintptr>(window.window()->winId());
    const std::wstring reason = QString::fromLatin1(kReason).toStdWString();
    calls.create(blockedWindow, reason.c_str());
}

void ShutdownBlock::end()
{
    if (!isBlocking())
        return;
    calls.destroy(blockedWindow);
    blockedWindow = 0;
}

bool ShutdownBlock::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
#ifdef _WIN32
    // Every top-level window of the program is asked, message boxes included: all of them refuse,
    // and Qt's own answer (which would try to close the windows) never runs.
    if (!isBlocking() || eventType != "windows_generic_MSG" || message == nullptr)
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_QUERYENDSESSION)
        return false;
    if (result != nullptr)
        *result = FALSE;
    return true;
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
#endif
}

ShutdownBlock::Calls ShutdownBlock::setCalls(Calls replacement)
{
    const Calls previous = calls;
    calls = replacement;
    return previous;
}
