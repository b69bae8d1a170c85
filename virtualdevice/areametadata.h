// An area's metadata as the device receives it: the area header with its sector table, byte for
// byte as the update data file holds it. The device keeps the bytes and reads what it needs.
#pragma once

#include "sevenbit.h"

#include <string>
#include <vector>

namespace vdev {

struct SectorEntry
{
    std::uint16_t sectorNumber = 0;
    std::int16_t eraseTime = 0;  // units of 100 ms
    std::int16_t updateTime = 0; // units of 100 ms
    std::uint32_t length = 0;
    std::uint8_t checksum = 0;
};

struct AreaMetadata
{
    static constexpr std::size_t kFixedHeaderBytes = 84;
    static constexpr std::size_t kSectorEntryBytes = 16;
    static constexpr std::size_t kAreaNameOffset = 24;
    static constexpr std::size_t kVersionOffset = 72;

    Bytes header;
    std::string modelName;
    std::string areaName;
    std::string version;
    std::uint32_t blockSize = 0;
    std::vector<SectorEntry> sectors;

    // Checks the header's own consistency (sizes, sector table, block size).
    static bool parse(const Bytes& header, AreaMetadata* metadata, std::string* error);
    // The header size that the header's first four bytes claim (little-endian).
    static bool declaredHeaderSize(const Bytes& firstBytes, std::uint32_t* size);

    const SectorEntry* sector(std::uint16_t number) const;
    std::uint32_t blockCount(const SectorEntry& entry) const;
    // "dice" areas are written with a separate erase and update.
    bool usesSeparateErase() const;
};

} // namespace vdev
