// Byte layout of the update data file (.udf). All integers are little-endian; offsets of
// area fields count from the start of the area record, those of sector fields from the
// start of the sector table entry. The loader reads with these and the data tool writes
// with them, so the two cannot drift apart.
#pragma once

#include <QtGlobal>

namespace UdfFormat {

// File header
constexpr qint64 kMagicOffset = 0;
constexpr int kMagicBytes = 8;
constexpr qint64 kFormatVersionOffset = 8;
constexpr int kFormatVersionBytes = 8;
constexpr qint64 kAreaCountOffset = 16;
constexpr qint64 kFileHeaderBytes = 20; // the first area record starts here
constexpr qint64 kFileCrcBytes = 4;     // CRC-32 after the last area record

// Area record header
constexpr qint64 kHeaderSizeOffset = 0;
constexpr qint64 kDataSizeOffset = 4;
constexpr qint64 kModelNameOffset = 8;
constexpr int kModelNameBytes = 16;
constexpr qint64 kAreaNameOffset = 24;
constexpr int kAreaNameBytes = 8;
constexpr qint64 kAuxValueOffset = 32;
constexpr qint64 kAuxTextOffset = 36;
constexpr int kAuxTextBytes = 32;
constexpr qint64 kBlockSizeOffset = 68;
constexpr qint64 kVersionOffset = 72;
constexpr int kVersionBytes = 8;
constexpr qint64 kSectorCountOffset = 80;
constexpr qint64 kAuxWordOffset = 82;
constexpr qint64 kAreaFixedBytes = 84; // the sector table starts here

// Sector table entry
constexpr qint64 kSectorEntryBytes = 16;
constexpr qint64 kSectorNumberOffset = 0;
constexpr qint64 kEraseTimeOffset = 4;
constexpr qint64 kUpdateTimeOffset = 6;
constexpr qint64 kLengthOffset = 8;
constexpr qint64 kChecksumOffset = 15;

} // namespace UdfFormat
