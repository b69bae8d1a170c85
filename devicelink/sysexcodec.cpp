/*
 * Builds and recognises the SysEx messages exchanged with the device, in two families: parameter
 * messages and bulk dumps. Outgoing commands are looked up in tables, framed and passed to the
 * engine's sendMessage; incoming messages go through the dispatcher to the parser of their family,
 * which maps the command byte to a CommandId and calls the engine's notify. The free functions
 * below them convert numbers and binary data to and from bytes that keep the top bit clear, and
 * compute the checksums.
 */
#include "sysexcodec.h"

#include "sysexprotocol.h"

#include <QDebug>

#include <array>

namespace {

// One row for each command that goes out as a parameter message; request builds the start of the
// inner bytes from it.
struct ParameterRequestRule
{
    CommandId id;
    bool isChange; // parameter change rather than request
    std::uint8_t command;
    int extraByte; // -1: none (the mode byte of 0A 01 / 0A 02)
    bool needsBody;
};

// eCmd_UpdateModeEntry and eCmd_Restart share a command byte and differ just in the extra byte, so
// rows are looked up by id, not by command.
constexpr ParameterRequestRule kRequestRules[] = {
    {eCmd_VersionNumber, false, SysEx::kCmdVersionNumber, -1, false},
    {eCmd_UpdateModeEntry, false, SysEx::kCmdModeControl, SysEx::kModeUpdateEntry, false},
    {eCmd_ModelName, false, SysEx::kCmdModelName, -1, false},
    {eCmd_UpdateAreaSetting, false, SysEx::kCmdUpdateAreaSetting, -1, true},
    {eCmd_SectorEraseAndUpdate, false, SysEx::kCmdSectorEraseAndUpdate, -1, true},
    {eCmd_ChecksumNotify, true, SysEx::kCmdChecksumNotify, -1, true},
    {eCmd_Restart, false, SysEx::kCmdModeControl, SysEx::kModeRestart, false},
    {eCmd_SectorErase, false, SysEx::kCmdSectorErase, -1, true},
    {eCmd_SectorUpdate, false, SysEx::kCmdSectorUpdate, -1, true},
};

struct ReplyRule
{
    std::uint8_t command;
    CommandId id;
};

// Matched on the command byte alone: a mode control message is reported as eCmd_UpdateModeEntry
// whatever mode byte follows it.
constexpr ReplyRule kParameterReplies[] = {
    {SysEx::kCmdModelName, eCmd_ModelName},
    {SysEx::kCmdVersionNumber, eCmd_VersionNumber},
    {SysEx::kCmdUpdateAreaSetting, eCmd_UpdateAreaSetting},
    {SysEx::kReplyUpdateAreaStatus, eCmd_UpdateAreaStatus},
    {SysEx::kCmdSectorErase, eCmd_SectorErase},
    {SysEx::kCmdSectorUpdate, eCmd_SectorUpdate},
    {SysEx::kCmdSectorEraseAndUpdate, eCmd_SectorEraseAndUpdate},
    {SysEx::kReplyChecksumNotify, eCmd_ChecksumNotify},
    {SysEx::kCmdModeControl, eCmd_UpdateModeEntry},
};

constexpr ReplyRule kBulkReplies[] = {
    {SysEx::kBulkMetaDataReply, eCmd_MetaDataTransmit},
    {SysEx::kBulkCompoundMetaDataReply, eCmd_CompoundMetaDataTransmit},
    {SysEx::kBulkDataBlockReply, eCmd_UpdateDataTransmit},
};

constexpr CommandId kBulkCommands[] = {eCmd_MetaDataTransmit, eCmd_UpdateDataTransmit,
                                       eCmd_CompoundMetaDataTransmit};

// Leaves *id untouched when no rule matches. The first match wins, so a command byte should appear
// once per table.
template <std::size_t N> bool mapReply(const ReplyRule (&rules)[N], std::uint8_t command, CommandId* id)
{
    for (const ReplyRule& rule : rules) {
        if (rule.command == command) {
            *id = rule.id;
            return true;
        }
    }
    return false;
}

// Strips the status bits outside the mask, so that the parsers compare the kind of message alone.
std::uint8_t statusKind(std::uint8_t status)
{
    return status & SysEx::kStatusKindMask;
}

bool sendParameterMessage(EngineLink* engine, std::uint8_t status, const ByteMessage& inner)
{
    if (inner.empty() || engine == nullptr)
        return false;
    // Seven header bytes, then the inner bytes, then the end byte: an inner part of 2 bytes makes
    // a message of 10.
    ByteMessage message{SysEx::kStart,       SysEx::kManufacturerId, status, SysEx::kGroupId, SysEx::kModelId,
                        SysEx::kAddressHigh, SysEx::kAddressLow};
    message.reserve(message.size() + inner.size() + 1);
    message.insert(message.end(), inner.begin(), inner.end());
    message.push_back(SysEx::kEnd);
    return engine->sendMessage(message);
}

// Reads `count` 7-bit groups, most significant first, into an unsigned accumulator.
template <typename T> bool decode7bit(const std::uint8_t** cursor, int* remaining, T* value, int count)
{
    // A failed check leaves the cursor, the remaining count and the value as they were, so the
    // caller's position stays valid.
    if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || value == nullptr ||
        *remaining < count)
        return false;
    std::uint32_t accumulated = 0;
    // The bytes are not masked, so each must be below 0x80; a set top bit would run into the group
    // above. The two groups 02 2C give 2 * 128 + 44 = 300.
    for (int i = 0; i < count; ++i)
        accumulated = (accumulated << SysEx::k7BitGroupBits) | (*cursor)[i];
    *value = static_cast<T>(accumulated);
    *cursor += count;
    *remaining -= count;
    return true;
}

// Writes `count` 7-bit groups, most significant first.
void encode7bit(std::uint32_t value, int count, ByteMessage& out)
{
    // Counts down so that the highest group is written first: 300 in three groups becomes 00 02
    // 2C. Bits above the last group that fits are dropped.
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>((value >> (SysEx::k7BitGroupBits * i)) & SysEx::kDataMask));
}

} // namespace

ParameterChange::ParameterChange(EngineLink* engine) : engine(engine) {}

bool ParameterChange::request(CommandId id, const ByteMessage* body)
{
    for (const ParameterRequestRule& rule : kRequestRules) {
        if (rule.id != id)
            continue;
        // Only a null body is refused here; an empty one passes and adds nothing.
        if (rule.needsBody && body == nullptr)
            return false;
        ByteMessage inner{rule.command};
        if (rule.extraByte >= 0)
            inner.push_back(static_cast<std::uint8_t>(rule.extraByte));
        // A body is appended whenever one is given, even for a command that does not need it.
        if (body != nullptr)
            inner.insert(inner.end(), body->begin(), body->end());
        return rule.isChange ? sendParameterChange(inner) : sendParameterRequest(inner);
    }
    return false; // not a parameter command
}

bool ParameterChange::sendParameterRequest(const ByteMessage& inner)
{
    return sendParameterMessage(engine, SysEx::kStatusParameterRequest, inner);
}

bool ParameterChange::sendParameterChange(const ByteMessage& inner)
{
    return sendParameterMessage(engine, SysEx::kStatusParameterChange, inner);
}

bool ParameterChange::isParameterMessage(const std::uint8_t* bytes, int length, bool* isRequest)
{
    // The length is checked first because the header bytes are then read at fixed positions.
    if (bytes == nullptr || length < SysEx::kParameterMinBytes)
        return false;
    const std::uint8_t kind = statusKind(bytes[SysEx::kStatusPos]);
    if (kind != SysEx::kStatusParameterChange && kind != SysEx::kStatusParameterRequest)
        return false;
    if (bytes[SysEx::kGroupIdPos] != SysEx::kGroupId || bytes[SysEx::kParameterModelIdPos] != SysEx::kModelId)
        return false;
    // Written on a match only; on false the caller's variable keeps its old value.
    if (isRequest != nullptr)
        *isRequest = kind == SysEx::kStatusParameterRequest;
    return true;
}

bool ParameterChange::parse(const std::uint8_t* bytes, int length, RequestSerial receivedAfter)
{
    if (bytes == nullptr)
        return false;
    // Logged before the checks, so a message that is then rejected still shows up in the trace.
    logReceived(bytes, length);
    CommandId id = eCmd_None;
    // The order matters: isParameterMessage proves the length before the command byte is read.
    if (!isParameterMessage(bytes, length) ||
        !mapReply(kParameterReplies, bytes[SysEx::kParameterCommandPos], &id))
        return false;
    if (engine == nullptr)
        return false;
    // The engine gets the whole message, header and end byte included, not just the data after the
    // command.
    engine->notify(id, bytes, length, receivedAfter);
    return true;
}

BulkDump::BulkDump(EngineLink* engine) : engine(engine) {}

bool BulkDump::send(CommandId id, const ByteMessage& body)
{
    // Acts as a filter: the id itself is not sent, so the body must already carry its command
    // byte.
    for (const CommandId bulk : kBulkCommands) {
        if (bulk == id)
            return sendBulkDump(body);
    }
    return false;
}

bool BulkDump::sendBulkDump(const ByteMessage& body)
{
    if (engine == nullptr)
        return false;
    // The count covers the body plus a fixed overhead and travels in two data bytes, high part
    // first.
    const auto count = static_cast<std::uint16_t>(body.size() + SysEx::kBulkCountOverhead);
    ByteMessage message{SysEx::kStart,
                        SysEx::kManufacturerId,
                        SysEx::kStatusBulkDump,
                        SysEx::kGroupId,
                        static_cast<std::uint8_t>((count >> SysEx::kBulkCountBitsPerByte) & SysEx::kDataMask),
                        static_cast<std::uint8_t>(count & SysEx::kDataMask),
                        SysEx::kModelId};
    // Index 7, where the address starts: the checksum leaves out the header up to and including
    // the model id.
    const int checksumFirst = static_cast<int>(message.size());
    // The 4 extra bytes are the two address bytes, the checksum and the end byte.
    message.reserve(message.size() + body.size() + 4);
    message.push_back(SysEx::kAddressHigh);
    message.push_back(SysEx::kAddressLow);
    message.insert(message.end(), body.begin(), body.end());
    // The range ends at the last body byte, as the size is read before the checksum is appended.
    // With a 10-byte body the message holds 19 bytes here, and the sum runs over indexes 7 to 18.
    message.push_back(calcChecksum(message, checksumFirst, static_cast<int>(message.size()) - 1));
    message.push_back(SysEx::kEnd);
    return engine->sendMessage(message);
}

bool BulkDump::parse(const std::uint8_t* bytes, int length, RequestSerial receivedAfter)
{
    if (bytes == nullptr || length < SysEx::kBulkMinBytes || engine == nullptr)
        return false;
    logReceived(bytes, length);
    // From here pos walks the header, because the two bulk kinds place the model id differently:
    // the one with a count has two more bytes before it. The command byte is thus at index 9 with
    // a count and at 7 without.
    int pos = SysEx::kGroupIdPos;
    const std::uint8_t kind = statusKind(bytes[SysEx::kStatusPos]);
    if (kind != SysEx::kStatusBulkDump && kind != SysEx::kStatusBulkDumpNoCount)
        return false;
    if (bytes[pos++] != SysEx::kGroupId)
        return false;
    if (kind == SysEx::kStatusBulkDump)
        pos += 2; // the byte count, not verified
    // At least 10 bytes, so the command byte (position 9 at most) is there.
    if (bytes[pos] != SysEx::kModelId || bytes[pos + 1] != SysEx::kAddressHigh ||
        bytes[pos + 2] != SysEx::kAddressLow)
        return false;
    CommandId id = eCmd_None;
    if (!mapReply(kBulkReplies, bytes[pos + 3], &id))
        return false;
    engine->notify(id, bytes, length, receivedAfter);
    return true;
}

MidiReceiveDispatcher::MidiReceiveDispatcher(EngineLink* engine)
    : parameterChange(std::make_unique<ParameterChange>(engine)), bulkDump(std::make_unique<BulkDump>(engine))
{
}

MidiReceiveDispatcher::~MidiReceiveDispatcher() = default;

bool MidiReceiveDispatcher::dispatch(const std::uint8_t* bytes, int length, RequestSerial receivedAfter)
{
    // Two bytes are enough for the start and manufacturer checks below; each parser checks the
    // longer length it needs itself.
    if (!parameterChange || !bulkDump || bytes == nullptr || length < 2)
        return false;
    if (bytes[SysEx::kStartPos] != SysEx::kStart || bytes[SysEx::kManufacturerPos] != SysEx::kManufacturerId)
        return false;
    // Whatever is not a parameter message is offered to the bulk parser, which rejects other kinds
    // by their status byte.
    if (ParameterChange::isParameterMessage(bytes, length))
        return parameterChange->parse(bytes, length, receivedAfter);
    return bulkDump->parse(bytes, length, receivedAfter);
}

// Both ends are inclusive. An invalid range gives 0, which is also a possible checksum, so callers
// must pass a valid one.
std::uint8_t calcChecksum(const ByteMessage& bytes, int first, int last)
{
    if (first < 0 || first > last || static_cast<std::size_t>(last) >= bytes.size())
        return 0;
    unsigned sum = 0;
    for (int i = first; i <= last; ++i)
        sum += bytes[static_cast<std::size_t>(i)];
    // Negated so that sum and checksum together have zero in their low seven bits: 10 20 70 (hex)
    // add up to A0, the checksum is 60, and A0 + 60 = 100.
    return static_cast<std::uint8_t>((0u - sum) & SysEx::kDataMask);
}

bool encode7in8(const std::uint8_t* bytes, int length, ByteMessage& out)
{
    if (bytes == nullptr || length <= 0)
        return false;
    // Rounded up, so a partial last group still gets a full one: 10 source bytes need (10 + 6) / 7
    // = 2 groups, which is 16 bytes of output.
    const int groups = (length + SysEx::kPackGroupSourceBytes - 1) / SysEx::kPackGroupSourceBytes;
    out.reserve(out.size() + static_cast<std::size_t>(groups) * SysEx::kPackGroupBytes);
    for (int group = 0; group < groups; ++group) {
        const int first = group * SysEx::kPackGroupSourceBytes;
        std::uint8_t highBits = 0;
        for (int i = 0; i < SysEx::kPackGroupSourceBytes; ++i) {
            // Past the end of the input the group is filled with zeros. Nothing in the output
            // tells this padding from data.
            const std::uint8_t source = first + i < length ? bytes[first + i] : 0;
            out.push_back(source & SysEx::kDataMask);
            // Collects the top bits that were masked off, the first source byte's in bit 6 and the
            // seventh's in bit 0. If only the first byte is 81 (hex), it goes out as 01 and
            // highBits becomes 40.
            highBits |= static_cast<std::uint8_t>((source >> 7) << (6 - i));
        }
        // The collected bits follow their seven data bytes, so a reader needs the whole group
        // before it can restore the first byte.
        out.push_back(highBits);
    }
    return true;
}

void encode7bit16(std::uint16_t value, ByteMessage& out)
{
    encode7bit(value, SysEx::k7BitBytesFor16, out);
}

void encode7bit32(std::uint32_t value, ByteMessage& out)
{
    encode7bit(value, SysEx::k7BitBytesFor32, out);
}

void encode7bit8(std::uint8_t value, ByteMessage& out)
{
    encode7bit(value, SysEx::k7BitBytesFor8, out);
}

std::uint8_t areaChecksum(std::uint32_t byteSum)
{
    // Unlike calcChecksum this keeps all eight bits: a sum of 1234 (hex) gives 100 - 34 = CC. The
    // outer mask turns the 100 that results from a low byte of zero into 0.
    return static_cast<std::uint8_t>((0x100u - (byteSum & 0xFFu)) & 0xFFu);
}

// Like its two siblings below, it advances the cursor and lowers the remaining count on success,
// so successive fields can be read by calling them one after another.
bool decode7bit16(const std::uint8_t** cursor, int* remaining, std::uint16_t* value)
{
    return decode7bit(cursor, remaining, value, SysEx::k7BitBytesFor16);
}

bool decode7bit32(const std::uint8_t** cursor, int* remaining, std::uint32_t* value)
{
    return decode7bit(cursor, remaining, value, SysEx::k7BitBytesFor32);
}

bool decode7bit8(const std::uint8_t** cursor, int* remaining, std::uint8_t* value)
{
    return decode7bit(cursor, remaining, value, SysEx::k7BitBytesFor8);
}

void logReceived(const std::uint8_t* bytes, int length)
{
    if (bytes == nullptr || length <= 0)
        return;
    // Every incoming message is logged, so this runs at the link's full rate: a table beats
    // one formatting call per byte.
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    // Three characters per byte, already filled with spaces, so the loop writes just the two
    // digits: F0 0A becomes "F0 0A " with a trailing space.
    QByteArray text(length * 3, ' ');
    char* out = text.data();
    for (int i = 0; i < length; ++i) {
        out[3 * i] = kHexDigits[bytes[i] >> 4];
        out[3 * i + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    qDebug("  RX: %s", text.constData());
}
