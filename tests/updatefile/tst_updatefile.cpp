// The update data loader: the compiled-in file, the size and CRC-32 rules, damaged files and
// the format's edge cases.
#include "udfbuilder.h"
#include "updatefile.h"

#include <QImage>
#include <QResource>
#include <QTemporaryDir>
#include <QtTest>

// Lets the enum be stored in a QVariant and so serve as a column in damagedFiles_data(). The macro
// has to stand outside the namespace below.
Q_DECLARE_METATYPE(UpdateFileError)

namespace {

// Magic and format version take 8 bytes each, areaCount the 4 bytes from offset 16.
constexpr int kFileHeaderBytes = 20;
// The sector table follows this fixed part. The tests below write to headerSize at 0, dataSize at
// 4, modelName at 8, blockSize at 68 and sectorCount at 80.
constexpr int kAreaFixedBytes = 84;
// An entry has the sector number at 0, erase time at 4, update time at 6, length at 8 and checksum
// at 15. Bytes 2 to 3 and 12 to 14 are reserved.
constexpr int kSectorEntryBytes = 16;

// A small file of two areas: "boot" with sectors of 1000 and 512 bytes, "dice" with one
// sector of 4096 bytes. Offsets below point into it.
constexpr int kArea0 = kFileHeaderBytes;
constexpr int kArea0HeaderSize = kAreaFixedBytes + 2 * kSectorEntryBytes; // 116
constexpr int kArea0Entry0 = kArea0 + kAreaFixedBytes;
constexpr int kArea0Entry1 = kArea0Entry0 + kSectorEntryBytes;
constexpr int kArea0Data = kArea0 + kArea0HeaderSize;
// The data of area 0 starts at 20 + 116 = 136, so area 1 starts at 136 + 1512 = 1648. The lengths
// must match sampleBuilder(), or the damage tests would write into the wrong fields.
constexpr int kArea1 = kArea0Data + 1000 + 512;
constexpr int kArea1Entry0 = kArea1 + kAreaFixedBytes;
constexpr int kArea1Data = kArea1Entry0 + kSectorEntryBytes;
// 1748 + 4096 + 4 = 5848, the last four bytes being the file CRC.
constexpr int kSampleSize = kArea1Data + 4096 + 4;

// i * 31 modulo 256 repeats after 256 bytes; adding i >> 8 makes neighbouring blocks of 256
// differ. With salt 1, byte 0 is 7 and byte 256 is 8. The salt keeps the sectors apart, so data
// assigned to the wrong sector is noticed.
QByteArray pattern(int length, int salt)
{
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>((i * 31 + salt * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

// The values expose mix-ups: 0x1234 has two different bytes, the erase and update times of boot
// differ, and auxValue is negative.
UdfBuilder sampleBuilder()
{
    UdfBuilder builder;
    UdfAreaSpec& boot = builder.addArea("boot", "V1.02");
    boot.sectors.push_back(UdfSectorSpec{0x1234, 100, 200, pattern(1000, 1), {}});
    boot.sectors.push_back(UdfSectorSpec{7, 30, 40, pattern(512, 2), {}});
    UdfAreaSpec& dice = builder.addArea("dice", "V2.00");
    dice.modelName = "VQ44";
    dice.auxValue = -5;
    dice.auxText = "dice firmware";
    dice.auxWord = 900;
    dice.sectors.push_back(UdfSectorSpec{382, 300, 300, pattern(4096, 3), {}});
    return builder;
}

// qFatal() ends the whole run, since a test on a file that was not built would prove nothing.
// QVERIFY2 cannot be used here, because on failure it returns without a value.
QByteArray build(const UdfBuilder& builder)
{
    QByteArray file;
    QString error;
    if (!builder.build(&file, &error))
        qFatal("cannot build test file: %s", qPrintable(error));
    return file;
}

QByteArray sampleFile()
{
    return build(sampleBuilder());
}

// Overwrites four bytes in place, lowest first: 0x7FFFFFFF becomes FF FF FF 7F. The file CRC is
// left as it was, so a caller that needs a matching one has to run refreshFileCrc() afterwards.
void putU32(QByteArray* file, int offset, quint32 value)
{
    for (int b = 0; b < 4; ++b)
        (*file)[offset + b] = static_cast<char>((value >> (8 * b)) & 0xFF);
}

void putU16(QByteArray* file, int offset, quint16 value)
{
    (*file)[offset] = static_cast<char>(value & 0xFF);
    (*file)[offset + 1] = static_cast<char>(value >> 8);
}

quint32 u32At(const QByteArray& file, int offset)
{
    quint32 value = 0;
    for (int b = 3; b >= 0; --b)
        value = (value << 8) | static_cast<quint8>(file.at(offset + b));
    return value;
}

// Converts chars, which may be signed, to quint8, so that the result can be compared with the
// vectors in the model: the byte FF becomes 255.
std::vector<quint8> bytesOf(const QByteArray& bytes)
{
    return std::vector<quint8>(bytes.begin(), bytes.end());
}

// Everything the engine and the window read, as text, to compare two loads.
QStringList describe(const UpdateFile& file)
{
    // The magic and rawData are left out. Each area's stored header goes in as hex below, which
    // also covers its reserved bytes.
    QStringList lines{file.fileData.common.formatVersion, QString::number(file.fileData.common.areaCount)};
    for (const UFAreaData* area : file.fileData.areas) {
        lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                     .arg(area->headerSize)
                     .arg(area->dataSize)
                     .arg(area->modelName, area->areaName)
                     .arg(area->auxValue)
                     .arg(area->auxText)
                     .arg(area->blockSize)
                     .arg(area->version)
                     .arg(area->sectorCount)
              << QString::number(area->auxWord) << QString::number(area->selected)
              << QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(area->headerBytes.data()),
                                                static_cast<int>(area->headerBytes.size()))
                                         .toHex());
        // Sector data enters as a hash, which keeps the line short: a mismatch tells which sector
        // differs, but not at which byte.
        for (const UFSector* sector : area->sectors)
            lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                         .arg(sector->sectorNumber)
                         .arg(sector->eraseTime)
                         .arg(sector->updateTime)
                         .arg(sector->length)
                         .arg(sector->checksum)
                         .arg(sector->blockCount)
                         .arg(qHash(QByteArray(reinterpret_cast<const char*>(sector->data.data()),
                                               static_cast<int>(sector->data.size()))));
    }
    return lines;
}

} // namespace

// The compiled-in tests load :/VQ-N_Z150.udf from the Qt resources, so the test program has to be
// built with them. As in Qt Test generally, a slot ending in _data supplies the rows for its
// namesake.
class TestUpdateFile : public QObject
{
    Q_OBJECT

private slots:
    void compiledInFile();
    void compiledInAreas_data();
    void compiledInAreas();
    void compiledInResourcesAreStoredUncompressed_data();
    void compiledInResourcesAreStoredUncompressed();
    void compiledInIcon();

    void sampleModel();
    void littleEndianFieldsByHand();
    void damagedFiles_data();
    void damagedFiles();
    void failedLoadFillsModelUntilCleared();
    void missingPath();
    void emptyFileWithoutAreas_data();
    void emptyFileWithoutAreas();
    void otherMagicOrFormatVersionAccepted_data();
    void otherMagicOrFormatVersionAccepted();
    void wrongSectorChecksumAccepted();
    void blockCounts_data();
    void blockCounts();
    void textsFillingTheirField();
    void textStopsAtFirstNul();
    void areaWithoutSectors();
    void negativeSectorCountMeansNoSectors();
    void twoLoadsGiveTheSameModel();
    void loadFromPathMatchesLoadFromBytes();
};

void TestUpdateFile::compiledInFile()
{
    UpdateFile file;
    // Starts with a failure value, so that the comparison below proves that a successful load
    // writes None.
    UpdateFileError error = UpdateFileError::CannotOpen;
    QVERIFY(file.load(QStringLiteral(":/VQ-N_Z150.udf"), &error));
    QCOMPARE(error, UpdateFileError::None);
    QCOMPARE(file.rawData.size(), 436232);
    QCOMPARE(file.rawData.left(8), QByteArray("MMPFUPDD"));
    QCOMPARE(file.fileData.common.formatVersion, QStringLiteral("V1.00"));
    QCOMPARE(file.fileData.common.areaCount, 4);
    QCOMPARE(file.fileData.areas.size(), size_t(4));
    QCOMPARE(u32At(file.rawData, 436228), quint32(0x20A706EA));

    qint64 areaBytes = 0;
    int sectors = 0;
    int blocks = 0;
    for (const UFAreaData* area : file.fileData.areas) {
        areaBytes += area->headerSize + area->dataSize;
        QVERIFY(area->selected);
        QCOMPARE(area->modelName, QStringLiteral("VQ44"));
        QCOMPARE(area->areaName, QStringLiteral("MAIN"));
        QCOMPARE(area->auxValue, 0);
        QCOMPARE(area->auxText, QString());
        QCOMPARE(area->blockSize, 256);
        QCOMPARE(area->version, QStringLiteral("V1.50"));
        QCOMPARE(area->headerBytes.size(), size_t(area->headerSize));
        for (const UFSector* sector : area->sectors) {
            QCOMPARE(sector->length, 4096);
            QCOMPARE(sector->data.size(), size_t(4096));
            QCOMPARE(sector->blockCount, 16);
            // Loading does not enforce this rule, as wrongSectorChecksumAccepted() shows, so the
            // release data is checked here: checksum plus data must give 0 modulo 256.
            quint8 sum = sector->checksum;
            for (quint8 byte : sector->data)
                sum = static_cast<quint8>(sum + byte);
            QCOMPARE(sum, quint8(0));
            ++sectors;
            blocks += sector->blockCount;
        }
    }
    // 436232 - 20 - 4 = 436208, so the areas fill the space between file header and CRC without a
    // gap.
    QCOMPARE(areaBytes, qint64(436208));
    // 7 + 1 + 97 + 1 sectors, each of 4096 / 256 = 16 blocks, which gives the 1696 below.
    QCOMPARE(sectors, 106);
    QCOMPARE(blocks, 1696);
    // Area 0 starts right after the file header. Its 84 + 7 * 16 = 196 header bytes include the
    // sector table.
    const QByteArray firstHeader = file.rawData.mid(20, 196);
    QCOMPARE(file.fileData.areas[0]->headerBytes, bytesOf(firstHeader));
}

// An area's offset is the previous one plus both sizes: 20 + 196 + 28672 = 28888. In these rows
// headerSize is 84 + 16 * sectorCount and dataSize 4096 * sectorCount.
void TestUpdateFile::compiledInAreas_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("recordOffset");
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<int>("dataSize");
    QTest::addColumn<int>("firstSector");
    QTest::addColumn<int>("sectorCount");
    QTest::addColumn<int>("auxWord");
    QTest::newRow("area 0") << 0 << 20 << 196 << 28672 << 80 << 7 << 200;
    QTest::newRow("area 1") << 1 << 28888 << 100 << 4096 << 110 << 1 << 200;
    QTest::newRow("area 2") << 2 << 33084 << 1636 << 397312 << 112 << 97 << 900;
    QTest::newRow("area 3") << 3 << 432032 << 100 << 4096 << 382 << 1 << 200;
}

void TestUpdateFile::compiledInAreas()
{
    QFETCH(int, index);
    QFETCH(int, recordOffset);
    QFETCH(int, headerSize);
    QFETCH(int, dataSize);
    QFETCH(int, firstSector);
    QFETCH(int, sectorCount);
    QFETCH(int, auxWord);

    UpdateFile file;
    QVERIFY(file.load(QStringLiteral(":/VQ-N_Z150.udf")));
    // The records hold sizes but no offsets, so the place of an area follows from adding up the
    // areas before it.
    int offset = 20;
    for (int i = 0; i < index; ++i)
        offset += file.fileData.areas[size_t(i)]->headerSize + file.fileData.areas[size_t(i)]->dataSize;
    QCOMPARE(offset, recordOffset);
    const UFAreaData& area = *file.fileData.areas[size_t(index)];
    QCOMPARE(area.headerSize, headerSize);
    QCOMPARE(area.dataSize, dataSize);
    QCOMPARE(int(area.sectorCount), sectorCount);
    QCOMPARE(int(area.auxWord), auxWord);
    QCOMPARE(area.headerBytes, bytesOf(file.rawData.mid(recordOffset, headerSize)));
    QCOMPARE(int(area.sectors.size()), sectorCount);
    for (int j = 0; j < sectorCount; ++j) {
        const UFSector& sector = *area.sectors[size_t(j)];
        // Sector numbers run on without gaps within an area: the 97 sectors of area 2 are 112 to
        // 208.
        QCOMPARE(int(sector.sectorNumber), firstSector + j);
        // Sector 86 is the last of the seven in area 0, which start at 80, so the 300 applies in
        // that row alone.
        const int time100Ms = sector.sectorNumber == 86 ? 300 : 100;
        QCOMPARE(int(sector.eraseTime), time100Ms);
        QCOMPARE(int(sector.updateTime), time100Ms);
        // Both reserved ranges of the sector table entry are 0.
        const int entry = recordOffset + 84 + 16 * j;
        QCOMPARE(file.rawData.mid(entry + 2, 2), QByteArray(2, '\0'));
        QCOMPARE(file.rawData.mid(entry + 12, 3), QByteArray(3, '\0'));
        // Sector data follows the area's header in table order without gaps. The fixed step of
        // 4096 works because the sectors of this file all have that length.
        QCOMPARE(sector.data, bytesOf(file.rawData.mid(recordOffset + headerSize + 4096 * j, 4096)));
    }
}

void TestUpdateFile::compiledInResourcesAreStoredUncompressed_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("sizeBytes");
    QTest::newRow("update data") << QStringLiteral(":/VQ-N_Z150.udf") << qint64(436232);
    // The icon's size is read from the source tree, so a new icon needs no change here, while the
    // size of the update data is fixed on purpose above.
    QTest::newRow("icon") << QStringLiteral(":/icon.png")
                          << QFileInfo(QStringLiteral(VQN_SOURCE_DIR "/resources/icon.png")).size();
}

void TestUpdateFile::compiledInResourcesAreStoredUncompressed()
{
    QFETCH(QString, path);
    QFETCH(qint64, sizeBytes);
    const QResource resource(path);
    QVERIFY(resource.isValid());
    // Qt's resource compiler compresses an entry by default when that saves enough space, so this
    // fails if the setting that prevents it gets lost. Without compression size() is the plain
    // size of the file.
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    QCOMPARE(resource.size(), sizeBytes);
}

void TestUpdateFile::compiledInIcon()
{
    const QImage icon(QStringLiteral(":/icon.png"));
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.size(), QSize(128, 128));
    QVERIFY(icon.hasAlphaChannel());
    // 32 bits per pixel rule out a palette image, which could also report an alpha channel.
    QCOMPARE(icon.depth(), 32);
}

void TestUpdateFile::sampleModel()
{
    const QByteArray bytes = sampleFile();
    // Ties the offsets computed by hand to the layout the builder really writes. If this fails,
    // look here first, because the damage tests rely on the same constants.
    QCOMPARE(bytes.size(), kSampleSize);
    UpdateFile file;
    QVERIFY(file.loadFromBytes(bytes));
    QCOMPARE(file.rawData, bytes);
    QCOMPARE(file.fileData.areas.size(), size_t(2));
    const UFAreaData& boot = *file.fileData.areas[0];
    QCOMPARE(boot.areaName, QStringLiteral("boot"));
    QCOMPARE(boot.version, QStringLiteral("V1.02"));
    QCOMPARE(boot.headerSize, kArea0HeaderSize);
    QCOMPARE(boot.dataSize, 1512);
    QCOMPARE(boot.sectors.size(), size_t(2));
    QCOMPARE(boot.sectors[0]->sectorNumber, quint16(0x1234));
    QCOMPARE(boot.sectors[0]->eraseTime, qint16(100));
    QCOMPARE(boot.sectors[0]->updateTime, qint16(200));
    QCOMPARE(boot.sectors[0]->data, bytesOf(pattern(1000, 1)));
    QCOMPARE(boot.sectors[1]->data, bytesOf(pattern(512, 2)));
    // 512 bytes are exactly two blocks of 256, with no third block begun.
    QCOMPARE(boot.sectors[1]->blockCount, 2);
    const UFAreaData& dice = *file.fileData.areas[1];
    QCOMPARE(dice.auxValue, -5);
    QCOMPARE(dice.auxText, QStringLiteral("dice firmware"));
    QCOMPARE(dice.auxWord, quint16(900));
    // sampleBuilder() gives no checksum, so the builder's own value must have reached the file.
    QCOMPARE(dice.sectors[0]->checksum, UdfBuilder::sectorChecksum(pattern(4096, 3)));
    // The header bytes kept for an area are its fixed part and its sector table, here 84 + 16 =
    // 100 bytes from offset 1648.
    QCOMPARE(dice.headerBytes, bytesOf(bytes.mid(kArea1, kAreaFixedBytes + kSectorEntryBytes)));
}

// Every field at its place, assembled little-endian, independent of the builder.
void TestUpdateFile::littleEndianFieldsByHand()
{
    // One area with one sector of three bytes: 103 bytes in all, of which headerSize covers 100
    // and dataSize 3.
    QByteArray record(84 + 16 + 3, '\0');
    putU32(&record, 0, 84 + 16);
    putU32(&record, 4, 3);
    record.replace(8, 4, "VQ44");
    record.replace(24, 4, "dice");
    // Read as a signed 32-bit number this is -2.
    putU32(&record, 32, 0xFFFFFFFE);
    record.replace(36, 3, "aux");
    putU32(&record, 68, 2);
    record.replace(72, 5, "V9.87");
    putU16(&record, 80, 1);
    putU16(&record, 82, 0xBEEF);
    // The top bit is set, so a loader that read the number as signed would give a negative value
    // instead of 41394.
    putU16(&record, 84, 0xA1B2);
    putU16(&record, 86, 0x5555); // reserved: read by nobody
    putU16(&record, 88, 0xFFFF);
    putU16(&record, 90, 0x0102);
    putU32(&record, 92, 3);
    // Byte 99 is the last of the sector's entry, 84 + 15. The data 1 + 2 + 3 would need 0xFA, so
    // the test also shows that the stored checksum is taken as it is.
    record[99] = static_cast<char>(0xAB);
    record.replace(100, 3, "\x01\x02\x03");

    QByteArray bytes = QByteArray("XXXXXXXXV1.00\0\0\0", 16);
    bytes.append("\x01\x00\x00\x00", 4);
    bytes.append(record);
    // Makes room for the CRC, which refreshFileCrc() then writes into the last four bytes.
    bytes.append(QByteArray(4, '\0'));
    UdfBuilder::refreshFileCrc(&bytes);

    UpdateFile file;
    QVERIFY(file.loadFromBytes(bytes));
    const UFAreaData& area = *file.fileData.areas.at(0);
    QCOMPARE(area.modelName, QStringLiteral("VQ44"));
    QCOMPARE(area.areaName, QStringLiteral("dice"));
    QCOMPARE(area.auxValue, -2);
    QCOMPARE(area.auxText, QStringLiteral("aux"));
    QCOMPARE(area.blockSize, 2);
    QCOMPARE(area.version, QStringLiteral("V9.87"));
    QCOMPARE(area.auxWord, quint16(0xBEEF));
    const UFSector& sector = *area.sectors.at(0);
    QCOMPARE(sector.sectorNumber, quint16(0xA1B2));
    QCOMPARE(sector.eraseTime, qint16(-1));
    QCOMPARE(sector.updateTime, qint16(0x0102));
    QCOMPARE(sector.length, 3);
    QCOMPARE(sector.checksum, quint8(0xAB));
    QCOMPARE(sector.data, (std::vector<quint8>{1, 2, 3}));
    // Three bytes in blocks of 2 round up to two blocks.
    QCOMPARE(sector.blockCount, 2);
}

// Where a row breaks several rules, its expected value also fixes which one is reported. The
// release cut by one byte no longer has a matching CRC either, yet SizeRule is expected.
void TestUpdateFile::damagedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<UpdateFileError>("expected");

    const QByteArray good = sampleFile();
    QFile compiledIn(QStringLiteral(":/VQ-N_Z150.udf"));
    QVERIFY(compiledIn.open(QIODevice::ReadOnly));
    const QByteArray release = compiledIn.readAll();

    // Structural damage comes with a fresh fileCrc, so that only the structure can refuse it.
    auto damaged = [&](const char* name, QByteArray bytes, UpdateFileError expected, bool refreshCrc) {
        // bytes is this lambda's own copy, so refreshing its CRC leaves good and release as they
        // are for the later rows.
        if (refreshCrc)
            UdfBuilder::refreshFileCrc(&bytes);
        QTest::newRow(name) << bytes << expected;
    };
    auto withU32 = [&](int offset, quint32 value) {
        QByteArray bytes = good;
        putU32(&bytes, offset, value);
        return bytes;
    };
    auto withU16 = [&](int offset, quint16 value) {
        QByteArray bytes = good;
        putU16(&bytes, offset, value);
        return bytes;
    };
    QByteArray flippedData = release;
    // The byte lies in the sector data of area 2, so structure and sizes still fit and only the
    // CRC can fail.
    flippedData[200000] = static_cast<char>(flippedData.at(200000) ^ 0x01);
    QByteArray flippedCrc = release;
    flippedCrc[436230] = static_cast<char>(flippedCrc.at(436230) ^ 0x80);
    QByteArray flippedHeader = good;
    flippedHeader[kArea1 + 8] = 'X';

    damaged("empty file", QByteArray(), UpdateFileError::Truncated, false);
    damaged("19 bytes", good.left(19), UpdateFileError::Truncated, false);
    damaged("header only", good.left(20), UpdateFileError::Truncated, false);
    damaged("release cut by one byte", release.left(release.size() - 1), UpdateFileError::SizeRule, false);
    damaged("release extended by one byte", release + '\0', UpdateFileError::SizeRule, false);
    // The fresh CRC goes into the last four bytes that are left, so the CRC rule holds and only
    // the size is wrong.
    damaged("release cut by one byte, CRC fresh", release.left(release.size() - 1), UpdateFileError::SizeRule,
            true);
    damaged("release extended, CRC fresh", release + QByteArray(4, '\0'), UpdateFileError::SizeRule, true);
    damaged("release cut inside area 2", release.left(100000), UpdateFileError::Truncated, false);
    // Area 2 starts at 33084 and has 1636 header bytes. A cut after 200 of them leaves the fixed
    // part whole and ends within the table.
    damaged("release cut inside a sector table", release.left(33084 + 200), UpdateFileError::Truncated,
            false);
    damaged("one data byte changed", flippedData, UpdateFileError::ChecksumRule, false);
    damaged("fileCrc changed", flippedCrc, UpdateFileError::ChecksumRule, false);
    damaged("modelName changed", flippedHeader, UpdateFileError::ChecksumRule, false);
    damaged("areaCount huge", withU32(16, 0x7FFFFFFF), UpdateFileError::Truncated, true);
    // The two real areas end at 5844, so a third record would find only the four CRC bytes.
    damaged("areaCount one more", withU32(16, 3), UpdateFileError::Truncated, true);
    // The first area alone accounts for 20 + 1628 + 4 = 1652 of the 5848 bytes.
    damaged("areaCount one less", withU32(16, 1), UpdateFileError::SizeRule, true);
    // A negative count describes no areas, so the size rule asks for 24 bytes. The next row has
    // the true count 2 in its low bits and must not be read as 2.
    damaged("areaCount negative", withU32(16, 0xFFFFFFFF), UpdateFileError::SizeRule, true);
    damaged("areaCount top bit", withU32(16, 0x80000002), UpdateFileError::SizeRule, true);
    damaged("sectorCount beyond the end", withU16(kArea1 + 80, 0x7FFF), UpdateFileError::Truncated, true);
    // The second entry is then read from the sector data at 1748. Its length field falls on the
    // pattern bytes 0D 2C 4B 6A, which is far more than the file holds.
    damaged("sectorCount one more", withU16(kArea1 + 80, 2), UpdateFileError::Truncated, true);
    // The data of area 1 starts at 1748, and 1748 + 4100 is exactly the end of the file. 4101 is
    // thus the first length that reaches beyond it.
    damaged("sector length beyond the end", withU32(kArea1Entry0 + 8, 4096 + 5), UpdateFileError::Truncated,
            true);
    damaged("sector length far beyond", withU32(kArea0Entry1 + 8, 0x7FFFFFFF), UpdateFileError::Truncated,
            true);
    damaged("sector length top bit", withU32(kArea0Entry0 + 8, 0x80000000), UpdateFileError::SizeTopBit,
            true);
    // The low bits 0x74 are the right headerSize of 116, so a loader that dropped the top bit
    // would find nothing wrong.
    damaged("headerSize top bit", withU32(kArea0, 0x80000074), UpdateFileError::SizeTopBit, true);
    damaged("dataSize top bit", withU32(kArea1 + 4, 0xFFFFFFFF), UpdateFileError::SizeTopBit, true);
    damaged("headerSize beyond the end", withU32(kArea1, 0x00100000), UpdateFileError::Truncated, true);
    damaged("dataSize beyond the end", withU32(kArea0 + 4, 0x7FFFFFFF), UpdateFileError::SizeRule, true);
    // The loader moves on by headerSize plus dataSize, so with both at 0 it would stay at the same
    // place.
    damaged("headerSize 0 and dataSize 0", withU32(kArea1, 0).replace(kArea1 + 4, 4, QByteArray(4, '\0')),
            UpdateFileError::EmptyArea, true);
    {
        // Every later area would be this one again: two billion of them, were the walk not stopped.
        QByteArray bytes = withU32(16, 0x7FFFFFFF);
        putU32(&bytes, kArea0, 0);
        putU32(&bytes, kArea0 + 4, 0);
        damaged("zero-size area, areaCount huge", bytes, UpdateFileError::EmptyArea, true);
    }
    {
        // A 32-bit sum of these sizes wraps around to the true one: 2^32 + 116 + 1512.
        QByteArray bytes = withU32(kArea0, 0x7FFFFFFF);
        putU32(&bytes, kArea0 + 4, 0x7FFFFFFF);
        putU32(&bytes, kArea1, 2 + 116 + 1512);
        damaged("sizes sum past 32 bits", bytes, UpdateFileError::Truncated, true);
    }
    damaged("blockSize 0 with sectors", withU32(kArea0 + 68, 0), UpdateFileError::BadBlockSize, true);
    // 0xFFFFFF00 is -256 as a signed number, so a check against 0 alone would not be enough.
    damaged("blockSize negative with sectors", withU32(kArea1 + 68, 0xFFFFFF00),
            UpdateFileError::BadBlockSize, true);
}

void TestUpdateFile::damagedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(UpdateFileError, expected);
    UpdateFile file;
    UpdateFileError error = UpdateFileError::None;
    QVERIFY(!file.loadFromBytes(bytes, &error));
    QCOMPARE(error, expected);
    // The bytes of a refused file stay in rawData; clear() below resets only the model.
    QCOMPARE(file.rawData, bytes);
    file.clear();
    QVERIFY(file.fileData.areas.empty());
    QCOMPARE(file.fileData.common.areaCount, 0);
}

// The changed byte is sector data, so the structure can be read and the CRC fails with the model
// already filled. A caller must therefore go by the return value, and run clear() after a failure
// before it uses the areas.
void TestUpdateFile::failedLoadFillsModelUntilCleared()
{
    QByteArray bytes = sampleFile();
    bytes[kArea1Data] = static_cast<char>(bytes.at(kArea1Data) + 1);
    UpdateFile file;
    QVERIFY(!file.loadFromBytes(bytes));
    QCOMPARE(file.fileData.areas.size(), size_t(2));
    file.clear();
    QVERIFY(file.fileData.areas.empty());
    QCOMPARE(file.fileData.common.areaCount, 0);
    QCOMPARE(file.rawData, bytes);
}

void TestUpdateFile::missingPath()
{
    UpdateFile file;
    UpdateFileError error = UpdateFileError::None;
    QVERIFY(!file.load(QStringLiteral("/nonexistent/VQ-N_Z150.udf"), &error));
    QCOMPARE(error, UpdateFileError::CannotOpen);
    // With nothing to read, the model stays empty, unlike after a CRC failure.
    QVERIFY(file.fileData.areas.empty());
    QCOMPARE(file.fileData.common.areaCount, 0);
    QVERIFY(!file.load(QStringLiteral(":/no-such-resource.udf"), &error));
    QCOMPARE(error, UpdateFileError::CannotOpen);
}

void TestUpdateFile::emptyFileWithoutAreas_data()
{
    QTest::addColumn<quint32>("areaCount");
    QTest::newRow("areaCount 0") << quint32(0);
    QTest::newRow("areaCount -1") << quint32(0xFFFFFFFF);
    QTest::newRow("areaCount top bit only") << quint32(0x80000000);
}

// 20 header bytes and the CRC-32 of them: a valid file without areas. A count with its top
// bit set describes no areas, and the model's count says how many it holds.
void TestUpdateFile::emptyFileWithoutAreas()
{
    QFETCH(quint32, areaCount);
    // The length is passed explicitly because the literal contains NULs: 16 bytes for the two
    // texts and 4 for the count that the next line sets.
    QByteArray bytes("MMPFUPDDV1.00\0\0\0\0\0\0\0", 20);
    putU32(&bytes, 16, areaCount);
    bytes.append(QByteArray(4, '\0'));
    UdfBuilder::refreshFileCrc(&bytes);
    QCOMPARE(bytes.size(), 24);
    UpdateFile file;
    QVERIFY(file.loadFromBytes(bytes));
    QVERIFY(file.fileData.areas.empty());
    QCOMPARE(file.fileData.common.areaCount, 0);
    QCOMPARE(file.fileData.common.formatVersion, QStringLiteral("V1.00"));
    // A default builder writes a count of 0, so its bytes can match only in this row. The other
    // rows keep their count with the top bit set in the file.
    if (areaCount == 0)
        QCOMPARE(build(UdfBuilder()), bytes);
}

void TestUpdateFile::otherMagicOrFormatVersionAccepted_data()
{
    QTest::addColumn<QByteArray>("magic");
    QTest::addColumn<QByteArray>("formatVersion");
    QTest::newRow("other magic") << QByteArray("NOTAUDF!") << QByteArray("V1.00");
    QTest::newRow("empty magic") << QByteArray() << QByteArray("V1.00");
    QTest::newRow("other format version") << QByteArray("MMPFUPDD") << QByteArray("V7.77");
    QTest::newRow("full-width format version") << QByteArray("MMPFUPDD") << QByteArray("12345678");
}

void TestUpdateFile::otherMagicOrFormatVersionAccepted()
{
    QFETCH(QByteArray, magic);
    QFETCH(QByteArray, formatVersion);
    UdfBuilder builder = sampleBuilder();
    builder.magic = magic;
    builder.formatVersion = formatVersion;
    UpdateFile file;
    QVERIFY(file.loadFromBytes(build(builder)));
    // The model has no magic to compare. In the last row the version fills all 8 bytes, so no NUL
    // marks its end.
    QCOMPARE(file.fileData.common.formatVersion, QString::fromLatin1(formatVersion));
    QCOMPARE(file.fileData.areas.size(), size_t(2));
}

void TestUpdateFile::wrongSectorChecksumAccepted()
{
    UdfBuilder builder = sampleBuilder();
    const quint8 right = UdfBuilder::sectorChecksum(builder.areas[0].sectors[1].data);
    // The cast lets 255 + 1 wrap to 0, which is still different from right.
    builder.areas[0].sectors[1].checksum = static_cast<quint8>(right + 1);
    UpdateFile file;
    QVERIFY(file.loadFromBytes(build(builder)));
    QCOMPARE(file.fileData.areas[0]->sectors[1]->checksum, static_cast<quint8>(right + 1));
}

// The count is the length divided by blockSize, rounded up: 1000 bytes make three full blocks and
// one of 232. No data gives no block at all.
void TestUpdateFile::blockCounts_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("blockCount");
    QTest::newRow("no data") << 256 << 0 << 0;
    QTest::newRow("one byte") << 256 << 1 << 1;
    QTest::newRow("one short block") << 256 << 255 << 1;
    QTest::newRow("one full block") << 256 << 256 << 1;
    QTest::newRow("one byte over") << 256 << 257 << 2;
    QTest::newRow("1000 bytes") << 256 << 1000 << 4;
    QTest::newRow("release sector") << 256 << 4096 << 16;
    QTest::newRow("block of one byte") << 1 << 300 << 300;
    QTest::newRow("block larger than sector") << 65536 << 4096 << 1;
}

void TestUpdateFile::blockCounts()
{
    QFETCH(int, blockSize);
    QFETCH(int, length);
    QFETCH(int, blockCount);
    UdfBuilder builder;
    UdfAreaSpec& area = builder.addArea("MAIN", "V1.50");
    area.blockSize = blockSize;
    area.sectors.push_back(UdfSectorSpec{1, 100, 100, pattern(length, 9), {}});
    UpdateFile file;
    QVERIFY(file.loadFromBytes(build(builder)));
    const UFSector& sector = *file.fileData.areas.at(0)->sectors.at(0);
    QCOMPARE(sector.length, length);
    QCOMPARE(int(sector.data.size()), length);
    QCOMPARE(sector.blockCount, blockCount);
}

// The texts take exactly 16, 8, 8 and 32 bytes, so there is no NUL behind them. A loader that read
// on to the next NUL would run into the following field.
void TestUpdateFile::textsFillingTheirField()
{
    UdfBuilder builder = sampleBuilder();
    builder.areas[0].modelName = "ABCDEFGHIJKLMNOP";
    builder.areas[0].areaName = "12345678";
    builder.areas[0].version = "V1.50xyz";
    builder.areas[0].auxText = QByteArray(32, 'a');
    UpdateFile file;
    QVERIFY(file.loadFromBytes(build(builder)));
    const UFAreaData& area = *file.fileData.areas[0];
    QCOMPARE(area.modelName, QStringLiteral("ABCDEFGHIJKLMNOP"));
    QCOMPARE(area.areaName, QStringLiteral("12345678"));
    QCOMPARE(area.version, QStringLiteral("V1.50xyz"));
    QCOMPARE(area.auxText, QString(32, QLatin1Char('a')));
    QCOMPARE(area.headerSize, kArea0HeaderSize);
}

void TestUpdateFile::textStopsAtFirstNul()
{
    QByteArray bytes = sampleFile();
    // Puts 16 bytes in place of 16, so nothing moves. The text ends at the first NUL, although
    // more characters follow within the field.
    bytes.replace(kArea0 + 8, 16, QByteArray("VQ44\0junk\0more\0!", 16));
    UdfBuilder::refreshFileCrc(&bytes);
    UpdateFile file;
    QVERIFY(file.loadFromBytes(bytes));
    QCOMPARE(file.fileData.areas[0]->modelName, QStringLiteral("VQ44"));
    // The device gets the header as stored, bytes after the NUL included.
    QCOMPARE(file.fileData.areas[0]->headerBytes, bytesOf(bytes.mid(kArea0, kArea0HeaderSize)));
}

void TestUpdateFile::areaWithoutSectors()
{
    UdfBuilder builder = sampleBuilder();
    builder.areas[1].sectors.clear();
    builder.areas[1].blockSize = 0; // no sectors: nothing is cut into blocks
    UpdateFile file;
    QVERIFY(file.loadFromBytes(build(builder)));
    const UFAreaData& area = *file.fileData.areas[1];
    QCOMPARE(area.sectorCount, qint16(0));
    QVERIFY(area.sectors.empty());
    // The record still takes 84 bytes, so the loader moves on and the area does not count as
    // EmptyArea, which needs both sizes to be 0.
    QCOMPARE(area.headerSize, 84);
    QCOMPARE(area.dataSize, 0);
    QCOMPARE(area.headerBytes.size(), size_t(84));
}

void TestUpdateFile::negativeSectorCountMeansNoSectors()
{
    QByteArray bytes = sampleFile();
    // Read as a signed 16-bit number, 0x8001 is -32767. headerSize and dataSize are left alone, so
    // the size rule still holds although no sector is described.
    putU16(&bytes, kArea1 + 80, 0x8001);
    putU32(&bytes, kArea1 + 68, 0); // not needed without sectors
    UdfBuilder::refreshFileCrc(&bytes);
    UpdateFile file;
    QVERIFY(file.loadFromBytes(bytes));
    const UFAreaData& area = *file.fileData.areas[1];
    QCOMPARE(area.sectorCount, qint16(-32767));
    QVERIFY(area.sectors.empty());
    // The header keeps the 100 bytes that headerSize states, entry included: its length does not
    // depend on the sector count.
    QCOMPARE(area.headerBytes.size(), size_t(100));
}

// clear() is first called on a fresh object, which must not disturb the load that follows. The
// second load reuses the object, so anything left over from the first would show in the
// comparison.
void TestUpdateFile::twoLoadsGiveTheSameModel()
{
    UpdateFile file;
    file.clear();
    QVERIFY(file.load(QStringLiteral(":/VQ-N_Z150.udf")));
    const QStringList first = describe(file);
    file.clear();
    QVERIFY(file.load(QStringLiteral(":/VQ-N_Z150.udf")));
    QCOMPARE(describe(file), first);
    QCOMPARE(file.fileData.areas.size(), size_t(4));
}

void TestUpdateFile::loadFromPathMatchesLoadFromBytes()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("sample.udf"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(sampleFile());
    // Closing writes out what QFile still buffers. Without it the load below could find a shorter
    // file.
    out.close();
    UpdateFile fromPath;
    UpdateFile fromBytes;
    QVERIFY(fromPath.load(path));
    QVERIFY(fromBytes.loadFromBytes(sampleFile()));
    // Separate objects take the two paths, so the result of one load cannot hide a difference in
    // the other.
    QCOMPARE(describe(fromPath), describe(fromBytes));
}

// The main() made here has no GUI, which is enough for compiledInIcon(), because QImage works
// without a display.
QTEST_GUILESS_MAIN(TestUpdateFile)
#include "tst_updatefile.moc"
