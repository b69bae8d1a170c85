// The update data file held in memory: a file holds areas, an area holds sectors, and a
// sector's data goes to the device in blocks of its area's block size.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class UFSector : public QObject
{
public:
    ~UFSector() override = default;

    quint16 sectorNumber = 0;
    qint16 eraseTime = 0;  // units of 100 ms
    qint16 updateTime = 0; // units of 100 ms
    qint32 length = 0;
    quint8 checksum = 0;    // as stored in the file, not recomputed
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
    std::vector<UFSector*> sectors; // owned, in sector table order
    std::vector<quint8> headerBytes; // the area header with its sector table: the area's metadata
    bool selected = true;
};

class UFCommon : public QObject
{
public:
    ~UFCommon() override = default;

    QString formatVersion;
    qint32 areaCount = 0;
};

class UFData : public QObject
{
public:
    ~UFData() override; // deletes its areas

    // Builds the areas from the file's bytes; reads nothing outside them.
    // Returns false when a record cannot be located within the bytes.
    bool parse(const QByteArray& raw);

    UFCommon common;
    std::vector<UFAreaData*> areas; // owned, in file order
};

class UpdateFile : public QObject
{
public:
    ~UpdateFile() override;

    // Reads the file (a resource or file system path) and builds the model. True only when
    // the file passes the size rule and the CRC-32 rule. Call clear() before every load.
    bool load(const QString& path);
    // Deletes every area and sets the area count to 0; rawData and formatVersion stay.
    void clear();

    QByteArray rawData;
    UFData fileData;
};
