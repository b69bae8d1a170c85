// Requests the device leaves unanswered: each command's time-out and repeats, one failure
// report and nothing after it, and a device unplugged in the middle of the data. Times are
// shortened.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QtTest>

using vdev::DeviceCommand;
using vdev::Fault;

// Runs the update engine against a virtual device that stays silent or vanishes at a chosen
// request, and checks the one failure that must come out. timeOuts() takes its rows from
// timeOuts_data(), and both tests use the update files that initTestCase() writes once into the
// shared member.
class TestEngineTimeOuts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void timeOuts_data();
    void timeOuts();
    void unplugDuringDataPhase();

private:
    SmallUpdateFiles files;
};

// A failed check here makes Qt Test skip the test functions, so they can take the files as
// written.
void TestEngineTimeOuts::initTestCase()
{
    quietDebugOutput();
    QVERIFY(files.write());
}

// The count is both the number of requests left unanswered and the number of time-out lines
// expected. A command sent once has 1; one with two repeats has 3, since the first request and
// both repeats must run out before the failure is reported.
void TestEngineTimeOuts::timeOuts_data()
{
    QTest::addColumn<DeviceCommand>("command");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("timeOutLine");

    QTest::newRow("version") << DeviceCommand::VersionNumber << 1 << int(eCmd_VersionNumber)
                             << "slotTimeOut : 1\n";
    // A missing confirmation of the entry is reported under the model name command, and its log
    // line comes from slotTimeOut2 instead of slotTimeOut.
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

void TestEngineTimeOuts::timeOuts()
{
    QFETCH(DeviceCommand, command);
    QFETCH(int, count);
    QFETCH(int, failure);
    QFETCH(QString, timeOutLine);

    vdev::DeviceSettings settings;
    // The silence starts at the first such request and covers count of them in a row, so a command
    // with repeats gets no answer to its last repeat either.
    settings.faults.push_back({Fault::Kind::NoReply, command, 1, count, 0});
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.twoAreas));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.outcomes.last().error, true);
    QCOMPARE(t.run.outcomes.last().reqId, failure);
    QCOMPARE(t.log.count(timeOutLine), count);
    // Nothing else is reported afterwards. A fixed wait past one more time-out, since an absence
    // has no moment to await.
    QTest::qWait(testTiming().commandTimeOutMs + 200);
    QCOMPARE(t.run.failures(), 1);
}

void TestEngineTimeOuts::unplugDuringDataPhase()
{
    vdev::DeviceSettings settings; // unplugged for good at the third block
    settings.faults.push_back({Fault::Kind::Unplug, DeviceCommand::DataBlock, 3, 1, 0});
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.outcomes.last().reqId, int(eCmd_UpdateDataTransmit));
    // The two blocks before the unplugging were acknowledged, so progress stops at 2. The third
    // block's request and its two repeats then run out one after the other, which makes three
    // time-out lines.
    QCOMPARE(t.run.progress, oneTo(2));
    QCOMPARE(t.log.count(QStringLiteral("slotTimeOut : 7\n")), 3);
    QVERIFY(!t.registration.device().attached());
}

QTEST_GUILESS_MAIN(TestEngineTimeOuts)
#include "tst_enginetimeouts.moc"
