// Cuts the byte stream that the driver hands over, in chunks cut anywhere, into SysEx
// messages. Framing only: what a message means is the codecs' business, when it arrived the
// receive worker's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// A message is F0, then any bytes but F0 and F7, then F7. An F0 always begins a new message,
// so a lost F7 costs one message and never the next one; an unfinished message that grows
// past the limit is dropped; bytes outside F0 ... F7 belong to no message. The result does
// not depend on where the chunks are cut.
class SysExStreamCutter
{
public:
    // A completed message, F0 through F7.
    using MessageHandler = std::function<void(std::vector<std::uint8_t>&& message)>;
    // An unfinished message given up, with the bytes it had: at a new F0, or at the limit.
    using DropHandler = std::function<void(std::size_t droppedBytes)>;

    // maxUnfinishedBytes: the longest a message may grow without its F7 (at least 1, for the F0).
    explicit SysExStreamCutter(std::size_t maxUnfinishedBytes);
    virtual ~SysExStreamCutter() = default;

    // One call at a time. Reports, in stream order, every message these bytes complete and
    // every unfinished message they drop; keeps the unfinished rest for the next chunk.
    void push(const std::uint8_t* bytes, std::size_t count, const MessageHandler& onMessage,
              const DropHandler& onDropped);

private:
    const std::size_t maxUnfinishedBytes;
    // The unfinished message's bytes from earlier chunks, from its F0 on.
    std::vector<std::uint8_t> pendingTail;
    bool inMessage = false; // an F0 was seen and neither its F7 nor a drop yet
};
