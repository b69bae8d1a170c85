// An engine stand-in for the device link's tests: records what the codecs send and what the
// receive side reports, and lets a test wait for reports from the worker's thread.
#pragma once

#include "enginelink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

class FakeEngineLink : public EngineLink
{
public:
    struct Notified
    {
        CommandId id;
        ByteMessage bytes;
        RequestSerial receivedAfter;
    };

    // A safety net for a broken worker, not a measure of speed.
    static constexpr std::chrono::seconds kWaitLimit{20};

    bool sendMessage(const ByteMessage& message) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        sentMessages.push_back(message);
        ++sentCount;
        return sendResult;
    }

    RequestSerial requestsSent() const override
    {
        std::lock_guard<std::mutex> guard(mutex);
        return sentCount;
    }

    void notify(CommandId id, const std::uint8_t* bytes, int length, RequestSerial receivedAfter) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        notifiedMessages.push_back({id, ByteMessage(bytes, bytes + length), receivedAfter});
        changed.notify_all();
    }

    bool waitForNotified(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWaitLimit, [&] { return notifiedMessages.size() >= count; });
    }

    // Until a report carries exactly these bytes.
    bool waitForMessage(const ByteMessage& bytes)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWaitLimit, [&] {
            for (const Notified& message : notifiedMessages) {
                if (message.bytes == bytes)
                    return true;
            }
            return false;
        });
    }

    std::vector<Notified> notified() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return notifiedMessages;
    }

    std::vector<ByteMessage> sent() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return sentMessages;
    }

    void setSendResult(bool result)
    {
        std::lock_guard<std::mutex> guard(mutex);
        sendResult = result;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<Notified> notifiedMessages; // under mutex
    std::vector<ByteMessage> sentMessages;  // under mutex
    RequestSerial sentCount = 0;            // under mutex
    bool sendResult = true;                 // under mutex
};
