/*
 * Builds the model of an update data file and then judges the file as a whole. Loading a path
 * reads all bytes and hands them to the in-memory load, which parses the areas one after another,
 * each with its sectors, and then applies the size rule and last the CRC rule. The first failure
 * ends the work and gives the reason. Areas completed before it stay in the model, so a caller can
 * still inspect a refused file.
 */
#include "updatefile.h"

#include "bytereader.h"
#include "udfformat.h"

#include <QFile>

#include <memory>
#include <zlib.h>

using namespace UdfFormat;

namespace {

// Sizes are kept as qint32, where this bit would make them negative. Refusing it lets the later
// offset arithmetic rely on sizes of 0 or more.
constexpr quint32 kTopBit = 0x80000000u;

// Lets a failing branch record its reason and return false in one statement. Callers that pass no
// error pointer just get the false.
bool fail(UpdateFileError* error, UpdateFileError why)
{
    if (error)
        *error = why;
    return false;
}

// Needs a blockSize above 0, which buildArea() checks before it reads any sector. A length of 1000
// with blocks of 256 gives 3 + 1 = 4, 1024 gives 4, and 0 gives 0. Adding the remainder separately
// avoids the overflow that length + blockSize - 1 could cause.
qint32 roundedUpBlocks(qint32 length, qint32 blockSize)
{
    return length / blockSize + (length % blockSize != 0 ? 1 : 0);
}

// Reads one sector table entry and its data. `dataOffset` is where its data starts and is
// moved past it.
bool buildSector(const ByteReader& in, qint64 entry, qint32 blockSize, qint64* dataOffset, UFSector* sector,
                 UpdateFileError* error)
{
    quint16 eraseTime = 0;
    quint16 updateTime = 0;
    quint32 length = 0;
    const bool read =
        in.u16(entry + kSectorNumberOffset, &sector->sectorNumber) &&
        in.u16(entry + kEraseTimeOffset, &eraseTime) && in.u16(entry + kUpdateTimeOffset, &updateTime) &&
        in.u32(entry + kLengthOffset, &length) && in.u8(entry + kChecksumOffset, &sector->checksum);
    if (!read)
        return fail(error, UpdateFileError::Truncated);
    // Has to come before the cast: a negative length would fail in copy() and be reported as
    // Truncated.
    if (length & kTopBit)
        return fail(error, UpdateFileError::SizeTopBit);
    sector->eraseTime = static_cast<qint16>(eraseTime);
    sector->updateTime = static_cast<qint16>(updateTime);
    sector->length = static_cast<qint32>(length);
    // Sector data lies back to back in table order, so the offset moves on only after this
    // sector's bytes were copied.
    if (!in.copy(*dataOffset, sector->length, &sector->data))
        return fail(error, UpdateFileError::Truncated);
    *dataOffset += sector->length;
    sector->blockCount = roundedUpBlocks(sector->length, blockSize);
    return true;
}

// Builds the area whose record starts at `record`. On false the area is incomplete.
bool buildArea(const ByteReader& in, qint64 record, UFAreaData* area, UpdateFileError* error)
{
    area->selected = true;
    quint32 headerSize = 0;
    quint32 dataSize = 0;
    quint32 auxValue = 0;
    quint32 blockSize = 0;
    quint16 sectorCount = 0;
    const bool read =
        in.u32(record + kHeaderSizeOffset, &headerSize) && in.u32(record + kDataSizeOffset, &dataSize) &&
        in.text(record + kModelNameOffset, kModelNameBytes, &area->modelName) &&
        in.text(record + kAreaNameOffset, kAreaNameBytes, &area->areaName) &&
        in.u32(record + kAuxValueOffset, &auxValue) &&
        in.text(record + kAuxTextOffset, kAuxTextBytes, &area->auxText) &&
        in.u32(record + kBlockSizeOffset, &blockSize) &&
        in.text(record + kVersionOffset, kVersionBytes, &area->version) &&
        in.u16(record + kSectorCountOffset, &sectorCount) && in.u16(record + kAuxWordOffset, &area->auxWord);
    if (!read)
        return fail(error, UpdateFileError::Truncated);
    // Checked before the sectors are read, so a bad size is reported ahead of any fault in the
    // sector table.
    if ((headerSize & kTopBit) || (dataSize & kTopBit))
        return fail(error, UpdateFileError::SizeTopBit);
    area->headerSize = static_cast<qint32>(headerSize);
    area->dataSize = static_cast<qint32>(dataSize);
    area->auxValue = static_cast<qint32>(auxValue);
    area->blockSize = static_cast<qint32>(blockSize);
    // A stored count of 0xFFFF becomes -1 here, and the area is then treated as having no sectors.
    area->sectorCount = static_cast<qint16>(sectorCount);

    if (area->sectorCount > 0) {
        // Block counts divide by it, and the engine cuts every sector into blocks of it.
        if (area->blockSize <= 0)
            return fail(error, UpdateFileError::BadBlockSize);
        const qint64 table = record + kAreaFixedBytes;
        // Checks the whole table at once. The first sector's data follows its last entry: with 2
        // sectors that is record + 84 + 32 = record + 116.
        if (!in.contains(table, kSectorEntryBytes * area->sectorCount))
            return fail(error, UpdateFileError::Truncated);
        qint64 dataOffset = table + kSectorEntryBytes * area->sectorCount;
        for (qint64 j = 0; j < area->sectorCount; ++j) {
            // The sector stays with the unique_ptr until it is complete, so a failed read frees it
            // and the area never lists a half-built one.
            auto sector = std::make_unique<UFSector>();
            if (!buildSector(in, table + kSectorEntryBytes * j, area->blockSize, &dataOffset, sector.get(),
                             error))
                return false;
            area->sectors.push_back(sector.release());
        }
    }
    // headerSize is used as stored, so this also refuses a header that reaches beyond the file.
    if (!in.copy(record, area->headerSize, &area->headerBytes))
        return fail(error, UpdateFileError::Truncated);
    return true;
}

} // namespace

UFAreaData::~UFAreaData()
{
    for (UFSector* sector : sectors)
        delete sector;
}

UFData::~UFData()
{
    for (UFAreaData* area : areas)
        delete area;
}

// On false, common.areaCount can be larger than the number of areas built; walk `areas` itself and
// do not index it by that count.
bool UFData::parse(const QByteArray& raw, UpdateFileError* error)
{
    const ByteReader in(raw);
    quint32 areaCount = 0;
    if (!in.contains(0, kFileHeaderBytes) ||
        !in.text(kFormatVersionOffset, kFormatVersionBytes, &common.formatVersion) ||
        !in.u32(kAreaCountOffset, &areaCount))
        return fail(error, UpdateFileError::Truncated);
    common.areaCount = (areaCount & kTopBit) ? 0 : static_cast<qint32>(areaCount);

    // Sizes are never negative, so the records only move forwards; once one would start past
    // the place of fileCrc, the size rule has already failed.
    const qint64 lastRecordEnd = in.size() - kFileCrcBytes;
    qint64 record = kFileHeaderBytes;
    for (qint32 i = 0; i < common.areaCount; ++i) {
        auto area = std::make_unique<UFAreaData>();
        if (!buildArea(in, record, area.get(), error))
            return false;
        // Two qint32 values near their maximum would overflow in 32 bits.
        const qint64 step = qint64(area->headerSize) + area->dataSize;
        // Handed over before the step is checked, so the area that breaks the size rule or is
        // empty is still in the model and counts in its described size.
        areas.push_back(area.release());
        // The next record would be this one again, and so would every record after it, down
        // to the last, which then could not hold its own 84-byte header.
        if (step == 0)
            return fail(error, UpdateFileError::EmptyArea);
        record += step;
        // Ending exactly at lastRecordEnd is fine, as fileCrc follows there. Since each step is at
        // least 1 byte, this also ends the loop early for a huge areaCount.
        if (record > lastRecordEnd)
            return fail(error, UpdateFileError::SizeRule);
    }
    return true;
}

UpdateFile::~UpdateFile()
{
    clear();
}

bool UpdateFile::load(const QString& path, UpdateFileError* error)
{
    QFile file(path);
    // A failed open returns before rawData or the areas of an earlier load are touched.
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, UpdateFileError::CannotOpen);
    const QByteArray bytes = file.readAll();
    file.close();
    return loadFromBytes(bytes, error);
}

bool UpdateFile::loadFromBytes(const QByteArray& bytes, UpdateFileError* error)
{
    rawData = bytes;
    if (!fileData.parse(rawData, error))
        return false;

    qint64 areaBytes = 0; // S
    for (const UFAreaData* area : fileData.areas)
        areaBytes += qint64(area->headerSize) + area->dataSize;
    const qint64 crcOffset = kFileHeaderBytes + areaBytes;
    // Must be exact. One area of 116 + 512 bytes needs 20 + 628 + 4 = 652; a byte more or less
    // fails.
    if (rawData.size() != crcOffset + kFileCrcBytes)
        return fail(error, UpdateFileError::SizeRule);

    // The size rule has just placed these four bytes inside the file, so the result of the read
    // needs no check.
    quint32 storedCrc = 0;
    ByteReader(rawData).u32(crcOffset, &storedCrc);
    // Covers the file header and all areas, but not fileCrc itself.
    const uLong computedCrc =
        crc32(0L, reinterpret_cast<const Bytef*>(rawData.constData()), static_cast<uInt>(crcOffset));
    if (storedCrc != computedCrc)
        return fail(error, UpdateFileError::ChecksumRule);
    if (error)
        *error = UpdateFileError::None;
    return true;
}

void UpdateFile::clear()
{
    // The list has to be emptied after the deletes. UpdateFile's destructor calls this before
    // UFData's destructor runs, which would otherwise delete the same areas again.
    for (UFAreaData* area : fileData.areas)
        delete area;
    fileData.areas.clear();
    fileData.common.areaCount = 0;
}
