// The device's side of the SysEx framing: cutting the host's byte stream into messages,
// checking each frame strictly, and framing the device's replies.
#pragma once

#include "sevenbit.h"

#include <string>
#include <vector>

namespace vdev {

// Cuts a byte stream at F0 and F7. Bytes outside a message and messages cut short by a new F0
// are problems a strict device notices, not silently skips.
class SysExAssembler
{
public:
    void push(const std::uint8_t* bytes, std::size_t count, std::vector<Bytes>* messages,
              std::vector<std::string>* problems);
    void reset();

private:
    Bytes partial;
    bool inMessage = false;
};

struct Frame
{
    enum class Kind
    {
        Unknown,
        ParameterRequest,
        ParameterChange,
        BulkDump
    };
    Kind kind = Kind::Unknown;
    int command = -1; // the command byte, -1 while unknown
    Bytes body;       // after the command byte; without checksum and F7
};

// Checks one message from F0 to F7. On failure returns false with the reason; kind and command
// are still filled when the frame got far enough to tell them, so that the device can answer
// with a failure status in the right reply form.
bool parseFrame(const Bytes& message, Frame* frame, std::string* error);

// F0 43 10 3E 14 00 70, the inner bytes (command byte first), F7.
Bytes parameterReply(const Bytes& inner);
// F0 43 00 3E, count, 14 00 70, the body (command byte first), checksum, F7.
Bytes bulkDumpReply(const Bytes& body);

// Upper-case hex, single spaces: "F0 43 10 ...".
std::string hexText(const std::uint8_t* bytes, std::size_t count);

} // namespace vdev
