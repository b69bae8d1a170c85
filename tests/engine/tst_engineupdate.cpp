// The whole engine against the virtual device: check, update and restart, every repeat
// budget and time-out, and the faults mended in the procedure. Times are shortened.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QElapsedTimer>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using vdev::DeviceCommand;
using vdev::Fault;

// Both types are used as columns of test data, which Qt Test keeps as QVariant values. The
// declarations must stand outside any namespace and before the first addColumn or QFETCH of the
// type.
Q_DECLARE_METATYPE(vdev::DeviceCommand)
Q_DECLARE_METATYPE(vdev::Fault::Kind)

namespace {

// The leading colon makes Qt read the file from the resources built into the test program, so this
// one needs no temporary directory.
const QString kCompiledInFile = QStringLiteral(":/VQ-N_Z150.udf");

// The progress values expected of a run without a gap: 1 to n, and an empty list for n below 1.
// Comparing the whole list also catches a value that is reported twice or out of order.
QList<int> oneTo(int n)
{
    QList<int> values;
    for (int i = 1; i <= n; ++i)
        values.append(i);
    return values;
}

// Every sector of every selected area is in the device's flash exactly as in the file.
bool flashHoldsSelectedAreas(const vdev::VirtualDevice& device, const UpdateFile& file, QString* why)
{
    // Kept in one local map, so that the result of find() and the end() it is compared with belong
    // to the same container.
    const std::map<int, vdev::Bytes> flash = device.flash();
    for (const UFAreaData* area : file.fileData.areas) {
        if (!area->selected)
            continue;
        for (const UFSector* sector : area->sectors) {
            const auto written = flash.find(sector->sectorNumber);
            if (written == flash.end()) {
                *why = QStringLiteral("sector %1 of %2 not written")
                           .arg(sector->sectorNumber)
                           .arg(area->areaName);
                return false;
            }
            // Comparing whole byte vectors checks the length too: a sector of 1000 bytes must be
            // stored as 1000 bytes, without any filling left over from its last block.
            if (written->second != vdev::Bytes(sector->data.begin(), sector->data.end())) {
                *why =
                    QStringLiteral("sector %1 of %2 differs").arg(sector->sectorNumber).arg(area->areaName);
                return false;
            }
        }
    }
    return true;
}

// Counts by prefix. A complete message given as the prefix, up to its closing F7, matches that
// message alone, while a shorter one such as kParameterRequest plus 07 matches whatever sector
// number follows.
int countMessages(const QList<QByteArray>& messages, const QByteArray& prefix)
{
    int n = 0;
    for (const QByteArray& message : messages)
        n += message.startsWith(prefix) ? 1 : 0;
    return n;
}

// The common start of the requests. The next byte selects the command: 01 and 02 in the two
// constants below, and 03, 05, 06, 07 and 0A in the messages that the tests spell out.
const QByteArray kParameterRequest = QByteArray::fromHex("F043303E140070");
const QByteArray kBulkDumpStart = QByteArray::fromHex("F043003E");
const QByteArray kModelNameRequest = QByteArray::fromHex("F043303E14007001F7");
const QByteArray kVersionRequest = QByteArray::fromHex("F043303E14007002F7");

// The size is tested before byte 9 is read, because a shorter message has no such byte. That byte
// tells the bulk messages apart: 05 for a data block, while threeSelectedAreas() looks for 01 and
// 03 for the two kinds of metadata.
bool isDataBlock(const QByteArray& message)
{
    return message.startsWith(kBulkDumpStart) && message.size() > 9 &&
           static_cast<quint8>(message[9]) == 0x05;
}

// Repeated blocks count again, so the result is the number of blocks on the wire, not the number
// of different blocks in the file.
int dataBlocksSent(const QList<QByteArray>& messages)
{
    int n = 0;
    for (const QByteArray& message : messages)
        n += isDataBlock(message) ? 1 : 0;
    return n;
}

} // namespace

// Drives complete runs of the engine and judges them from four sides: the outcomes and progress
// the run recorder collects, the engine's log, the messages the device traced, and the flash
// contents at the end. The tests declare the driver registration before the engine and the
// recorder after it; destruction goes the other way round, so the recorder goes first and the
// engine is gone before its driver. Only the update files made in initTestCase() are shared, and
// the tests do not change them.
class TestEngineUpdate : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot first and then the tests in the order of their declaration. A slot
    // ending in _data is not a test itself but supplies the rows for the slot of the same name.
    void initTestCase();

    void fullUpdateOfCompiledInFile();
    void separateEraseArea();
    void singleSelectedAreaOfSeveral();
    void threeSelectedAreas();
    void bytesOnTheWire_data();
    void bytesOnTheWire();

    void repeatBudgets_data();
    void repeatBudgets();
    void blockFailingTwiceAdvancesProgressOnce();
    void repeatsCarryOverToNextSector();
    void areaStatusFailureResendsSectorWithoutProgress();
    void checksumRetryRestartsTheArea();

    void timeOuts_data();
    void timeOuts();
    void portSearchMakesFiveAttempts();
    void portSearchTakesDeviceAtFifthAttempt();
    void modelNameIsRequestedSixTimes();
    void confirmationBeforeModelName();
    void modelNameStepFailureReportedOnce_data();
    void modelNameStepFailureReportedOnce();
    void unplugDuringDataPhase();

    void versionReplyOfOddLength();
    void checkTask_data();
    void checkTask();
    void stallsAreReported_data();
    void stallsAreReported();
    void startTaskOutOfRangeDoesNothing();
    void destructionWithRepliesInFlight();

private:
    // Removed with its contents when the test object is destroyed, so the two files below last for
    // all the tests.
    QTemporaryDir directory;
    QString twoAreaFile; // MAIN (combined erase and update) and DICE (separate erase), both older
    QString oneAreaFile; // MAIN only, two sectors of four blocks
};

void TestEngineUpdate::initTestCase()
{
    quietDebugOutput();
    QVERIFY(directory.isValid());
    // With blocks of 256 bytes the 1000-byte sector makes 4 blocks and the 700-byte one 3, so this
    // file covers both ways of erasing in 7 blocks.
    twoAreaFile = writeUpdateFile(directory.path(), {{"MAIN", "V1.50", {{0x10, patternData(1000, 1)}}},
                                                     {"DICE", "V1.60", {{0x20, patternData(700, 2)}}}});
    // 1000 bytes make three full blocks and a short one, 1024 bytes exactly four full ones.
    // Together that is the 8 blocks on which the progress values and request counts of the tests
    // are based.
    oneAreaFile = writeUpdateFile(
        directory.path(), {{"MAIN", "V1.50", {{0x30, patternData(1000, 3)}, {0x31, patternData(1024, 4)}}}});
    QVERIFY(!twoAreaFile.isEmpty());
    QVERIFY(!oneAreaFile.isEmpty());
}

// Uses the real file instead of a made-up one, and therefore checks fixed totals: four areas of 7,
// 1, 97 and 1 sectors, with 16 blocks in each sector.
void TestEngineUpdate::fullUpdateOfCompiledInFile()
{
    vdev::VirtualDriverRegistration registration;
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(kCompiledInFile, 120000));
    QVERIFY2(run.finished, "the run did not end with the versions read after the restart");
    for (const EngineRun::Outcome& outcome : run.outcomes)
        QVERIFY2(!outcome.error, qPrintable(QStringLiteral("failure of command %1").arg(outcome.reqId)));

    QString why;
    QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
    // The exact number of sectors shows that nothing beyond the file's 106 was written, which
    // flashHoldsSelectedAreas() cannot tell.
    QCOMPARE(registration.device().flash().size(), std::size_t(7 + 1 + 97 + 1));
    // 106 sectors of 16 blocks make 1696, and progress must then run from 1 to 1696 without a gap.
    QCOMPARE(engine.totalBlocks, (7 + 1 + 97 + 1) * 16);
    QCOMPARE(run.progress, oneTo(engine.totalBlocks));
    QCOMPARE(run.blocksAcknowledged, engine.totalBlocks);
    // The checksum success is reported once for the whole update, although a checksum is logged
    // for each of the four areas, as the count of checksum lines further down shows.
    QCOMPARE(run.successes(eCmd_ChecksumNotify), 1);
    QCOMPARE(run.requests(eCmd_CompoundMetaDataTransmit), 1);
    QCOMPARE(run.requests(eCmd_MetaDataTransmit), 4);
    // No separate erase is sent for this file; its 106 sectors all go through the combined erase
    // and update, which the next line counts.
    QCOMPARE(run.requests(eCmd_SectorErase), 0);
    QCOMPARE(log.count(QStringLiteral("\n*** process -- eProcess_SectorEraseAndUpdateRequest")), 106);
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=3")), 1);
    // The numbers in the log start at 0, so this is the last block of the last sector of the
    // 97-sector area. A loop ending one too early would miss it.
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_UpdateDataTransmit area=2 sector=96 block=15")),
             1);
    QCOMPARE(log.countStartingWith(QStringLiteral("======  checksum = ")), 4);
    QVERIFY(registration.device().violations().empty());

    // The device now reports the file's version for its main area.
    {
        // The engine's version list is read under its lock. The inner block gives the lock up
        // again before selectAreasByVersion() is called.
        const VersionLock lock(engine);
        // Without this flag the test would pass when the list has no MAIN entry, because the
        // comparison in the loop would not be reached.
        bool found = false;
        for (const DeviceVersion* version : engine.deviceVersions) {
            if (version->name == QLatin1String("MAIN")) {
                QCOMPARE(version->version, QStringLiteral("V1.50"));
                found = true;
            }
        }
        QVERIFY(found);
    }
    // Selecting again with the versions read after the restart must leave nothing to do, since the
    // device now carries the file's own versions.
    engine.selectAreasByVersion();
    QVERIFY(!engine.hasAreaToUpdate());
}

// The DICE area is erased and updated by two commands instead of one. Its two sectors make 8
// blocks and 1 block, so a sector far smaller than a block is covered as well.
void TestEngineUpdate::separateEraseArea()
{
    QTemporaryDir local;
    const QString path = writeUpdateFile(
        local.path(), {{"DICE", "V1.60", {{0x40, patternData(2048, 5)}, {0x41, patternData(100, 6)}}}});
    vdev::VirtualDriverRegistration registration;
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(path));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QString why;
    QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
    QCOMPARE(run.requests(eCmd_SectorErase), 2);
    QCOMPARE(run.requests(eCmd_SectorUpdate), 2);
    QCOMPARE(run.requests(eCmd_SectorEraseAndUpdate), 0);
    QCOMPARE(run.requests(eCmd_CompoundMetaDataTransmit), 0); // a single area sends no compound metadata
    QCOMPARE(run.progress, oneTo(8 + 1));

    const QList<QByteArray> sent = tracedMessages(registration.device(), true);
    // A sector number travels as three bytes of 7 bits. 0x40 is below 128, so it appears unchanged
    // in the last of them.
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E14007005000040F7")), 1); // erase 0x40
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E14007006000041F7")), 1); // update 0x41
    QCOMPARE(countMessages(sent, kParameterRequest + QByteArray::fromHex("07")), 0);
    // The two steps have a time-out of their own, 1000 each, once for each sector.
    // bytesOnTheWire() finds 2000 for the combined command, which is the sum of both.
    QCOMPARE(log.count(QStringLiteral("  startTimeOut1 : id=13 time=1000")), 2);
    QCOMPARE(log.count(QStringLiteral("  startTimeOut1 : id=14 time=1000")), 2);
    // indexOf() finds the first erase and the first update. The check against 0 is needed because
    // a missing erase line would otherwise still let the order check pass.
    const int erase = log.indexOf(QStringLiteral("\n*** process -- eProcess_SectorEraseRequest"));
    const int update = log.indexOf(QStringLiteral("\n*** process -- eProcess_SectorUpdateRequest"));
    QVERIFY(erase >= 0);
    QVERIFY(update > erase);
    QVERIFY(registration.device().violations().empty());
}

// Here three areas are newer than the device's, which brings in the compound metadata. The test
// follows both the order of the metadata requests and their bytes, and checks that the compound
// message holds the same packed headers as the three single ones.
void TestEngineUpdate::threeSelectedAreas()
{
    QTemporaryDir local;
    const QString path = writeUpdateFile(
        local.path(), {{"BOOT", "V1.50", {{0x01, patternData(300, 15)}}},
                       {"MAIN", "V1.50", {{0x02, patternData(300, 16)}, {0x03, patternData(300, 17)}}},
                       {"DICE", "V1.60", {{0x04, patternData(300, 18)}}}});
    vdev::VirtualDriverRegistration registration; // BOOT V1.00, MAIN V1.05, DICE V1.00
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(path));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.successes(eCmd_ChecksumNotify), 1);
    QString why;
    QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
    QVERIFY(registration.device().violations().empty());

    // Compound metadata first, then the areas in file order.
    const int compound = log.indexOf(QStringLiteral("---> request -- eCmd_CompoundMetaDataTransmit"));
    const int first = log.indexOf(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=0"));
    const int second = log.indexOf(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=1"));
    const int third = log.indexOf(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=2"));
    // Rules out a missing compound line, since any later position would also be greater than a
    // negative index.
    QVERIFY(compound >= 0);
    QVERIFY(first > compound);
    QVERIFY(second > first);
    QVERIFY(third > second);

    // Each area's header (84 bytes and 16 a sector) packed by itself: 100, 116 and 100 bytes
    // become 120, 136 and 120.
    QList<QByteArray> compounds;
    // Sorted by byte 9, 03 for the compound message and 01 for a single area's, and kept in the
    // order sent, so that metadata[k] belongs to area k of the file.
    QList<QByteArray> metadata;
    for (const QByteArray& message : tracedMessages(registration.device(), true)) {
        if (message.startsWith(kBulkDumpStart) && message.size() > 9 && message[9] == '\x03')
            compounds.append(message);
        if (message.startsWith(kBulkDumpStart) && message.size() > 9 && message[9] == '\x01')
            metadata.append(message);
    }
    QCOMPARE(compounds.size(), 1);
    // Packing turns each started group of 7 bytes into 8: 100 bytes are 15 groups and give 120,
    // 116 bytes are 17 groups and give 136. Packed in one go the 316 bytes would make 46 groups
    // and 368 bytes, not the 376 expected here, so the size alone shows that the headers are
    // packed one by one.
    QCOMPARE(compounds[0].size(), 11 + 1 + 120 + 136 + 120);
    QCOMPARE(metadata.size(), 3);
    QCOMPARE(metadata[0].size(), 11 + 1 + 120);
    QCOMPARE(metadata[1].size(), 11 + 1 + 136);
    QCOMPARE(metadata[2].size(), 11 + 1 + 120);
    // The packed headers begin at byte 10 and follow each other directly: the second starts at 10
    // + 120 = 130 and the third at 130 + 136 = 266.
    QCOMPARE(compounds[0].mid(10, 120), metadata[0].mid(10, 120));
    QCOMPARE(compounds[0].mid(130, 136), metadata[1].mid(10, 136));
    QCOMPARE(compounds[0].mid(266, 120), metadata[2].mid(10, 120));
}

// BOOT and DICE carry the versions the device already has, so MAIN alone is selected, from the
// middle of the file. This shows that the number of selected areas counts, not the number in the
// file.
void TestEngineUpdate::singleSelectedAreaOfSeveral()
{
    QTemporaryDir local;
    const QString path = writeUpdateFile(local.path(), {{"BOOT", "V1.00", {{0x01, patternData(512, 7)}}},
                                                        {"MAIN", "V1.50", {{0x02, patternData(512, 8)}}},
                                                        {"DICE", "V1.00", {{0x03, patternData(512, 9)}}}});
    vdev::VirtualDriverRegistration registration; // BOOT V1.00, MAIN V1.05, DICE V1.00
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(path));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    const std::map<int, vdev::Bytes> flash = registration.device().flash();
    QCOMPARE(flash.size(), std::size_t(1));
    QVERIFY(flash.count(0x02) == 1);
    // Three areas in the file but one selected: no compound metadata is sent.
    QCOMPARE(run.requests(eCmd_CompoundMetaDataTransmit), 0);
    QCOMPARE(run.requests(eCmd_MetaDataTransmit), 1);
    // The index is the area's place in the file, so the only selected area is number 1 and not 0.
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=1")), 1);
    QCOMPARE(run.successes(eCmd_ChecksumNotify), 1);
    // Unselected areas do not count: 512 bytes of MAIN make two blocks, where the whole file would
    // make six.
    QCOMPARE(engine.totalBlocks, 2);
    QCOMPARE(run.progress, oneTo(2));
}

// The checksum is what brings the sum of the bytes to a multiple of 256, sent as two bytes of 7
// bits. A sum of 1 gives 255 = 1 * 128 + 127, so 01 7F. A sum of 0 gives 0 and not 256. A sum of
// 0x5B gives 0xA5 = 165 = 1 * 128 + 37, so 01 25.
void TestEngineUpdate::bytesOnTheWire_data()
{
    QTest::addColumn<int>("dataSum"); // of the sector's bytes, modulo 256
    QTest::addColumn<QByteArray>("checksumBytes");

    QTest::newRow("sum 1") << 1 << QByteArray::fromHex("017F");
    QTest::newRow("sum 0") << 0 << QByteArray::fromHex("0000");
    QTest::newRow("checksum A5") << 0x5B << QByteArray::fromHex("0125");
}

void TestEngineUpdate::bytesOnTheWire()
{
    QFETCH(int, dataSum);
    QFETCH(QByteArray, checksumBytes);

    // One sector 0x17E of 1000 bytes, in blocks of 256 bytes.
    QByteArray data = patternData(1000, 10);
    int sum = 0;
    for (char byte : data)
        sum += static_cast<quint8>(byte);
    // Changes the last byte so that the sum has the wanted remainder. With a sum ending in 0x30
    // and a target of 0x01 the byte grows by 0xD1, and 0x30 + 0xD1 ends in 0x01. The mask keeps
    // the difference between 0 and 255 even when it is negative, and the cast back to char drops a
    // carry.
    data[999] = static_cast<char>(static_cast<quint8>(data[999]) + ((dataSum - sum) & 0xFF));
    QTemporaryDir local;
    // The sector number is above 127 on purpose of the encoding: 0x17E = 382 = 2 * 128 + 126
    // becomes 00 02 7E in the messages below. The length 1000 = 7 * 128 + 104 ends in 07 68 in the
    // same way.
    const QString path = writeUpdateFile(local.path(), {{"MAIN", "V1.50", {{0x17E, data}}}});

    vdev::VirtualDriverRegistration registration;
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    QVERIFY(run.runAll(path));
    QVERIFY2(run.finished, qPrintable(run.describe()));

    const QList<QByteArray> sent = tracedMessages(registration.device(), true);
    QCOMPARE(countMessages(sent, kVersionRequest), 3); // check, update, after the restart
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E1400700A01F7")), 1);
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E1400700A02F7")), 1);
    // At least one and not an exact number, because the model name is asked for repeatedly until
    // the step is over, and how often depends on timing.
    QVERIFY(countMessages(sent, kModelNameRequest) >= 1);
    // Sector number, length and the stored checksum, in 3, 5 and 2 bytes.
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E14007003"
                                                     "00027E"
                                                     "0000000768") +
                                     checksumBytes + QByteArray::fromHex("F7")),
             1);
    // The area checksum, computed over the area's data, as a parameter change.
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043103E14007008"
                                                     "00") +
                                     checksumBytes + QByteArray::fromHex("F7")),
             1);
    // The log shows the checksum as one decimal number, so the two 7-bit bytes are put together
    // again: 01 7F gives 255.
    QCOMPARE(log.count(QStringLiteral("======  checksum = %1")
                           .arg(static_cast<quint8>(checksumBytes[0]) * 128 +
                                static_cast<quint8>(checksumBytes[1]))),
             1);
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E1400700700027EF7")), 1);
    // Time-outs: erase and update times of 100 units each, 10 ms a unit in the test timing.
    QCOMPARE(log.count(QStringLiteral("  startTimeOut1 : id=9 time=2000")), 1);
    // One time-out is started for each of the four blocks, the short last one included.
    QCOMPARE(log.count(QStringLiteral("  startTimeOut1 : id=7 time=800")), 4);
    QCOMPARE(log.count(QStringLiteral("  startTimeOut2 : id=2 time=1500")), 1);

    QList<QByteArray> blocks;
    for (const QByteArray& message : sent) {
        if (isDataBlock(message))
            blocks.append(message);
    }
    QCOMPARE(blocks.size(), 4);
    // A message has 12 bytes around the block number of 3 bytes and the packed data. 256 bytes are
    // 37 started groups of 7 and give 37 * 8 = 296, so 311 in all. The last block holds 1000 - 768
    // = 232 bytes, 34 groups, and so 272.
    const int expectedSizes[] = {311, 311, 311, 11 + 1 + 3 + 272};
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(blocks[k].size(), expectedSizes[k]);
        // Block numbers on the wire start at 1, while those in the log start at 0.
        QCOMPARE(blocks[k].mid(10, 3), QByteArray::fromHex("0000") + QByteArray(1, static_cast<char>(k + 1)));
    }
    // Two bytes of 7 bits, the higher one first: 2 * 128 + 46 = 302, which is 9 less than the
    // whole message of 311 bytes.
    QCOMPARE(blocks[0].mid(4, 2), QByteArray::fromHex("022E")); // byte count 302
    QString why;
    QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
}

// The occurrence numbers the device's requests of one command from 1 and includes repeats, and
// count is how many fail from there on. The requested column follows from both: 8 blocks with two
// failures make 10 requests, while three failures from the second block on end the run after 1 + 3
// = 4.
void TestEngineUpdate::repeatBudgets_data()
{
    QTest::addColumn<QString>("file"); // "one" or "two"
    QTest::addColumn<DeviceCommand>("command");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("occurrence2"); // a second run of failures of the same command; 0 none
    QTest::addColumn<int>("count2");
    QTest::addColumn<int>("requested"); // requests of the command over the whole run
    QTest::addColumn<int>("failure");   // the reported failure; eCmd_None when the update completes

    // "one": MAIN, sectors of 4 blocks each. "two": MAIN and DICE, one sector each.
    QTest::newRow("block fails twice")
        << "one" << DeviceCommand::DataBlock << 2 << 2 << 0 << 0 << 10 << int(eCmd_None);
    QTest::newRow("block fails three times")
        << "one" << DeviceCommand::DataBlock << 2 << 3 << 0 << 0 << 4 << int(eCmd_UpdateDataTransmit);
    // Requests 2 and 3 fail in the first sector, which then ends with request 6. The second sector
    // starts at 7, so its second block is request 8; that and 9 fail, and the run ends with 12.
    // Four failures in all are accepted, so blocks that succeed in between renew the budget.
    QTest::newRow("blocks of two sectors fail twice each")
        << "one" << DeviceCommand::DataBlock << 2 << 2 << 8 << 2 << 12 << int(eCmd_None);
    QTest::newRow("area setting fails twice")
        << "one" << DeviceCommand::AreaSetting << 2 << 2 << 0 << 0 << 4 << int(eCmd_None);
    QTest::newRow("area setting fails three times")
        << "one" << DeviceCommand::AreaSetting << 1 << 3 << 0 << 0 << 3 << int(eCmd_UpdateAreaSetting);
    QTest::newRow("erase and update fails twice")
        << "one" << DeviceCommand::SectorEraseAndUpdate << 1 << 2 << 0 << 0 << 4 << int(eCmd_None);
    // The fault starts at the second request: sector 0 is completed with the first one, then
    // sector 1 uses the request and its two repeats, four in all.
    QTest::newRow("erase and update fails three times") << "one" << DeviceCommand::SectorEraseAndUpdate << 2
                                                        << 3 << 0 << 0 << 4 << int(eCmd_SectorEraseAndUpdate);
    QTest::newRow("erase fails twice")
        << "two" << DeviceCommand::SectorErase << 1 << 2 << 0 << 0 << 3 << int(eCmd_None);
    QTest::newRow("erase fails three times")
        << "two" << DeviceCommand::SectorErase << 1 << 3 << 0 << 0 << 3 << int(eCmd_SectorErase);
    QTest::newRow("update fails twice")
        << "two" << DeviceCommand::SectorUpdate << 1 << 2 << 0 << 0 << 3 << int(eCmd_None);
    QTest::newRow("update fails three times")
        << "two" << DeviceCommand::SectorUpdate << 1 << 3 << 0 << 0 << 3 << int(eCmd_SectorUpdate);
    QTest::newRow("area status fails twice")
        << "one" << DeviceCommand::AreaStatus << 1 << 2 << 0 << 0 << 4 << int(eCmd_None);
    QTest::newRow("area status fails three times")
        << "one" << DeviceCommand::AreaStatus << 1 << 3 << 0 << 0 << 3 << int(eCmd_UpdateAreaStatus);
    // The area status budget is the whole update's: one failure in each sector and a second in
    // the last one exhaust it.
    QTest::newRow("area status budget spans sectors")
        << "one" << DeviceCommand::AreaStatus << 1 << 1 << 3 << 2 << 4 << int(eCmd_UpdateAreaStatus);
    QTest::newRow("metadata is not repeated")
        << "one" << DeviceCommand::MetaData << 1 << 1 << 0 << 0 << 1 << int(eCmd_MetaDataTransmit);
    QTest::newRow("compound metadata is not repeated") << "two" << DeviceCommand::CompoundMetaData << 1 << 1
                                                       << 0 << 0 << 1 << int(eCmd_CompoundMetaDataTransmit);
    QTest::newRow("checksum is not repeated")
        << "one" << DeviceCommand::ChecksumNotify << 1 << 1 << 0 << 0 << 1 << int(eCmd_ChecksumNotify);
    QTest::newRow("version in the check is not repeated")
        << "one" << DeviceCommand::VersionNumber << 1 << 1 << 0 << 0 << 1 << int(eCmd_VersionNumber);
}

// Each row runs a full update with the given failures. Afterwards it compares the number of
// requests sent, and then either a complete update or exactly one failure, which must be the last
// outcome.
void TestEngineUpdate::repeatBudgets()
{
    QFETCH(QString, file);
    QFETCH(DeviceCommand, command);
    QFETCH(int, occurrence);
    QFETCH(int, count);
    QFETCH(int, occurrence2);
    QFETCH(int, count2);
    QFETCH(int, requested);
    QFETCH(int, failure);

    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, command, occurrence, count, 0});
    // The second fault counts the same command's requests from the start of the run, not from the
    // end of the first fault.
    if (occurrence2 > 0)
        settings.faults.push_back({Fault::Kind::FailStatus, command, occurrence2, count2, 0});
    vdev::VirtualDriverRegistration registration(settings);
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(file == QLatin1String("one") ? oneAreaFile : twoAreaFile));
    // Translates the device's command into the engine's identifier, which the recorder counts by.
    // A command missing here would yield 0 from value(), so a new row with another command needs
    // an entry as well.
    static const QMap<DeviceCommand, int> commandIds{
        {DeviceCommand::DataBlock, eCmd_UpdateDataTransmit},
        {DeviceCommand::AreaSetting, eCmd_UpdateAreaSetting},
        {DeviceCommand::SectorEraseAndUpdate, eCmd_SectorEraseAndUpdate},
        {DeviceCommand::SectorErase, eCmd_SectorErase},
        {DeviceCommand::SectorUpdate, eCmd_SectorUpdate},
        {DeviceCommand::AreaStatus, eCmd_UpdateAreaStatus},
        {DeviceCommand::MetaData, eCmd_MetaDataTransmit},
        {DeviceCommand::CompoundMetaData, eCmd_CompoundMetaDataTransmit},
        {DeviceCommand::ChecksumNotify, eCmd_ChecksumNotify},
        {DeviceCommand::VersionNumber, eCmd_VersionNumber}};
    QCOMPARE(run.requests(commandIds.value(command)), requested);

    int errors = 0;
    for (const EngineRun::Outcome& outcome : run.outcomes)
        errors += outcome.error ? 1 : 0;
    if (failure == eCmd_None) {
        QVERIFY2(run.finished, qPrintable(run.describe()));
        QCOMPARE(errors, 0);
        QCOMPARE(run.progress, oneTo(engine.totalBlocks));
        QString why;
        QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
    } else {
        QVERIFY2(run.failed, qPrintable(run.describe()));
        // One error in all and that one at the end: the failed attempts that were repeated must
        // not show up as outcomes of their own.
        QCOMPARE(errors, 1);
        QCOMPARE(run.outcomes.last().error, true);
        QCOMPARE(run.outcomes.last().reqId, failure);
    }
}

// Progress must follow the acknowledged blocks and not the sent ones. The third block is sent
// three times, which makes 10 blocks on the wire, but acknowledged once, so progress still runs
// from 1 to 8.
void TestEngineUpdate::blockFailingTwiceAdvancesProgressOnce()
{
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::DataBlock, 3, 2, 0});
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.progress, oneTo(8));
    QCOMPARE(run.blocksAcknowledged, 8);
    QCOMPARE(dataBlocksSent(tracedMessages(registration.device(), true)), 10);
    // The third block has number 2 in the log. Its three requests go with the two NG lines checked
    // next, one for each refused attempt.
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_UpdateDataTransmit area=0 sector=0 block=2")), 3);
    QCOMPARE(log.count(QStringLiteral("         --- NG")), 2);
}

// A single refused setting would normally be repeated, as the repeatBudgets() rows show. Here it
// must end the run at once, because erase and update and the setting draw on the same repeats and
// a new sector does not renew them.
void TestEngineUpdate::repeatsCarryOverToNextSector()
{
    // Sector 0's erase and update uses up both repeats; sector 1's setting then has none.
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::SectorEraseAndUpdate, 1, 2, 0});
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::AreaSetting, 2, 1, 0});
    vdev::VirtualDriverRegistration registration(settings);
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.outcomes.last().reqId, int(eCmd_UpdateAreaSetting));
    // Two refused attempts and the successful third for sector 0. Sector 1 gets no further than
    // its setting, so progress ends after the first sector's four blocks.
    QCOMPARE(run.requests(eCmd_SectorEraseAndUpdate), 3);
    QCOMPARE(run.requests(eCmd_UpdateAreaSetting), 2);
    QCOMPARE(run.progress, oneTo(4));
}

// A refused area status means that the sector's data is sent once more from its setting on. The
// blocks then reach the device a second time but must not move progress again.
void TestEngineUpdate::areaStatusFailureResendsSectorWithoutProgress()
{
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::AreaStatus, 1, 1, 0});
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    QList<int> progressAtResend;
    int settings_ = 0;
    run.onRequest = [&](int cmd) {
        // The counter moves only on setting requests, since the left side is tested first. The
        // progress is copied at the second one, before the resent blocks can change anything.
        if (cmd == eCmd_UpdateAreaSetting && ++settings_ == 2)
            progressAtResend = run.progress;
    };

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(progressAtResend, oneTo(4)); // the second setting request is the resend of sector 0
    QCOMPARE(run.progress, oneTo(8));     // the resent blocks did not count
    // 8 blocks of the file and the 4 of sector 0 sent again. This differs from the progress, which
    // stays at 8.
    QCOMPARE(run.blocksAcknowledged, 12);
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_UpdateAreaSetting area=0 sector=0")), 2);
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_UpdateAreaSetting area=0 sector=1")), 1);
    QString why;
    QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
}

// BOOT has 8 blocks and MAIN 4. The second checksum, that of MAIN, is refused once, and the run's
// one permitted retry must start again with that area and leave BOOT alone.
void TestEngineUpdate::checksumRetryRestartsTheArea()
{
    QTemporaryDir local;
    const QString path = writeUpdateFile(
        local.path(), {{"BOOT", "V1.50", {{0x50, patternData(1000, 11)}, {0x51, patternData(1000, 12)}}},
                       {"MAIN", "V1.50", {{0x52, patternData(1000, 13)}}}});
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::ChecksumNotify, 2, 1, 0});
    vdev::VirtualDriverRegistration registration(settings);
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    // Without these two settings the refused checksum would end the run, as the row for it in
    // repeatBudgets_data() shows.
    run.retryCommand = eCmd_ChecksumNotify;
    run.retriesLeft = 1;

    QVERIFY(run.runAll(path));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.failures(eCmd_ChecksumNotify), 1);
    // The second area (blocks 9 to 12) is counted again from where it began.
    QCOMPARE(run.progress, oneTo(12) + (QList<int>{9, 10, 11, 12}));
    // The failed checksum and the final success are separate outcomes, one of each.
    QCOMPARE(run.successes(eCmd_ChecksumNotify), 1);
    QString why;
    QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
}

// One row for each command that waits for an answer. Those with a count of 3 are repeated twice
// before they fail; the others fail at the first time-out. The file with two areas is needed to
// reach the compound metadata and the separate erase and update.
void TestEngineUpdate::timeOuts_data()
{
    QTest::addColumn<DeviceCommand>("command");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("timeOutLine");

    QTest::newRow("version") << DeviceCommand::VersionNumber << 1 << int(eCmd_VersionNumber)
                             << "slotTimeOut : 1\n";
    QTest::newRow("update mode entry")
        << DeviceCommand::UpdateModeEntry << 1 << int(eCmd_ModelName) << "slotTimeOut2 : 4\n";
    QTest::newRow("compound metadata")
        << DeviceCommand::CompoundMetaData << 1 << int(eCmd_CompoundMetaDataTransmit) << "slotTimeOut : 12\n";
    QTest::newRow("metadata") << DeviceCommand::MetaData << 1 << int(eCmd_MetaDataTransmit)
                              << "slotTimeOut : 5\n";
    QTest::newRow("area setting") << DeviceCommand::AreaSetting << 3 << int(eCmd_UpdateAreaSetting)
                                  << "slotTimeOut : 6\n";
    QTest::newRow("data block") << DeviceCommand::DataBlock << 3 << int(eCmd_UpdateDataTransmit)
                                << "slotTimeOut : 7\n";
    QTest::newRow("area status") << DeviceCommand::AreaStatus << 3 << int(eCmd_UpdateAreaStatus)
                                 << "slotTimeOut : 8\n";
    QTest::newRow("erase and update")
        << DeviceCommand::SectorEraseAndUpdate << 3 << int(eCmd_SectorEraseAndUpdate) << "slotTimeOut : 9\n";
    QTest::newRow("checksum") << DeviceCommand::ChecksumNotify << 1 << int(eCmd_ChecksumNotify)
                              << "slotTimeOut : 10\n";
    QTest::newRow("erase") << DeviceCommand::SectorErase << 3 << int(eCmd_SectorErase)
                           << "slotTimeOut : 13\n";
    QTest::newRow("update") << DeviceCommand::SectorUpdate << 3 << int(eCmd_SectorUpdate)
                            << "slotTimeOut : 14\n";
}

// Leaves the first count requests of the command unanswered and expects as many time-out lines,
// but a single failure.
void TestEngineUpdate::timeOuts()
{
    QFETCH(DeviceCommand, command);
    QFETCH(int, count);
    QFETCH(int, failure);
    QFETCH(QString, timeOutLine);

    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::NoReply, command, 1, count, 0});
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(twoAreaFile));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.outcomes.last().error, true);
    QCOMPARE(run.outcomes.last().reqId, failure);
    QCOMPARE(log.count(timeOutLine), count);
    // Nothing else is reported afterwards.
    QTest::qWait(testTiming().commandTimeOutMs + 200);
    int errors = 0;
    for (const EngineRun::Outcome& outcome : run.outcomes)
        errors += outcome.error ? 1 : 0;
    QCOMPARE(errors, 1);
}

// The check finds the device, but after the change to update mode it does not come back, so the
// search in the update has to give up after its fifth attempt.
void TestEngineUpdate::portSearchMakesFiveAttempts()
{
    vdev::DeviceSettings settings;
    settings.refuseReattach = true; // gone for good once it reboots into update mode
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.failures(eCmd_PortSearch), 1);
    QCOMPARE(run.requests(eCmd_PortSearch), 5);
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_PortSearch")), 5);
    QCOMPARE(log.count(QStringLiteral("--- searchPort")), 5);
    QCOMPARE(log.count(QStringLiteral("<--- notify -- eProcess_PortSearch task2")), 1);
    // Long enough for three more searches. Both numbers must stay as they are, so giving up also
    // has to stop the search timer.
    QTest::qWait(3 * testTiming().portSearchPollMs);
    QCOMPARE(run.requests(eCmd_PortSearch), 5);
    QCOMPARE(run.failures(eCmd_PortSearch), 1);
}

// Checks the edge of the search: a device found at the last permitted attempt still counts as
// found. The reboot lasts longer than the first four searches, and the fifth is held back until
// the device has returned, so the result does not depend on the speed of the machine.
void TestEngineUpdate::portSearchTakesDeviceAtFifthAttempt()
{
    vdev::DeviceSettings settings;
    settings.timing.rebootMs = 1000; // far longer than four search periods
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    EngineTiming timing = testTiming();
    timing.updateModeEntryTimeOutMs = 10000; // the confirmation comes after the reboot
    timing.restartDelayMs = 1500;            // back from the restart before the first search
    CommandManager engine(nullptr, timing);
    EngineRun run(&engine);
    bool awayAtFifth = false;
    // Acts on the fifth port search alone and lets other requests pass at once. Whether the device
    // was still away is stored and checked after the run, because a failed QVERIFY in here would
    // leave only the lambda.
    run.onRequest = [&](int cmd) {
        if (cmd != eCmd_PortSearch || run.requests(eCmd_PortSearch) != 5)
            return;
        // Hold the fifth search until the device is back from its reboot.
        awayAtFifth = !registration.device().attached();
        // No events are handled meanwhile, as in a search that takes its time.
        QElapsedTimer waited;
        waited.start();
        // Sleeping handles no events, so the engine's timers cannot fire during the wait. The
        // limit of 10 seconds lets the test fail instead of hanging when the device does not
        // return.
        while (!registration.device().attached() && waited.elapsed() < 10000)
            QThread::msleep(5);
    };

    QVERIFY(run.runAll(oneAreaFile));
    // Proves that the four earlier searches really had no device to find; otherwise the run could
    // finish without touching the fifth.
    QVERIFY2(awayAtFifth, qPrintable(run.describe()));
    QVERIFY2(run.finished, qPrintable(run.describe()));
    QCOMPARE(run.failures(eCmd_PortSearch), 0);
    QCOMPARE(log.count(QStringLiteral("<--- notify -- eProcess_PortSearch task2")), 1);
    QCOMPARE(log.count(QStringLiteral("         --- OK")), 2); // after the update entry and the restart
    QString why;
    QVERIFY2(flashHoldsSelectedAreas(registration.device(), engine.updateFile, &why), qPrintable(why));
}

// The model name stays unanswered throughout, as 1000 silent replies are far more than are asked
// for. The engine must stop after six requests and report one failure.
void TestEngineUpdate::modelNameIsRequestedSixTimes()
{
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::NoReply, DeviceCommand::ModelName, 1, 1000, 0});
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.outcomes.last().reqId, int(eCmd_ModelName));
    QCOMPARE(run.requests(eCmd_ModelName), 6);
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_ModelName")), 6);
    // Neither the poll nor time-out 2 reports it again.
    QTest::qWait(testTiming().updateModeEntryTimeOutMs + 300);
    // Counted in the device's trace as well as by the recorder, so a request sent without being
    // reported would also be found.
    QCOMPARE(countMessages(tracedMessages(registration.device(), true), kModelNameRequest), 6);
    QCOMPARE(run.failures(eCmd_ModelName), 1);
    QCOMPARE(run.requests(eCmd_ModelName), 6);
}

// The device confirms the entry into update mode before it has answered with its model name. The
// engine must take that as a failure of the model name step at once and not go on to the data.
void TestEngineUpdate::confirmationBeforeModelName()
{
    vdev::DeviceSettings settings;
    settings.confirmBeforeModelName = true;
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.outcomes.last().reqId, int(eCmd_ModelName));
    const int confirmation = log.indexOf(QStringLiteral("<--- notify -- eCmd_UpdateModeEntry"));
    QVERIFY(confirmation >= 0);
    // The search starts at the confirmation, so an NG line from before it cannot be taken for this
    // failure. The check that follows also keeps the loop below from being skipped when there is
    // no such line.
    const int failure = log.indexOf(QStringLiteral("         --- NG"), confirmation);
    QVERIFY(failure > confirmation);
    // Reported on the confirmation itself, not by a time-out later. (The receive thread logs too,
    // so other lines may fall in between.)
    const QStringList lines = log.lines();
    for (int i = confirmation + 1; i < failure; ++i)
        QVERIFY2(!lines[i].startsWith(QLatin1String("slotTimeOut")), qPrintable(lines[i]));
    // How many requests were made by now depends on timing, so the number is noted and compared
    // after a wait of seven poll periods.
    const int requestsAtFailure = run.requests(eCmd_ModelName);
    QTest::qWait(7 * testTiming().modelNamePollMs);
    QCOMPARE(run.failures(eCmd_ModelName), 1);
    QCOMPARE(run.requests(eCmd_ModelName), requestsAtFailure); // the poll was stopped
    QCOMPARE(run.requests(eCmd_MetaDataTransmit), 0);
}

// Four ways for the step to fail: a refused entry, a spoilt confirmation after or before the name,
// and a refused name. Whichever command carries the fault, the failure belongs to eCmd_ModelName.
void TestEngineUpdate::modelNameStepFailureReportedOnce_data()
{
    QTest::addColumn<DeviceCommand>("command");
    QTest::addColumn<Fault::Kind>("kind");
    QTest::addColumn<bool>("confirmFirst");

    QTest::newRow("entry refused at once")
        << DeviceCommand::UpdateModeEntry << Fault::Kind::FailStatus << false;
    QTest::newRow("failed confirmation after the name")
        << DeviceCommand::UpdateModeEntry << Fault::Kind::Corrupt << false;
    QTest::newRow("failed confirmation before the name")
        << DeviceCommand::UpdateModeEntry << Fault::Kind::Corrupt << true;
    QTest::newRow("failed model name") << DeviceCommand::ModelName << Fault::Kind::FailStatus << false;
}

// Several things can end this step, a reply, the poll and time-out 2. The test waits past the
// latter two, so that a second report from one of them would be seen.
void TestEngineUpdate::modelNameStepFailureReportedOnce()
{
    QFETCH(DeviceCommand, command);
    QFETCH(Fault::Kind, kind);
    QFETCH(bool, confirmFirst);
    vdev::DeviceSettings settings;
    settings.confirmBeforeModelName = confirmFirst;
    settings.faults.push_back({kind, command, 1, 1, 0});
    vdev::VirtualDriverRegistration registration(settings);
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.outcomes.last().reqId, int(eCmd_ModelName));
    const int requestsAtFailure = run.requests(eCmd_ModelName);
    // Past every poll and time-out 2: nothing is reported again and nothing more is asked.
    QTest::qWait(testTiming().updateModeEntryTimeOutMs + 7 * testTiming().modelNamePollMs);
    QCOMPARE(run.failures(eCmd_ModelName), 1);
    QCOMPARE(run.outcomes.size(), run.failures(eCmd_ModelName) + 3); // port search, version, port search
    QCOMPARE(run.requests(eCmd_ModelName), requestsAtFailure);
    // The one request is the check's. The update stops before it asks for the version itself,
    // which a complete run does twice more.
    QCOMPARE(run.requests(eCmd_VersionNumber), 1);
}

// The device disappears for good at the third block. The block's time-out has to run out three
// times before the failure is reported, and progress keeps the two blocks acknowledged before.
void TestEngineUpdate::unplugDuringDataPhase()
{
    vdev::DeviceSettings settings; // unplugged for good at the third block
    settings.faults.push_back({Fault::Kind::Unplug, DeviceCommand::DataBlock, 3, 1, 0});
    vdev::VirtualDriverRegistration registration(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);

    QVERIFY(run.runAll(oneAreaFile));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.outcomes.last().reqId, int(eCmd_UpdateDataTransmit));
    QCOMPARE(run.progress, oneTo(2));
    QCOMPARE(log.count(QStringLiteral("slotTimeOut : 7\n")), 3);
    QVERIFY(!registration.device().attached());
}

// A version reply has 10 bytes beside its entries of 16 bytes, so three entries make 58. With one
// byte missing the third entry is incomplete and must be dropped, without spoiling the two before
// it or failing the request.
void TestEngineUpdate::versionReplyOfOddLength()
{
    vdev::DeviceSettings settings; // three entries: a 58-byte reply, cut to 57
    settings.faults.push_back({Fault::Kind::Truncate, DeviceCommand::VersionNumber, 1, 1, 0});
    vdev::VirtualDriverRegistration registration(settings);
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    // Keeps the run at the check, so that the versions can be looked at before an update reads
    // them again.
    run.proceed = false;

    QVERIFY(engine.loadUpdateData(oneAreaFile));
    engine.startTask(eTask_Check);
    QVERIFY(QTest::qWaitFor([&] { return run.outcomes.size() >= 2; }, 10000));
    QCOMPARE(run.successes(eCmd_VersionNumber), 1);
    const VersionLock lock(engine);
    // The size is compared first, since the lines below index the list: (57 - 10) / 16 = 47 / 16
    // gives 2.
    QCOMPARE(engine.deviceVersions.size(), 2); // (57 - 10) / 16 whole entries
    QCOMPARE(engine.deviceVersions[0]->name, QStringLiteral("BOOT"));
    QCOMPARE(engine.deviceVersions[0]->version, QStringLiteral("V1.00"));
    QCOMPARE(engine.deviceVersions[1]->name, QStringLiteral("MAIN"));
    QCOMPARE(engine.deviceVersions[1]->version, QStringLiteral("V1.05"));
}

// The vendor must match and the product must be one of 172F to 1731. The refused rows lie right
// beside the limits, with 0498 for the vendor and 1732 for the product.
void TestEngineUpdate::checkTask_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addColumn<bool>("attached");
    QTest::addColumn<int>("vendorId");
    QTest::addColumn<int>("productId");
    QTest::addColumn<bool>("found");

    QTest::newRow("driver missing") << false << true << 0x0499 << 0x172F << false;
    QTest::newRow("device absent") << true << false << 0x0499 << 0x172F << false;
    QTest::newRow("other vendor") << true << true << 0x0498 << 0x172F << false;
    QTest::newRow("other product") << true << true << 0x0499 << 0x1732 << false;
    QTest::newRow("product 172F") << true << true << 0x0499 << 0x172F << true;
    QTest::newRow("product 1730") << true << true << 0x0499 << 0x1730 << true;
    QTest::newRow("product 1731") << true << true << 0x0499 << 0x1731 << true;
}

void TestEngineUpdate::checkTask()
{
    QFETCH(bool, registered);
    QFETCH(bool, attached);
    QFETCH(int, vendorId);
    QFETCH(int, productId);
    QFETCH(bool, found);

    vdev::DeviceSettings settings;
    settings.attachedAtStart = attached;
    settings.vendorId = static_cast<std::uint16_t>(vendorId);
    settings.productId = static_cast<std::uint16_t>(productId);
    // A pointer, so that the row without a driver can leave the registration out. It is used at
    // the end of the test only, which a row reaches only when the device is found, and then it is
    // set.
    std::unique_ptr<vdev::VirtualDriverRegistration> registration;
    if (registered)
        registration = std::make_unique<vdev::VirtualDriverRegistration>(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    run.proceed = false;

    QCOMPARE(engine.isDriverAvailable(), registered);
    QVERIFY(engine.loadUpdateData(oneAreaFile));
    engine.startTask(eTask_Check);
    // No events are handled between startTask() and this line, so the check's port search must
    // have reported its result before startTask() returned.
    QVERIFY(!run.outcomes.isEmpty());
    QCOMPARE(run.outcomes.first().reqId, int(eCmd_PortSearch));
    QCOMPARE(run.outcomes.first().error, !found);
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_PortSearch")), 0); // searched directly
    // Without a device the check ends here: one outcome, and no version request to a port that was
    // not found.
    if (!found) {
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.requests(eCmd_VersionNumber), 0);
        return;
    }
    // The version comes as a reply from the device, so unlike the port search it needs events to
    // be handled.
    QVERIFY(QTest::qWaitFor([&] { return run.outcomes.size() >= 2; }, 10000));
    QCOMPARE(run.outcomes[1].reqId, int(eCmd_VersionNumber));
    QCOMPARE(run.outcomes[1].error, false);
    QCOMPARE(countMessages(tracedMessages(registration->device(), true), kVersionRequest), 1);
}

// Cases in which an update has nothing to send and so no reply would move it on. Each must end in
// a failure of the step that finds nothing to do.
void TestEngineUpdate::stallsAreReported_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("failure");

    QTest::newRow("area without sectors") << 0 << int(eCmd_UpdateAreaSetting);
    QTest::newRow("sector without data") << 1 << int(eCmd_UpdateAreaSetting);
    QTest::newRow("update without a selected area") << 2 << int(eCmd_MetaDataTransmit);
}

// Starts the check and the update by hand instead of with runAll(), because the last shape must
// begin an update although no area is selected.
void TestEngineUpdate::stallsAreReported()
{
    QFETCH(int, shape);
    QFETCH(int, failure);

    QTemporaryDir local;
    std::vector<AreaShape> areas;
    if (shape == 0)
        areas = {{"MAIN", "V1.50", {}}};
    else if (shape == 1)
        areas = {{"MAIN", "V1.50", {{0x60, QByteArray()}}}};
    else
        areas = {{"MAIN", "V1.05", {{0x61, patternData(300, 14)}}}}; // the device's own version
    const QString path = writeUpdateFile(local.path(), areas);
    QVERIFY(!path.isEmpty());

    vdev::VirtualDriverRegistration registration;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    run.proceed = false;
    QVERIFY(engine.loadUpdateData(path));
    engine.startTask(eTask_Check);
    // The selection compares the file with the versions read from the device, so the check has to
    // be finished first.
    QVERIFY(QTest::qWaitFor([&] { return run.successes(eCmd_VersionNumber) == 1; }, 10000));
    engine.selectAreasByVersion(); // the area is selected unless it carries the device's version
    QCOMPARE(engine.hasAreaToUpdate(), shape != 2);
    engine.startTask(eTask_Update);

    QVERIFY(run.waitUntilOver(20000));
    QVERIFY2(run.failed, qPrintable(run.describe()));
    QCOMPARE(run.outcomes.last().reqId, failure);
    QCOMPARE(run.outcomes.last().error, true);
}

// The two numbers must be ignored altogether. The short wait handles events that might have been
// posted, so that neither an outcome, a request nor a message to the device can appear late.
void TestEngineUpdate::startTaskOutOfRangeDoesNothing()
{
    vdev::VirtualDriverRegistration registration;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    engine.startTask(3);
    engine.startTask(-1);
    QTest::qWait(50);
    QVERIFY(run.outcomes.isEmpty());
    QVERIFY(run.requested.isEmpty());
    QVERIFY(tracedMessages(registration.device(), true).isEmpty());
}

void TestEngineUpdate::destructionWithRepliesInFlight()
{
    // The engine goes while the device's reply is on its way through the receive worker or
    // already posted: no event is handled between the request reaching the device and the
    // engine's destruction.
    for (int round = 0; round < 20; ++round) {
        // Declared outside the inner block so that it outlives the engine: the device can still be
        // answering while the engine is destroyed, and its trace can be read afterwards.
        vdev::VirtualDriverRegistration registration;
        {
            CommandManager engine(nullptr, testTiming());
            EngineRun run(&engine);
            engine.startTask(eTask_Check);
            // The port search reports within startTask(), so the version request is already on its
            // way without any events having been handled.
            QCOMPARE(run.successes(eCmd_PortSearch), 1);
            QElapsedTimer waited;
            waited.start();
            // Polls the device's trace and does not handle events. The pause of 0, 50, 100 or 150
            // microseconds changes from round to round, so that the destruction meets the reply at
            // different points of its way.
            while (countMessages(tracedMessages(registration.device(), true), kVersionRequest) == 0 &&
                   waited.elapsed() < 10000)
                QThread::usleep(static_cast<unsigned long>(round % 4) * 50);
            QCOMPARE(run.outcomes.size(), 1); // the version reply was not handled
        }
        // Destroying the engine must not send the request again.
        QCOMPARE(countMessages(tracedMessages(registration.device(), true), kVersionRequest), 1);
    }
}

QTEST_GUILESS_MAIN(TestEngineUpdate)
#include "tst_engineupdate.moc"
