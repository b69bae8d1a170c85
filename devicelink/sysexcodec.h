// SysEx framing: the codecs that build every outgoing message and recognise every incoming
// one, the dispatcher that routes an incoming message, and the 7-bit encodings.
#pragma once

#include "enginelink.h"

#include <QObject>

#include <cstdint>
#include <memory>

// Parameter request (F0 43 30 3E 14 00 70 ...) and parameter change (F0 43 10 3E ...).
class ParameterChange : public QObject
{
public:
    explicit ParameterChange(EngineLink* engine);
    ~ParameterChange() override = default;

    // Frames and sends the command; body may be null for commands that take none. False for a
    // command that is not a parameter message, a missing body, or a message the engine did not take.
    bool request(CommandId id, const ByteMessage* body = nullptr);
    bool sendParameterRequest(const ByteMessage& inner);
    bool sendParameterChange(const ByteMessage& inner);

    static bool isParameterMessage(const std::uint8_t* bytes, int length, bool* isRequest = nullptr);
    bool parse(const std::uint8_t* bytes, int length, RequestSerial receivedAfter);

private:
    EngineLink* engine; // not owned
};

// Bulk dump: F0 43 00 3E count-high count-low 14 00 70 body checksum F7.
class BulkDump : public QObject
{
public:
    explicit BulkDump(EngineLink* engine);
    ~BulkDump() override = default;

    // False for a command that is not a bulk dump, or a message the engine did not take.
    bool send(CommandId id, const ByteMessage& body);
    bool sendBulkDump(const ByteMessage& body);
    bool parse(const std::uint8_t* bytes, int length, RequestSerial receivedAfter);

private:
    EngineLink* engine; // not owned
};

// Routes one received message to the parameter or the bulk codec; owned by the receive worker.
class MidiReceiveDispatcher
{
public:
    explicit MidiReceiveDispatcher(EngineLink* engine);
    virtual ~MidiReceiveDispatcher();
    MidiReceiveDispatcher(const MidiReceiveDispatcher&) = delete;
    MidiReceiveDispatcher& operator=(const MidiReceiveDispatcher&) = delete;

    bool dispatch(const std::uint8_t* bytes, int length, RequestSerial receivedAfter);

private:
    std::unique_ptr<ParameterChange> parameterChange;
    std::unique_ptr<BulkDump> bulkDump;
};

// (0 - sum of bytes[first..last]) & 0x7F; 0 for an invalid range.
std::uint8_t calcChecksum(const ByteMessage& bytes, int first, int last);
// Appends 8 * ceil(length / 7) bytes; false and nothing appended for null or empty input.
bool encode7in8(const std::uint8_t* bytes, int length, ByteMessage& out);
// Append a number as 7-bit groups, most significant first: 3 bytes for 16 bits, 5 for 32, 2 for 8.
void encode7bit16(std::uint16_t value, ByteMessage& out);
void encode7bit32(std::uint32_t value, ByteMessage& out);
void encode7bit8(std::uint8_t value, ByteMessage& out);
// The area checksum the device expects: the two's complement of the data bytes' sum, in 8 bits.
std::uint8_t areaChecksum(std::uint32_t byteSum);
// Read a number sent most significant 7-bit group first, advancing the cursor.
bool decode7bit16(const std::uint8_t** cursor, int* remaining, std::uint16_t* value);
bool decode7bit32(const std::uint8_t** cursor, int* remaining, std::uint32_t* value);
bool decode7bit8(const std::uint8_t** cursor, int* remaining, std::uint8_t* value);
// Writes "  RX: " and the bytes as "%02X " to the debug output.
void logReceived(const std::uint8_t* bytes, int length);
