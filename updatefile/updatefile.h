// The update data file held in memory: a file holds areas, an area holds sectors, and a
// sector's data goes to the device in blocks of its area's block size.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

// Why a file was refused. The updater only needs the boolean of load(); the data tool
// and the tests want to know which rule broke.
enum class UpdateFileError
{
    None,
    CannotOpen,   // the path could not be opened for reading
    Truncated,    // a header, area record, sector table or sector data reaches beyond the file
    SizeTopBit,   // a headerSize, dataSize or sector length has its top bit set
    EmptyArea,    // an area record steps 0 bytes: every later area would sit on top of it
    BadBlockSize, // an area with sectors has a blockSize of 0 or below
    SizeRule,     // the file is not 20 + S + 4 bytes long
    ChecksumRule, // fileCrc does not match the CRC-32 of the bytes before it
};

class UFSector : public QObject
{
public:
    ~UFSector() override = default;

    quint16 sectorNumber = 0;
    qint16 eraseTime = 0;  // units of 100 ms
    qint16 updateTime = 0; // units of 100 ms
    qint32 length = 0;
    quint8 checksum = 0; // as stored in the file, not recomputed
    std::vector<quint8> data;
    qint32 blockCount = 0; // length / blockSize, rounded up
};

class UFAreaData : public QObject
{
public:
    ~UFAreaData() override; // deletes its sectors

    qint32 headerSize = 0;
    qint32 dataSize = 0;
    QString modelName;
    QString areaName;
    qint32 auxValue = 0;
    QString auxText;
    qint32 blockSize = 0;
    QString version;
    qint16 sectorCount = 0;
    quint16 auxWord = 0;
    std::vector<UFSector*> sectors;  // owned, in sector table order
    std::vector<quint8> headerBytes; // the area header with its sector table: the area's metadata
    bool selected = true;
};

class UFCommon : public QObject
{
public:
    ~UFCommon() override = default;

    QString formatVersion;
    qint32 areaCount = 0; // a count with its top bit set describes a file without areas: 0
};

class UFData : public QObject
{
public:
    ~UFData() override; // deletes its areas

    // Builds the areas from the file's bytes, appending to `areas`; reads nothing outside
    // them. Returns false (and why, in *error) when the walk has to stop early: a record
    // reaching beyond the bytes, or sizes that no valid file can have.
    bool parse(const QByteArray& raw, UpdateFileError* error = nullptr);

    UFCommon common;
    std::vector<UFAreaData*> areas; // owned, in file order
};

class UpdateFile : public QObject
{
public:
    ~UpdateFile() override;

    // Reads the file (a resource or file system path) and builds the model. True only when
    // the file passes the size rule and the CRC-32 rule. Call clear() before every load.
    bool load(const QString& path, UpdateFileError* error = nullptr);
    // The same from bytes already in memory; they become rawData.
    bool loadFromBytes(const QByteArray& bytes, UpdateFileError* error = nullptr);
    // Deletes every area and sets the area count to 0; rawData and formatVersion stay.
    void clear();

    QByteArray rawData;
    UFData fileData;
};
