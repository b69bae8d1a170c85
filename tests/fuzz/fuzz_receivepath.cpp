// libFuzzer target for the receive path: the device's byte stream, cut into driver chunks at
// places the input chooses, must come out of the cutter as exactly the messages (and drops)
// of a plain one-pass reading of the whole stream, whatever the cuts; every message is then
// parsed by the dispatcher's codecs, which must not read outside it.
//
// Input: byte 0 is the limit for unfinished messages (below 80: byte 0 + 1, else none in
// reach), byte 1 tells how many chunk lengths follow (byte 1 % 16 + 1), then those lengths
// (each % 64, used in turn; 0 is an empty chunk; all 0: one chunk), then the stream.
#include "sysexcodec.h"
#include "sysexprotocol.h"
#include "sysexstreamcutter.h"

#include <QtGlobal>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Past any stream the fuzzer makes (-max_len), i.e. no limit in reach.
constexpr std::size_t kNoLimitInReach = 1 << 20;
constexpr std::size_t kMaxChunkLengths = 16;
constexpr std::size_t kChunkLengthModulo = 64;

// What the cutter reports, in stream order: a message, or the size of a dropped one.
struct Event
{
    bool dropped = false;
    Bytes message;
    std::size_t droppedBytes = 0;

    bool operator==(const Event& other) const
    {
        return dropped == other.dropped && message == other.message && droppedBytes == other.droppedBytes;
    }
};

// The framing, read off the whole stream at once.
std::vector<Event> modelEvents(const Bytes& stream, std::size_t limit)
{
    std::vector<Event> events;
    Bytes current;
    bool inMessage = false;
    for (std::uint8_t byte : stream) {
        if (byte == SysEx::kStart) {
            if (inMessage)
                events.push_back({true, {}, current.size()});
            current = {byte};
            inMessage = true;
        } else if (inMessage) {
            current.push_back(byte);
            if (byte == SysEx::kEnd) {
                events.push_back({false, current, 0});
                inMessage = false;
                continue;
            }
        }
        if (inMessage && current.size() > limit) {
            events.push_back({true, {}, current.size()});
            inMessage = false;
        }
    }
    return events;
}

void printEvents(const char* title, const std::vector<Event>& events)
{
    std::fprintf(stderr, "%s (%zu):\n", title, events.size());
    for (const Event& event : events) {
        if (event.dropped) {
            std::fprintf(stderr, "  dropped %zu\n", event.droppedBytes);
            continue;
        }
        std::fprintf(stderr, " ");
        for (std::uint8_t byte : event.message)
            std::fprintf(stderr, " %02X", byte);
        std::fprintf(stderr, "\n");
    }
}

// Takes whatever the codecs recognise and reads all of it, so that a length beyond the
// message shows up under AddressSanitizer.
class ReadingEngineLink : public EngineLink
{
public:
    bool sendMessage(const ByteMessage&) override { return false; }
    RequestSerial requestsSent() const override { return 0; }
    void notify(CommandId id, const std::uint8_t* bytes, int length, RequestSerial) override
    {
        if (bytes != expectedBytes || length != expectedLength || id == eCmd_None)
            std::abort();
        for (int i = 0; i < length; ++i)
            checksum += bytes[i];
    }

    const std::uint8_t* expectedBytes = nullptr;
    int expectedLength = 0;
    unsigned checksum = 0;
};

void dispatchExactCopy(MidiReceiveDispatcher& dispatcher, ReadingEngineLink& engine, const Bytes& message)
{
    // A buffer of exactly the message's size: a vector's spare capacity would hide an over-read.
    const auto copy = std::make_unique<std::uint8_t[]>(message.size());
    std::copy(message.begin(), message.end(), copy.get());
    engine.expectedBytes = copy.get();
    engine.expectedLength = static_cast<int>(message.size());
    dispatcher.dispatch(copy.get(), static_cast<int>(message.size()), 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The codecs log every message they parse.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const std::size_t limit = data[0] < 0x80 ? std::size_t(data[0]) + 1 : kNoLimitInReach;
    const std::size_t lengthCount = std::min<std::size_t>(data[1] % kMaxChunkLengths + 1, size - 2);
    std::vector<std::size_t> chunkLengths;
    std::size_t lengthSum = 0;
    for (std::size_t i = 0; i < lengthCount; ++i) {
        chunkLengths.push_back(data[2 + i] % kChunkLengthModulo);
        lengthSum += chunkLengths.back();
    }
    const std::uint8_t* streamBytes = data + 2 + lengthCount;
    const std::size_t streamSize = size - 2 - lengthCount;
    // A final F7 makes the cutter hand over whatever it still holds, so its tail is checked too.
    Bytes stream(streamBytes, streamBytes + streamSize);
    stream.push_back(SysEx::kEnd);

    SysExStreamCutter cutter(limit);
    std::vector<Event> reported;
    const auto onMessage = [&](Bytes&& message) { reported.push_back({false, std::move(message), 0}); };
    const auto onDropped = [&](std::size_t droppedBytes) { reported.push_back({true, {}, droppedBytes}); };
    std::size_t position = 0;
    for (std::size_t turn = 0; position < stream.size(); ++turn) {
        std::size_t length = lengthSum == 0 ? stream.size() : chunkLengths[turn % chunkLengths.size()];
        length = std::min(length, stream.size() - position);
        // Each chunk in a buffer of its own size, so that reading past it is caught.
        const auto chunk = std::make_unique<std::uint8_t[]>(length);
        std::copy(stream.begin() + static_cast<std::ptrdiff_t>(position),
                  stream.begin() + static_cast<std::ptrdiff_t>(position + length), chunk.get());
        cutter.push(chunk.get(), length, onMessage, onDropped);
        position += length;
    }

    const std::vector<Event> expected = modelEvents(stream, limit);
    if (!(reported == expected)) {
        printEvents("expected", expected);
        printEvents("reported", reported);
        std::abort();
    }

    ReadingEngineLink engine;
    MidiReceiveDispatcher dispatcher(&engine);
    for (const Event& event : reported) {
        if (!event.dropped)
            dispatchExactCopy(dispatcher, engine, event.message);
    }
    return 0;
}
