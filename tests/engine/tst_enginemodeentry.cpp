// The way into update mode: the device reboots, the port search finds it again or gives up
// after five attempts, the model name is polled, and the device's confirmation of update mode
// decides. Every failure of the step is reported once. Times are shortened.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QElapsedTimer>
#include <QtTest>

using vdev::DeviceCommand;
using vdev::Fault;

class TestEngineModeEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void portSearchMakesFiveAttempts();
    void portSearchTakesDeviceAtFifthAttempt();
    void modelNameIsRequestedSixTimes();
    void confirmationBeforeModelName();
    void modelNameStepFailureReportedOnce_data();
    void modelNameStepFailureReportedOnce();

private:
    SmallUpdateFiles files;
};

void TestEngineModeEntry::initTestCase()
{
    quietDebugOutput();
    QVERIFY(files.write());
}

void TestEngineModeEntry::portSearchMakesFiveAttempts()
{
    vdev::DeviceSettings settings;
    settings.refuseReattach = true; // gone for good once it reboots into update mode
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.failures(eCmd_PortSearch), 1);
    QCOMPARE(t.run.requests(eCmd_PortSearch), 5);
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_PortSearch")), 5);
    QCOMPARE(t.log.count(QStringLiteral("--- searchPort")), 5);
    QCOMPARE(t.log.count(QStringLiteral("<--- notify -- eProcess_PortSearch task2")), 1);
    // No sixth search in three more poll periods. A fixed wait, since an absence has no moment
    // to await.
    QTest::qWait(3 * testTiming().portSearchPollMs);
    QCOMPARE(t.run.requests(eCmd_PortSearch), 5);
    QCOMPARE(t.run.failures(eCmd_PortSearch), 1);
}

void TestEngineModeEntry::portSearchTakesDeviceAtFifthAttempt()
{
    vdev::DeviceSettings settings;
    settings.timing.rebootMs = 1000; // far longer than four search periods
    EngineTiming timing = testTiming();
    timing.updateModeEntryTimeOutMs = 10000; // the confirmation comes after the reboot
    timing.restartDelayMs = 1500;            // back from the restart before the first search
    EngineUnderTest t(settings, timing);
    bool awayAtFifth = false;
    t.run.onRequest = [&](int cmd) {
        if (cmd != eCmd_PortSearch || t.run.requests(eCmd_PortSearch) != 5)
            return;
        // Hold the fifth search until the device is back from its reboot.
        awayAtFifth = !t.registration.device().attached();
        // No events are handled meanwhile, as in a search that takes its time.
        QElapsedTimer waited;
        waited.start();
        while (!t.registration.device().attached() && waited.elapsed() < 10000)
            QThread::msleep(5);
    };

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(awayAtFifth, qPrintable(t.run.describe()));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
    QCOMPARE(t.run.failures(eCmd_PortSearch), 0);
    QCOMPARE(t.log.count(QStringLiteral("<--- notify -- eProcess_PortSearch task2")), 1);
    QCOMPARE(t.log.count(QStringLiteral("         --- OK")), 2); // after the update entry and the restart
    const QString mismatch = t.selectedAreasMismatch();
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

void TestEngineModeEntry::modelNameIsRequestedSixTimes()
{
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::NoReply, DeviceCommand::ModelName, 1, 1000, 0});
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.outcomes.last().reqId, int(eCmd_ModelName));
    QCOMPARE(t.run.requests(eCmd_ModelName), 6);
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_ModelName")), 6);
    // Neither the poll nor time-out 2 reports it again. A fixed wait past time-out 2, since an
    // absence has no moment to await.
    QTest::qWait(testTiming().updateModeEntryTimeOutMs + 300);
    QCOMPARE(countMessages(tracedMessages(t.registration.device(), true), kModelNameRequest), 6);
    QCOMPARE(t.run.failures(eCmd_ModelName), 1);
    QCOMPARE(t.run.requests(eCmd_ModelName), 6);
}

void TestEngineModeEntry::confirmationBeforeModelName()
{
    vdev::DeviceSettings settings;
    settings.confirmBeforeModelName = true;
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.outcomes.last().reqId, int(eCmd_ModelName));
    const int confirmation = t.log.indexOf(QStringLiteral("<--- notify -- eCmd_UpdateModeEntry"));
    QVERIFY(confirmation >= 0);
    const int failure = t.log.indexOf(QStringLiteral("         --- NG"), confirmation);
    QVERIFY(failure > confirmation);
    // Reported on the confirmation itself, not by a time-out later. (The receive thread logs too,
    // so other lines may fall in between.)
    const QStringList lines = t.log.lines();
    for (int i = confirmation + 1; i < failure; ++i)
        QVERIFY2(!lines[i].startsWith(QLatin1String("slotTimeOut")), qPrintable(lines[i]));
    const int requestsAtFailure = t.run.requests(eCmd_ModelName);
    // No poll after the failure. A fixed wait past every poll, since an absence has no moment to
    // await.
    QTest::qWait(7 * testTiming().modelNamePollMs);
    QCOMPARE(t.run.failures(eCmd_ModelName), 1);
    QCOMPARE(t.run.requests(eCmd_ModelName), requestsAtFailure); // the poll was stopped
    QCOMPARE(t.run.requests(eCmd_MetaDataTransmit), 0);
}

void TestEngineModeEntry::modelNameStepFailureReportedOnce_data()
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

void TestEngineModeEntry::modelNameStepFailureReportedOnce()
{
    QFETCH(DeviceCommand, command);
    QFETCH(Fault::Kind, kind);
    QFETCH(bool, confirmFirst);
    vdev::DeviceSettings settings;
    settings.confirmBeforeModelName = confirmFirst;
    settings.faults.push_back({kind, command, 1, 1, 0});
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.outcomes.last().reqId, int(eCmd_ModelName));
    const int requestsAtFailure = t.run.requests(eCmd_ModelName);
    // Past every poll and time-out 2: nothing is reported again and nothing more is asked. A fixed
    // wait, since an absence has no moment to await.
    QTest::qWait(testTiming().updateModeEntryTimeOutMs + 7 * testTiming().modelNamePollMs);
    QCOMPARE(t.run.failures(eCmd_ModelName), 1);
    QCOMPARE(t.run.outcomes.size(), t.run.failures(eCmd_ModelName) + 3); // port search, version, port search
    QCOMPARE(t.run.requests(eCmd_ModelName), requestsAtFailure);
    QCOMPARE(t.run.requests(eCmd_VersionNumber), 1);
}

QTEST_GUILESS_MAIN(TestEngineModeEntry)
#include "tst_enginemodeentry.moc"
