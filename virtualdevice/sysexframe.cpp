/*
 * Turns the host's raw bytes into checked frames and builds the device's replies.
 * SysExAssembler::push collects bytes across calls and hands on whole messages from F0 to F7.
 * parseFrame then checks the envelope and picks the parameter or bulk parser by the high nibble of
 * the status byte. Replies go the other way through parameterReply and bulkDumpReply, which share
 * the header constants and the checksum routine with the parsers. Only the assembler holds state.
 */
#include "sysexframe.h"

#include <algorithm>
#include <iterator>

namespace vdev {

namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;
constexpr std::uint8_t kManufacturer = 0x43;
constexpr std::uint8_t kRequestStatus = 0x30;
constexpr std::uint8_t kChangeStatus = 0x10;
constexpr std::uint8_t kBulkStatus = 0x00;
constexpr std::uint8_t kModelGroup = 0x3E;
constexpr std::uint8_t kModelId[] = {0x14, 0x00, 0x70};
constexpr std::size_t kParameterHeaderBytes = 7; // F0 43 s 3E 14 00 70
constexpr std::size_t kBulkHeaderBytes = 9;      // F0 43 s 3E hi lo 14 00 70

bool hasModelId(const Bytes& message, std::size_t at)
{
    // The caller must have checked the length first, as three bytes are read from `at`. That is 4
    // in a parameter message and 6 in a bulk dump, where the two count bytes come before it.
    return message[at] == kModelId[0] && message[at + 1] == kModelId[1] && message[at + 2] == kModelId[2];
}

// The host always sends as device 0: the status byte's low nibble.
bool isDeviceZero(std::uint8_t status, std::string* error)
{
    if ((status & 0x0F) == 0)
        return true;
    *error = "device number " + std::to_string(status & 0x0F) + " where the host sends 0";
    return false;
}

// Every byte between F0 and F7 must be a 7-bit data byte.
bool hasOnlyDataBytes(const Bytes& message, std::string* error)
{
    // Written as i + 1 < size so that an empty message cannot wrap the unsigned subtraction.
    for (std::size_t i = 1; i + 1 < message.size(); ++i) {
        if (message[i] & 0x80) {
            *error = "byte " + std::to_string(i) + " is not a 7-bit data byte";
            return false;
        }
    }
    return true;
}

// F0 43 s 3E 14 00 70, the command byte and its body, F7; s is 3n (request) or 1n (change).
bool parseParameterFrame(const Bytes& message, Frame* frame, std::string* error)
{
    const std::size_t n = message.size();
    const std::uint8_t status = message[2];
    // parseFrame lets only the two parameter statuses through to here, so whatever is not a
    // request is a change.
    frame->kind =
        (status & 0xF0) == kRequestStatus ? Frame::Kind::ParameterRequest : Frame::Kind::ParameterChange;
    if (n > kParameterHeaderBytes)
        frame->command = message[kParameterHeaderBytes];
    // The shortest accepted message has 9 bytes: the 7-byte header, a command and F7. The length
    // test must come first, because hasModelId does not check bounds.
    if (n < kParameterHeaderBytes + 2 || !hasModelId(message, 4)) {
        *error = "parameter message with a bad header";
        return false;
    }
    if (!isDeviceZero(status, error) || !hasOnlyDataBytes(message, error))
        return false;
    // The command byte is left out of the body, which is empty for a 9-byte message.
    frame->body.assign(message.begin() + kParameterHeaderBytes + 1, message.end() - 1);
    return true;
}

// F0 43 0n 3E, the byte count in two 7-bit bytes, 14 00 70, the command byte and its body, the
// checksum, F7.
bool parseBulkFrame(const Bytes& message, Frame* frame, std::string* error)
{
    const std::size_t n = message.size();
    frame->kind = Frame::Kind::BulkDump;
    // With 10 bytes, the byte at the command's place would be the closing F7, so at least 11 are
    // needed.
    if (n > kBulkHeaderBytes + 1)
        frame->command = message[kBulkHeaderBytes];
    // At least one body byte, the checksum and F7 after the header.
    if (n < kBulkHeaderBytes + 3 || !hasModelId(message, 6)) {
        *error = "bulk dump with a bad header";
        return false;
    }
    if (!isDeviceZero(message[2], error) || !hasOnlyDataBytes(message, error))
        return false;
    // bodyBytes includes the command byte but neither the checksum nor F7: a 14-byte message has
    // 3.
    const std::size_t bodyBytes = n - kBulkHeaderBytes - 2;
    // Both count bytes are known to be below 80 by now, so the groups cannot overlap. The count
    // takes in 00 70 as well, so 3 body bytes need 00 05.
    const std::size_t count = (std::size_t(message[4]) << 7) | message[5];
    if (count != bodyBytes + 2) {
        *error =
            "bulk dump count " + std::to_string(count) + " does not match " + std::to_string(bodyBytes + 2);
        return false;
    }
    // The checksum covers 00 70 and the body.
    const std::uint8_t expected = bulkChecksum(message.data() + 7, bodyBytes + 2);
    if (message[n - 2] != expected) {
        *error = "bulk dump checksum " + hexText(&message[n - 2], 1) + " where " + hexText(&expected, 1) +
                 " was due";
        return false;
    }
    // Starts after the command byte, so frame->body is one byte shorter than bodyBytes.
    frame->body.assign(message.begin() + kBulkHeaderBytes + 1, message.end() - 2);
    return true;
}

} // namespace

void SysExAssembler::push(const std::uint8_t* bytes, std::size_t count, std::vector<Bytes>* messages,
                          std::vector<std::string>* problems)
{
    // Strays are counted and reported once per call, after the loop, rather than one problem for
    // each byte.
    std::size_t strays = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte == kSysExStart) {
            // The unfinished message is reported and dropped, and the new F0 starts afresh, so one
            // lost F7 does not spoil the message after it.
            if (inMessage)
                problems->push_back("message cut short by a new F0: " +
                                    hexText(partial.data(), partial.size()));
            partial.assign(1, byte);
            inMessage = true;
        } else if (!inMessage) {
            ++strays;
        } else {
            // Every byte up to F7 is kept, even one with its top bit set; hasOnlyDataBytes rejects
            // that later.
            partial.push_back(byte);
            if (byte == kSysExEnd) {
                messages->push_back(std::move(partial));
                // A moved-from vector has no specified content, so it is cleared before it is used
                // again.
                partial.clear();
                inMessage = false;
            }
        }
    }
    if (strays > 0)
        problems->push_back(std::to_string(strays) + " byte(s) outside any message");
}

void SysExAssembler::reset()
{
    // An unfinished message is dropped here without a problem being reported.
    partial.clear();
    inMessage = false;
}

bool parseFrame(const Bytes& message, Frame* frame, std::string* error)
{
    *frame = Frame();
    const std::size_t n = message.size();
    // The size test comes first because front() and back() are undefined on an empty vector.
    if (n < 2 || message.front() != kSysExStart || message.back() != kSysExEnd) {
        *error = "not a complete SysEx message";
        return false;
    }
    // Four bytes are enough to read the manufacturer, status and group; the parsers check the
    // longer lengths themselves.
    if (n < 4 || message[1] != kManufacturer || message[3] != kModelGroup) {
        *error = "not a message for this device";
        return false;
    }
    const std::uint8_t status = message[2];
    const std::uint8_t kindNibble = status & 0xF0;
    if (kindNibble == kRequestStatus || kindNibble == kChangeStatus)
        return parseParameterFrame(message, frame, error);
    if (kindNibble == kBulkStatus)
        return parseBulkFrame(message, frame, error);
    *error = "unexpected status byte " + hexText(&status, 1);
    return false;
}

Bytes parameterReply(const Bytes& inner)
{
    static constexpr std::uint8_t kHeader[] = {kSysExStart, kManufacturer, kChangeStatus, kModelGroup,
                                               kModelId[0], kModelId[1],   kModelId[2]};
    // Sized once and filled in place: GCC 12 misreads inserts after a list-initialised vector.
    Bytes reply(sizeof(kHeader) + inner.size() + 1);
    std::copy(std::begin(kHeader), std::end(kHeader), reply.begin());
    std::copy(inner.begin(), inner.end(), reply.begin() + sizeof(kHeader));
    reply.back() = kSysExEnd;
    return reply;
}

Bytes bulkDumpReply(const Bytes& body)
{
    // The count covers 00 70 and the body, as parseBulkFrame expects. Two 7-bit groups hold at
    // most 16383, which leaves room for a body of 16381 bytes.
    const std::size_t count = body.size() + 2;
    Bytes reply(kBulkHeaderBytes + body.size() + 2);
    const std::uint8_t header[kBulkHeaderBytes] = {kSysExStart,
                                                   kManufacturer,
                                                   kBulkStatus,
                                                   kModelGroup,
                                                   static_cast<std::uint8_t>((count >> 7) & 0x7F),
                                                   static_cast<std::uint8_t>(count & 0x7F),
                                                   kModelId[0],
                                                   kModelId[1],
                                                   kModelId[2]};
    std::copy(std::begin(header), std::end(header), reply.begin());
    std::copy(body.begin(), body.end(), reply.begin() + kBulkHeaderBytes);
    // Must follow both copies, since it sums the finished bytes from offset 7, the 00 of the model
    // ID, to the end of the body.
    reply[reply.size() - 2] = bulkChecksum(reply.data() + 7, count);
    reply.back() = kSysExEnd;
    return reply;
}

std::string hexText(const std::uint8_t* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Two digits and a space for each byte, one more than needed as no space leads the first.
    text.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text.push_back(' ');
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace vdev
