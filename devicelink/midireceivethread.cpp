/*
 * Cuts incoming driver bytes into messages, stamps each one and queues it, then wakes the worker,
 * which takes them off in arrival order and hands them to the dispatcher. The queue is the
 * hand-over point between the two threads, and lock guards it.
 */
#include "midireceivethread.h"

#include "criticalsection.h"

#include <QDebug>

namespace {
constexpr const char* kLabel = "Receive";
}

MidiReceiveThread::MidiReceiveThread(EngineLink* engine)
    : IntervalThread(kIntervalMs, kLabel), engine(engine),
      dispatcher(std::make_unique<MidiReceiveDispatcher>(engine)), cutter(kMaxPendingMessageBytes)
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
    cutter.push(
        bytes, static_cast<std::size_t>(count),
        [this](ByteMessage&& message) { enqueue(std::move(message)); },
        [](std::size_t droppedBytes) {
            qDebug("  RX: unfinished message dropped (%d bytes)", static_cast<int>(droppedBytes));
        });
    signal();
}

void MidiReceiveThread::enqueue(ByteMessage&& message)
{
    auto record = std::make_unique<MidiReceiveData>(std::move(message));
    // Stamped when the last byte arrives, not when the worker gets to it.
    record->receivedAfter = engine != nullptr ? engine->requestsSent() : 0;
    ScopedLock guard(&lock);
    queue.push_back(std::move(record));
}

void MidiReceiveThread::onInterval()
{
    // One wake-up may stand for several messages, so the loop runs until the queue is empty or a
    // stop is requested.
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
            // The front is still there although the lock was released after the empty check:
            // nothing but this worker removes entries.
            message = std::move(queue.front());
            queue.pop_front();
        }
        // Dispatched without the lock, so the driver thread can keep queueing meanwhile.
        dispatcher->dispatch(message->bytes.data(), message->count(), message->receivedAfter);
    }
}
