#include "debugfilter.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>

namespace {

// Set by install() on the main thread, read by the handler on every logging thread.
std::atomic<bool> debugShown{false};
std::atomic<QtMessageHandler> forwardTo{nullptr};

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && !debugShown.load()) {
        return;
    }
    const QtMessageHandler next = forwardTo.load();
    if (next != nullptr) {
        next(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    }
}

} // namespace

void DebugFilter::install(bool showDebug)
{
    debugShown.store(showDebug);
    const QtMessageHandler previous = qInstallMessageHandler(filterMessage);
    if (previous != filterMessage) {
        forwardTo.store(previous);
    }
}
