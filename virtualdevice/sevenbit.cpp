/*
 * Converts numbers and 8-bit data to and from bytes whose top bit is clear, as SysEx content
 * requires. The readers check their input before they store anything, so a false result leaves
 * *value untouched. The append functions add to the end of *out. unpack7in8 and pack7in8 share one
 * group layout and take their sizes from packedSize. No state is kept between calls.
 */
#include "sevenbit.h"

namespace vdev {

namespace {

bool allSevenBit(const std::uint8_t* bytes, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] & 0x80)
            return false;
    }
    return true;
}

} // namespace

bool read7bit16(const std::uint8_t* bytes, std::size_t count, std::uint16_t* value)
{
    // The limit on the first group keeps the result within 16 bits: 03 7F 7F gives 49152 + 16256 +
    // 127 = 65535. Bytes after the third are ignored.
    if (bytes == nullptr || count < 3 || !allSevenBit(bytes, 3) || bytes[0] > 0x03)
        return false;
    *value = static_cast<std::uint16_t>((bytes[0] << 14) | (bytes[1] << 7) | bytes[2]);
    return true;
}

bool read7bit32(const std::uint8_t* bytes, std::size_t count, std::uint32_t* value)
{
    // The groups are widened to unsigned 32 bits before shifting, since 0x0F << 28 does not fit a
    // signed int.
    if (bytes == nullptr || count < 5 || !allSevenBit(bytes, 5) || bytes[0] > 0x0F)
        return false;
    *value = (std::uint32_t(bytes[0]) << 28) | (std::uint32_t(bytes[1]) << 21) |
             (std::uint32_t(bytes[2]) << 14) | (std::uint32_t(bytes[3]) << 7) | std::uint32_t(bytes[4]);
    return true;
}

bool read7bit8(const std::uint8_t* bytes, std::size_t count, std::uint8_t* value)
{
    if (bytes == nullptr || count < 2 || !allSevenBit(bytes, 2) || bytes[0] > 0x01)
        return false;
    *value = static_cast<std::uint8_t>((bytes[0] << 7) | bytes[1]);
    return true;
}

void append7bit16(Bytes* out, std::uint16_t value)
{
    out->push_back(static_cast<std::uint8_t>((value >> 14) & 0x03));
    out->push_back(static_cast<std::uint8_t>((value >> 7) & 0x7F));
    out->push_back(static_cast<std::uint8_t>(value & 0x7F));
}

void append7bit32(Bytes* out, std::uint32_t value)
{
    // No mask is needed here: the shift leaves just the top 4 bits.
    out->push_back(static_cast<std::uint8_t>(value >> 28));
    out->push_back(static_cast<std::uint8_t>((value >> 21) & 0x7F));
    out->push_back(static_cast<std::uint8_t>((value >> 14) & 0x7F));
    out->push_back(static_cast<std::uint8_t>((value >> 7) & 0x7F));
    out->push_back(static_cast<std::uint8_t>(value & 0x7F));
}

void append7bit8(Bytes* out, std::uint8_t value)
{
    out->push_back(static_cast<std::uint8_t>((value >> 7) & 0x01));
    out->push_back(static_cast<std::uint8_t>(value & 0x7F));
}

std::size_t packedSize(std::size_t dataBytes)
{
    // Rounds up to whole groups: 0 gives 0, 7 gives 8 and 8 gives 16.
    return (dataBytes + 6) / 7 * 8;
}

bool unpack7in8(const std::uint8_t* packed, std::size_t packedCount, std::size_t dataBytes, Bytes* out)
{
    if (packed == nullptr || packedCount != packedSize(dataBytes) || !allSevenBit(packed, packedCount))
        return false;
    // What *out already holds is kept, and a failure cuts it back to this length.
    const std::size_t start = out->size();
    out->resize(start + dataBytes);
    std::uint8_t* target = out->data() + start;
    std::size_t written = 0;
    for (std::size_t group = 0; group < packedCount; group += 8) {
        // The eighth byte carries the top bits, bit 6 for the group's first byte down to bit 0 for
        // its seventh: 01 with high bits 40 becomes 81.
        const std::uint8_t highBits = packed[group + 7];
        for (int i = 0; i < 7; ++i) {
            const std::uint8_t byte =
                static_cast<std::uint8_t>(packed[group + i] | (((highBits >> (6 - i)) & 1) << 7));
            if (written < dataBytes) {
                target[written++] = byte;
            } else if (byte != 0) {
                out->resize(start);
                return false; // padding must be zero
            }
        }
    }
    return true;
}

Bytes pack7in8(const std::uint8_t* data, std::size_t count)
{
    Bytes packed;
    packed.reserve(packedSize(count));
    for (std::size_t group = 0; group < count; group += 7) {
        std::uint8_t highBits = 0;
        for (std::size_t i = 0; i < 7; ++i) {
            // A short last group is filled up with zeros, which unpack7in8 insists on.
            const std::uint8_t byte = group + i < count ? data[group + i] : 0;
            packed.push_back(byte & 0x7F);
            highBits = static_cast<std::uint8_t>(highBits | ((byte >> 7) << (6 - i)));
        }
        packed.push_back(highBits);
    }
    return packed;
}

std::uint8_t bulkChecksum(const std::uint8_t* bytes, std::size_t count)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < count; ++i)
        sum += bytes[i];
    // Sum and checksum together are a multiple of 128: 00 70 01 adds up to 113, so the result is
    // 15 (0F).
    return static_cast<std::uint8_t>((0u - sum) & 0x7F);
}

} // namespace vdev
