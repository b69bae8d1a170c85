// Whole updates against the virtual device: the compiled-in data, an area written with a
// separate erase, one or three selected areas of several, and the bytes every step puts on the
// wire. Times are shortened.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The leading colon makes this a Qt resource path, so the file is read from the test binary itself
// and needs no file on disk.
const QString kCompiledInFile = QStringLiteral(":/VQ-N_Z150.udf");
// Start shared by the step messages below. The next byte picks the step: 05 erases a sector, 06
// updates it and 07 does both at once.
const QByteArray kParameterRequest = QByteArray::fromHex("F043303E140070");

} // namespace

// Qt Test runs each private slot as a test. The update tests build their own EngineUnderTest, so
// device contents, log and progress from one run don't reach the next.
class TestEngineUpdatePaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void fullUpdateOfCompiledInFile();
    void separateEraseArea();
    void singleSelectedAreaOfSeveral();
    void threeSelectedAreas();
    // Qt Test pairs this with bytesOnTheWire by the _data suffix and runs that test once for each
    // row added here.
    void bytesOnTheWire_data();
    void bytesOnTheWire();
};

void TestEngineUpdatePaths::initTestCase()
{
    quietDebugOutput();
}

// Runs the real four-area file from start to restart. The run's outcomes, the device's flash, the
// progress values and the engine's log are then checked against the same sector and block counts.
void TestEngineUpdatePaths::fullUpdateOfCompiledInFile()
{
    EngineUnderTest t;

    QVERIFY(t.run.runAll(kCompiledInFile, 120000));
    QVERIFY2(t.run.finished, "the run did not end with the versions read after the restart");
    for (const EngineRun::Outcome& outcome : t.run.outcomes)
        QVERIFY2(!outcome.error, qPrintable(QStringLiteral("failure of command %1").arg(outcome.reqId)));

    const QString mismatch = t.selectedAreasMismatch();
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Sectors of the four areas in turn, 106 in all. The cast is there because QCOMPARE wants both
    // operands to have the same type.
    QCOMPARE(t.registration.device().flash().size(), std::size_t(7 + 1 + 97 + 1));
    // Each of the 106 sectors goes out as 16 blocks, which makes 1696. Progress and
    // acknowledgements must both reach this same total.
    QCOMPARE(t.engine.totalBlocks, (7 + 1 + 97 + 1) * 16);
    QCOMPARE(t.run.progress, oneTo(t.engine.totalBlocks));
    QCOMPARE(t.run.blocksAcknowledged, t.engine.totalBlocks);
    // The checksum command succeeds once for the whole run, although metadata goes out and a
    // checksum line is logged once for each of the four areas.
    QCOMPARE(t.run.successes(eCmd_ChecksumNotify), 1);
    QCOMPARE(t.run.requests(eCmd_CompoundMetaDataTransmit), 1);
    QCOMPARE(t.run.requests(eCmd_MetaDataTransmit), 4);
    QCOMPARE(t.run.requests(eCmd_SectorErase), 0);
    QCOMPARE(t.log.count(QStringLiteral("\n*** process -- eProcess_SectorEraseAndUpdateRequest")), 106);
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=3")), 1);
    // Numbering starts at zero, so this is the last block of the last sector in the 97-sector
    // area.
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_UpdateDataTransmit area=2 sector=96 block=15")),
             1);
    QCOMPARE(t.log.countStartingWith(QStringLiteral("======  checksum = ")), 4);
    QVERIFY(t.registration.device().violations().empty());

    // The device now reports the file's version for its main area.
    {
        // Guards the walk over deviceVersions. The inner braces end the lock before
        // selectAreasByVersion is called, and a QCOMPARE that fails and returns early releases it
        // too.
        const VersionLock lock(t.engine);
        bool found = false;
        for (const DeviceVersion* version : t.engine.deviceVersions) {
            if (version->name == QLatin1String("MAIN")) {
                QCOMPARE(version->version, QStringLiteral("V1.50"));
                found = true;
            }
        }
        QVERIFY(found);
    }
    // Selects again using the versions read after the restart. With the device now up to date, no
    // area may remain selected.
    t.engine.selectAreasByVersion();
    QVERIFY(!t.engine.hasAreaToUpdate());
}

// Updates one DICE area, whose sectors are erased and written by two separate commands instead of
// the combined one.
void TestEngineUpdatePaths::separateEraseArea()
{
    // QTemporaryDir deletes its directory when destroyed. Being declared before the engine, it is
    // destroyed after it, so the update file exists for the whole run.
    QTemporaryDir local;
    const QString path = writeUpdateFile(
        local.path(), {{"DICE", "V1.60", {{0x40, patternData(2048, 5)}, {0x41, patternData(100, 6)}}}});
    EngineUnderTest t;

    QVERIFY(t.run.runAll(path));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
    const QString mismatch = t.selectedAreasMismatch();
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QCOMPARE(t.run.requests(eCmd_SectorErase), 2);
    QCOMPARE(t.run.requests(eCmd_SectorUpdate), 2);
    QCOMPARE(t.run.requests(eCmd_SectorEraseAndUpdate), 0);
    QCOMPARE(t.run.requests(eCmd_CompoundMetaDataTransmit), 0); // a single area sends no compound metadata
    // 2048 bytes fill 8 blocks of 256, and the 100-byte sector still takes a block of its own.
    QCOMPARE(t.run.progress, oneTo(8 + 1));

    const QList<QByteArray> sent = tracedMessages(t.registration.device(), true);
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E14007005000040F7")), 1); // erase 0x40
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E14007006000041F7")), 1); // update 0x41
    QCOMPARE(countMessages(sent, kParameterRequest + QByteArray::fromHex("07")), 0);
    // Erase and update apart, 100 units each.
    const QString sectorStepTimeOut = QString::number(100 * testTiming().sectorTimeUnitMs);
    // One timer start for each of the two sectors. Erase and update run under different ids but
    // with the same time.
    QCOMPARE(t.log.count(QStringLiteral("  startTimeOut1 : id=13 time=") + sectorStepTimeOut), 2);
    QCOMPARE(t.log.count(QStringLiteral("  startTimeOut1 : id=14 time=") + sectorStepTimeOut), 2);
    const int erase = t.log.indexOf(QStringLiteral("\n*** process -- eProcess_SectorEraseRequest"));
    const int update = t.log.indexOf(QStringLiteral("\n*** process -- eProcess_SectorUpdateRequest"));
    // Needed before the next check: if the erase line were missing and its index negative, any
    // update position would pass as later.
    QVERIFY(erase >= 0);
    QVERIFY(update > erase);
    QVERIFY(t.registration.device().violations().empty());
}

// Only MAIN differs from the device's version, so BOOT and DICE must stay untouched and the run
// must behave like one with a single area.
void TestEngineUpdatePaths::singleSelectedAreaOfSeveral()
{
    QTemporaryDir local;
    const QString path = writeUpdateFile(local.path(), {{"BOOT", "V1.00", {{0x01, patternData(512, 7)}}},
                                                        {"MAIN", "V1.50", {{0x02, patternData(512, 8)}}},
                                                        {"DICE", "V1.00", {{0x03, patternData(512, 9)}}}});
    EngineUnderTest t; // BOOT V1.00, MAIN V1.05, DICE V1.00

    QVERIFY(t.run.runAll(path));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
    const std::map<int, vdev::Bytes> flash = t.registration.device().flash();
    QCOMPARE(flash.size(), std::size_t(1));
    QVERIFY(flash.count(0x02) == 1);
    // What counts is the number of selected areas, not the number in the file: three are present,
    // one is selected, so no compound metadata is sent.
    QCOMPARE(t.run.requests(eCmd_CompoundMetaDataTransmit), 0);
    QCOMPARE(t.run.requests(eCmd_MetaDataTransmit), 1);
    // The area number is the position in the file. MAIN stays 1 even though it is the only area
    // sent.
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=1")), 1);
    QCOMPARE(t.run.successes(eCmd_ChecksumNotify), 1);
    // Only selected data is counted: 512 bytes in blocks of 256.
    QCOMPARE(t.engine.totalBlocks, 2);
    QCOMPARE(t.run.progress, oneTo(2));
}

void TestEngineUpdatePaths::threeSelectedAreas()
{
    QTemporaryDir local;
    const QString path = writeUpdateFile(
        local.path(), {{"BOOT", "V1.50", {{0x01, patternData(300, 15)}}},
                       {"MAIN", "V1.50", {{0x02, patternData(300, 16)}, {0x03, patternData(300, 17)}}},
                       {"DICE", "V1.60", {{0x04, patternData(300, 18)}}}});
    EngineUnderTest t; // BOOT V1.00, MAIN V1.05, DICE V1.00

    QVERIFY(t.run.runAll(path));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
    QCOMPARE(t.run.successes(eCmd_ChecksumNotify), 1);
    const QString mismatch = t.selectedAreasMismatch();
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    QVERIFY(t.registration.device().violations().empty());

    // Compound metadata first, then the areas in file order.
    const int compound = t.log.indexOf(QStringLiteral("---> request -- eCmd_CompoundMetaDataTransmit"));
    const int first = t.log.indexOf(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=0"));
    const int second = t.log.indexOf(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=1"));
    const int third = t.log.indexOf(QStringLiteral("---> request -- eCmd_MetaDataTransmit area=2"));
    QVERIFY(compound >= 0);
    QVERIFY(first > compound);
    QVERIFY(second > first);
    QVERIFY(third > second);

    // Each area's header (84 bytes and 16 a sector) packed by itself: 100, 116 and 100 bytes
    // become 120, 136 and 120.
    QList<QByteArray> compounds;
    QList<QByteArray> metadata;
    for (const QByteArray& message : tracedMessages(t.registration.device(), true)) {
        // The size test must come before message[9], which would otherwise read past the end of a
        // short message. Byte 9 tells compound metadata (3) from that of a single area (1).
        if (message.startsWith(kBulkDumpStart) && message.size() > 9 && message[9] == '\x03')
            compounds.append(message);
        if (message.startsWith(kBulkDumpStart) && message.size() > 9 && message[9] == '\x01')
            metadata.append(message);
    }
    QCOMPARE(compounds.size(), 1);
    // 12 bytes of framing surround the three packed headers. Packing turns each started group of 7
    // bytes into 8, so 100 bytes give 15 groups, or 120. Packed as one run, the 316 bytes would
    // give only 368 instead of 376.
    QCOMPARE(compounds[0].size(), 11 + 1 + 120 + 136 + 120);
    QCOMPARE(metadata.size(), 3);
    QCOMPARE(metadata[0].size(), 11 + 1 + 120);
    QCOMPARE(metadata[1].size(), 11 + 1 + 136);
    QCOMPARE(metadata[2].size(), 11 + 1 + 120);
    // The payload starts at byte 10, so the second header begins at 130 and the third at 266. Each
    // slice must equal the payload of that area's own metadata message.
    QCOMPARE(compounds[0].mid(10, 120), metadata[0].mid(10, 120));
    QCOMPARE(compounds[0].mid(130, 136), metadata[1].mid(10, 136));
    QCOMPARE(compounds[0].mid(266, 120), metadata[2].mid(10, 120));
}

void TestEngineUpdatePaths::bytesOnTheWire_data()
{
    QTest::addColumn<int>("dataSum"); // of the sector's bytes, modulo 256
    QTest::addColumn<QByteArray>("checksumBytes");

    // The checksum is what brings the sum to zero modulo 256, sent as two 7-bit bytes. Here it is
    // 255, which is 1 * 128 + 127, hence 01 7F.
    QTest::newRow("sum 1") << 1 << QByteArray::fromHex("017F");
    // Edge case: 256 - 0 must wrap to 0. Without the wrap, 256 would go out as 02 00.
    QTest::newRow("sum 0") << 0 << QByteArray::fromHex("0000");
    // 0x100 - 0x5B is 0xA5, or 165, which is 1 * 128 + 37 and so 01 25.
    QTest::newRow("checksum A5") << 0x5B << QByteArray::fromHex("0125");
}

// Sends one sector whose byte sum is forced to the row's value, then compares the traced messages
// with hand-written bytes.
void TestEngineUpdatePaths::bytesOnTheWire()
{
    QFETCH(int, dataSum);
    QFETCH(QByteArray, checksumBytes);

    // One sector 0x17E of 1000 bytes, in blocks of 256 bytes.
    QByteArray data = patternData(1000, 10);
    int sum = 0;
    for (char byte : data)
        sum += static_cast<quint8>(byte);
    // Shifts the last byte so that the total has the wanted remainder. If the sum ends in 0x37 and
    // 1 is wanted, 0xCA is added: 0x37 + 0xCA is 0x101, leaving 1. The cast drops any carry.
    data[999] = static_cast<char>(static_cast<quint8>(data[999]) + ((dataSum - sum) & 0xFF));
    QTemporaryDir local;
    const QString path = writeUpdateFile(local.path(), {{"MAIN", "V1.50", {{0x17E, data}}}});

    EngineUnderTest t;
    QVERIFY(t.run.runAll(path));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));

    const QList<QByteArray> sent = tracedMessages(t.registration.device(), true);
    QCOMPARE(countMessages(sent, kVersionRequest), 3); // check, update, after the restart
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E1400700A01F7")), 1);
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E1400700A02F7")), 1);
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
    // Joins the two 7-bit halves again, as the log shows the checksum in decimal: 01 25 becomes
    // 165.
    QCOMPARE(t.log.count(QStringLiteral("======  checksum = %1")
                             .arg(static_cast<quint8>(checksumBytes[0]) * 128 +
                                  static_cast<quint8>(checksumBytes[1]))),
             1);
    // Sector 0x17E is 382, or 2 * 128 + 126, hence 00 02 7E. A number above 127 proves that the
    // higher 7-bit byte is filled in.
    QCOMPARE(countMessages(sent, QByteArray::fromHex("F043303E1400700700027EF7")), 1);
    // Time-outs: erase and update times of 100 units each, in the test timing's units.
    const EngineTiming timing = testTiming();
    const auto timeOut = [](int slot, int id, int ms) {
        return QStringLiteral("  startTimeOut%1 : id=%2 time=%3").arg(slot).arg(id).arg(ms);
    };
    // The combined command gets the erase and update times added together, 100 + 100 units.
    QCOMPARE(t.log.count(timeOut(1, 9, 200 * timing.sectorTimeUnitMs)), 1);
    QCOMPARE(t.log.count(timeOut(1, 7, timing.commandTimeOutMs)), 4);
    QCOMPARE(t.log.count(timeOut(2, 2, timing.updateModeEntryTimeOutMs)), 1);

    QList<QByteArray> blocks;
    for (const QByteArray& message : sent) {
        if (isDataBlock(message))
            blocks.append(message);
    }
    QCOMPARE(blocks.size(), 4);
    // Three full blocks and a rest of 232 bytes. 256 bytes pack into 37 groups of 8, or 296, and
    // 232 into 34 groups, or 272. The 3-byte block number and 12 bytes of framing come on top.
    const int expectedSizes[] = {311, 311, 311, 11 + 1 + 3 + 272};
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(blocks[k].size(), expectedSizes[k]);
        // Block numbers on the wire start at 1, whereas the log counts blocks from 0.
        QCOMPARE(blocks[k].mid(10, 3), QByteArray::fromHex("0000") + QByteArray(1, static_cast<char>(k + 1)));
    }
    // 2 * 128 + 46 is 302, which is 3 more than the 299 bytes of block number and packed data.
    QCOMPARE(blocks[0].mid(4, 2), QByteArray::fromHex("022E")); // byte count 302
    const QString mismatch = t.selectedAreasMismatch();
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_GUILESS_MAIN(TestEngineUpdatePaths)
#include "tst_engineupdatepaths.moc"
