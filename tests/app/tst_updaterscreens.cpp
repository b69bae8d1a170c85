// Pictures of the updater window in its states, for people to look at: Checking, Ready,
// Updating (with the current row blinked off), Completed and a failure with its message box.
#include "commandmanager.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QApplication>
#include <QDir>
#include <QResource>
#include <QtTest>

class TestUpdaterScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void successfulRun();
    void failedRun();

private:
    bool save(QWidget* widget, const QString& name);
    QDir folder;
};

void TestUpdaterScreens::initTestCase()
{
    QVERIFY(QResource::registerResource(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
    folder.setPath(QStringLiteral(VQN_SCREENSHOT_DIR));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
}

bool TestUpdaterScreens::save(QWidget* widget, const QString& name)
{
    const QPixmap picture = widget->grab();
    return !picture.isNull() && picture.save(folder.filePath(name + QStringLiteral(".png")));
}

void TestUpdaterScreens::successfulRun()
{
    UpdaterRun run(false, vdev::DeviceSettings());
    QStringList saved;
    QSize readySize;
    QSize neededSize;
    auto shoot = [&](const QString& name) {
        if (save(&run.window(), name))
            saved.append(name);
    };
    run.onDone = [&](bool error, int reqId) {
        if (error)
            return;
        if (reqId == eCmd_PortSearch && run.engine().task == eTask_Check)
            shoot(QStringLiteral("1-checking"));
        if (reqId != eCmd_VersionNumber)
            return;
        if (run.engine().task == eTask_Check) {
            shoot(QStringLiteral("2-ready"));
            readySize = run.window().size();
            neededSize = run.window().minimumSizeHint();
            run.later([&] { run.clickStart(); });
        }
        if (run.engine().task == eTask_Restart) {
            shoot(QStringLiteral("5-completed"));
            run.later([&] { run.window().close(); });
        }
    };
    run.onProgress = [&](int value) {
        if (value == 100) {
            shoot(QStringLiteral("3-updating"));
            // One tick of the blink: the row being written is off.
            QMetaObject::invokeMethod(&run.window(), "blink");
            shoot(QStringLiteral("4-updating-blink"));
        }
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(saved, (QStringList{"1-checking", "2-ready", "3-updating", "4-updating-blink", "5-completed"}));
    // The form's size, unless the fonts of the system need more room for a row (Linux's fonts
    // are a little taller, Wine's wider): then just that much.
    QCOMPARE(readySize, neededSize.expandedTo(QSize(390, 208)));
}

void TestUpdaterScreens::failedRun()
{
    vdev::DeviceSettings settings;
    settings.faults.push_back({vdev::Fault::Kind::FailStatus, vdev::DeviceCommand::DataBlock, 300, 3, 0});
    UpdaterRun run(true, settings);
    bool saved = false;
    run.answerNow = [&](const QMessageBox&) {
        if (!saved) {
            saved = save(&run.window(), QStringLiteral("6-failed")) &&
                    save(QApplication::activeModalWidget(), QStringLiteral("6-failed-message"));
        }
        return true;
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(saved);
    QCOMPARE(run.boxes.size(), 1);
}

QTEST_MAIN(TestUpdaterScreens)
#include "tst_updaterscreens.moc"
