// Closing the updater window by close(), Escape and the title bar: allowed in every phase but
// the update, where a box asks the user to wait; and an update that ends while that box is
// still open.
#include "commandmanager.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QCloseEvent>
#include <QWindow>
#include <QtTest>

namespace {

// closeGuard expects this text in its box, and updateEndsWhileWaitBoxOpen uses it to pick which
// box to hold open, so it must match the window's message exactly.
const QString kWait = QStringLiteral("Please wait until the update process is complete.");

// Anything other than the first two names falls through to the title bar, so a misspelt name in a
// row would not be reported.
void closeTheWindow(UpdaterRun& run, const QString& how)
{
    UpdaterDlg& dlg = run.window();
    if (how == QLatin1String("close()"))
        dlg.close();
    else if (how == QLatin1String("Escape"))
        QTest::keyClick(&dlg, Qt::Key_Escape);
    else {
        // The title-bar button and Alt+F4 reach the window as a close event on its QWindow.
        QCloseEvent request;
        // sendEvent delivers at once, so the event may live on the stack and the window has
        // answered on return. windowHandle() is null before a native window exists, so the window
        // must have been shown by now.
        QCoreApplication::sendEvent(dlg.windowHandle(), &request);
    }
}

} // namespace

class TestUpdaterDlgClose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void closeGuard_data();
    void closeGuard();
    void updateEndsWhileWaitBoxOpen_data();
    void updateEndsWhileWaitBoxOpen();
};

void TestUpdaterDlgClose::initTestCase()
{
    QVERIFY(registerUpdateData(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
}

void TestUpdaterDlgClose::closeGuard_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("refused");
    const char* ways[] = {"close()", "Escape", "title bar"};
    for (const char* how : ways) {
        QTest::addRow("checking, %s", how) << "checking" << how << false;
        QTest::addRow("ready, %s", how) << "ready" << how << false;
        QTest::addRow("updating, %s", how) << "updating" << how << true;
        QTest::addRow("completed, %s", how) << "completed" << how << false;
    }
}

void TestUpdaterDlgClose::closeGuard()
{
    QFETCH(QString, phase);
    QFETCH(QString, how);
    QFETCH(bool, refused);

    UpdaterRun run(false, vdev::DeviceSettings());
    bool tried = false;
    bool openAfterRefusal = false;
    // Looks at the window straight after the attempt. By the end of the run it is closed in every
    // row, so only this early look shows whether it stayed open when the close was tried.
    auto tryToClose = [&] {
        tried = true;
        closeTheWindow(run, how);
        openAfterRefusal = run.windowOpen();
    };
    // Steers the run by the engine's replies. In an updating row the version reply of the check
    // presses Start, progress value 1 tries the close, and the version reply of the restart
    // presses the button again to end the window.
    run.onDone = [&](bool error, int reqId) {
        if (error)
            return;
        if (phase == QLatin1String("checking") && reqId == eCmd_PortSearch &&
            run.engine().task == eTask_Check)
            tryToClose(); // before the version request goes out
        if (reqId != eCmd_VersionNumber)
            return;
        // The branches are two different lambda types, which ?: cannot combine. Naming
        // std::function on one side lets the other convert to it.
        if (run.engine().task == eTask_Check)
            run.later(phase == QLatin1String("ready") ? std::function<void()>(tryToClose)
                                                      : [&] { run.clickStart(); });
        if (run.engine().task == eTask_Restart)
            run.later(phase == QLatin1String("completed") ? std::function<void()>(tryToClose)
                                                          : [&] { run.clickStart(); });
    };
    run.onProgress = [&](int value) {
        if (phase == QLatin1String("updating") && value == 1)
            run.later(tryToClose);
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    // openAfterRefusal starts out false and accepted rows expect no box, so without this check a
    // phase that never came could pass as an accepted close.
    QVERIFY(tried);
    QVERIFY(!run.windowOpen());
    if (refused) {
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, kWait);
        QCOMPARE(run.boxes[0].title, kTitle);
        QCOMPARE(run.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(run.boxes[0].buttonCount, 1);
        QVERIFY(run.boxes[0].parentIsWindow);
        QVERIFY(openAfterRefusal);
        // The update went on to the end; Close ended it.
        QCOMPARE(run.state().status, QStringLiteral("Completed!"));
    } else {
        QVERIFY(run.boxes.isEmpty());
        QVERIFY(!openAfterRefusal);
    }
    if (phase == QLatin1String("checking") || phase == QLatin1String("ready"))
        QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 0);
}

void TestUpdaterDlgClose::updateEndsWhileWaitBoxOpen_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("fails");
    const char* ways[] = {"close()", "Escape", "title bar"};
    for (const char* how : ways) {
        QTest::addRow("completed, %s", how) << how << false;
        QTest::addRow("failed, %s", how) << how << true;
    }
}

void TestUpdaterDlgClose::updateEndsWhileWaitBoxOpen()
{
    QFETCH(QString, how);
    QFETCH(bool, fails);

    vdev::DeviceSettings settings;
    // The wait box is asked for at progress value 1 and has to be the first box, so the refusals
    // start late, at the 200th DataBlock command.
    if (fails)
        settings.faults.push_back(
            fault(vdev::Fault::Kind::FailStatus, vdev::DeviceCommand::DataBlock, 200, 3));
    UpdaterRun run(true, settings);
    run.onProgress = [&](int value) {
        if (value == 1)
            run.later([&] { closeTheWindow(run, how); });
    };
    // The wait box stays open until the update is over; other boxes are answered at once.
    run.answerNow = [&](const QMessageBox& box) {
        if (box.text() != kWait)
            return true;
        // A failed update never reaches Completed!, so there it is the failure box, the second in
        // the list, that releases the wait box.
        return run.state().status == QLatin1String("Completed!") || run.boxes.size() > 1;
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(!run.windowOpen());
    QVERIFY(!run.boxes.isEmpty());
    QCOMPARE(run.boxes[0].text, kWait);
    if (fails) {
        QCOMPARE(run.boxes.size(), 2);
        QCOMPARE(run.boxes[1].text, kUpdateFailed);
    } else {
        // Nobody pressed Close: dismissing the wait box closed the completed window.
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.state().status, QStringLiteral("Completed!"));
        QCOMPARE(run.state().startText, QStringLiteral("Close"));
    }
}

// The Q_OBJECT class sits in a .cpp file, so its moc output has to be included below or the
// meta-object would be missing at link time.
QTEST_MAIN(TestUpdaterDlgClose)
#include "tst_updaterdlgclose.moc"
