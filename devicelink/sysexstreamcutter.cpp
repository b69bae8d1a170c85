#include "sysexstreamcutter.h"

#include "sysexprotocol.h"

#include <algorithm>

namespace {
// Where a chunk's part of the current message starts when there is none.
constexpr std::size_t kOutside = static_cast<std::size_t>(-1);
} // namespace

SysExStreamCutter::SysExStreamCutter(std::size_t maxUnfinishedBytes)
    : maxUnfinishedBytes(std::max<std::size_t>(maxUnfinishedBytes, 1))
{
}

void SysExStreamCutter::push(const std::uint8_t* bytes, std::size_t count, const MessageHandler& onMessage,
                             const DropHandler& onDropped)
{
    if (bytes == nullptr)
        return;
    // The current message's bytes are pendingTail, then bytes[start .. i].
    std::size_t start = inMessage ? 0 : kOutside;
    const auto drop = [&](std::size_t droppedBytes) {
        pendingTail.clear();
        if (onDropped)
            onDropped(droppedBytes);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte == SysEx::kStart) {
            if (start != kOutside)
                drop(pendingTail.size() + (i - start));
            start = i;
        } else if (start == kOutside) {
            continue;
        } else if (byte == SysEx::kEnd) {
            std::vector<std::uint8_t> message = std::move(pendingTail);
            pendingTail.clear();
            message.insert(message.end(), bytes + start, bytes + i + 1);
            start = kOutside;
            if (onMessage)
                onMessage(std::move(message));
            continue;
        }
        // Checked per byte, so that the limit does not depend on where the chunks are cut.
        const std::size_t unfinished = pendingTail.size() + (i + 1 - start);
        if (unfinished > maxUnfinishedBytes) {
            drop(unfinished);
            start = kOutside;
        }
    }
    inMessage = start != kOutside;
    if (inMessage)
        pendingTail.insert(pendingTail.end(), bytes + start, bytes + count);
}
