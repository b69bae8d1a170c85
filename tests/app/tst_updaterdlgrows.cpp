// The updater window's three version rows: which device and file areas each row shows, in
// which case and order, and the blink of the row whose area is being written.
#include "commandmanager.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QtTest>

// Checks the three version rows by running the window against a simulated device and taking
// WindowState snapshots from the harness callbacks. blink() triggers the blink slot by hand, once
// while the window is ready and once during writing, and compares the rows before and after.
// versionRows() feeds in device versions and changed file areas, then compares captions and values
// as they stand when the version request ends. In both tests the snapshots are made while run() is
// active and compared after it returns.
class TestUpdaterDlgRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void blink();
    void versionRows_data();
    void versionRows();
};

void TestUpdaterDlgRows::initTestCase()
{
    QVERIFY(registerUpdateData(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
}

void TestUpdaterDlgRows::blink()
{
    UpdaterRun run(false, vdev::DeviceSettings());
    WindowState readyBefore, readyAfter, beforeTick, afterTick, rebooting;
    // Starts at -1, so the comparison with 0 below also fails if the check was never reached.
    int blinkLinesAtReady = -1;
    bool ticked = false;
    auto blinkLines = [&] { return run.log.countStartingWith(QStringLiteral("blink ")); };
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        if (run.engine().task == eTask_Check) {
            // No area is being written: a tick changes nothing.
            readyBefore = run.state();
            // Called by name through the meta-object. Window and test share a thread, so the slot
            // has run by the time the next snapshot is made.
            QMetaObject::invokeMethod(&run.window(), "blink");
            readyAfter = run.state();
            blinkLinesAtReady = blinkLines();
            run.later([&] { run.clickStart(); });
        }
        if (run.engine().task == eTask_Restart)
            run.later([&] { run.window().close(); });
    };
    run.onProgress = [&](int) {
        if (ticked)
            return;
        // Only the first progress report is used; later ones would overwrite the pair of
        // snapshots.
        ticked = true;
        // Leaves the row of the first area in the state one tick gives it.
        beforeTick = run.state();
        QMetaObject::invokeMethod(&run.window(), "blink");
        afterTick = run.state();
    };
    run.onRequest = [&](int cmdId) {
        // Taken when the restart is requested, after the writing and before the device answers
        // again.
        if (cmdId == eCmd_Restart)
            rebooting = run.state();
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(blinkLinesAtReady, 0);
    for (int r = 0; r < 3; ++r)
        QCOMPARE(readyAfter.valueShown[r], readyBefore.valueShown[r]);

    QVERIFY(ticked);
    // Index 1 is the Main row. One tick must flip it, whichever way it stood before, and leave
    // rows 0 and 2 alone.
    QCOMPARE(afterTick.valueShown[1], !beforeTick.valueShown[1]); // every area of the file is on the Main row
    QCOMPARE(afterTick.valueShown[0], beforeTick.valueShown[0]);
    QCOMPARE(afterTick.valueShown[2], beforeTick.valueShown[2]);
    QVERIFY(run.log.count(QStringLiteral("blink 0")) >= 1);

    // The blink stopped with every value label shown.
    for (int r = 0; r < 3; ++r)
        QVERIFY(rebooting.valueShown[r]);
}

void TestUpdaterDlgRows::versionRows_data()
{
    QTest::addColumn<QStringList>("device");       // NAME=VERSION, in the device's order
    QTest::addColumn<QStringList>("fileNames");    // area names of the update data, if changed
    QTest::addColumn<QStringList>("fileVersions"); // area versions of the update data, if changed
    QTest::addColumn<QStringList>("rows");         // caption|value per row; empty: hidden
    QTest::addColumn<bool>("upToDate");

    // An empty list, which makes versionRows() leave the loaded names or versions as they are.
    const QStringList same;
    QTest::newRow("default") << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same << same
                             << QStringList{"Boot|: V1.00", "Main|: V1.05 -> V1.50", "Sub|: V1.00"} << false;
    // The rows are found without regard to case, but an area of the file is matched to the
    // device's name exactly. "main" therefore fills the Main row and still gets no update.
    QTest::newRow("device names in lower case")
        << QStringList{"boot=V1.00", "main=V1.05", "dice=V1.00"} << same << same
        << QStringList{"Boot|: V1.00", "Main|: V1.05", "Sub|: V1.00"} << true;
    // A name that belongs to no row leaves that row hidden and does not disturb the others.
    QTest::newRow("unknown device names") << QStringList{"FOO=V9.99", "MAIN=V1.05", "SUBX=V1.00"} << same
                                          << same << QStringList{"", "Main|: V1.05 -> V1.50", ""} << false;
    QTest::newRow("device order") << QStringList{"DICE=V1.02", "MAIN=V1.05", "BOOT=V1.01"} << same << same
                                  << QStringList{"Boot|: V1.01", "Main|: V1.05 -> V1.50", "Sub|: V1.02"}
                                  << false;
    QTest::newRow("empty device version")
        << QStringList{"BOOT=V1.00", "MAIN=", "DICE=V1.00"} << same << same
        << QStringList{"Boot|: V1.00", "Main|:  -> V1.50", "Sub|: V1.00"} << false;
    QTest::newRow("no device entries") << QStringList{} << same << same << QStringList{"", "", ""} << true;
    // All four areas belong to Main and differ from V1.05, so the row shows the last one, V1.53.
    QTest::newRow("several file areas on one row")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same
        << QStringList{"V1.50", "V1.51", "V1.52", "V1.53"}
        << QStringList{"Boot|: V1.00", "Main|: V1.05 -> V1.53", "Sub|: V1.00"} << false;
    // Only the second area differs from the device's V1.05. The later areas equal it and do not
    // replace V1.50 in the row.
    QTest::newRow("only selected file areas count")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same
        << QStringList{"V1.05", "V1.50", "V1.05", "V1.05"}
        << QStringList{"Boot|: V1.00", "Main|: V1.05 -> V1.50", "Sub|: V1.00"} << false;
    // An area with an empty version is not offered as an update, so the device counts as up to
    // date.
    QTest::newRow("empty file versions")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same << QStringList{"", "", "", ""}
        << QStringList{"Boot|: V1.00", "Main|: V1.05", "Sub|: V1.00"} << true;
    QTest::newRow("file areas on every row")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00", "XTRA=V1.00"}
        << QStringList{"BOOT", "MAIN", "DICE", "XTRA"} << same
        << QStringList{"Boot|: V1.00 -> V1.50", "Main|: V1.05 -> V1.50", "Sub|: V1.00 -> V1.50"} << false;
    // Rows ignore case while names must match exactly: "Boot" and "main" are spelled alike on both
    // sides and are updated. The extra file area "MAIN" has no device entry of that spelling.
    QTest::newRow("file names in any case")
        << QStringList{"Boot=V1.00", "main=V1.05", "DICE=V1.00"}
        << QStringList{"Boot", "main", "DICE", "MAIN"} << same
        << QStringList{"Boot|: V1.00 -> V1.50", "Main|: V1.05 -> V1.50", "Sub|: V1.00 -> V1.50"} << false;
}

void TestUpdaterDlgRows::versionRows()
{
    QFETCH(QStringList, device);
    QFETCH(QStringList, fileNames);
    QFETCH(QStringList, fileVersions);
    QFETCH(QStringList, rows);
    QFETCH(bool, upToDate);

    UpdaterRun run(false, deviceReporting(device));
    WindowState checked;
    bool reached = false;
    run.onDone = [&](bool error, int reqId) {
        if (error || run.engine().task != eTask_Check)
            return;
        // Other update data, in the engine's loaded model, before the version request.
        if (reqId == eCmd_PortSearch) {
            // A reference into the engine's own data. The change has to be made when the port
            // search ends, because the versions are compared after the request that follows.
            auto& areas = run.engine().updateFile.fileData.areas;
            for (int a = 0; a < int(areas.size()); ++a) {
                // Lists may be shorter than the areas, and areas past the end of a list keep their
                // loaded value. With an empty list nothing changes.
                if (a < fileNames.size())
                    areas[a]->areaName = fileNames[a];
                if (a < fileVersions.size())
                    areas[a]->version = fileVersions[a];
            }
        }
        if (reqId == eCmd_VersionNumber) {
            reached = true;
            checked = run.state();
            // With an update on offer the window stays open and has to be closed here. When up to
            // date, the test leaves the closing to the window once its box is answered.
            if (!upToDate)
                run.later([&] { run.window().close(); });
        }
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(reached);
    for (int r = 0; r < 3; ++r) {
        // "Main|: V1.05 -> V1.50" becomes "Main" and ": V1.05 -> V1.50". An empty row gives a
        // single empty part, so the second part is read only if the row is shown.
        const QStringList expected = rows[r].split(QLatin1Char('|'));
        const bool shown = !rows[r].isEmpty();
        QCOMPARE(checked.captionShown[r], shown);
        QCOMPARE(checked.values[r], shown ? expected[1] : QString());
        // The caption of a hidden row is not compared; its value must be empty.
        if (shown)
            QCOMPARE(checked.captions[r], expected[0]);
    }
    if (upToDate) {
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, kLatestInstalled);
    } else {
        QVERIFY(run.boxes.isEmpty());
        QVERIFY(checked.startEnabled);
    }
    // Holds for both outcomes, with or without the box.
    QVERIFY(!run.windowOpen());
}

QTEST_MAIN(TestUpdaterDlgRows)
#include "tst_updaterdlgrows.moc"
