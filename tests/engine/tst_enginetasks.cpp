// Starting the engine's tasks: the check and what it finds on the bus, an update whose data
// cannot go on, a task number out of range, and an engine destroyed with replies in flight.
// Times are shortened.
#include "commandmanager.h"
#include "enginefixture.h"
#include "fieldtrace.h"
#include "virtualdevice.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using vdev::DeviceCommand;
using vdev::Fault;

// Most tests follow one path: load a file, start the check, read the port search outcome at once
// and wait in the event loop for the version reply. The port search finishes inside startTask,
// while what depends on a device reply arrives later as an event.
class TestEngineTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void versionReplyOfOddLength();
    void checkTask_data();
    void checkTask();
    void stallsAreReported_data();
    void stallsAreReported();
    void startTaskOutOfRangeDoesNothing();
    void destructionWithRepliesInFlight();
    void driverCallFailureKeepsItsCause_data();
    void driverCallFailureKeepsItsCause();
    void refusedSendKeepsItsCause();

private:
    SmallUpdateFiles files;
};

void TestEngineTasks::initTestCase()
{
    quietDebugOutput();
    QVERIFY(files.write());
}

// The reply loses its last byte on the way, so the third entry is incomplete and only BOOT and
// MAIN may reach the list.
void TestEngineTasks::versionReplyOfOddLength()
{
    vdev::DeviceSettings settings; // three entries: a 58-byte reply, cut to 57
    settings.faults.push_back({Fault::Kind::Truncate, DeviceCommand::VersionNumber, 1, 1, 0});
    EngineUnderTest t(settings);
    // The test is about the check alone, so the run must not go on to an update.
    t.run.proceed = false;

    QVERIFY(t.engine.loadUpdateData(files.oneArea));
    t.engine.startTask(eTask_Check);
    // The two outcomes are the port search and the version reply.
    QVERIFY(QTest::qWaitFor([&] { return t.run.outcomes.size() >= 2; }, 10000));
    QCOMPARE(t.run.successes(eCmd_VersionNumber), 1);
    const VersionLock lock(t.engine);
    QCOMPARE(t.engine.deviceVersions.size(), 2); // (57 - 10) / 16 whole entries
    QCOMPARE(t.engine.deviceVersions[0]->name, QStringLiteral("BOOT"));
    QCOMPARE(t.engine.deviceVersions[0]->version, QStringLiteral("V1.00"));
    QCOMPARE(t.engine.deviceVersions[1]->name, QStringLiteral("MAIN"));
    QCOMPARE(t.engine.deviceVersions[1]->version, QStringLiteral("V1.05"));
}

// The rows vary one condition at a time around a device that is found; three product numbers of
// the one vendor are accepted, 172F to 1731.
void TestEngineTasks::checkTask_data()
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

void TestEngineTasks::checkTask()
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
    // Stays null in the row without a driver. It is declared before the engine so that the
    // registration is destroyed after it.
    std::unique_ptr<vdev::VirtualDriverRegistration> registration;
    if (registered)
        registration = std::make_unique<vdev::VirtualDriverRegistration>(settings);
    LogCapture log;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    run.proceed = false;

    QCOMPARE(engine.isDriverAvailable(), registered);
    QVERIFY(engine.loadUpdateData(files.oneArea));
    engine.startTask(eTask_Check);
    // No event is handled between startTask and this line, so the port search must have reported
    // its outcome before startTask returned.
    QVERIFY(!run.outcomes.isEmpty());
    QCOMPARE(run.outcomes.first().reqId, int(eCmd_PortSearch));
    QCOMPARE(run.outcomes.first().error, !found);
    QCOMPARE(log.count(QStringLiteral("---> request -- eCmd_PortSearch")), 0); // searched directly
    if (!found) {
        // A failed search ends the check: nothing else is reported and no version is requested.
        QCOMPARE(run.outcomes.size(), 1);
        QCOMPARE(run.requests(eCmd_VersionNumber), 0);
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return run.outcomes.size() >= 2; }, 10000));
    QCOMPARE(run.outcomes[1].reqId, int(eCmd_VersionNumber));
    QCOMPARE(run.outcomes[1].error, false);
    // The registration can be used here because every row that finds a device also registers the
    // driver.
    QCOMPARE(countMessages(tracedMessages(registration->device(), true), kVersionRequest), 1);
}

// The first two shapes are selected but have nothing to send, and they fail at the area setting.
// The third carries the device's own version, so nothing is selected and the update fails at the
// metadata.
void TestEngineTasks::stallsAreReported_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("failure");

    QTest::newRow("area without sectors") << 0 << int(eCmd_UpdateAreaSetting);
    QTest::newRow("sector without data") << 1 << int(eCmd_UpdateAreaSetting);
    QTest::newRow("update without a selected area") << 2 << int(eCmd_MetaDataTransmit);
}

// Starts check and update by hand, with the selection in between, and requires that an update with
// nothing to send ends in a reported failure instead of waiting for ever.
void TestEngineTasks::stallsAreReported()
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

    EngineUnderTest t;
    t.run.proceed = false;
    QVERIFY(t.engine.loadUpdateData(path));
    t.engine.startTask(eTask_Check);
    // The selection below compares against the device's versions, so it must not run before their
    // reply has been handled.
    QVERIFY(QTest::qWaitFor([&] { return t.run.successes(eCmd_VersionNumber) == 1; }, 10000));
    t.engine.selectAreasByVersion(); // the area is selected unless it carries the device's version
    QCOMPARE(t.engine.hasAreaToUpdate(), shape != 2);
    t.engine.startTask(eTask_Update);

    QVERIFY(t.run.waitUntilOver(20000));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.outcomes.last().reqId, failure);
    QCOMPARE(t.run.outcomes.last().error, true);
}

void TestEngineTasks::startTaskOutOfRangeDoesNothing()
{
    EngineUnderTest t;
    t.engine.startTask(3);
    t.engine.startTask(-1);
    // A fixed wait, since an absence has no moment to await: it gives a request or an outcome
    // still queued its time to come.
    QTest::qWait(50);
    QVERIFY(t.run.outcomes.isEmpty());
    QVERIFY(t.run.requested.isEmpty());
    QVERIFY(tracedMessages(t.registration.device(), true).isEmpty());
}

void TestEngineTasks::destructionWithRepliesInFlight()
{
    // The engine goes while the device's reply is on its way through the receive worker or
    // already posted: no event is handled between the request reaching the device and the
    // engine's destruction.
    for (int round = 0; round < 20; ++round) {
        // A new registration each round starts with an empty trace, so the count of version
        // requests begins at 0.
        vdev::VirtualDriverRegistration registration;
        {
            CommandManager engine(nullptr, testTiming());
            EngineRun run(&engine);
            engine.startTask(eTask_Check);
            QCOMPARE(run.successes(eCmd_PortSearch), 1);
            QElapsedTimer waited;
            waited.start();
            // Polls the trace and sleeps instead of using qWaitFor, which would handle events and
            // with them the very reply that must still be pending. The time limit keeps a lost
            // request from hanging the test.
            while (countMessages(tracedMessages(registration.device(), true), kVersionRequest) == 0 &&
                   waited.elapsed() < 10000)
                QThread::usleep(static_cast<unsigned long>(round % 4) * 50);
            // Still only the port search outcome; the engine and its run are destroyed right after
            // this, while the driver stays registered.
            QCOMPARE(run.outcomes.size(), 1); // the version reply was not handled
        }
        QCOMPARE(countMessages(tracedMessages(registration.device(), true), kVersionRequest), 1);
    }
}

// The test functions defined below still belong to this program, since the class declaration above
// already names them as slots.
QTEST_GUILESS_MAIN(TestEngineTasks)
#include "tst_enginetasks.moc"

void TestEngineTasks::driverCallFailureKeepsItsCause_data()
{
    QTest::addColumn<int>("call");
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("result");
    // The result column is a uint, so the values need their u suffix; a signed value would not
    // match the column type.
    QTest::newRow("GetDeviceList") << int(vdev::DriverCall::GetDeviceList) << "GetDeviceList" << 0x80004005u;
    QTest::newRow("GetDevice") << int(vdev::DriverCall::GetDevice) << "GetDevice" << 0x8007001Fu;
    QTest::newRow("GetPortCount") << int(vdev::DriverCall::GetPortCount) << "GetPortCount" << 0x80070015u;
    QTest::newRow("GetPort") << int(vdev::DriverCall::GetPort) << "GetPort" << 0x80070005u;
    QTest::newRow("SetObserver") << int(vdev::DriverCall::SetObserver) << "SetObserver" << 0x8000FFFFu;
}

// A driver call of the port search that fails is the search's failure, with the call and its
// HRESULT in the failure record, the debug output and the field trace; no port stays open.
void TestEngineTasks::driverCallFailureKeepsItsCause()
{
    QFETCH(int, call);
    QFETCH(QString, name);
    QFETCH(uint, result);

    vdev::DeviceSettings settings;
    settings.failingCall = static_cast<vdev::DriverCall>(call);
    settings.failingCallResult = result;
    // Declared before the engine, which is given a pointer to the recorder, so that the trace is
    // destroyed after it.
    FieldTrace trace;
    QString error;
    QVERIFY2(trace.open(&error), qPrintable(error));
    EngineUnderTest t(settings);
    // Has to be set before the check starts, because the port search runs inside startTask and
    // would otherwise leave nothing in the trace.
    t.engine.setTraceRecorder(&trace.recorder());
    t.run.proceed = false;

    QVERIFY(t.engine.loadUpdateData(files.oneArea));
    t.engine.startTask(eTask_Check);
    QCOMPARE(t.run.outcomes.size(), 1);
    QCOMPARE(t.run.outcomes.first().reqId, int(eCmd_PortSearch));
    QVERIFY(t.run.outcomes.first().error);
    const StepFailure& failure = t.engine.lastFailure();
    QCOMPARE(failure.command, int(eCmd_PortSearch));
    QVERIFY(failure.reason == StepFailure::Reason::DriverCallFailed);
    QCOMPARE(QString::fromLatin1(failure.driverCall), name);
    QCOMPARE(failure.hresult, std::uint32_t(result));

    // Builds the same text as the engine: eight upper-case digits after a lower-case 0x, which is
    // why the prefix is added after toUpper. 0x8007001F is one example.
    const QString hresult =
        QStringLiteral("0x") + QString::number(result, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    const QString said = name + QStringLiteral(" failed (HRESULT ") + hresult + QLatin1Char(')');
    QCOMPARE(t.log.count(QStringLiteral("--- searchPort: ") + said), 1);
    QVERIFY2(trace.text().contains(("# port search: " + said).toUtf8()), trace.text().constData());
    QCOMPARE(countMessages(tracedMessages(t.registration.device(), true), QByteArray()), 0);
}

// Every Send refused: the version request fails as refused by the driver, with its HRESULT in
// the failure record, the debug output and the field trace, rather than as unanswered.
void TestEngineTasks::refusedSendKeepsItsCause()
{
    vdev::DeviceSettings settings;
    settings.refuseSends = true;
    FieldTrace trace;
    QString error;
    QVERIFY2(trace.open(&error), qPrintable(error));
    EngineUnderTest t(settings);
    t.engine.setTraceRecorder(&trace.recorder());
    t.run.proceed = false;

    QVERIFY(t.engine.loadUpdateData(files.oneArea));
    t.engine.startTask(eTask_Check);
    // Unlike a failed port search, the refused request is not reported before startTask returns,
    // so the test waits for the end of the run.
    QVERIFY(t.run.waitUntilOver(20000));
    QCOMPARE(t.run.failures(eCmd_VersionNumber), 1);
    const StepFailure& failure = t.engine.lastFailure();
    QCOMPARE(failure.command, int(eCmd_VersionNumber));
    QVERIFY(failure.reason == StepFailure::Reason::DriverRefused);
    QCOMPARE(failure.hresult, std::uint32_t(0x80004005u));
    // A refused version request is given up after the first attempt, in line with the check not
    // repeating it.
    QCOMPARE(failure.attempts, 1);
    QVERIFY(t.log.count(QStringLiteral("  send refused (HRESULT 0x80004005)")) >= 1);
    QVERIFY2(trace.text().contains("# send refused (HRESULT 0x80004005)"), trace.text().constData());
    QCOMPARE(countMessages(tracedMessages(t.registration.device(), true), QByteArray()), 0);
}
