#include "logcapture.h"

#include <mutex>

namespace {

// A standard mutex: ThreadSanitizer sees it, while a contended QMutex waits inside the
// uninstrumented Qt library. It guards the two below and the active capture's lines, and is
// never held while the previous handler runs (Qt Test's takes locks of its own).
std::mutex captureLock;
LogCapture* active = nullptr;
// Kept after the capture has gone: a thread may have entered the handler just before.
QtMessageHandler previousHandler = nullptr;

bool passedOn(QtMsgType type, const QString& message)
{
    static const bool everyLine = qEnvironmentVariableIntValue("VQN_TEST_LOG") != 0;
    if (everyLine)
        return true;
    // The offscreen platform's note on every window it shows says nothing about the test.
    return type != QtDebugMsg && type != QtInfoMsg && !message.contains(QLatin1String("propagateSizeHints"));
}

} // namespace

LogCapture::LogCapture()
{
    bool second = false;
    {
        const std::lock_guard<std::mutex> lock(captureLock);
        second = active != nullptr;
        if (!second) {
            previousHandler = qInstallMessageHandler(&LogCapture::handler);
            active = this;
        }
    }
    // A second one would find this handler in place and pass every line on to itself.
    if (second)
        qFatal("a second log capture while one is active");
}

LogCapture::~LogCapture()
{
    const std::lock_guard<std::mutex> lock(captureLock);
    qInstallMessageHandler(previousHandler);
    active = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QtMessageHandler previous = nullptr;
    {
        const std::lock_guard<std::mutex> lock(captureLock);
        if (active != nullptr)
            active->captured.append(message);
        previous = previousHandler;
    }
    if (previous != nullptr && passedOn(type, message))
        previous(type, context, message);
}

QStringList LogCapture::lines() const
{
    const std::lock_guard<std::mutex> lock(captureLock);
    return captured;
}

int LogCapture::count(const QString& line) const
{
    const std::lock_guard<std::mutex> lock(captureLock);
    return static_cast<int>(captured.count(line));
}

int LogCapture::countStartingWith(const QString& prefix) const
{
    const std::lock_guard<std::mutex> lock(captureLock);
    int n = 0;
    for (const QString& line : captured)
        n += line.startsWith(prefix) ? 1 : 0;
    return n;
}

int LogCapture::indexOf(const QString& line, int from) const
{
    const std::lock_guard<std::mutex> lock(captureLock);
    return static_cast<int>(captured.indexOf(line, from));
}
