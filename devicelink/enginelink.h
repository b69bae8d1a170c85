// What the device link needs of the engine: a way out for finished messages, and the entry
// point for recognised replies. The engine (CommandManager) implements it.
#pragma once

#include "commandid.h"

#include <cstdint>
#include <vector>

using ByteMessage = std::vector<std::uint8_t>;

class EngineLink
{
public:
    virtual ~EngineLink() = default;
    // Queues a complete SysEx message for sending; false when no port is open.
    virtual bool sendMessage(const ByteMessage& message) = 0;
    // Any thread: how many messages sendMessage has taken so far. The receive side stamps
    // every message with it, so the engine can tell a reply that was already on its way
    // before a request left from one that may answer it.
    virtual RequestSerial requestsSent() const = 0;
    // Called on the receive worker's thread for every recognised incoming message, with the
    // request count at the time it arrived.
    virtual void notify(CommandId id, const std::uint8_t* bytes, int length, RequestSerial receivedAfter) = 0;
};
