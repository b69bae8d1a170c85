/*
 * Decodes an area's header and sector table from a block of bytes and answers questions about the
 * result. Parsing first settles that the declared size, the real size and the sector count agree,
 * then reads the entries, and last compares their lengths with the declared data size. Lookup by
 * sector number relies on the rule, enforced while parsing, that no number occurs twice.
 */
#include "areametadata.h"

#include <algorithm>
#include <cctype>

namespace vdev {

namespace {

// This and the two helpers below do no bounds check; callers must have made sure that the bytes
// are there.
std::uint32_t le32(const Bytes& bytes, std::size_t at)
{
    return std::uint32_t(bytes[at]) | (std::uint32_t(bytes[at + 1]) << 8) |
           (std::uint32_t(bytes[at + 2]) << 16) | (std::uint32_t(bytes[at + 3]) << 24);
}

std::uint16_t le16(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

std::string text(const Bytes& bytes, std::size_t at, std::size_t width)
{
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(width), 0);
    return std::string(begin, end);
}

} // namespace

// Needs just the first 4 bytes, so the full size can be learned before the rest of the header is
// at hand.
bool AreaMetadata::declaredHeaderSize(const Bytes& firstBytes, std::uint32_t* size)
{
    if (firstBytes.size() < 4)
        return false;
    *size = le32(firstBytes, 0);
    return true;
}

bool AreaMetadata::parse(const Bytes& header, AreaMetadata* metadata, std::string* error)
{
    if (header.size() < kFixedHeaderBytes) {
        *error = "metadata of " + std::to_string(header.size()) + " bytes is shorter than an area header";
        return false;
    }
    const std::uint32_t headerSize = le32(header, 0);
    const std::int16_t sectorCount = static_cast<std::int16_t>(le16(header, 80));
    if (sectorCount < 0) {
        *error = "metadata with a negative sector count";
        return false;
    }
    // Once all three sizes agree, the table is known to fill the rest of the header exactly, and
    // the loop below can read its entries without further checks.
    const std::size_t expectedSize = kFixedHeaderBytes + kSectorEntryBytes * std::size_t(sectorCount);
    if (headerSize != header.size() || headerSize != expectedSize) {
        *error = "metadata header size " + std::to_string(headerSize) + " does not fit " +
                 std::to_string(header.size()) + " bytes with " + std::to_string(sectorCount) + " sectors";
        return false;
    }
    // Filled on the side and moved out at the end, so a failure leaves *metadata as it was.
    AreaMetadata parsed;
    parsed.header = header;
    parsed.modelName = text(header, 8, 16);
    parsed.areaName = text(header, kAreaNameOffset, 8);
    parsed.version = text(header, kVersionOffset, 8);
    parsed.blockSize = le32(header, 68);
    // The upper limit is the largest positive 32-bit signed value. An area without sectors may
    // have any block size.
    if (sectorCount > 0 && (parsed.blockSize == 0 || parsed.blockSize > 0x7FFFFFFFu)) {
        *error = "metadata with block size " + std::to_string(parsed.blockSize);
        return false;
    }
    // In 64 bits the sum cannot wrap: two lengths of 0x80000000 give 0x100000000 and do not pass
    // for a data size of 0.
    std::uint64_t dataSize = 0;
    for (int i = 0; i < sectorCount; ++i) {
        const std::size_t at = kFixedHeaderBytes + kSectorEntryBytes * std::size_t(i);
        SectorEntry entry;
        entry.sectorNumber = le16(header, at);
        entry.eraseTime = static_cast<std::int16_t>(le16(header, at + 4));
        entry.updateTime = static_cast<std::int16_t>(le16(header, at + 6));
        entry.length = le32(header, at + 8);
        entry.checksum = header[at + 15];
        // Searches the entries added so far, so it must run before this one is pushed.
        if (parsed.sector(entry.sectorNumber) != nullptr) {
            *error = "metadata lists sector " + std::to_string(entry.sectorNumber) + " twice";
            return false;
        }
        dataSize += entry.length;
        parsed.sectors.push_back(entry);
    }
    if (dataSize != le32(header, 4)) {
        *error = "metadata data size " + std::to_string(le32(header, 4)) +
                 " is not the sum of its sectors, " + std::to_string(dataSize);
        return false;
    }
    *metadata = std::move(parsed);
    return true;
}

// Returns null for an unknown number. The pointer leads into `sectors` and lasts only while that
// vector is unchanged.
const SectorEntry* AreaMetadata::sector(std::uint16_t number) const
{
    for (const SectorEntry& entry : sectors) {
        if (entry.sectorNumber == number)
            return &entry;
    }
    return nullptr;
}

// Rounds up: 1000 bytes in blocks of 256 give 1255 / 256 = 4. The sum is made in 64 bits because
// length + blockSize can exceed 32. A block size of 0 gives 0 instead of a division by zero.
std::uint32_t AreaMetadata::blockCount(const SectorEntry& entry) const
{
    if (blockSize == 0)
        return 0;
    return static_cast<std::uint32_t>((std::uint64_t(entry.length) + blockSize - 1) / blockSize);
}

// Compares the whole name without regard to case, so "DICE" and "Dice" match but "dice2" does not.
// The lambda takes unsigned char because tolower() must not be given a negative char value.
bool AreaMetadata::usesSeparateErase() const
{
    std::string lower = areaName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "dice";
}

} // namespace vdev
