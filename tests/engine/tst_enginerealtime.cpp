// The check, update and restart of the compiled-in file at the times the program keeps,
// against a device that answers at once. Takes about a minute.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QtTest>

class TestEngineRealTime : public QObject
{
    Q_OBJECT

private slots:
    void wholeUpdateAtProductionTimes();
};

void TestEngineRealTime::wholeUpdateAtProductionTimes()
{
    EngineUnderTest t(vdev::DeviceSettings(), kProductionTiming);
    EngineRun& run = t.run;
    CommandManager& engine = t.engine;

    QVERIFY(run.runAll(QStringLiteral(":/VQ-N_Z150.udf"), 600000));
    QVERIFY(run.finished);
    QCOMPARE(run.failures(), 0);

    const QString mismatch = flashMismatch(t.registration.device(), engine.updateFile, FlashCheck::EveryArea);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    int sectors = 0;
    for (const UFAreaData* area : engine.updateFile.fileData.areas)
        sectors += static_cast<int>(area->sectors.size());
    QCOMPARE(sectors, 7 + 1 + 97 + 1);
    QCOMPARE(run.progress.size(), engine.totalBlocks);
    QCOMPARE(run.progress.last(), engine.totalBlocks);
    QVERIFY(t.registration.device().violations().empty());

    // The production time-outs were the ones armed.
    QVERIFY(t.log.count(QStringLiteral("  startTimeOut2 : id=2 time=61000")) == 1);
    QVERIFY(t.log.countStartingWith(QStringLiteral("  startTimeOut1 : id=7 time=5000")) ==
            engine.totalBlocks);
    QVERIFY(t.log.count(QStringLiteral("  startTimeOut1 : id=8 time=30000")) == 106);

    engine.selectAreasByVersion();
    QVERIFY(!engine.hasAreaToUpdate()); // the device reports the file's versions now
}

QTEST_GUILESS_MAIN(TestEngineRealTime)
#include "tst_enginerealtime.moc"
