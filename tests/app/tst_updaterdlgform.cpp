// The updater window's form as the user meets it: every widget with its text and size policy,
// the rows of the layout, the tab order, the state as constructed, and the About box, when
// the window is ready and while it updates.
#include "commandmanager.h"
#include "journalsandbox.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

// Builds the updater window and compares it with the values written out here, so that a change to
// the form shows up as a failing test. The two form tests construct an UpdaterDlg directly and
// look its children up by object name, without talking to a device. The About box test needs a
// running window, so it drives an UpdaterRun against a simulated device: callbacks set before
// run() click the buttons and decide when a box may be answered, and the results are compared
// after run() returns. The update data must be registered before any of these windows is built,
// which initTestCase does.
class TestUpdaterDlgForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void formWidgets_data();
    void formWidgets();
    void form();
    void aboutBox_data();
    void aboutBox();

private:
    JournalSandbox journal; // the windows here only check; none reads the user's journal
};

void TestUpdaterDlgForm::initTestCase()
{
    // A failure here makes QtTest skip all the test functions, so none of them runs on missing
    // update data. The path comes in as a macro because QStringLiteral needs a literal at compile
    // time.
    QVERIFY(registerUpdateData(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
}

void TestUpdaterDlgForm::formWidgets_data()
{
    // The row's tag is the object name that formWidgets() searches for, so it must match the form
    // exactly. The policies travel as int because a plain int needs no metatype registration and
    // prints readably on a mismatch.
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");

    QTest::newRow("label") << "QLabel"
                           << "Firmware Version" << int(QSizePolicy::Preferred) << int(QSizePolicy::Fixed);
    QTest::newRow("aboutButton") << "QPushButton"
                                 << "About..." << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed);
    QTest::newRow("label_ver1") << "QLabel"
                                << "Boot" << int(QSizePolicy::Maximum) << int(QSizePolicy::Preferred);
    QTest::newRow("label_ver2") << "QLabel"
                                << "Main" << int(QSizePolicy::Maximum) << int(QSizePolicy::Preferred);
    QTest::newRow("label_ver3") << "QLabel"
                                << "Sub" << int(QSizePolicy::Maximum) << int(QSizePolicy::Preferred);
    QTest::newRow("label_ver1_2") << "QLabel"
                                  << "" << int(QSizePolicy::Expanding) << int(QSizePolicy::Preferred);
    QTest::newRow("label_ver2_2") << "QLabel"
                                  << "" << int(QSizePolicy::Expanding) << int(QSizePolicy::Preferred);
    QTest::newRow("label_ver3_2") << "QLabel"
                                  << "" << int(QSizePolicy::Expanding) << int(QSizePolicy::Preferred);
    QTest::newRow("label_5") << "QLabel"
                             << "Status" << int(QSizePolicy::Preferred) << int(QSizePolicy::Preferred);
    QTest::newRow("label_status") << "QLabel"
                                  << "" << int(QSizePolicy::Preferred) << int(QSizePolicy::Preferred);
    // The empty text only fills the column: formWidgets() compares text for labels and push
    // buttons, and a progress bar is neither.
    QTest::newRow("progressBar") << "QProgressBar"
                                 << "" << int(QSizePolicy::Expanding) << int(QSizePolicy::Fixed);
    QTest::newRow("pushButton_start") << "QPushButton"
                                      << "Start" << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed);
}

void TestUpdaterDlgForm::formWidgets()
{
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    // Each data row gets a freshly constructed window, so the texts compared are those from before
    // any check or update.
    UpdaterDlg dlg(false, testTiming());
    auto* w = dlg.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    // Stops the row when no widget has that name; the lines below would otherwise dereference
    // null.
    QVERIFY(w);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    // The widget must sit directly on the dialog: findChild searches recursively and would also
    // accept one nested in a frame or group box.
    QCOMPARE(w->parentWidget(), &dlg);
    // The class name was compared above, so the casts here and below only choose how to read the
    // text; for the progress bar both give null.
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(label->text(), text);
    if (auto* button = qobject_cast<QPushButton*>(w))
        QCOMPARE(button->text(), text);
    QCOMPARE(int(w->sizePolicy().horizontalPolicy()), horizontal);
    QCOMPARE(int(w->sizePolicy().verticalPolicy()), vertical);
}

void TestUpdaterDlgForm::form()
{
    UpdaterDlg dlg(false, testTiming());
    QCOMPARE(dlg.objectName(), QStringLiteral("UpdaterDlg"));
    QCOMPARE(dlg.size(), QSize(390, 208));
    QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
    QCOMPARE(dlg.windowTitle(), kTitle);
    QVERIFY(!(dlg.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(!dlg.windowIcon().isNull());

    // The four rows, top to bottom.
    auto* vertical = dlg.findChild<QVBoxLayout*>(QStringLiteral("verticalLayout"));
    QVERIFY(vertical);
    // The layout found by name must also be the one the dialog uses, or the row checks below would
    // describe a layout that has no effect.
    QCOMPARE(vertical, dlg.layout());
    // The exact count comes first because itemAt() returns null past the end, and the loop below
    // dereferences what it returns.
    QCOMPARE(vertical->count(), 4);
    const char* rows[] = {"horizontalLayout_2", "gridLayout", "formLayout_2", "horizontalLayout"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(vertical->itemAt(i)->layout()->objectName(), QString::fromLatin1(rows[i]));

    // True only if the item exists, is a spacer and has this size hint and both policies. It
    // returns a bool rather than using QVERIFY inside, so a failure is reported at the calling
    // line and ends the test function itself.
    auto spacerIs = [](QLayoutItem* item, QSize size, QSizePolicy::Policy h, QSizePolicy::Policy v) {
        QSpacerItem* spacer = item ? item->spacerItem() : nullptr;
        return spacer && spacer->sizeHint() == size && spacer->sizePolicy().horizontalPolicy() == h &&
               spacer->sizePolicy().verticalPolicy() == v;
    };
    auto* row1 = dlg.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout_2"));
    QCOMPARE(row1->count(), 3);
    QCOMPARE(row1->itemAt(0)->widget()->objectName(), QStringLiteral("label"));
    QVERIFY(spacerIs(row1->itemAt(1), QSize(68, 20), QSizePolicy::Fixed, QSizePolicy::Minimum));
    QCOMPARE(row1->itemAt(2)->widget()->objectName(), QStringLiteral("aboutButton"));

    auto* grid = dlg.findChild<QGridLayout*>(QStringLiteral("gridLayout"));
    QCOMPARE(grid->rowCount(), 3);
    QCOMPARE(grid->columnCount(), 3);
    // Each row is an indent, a caption and a value. For r = 0 that is a spacer, label_ver1 and
    // label_ver1_2; for r = 2 it is a spacer, label_ver3 and label_ver3_2.
    for (int r = 0; r < 3; ++r) {
        QVERIFY(
            spacerIs(grid->itemAtPosition(r, 0), QSize(40, 20), QSizePolicy::Fixed, QSizePolicy::Minimum));
        QCOMPARE(grid->itemAtPosition(r, 1)->widget()->objectName(),
                 QStringLiteral("label_ver%1").arg(r + 1));
        auto* value = qobject_cast<QLabel*>(grid->itemAtPosition(r, 2)->widget());
        QCOMPARE(value->objectName(), QStringLiteral("label_ver%1_2").arg(r + 1));
        QCOMPARE(value->font().weight(), int(QFont::Bold));
    }

    auto* formLayout = dlg.findChild<QFormLayout*>(QStringLiteral("formLayout_2"));
    QCOMPARE(formLayout->fieldGrowthPolicy(), QFormLayout::AllNonFixedFieldsGrow);
    QCOMPARE(formLayout->itemAt(0, QFormLayout::LabelRole)->widget()->objectName(),
             QStringLiteral("label_5"));
    QCOMPARE(formLayout->itemAt(0, QFormLayout::FieldRole)->widget()->objectName(),
             QStringLiteral("label_status"));
    // The label cell of the second row holds a spacer instead of a caption, which leaves the
    // progress bar in the field column under the status text.
    QVERIFY(spacerIs(formLayout->itemAt(1, QFormLayout::LabelRole), QSize(40, 20), QSizePolicy::Expanding,
                     QSizePolicy::Minimum));
    QCOMPARE(formLayout->itemAt(1, QFormLayout::FieldRole)->widget()->objectName(),
             QStringLiteral("progressBar"));

    auto* row4 = dlg.findChild<QHBoxLayout*>(QStringLiteral("horizontalLayout"));
    QCOMPARE(row4->count(), 2);
    QVERIFY(spacerIs(row4->itemAt(0), QSize(118, 20), QSizePolicy::Expanding, QSizePolicy::Minimum));
    QCOMPARE(row4->itemAt(1)->widget()->objectName(), QStringLiteral("pushButton_start"));

    auto* status = dlg.findChild<QLabel*>(QStringLiteral("label_status"));
    QCOMPARE(status->frameShape(), QFrame::Panel);
    QCOMPARE(status->frameShadow(), QFrame::Sunken);
    QCOMPARE(status->lineWidth(), 2);
    QCOMPARE(status->midLineWidth(), 0);
    auto* bar = dlg.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(bar->format(), QString());

    auto* start = dlg.findChild<QPushButton*>(QStringLiteral("pushButton_start"));
    auto* about = dlg.findChild<QPushButton*>(QStringLiteral("aboutButton"));
    // Tab goes from Start to About and back; nothing else in the window takes the focus.
    auto nextTabStop = [](QWidget* from) {
        // Walks the focus chain, which also contains widgets that take no focus, such as labels,
        // until one accepts Tab. Coming back to the starting widget ends the loop, so a window
        // with a single tab stop returns that stop and the comparison fails instead of hanging.
        // Only the focus policy counts here, so Start is found although it is still disabled.
        QWidget* w = from->nextInFocusChain();
        while (w != from && !(w->focusPolicy() & Qt::TabFocus))
            w = w->nextInFocusChain();
        return w;
    };
    QCOMPARE(nextTabStop(start), static_cast<QWidget*>(about));
    QCOMPARE(nextTabStop(about), static_cast<QWidget*>(start));

    // The Checking state, as constructed.
    QVERIFY(!start->isEnabled());
    QVERIFY(about->isEnabled());
    // In a window that is not on screen isVisible() is false for every child; isHidden() tells
    // whether the label itself was hidden.
    for (int r = 1; r <= 3; ++r)
        QVERIFY(dlg.findChild<QLabel*>(QStringLiteral("label_ver%1").arg(r))->isHidden());
}

void TestUpdaterDlgForm::aboutBox_data()
{
    QTest::addColumn<bool>("duringUpdate");
    QTest::newRow("ready") << false;
    QTest::newRow("during the update") << true;
}

void TestUpdaterDlgForm::aboutBox()
{
    QFETCH(bool, duringUpdate);
    // The first argument is false, so the update does not start by itself and the callbacks below
    // have to press Start.
    UpdaterRun run(false, vdev::DeviceSettings());
    bool aboutOpened = false;
    // The version request ends once after the check and again after the device has restarted; the
    // engine's task tells the two apart. In the "ready" row the check queues the About click and
    // then the close. In the other row it queues Start, and the close waits for the restart.
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        if (run.engine().task == eTask_Check)
            run.later([&] { duringUpdate ? run.clickStart() : run.clickAbout(); });
        if (run.engine().task == eTask_Restart || !duringUpdate)
            run.later([&] { run.window().close(); });
    };
    run.onProgress = [&](int) {
        // Progress is reported many times during an update; the flag lets only the first report
        // open the box.
        if (duringUpdate && !aboutOpened) {
            aboutOpened = true;
            run.later([&] { run.clickAbout(); });
        }
    };
    // Held open during the update until the update has completed beneath it.
    run.answerNow = [&](const QMessageBox&) {
        return !duringUpdate || run.state().status == QLatin1String("Completed!");
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    // Exactly one box also means that neither an error nor an "up to date" message came up, and it
    // makes first() valid on the next line.
    QCOMPARE(run.boxes.size(), 1);
    const BoxSeen& about = run.boxes.first();
    QCOMPARE(about.title, QStringLiteral("About VQ-N Firmware Updater"));
    QCOMPARE(about.text,
             QStringLiteral("VQ-N Firmware Updater Version 1.0.4\n\nCopyright (C) 2026 VQ-N Firmware "
                            "Updater developers.\n\n All rights reserved."));
    QCOMPARE(about.buttonCount, 1);
    QVERIFY(about.parentIsWindow);
    QVERIFY(!about.pixmapSize.isEmpty());
    // An upper bound on both sides, not an exact size; the check above rules out an empty picture.
    QVERIFY(about.pixmapSize.width() <= 64 && about.pixmapSize.height() <= 64);
    // Shows that the update ran to its end while the box was open on top of the window.
    if (duringUpdate)
        QCOMPARE(run.state().status, QStringLiteral("Completed!"));
    QVERIFY(!run.windowOpen());
}

QTEST_MAIN(TestUpdaterDlgForm)
#include "tst_updaterdlgform.moc"
