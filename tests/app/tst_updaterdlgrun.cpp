// A whole run of the updater window against the virtual device: the update with Start and
// with "-r", step by step as the window shows it; a device that is already up to date; and the
// outcomes that must change nothing on the ready window.
#include "commandmanager.h"
#include "updatejournal.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QtTest>

namespace {

// The compiled-in update data: 4 areas named MAIN, version V1.50, 1,696 blocks in 106 sectors.
constexpr int kFileBlocks = 1696;
constexpr int kFileSectors = 106;

QString expectedRowFromDevice(const vdev::VirtualDevice& device, const QString& key)
{
    QString text;
    for (const vdev::AreaVersion& v : device.reportedVersions()) {
        if (QString::fromStdString(v.name).compare(key, Qt::CaseInsensitive) == 0)
            text = QStringLiteral(": ") + QString::fromStdString(v.version);
    }
    return text;
}

} // namespace

class TestUpdaterDlgRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void successfulUpdate_data();
    void successfulUpdate();
    void alreadyUpToDate_data();
    void alreadyUpToDate();
    void latestNoticeOnce();
    void readyWithNotice_data();
    void readyWithNotice();
    void outcomesThatChangeNothing_data();
    void outcomesThatChangeNothing();
};

void TestUpdaterDlgRun::initTestCase()
{
    QVERIFY(registerUpdateData(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
}

void TestUpdaterDlgRun::successfulUpdate_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::newRow("Start pressed") << false;
    QTest::newRow("-r") << true;
}

void TestUpdaterDlgRun::successfulUpdate()
{
    QFETCH(bool, autoStart);
    UpdaterRun run(autoStart, vdev::DeviceSettings());
    WindowState ready, starting, afterStart, updateVersions, firstArea, rebooting, completed;
    int areasStarted = 0;
    QVector<int> barAtAreaStart, blocksAtAreaStart;
    int barMismatches = 0;
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        switch (run.engine().task) {
        case eTask_Check:
            ready = run.state();
            if (!autoStart)
                run.later([&] { run.clickStart(); });
            break;
        case eTask_Update:
            updateVersions = run.state();
            break;
        default:
            completed = run.state();
            run.later([&] { run.clickStart(); }); // now the Close button
            break;
        }
    };
    run.onRequest = [&](int cmdId) {
        if (cmdId == eCmd_UpdateModeEntry)
            starting = run.state();
        if (cmdId == eCmd_ModelName && afterStart.status.isEmpty())
            afterStart = run.state();
        if (cmdId == eCmd_MetaDataTransmit) {
            if (areasStarted++ == 0)
                firstArea = run.state();
            barAtAreaStart.append(run.state().progressValue);
            blocksAtAreaStart.append(run.progressValues.isEmpty() ? 0 : run.progressValues.last());
        }
        if (cmdId == eCmd_Restart)
            rebooting = run.state();
    };
    run.onProgress = [&](int value) {
        if (run.state().progressValue != value)
            ++barMismatches;
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(run.boxes.isEmpty());
    QVERIFY(!run.windowOpen());

    // Ready: the device's versions, the arrow where the file differs; Start only without "-r".
    QCOMPARE(ready.status, QString());
    QCOMPARE(ready.progressMinimum, -1);
    QCOMPARE(ready.progressMaximum, 0);
    QCOMPARE(ready.startText, QStringLiteral("Start"));
    QCOMPARE(ready.startEnabled, !autoStart);
    QCOMPARE(ready.startFocused, !autoStart);
    QVERIFY(ready.aboutEnabled);
    const QString rows[3] = {QStringLiteral(": V1.00"), QStringLiteral(": V1.05 -> V1.50"),
                             QStringLiteral(": V1.00")};
    const QString captions[3] = {QStringLiteral("Boot"), QStringLiteral("Main"), QStringLiteral("Sub")};
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(ready.captions[r], captions[r]);
        QVERIFY(ready.captionShown[r]);
        QCOMPARE(ready.values[r], rows[r]);
    }

    QCOMPARE(starting.status, QStringLiteral("Starting..."));
    QCOMPARE(starting.progressMinimum, 0);
    QCOMPARE(starting.progressMaximum, 0);
    QCOMPARE(afterStart.status, QStringLiteral("Starting..."));
    QVERIFY(!afterStart.startEnabled);

    QCOMPARE(updateVersions.status, QString());
    QCOMPARE(updateVersions.progressMaximum, 0);
    QVERIFY(!updateVersions.startEnabled);

    QCOMPARE(areasStarted, 4);
    QCOMPARE(firstArea.status, QStringLiteral("Executing..."));
    QCOMPARE(firstArea.progressMinimum, 0);
    QCOMPARE(firstArea.progressMaximum, kFileBlocks);
    QCOMPARE(firstArea.progressValue, 0);
    QCOMPARE(firstArea.values[1], QStringLiteral(": V1.05 -> V1.50 updating..."));
    QCOMPARE(firstArea.values[0], rows[0]);
    QVERIFY(!firstArea.startEnabled);

    // One run of the bar over all areas: a later area goes on from where the last one ended.
    QCOMPARE(barAtAreaStart, blocksAtAreaStart);
    QVERIFY(blocksAtAreaStart.last() > 0);
    QCOMPARE(run.progressValues.size(), kFileBlocks);
    QCOMPARE(run.progressValues.last(), kFileBlocks);
    QCOMPARE(barMismatches, 0);

    QCOMPARE(rebooting.status, QStringLiteral("Rebooting..."));
    QCOMPARE(rebooting.progressMaximum, 0);
    QCOMPARE(rebooting.values[1], QStringLiteral(": V1.05 -> V1.50 updated."));
    for (int r = 0; r < 3; ++r)
        QVERIFY(rebooting.valueShown[r]);

    QCOMPARE(completed.status, QStringLiteral("Completed!"));
    QCOMPARE(completed.progressMinimum, 0);
    QCOMPARE(completed.progressMaximum, 1);
    QCOMPARE(completed.progressValue, 1);
    QCOMPARE(completed.startText, QStringLiteral("Close"));
    QVERIFY(completed.startEnabled);
    QVERIFY(completed.startFocused);
    const char* keys[3] = {"boot", "main", "dice"};
    for (int r = 0; r < 3; ++r)
        QCOMPARE(completed.values[r], expectedRowFromDevice(*run.device(), QLatin1String(keys[r])));

    // Close ended the program; it never started a second update.
    QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 1);
    QCOMPARE(int(run.device()->flash().size()), kFileSectors);
    QVERIFY(run.device()->violations().empty());

    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_PortSearch")), 1);
    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_ChecksumNotify")), 1);
    for (int a = 0; a < 4; ++a)
        QCOMPARE(run.log.count(QStringLiteral("    ===  areaCounter = %1").arg(a)), 1);
}

void TestUpdaterDlgRun::alreadyUpToDate_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::newRow("without -r") << false;
    QTest::newRow("-r") << true;
}

void TestUpdaterDlgRun::alreadyUpToDate()
{
    QFETCH(bool, autoStart);
    UpdaterRun run(autoStart, deviceReporting({"BOOT=V1.00", "MAIN=V1.50", "DICE=V1.00"}));
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, kLatestInstalled);
    QCOMPARE(run.boxes[0].title, kTitle);
    QCOMPARE(run.boxes[0].icon, QMessageBox::Warning);
    const WindowState& beneath = run.boxes[0].window;
    QCOMPARE(beneath.values[1], QStringLiteral(": V1.50"));
    QVERIFY(beneath.captionShown[1]);
    QVERIFY(!beneath.startEnabled);
    QVERIFY(!run.windowOpen());
    QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 0);
}

void TestUpdaterDlgRun::latestNoticeOnce()
{
    // The device answers the version request twice; the second answer arrives while the
    // "already installed" box is still open, and counts for nothing.
    vdev::DeviceSettings settings = deviceReporting({"BOOT=V1.00", "MAIN=V1.50", "DICE=V1.00"});
    settings.faults.push_back(fault(vdev::Fault::Kind::Duplicate, vdev::DeviceCommand::VersionNumber, 1));
    UpdaterRun run(false, settings);
    const QString versionLine = QStringLiteral("<--- notify -- eCmd_VersionNumber");
    const QString strayLine = QStringLiteral("<--- stray reply -- eCmd_VersionNumber");
    run.answerNow = [&](const QMessageBox&) { return run.log.count(strayLine) >= 1; };
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.log.count(strayLine), 1);
    QCOMPARE(run.log.count(versionLine), 2); // the engine's and the window's line, once
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, kLatestInstalled);
    QVERIFY(!run.windowOpen());
}

void TestUpdaterDlgRun::outcomesThatChangeNothing_data()
{
    QTest::addColumn<bool>("error");
    QTest::addColumn<int>("reqId");
    QTest::newRow("update mode entry failed") << true << int(eCmd_UpdateModeEntry);
    QTest::newRow("update mode entry done") << false << int(eCmd_UpdateModeEntry);
    QTest::newRow("restart failed") << true << int(eCmd_Restart);
    QTest::newRow("none failed") << true << int(eCmd_None);
    QTest::newRow("unknown 15 failed") << true << 15;
    QTest::newRow("unknown -1 failed") << true << -1;
    const int dataCommands[] = {eCmd_ModelName,
                                eCmd_MetaDataTransmit,
                                eCmd_UpdateAreaSetting,
                                eCmd_UpdateDataTransmit,
                                eCmd_UpdateAreaStatus,
                                eCmd_SectorEraseAndUpdate,
                                eCmd_CompoundMetaDataTransmit,
                                eCmd_SectorErase,
                                eCmd_SectorUpdate};
    for (int id : dataCommands)
        QTest::addRow("command %d done", id) << false << id;
}

void TestUpdaterDlgRun::outcomesThatChangeNothing()
{
    QFETCH(bool, error);
    QFETCH(int, reqId);
    UpdaterRun run(false, vdev::DeviceSettings());
    WindowState before, after;
    int answer = 0;
    bool invoked = false;
    run.onDone = [&](bool failed, int id) {
        if (failed || id != eCmd_VersionNumber || run.engine().task != eTask_Check)
            return;
        run.later([&] {
            // Ready: the outcome arrives as the engine would deliver it.
            before = run.state();
            invoked = QMetaObject::invokeMethod(&run.window(), "slotCommandDone", Q_ARG(bool, error),
                                                Q_ARG(int, reqId), Q_ARG(int*, &answer));
            after = run.state();
            run.window().close();
        });
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(invoked);
    QVERIFY(run.boxes.isEmpty());
    QCOMPARE(answer, 0);
    QCOMPARE(after.status, before.status);
    QCOMPARE(after.progressMinimum, before.progressMinimum);
    QCOMPARE(after.progressMaximum, before.progressMaximum);
    QCOMPARE(after.progressValue, before.progressValue);
    QCOMPARE(after.startText, before.startText);
    QCOMPARE(after.startEnabled, before.startEnabled);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(after.values[r], before.values[r]);
        QCOMPARE(after.captionShown[r], before.captionShown[r]);
    }
    QCOMPARE(run.requests.count(eCmd_Restart), 0);
}

void TestUpdaterDlgRun::readyWithNotice_data()
{
    QTest::addColumn<QString>("deviceMain");
    QTest::addColumn<bool>("unfinishedRecorded");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("status");
    QTest::newRow("the last update did not finish")
        << "V1.50" << true << ": V1.50 -> V1.50"
        << "The last update did not finish. Start writes the whole firmware again.";
    QTest::newRow("newer firmware on the device")
        << "V1.60" << false << ": V1.60 -> V1.50"
        << "The device has newer firmware (V1.60) than this updater (V1.50).";
}

void TestUpdaterDlgRun::readyWithNotice()
{
    // Ready with a line on the status line; Start is offered either way.
    QFETCH(QString, deviceMain);
    QFETCH(bool, unfinishedRecorded);
    QFETCH(QString, row);
    QFETCH(QString, status);
    UpdaterRun run(false, deviceReporting({"BOOT=V1.00", "MAIN=" + deviceMain, "DICE=V1.00"}));
    if (unfinishedRecorded) {
        UpdateJournal::Record record; // the compiled-in data's
        record.modelName = QStringLiteral("VQ44");
        record.dataCrc = 0x20A706EA;
        record.started = QDateTime::currentDateTimeUtc();
        QString error;
        QVERIFY2(UpdateJournal().write(record, &error), qPrintable(error));
    }
    WindowState ready;
    run.onDone = [&](bool error, int reqId) {
        if (!error && reqId == eCmd_VersionNumber && run.engine().task == eTask_Check) {
            ready = run.state();
            run.later([&] { run.window().close(); });
        }
    };
    run.run();
    QVERIFY(!run.watchdogFired);
    QVERIFY(run.boxes.isEmpty());
    QCOMPARE(ready.status, status);
    QCOMPARE(ready.values[1], row);
    QVERIFY(ready.startEnabled);
    QVERIFY(run.device()->flash().empty());
}

QTEST_MAIN(TestUpdaterDlgRun)
#include "tst_updaterdlgrun.moc"
