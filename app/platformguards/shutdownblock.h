// While the device is written, log-off and shutdown wait: the window refuses Windows' query to end
// the session and registers a reason that Windows shows the user beside the program's name.
// Elsewhere there is no such query; the object then only keeps its state.
#pragma once

#include "shutdownreason.h"

#include <QAbstractNativeEventFilter>
#include <QtGlobal>

class QWidget;

class ShutdownBlock : public QAbstractNativeEventFilter
{
public:
    static const char* const kReason;

    // The window must outlive the object; the object filters the application's native events.
    explicit ShutdownBlock(QWidget& window);
    ~ShutdownBlock() override;
    ShutdownBlock(const ShutdownBlock&) = delete;
    ShutdownBlock& operator=(const ShutdownBlock&) = delete;

    void begin(); // the device is written from now on
    void end();   // and no longer
    bool isBlocking() const { return blockedWindow != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

    // ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy, replaceable so that a test can count
    // them; both answer true on success. Swap them only while no object is alive.
    using Calls = ShutdownReason::Calls;
    static Calls setCalls(Calls calls)
    {
        return ShutdownReason::setCalls(calls);
    } // returns the pair it replaces

private:
    QWidget& window;
    quintptr blockedWindow = 0; // the native window the reason belongs to; 0 while not blocking
};
