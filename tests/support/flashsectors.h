// The device's flash beside the update data, sector by sector, for the tests that rerun an
// interrupted update. Its users link the update data loader and the virtual device.
#pragma once

#include "updatefile.h"
#include "virtualdevice.h"

#include <QString>
#include <QStringList>

#include <map>

namespace testflash {

// Every sector of an update data file by its sector number; empty when the file does not load.
inline std::map<int, vdev::Bytes> sectorsOf(const QString& path)
{
    UpdateFile file;
    std::map<int, vdev::Bytes> sectors;
    if (!file.load(path))
        return sectors;
    for (const UFAreaData* area : file.fileData.areas) {
        for (const UFSector* sector : area->sectors)
            sectors[sector->sectorNumber] = vdev::Bytes(sector->data.begin(), sector->data.end());
    }
    return sectors;
}

// The sectors where the flash and the expected contents part, one line each; empty when equal.
inline QStringList differingSectors(const std::map<int, vdev::Bytes>& flash,
                                    const std::map<int, vdev::Bytes>& expected)
{
    QStringList differing;
    for (const auto& sector : expected) {
        const auto found = flash.find(sector.first);
        if (found == flash.end())
            differing << QStringLiteral("%1 missing").arg(sector.first);
        else if (found->second != sector.second)
            differing << QStringLiteral("%1 differs").arg(sector.first);
    }
    for (const auto& sector : flash) {
        if (expected.count(sector.first) == 0)
            differing << QStringLiteral("%1 not in the update data").arg(sector.first);
    }
    return differing;
}

} // namespace testflash
