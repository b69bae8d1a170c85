#include "midireceivethread.h"

#include "criticalsection.h"
#include "sysexprotocol.h"

#include <QDebug>

namespace {
constexpr const char* kLabel = "Receive";
}

MidiReceiveThread::MidiReceiveThread(EngineLink* engine)
    : IntervalThread(kIntervalMs, kLabel), engine(engine),
      dispatcher(std::make_unique<MidiReceiveDispatcher>(engine))
{
    start();
}

MidiReceiveThread::~MidiReceiveThread()
{
    // The worker dispatches through our members: it must be gone before they are.
    stop();
}

void MidiReceiveThread::pushReceived(const std::uint8_t* bytes, int count)
{
    if (bytes == nullptr || count < 0 || isStopRequested())
        return;
    // Where this chunk's part of the current message starts; -1 outside a message.
    int start = pendingTail ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        if (bytes[i] == SysEx::kStart) {
            // A lost F7 must not swallow the next reply.
            if (start >= 0)
                dropUnfinishedMessage(i - start);
            start = i;
        } else if (bytes[i] == SysEx::kEnd && start >= 0) {
            completeMessage(bytes + start, i + 1 - start);
            start = -1;
        }
    }
    if (start >= 0)
        appendToPendingTail(bytes + start, count - start);
    signal();
}

void MidiReceiveThread::completeMessage(const std::uint8_t* bytes, int count)
{
    auto message = pendingTail ? std::move(pendingTail) : std::make_unique<MidiReceiveData>();
    message->bytes.insert(message->bytes.end(), bytes, bytes + count);
    message->receivedAfter = engine != nullptr ? engine->requestsSent() : 0;
    enqueue(std::move(message));
}

void MidiReceiveThread::dropUnfinishedMessage(int bytesInChunk)
{
    const int held = pendingTail ? static_cast<int>(pendingTail->bytes.size()) : 0;
    qDebug("  RX: unfinished message dropped (%d bytes)", held + bytesInChunk);
    pendingTail.reset();
}

void MidiReceiveThread::enqueue(std::unique_ptr<MidiReceiveData> message)
{
    ScopedLock guard(&lock);
    queue.push_back(std::move(message));
}

void MidiReceiveThread::appendToPendingTail(const std::uint8_t* bytes, int count)
{
    const std::size_t held = pendingTail ? pendingTail->bytes.size() : 0;
    if (held + static_cast<std::size_t>(count) > static_cast<std::size_t>(kMaxPendingMessageBytes)) {
        // A device streaming without F7 must not grow memory without limit. What follows up
        // to the next F0 is then outside any message and dropped.
        pendingTail.reset();
        return;
    }
    if (!pendingTail)
        pendingTail = std::make_unique<MidiReceiveData>();
    pendingTail->bytes.insert(pendingTail->bytes.end(), bytes, bytes + count);
}

void MidiReceiveThread::onInterval()
{
    for (;;) {
        std::unique_ptr<MidiReceiveData> message;
        {
            ScopedLock guard(&lock);
            if (queue.empty())
                return;
        }
        if (isStopRequested())
            return;
        {
            ScopedLock guard(&lock);
            message = std::move(queue.front());
            queue.pop_front();
        }
        dispatcher->dispatch(message->bytes.data(), message->count(), message->receivedAfter);
    }
}
