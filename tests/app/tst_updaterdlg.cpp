// The updater window driven end to end against the virtual device: its form, the check, the
// update with Start and with "-r", every way out, the close guard, the blink and the rows.
#include "commandmanager.h"
#include "damagedupdatedata.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QFile>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QWindow>
#include <QtTest>

// Qt Test keeps table cells as QVariant, so a type used in addColumn and QFETCH has to be declared
// as a metatype first. The macro must stand at global scope, before the first use of the type.
Q_DECLARE_METATYPE(vdev::Fault)
Q_DECLARE_METATYPE(UpdateDataDamage)

namespace {

// Both the window and its warning boxes carry this title. The About box has a title of its own.
const QString kTitle = QStringLiteral("VQ-N Firmware Updater");
// One text serves every failure in updateFailure_data, whichever command failed and in whichever
// phase.
const QString kUpdateFailed = QStringLiteral(
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.");
const QString kLatestInstalled = QStringLiteral("The latest firmware is already installed.");
const QString kWait = QStringLiteral("Please wait until the update process is complete.");
// The leading spaces are part of the text looked for in the log.
const QString kLogNotGood = QStringLiteral("         --- NG");

// The compiled-in update data: 4 areas named MAIN, version V1.50, 1,696 blocks in 106 sectors.
constexpr int kFileBlocks = 1696;
// The progress bar counts blocks and the flash counts sectors: 1,696 / 106 = 16 blocks to a
// sector. Both constants have to follow the update data when it is replaced.
constexpr int kFileSectors = 106;

// Occurrences are counted from 1 for each command, and count is how many in a row are hit:
// DataBlock, 40, 3 spoils the 40th block message and the two after it. Occurrence 0 stands for "no
// fault" in updateFailure_data.
vdev::Fault fault(vdev::Fault::Kind kind, vdev::DeviceCommand command, int occurrence, int count = 1)
{
    // Fields not set here keep the defaults of the struct.
    vdev::Fault f;
    f.kind = kind;
    f.command = command;
    f.occurrence = occurrence;
    f.count = count;
    return f;
}

// "NAME=VERSION" entries, in the order the device reports them.
vdev::DeviceSettings deviceReporting(const QStringList& entries)
{
    vdev::DeviceSettings settings;
    // Default settings already describe a device with versions. Without the clear, the entries
    // would be added to those instead of replacing them.
    settings.versions.clear();
    for (const QString& entry : entries) {
        // The split is at the first equals sign, so each entry needs one. "MAIN=" gives the name
        // MAIN with an empty version, which versionRows relies on.
        const int eq = entry.indexOf(QLatin1Char('='));
        settings.versions.push_back({entry.left(eq).toStdString(), entry.mid(eq + 1).toStdString()});
    }
    return settings;
}

// Builds the text of a version row from what the device reports now, so the check after an update
// follows the device and not a constant. Names match in any case. If a name is reported twice the
// last one counts, and with no match the result is empty, like the value of a hidden row.
QString expectedRowFromDevice(const vdev::VirtualDevice& device, const QString& key)
{
    QString text;
    for (const vdev::AreaVersion& v : device.reportedVersions()) {
        if (QString::fromStdString(v.name).compare(key, Qt::CaseInsensitive) == 0)
            text = QStringLiteral(": ") + QString::fromStdString(v.version);
    }
    return text;
}

// Counts the trace lines holding " > ", the mark of a message from the host. A result of 0 shows
// that the program left the device alone, even if its own request list were wrong.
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
    // Expects the normal bundle to be registered already. It is taken out before the replacement
    // goes in because both hold a file under the same path, and the lookup must be left with just
    // the damaged one.
    ResourceSwap(const QString& normal, const QString& replacement) : normal(normal), replacement(replacement)
    {
        // Unregistering reports false while an icon or file still refers to the bundle, but
        // takes it out of the lookup all the same.
        QResource::unregisterResource(normal);
        // A constructor cannot fail a test, so the result is kept for the caller to verify. If it
        // is false, the path has no update data at all until the destructor runs.
        swapped = QResource::registerResource(replacement);
    }
    // Puts the normal bundle back even when a failed QVERIFY leaves the test function early.
    // Otherwise the tests that follow would run on damaged data.
    ~ResourceSwap()
    {
        QResource::unregisterResource(replacement);
        QResource::registerResource(normal);
    }
    bool swapped = false;

private:
    QString normal;
    QString replacement;
};

// Tries one of the three ways to close the window. The names come from the "how" columns of the
// data tables, and a name other than the first two falls through to the title-bar case, so a
// misspelt one would not be noticed here.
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
        // sendEvent delivers at once and does not take ownership, so the event can live on the
        // stack. windowHandle() is null until the window has a native window, so this may only be
        // called once the window has been shown.
        QCoreApplication::sendEvent(dlg.windowHandle(), &request);
    }
}

} // namespace

// Most tests share one pattern. An UpdaterRun is set up, its callbacks press buttons and take
// WindowState snapshots while the update runs, and the comparisons follow once run() has returned.
// They are not made in the callbacks because a failing QVERIFY or QCOMPARE only returns from the
// function it stands in, which would be the lambda and not the test. Each run has its own virtual
// device, so the tests do not depend on each other's order.
class TestUpdaterDlg : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this once before the other slots, and runs none of them if it fails.
    void initTestCase();

    void formWidgets_data();
    void formWidgets();
    void form();
    void aboutBox_data();
    void aboutBox();

    void successfulUpdate_data();
    void successfulUpdate();
    void corruptUpdateData_data();
    void corruptUpdateData();
    void firstSearchFails_data();
    void firstSearchFails();
    void alreadyUpToDate_data();
    void alreadyUpToDate();
    void updateFailure_data();
    void updateFailure();

    void closeGuard_data();
    void closeGuard();
    void updateEndsWhileWaitBoxOpen_data();
    void updateEndsWhileWaitBoxOpen();

    void blink();
    void latestNoticeOnce();
    void outcomesThatChangeNothing_data();
    void outcomesThatChangeNothing();
    void versionRows_data();
    void versionRows();

private:
    // Path of the undamaged bundle. ResourceSwap needs the very same path to unregister it and to
    // put it back.
    QString updateDataRcc;
};

void TestUpdaterDlg::initTestCase()
{
    // The build passes the path in as a string literal.
    updateDataRcc = QStringLiteral(VQN_TEST_UPDATE_DATA_RCC);
    QVERIFY(QResource::registerResource(updateDataRcc));
    // Registering only proves that the bundle is readable. This proves that it holds the file
    // under the path the tests use.
    QVERIFY(QFile::exists(QStringLiteral(":/VQ-N_Z150.udf")));
}

// The row name is also the object name of the widget, which formWidgets looks up, so it cannot be
// reworded freely. Size policies are stored as int to avoid a metatype for the enum. The text of
// the progress bar row is not compared.
void TestUpdaterDlg::formWidgets_data()
{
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
    QTest::newRow("progressBar") << "QProgressBar"
                                 << "" << int(QSizePolicy::Expanding) << int(QSizePolicy::Fixed);
    QTest::newRow("pushButton_start") << "QPushButton"
                                      << "Start" << int(QSizePolicy::Fixed) << int(QSizePolicy::Fixed);
}

void TestUpdaterDlg::formWidgets()
{
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    // The dialog is only constructed and never shown, so these are the properties it has before
    // any check has begun.
    UpdaterDlg dlg(false, testTiming());
    auto* w = dlg.findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    // Compares the exact class. A qobject_cast would let a subclass through as well.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    // Layouts do not own widgets, so each widget has to be a direct child of the dialog, not of
    // some container in between.
    QCOMPARE(w->parentWidget(), &dlg);
    if (auto* label = qobject_cast<QLabel*>(w))
        QCOMPARE(label->text(), text);
    if (auto* button = qobject_cast<QPushButton*>(w))
        QCOMPARE(button->text(), text);
    QCOMPARE(int(w->sizePolicy().horizontalPolicy()), horizontal);
    QCOMPARE(int(w->sizePolicy().verticalPolicy()), vertical);
}

// Checks the static layout, the focus order and the state straight after construction, without
// showing the window. The sizes and spacer hints are exact, so a layout change has to be made here
// as well.
void TestUpdaterDlg::form()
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
    QCOMPARE(vertical, dlg.layout());
    // The count comes first because a failure ends the test here. The loop below can then take
    // items 0 to 3 without meeting a null one.
    QCOMPARE(vertical->count(), 4);
    const char* rows[] = {"horizontalLayout_2", "gridLayout", "formLayout_2", "horizontalLayout"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(vertical->itemAt(i)->layout()->objectName(), QString::fromLatin1(rows[i]));

    // Answers false for a missing item and for one that is not a spacer, so a changed layout shows
    // up as a failed QVERIFY and not as a crash.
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
    // Grid rows count from 0 while the label names count from 1: row 0 holds label_ver1 and
    // label_ver1_2.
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
    // The label cell beside the bar holds only a spacer, so the bar sits in the field column,
    // under the status label.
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
    // The default format of a QProgressBar is "%p%", so an empty one shows that it was cleared and
    // not merely hidden.
    QCOMPARE(bar->format(), QString());

    auto* start = dlg.findChild<QPushButton*>(QStringLiteral("pushButton_start"));
    auto* about = dlg.findChild<QPushButton*>(QStringLiteral("aboutButton"));
    // Tab goes from Start to About and back; nothing else in the window takes the focus.
    auto nextTabStop = [](QWidget* from) {
        // The focus chain is a ring through all widgets of the window, labels included, so those
        // that do not accept Tab are skipped. The walk stops when it is back at its start, so it
        // ends even if there is no other stop. Start is still disabled here, and a real Tab key
        // press would pass over it.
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
    // isHidden() is asked because the dialog was never shown. isVisible() would be false for every
    // child and prove nothing, while isHidden() tells that a label was hidden on purpose.
    for (int r = 1; r <= 3; ++r)
        QVERIFY(dlg.findChild<QLabel*>(QStringLiteral("label_ver%1").arg(r))->isHidden());
}

void TestUpdaterDlg::aboutBox_data()
{
    QTest::addColumn<bool>("duringUpdate");
    QTest::newRow("ready") << false;
    QTest::newRow("during the update") << true;
}

// Opens the About box either in the ready window or while blocks are being written. The second
// case shows that an open box does not hold up the update beneath it.
void TestUpdaterDlg::aboutBox()
{
    QFETCH(bool, duringUpdate);
    UpdaterRun run(false, vdev::DeviceSettings());
    // Progress is reported many times in an update. The flag lets only the first report open the
    // box.
    bool aboutOpened = false;
    run.onDone = [&](bool error, int reqId) {
        // Each phase ends with an answer to the version request, so this answer together with the
        // engine's task tells where the run stands: check, update or restart. Most tests below
        // steer by the same pair.
        if (error || reqId != eCmd_VersionNumber)
            return;
        if (run.engine().task == eTask_Check)
            run.later([&] { duringUpdate ? run.clickStart() : run.clickAbout(); });
        // In the "ready" row the close is queued from the same answer as the About click, right
        // after it. In the other row it waits for the version answer that ends the restart.
        if (run.engine().task == eTask_Restart || !duringUpdate)
            run.later([&] { run.window().close(); });
    };
    run.onProgress = [&](int) {
        if (duringUpdate && !aboutOpened) {
            aboutOpened = true;
            run.later([&] { run.clickAbout(); });
        }
    };
    // Held open during the update until the update has completed beneath it.
    run.answerNow = [&](const QMessageBox&) {
        // The predicate depends on the window's state, so the box is released only when
        // "Completed!" has appeared behind it. If the update stalled under the box, the box would
        // never be released and the watchdog would have to end the run.
        return !duringUpdate || run.state().status == QLatin1String("Completed!");
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.boxes.size(), 1);
    const BoxSeen& about = run.boxes.first();
    QCOMPARE(about.title, QStringLiteral("About VQ-N Firmware Updater"));
    QCOMPARE(about.text,
             QStringLiteral("VQ-N Firmware Updater Version 1.0.4\n\nCopyright (C) 2026 VQ-N Firmware "
                            "Updater developers.\n\n All rights reserved."));
    QCOMPARE(about.buttonCount, 1);
    QVERIFY(about.parentIsWindow);
    QVERIFY(!about.pixmapSize.isEmpty());
    // The picture may be smaller than 64 by 64 but not larger. The line before rules out a missing
    // one.
    QVERIFY(about.pixmapSize.width() <= 64 && about.pixmapSize.height() <= 64);
    if (duringUpdate)
        QCOMPARE(run.state().status, QStringLiteral("Completed!"));
    QVERIFY(!run.windowOpen());
}

void TestUpdaterDlg::successfulUpdate_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::newRow("Start pressed") << false;
    QTest::newRow("-r") << true;
}

// Follows one whole update and takes a snapshot at each stage. With "-r" the update starts by
// itself, so the only click is the one on Close at the end. Without it, the same button is clicked
// twice, first as Start and then as Close.
void TestUpdaterDlg::successfulUpdate()
{
    QFETCH(bool, autoStart);
    UpdaterRun run(autoStart, vdev::DeviceSettings());
    WindowState ready, starting, afterStart, updateVersions, firstArea, rebooting, completed;
    // Each area begins with one metadata request, so counting those counts the areas.
    int areasStarted = 0;
    QVector<int> barAtAreaStart, blocksAtAreaStart;
    int barMismatches = 0;
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        switch (run.engine().task) {
        case eTask_Check:
            // By the time onDone is called the window has already reacted to the answer, so the
            // snapshot shows the finished phase.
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
        // An empty status means "not taken yet". The first snapshot that reads "Starting..." is
        // kept and later requests do not overwrite it.
        if (cmdId == eCmd_ModelName && afterStart.status.isEmpty())
            afterStart = run.state();
        if (cmdId == eCmd_MetaDataTransmit) {
            if (areasStarted++ == 0)
                firstArea = run.state();
            // Two independent views of the same moment are kept for the comparison below: what the
            // bar shows and the last block number reported. Before the first block that number is
            // taken as 0.
            barAtAreaStart.append(run.state().progressValue);
            blocksAtAreaStart.append(run.progressValues.isEmpty() ? 0 : run.progressValues.last());
        }
        if (cmdId == eCmd_Restart)
            rebooting = run.state();
    };
    run.onProgress = [&](int value) {
        // Mismatches are only counted here, as this runs once for each of the 1,696 blocks and the
        // comparison belongs after the run.
        if (run.state().progressValue != value)
            ++barMismatches;
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(run.boxes.isEmpty());
    QVERIFY(!run.windowOpen());

    // Ready: the device's versions, the arrow where the file differs; Start only without "-r".
    QCOMPARE(ready.status, QString());
    // The range tells the phases apart. QProgressBar shows a busy animation for the range 0 to 0,
    // used while starting and rebooting. The range -1 to 0 here keeps the ready window from
    // showing it.
    QCOMPARE(ready.progressMinimum, -1);
    QCOMPARE(ready.progressMaximum, 0);
    QCOMPARE(ready.startText, QStringLiteral("Start"));
    // With "-r" the update follows the check at once, so Start is never offered.
    QCOMPARE(ready.startEnabled, !autoStart);
    QCOMPARE(ready.startFocused, !autoStart);
    QVERIFY(ready.aboutEnabled);
    // The file has only MAIN areas, so the arrow appears on the Main row alone: V1.05 on the
    // device against V1.50 in the file.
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
    // The device has been through its restart into update mode by now, and the status has to
    // survive that.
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
    // The mark "updating..." is added behind the versions and later becomes "updated.", while the
    // Boot row stays as it was.
    QCOMPARE(firstArea.values[1], QStringLiteral(": V1.05 -> V1.50 updating..."));
    QCOMPARE(firstArea.values[0], rows[0]);
    QVERIFY(!firstArea.startEnabled);

    // One run of the bar over all areas: a later area goes on from where the last one ended.
    QCOMPARE(barAtAreaStart, blocksAtAreaStart);
    // Without this, a bar that stayed at 0 for all four areas would pass the comparison above.
    QVERIFY(blocksAtAreaStart.last() > 0);
    // One report per block, 1,696 in all, with the last one reaching the maximum of the bar.
    QCOMPARE(run.progressValues.size(), kFileBlocks);
    QCOMPARE(run.progressValues.last(), kFileBlocks);
    QCOMPARE(barMismatches, 0);

    QCOMPARE(rebooting.status, QStringLiteral("Rebooting..."));
    QCOMPARE(rebooting.progressMaximum, 0);
    QCOMPARE(rebooting.values[1], QStringLiteral(": V1.05 -> V1.50 updated."));
    // The value of the area being written blinks, so the update could end in a hidden half of the
    // blink. All values must be visible again.
    for (int r = 0; r < 3; ++r)
        QVERIFY(rebooting.valueShown[r]);

    QCOMPARE(completed.status, QStringLiteral("Completed!"));
    QCOMPARE(completed.progressMinimum, 0);
    // A range of 0 to 1 with value 1 is a full bar. After a failure the same range is used with
    // value 0, an empty bar.
    QCOMPARE(completed.progressMaximum, 1);
    QCOMPARE(completed.progressValue, 1);
    QCOMPARE(completed.startText, QStringLiteral("Close"));
    QVERIFY(completed.startEnabled);
    QVERIFY(completed.startFocused);
    // The device's own names for the three rows. The one called DICE is shown under the caption
    // "Sub".
    const char* keys[3] = {"boot", "main", "dice"};
    for (int r = 0; r < 3; ++r)
        QCOMPARE(completed.values[r], expectedRowFromDevice(*run.device(), QLatin1String(keys[r])));

    // Close ended the program; it never started a second update.
    QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 1);
    // One flash entry for each sector of the file, so none was left out.
    QCOMPARE(int(run.device()->flash().size()), kFileSectors);
    QVERIFY(run.device()->violations().empty());

    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_PortSearch")), 1);
    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_ChecksumNotify")), 1);
    // Areas are numbered from 0, and each may start only once. A repeated area would show up here
    // as a count of 2.
    for (int a = 0; a < 4; ++a)
        QCOMPARE(run.log.count(QStringLiteral("    ===  areaCounter = %1").arg(a)), 1);
}

// Makes one row for each damaged bundle of the shared table. The bundle's name gives its file name
// in the directory passed in by the build.
void TestUpdaterDlg::corruptUpdateData_data()
{
    QTest::addColumn<UpdateDataDamage>("damage");
    QTest::addColumn<QString>("bundle");
    for (const DamagedBundle& bundle : kDamagedBundles)
        QTest::newRow(bundle.description)
            << bundle.damage
            << QStringLiteral(VQN_TEST_DAMAGED_BUNDLES_DIR "/%1.rcc").arg(QLatin1String(bundle.name));
}

void TestUpdaterDlg::corruptUpdateData()
{
    QFETCH(UpdateDataDamage, damage);
    QFETCH(QString, bundle);
    QFile good(QStringLiteral(":/VQ-N_Z150.udf"));
    QVERIFY(good.open(QIODevice::ReadOnly));
    // The good data has to be read before the swap, because the same path leads to the damaged
    // file afterwards.
    const QByteArray bytes = damagedUpdateData(good.readAll(), damage);
    good.close();

    // The build bundled the damaged file under the same path (Qt's own resource compiler).
    ResourceSwap swap(updateDataRcc, bundle);
    QVERIFY(swap.swapped);
    QFile damaged(QStringLiteral(":/VQ-N_Z150.udf"));
    QVERIFY(damaged.open(QIODevice::ReadOnly));
    // Shows that the bundle holds exactly the damage this row names. An outdated bundle fails here
    // and not later with a misleading message.
    QVERIFY(damaged.readAll() == bytes);
    damaged.close();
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

// Three ways for the very first search to go wrong, each with a message of its own. The missing
// driver is tested with no unit attached.
void TestUpdaterDlg::firstSearchFails_data()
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

void TestUpdaterDlg::firstSearchFails()
{
    QFETCH(bool, driverInstalled);
    QFETCH(int, units);
    QFETCH(QString, text);
    vdev::DeviceSettings settings;
    settings.attachedAtStart = units > 0;
    // The number of units stays at least 1 even when none is attached, since attachedAtStart alone
    // decides that. For 0 units this gives false and 1, for two units true and 2.
    settings.unitCount = std::max(units, 1);
    UpdaterRun run(false, settings, driverInstalled);
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, text);
    QCOMPARE(run.boxes[0].title, kTitle);
    QCOMPARE(run.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(run.boxes[0].parentIsWindow);
    // The snapshot in a BoxSeen shows the window as it was beneath the box. Start must not be
    // usable there.
    QVERIFY(!run.boxes[0].window.startEnabled);
    QVERIFY(!run.windowOpen());
    // The failed search leaves its mark in the log once, so it was not tried again and again, and
    // the line for a successful search is absent.
    QCOMPARE(run.log.count(kLogNotGood), 1);
    QCOMPARE(run.log.count(QStringLiteral("<--- notify -- eCmd_PortSearch")), 0);
}

void TestUpdaterDlg::alreadyUpToDate_data()
{
    QTest::addColumn<bool>("autoStart");
    QTest::newRow("without -r") << false;
    QTest::newRow("-r") << true;
}

void TestUpdaterDlg::alreadyUpToDate()
{
    QFETCH(bool, autoStart);
    // MAIN already has V1.50, the version in the file, so no area is left to update.
    UpdaterRun run(autoStart, deviceReporting({"BOOT=V1.00", "MAIN=V1.50", "DICE=V1.00"}));
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, kLatestInstalled);
    QCOMPARE(run.boxes[0].title, kTitle);
    QCOMPARE(run.boxes[0].icon, QMessageBox::Warning);
    const WindowState& beneath = run.boxes[0].window;
    // Equal versions give no arrow, just the version of the device.
    QCOMPARE(beneath.values[1], QStringLiteral(": V1.50"));
    QVERIFY(beneath.captionShown[1]);
    QVERIFY(!beneath.startEnabled);
    QVERIFY(!run.windowOpen());
    // Even "-r" must not put an up-to-date device into update mode.
    QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 0);
}

// The occurrence picks the phase. The version is asked for once in each, so 1 fails the check, 2
// the update and 3 the restart. Metadata is sent once per area, so 2 fails the second of the four.
// The rows are emptied only where the version request itself fails, as there is then nothing valid
// to show.
void TestUpdaterDlg::updateFailure_data()
{
    using K = vdev::Fault::Kind;
    using C = vdev::DeviceCommand;
    QTest::addColumn<vdev::Fault>("deviceFault");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("failedCommand");
    QTest::addColumn<bool>("rowsEmptied");

    // Used by the rows in which the device disappears. There the "setup" column makes the failure,
    // and updateFailure adds no fault.
    const vdev::Fault none = fault(K::Delay, C::Restart, 0); // occurrence 0: no fault
    QTest::newRow("check: version refused")
        << fault(K::FailStatus, C::VersionNumber, 1) << "" << int(eCmd_VersionNumber) << true;
    QTest::newRow("check: version unanswered")
        << fault(K::NoReply, C::VersionNumber, 1) << "" << int(eCmd_VersionNumber) << true;
    QTest::newRow("update: device gone after the reboot")
        << none << "refuseReattach" << int(eCmd_PortSearch) << false;
    QTest::newRow("update: model name refused")
        << fault(K::FailStatus, C::ModelName, 1) << "" << int(eCmd_ModelName) << false;
    QTest::newRow("update: version refused")
        << fault(K::FailStatus, C::VersionNumber, 2) << "" << int(eCmd_VersionNumber) << true;
    QTest::newRow("update: compound metadata refused")
        << fault(K::FailStatus, C::CompoundMetaData, 1) << "" << int(eCmd_CompoundMetaDataTransmit) << false;
    QTest::newRow("update: metadata refused")
        << fault(K::FailStatus, C::MetaData, 2) << "" << int(eCmd_MetaDataTransmit) << false;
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

// Whatever fails, the user must see one box with one text, over a window that has been put back in
// order, and the program must end after it. Only the version rows differ between the cases.
void TestUpdaterDlg::updateFailure()
{
    QFETCH(vdev::Fault, deviceFault);
    QFETCH(QString, setup);
    QFETCH(int, failedCommand);
    QFETCH(bool, rowsEmptied);

    vdev::DeviceSettings settings;
    if (deviceFault.occurrence > 0)
        settings.faults.push_back(deviceFault);
    settings.refuseReattach = setup == QLatin1String("refuseReattach");
    // Runs with "-r" so that no click is needed on the way to the failing command.
    UpdaterRun run(true, settings);
    QVector<int> failures;
    run.onDone = [&](bool error, int reqId) {
        if (error)
            failures.append(reqId);
    };
    // Unplugs at the moment the restart is requested. The data has been written by then, and it is
    // the search for the restarted device that fails.
    run.onRequest = [&](int cmdId) {
        if (cmdId == eCmd_Restart && setup == QLatin1String("unplugAtRestart"))
            run.device()->unplug();
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(!failures.isEmpty());
    // Only the first failure is compared, as it is the one caused by the fault. Others may follow
    // from it.
    QCOMPARE(failures.first(), failedCommand);
    QCOMPARE(run.boxes.size(), 1);
    const BoxSeen& box = run.boxes[0];
    QCOMPARE(box.text, kUpdateFailed);
    QCOMPARE(box.title, kTitle);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttonCount, 1);
    QVERIFY(box.parentIsWindow);

    // Beneath the box: empty status, empty bar, no blinking row, no progress marks.
    const WindowState& w = box.window;
    QCOMPARE(w.status, QString());
    QCOMPARE(w.progressMinimum, 0);
    QCOMPARE(w.progressMaximum, 1);
    QCOMPARE(w.progressValue, 0);
    QVERIFY(!w.startEnabled);
    // A failure can strike while the blinking value is hidden, and the row must not stay that way.
    for (int r = 0; r < 3; ++r)
        QVERIFY(w.valueShown[r]);
    if (rowsEmptied) {
        for (int r = 0; r < 3; ++r) {
            QCOMPARE(w.captions[r], QString());
            QCOMPARE(w.values[r], QString());
        }
        QVERIFY(run.log.count(kLogNotGood) >= 1);
    } else {
        // The marks "updating..." and "updated." are gone, but the arrow stays, even when the
        // failure comes after all data has been written.
        QCOMPARE(w.values[0], QStringLiteral(": V1.00"));
        QCOMPARE(w.values[1], QStringLiteral(": V1.05 -> V1.50"));
        QCOMPARE(w.values[2], QStringLiteral(": V1.00"));
    }
    // Every window closed and the program would end.
    QVERIFY(!run.windowOpen());
}

// Four phases times three ways of closing make 12 rows. Only an attempt during the update is
// refused.
void TestUpdaterDlg::closeGuard_data()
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

// Brings the window to the wanted phase, tries to close it there and notes at once whether it is
// still open. A refused attempt must leave the update running to its end, and an accepted one must
// end the run without any box.
void TestUpdaterDlg::closeGuard()
{
    QFETCH(QString, phase);
    QFETCH(QString, how);
    QFETCH(bool, refused);

    UpdaterRun run(false, vdev::DeviceSettings());
    bool tried = false;
    bool openAfterRefusal = false;
    auto tryToClose = [&] {
        tried = true;
        closeTheWindow(run, how);
        // Read directly after the attempt. At the end of the run the window is closed in every
        // row, which would not tell a refusal from a success.
        openAfterRefusal = run.windowOpen();
    };
    run.onDone = [&](bool error, int reqId) {
        if (error)
            return;
        // Called directly and not through later(), because the version request would already be on
        // its way by the time a queued call ran.
        if (phase == QLatin1String("checking") && reqId == eCmd_PortSearch &&
            run.engine().task == eTask_Check)
            tryToClose(); // before the version request goes out
        if (reqId != eCmd_VersionNumber)
            return;
        // Two lambdas have different types and cannot be the two results of one conditional
        // expression. Turning one into std::function gives them a common type.
        if (run.engine().task == eTask_Check)
            run.later(phase == QLatin1String("ready") ? std::function<void()>(tryToClose)
                                                      : [&] { run.clickStart(); });
        // After the update the Start button has become Close, so the click in the other branch
        // ends the "updating" rows. The "checking" and "ready" rows never get here, as their
        // window is closed before.
        if (run.engine().task == eTask_Restart)
            run.later(phase == QLatin1String("completed") ? std::function<void()>(tryToClose)
                                                          : [&] { run.clickStart(); });
    };
    run.onProgress = [&](int value) {
        // Value 1 is the first block, so the attempt is made once and with nearly the whole update
        // still ahead.
        if (phase == QLatin1String("updating") && value == 1)
            run.later(tryToClose);
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    // Without this, a row whose phase was never reached could pass without having tried to close
    // anything.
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
    // Closing before Start must not have put the device into update mode.
    if (phase == QLatin1String("checking") || phase == QLatin1String("ready"))
        QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 0);
}

void TestUpdaterDlg::updateEndsWhileWaitBoxOpen_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("fails");
    const char* ways[] = {"close()", "Escape", "title bar"};
    for (const char* how : ways) {
        QTest::addRow("completed, %s", how) << how << false;
        QTest::addRow("failed, %s", how) << how << true;
    }
}

// The refusal box is still open when the update ends beneath it, with success or with failure. In
// both cases the window has to close once the box is answered, without another click.
void TestUpdaterDlg::updateEndsWhileWaitBoxOpen()
{
    QFETCH(QString, how);
    QFETCH(bool, fails);

    vdev::DeviceSettings settings;
    // The fault comes at block 200 while the close is tried at block 1, which leaves the wait box
    // time to open before the update fails.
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
        // In the failing rows "Completed!" never appears. A second box in the list shows that the
        // failure has been reported, and that releases the wait box.
        return run.state().status == QLatin1String("Completed!") || run.boxes.size() > 1;
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(!run.windowOpen());
    QVERIFY(!run.boxes.isEmpty());
    // Boxes are listed in the order they appeared: the wait box first and, in the failing rows,
    // the failure above it.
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

// Triggers the blink directly instead of waiting for its timer: once in the ready window, where it
// must do nothing, and once while the first area is being written, where it must toggle one row.
void TestUpdaterDlg::blink()
{
    UpdaterRun run(false, vdev::DeviceSettings());
    WindowState readyBefore, readyAfter, beforeTick, afterTick, rebooting;
    // Starts at -1 so that a run which never became ready fails the comparison with 0.
    int blinkLinesAtReady = -1;
    bool ticked = false;
    // Counts by the start of the line, because the text after "blink " varies.
    auto blinkLines = [&] { return run.log.countStartingWith(QStringLiteral("blink ")); };
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        if (run.engine().task == eTask_Check) {
            // No area is being written: a tick changes nothing.
            readyBefore = run.state();
            // Called by name through the meta-object, which works whatever the access of the slot.
            // Within one thread the call is direct, so its effect is complete when the next line
            // takes the snapshot.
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
        ticked = true;
        // Leaves the row of the first area in the state one tick gives it.
        beforeTick = run.state();
        QMetaObject::invokeMethod(&run.window(), "blink");
        afterTick = run.state();
    };
    run.onRequest = [&](int cmdId) {
        if (cmdId == eCmd_Restart)
            rebooting = run.state();
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(blinkLinesAtReady, 0);
    for (int r = 0; r < 3; ++r)
        QCOMPARE(readyAfter.valueShown[r], readyBefore.valueShown[r]);

    QVERIFY(ticked);
    // Compared with the opposite of the state before, since timer ticks may already have left the
    // value shown or hidden.
    QCOMPARE(afterTick.valueShown[1], !beforeTick.valueShown[1]); // every area of the file is on the Main row
    QCOMPARE(afterTick.valueShown[0], beforeTick.valueShown[0]);
    QCOMPARE(afterTick.valueShown[2], beforeTick.valueShown[2]);
    // At least one and not exactly one, because the timer goes on blinking besides the tick made
    // here.
    QVERIFY(run.log.count(QStringLiteral("blink 0")) >= 1);

    // The blink stopped with every value label shown.
    for (int r = 0; r < 3; ++r)
        QVERIFY(rebooting.valueShown[r]);
}

void TestUpdaterDlg::latestNoticeOnce()
{
    // The device answers the version request twice; the second answer arrives while the
    // "already installed" box is still open, and counts for nothing.
    vdev::DeviceSettings settings = deviceReporting({"BOOT=V1.00", "MAIN=V1.50", "DICE=V1.00"});
    settings.faults.push_back(fault(vdev::Fault::Kind::Duplicate, vdev::DeviceCommand::VersionNumber, 1));
    UpdaterRun run(false, settings);
    const QString versionLine = QStringLiteral("<--- notify -- eCmd_VersionNumber");
    const QString strayLine = QStringLiteral("<--- stray reply -- eCmd_VersionNumber");
    // Holds the box open until the second answer has been logged. Answered at once, the box could
    // be gone before that answer arrived, and the case would not be tested.
    run.answerNow = [&](const QMessageBox&) { return run.log.count(strayLine) >= 1; };
    run.run();

    QVERIFY(!run.watchdogFired);
    QCOMPARE(run.log.count(strayLine), 1);
    QCOMPARE(run.log.count(versionLine), 2); // the engine's and the window's line, once
    // A second answer taken at face value would find the device up to date again and open the
    // notice twice.
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, kLatestInstalled);
    QVERIFY(!run.windowOpen());
}

// Outcomes the window has to ignore when they arrive in the ready state: failures of requests it
// does not react to, numbers outside the known commands, and the success of the single data
// commands, whose failure would be reported.
void TestUpdaterDlg::outcomesThatChangeNothing_data()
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

// Delivers one outcome by hand to a window that is ready and has no request running, then compares
// the window before and after. Nothing visible may change, no box may open, and no restart may be
// requested.
void TestUpdaterDlg::outcomesThatChangeNothing()
{
    QFETCH(bool, error);
    QFETCH(int, reqId);
    UpdaterRun run(false, vdev::DeviceSettings());
    WindowState before, after;
    // The slot gets a pointer to this number and could answer through it. It has to remain 0.
    int answer = 0;
    bool invoked = false;
    run.onDone = [&](bool failed, int id) {
        if (failed || id != eCmd_VersionNumber || run.engine().task != eTask_Check)
            return;
        run.later([&] {
            // Ready: the outcome arrives as the engine would deliver it.
            before = run.state();
            // The argument types must match the slot's signature exactly. If they do not, the call
            // returns false and nothing happens, which would look like a pass, so the result is
            // verified below.
            invoked = QMetaObject::invokeMethod(&run.window(), "slotCommandDone", Q_ARG(bool, error),
                                                Q_ARG(int, reqId), Q_ARG(int*, &answer));
            after = run.state();
            // Nothing else ends this run, as Start is never pressed.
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

// Each row pairs the device's versions with the update data and gives the three rows expected in
// the window. A version with no arrow means that no file area was selected for it, and with no
// area selected anywhere the firmware counts as up to date.
void TestUpdaterDlg::versionRows_data()
{
    QTest::addColumn<QStringList>("device");       // NAME=VERSION, in the device's order
    QTest::addColumn<QStringList>("fileNames");    // area names of the update data, if changed
    QTest::addColumn<QStringList>("fileVersions"); // area versions of the update data, if changed
    QTest::addColumn<QStringList>("rows");         // caption|value per row; empty: hidden
    QTest::addColumn<bool>("upToDate");

    // An empty list leaves the names or versions of the compiled-in data unchanged.
    const QStringList same;
    QTest::newRow("default") << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same << same
                             << QStringList{"Boot|: V1.00", "Main|: V1.05 -> V1.50", "Sub|: V1.00"} << false;
    // The rows find their device entry in any case, but a file area needs the exact name. So
    // "main" is shown on the Main row, yet MAIN in the file does not match it and there is nothing
    // to update.
    QTest::newRow("device names in lower case")
        << QStringList{"boot=V1.00", "main=V1.05", "dice=V1.00"} << same << same
        << QStringList{"Boot|: V1.00", "Main|: V1.05", "Sub|: V1.00"} << true;
    // Names without a row are not shown, and SUBX is not taken for "Sub" either.
    QTest::newRow("unknown device names") << QStringList{"FOO=V9.99", "MAIN=V1.05", "SUBX=V1.00"} << same
                                          << same << QStringList{"", "Main|: V1.05 -> V1.50", ""} << false;
    QTest::newRow("device order") << QStringList{"DICE=V1.02", "MAIN=V1.05", "BOOT=V1.01"} << same << same
                                  << QStringList{"Boot|: V1.01", "Main|: V1.05 -> V1.50", "Sub|: V1.02"}
                                  << false;
    // The empty version leaves two spaces, one from ": " and one from " -> ". It differs from
    // V1.50, so it still counts as needing an update.
    QTest::newRow("empty device version")
        << QStringList{"BOOT=V1.00", "MAIN=", "DICE=V1.00"} << same << same
        << QStringList{"Boot|: V1.00", "Main|:  -> V1.50", "Sub|: V1.00"} << false;
    QTest::newRow("no device entries") << QStringList{} << same << same << QStringList{"", "", ""} << true;
    // All four areas are named MAIN and differ from V1.05. They write to the same row in turn, and
    // the last one, V1.53, remains.
    QTest::newRow("several file areas on one row")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same
        << QStringList{"V1.50", "V1.51", "V1.52", "V1.53"}
        << QStringList{"Boot|: V1.00", "Main|: V1.05 -> V1.53", "Sub|: V1.00"} << false;
    // Only the second area differs from the device. The areas after it have V1.05 and are not
    // selected, so they do not replace V1.50 on the row.
    QTest::newRow("only selected file areas count")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same
        << QStringList{"V1.05", "V1.50", "V1.05", "V1.05"}
        << QStringList{"Boot|: V1.00", "Main|: V1.05 -> V1.50", "Sub|: V1.00"} << false;
    // An empty version in the file never asks for an update, although it differs from V1.05.
    QTest::newRow("empty file versions")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00"} << same << QStringList{"", "", "", ""}
        << QStringList{"Boot|: V1.00", "Main|: V1.05", "Sub|: V1.00"} << true;
    // XTRA matches a device entry but has no row in the window, so it does not show.
    QTest::newRow("file areas on every row")
        << QStringList{"BOOT=V1.00", "MAIN=V1.05", "DICE=V1.00", "XTRA=V1.00"}
        << QStringList{"BOOT", "MAIN", "DICE", "XTRA"} << same
        << QStringList{"Boot|: V1.00 -> V1.50", "Main|: V1.05 -> V1.50", "Sub|: V1.00 -> V1.50"} << false;
    // The first three file names match the device letter for letter, and so get their arrows. The
    // fourth, MAIN, does not match "main" and adds nothing.
    QTest::newRow("file names in any case")
        << QStringList{"Boot=V1.00", "main=V1.05", "DICE=V1.00"}
        << QStringList{"Boot", "main", "DICE", "MAIN"} << same
        << QStringList{"Boot|: V1.00 -> V1.50", "Main|: V1.05 -> V1.50", "Sub|: V1.00 -> V1.50"} << false;
}

void TestUpdaterDlg::versionRows()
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
            // The successful port search is the right moment: the file has been loaded and the
            // versions have not been compared yet. The reference changes the engine's own areas,
            // and a copy of the list would not be enough for later additions to it.
            auto& areas = run.engine().updateFile.fileData.areas;
            for (int a = 0; a < int(areas.size()); ++a) {
                // A list shorter than the number of areas changes only the first ones and leaves
                // the rest as loaded.
                if (a < fileNames.size())
                    areas[a]->areaName = fileNames[a];
                if (a < fileVersions.size())
                    areas[a]->version = fileVersions[a];
            }
        }
        if (reqId == eCmd_VersionNumber) {
            reached = true;
            checked = run.state();
            // When everything is up to date, answering the notice closes the window. In the other
            // rows the window waits for Start, so the test has to close it.
            if (!upToDate)
                run.later([&] { run.window().close(); });
        }
    };
    run.run();

    QVERIFY(!run.watchdogFired);
    QVERIFY(reached);
    for (int r = 0; r < 3; ++r) {
        // "Main|: V1.05" splits into "Main" and ": V1.05". An empty row splits into a single empty
        // part, so the second part may be read only for a row that is shown.
        const QStringList expected = rows[r].split(QLatin1Char('|'));
        const bool shown = !rows[r].isEmpty();
        QCOMPARE(checked.captionShown[r], shown);
        // A hidden row must have an empty value too, not just a hidden caption.
        QCOMPARE(checked.values[r], shown ? expected[1] : QString());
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
    QVERIFY(!run.windowOpen());
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included below
// because the class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestUpdaterDlg)
#include "tst_updaterdlg.moc"
