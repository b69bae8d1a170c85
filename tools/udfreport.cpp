/*
 * Turns one load of an update data file into text. The constructor runs the loader once and keeps
 * its error, and every later call works from that error and from the areas the loader managed to
 * build. A single table of reasons feeds both outputs: the verdict puts it after a prefix, and the
 * rule lines of the long report cut their explanation out of it. After a failed load the long
 * report therefore still shows the complete areas that come before the failure.
 */
#include "udfreport.h"

#include "bytereader.h"
#include "udfformat.h"

#include <QTextStream>

#include <zlib.h>

using namespace UdfFormat;

namespace {

// Pads to eight digits, so 0x1A2B prints as 0x00001A2B. The prefix is added after toUpper(), which
// keeps its x in lower case.
QString hex32(quint32 value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// The checksum is the byte sum negated modulo 256, so the data and its checksum together add up to
// 0. Bytes 01 and 02 sum to 3 and give 0xFD; empty data gives 0.
quint8 computedChecksum(const std::vector<quint8>& data)
{
    quint8 sum = 0;
    for (quint8 byte : data)
        sum = static_cast<quint8>(sum + byte);
    return static_cast<quint8>(-sum);
}

} // namespace

UdfReport::UdfReport(const QString& path) : m_path(path)
{
    // The boolean result is not needed, because the loader writes None to m_error on success and
    // the broken rule otherwise.
    m_file.load(path, &m_error);
}

qint64 UdfReport::describedSize() const
{
    // Summed in 64 bits, since headerSize and dataSize may each come close to 2^31. One area of
    // 116 + 512 bytes gives 24 + 628 = 652.
    qint64 size = kFileHeaderBytes + kFileCrcBytes;
    for (const UFAreaData* area : m_file.fileData.areas)
        size += qint64(area->headerSize) + area->dataSize;
    return size;
}

// writeRules() keeps only what follows the first ": " of the size rule and CRC rule texts, so
// those two must keep that separator and have no earlier one.
QString UdfReport::reason() const
{
    // Points at fileCrc only when the size rule holds, which is why only the ChecksumRule case
    // uses it.
    const qint64 crcOffset = describedSize() - kFileCrcBytes;
    quint32 stored = 0;
    switch (m_error) {
    case UpdateFileError::None:
        return QString();
    case UpdateFileError::CannotOpen:
        return QStringLiteral("cannot open %1").arg(m_path);
    case UpdateFileError::Truncated:
        return QStringLiteral(
            "a header, area record, sector table or sector data reaches beyond the end of the file");
    case UpdateFileError::SizeTopBit:
        return QStringLiteral("a headerSize, dataSize or sector length has its top bit set");
    case UpdateFileError::EmptyArea:
        return QStringLiteral("an area record has headerSize + dataSize 0");
    case UpdateFileError::BadBlockSize:
        return QStringLiteral("an area with sectors has a blockSize of 0 or below");
    // The loader also reports this in the middle of its walk, as soon as an area ends too late.
    // The described size then covers the areas up to and including that one, not all that the
    // header announces.
    case UpdateFileError::SizeRule:
        return QStringLiteral("size rule fails: the file is %1 bytes, its areas describe %2")
            .arg(m_file.rawData.size())
            .arg(describedSize());
    case UpdateFileError::ChecksumRule:
        ByteReader(m_file.rawData).u32(crcOffset, &stored);
        return QStringLiteral("CRC rule fails: fileCrc is %1, the CRC-32 of the bytes before it is %2")
            .arg(hex32(stored), hex32(static_cast<quint32>(
                                    crc32(0L, reinterpret_cast<const Bytef*>(m_file.rawData.constData()),
                                          static_cast<uInt>(crcOffset)))));
    }
    return QString();
}

QString UdfReport::verdict() const
{
    if (!valid())
        return QStringLiteral("corrupt: ") + reason();
    int sectors = 0;
    qint64 blocks = 0;
    for (const UFAreaData* area : m_file.fileData.areas) {
        sectors += static_cast<int>(area->sectors.size());
        for (const UFSector* sector : area->sectors)
            blocks += sector->blockCount;
    }
    // A valid file has passed the size rule, so its last four bytes are fileCrc and this read
    // cannot fail.
    quint32 crc = 0;
    ByteReader(m_file.rawData).u32(m_file.rawData.size() - kFileCrcBytes, &crc);
    return QStringLiteral("valid: %1 bytes, %2 areas, %3 sectors, %4 blocks, fileCrc %5")
        .arg(m_file.rawData.size())
        .arg(m_file.fileData.areas.size())
        .arg(sectors)
        .arg(blocks)
        .arg(hex32(crc));
}

QString UdfReport::info() const
{
    QString text;
    QTextStream out(&text);
    out << "file           " << m_path << "\n";
    // Without an opened file there are no bytes or areas to describe, so the report ends with the
    // verdict.
    if (m_error == UpdateFileError::CannotOpen) {
        out << "verdict        " << verdict() << "\n";
        return text;
    }
    const ByteReader in(m_file.rawData);
    QString magic;
    // A file of fewer than 8 bytes fails this read and leaves the magic empty.
    in.text(kMagicOffset, kMagicBytes, &magic);
    out << "size           " << m_file.rawData.size() << " bytes\n"
        << "magic          " << magic << "\n"
        << "formatVersion  " << m_file.fileData.common.formatVersion << "\n"
        << "areaCount      " << m_file.fileData.common.areaCount << "\n";

    // Offsets are found again the way the loader found them: the first record at 20, each next one
    // headerSize + dataSize later. After an area of 116 + 512 bytes the next record is at 648.
    qint64 record = kFileHeaderBytes;
    int totalSectors = 0;
    qint64 totalBlocks = 0;
    for (size_t i = 0; i < m_file.fileData.areas.size(); ++i) {
        const UFAreaData& area = *m_file.fileData.areas[i];
        totalSectors += static_cast<int>(area.sectors.size());
        totalBlocks += writeArea(out, i, area, record);
        record += qint64(area.headerSize) + area.dataSize;
    }
    // These totals count the areas that were built, which can be fewer than the areaCount printed
    // above when the load failed.
    out << "\ntotal          " << m_file.fileData.areas.size() << " areas, " << totalSectors << " sectors, "
        << totalBlocks << " blocks\n";
    writeRules(out, in);
    out << "verdict        " << verdict() << "\n";
    return text;
}

qint64 UdfReport::writeArea(QTextStream& out, std::size_t index, const UFAreaData& area, qint64 record)
{
    // The sum is needed before the table is written, because the "sectors" line above the table
    // already shows it.
    qint64 blocks = 0;
    for (const UFSector* sector : area.sectors)
        blocks += sector->blockCount;
    out << "\narea " << index << " at offset " << record << "\n"
        << "  areaName     " << area.areaName << "\n"
        << "  modelName    " << area.modelName << "\n"
        << "  version      " << area.version << "\n"
        << "  blockSize    " << area.blockSize << "\n"
        << "  headerSize   " << area.headerSize << "\n"
        << "  dataSize     " << area.dataSize << "\n"
        << "  auxValue     " << area.auxValue << "\n"
        << "  auxText      \"" << area.auxText << "\"\n"
        << "  auxWord      " << area.auxWord << "\n"
        << "  sectors      " << area.sectorCount << " (" << blocks << " blocks)\n";
    if (!area.sectors.empty())
        out << "    sector  erase  update  length  blocks  checksum\n";
    for (const UFSector* sector : area.sectors) {
        // A mismatch only adds a note to the row. The verdict depends on the size and CRC rules,
        // not on sector checksums.
        const bool matches = computedChecksum(sector->data) == sector->checksum;
        // The field widths match the column titles printed above the table, so the two must be
        // changed together.
        out << QStringLiteral("    %1  %2  %3  %4  %5  0x%6%7\n")
                   .arg(sector->sectorNumber, 6)
                   .arg(sector->eraseTime, 5)
                   .arg(sector->updateTime, 6)
                   .arg(sector->length, 6)
                   .arg(sector->blockCount, 6)
                   .arg(sector->checksum, 2, 16, QLatin1Char('0'))
                   .arg(matches ? QString() : QStringLiteral(" (data sums to another)"));
    }
    return blocks;
}

void UdfReport::writeRules(QTextStream& out, const ByteReader& in) const
{
    // Only these results say something about the rules themselves. With any other error the walk
    // broke off before the sizes could be compared, so the CRC rule is left unchecked.
    const bool walked = m_error == UpdateFileError::None || m_error == UpdateFileError::SizeRule ||
                        m_error == UpdateFileError::ChecksumRule;
    if (!walked) {
        out << "size rule      fails: " << reason() << "\n"
            << "CRC rule       not checked\n";
    } else if (m_error == UpdateFileError::SizeRule) {
        // Drops "size rule fails" from the reason, leaving for example "the file is 300 bytes, its
        // areas describe 320".
        out << "size rule      fails: " << reason().section(QStringLiteral(": "), 1) << "\n"
            << "CRC rule       not checked\n";
    } else {
        out << "size rule      holds: 20 + " << describedSize() - kFileHeaderBytes - kFileCrcBytes
            << " + 4 = " << describedSize() << " bytes\n";
        if (m_error == UpdateFileError::ChecksumRule) {
            out << "CRC rule       fails: " << reason().section(QStringLiteral(": "), 1) << "\n";
        } else {
            // Both rules hold here, so the four bytes after the areas exist and are the stored
            // CRC.
            quint32 crc = 0;
            in.u32(describedSize() - kFileCrcBytes, &crc);
            out << "CRC rule       holds: fileCrc " << hex32(crc) << " at offset "
                << describedSize() - kFileCrcBytes << "\n";
        }
    }
}
