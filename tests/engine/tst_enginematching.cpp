// Every reply counts for its own request only: a duplicate, a late or a stray answer neither
// stops the time-out of the request in flight nor shifts the later answers, and the update is
// complete only when the restarted device runs the new firmware. Times are shortened.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QTemporaryDir>
#include <QtTest>

class TestEngineMatching : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faultPlans_data();
    void faultPlans();

private:
    QTemporaryDir directory;
    QString updateFile; // MAIN: two sectors of four blocks; DICE: one sector of three blocks
};

void TestEngineMatching::initTestCase()
{
    quietDebugOutput();
    QVERIFY(directory.isValid());
    updateFile = writeUpdateFile(
        directory.path(), {{"MAIN", "V1.50", {{0x10, patternData(1024, 1)}, {0x11, patternData(1000, 2)}}},
                           {"DICE", "V1.60", {{0x20, patternData(700, 3)}}}});
    QVERIFY(!updateFile.isEmpty());
}

void TestEngineMatching::faultPlans_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("failure"); // eCmd_None: the update completes
    QTest::addColumn<int>("blocksSent");

    constexpr int kBlocks = 4 + 4 + 3;
    QTest::newRow("fault-free") << QString() << int(eCmd_None) << kBlocks;
    QTest::newRow("stray area setting answer while a block's answer is lost")
        << "duplicate:AreaSetting@1,noreply:DataBlock@1" << int(eCmd_None) << kBlocks + 1;
    QTest::newRow("duplicated block answer before a refused block")
        << "duplicate:DataBlock@5,fail:DataBlock@7" << int(eCmd_None) << kBlocks + 1;
    QTest::newRow("stray area status while the erase's answer is lost")
        << "duplicate:AreaStatus@1,noreply:SectorEraseAndUpdate@1" << int(eCmd_None) << kBlocks;
    QTest::newRow("late area setting answer after its repeat")
        << QStringLiteral("delay:AreaSetting@1+%1").arg(testTiming().commandTimeOutMs + 200) << int(eCmd_None)
        << kBlocks;
    QTest::newRow("second version reply of the check")
        << "duplicate:VersionNumber@1" << int(eCmd_None) << kBlocks;
    QTest::newRow("duplicated metadata answer") << "duplicate:MetaData@1" << int(eCmd_None) << kBlocks;
    QTest::newRow("restart ignored, old firmware still runs")
        << "noreply:Restart" << int(eCmd_VersionNumber) << kBlocks;
    QTest::newRow("check's version reply cut: an area left out still needs its update")
        << "truncate:VersionNumber@1*2" << int(eCmd_VersionNumber) << 4 + 4;
    QTest::newRow("checksum answer cut before its status")
        << "truncate:ChecksumNotify@1" << int(eCmd_ChecksumNotify) << 4 + 4;
}

void TestEngineMatching::faultPlans()
{
    QFETCH(QString, faults);
    QFETCH(int, failure);
    QFETCH(int, blocksSent);

    vdev::DeviceSettings settings;
    std::string error;
    QVERIFY2(vdev::DeviceSettings::parse("faults=" + faults.toStdString(), &settings, &error), error.c_str());
    vdev::VirtualDriverRegistration registration(settings);
    // The pause before each reply is kept: it is what lets a duplicate arrive before the next
    // request leaves, so that it can be told from that request's answer.
    EngineTiming timing = testTiming();
    timing.replyPauseMs = kProductionTiming.replyPauseMs;
    CommandManager engine(nullptr, timing);
    EngineRun run(&engine);

    QVERIFY2(run.runAll(updateFile, 30000), qPrintable("no outcome: " + run.describe()));
    QCOMPARE(run.requests(eCmd_UpdateModeEntry), 1);
    QCOMPARE(run.requests(eCmd_UpdateDataTransmit), blocksSent);
    if (failure == eCmd_None) {
        QVERIFY2(run.finished && !run.failed, qPrintable(run.describe()));
        const QString mismatch = flashMismatch(registration.device(), engine.updateFile);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    } else {
        QVERIFY2(run.failed && !run.finished, qPrintable(run.describe()));
        QCOMPARE(run.outcomes.last().reqId, failure);
    }
}

QTEST_GUILESS_MAIN(TestEngineMatching)
#include "tst_enginematching.moc"
