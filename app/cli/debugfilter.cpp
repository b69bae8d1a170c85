#include "debugfilter.h"

#include "consolewriter.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <cstdio>

namespace {

// Set by install() on the main thread, read by the handler on every logging thread.
std::atomic<bool> debugShown{false};
std::atomic<QtMessageHandler> forwardTo{nullptr};
std::atomic<ConsoleWriter*> writer{nullptr};

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtDebugMsg && !debugShown.load()) {
        return;
    }
    const QtMessageHandler next = forwardTo.load();
    // The console's writer first: the handler before this one is Qt's own, which writes to
    // standard error on the calling thread and so could hold it up.
    ConsoleWriter* const console = writer.load();
    if (console != nullptr) {
        console->post(ConsoleWriter::Stream::Err,
                      qFormatLogMessage(type, context, message).toLocal8Bit() + '\n',
                      type == QtDebugMsg ? ConsoleWriter::Kind::Droppable : ConsoleWriter::Kind::Kept);
    } else if (next != nullptr) {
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

void DebugFilter::writeTo(ConsoleWriter* console)
{
    writer.store(console);
}
