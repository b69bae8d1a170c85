// What the device link needs of the engine: a way out for finished messages, and the entry
// point for recognised replies. The engine (CommandManager) implements it.
#pragma once

#include "commandids.h"

#include <cstdint>
#include <vector>

using ByteMessage = std::vector<std::uint8_t>;

class EngineLink
{
public:
    virtual ~EngineLink() = default;
    // Queues a complete SysEx message for sending; false when no port is open.
    virtual bool sendMessage(const ByteMessage& message) = 0;
    // Called on the receive worker's thread for every recognised incoming message.
    virtual void notify(CommandId id, const std::uint8_t* bytes, int length) = 0;
};
