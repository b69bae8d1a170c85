#include "shutdownblock.h"

#include <QCoreApplication>
#include <QWidget>

#ifdef _WIN32
#include <windows.h>
#endif

const char* const ShutdownBlock::kReason = ShutdownReason::kText;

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
    ShutdownReason::create(blockedWindow);
}

void ShutdownBlock::end()
{
    if (!isBlocking())
        return;
    ShutdownReason::destroy(blockedWindow);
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
