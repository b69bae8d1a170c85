// The receive worker: cuts the bytes that arrive on the driver's thread into SysEx messages
// and parses them on its own thread, where the engine's notify runs.
#pragma once

#include "enginelink.h"
#include "intervalthread.h"
#include "sysexcodec.h"
#include "sysexstreamcutter.h"

#include <cstdint>
#include <deque>
#include <memory>

// One received message: an owned copy of its bytes, and the engine's request count when its
// last byte arrived.
class MidiReceiveData
{
public:
    MidiReceiveData() = default;
    explicit MidiReceiveData(ByteMessage bytes) : bytes(std::move(bytes)) {}
    virtual ~MidiReceiveData() = default;

    int count() const { return static_cast<int>(bytes.size()); }

    ByteMessage bytes;
    RequestSerial receivedAfter = 0;
};

class MidiReceiveThread : public IntervalThread
{
public:
    static constexpr int kIntervalMs = 50;
    // An unfinished message longer than this is dropped: the longest message of the protocol
    // is a few kilobytes, so anything near this is a device streaming without F7.
    static constexpr int kMaxPendingMessageBytes = 1024 * 1024;

    // Starts the worker at once.
    explicit MidiReceiveThread(EngineLink* engine);
    ~MidiReceiveThread() override;

    // Driver thread, one call at a time. Queues every message completed by these bytes and
    // wakes the worker; drops everything once stop was requested. An F0 always starts a new
    // message: an unfinished one before it is dropped, as are bytes outside F0 ... F7.
    void pushReceived(const std::uint8_t* bytes, int count);

protected:
    void onInterval() override;

private:
    void enqueue(ByteMessage&& message);

    EngineLink* const engine;                           // not owned; its requestsSent on the driver thread
    std::unique_ptr<MidiReceiveDispatcher> dispatcher;  // worker thread (created by the owner)
    std::deque<std::unique_ptr<MidiReceiveData>> queue; // driver and worker threads; under lock
    // Holds the unfinished message between chunks. Driver thread only.
    SysExStreamCutter cutter;
};
