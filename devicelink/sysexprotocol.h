// The bytes of the device protocol, in one place: message headers, command bytes and the
// positions the reply decoders read. Positions count from the leading F0 as 0.
#pragma once

#include <cstdint>

namespace SysEx {

// Framing.
constexpr std::uint8_t kStart = 0xF0;
constexpr std::uint8_t kEnd = 0xF7;
constexpr std::uint8_t kManufacturerId = 0x43;
constexpr std::uint8_t kGroupId = 0x3E;
constexpr std::uint8_t kModelId = 0x14;
constexpr std::uint8_t kAddressHigh = 0x00;
constexpr std::uint8_t kAddressLow = 0x70;
constexpr std::uint8_t kDataMask = 0x7F; // every byte inside a message body stays below 80

// Status byte (position 2): the high nibble tells the kind; the low nibble is 0 when sending
// and ignored when receiving.
constexpr std::uint8_t kStatusKindMask = 0xF0;
constexpr std::uint8_t kStatusBulkDump = 0x00; // with two byte-count bytes
constexpr std::uint8_t kStatusParameterChange = 0x10;
constexpr std::uint8_t kStatusBulkDumpNoCount = 0x20; // accepted on receive only
constexpr std::uint8_t kStatusParameterRequest = 0x30;

// Positions shared by every kind.
constexpr int kStartPos = 0;
constexpr int kManufacturerPos = 1;
constexpr int kStatusPos = 2;
constexpr int kGroupIdPos = 3;

// Parameter request / change: F0 43 s 3E 14 00 70 command body F7.
constexpr int kParameterModelIdPos = 4;
constexpr int kParameterCommandPos = 7;
constexpr int kParameterMinBytes = 8;
constexpr int kParameterReplyStatusPos = 8; // status byte of most parameter replies

// Bulk dump: F0 43 00 3E count-high count-low 14 00 70 body checksum F7.
constexpr int kBulkCountHighPos = 4;
constexpr int kBulkCountLowPos = 5;
constexpr int kBulkCommandPos = 9;      // first body byte, in the form with byte count
constexpr int kBulkReplyStatusPos = 10; // status byte of the bulk dump replies
constexpr int kBulkMinBytes = 10;
constexpr int kBulkCountOverhead = 2; // the count covers 00 70 and the body
constexpr int kBulkCountBitsPerByte = 7;

// Parameter command bytes sent by the host.
constexpr std::uint8_t kCmdModelName = 0x01;
constexpr std::uint8_t kCmdVersionNumber = 0x02;
constexpr std::uint8_t kCmdUpdateAreaSetting = 0x03;
constexpr std::uint8_t kCmdSectorErase = 0x05;
constexpr std::uint8_t kCmdSectorUpdate = 0x06;
constexpr std::uint8_t kCmdSectorEraseAndUpdate = 0x07;
constexpr std::uint8_t kCmdChecksumNotify = 0x08; // parameter change
constexpr std::uint8_t kCmdModeControl = 0x0A;    // followed by one of the two below
constexpr std::uint8_t kModeUpdateEntry = 0x01;
constexpr std::uint8_t kModeRestart = 0x02;
constexpr std::uint8_t kChecksumNotifyLead =
    0x00; // between the checksum notify's command byte and the checksum

// Parameter command bytes that only the device sends.
constexpr std::uint8_t kReplyUpdateAreaStatus = 0x04;
constexpr std::uint8_t kReplyChecksumNotify = 0x09;

// First body byte of the bulk dumps sent by the host, and of the device's bulk replies.
constexpr std::uint8_t kBulkMetaData = 0x01;
constexpr std::uint8_t kBulkMetaDataReply = 0x02;
constexpr std::uint8_t kBulkCompoundMetaData = 0x03;
constexpr std::uint8_t kBulkCompoundMetaDataReply = 0x04;
constexpr std::uint8_t kBulkDataBlock = 0x05;
constexpr std::uint8_t kBulkDataBlockReply = 0x06;

// Reply layouts read by the engine's decoders.
constexpr int kModelNameReplyBytes = 26;
constexpr int kModelNamePos = 9;
constexpr int kModelNameBytes = 16;
constexpr int kSectorReplyBytes = 13; // area setting, sector erase, update, erase-and-update
constexpr int kAreaStatusReplyBytes = 20;
constexpr int kChecksumReplyBytes = 10;
constexpr int kUpdateModeReplyBytes = 11;
constexpr int kUpdateModeReplyStatusPos = 9;
constexpr int kVersionEntriesPos = 9;
constexpr int kVersionReplyOverheadBytes = 10; // header, status and F7 around the entries
constexpr int kVersionEntryBytes = 16;
constexpr int kVersionNameBytes = 8; // then 8 bytes of version text

// Numbers in bodies travel in 7-bit groups, most significant first.
constexpr int k7BitGroupBits = 7;
constexpr int k7BitBytesFor16 = 3;
constexpr int k7BitBytesFor32 = 5;
constexpr int k7BitBytesFor8 = 2;

// 7-in-8 packing of data bytes: 7 source bytes become 7 low-bit bytes and one byte of high bits.
constexpr int kPackGroupSourceBytes = 7;
constexpr int kPackGroupBytes = 8;

} // namespace SysEx
