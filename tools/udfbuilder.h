// Writes update data files (.udf): the release engineer's side of the format that
// UpdateFile reads. Used by the udftool program and by tests that need update data of
// their own (other areas, other versions, damaged copies).
//
//     UdfBuilder builder;
//     UdfAreaSpec& area = builder.addArea("DICE", "V1.60");
//     area.sectors.push_back(UdfSectorSpec{120, 100, 100, QByteArray(1000, '\x5a')});
//     QByteArray file;
//     QString error;
//     if (!builder.build(&file, &error)) ...
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

struct UdfSectorSpec
{
    quint16 sectorNumber = 0;
    qint16 eraseTime = 100;  // units of 100 ms
    qint16 updateTime = 100; // units of 100 ms
    QByteArray data;
    // The checksum byte is computed from the data unless this is set (a sector whose
    // stored checksum is wrong on purpose).
    std::optional<quint8> checksum;
};

struct UdfAreaSpec
{
    QByteArray modelName = "VQ44";
    QByteArray areaName = "MAIN";
    qint32 auxValue = 0;
    QByteArray auxText;
    qint32 blockSize = 256;
    QByteArray version = "V1.50";
    quint16 auxWord = 200;
    std::vector<UdfSectorSpec> sectors;
};

// Sets fileCrc to a chosen value by rewriting four data bytes of one sector (and, only when
// no fitting four bytes exist, the byte before them), keeping that sector's checksum byte
// right. Indexes count from 0.
struct UdfForcedCrc
{
    quint32 fileCrc = 0;
    int areaIndex = 0;
    int sectorIndex = 0;
    int offset = 0; // of the first of the four bytes in the sector's data; needs offset >= 1
};

class UdfBuilder
{
public:
    // Appends an area with the compiled-in file's defaults for the other fields.
    UdfAreaSpec& addArea(const QByteArray& areaName, const QByteArray& version);

    // The complete file, fileCrc included. False with a one-line reason when a text does not
    // fit its field, a count or size does not fit the format, or the forced CRC is unreachable.
    bool build(QByteArray* file, QString* error = nullptr) const;
    bool writeFile(const QString& path, QString* error = nullptr) const;

    // (0 - sum of the bytes) mod 256, the sector table's checksum byte.
    static quint8 sectorChecksum(const QByteArray& data);
    // Rewrites the last four bytes of a file with the CRC-32 of the bytes before them, for
    // tests that edit a built file and want it to pass the checksum rule again.
    static bool refreshFileCrc(QByteArray* file);

    QByteArray magic = "MMPFUPDD";
    QByteArray formatVersion = "V1.00";
    std::vector<UdfAreaSpec> areas;
    std::optional<UdfForcedCrc> forcedCrc;
};
