#include "midireceivethread.h"

#include "criticalsection.h"
#include "sysexprotocol.h"

namespace {
constexpr const char* kLabel = "Receive";
}

MidiReceiveThread::MidiReceiveThread(EngineLink* engine)
    : IntervalThread(kIntervalMs, kLabel), dispatcher(std::make_unique<MidiReceiveDispatcher>(engine))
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
    int start = 0;
    int length = 0;
    for (int i = 0; i < count; ++i) {
        ++length;
        if (bytes[i] == SysEx::kEnd) {
            auto message = pendingTail ? std::move(pendingTail) : std::make_unique<MidiReceiveData>();
            message->bytes.insert(message->bytes.end(), bytes + start, bytes + start + length);
            enqueue(std::move(message));
            start = i + 1;
            length = 0;
        } else if (bytes[i] == SysEx::kStart) {
            // Bytes between the previous message's end and this F0 belong to no message.
            start = i;
            length = 1;
        }
    }
    if (length > 0)
        appendToPendingTail(bytes + start, length);
    signal();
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
        // to the next F7 then starts without F0 and is dropped by the dispatcher.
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
        dispatcher->dispatch(message->bytes.data(), message->count());
    }
}
