// A whole run of the updater window against the virtual device: the update with Start and
// with "-r", step by step as the window shows it; a device that is already up to date; and the
// outcomes that must change nothing on the ready window.
#include "commandmanager.h"
#include "journalsandbox.h"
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

// The rows of the ready window: the device's versions, the arrow where the file differs.
const QString kReadyRows[kRowCount] = {QStringLiteral(": V1.00"), QStringLiteral(": V1.05 -> V1.50"),
                                       QStringLiteral(": V1.00")};

// What the window showed at each step of a whole update.
struct UpdateMoments
{
    WindowState ready;          // the check's versions are shown
    WindowState starting;       // the update mode entry goes out
    WindowState afterStart;     // the first model name request goes out
    WindowState updateVersions; // the versions read in update mode are shown
    WindowState firstArea;      // the first area's metadata goes out
    WindowState rebooting;      // the restart goes out
    WindowState completed;      // the restarted device's versions are shown
    int areasStarted = 0;
    QVector<int> barAtAreaStart;    // the progress bar as each area starts
    QVector<int> blocksAtAreaStart; // the blocks reported before each area
    int barMismatches = 0;          // progress reports the bar did not show at once
};

// Takes the window's state at each step into `seen` as the engine's signals arrive. Presses
// Start on the ready window unless "-r" starts the update, and Close on the completed one.
void watchWholeUpdate(UpdaterRun& run, bool autoStart, UpdateMoments& seen)
{
    run.onDone = [&run, &seen, autoStart](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        switch (run.engine().task) {
        case eTask_Check:
            seen.ready = run.state();
            if (!autoStart)
                run.later([&run] { run.clickStart(); });
            break;
        case eTask_Update:
            seen.updateVersions = run.state();
            break;
        default:
            seen.completed = run.state();
            run.later([&run] { run.clickStart(); }); // now the Close button
            break;
        }
    };
    run.onRequest = [&run, &seen](int cmdId) {
        if (cmdId == eCmd_UpdateModeEntry)
            seen.starting = run.state();
        if (cmdId == eCmd_ModelName && seen.afterStart.status.isEmpty())
            seen.afterStart = run.state();
        if (cmdId == eCmd_MetaDataTransmit) {
            if (seen.areasStarted++ == 0)
                seen.firstArea = run.state();
            seen.barAtAreaStart.append(run.state().progressValue);
            seen.blocksAtAreaStart.append(run.progressValues.isEmpty() ? 0 : run.progressValues.last());
        }
        if (cmdId == eCmd_Restart)
            seen.rebooting = run.state();
    };
    run.onProgress = [&run, &seen](int value) {
        if (run.state().progressValue != value)
            ++seen.barMismatches;
    };
}

// Ready: the device's versions, the arrow where the file differs; Start only without "-r".
void checkReady(const WindowState& ready, bool autoStart)
{
    QCOMPARE(ready.status, QString());
    QCOMPARE(ready.progressMinimum, -1);
    QCOMPARE(ready.progressMaximum, 0);
    QCOMPARE(ready.startText, QStringLiteral("Start"));
    QCOMPARE(ready.startEnabled, !autoStart);
    QCOMPARE(ready.startFocused, !autoStart);
    QVERIFY(ready.aboutEnabled);
    const QString captions[kRowCount] = {QStringLiteral("Boot"), QStringLiteral("Main"),
                                         QStringLiteral("Sub")};
    for (int r = 0; r < kRowCount; ++r) {
        QCOMPARE(ready.captions[r], captions[r]);
        QVERIFY(ready.captionShown[r]);
        QCOMPARE(ready.values[r], kReadyRows[r]);
    }
}

// From Start until the device is back in update mode: a busy bar and no Start.
void checkStarting(const UpdateMoments& seen)
{
    QCOMPARE(seen.starting.status, QStringLiteral("Starting..."));
    QCOMPARE(seen.starting.progressMinimum, 0);
    QCOMPARE(seen.starting.progressMaximum, 0);
    QCOMPARE(seen.afterStart.status, QStringLiteral("Starting..."));
    QVERIFY(!seen.afterStart.startEnabled);

    QCOMPARE(seen.updateVersions.status, QString());
    QCOMPARE(seen.updateVersions.progressMaximum, 0);
    QVERIFY(!seen.updateVersions.startEnabled);
}

// Writing: the row being written says so, and one run of the bar goes over all areas, a later
// area going on from where the last one ended.
void checkWriting(const UpdateMoments& seen, const QVector<int>& progressValues)
{
    QCOMPARE(seen.areasStarted, 4);
    QCOMPARE(seen.firstArea.status, QStringLiteral("Executing..."));
    QCOMPARE(seen.firstArea.progressMinimum, 0);
    QCOMPARE(seen.firstArea.progressMaximum, kFileBlocks);
    QCOMPARE(seen.firstArea.progressValue, 0);
    QCOMPARE(seen.firstArea.values[1], QStringLiteral(": V1.05 -> V1.50 updating..."));
    QCOMPARE(seen.firstArea.values[0], kReadyRows[0]);
    QVERIFY(!seen.firstArea.startEnabled);

    QCOMPARE(seen.barAtAreaStart, seen.blocksAtAreaStart);
    QVERIFY(seen.blocksAtAreaStart.last() > 0);
    QCOMPARE(progressValues.size(), kFileBlocks);
    QCOMPARE(progressValues.last(), kFileBlocks);
    QCOMPARE(seen.barMismatches, 0);
}

void checkRebooting(const WindowState& rebooting)
{
    QCOMPARE(rebooting.status, QStringLiteral("Rebooting..."));
    QCOMPARE(rebooting.progressMaximum, 0);
    QCOMPARE(rebooting.values[1], QStringLiteral(": V1.05 -> V1.50 updated."));
    for (int r = 0; r < kRowCount; ++r)
        QVERIFY(rebooting.valueShown[r]);
}

// Completed: a full bar, Close in place of Start, and the restarted device's own versions.
void checkCompleted(const WindowState& completed, const vdev::VirtualDevice& device)
{
    QCOMPARE(completed.status, QStringLiteral("Completed!"));
    QCOMPARE(completed.progressMinimum, 0);
    QCOMPARE(completed.progressMaximum, 1);
    QCOMPARE(completed.progressValue, 1);
    QCOMPARE(completed.startText, QStringLiteral("Close"));
    QVERIFY(completed.startEnabled);
    QVERIFY(completed.startFocused);
    const char* keys[kRowCount] = {"boot", "main", "dice"};
    for (int r = 0; r < kRowCount; ++r)
        QCOMPARE(completed.values[r], expectedRowFromDevice(device, QLatin1String(keys[r])));
}

// Close ended the program; it never started a second update, and the device holds the whole
// update data, each area written once.
void checkSingleUpdate(const UpdaterRun& run)
{
    QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 1);
    QCOMPARE(int(run.device()->flash().size()), kFileSectors);
    QVERIFY(run.device()->violations().empty());

    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_PortSearch")), 1);
    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_ChecksumNotify")), 1);
    for (int a = 0; a < 4; ++a)
        QCOMPARE(run.log.count(QStringLiteral("    ===  areaCounter = %1").arg(a)), 1);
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
    UpdateMoments seen;
    watchWholeUpdate(run, autoStart, seen);
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(run.boxes.isEmpty());
    QVERIFY(!run.windowOpen());
    // Each step checked apart; a step that fails says so and the later ones are still checked.
    checkReady(seen.ready, autoStart);
    checkStarting(seen);
    checkWriting(seen, run.progressValues);
    checkRebooting(seen.rebooting);
    checkCompleted(seen.completed, *run.device());
    checkSingleUpdate(run);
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
        << JournalSandbox::unfinishedText(JournalSandbox::compiledInDataRecord().started);
    QTest::newRow("newer firmware on the device")
        << "V1.60" << false << ": V1.60 -> V1.50"
        << "The device has newer firmware (V1.60) than this updater (V1.50).";
    // The record says why everything is written; the newer firmware is said as without it.
    QTest::newRow("newer firmware, and the last update did not finish")
        << "V1.60" << true << ": V1.60 -> V1.50"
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
    if (unfinishedRecorded)
        QVERIFY(run.journalSandbox().plant(JournalSandbox::compiledInDataRecord().format()));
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
