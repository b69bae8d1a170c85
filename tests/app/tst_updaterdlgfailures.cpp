// Every way the updater window's run fails, and the message box it ends with: damaged update
// data, no driver or no single device at the first search, and a failure in each step of the
// check, the update and the restart.
#include "commandmanager.h"
#include "damagedupdatedata.h"
#include "journalfaults.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QFile>
#include <QResource>
#include <QtTest>

// QFETCH and addColumn carry values through QVariant, which needs both types declared as
// metatypes. The macro has to stand at global scope, before the first use.
Q_DECLARE_METATYPE(vdev::Fault)
Q_DECLARE_METATYPE(UpdateDataDamage)

namespace {

const QString kLogNotGood = QStringLiteral("         --- NG");

// Counts the lines of the device's own trace that contain " > ". This checks from the device's
// side what run.requests shows from the program's side.
int hostMessagesSeen(const vdev::VirtualDevice& device)
{
    int n = 0;
    for (const std::string& line : device.trace()) {
        if (line.find(" > ") != std::string::npos)
            ++n;
    }
    return n;
}

// Swaps the update data behind ":/VQ-N_Z150.udf" for the lifetime of the object.
class ResourceSwap
{
public:
    // Both bundles hold the same path, so the normal one has to leave the lookup before the other
    // can be sure to answer for it. The body uses the parameters, which hide the members of the
    // same names.
    ResourceSwap(const QString& normal, const QString& replacement) : normal(normal), replacement(replacement)
    {
        // Unregistering reports false while an icon or file still refers to the bundle, but
        // takes it out of the lookup all the same.
        QResource::unregisterResource(normal);
        swapped = QResource::registerResource(replacement);
    }
    ~ResourceSwap()
    {
        // Runs in the reverse order of the constructor. Without it the next row would read its
        // intact file from a damaged bundle, since resource registration is shared by the whole
        // process.
        QResource::unregisterResource(replacement);
        QResource::registerResource(normal);
    }
    // False if the replacement could not be registered. The path then no longer leads to the
    // normal bundle either, so a test has to check this before it opens the file.
    bool swapped = false;

private:
    QString normal;
    QString replacement;
};

} // namespace

class TestUpdaterDlgFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void corruptUpdateData_data();
    void corruptUpdateData();
    void firstSearchFails_data();
    void firstSearchFails();
    void updateFailure_data();
    void updateFailure();
    void journalProblems_data();
    void journalProblems();
};

void TestUpdaterDlgFailures::initTestCase()
{
    QVERIFY(registerUpdateData(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
}

void TestUpdaterDlgFailures::corruptUpdateData_data()
{
    QTest::addColumn<UpdateDataDamage>("damage");
    QTest::addColumn<QString>("bundle");
    // Each entry gives both the kind of damage and the name of the bundle built with it. The test
    // applies the first in memory and compares the result with the second.
    for (const DamagedBundle& bundle : kDamagedBundles)
        QTest::newRow(bundle.description)
            << bundle.damage
            << QStringLiteral(VQN_TEST_DAMAGED_BUNDLES_DIR "/%1.rcc").arg(QLatin1String(bundle.name));
}

void TestUpdaterDlgFailures::corruptUpdateData()
{
    QFETCH(UpdateDataDamage, damage);
    QFETCH(QString, bundle);
    QFile good(QStringLiteral(":/VQ-N_Z150.udf"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    // Has to be read before the swap, while the path still leads to the intact file.
    const QByteArray bytes = damagedUpdateData(good.readAll(), damage);
    good.close();

    // The build bundled the damaged file under the same path (Qt's own resource compiler).
    ResourceSwap swap(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC), bundle);
    QVERIFY(swap.swapped);
    QFile damaged(QStringLiteral(":/VQ-N_Z150.udf"));
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    // Proves that the bundle holds exactly the damage this row names. A stale or wrongly built
    // bundle stops here instead of testing some other damage.
    QVERIFY(damaged.readAll() == bytes);
    damaged.close();
    // Created after the swap, so that it meets the damaged data, and destroyed before it, so that
    // the normal bundle returns only when the run is gone.
    UpdaterRun run(false, vdev::DeviceSettings());
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, QStringLiteral("Error: Update data is corrupted."));
    QCOMPARE(run.boxes[0].title, kTitle);
    QCOMPARE(run.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(run.boxes[0].buttonCount, 1);
    QVERIFY(run.boxes[0].parentIsWindow);
    QVERIFY(!run.windowOpen());
    // The check never started: nothing went to the device.
    QVERIFY(run.requests.isEmpty());
    QCOMPARE(hostMessagesSeen(*run.device()), 0);
}

void TestUpdaterDlgFailures::firstSearchFails_data()
{
    QTest::addColumn<bool>("driverInstalled");
    QTest::addColumn<int>("units"); // 0: none attached
    QTest::addColumn<QString>("text");
    QTest::newRow("driver missing") << false << 0 << "Please install Tavrel Quillmark USB Driver.";
    QTest::newRow("device not found")
        << true << 0 << "Error: VQ is not detected.\nPlease check the connection and reboot this software.";
    QTest::newRow("two units connected")
        << true << 2 << "More than one VQ-N is connected. Please connect only one and restart this software.";
}

void TestUpdaterDlgFailures::firstSearchFails()
{
    QFETCH(bool, driverInstalled);
    QFETCH(int, units);
    QFETCH(QString, text);
    vdev::DeviceSettings settings;
    settings.attachedAtStart = units > 0;
    // unitCount stays at least 1, and attachedAtStart alone says that nothing is plugged in. So 0
    // units gives not attached with a count of 1, and 2 units gives attached with a count of 2.
    settings.unitCount = std::max(units, 1);
    UpdaterRun run(false, settings, driverInstalled);
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, text);
    QCOMPARE(run.boxes[0].title, kTitle);
    QCOMPARE(run.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(run.boxes[0].parentIsWindow);
    QVERIFY(!run.boxes[0].window.startEnabled);
    QVERIFY(!run.windowOpen());
    // The failed search leaves one NG line in the log and no notification for the port search, so
    // the failure is not also reported as a finished step.
    QCOMPARE(run.log.count(kLogNotGood), 1);
    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_PortSearch")), 0);
}

void TestUpdaterDlgFailures::updateFailure_data()
{
    using K = vdev::Fault::Kind;
    using C = vdev::DeviceCommand;
    QTest::addColumn<vdev::Fault>("deviceFault");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("failedCommand");
    // Whether the three version rows are blank beneath the box. In this table that is so exactly
    // where the version request is the step that fails.
    QTest::addColumn<bool>("rowsEmptied");

    // Every row has to fill every column, so rows without a device fault pass this one. The test
    // adds a fault only if its occurrence is above 0, so the kind and command here have no effect.
    const vdev::Fault none = fault(K::Delay, C::Restart, 0); // occurrence 0: no fault
    QTest::newRow("check: version refused")
        << fault(K::FailStatus, C::VersionNumber, 1) << "" << int(eCmd_VersionNumber) << true;
    QTest::newRow("check: version unanswered")
        << fault(K::NoReply, C::VersionNumber, 1) << "" << int(eCmd_VersionNumber) << true;
    QTest::newRow("update: device gone after the reboot")
        << none << "refuseReattach" << int(eCmd_PortSearch) << false;
    QTest::newRow("update: model name refused")
        << fault(K::FailStatus, C::ModelName, 1) << "" << int(eCmd_ModelName) << false;
    // Occurrences count through the whole run. The check sends the first version request, the
    // update the second and the restart the third, so the number selects the phase.
    QTest::newRow("update: version refused")
        << fault(K::FailStatus, C::VersionNumber, 2) << "" << int(eCmd_VersionNumber) << true;
    QTest::newRow("update: compound metadata refused")
        << fault(K::FailStatus, C::CompoundMetaData, 1) << "" << int(eCmd_CompoundMetaDataTransmit) << false;
    QTest::newRow("update: metadata refused")
        << fault(K::FailStatus, C::MetaData, 2) << "" << int(eCmd_MetaDataTransmit) << false;
    // Starts at the 40th DataBlock command and refuses three in a row, where the single refusals
    // above are already enough to fail their steps.
    QTest::newRow("update: a block refused three times")
        << fault(K::FailStatus, C::DataBlock, 40, 3) << "" << int(eCmd_UpdateDataTransmit) << false;
    QTest::newRow("update: area status failing")
        << fault(K::FailStatus, C::AreaStatus, 1, 3) << "" << int(eCmd_UpdateAreaStatus) << false;
    QTest::newRow("update: erase and write refused three times")
        << fault(K::FailStatus, C::SectorEraseAndUpdate, 2, 3) << "" << int(eCmd_SectorEraseAndUpdate)
        << false;
    QTest::newRow("update: checksum refused")
        << fault(K::FailStatus, C::ChecksumNotify, 2) << "" << int(eCmd_ChecksumNotify) << false;
    QTest::newRow("restart: device gone") << none << "unplugAtRestart" << int(eCmd_PortSearch) << false;
    QTest::newRow("restart: version refused")
        << fault(K::FailStatus, C::VersionNumber, 3) << "" << int(eCmd_VersionNumber) << true;
}

void TestUpdaterDlgFailures::updateFailure()
{
    QFETCH(vdev::Fault, deviceFault);
    QFETCH(QString, setup);
    QFETCH(int, failedCommand);
    QFETCH(bool, rowsEmptied);

    vdev::DeviceSettings settings;
    if (deviceFault.occurrence > 0)
        settings.faults.push_back(deviceFault);
    settings.refuseReattach = setup == QLatin1String("refuseReattach");
    UpdaterRun run(true, settings);
    QVector<int> failures;
    // A failure may be followed by others, so all are kept in order and the test compares only the
    // first with the command the row names.
    run.onDone = [&](bool error, int reqId) {
        if (error)
            failures.append(reqId);
    };
    // A device that vanishes at the restart is no fault of a single command, so the test pulls it
    // out itself as the restart is requested.
    run.onRequest = [&](int cmdId) {
        if (cmdId == eCmd_Restart && setup == QLatin1String("unplugAtRestart"))
            run.device()->unplug();
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(!failures.isEmpty());
    QCOMPARE(failures.first(), failedCommand);
    QCOMPARE(run.boxes.size(), 1);
    const BoxSeen& box = run.boxes[0];
    QCOMPARE(box.text, kUpdateFailed);
    QCOMPARE(box.title, kTitle);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttonCount, 2); // OK, and "Show Details..."
    QVERIFY(box.parentIsWindow);
    // Behind "Show Details...": the failure line, then where the device stands.
    const QStringList details = box.detailedText.split(QLatin1Char('\n'));
    QCOMPARE(details.size(), 2);
    QVERIFY2(details[0].contains(QStringLiteral(": ")), qPrintable(box.detailedText));
    // The row's name decides which advice is expected, so a renamed row must keep its "check:"
    // prefix. A failed check has written nothing, while the later rows leave the device in update
    // mode.
    const bool checkOnly = QByteArray(QTest::currentDataTag()).startsWith("check:");
    QCOMPARE(details[1], checkOnly
                             ? QStringLiteral("Nothing was written to the device.")
                             : QStringLiteral("The device is left in update mode. Run the updater again "
                                              "to finish the update."));

    // Beneath the box: empty status, empty bar, no blinking row, no progress marks.
    const WindowState& w = box.window;
    QCOMPARE(w.status, QString());
    // A range of 0 to 1 with value 0 draws an empty bar. With 0 to 0 Qt would show a busy
    // indicator instead.
    QCOMPARE(w.progressMinimum, 0);
    QCOMPARE(w.progressMaximum, 1);
    QCOMPARE(w.progressValue, 0);
    QVERIFY(!w.startEnabled);
    for (int r = 0; r < 3; ++r)
        QVERIFY(w.valueShown[r]);
    if (rowsEmptied) {
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(w.captions[r], QString());
            QCOMPARE(w.values[r], QString());
        }
        QVERIFY(run.log.count(kLogNotGood) >= 1);
    } else {
        // Where the version request was not what failed, the rows keep the versions already read.
        // Only the second one has an update to show, from V1.05 to V1.50.
        QCOMPARE(w.values[0], QStringLiteral(": V1.00"));
        QCOMPARE(w.values[1], QStringLiteral(": V1.05 -> V1.50"));
        QCOMPARE(w.values[2], QStringLiteral(": V1.00"));
    }
    // Every window closed and the program would end.
    QVERIFY(!run.windowOpen());
}

void TestUpdaterDlgFailures::journalProblems_data()
{
    using K = vdev::Fault::Kind;
    using C = vdev::DeviceCommand;
    QTest::addColumn<bool>("writeFails");
    QTest::addColumn<bool>("removeFails");
    QTest::addColumn<bool>("overwriteFails");
    QTest::addColumn<vdev::Fault>("deviceFault");
    QTest::addColumn<QString>("startBoxText"); // as the update starts
    QTest::addColumn<QString>("boxText");      // at its end
    QTest::addColumn<QStringList>("details");  // after the failure line
    QTest::addColumn<QString>("status");       // beneath the box

    const vdev::Fault none = fault(K::Delay, C::Restart, 0); // occurrence 0: no fault
    const QString failedAfterStart =
        QStringLiteral("The device is left in update mode. Run the updater again with --reinstall to "
                       "finish the update.");
    const QString notRecorded =
        QStringLiteral("Warning: this update cannot be recorded (refused by the test). If it is interrupted, "
                       "run the updater again with --reinstall.");
    // The one row with two boxes: the warning as the update starts, then the failure. The warning
    // comes back in the failure's details, between the failure line and the advice to use
    // --reinstall.
    QTest::newRow("not recorded, then the update failed")
        << true << false << false << fault(K::FailStatus, C::DataBlock, 40, 3) << notRecorded << kUpdateFailed
        << QStringList{notRecorded, failedAfterStart} << QString();
    // Said as the write starts, since a kill or a power cut would leave no box to say it.
    QTest::newRow("not recorded, then completed")
        << true << false << false << none << notRecorded << QString() << QStringList{} << QString();
    QTest::newRow("not removed after Completed!")
        << false << true << false << none << QString()
        << QStringLiteral("Warning: the record of this update cannot be removed (refused by the test). It is "
                          "marked as finished instead.")
        << QStringList{} << QStringLiteral("Completed!");
    // With the overwrite refused as well, the finished mark cannot be made either. The message
    // then gives two reasons in its brackets, one for the removal and one for the marking.
    QTest::newRow("neither removed nor marked after Completed!")
        << false << true << true << none << QString()
        << QStringLiteral(
               "Warning: the record of this update cannot be removed or marked as finished "
               "(refused by the test; refused by the test). Later updates on this computer write the "
               "whole firmware.")
        << QStringList{} << QStringLiteral("Completed!");
}

void TestUpdaterDlgFailures::journalProblems()
{
    QFETCH(bool, writeFails);
    QFETCH(bool, removeFails);
    QFETCH(bool, overwriteFails);
    QFETCH(vdev::Fault, deviceFault);
    QFETCH(QString, startBoxText);
    QFETCH(QString, boxText);
    QFETCH(QStringList, details);
    QFETCH(QString, status);

    QTemporaryDir journalFolder;
    QVERIFY(journalFolder.isValid());
    JournalFaultPlan plan;
    plan.write = writeFails;
    plan.remove = removeFails;
    plan.overwrite = overwriteFails;
    // Has to outlive the run, as does the folder it points to. Both are declared before the run
    // and so are destroyed after it.
    const JournalFaults faults(journalFolder.path(), plan);
    vdev::DeviceSettings settings;
    if (deviceFault.occurrence > 0)
        settings.faults.push_back(deviceFault);
    UpdaterRun run(true, settings);
    // Rows that complete have no failure to end them, so the test closes the window itself once
    // the restart's version reply is in. later() puts this off until after the callback.
    run.onDone = [&](bool error, int reqId) {
        if (!error && reqId == eCmd_VersionNumber && run.engine().task == eTask_Restart)
            run.later([&] { run.window().close(); });
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    // A copy, so that the start box can be taken off the front. The box at the end is then
    // boxes[0] whether or not a start box came first.
    QVector<BoxSeen> boxes = run.boxes;
    QCOMPARE(boxes.size(), int(!startBoxText.isEmpty()) + int(!boxText.isEmpty()));
    if (!startBoxText.isEmpty()) {
        const BoxSeen start = boxes.takeFirst();
        QCOMPARE(start.text, startBoxText);
        QCOMPARE(start.icon, QMessageBox::Warning);
        QCOMPARE(start.detailedText, QString());
    }
    // A row without a box at the end stops here, so its details and status columns are not
    // compared.
    if (boxText.isEmpty())
        return;
    const BoxSeen& box = boxes[0];
    QCOMPARE(box.text, boxText);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.window.status, status);
    // Splitting an empty text would otherwise give one empty string, which would not equal the
    // empty list that rows without details expect.
    QStringList seen = box.detailedText.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!details.isEmpty()) {
        // takeFirst() both checks the failure line and removes it, so three lines leave two to
        // compare with details. The test for an empty list has to come first, since takeFirst()
        // needs an element.
        QVERIFY2(!seen.isEmpty() && seen.takeFirst().contains(QStringLiteral(": ")),
                 qPrintable(box.detailedText));
    }
    QCOMPARE(seen, details);
}

QTEST_MAIN(TestUpdaterDlgFailures)
#include "tst_updaterdlgfailures.moc"
