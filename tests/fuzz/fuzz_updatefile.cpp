// libFuzzer target for the update data loader: any bytes, any counts and sizes, must be
// refused or accepted without a read outside them, and an accepted file must describe
// itself consistently.
#include "updatefile.h"

#include <cstdint>
#include <cstdlib>
#include <zlib.h>

namespace {

void loadAndCheck(const QByteArray& bytes)
{
    UpdateFile file;
    if (!file.loadFromBytes(bytes)) {
        file.clear();
        if (!file.fileData.areas.empty() || file.fileData.common.areaCount != 0)
            std::abort();
        return;
    }
    // What the engine relies on after a successful load.
    if (static_cast<qint64>(file.fileData.areas.size()) != file.fileData.common.areaCount)
        std::abort();
    for (const UFAreaData* area : file.fileData.areas) {
        if (static_cast<qint64>(area->headerBytes.size()) != area->headerSize)
            std::abort();
        const qint64 sectors = area->sectorCount > 0 ? area->sectorCount : 0;
        if (static_cast<qint64>(area->sectors.size()) != sectors)
            std::abort();
        for (const UFSector* sector : area->sectors) {
            if (static_cast<qint64>(sector->data.size()) != sector->length || sector->blockCount < 0 ||
                static_cast<qint64>(sector->blockCount) * area->blockSize < sector->length)
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(INT32_MAX))
        return 0;
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    loadAndCheck(bytes);
    // Again with a fileCrc that matches, so that mutations reach the accepted files too.
    if (bytes.size() >= 4) {
        const int crcOffset = bytes.size() - 4;
        const uLong crc =
            crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(crcOffset));
        for (int b = 0; b < 4; ++b)
            bytes[crcOffset + b] = static_cast<char>((crc >> (8 * b)) & 0xFF);
        loadAndCheck(bytes);
    }
    return 0;
}
