// The device's own reading and writing of 7-bit message content: numbers in 7-bit groups (most
// significant first), 8-bit data packed 7-in-8, and the bulk dump checksum. Kept apart from the
// updater's codecs on purpose, so that a fault in one cannot hide in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdev {

using Bytes = std::vector<std::uint8_t>;

// A number read from 7-bit groups; false when the groups are short or carry bits that the
// number's width cannot hold (a strict device rejects 04 00 00 as a 16-bit value).
bool read7bit16(const std::uint8_t* bytes, std::size_t count, std::uint16_t* value);
bool read7bit32(const std::uint8_t* bytes, std::size_t count, std::uint32_t* value);
bool read7bit8(const std::uint8_t* bytes, std::size_t count, std::uint8_t* value);

void append7bit16(Bytes* out, std::uint16_t value);
void append7bit32(Bytes* out, std::uint32_t value);
void append7bit8(Bytes* out, std::uint8_t value);

// Packed size of n data bytes: 8 bytes for every started group of 7.
std::size_t packedSize(std::size_t dataBytes);

// Unpacks exactly `dataBytes` bytes from `packed`, which must be exactly packedSize(dataBytes)
// long, with every padding bit of a short last group zero.
bool unpack7in8(const std::uint8_t* packed, std::size_t packedCount, std::size_t dataBytes, Bytes* out);

// Packs for the device's own use in tests and benchmarks (the updater has its own packer).
Bytes pack7in8(const std::uint8_t* data, std::size_t count);

// The bulk dump checksum over bytes [first, last): two's complement of the sum, 7 bits.
std::uint8_t bulkChecksum(const std::uint8_t* bytes, std::size_t count);

} // namespace vdev
