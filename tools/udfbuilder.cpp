/*
 * Turns a UdfBuilder's areas and sectors into the bytes of an update data file, and can alter a
 * few data bytes so that the file's CRC-32 comes out as a chosen value. build() first lays out
 * everything but the CRC, noting where the bytes for a forced CRC ended up; then it changes those
 * bytes if asked to, and last it appends the CRC. The noted positions hold only while the length
 * stays the same, so the forcing step replaces bytes and inserts none.
 */
#include "udfbuilder.h"

#include "crcforcer.h"
#include "udfformat.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include <limits>

using namespace UdfFormat;

namespace {

constexpr qint64 kMaxFileBytes = std::numeric_limits<qint32>::max();
constexpr int kByteValues = 256;

bool fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

// A text field holds the text and NUL bytes up to its width; a text of the full width has no NUL.
bool writeText(QDataStream& out, const QByteArray& text, int width, const char* field, QString* error)
{
    if (text.size() > width)
        return fail(error, QStringLiteral("%1 \"%2\" is longer than its %3 bytes")
                               .arg(QLatin1String(field), QString::fromLocal8Bit(text))
                               .arg(width));
    // Raw writing puts out the characters alone; the stream's << for a QByteArray would put a
    // length before them and shift the fields that follow.
    out.writeRawData(text.constData(), text.size());
    const QByteArray padding(width - text.size(), '\0');
    out.writeRawData(padding.constData(), padding.size());
    return true;
}

// Where the forced CRC's bytes sit in the assembled file.
struct ForcedPlaces
{
    // Stays -1 when no sector has the wanted indexes, which is how forceCrc() notices that.
    qint64 sectorData = -1;     // first data byte of the chosen sector
    qint64 checksumByte = -1;   // its checksum byte in the sector table
    bool checksumFixed = false; // the manifest gave the byte; it need not match the data
};

bool checkArea(const UdfAreaSpec& area, int index, QString* error)
{
    const QString where = QStringLiteral("area %1: ").arg(index);
    // The count is written as a qint16, so 32767 is the largest that keeps its value.
    if (area.sectors.size() > static_cast<size_t>(std::numeric_limits<qint16>::max()))
        return fail(error, where + QStringLiteral("more than 32767 sectors"));
    if (!area.sectors.empty() && area.blockSize <= 0)
        return fail(error, where + QStringLiteral("blockSize must be above 0 in an area with sectors"));
    return true;
}

// Writes the file without its CRC. On false *file may hold a partial layout, so build() passes a
// buffer of its own.
bool assemble(const UdfBuilder& layout, QByteArray* file, ForcedPlaces* forced, QString* error)
{
    // The size is added up before anything is written, CRC included, so that a layout that is too
    // large is refused before memory is reserved for it.
    qint64 total = kFileHeaderBytes + kFileCrcBytes;
    for (size_t i = 0; i < layout.areas.size(); ++i) {
        if (!checkArea(layout.areas[i], static_cast<int>(i), error))
            return false;
        total += kAreaFixedBytes + kSectorEntryBytes * static_cast<qint64>(layout.areas[i].sectors.size());
        for (const UdfSectorSpec& sector : layout.areas[i].sectors)
            total += sector.data.size();
        if (total > kMaxFileBytes)
            return fail(error, QStringLiteral("the file would be larger than 2 GiB"));
    }

    file->clear();
    file->reserve(static_cast<int>(total));
    QDataStream out(file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    if (!writeText(out, layout.magic, kMagicBytes, "magic", error) ||
        !writeText(out, layout.formatVersion, kFormatVersionBytes, "formatVersion", error))
        return false;
    out << static_cast<quint32>(layout.areas.size());

    for (size_t i = 0; i < layout.areas.size(); ++i) {
        const UdfAreaSpec& area = layout.areas[i];
        const auto sectorCount = static_cast<qint64>(area.sectors.size());
        const qint64 headerSize = kAreaFixedBytes + kSectorEntryBytes * sectorCount;
        qint64 dataSize = 0;
        for (const UdfSectorSpec& sector : area.sectors)
            dataSize += sector.data.size();
        // The stream writes straight into *file, so its size is the position of the next byte,
        // here the area's first.
        const qint64 record = file->size();
        out << static_cast<quint32>(headerSize) << static_cast<quint32>(dataSize);
        if (!writeText(out, area.modelName, kModelNameBytes, "modelName", error) ||
            !writeText(out, area.areaName, kAreaNameBytes, "areaName", error))
            return false;
        out << area.auxValue;
        if (!writeText(out, area.auxText, kAuxTextBytes, "auxText", error))
            return false;
        out << area.blockSize;
        if (!writeText(out, area.version, kVersionBytes, "version", error))
            return false;
        out << static_cast<qint16>(sectorCount) << area.auxWord;

        // An area's data follows its whole sector table, so the positions are worked out ahead.
        // With sectors of 1000 and 500 bytes, the first one's data starts here and the second
        // one's 1000 bytes later.
        qint64 dataOffset = record + headerSize;
        for (size_t j = 0; j < area.sectors.size(); ++j) {
            const UdfSectorSpec& sector = area.sectors[j];
            const quint8 checksum =
                sector.checksum ? *sector.checksum : UdfBuilder::sectorChecksum(sector.data);
            out << sector.sectorNumber << quint16(0) << sector.eraseTime << sector.updateTime
                << static_cast<quint32>(sector.data.size()) << quint8(0) << quint8(0) << quint8(0)
                << checksum;
            if (layout.forcedCrc && layout.forcedCrc->areaIndex == static_cast<int>(i) &&
                layout.forcedCrc->sectorIndex == static_cast<int>(j)) {
                forced->sectorData = dataOffset;
                // Works because the checksum is the last byte of the entry just written; a field
                // added after it would need another offset here.
                forced->checksumByte = file->size() - 1;
                forced->checksumFixed = sector.checksum.has_value();
            }
            dataOffset += sector.data.size();
        }
        for (const UdfSectorSpec& sector : area.sectors)
            out.writeRawData(sector.data.constData(), sector.data.size());
    }
    return true;
}

quint8 byteAt(const QByteArray& bytes, qint64 position)
{
    return static_cast<quint8>(bytes.at(static_cast<int>(position)));
}

// Rewrites four data bytes of the chosen sector, and the byte before them if it has to,
// so that the message's CRC-32 is the wanted one and the sector's checksum byte still
// matches its data. Which four bytes work depends on the checksum byte, which depends on
// them: so try every checksum byte value until the four bytes that it asks for add up to it.
bool forceCrc(QByteArray* message, const UdfForcedCrc& wanted, const ForcedPlaces& places,
              qint64 sectorLength, QString* error)
{
    const QString where = QStringLiteral("fileCrc: area %1 sector %2 offset %3: ")
                              .arg(wanted.areaIndex)
                              .arg(wanted.sectorIndex)
                              .arg(wanted.offset);
    if (places.sectorData < 0)
        return fail(error, where + QStringLiteral("no such sector"));
    if (wanted.offset < 1 || wanted.offset + 4 > sectorLength)
        return fail(error,
                    where + QStringLiteral("needs 1 byte before and 4 bytes from the offset in the sector"));

    const qint64 word = places.sectorData + wanted.offset;
    const qint64 slack = word - 1;
    quint8 sumOfOthers = 0; // the sector's data bytes other than the five that may change
    for (qint64 k = 0; k < sectorLength; ++k) {
        const qint64 position = places.sectorData + k;
        if (position < slack || position >= word + 4)
            sumOfOthers = static_cast<quint8>(sumOfOthers + byteAt(*message, position));
    }

    // For messages of equal length, flipping bits XORs the CRC with a value that depends only on
    // their position and on which bits flip. So the effects of the two single bytes can be
    // combined with the CRC of the untouched message, without a new pass over the file for each
    // try.
    CrcForcer forcer(*message);
    const quint8 slackNow = byteAt(*message, slack);
    const quint8 checksumNow = byteAt(*message, places.checksumByte);
    // Step 0 tries the slack byte as it is. Only when no checksum value works with it does the
    // next value follow, wrapping within 8 bits: from 0xFE to 0xFF, then to 0x00.
    for (int step = 0; step < kByteValues; ++step) {
        const auto slackValue = static_cast<quint8>(slackNow + step);
        for (int candidate = 0; candidate < kByteValues; ++candidate) {
            // With a checksum byte given by the manifest nothing has to add up, so the first try
            // is taken and the slack byte keeps its value.
            const auto checksum = places.checksumFixed ? checksumNow : static_cast<quint8>(candidate);
            const quint32 crc = forcer.baseCrc() ^ forcer.byteEffect(slack, slackNow ^ slackValue) ^
                                forcer.byteEffect(places.checksumByte, checksumNow ^ checksum);
            quint32 change = 0;
            // change receives the bits to flip in the four bytes, lowest byte first, that take
            // away the remaining difference from the wanted CRC.
            if (!forcer.wordFor(word, crc ^ wanted.fileCrc, &change))
                return fail(error, where + QStringLiteral("these bytes cannot set the CRC"));
            quint8 sum = static_cast<quint8>(sumOfOthers + slackValue);
            QByteArray wordBytes(4, '\0');
            for (int b = 0; b < 4; ++b) {
                wordBytes[b] = static_cast<char>(byteAt(*message, word + b) ^ ((change >> (8 * b)) & 0xFF));
                sum = static_cast<quint8>(sum + static_cast<quint8>(wordBytes[b]));
            }
            // Data and checksum must add up to 0 modulo 256: when the data sum is 0x30, only the
            // try with checksum 0xD0 passes.
            if (!places.checksumFixed && static_cast<quint8>(-sum) != checksum)
                continue;
            (*message)[static_cast<int>(slack)] = static_cast<char>(slackValue);
            (*message)[static_cast<int>(places.checksumByte)] = static_cast<char>(checksum);
            // The message is changed only after a try has fitted, since byteAt() must read the
            // original bytes on each try.
            message->replace(static_cast<int>(word), 4, wordBytes);
            return true;
        }
    }
    return fail(error, where + QStringLiteral("no bytes found that keep the sector's checksum"));
}

} // namespace

// The reference points into the areas vector, so it holds only until another area is added; fill
// in the sectors before that.
UdfAreaSpec& UdfBuilder::addArea(const QByteArray& areaName, const QByteArray& version)
{
    UdfAreaSpec area;
    area.areaName = areaName;
    area.version = version;
    areas.push_back(area);
    return areas.back();
}

bool UdfBuilder::build(QByteArray* file, QString* error) const
{
    ForcedPlaces places;
    QByteArray message;
    if (!assemble(*this, &message, &places, error))
        return false;
    if (forcedCrc) {
        const UdfForcedCrc& wanted = *forcedCrc;
        qint64 sectorLength = 0;
        // The indexes are checked before they are used. If one is out of range the length stays 0
        // and forceCrc() reports that there is no such sector.
        if (wanted.areaIndex >= 0 && static_cast<size_t>(wanted.areaIndex) < areas.size() &&
            wanted.sectorIndex >= 0 &&
            static_cast<size_t>(wanted.sectorIndex) <
                areas[static_cast<size_t>(wanted.areaIndex)].sectors.size())
            sectorLength = areas[static_cast<size_t>(wanted.areaIndex)]
                               .sectors[static_cast<size_t>(wanted.sectorIndex)]
                               .data.size();
        if (!forceCrc(&message, wanted, places, sectorLength, error))
            return false;
    }
    message.append(QByteArray(static_cast<int>(kFileCrcBytes), '\0'));
    refreshFileCrc(&message);
    // Computes the CRC afresh from the final bytes, independently of the XOR steps in forceCrc(),
    // before the caller gets the file.
    if (forcedCrc && CrcForcer::crcOf(message.left(message.size() - static_cast<int>(kFileCrcBytes))) !=
                         forcedCrc->fileCrc)
        return fail(error, QStringLiteral("fileCrc: the forced CRC was not reached"));
    *file = message;
    return true;
}

bool UdfBuilder::writeFile(const QString& path, QString* error) const
{
    QByteArray file;
    if (!build(&file, error))
        return false;
    QSaveFile out(path);
    // QSaveFile writes to a temporary file that commit() puts in place, so a failed open or a
    // short write leaves an existing file at this path as it was.
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit())
        return fail(error, QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    return true;
}

quint8 UdfBuilder::sectorChecksum(const QByteArray& data)
{
    // Bytes 0x01, 0x02 and 0xFF add up to 0x102, kept as 0x02, and give 0xFE; empty data gives 0.
    quint8 sum = 0;
    for (char byte : data)
        sum = static_cast<quint8>(sum + static_cast<quint8>(byte));
    return static_cast<quint8>(-sum);
}

bool UdfBuilder::refreshFileCrc(QByteArray* file)
{
    // A file of exactly the CRC's size is accepted and gets the CRC of an empty message.
    if (file->size() < kFileCrcBytes)
        return false;
    const int crcOffset = file->size() - static_cast<int>(kFileCrcBytes);
    const quint32 crc = CrcForcer::crcOf(file->left(crcOffset));
    for (int b = 0; b < 4; ++b)
        (*file)[crcOffset + b] = static_cast<char>((crc >> (8 * b)) & 0xFF);
    return true;
}
