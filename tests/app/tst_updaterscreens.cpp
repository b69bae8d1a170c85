// Pictures of the updater window in its states, for people to look at: Checking, Ready,
// Updating (with the current row blinked off), Completed and a failure with its message box,
// at the display's resolution (screenshots/dpiN/). At each state no widget may be shown
// smaller than it needs: at 150 % or 200 % a caption cut off or a row squeezed shows here.
#include "commandmanager.h"
#include "highdpipolicy.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QApplication>
#include <QDir>
#include <QResource>
#include <QScreen>
#include <QtTest>

namespace {

// What a widget needs in one direction, as its layout counts it: its size hint, or where its
// policy lets the layout shrink it, the least size set on it or else its minimum size hint.
int needed(int hint, int minimumSet, int minimumHint, QSizePolicy::Policy policy)
{
    if (!(policy & QSizePolicy::ShrinkFlag))
        return hint;
    return minimumSet > 0 ? minimumSet : qMax(minimumHint, 0);
}

// Every shown widget of `top`, itself included, that is smaller than it needs.
QStringList clippedWidgets(QWidget* top)
{
    QList<QWidget*> widgets = top->findChildren<QWidget*>();
    widgets.prepend(top);
    QStringList clipped;
    for (const QWidget* widget : qAsConst(widgets)) {
        const QSize hint = widget->sizeHint();
        if (!widget->isVisible() || !hint.isValid())
            continue;
        const QSize minimumHint = widget->minimumSizeHint();
        const QSizePolicy policy = widget->sizePolicy();
        const QSize need(
            needed(hint.width(), widget->minimumWidth(), minimumHint.width(), policy.horizontalPolicy()),
            needed(hint.height(), widget->minimumHeight(), minimumHint.height(), policy.verticalPolicy()));
        if (widget->width() < need.width() || widget->height() < need.height()) {
            const QString name = widget->objectName().isEmpty()
                                     ? QString::fromLatin1(widget->metaObject()->className())
                                     : widget->objectName();
            clipped.append(QStringLiteral("%1: %2x%3, needs %4x%5")
                               .arg(name)
                               .arg(widget->width())
                               .arg(widget->height())
                               .arg(need.width())
                               .arg(need.height()));
        }
    }
    return clipped;
}

// The display's dots per inch as Windows' settings count them: 96 at 100 %, 144 at 150 %.
int displayDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio());
}

} // namespace

class TestUpdaterScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { clipped.clear(); }
    void successfulRun();
    void failedRun();

private:
    // Saves the picture and notes every clipped widget under the picture's name.
    bool save(QWidget* widget, const QString& name);
    QDir folder;
    QStringList clipped;
};

void TestUpdaterScreens::initTestCase()
{
    QVERIFY(QResource::registerResource(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
    folder.setPath(QStringLiteral(VQN_SCREENSHOT_DIR "/dpi%1").arg(displayDpi()));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    qInfo("%d DPI, device pixel ratio %g, font %s", displayDpi(), qApp->devicePixelRatio(),
          qPrintable(QFontInfo(QApplication::font()).family()));
}

bool TestUpdaterScreens::save(QWidget* widget, const QString& name)
{
    for (const QString& found : clippedWidgets(widget))
        clipped.append(name + QStringLiteral(": ") + found);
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
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
#ifdef _WIN32
    // Windows' dialog font (Tahoma, which the Wine prefix of the tests has too) fits the form
    // at every scale, whatever the theme draws.
    QCOMPARE(readySize, QSize(390, 208));
#endif
    // The form's size, unless the fonts of the system need more room for a row (Linux's are a
    // little taller): then just that much.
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
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
}

// Not QTEST_MAIN: it would fix the fonts at 96 DPI whatever the display, and the program's own
// scaling must be in place before the application object exists, as in the program.
int main(int argc, char** argv)
{
    applyHighDpiPolicy();
    QApplication application(argc, argv);
    TestUpdaterScreens test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_updaterscreens.moc"
