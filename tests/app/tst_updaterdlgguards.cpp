// What the window does so that the computer does not cut the update short, and so that a screen
// reader and the keyboard alone can follow it: the shutdown reason and the taskbar button from the
// update's start to its end, in order with the window's boxes; the accessible names, roles, value
// and change events of its widgets; Tab and Space.
#include "commandmanager.h"
#include "shutdownblock.h"
#include "taskbarprogress.h"
#include "updaterdlg.h"
#include "updaterharness.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#ifdef _WIN32
#include <windows.h>
#endif

// Follows what the window tells the system and a screen reader during an update. The system calls
// are replaced: init() installs a recording taskbar button and recording shutdown calls, which
// write into the lists below, and cleanup() puts the real ones back. Message boxes are added to
// the same event list, so guardsInOrder() can compare one sequence across all three. The other
// tests query accessible interfaces, send key events or, on Windows, send the end-of-session
// question while an UpdaterRun is going. Callbacks must be set before run(), and the lists are
// read after it returns.
Q_DECLARE_METATYPE(vdev::DeviceSettings)

namespace {

// Total number of blocks expected for the registered update data. It is both the taskbar total and
// the maximum of the progress bar, so it has to be changed when that data changes size.
constexpr int kCompiledInBlocks = 1696;

// Everything the guards and the window did, in order. GUI thread only.
QStringList events;
// Pairs of done and total. They are kept apart from the events because their number depends on the
// update's size and would bury the sequence being compared.
QList<QPair<quint64, quint64>> taskbarValues;
// The text given with each created shutdown reason, in call order.
QStringList reasons;

// There is no default label, so a compiler that checks enum switches can point out a state added
// later. The "?" covers a value outside the enumerators and would show up in the compared event
// list.
const char* stateName(TaskbarProgress::State state)
{
    switch (state) {
    case TaskbarProgress::State::NoProgress:
        return "NoProgress";
    case TaskbarProgress::State::Indeterminate:
        return "Indeterminate";
    case TaskbarProgress::State::Normal:
        return "Normal";
    case TaskbarProgress::State::Error:
        return "Error";
    }
    return "?";
}

// Takes the place of the system's taskbar button. It holds no data itself: several buttons would
// all write to the same lists, in the order they are called.
class RecordingButton : public TaskbarProgress::Button
{
public:
    void setState(TaskbarProgress::State state) override { events << QLatin1String(stateName(state)); }
    void setValue(quint64 done, quint64 total) override { taskbarValues.append({done, total}); }
};

std::unique_ptr<TaskbarProgress::Button> makeRecordingButton(QWidget&)
{
    return std::make_unique<RecordingButton>();
}

// Returns true, so the caller sees the call succeed. A zero window handle is written as a
// different event, which makes the comparison in guardsInOrder() fail if the reason is set before
// the window has a handle.
bool countedCreate(quintptr window, const wchar_t* reason)
{
    events << (window != 0 ? QStringLiteral("reason") : QStringLiteral("reason without a window"));
    reasons << QString::fromWCharArray(reason);
    return true;
}

bool countedDestroy(quintptr)
{
    events << QStringLiteral("reason gone");
    return true;
}

// Accessibility events as a screen reader gets them: the object's name, and its name then.
struct AccessibleEventSeen
{
    // The strings beside it are copies made when the event arrives. The widget's name changes
    // during the update, so asking it later would give only the last one.
    QAccessible::Event type;
    QString objectName;
    QString name;
};
QList<AccessibleEventSeen> accessibleEvents;

void recordAccessibleEvent(QAccessibleEvent* event)
{
    // Either the interface or the object may be null for an event; the entry is then kept with
    // empty strings rather than dropped.
    QAccessibleInterface* iface = event->accessibleInterface();
    accessibleEvents.append({event->type(), event->object() ? event->object()->objectName() : QString(),
                             iface ? iface->text(QAccessible::Name) : QString()});
}

// Picks one widget's events of one type and drops direct repeats only: names A, A, B, A come back
// as A, B, A. A return to an earlier name therefore stays visible.
QStringList namesOf(const QString& objectName, QAccessible::Event type)
{
    QStringList names;
    for (const AccessibleEventSeen& seen : qAsConst(accessibleEvents))
        if (seen.objectName == objectName && seen.type == type &&
            (names.isEmpty() || names.last() != seen.name))
            names << seen.name;
    return names;
}

// Null if the window has no child of that name or Qt has no accessible interface for it. Callers
// check for null before using the result.
QAccessibleInterface* accessibleChild(const UpdaterDlg& window, const char* name)
{
    QObject* child = window.findChild<QObject*>(QLatin1String(name));
    return child ? QAccessible::queryAccessibleInterface(child) : nullptr;
}

// The name a screen reader reads for the widget now.
QString readAloud(const UpdaterDlg& window, const char* name)
{
    QAccessibleInterface* iface = accessibleChild(window, name);
    // A marker instead of an empty string, so a missing interface can be told from an empty name
    // in the failure text.
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

#ifdef _WIN32
// Windows asks every top-level window before a log-off; 0 is the window's refusal.
LRESULT askToEndSession(const UpdaterDlg& window)
{
    // SendMessageW returns only after the window has handled the message, so the result is the
    // window's own answer.
    return SendMessageW(reinterpret_cast<HWND>(window.winId()), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
}
#endif

} // namespace

class TestUpdaterDlgGuards : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void guardsInOrder_data();
    void guardsInOrder();
    void readAloud();
    void keyboardOnly();
#ifdef _WIN32
    void endSessionQuery_data();
    void endSessionQuery();
#endif

private:
    // What was installed before init(), kept so that cleanup() can put it back.
    TaskbarProgress::ButtonFactory systemButton = nullptr;
    ShutdownBlock::Calls systemReason{};
};

void TestUpdaterDlgGuards::initTestCase()
{
    QVERIFY(registerUpdateData(QStringLiteral(VQN_TEST_UPDATE_DATA_RCC)));
}

// Runs before every test function and every data row. The lists live outside the test object, so
// without clearing them a row would also see the events of the row before it.
void TestUpdaterDlgGuards::init()
{
    events.clear();
    taskbarValues.clear();
    reasons.clear();
    accessibleEvents.clear();
    // The setter returns the previous factory, and the one below returns the previous calls. Both
    // are exchanged before a test builds its UpdaterRun, so its window meets only the recording
    // versions.
    systemButton = TaskbarProgress::setButtonFactory(&makeRecordingButton);
    systemReason = ShutdownBlock::setCalls({&countedCreate, &countedDestroy});
}

// QtTest calls this even after a failed check, which is why the restoring is done here and not at
// the end of each test.
void TestUpdaterDlgGuards::cleanup()
{
    TaskbarProgress::setButtonFactory(systemButton);
    ShutdownBlock::setCalls(systemReason);
}

void TestUpdaterDlgGuards::guardsInOrder_data()
{
    // A custom type can only be a data column because Q_DECLARE_METATYPE above makes it known to
    // QVariant.
    QTest::addColumn<vdev::DeviceSettings>("settings");
    QTest::addColumn<QStringList>("expected");

    // The reason is set before the first taskbar state and removed before the button is cleared.
    // "Indeterminate" appears twice because it comes both before the blocks are counted and after
    // the last one.
    QTest::newRow("completed") << vdev::DeviceSettings()
                               << QStringList{"reason",        "Indeterminate", "Normal",
                                              "Indeterminate", "reason gone",   "NoProgress"};
    vdev::DeviceSettings refused;
    refused.faults.push_back(fault(vdev::Fault::Kind::FailStatus, vdev::DeviceCommand::DataBlock, 200, 3));
    // The reason is gone before the box appears, so a box waiting for its answer does not hold up
    // a shutdown. The taskbar button is left at "Error".
    QTest::newRow("update failed") << refused
                                   << QStringList{"reason", "Indeterminate", "Normal",
                                                  "Error",  "reason gone",   "box: " + kUpdateFailed};
    // No update starts, so neither guard is used and the box is the only event.
    QTest::newRow("already up to date") << deviceReporting({"BOOT=V1.00", "MAIN=V1.50", "DICE=V1.00"})
                                        << QStringList{"box: " + kLatestInstalled};
}

// "-r": the update starts by itself; the boxes are answered as they come.
void TestUpdaterDlgGuards::guardsInOrder()
{
    QFETCH(vdev::DeviceSettings, settings);
    QFETCH(QStringList, expected);

    UpdaterRun run(true, settings);
    run.answerNow = [](const QMessageBox& box) {
        const QString seen = QStringLiteral("box: ") + box.text();
        // The harness may ask about the same open box more than once; only the first time is
        // written down. Returning true lets it be answered at once.
        if (events.isEmpty() || events.last() != seen)
            events << seen;
        return true;
    };
    run.onDone = [&](bool error, int reqId) {
        if (!error && reqId == eCmd_VersionNumber && run.engine().task == eTask_Restart)
            run.later([&] { run.window().close(); }); // Close, once completed
    };
    run.run();
    QVERIFY(!run.watchdogFired);
    QCOMPARE(events, expected);
    for (const QString& reason : qAsConst(reasons))
        QCOMPARE(reason, QLatin1String(ShutdownBlock::kReason));
    // Without "Normal" no block was counted and there are no values to compare; "already up to
    // date" ends here.
    if (!expected.contains(QLatin1String("Normal")))
        return;
    // The empty bar after the device's versions, then every block over the whole update.
    QVERIFY(taskbarValues.size() > 2);
    // Zero done out of a total of one: an empty bar that does not need the real total yet.
    QCOMPARE(taskbarValues.first(), (QPair<quint64, quint64>(0, 1)));
    for (int i = 1; i < taskbarValues.size(); ++i) {
        QCOMPARE(taskbarValues[i].second, quint64(kCompiledInBlocks));
        // The value at i = 1 follows the (0, 1) pair, which has another total, so the order is
        // compared from i = 2 on. Equal neighbours are allowed.
        if (i > 1)
            QVERIFY(taskbarValues[i].first >= taskbarValues[i - 1].first);
    }
    // The failed update stops part of the way, so only the completed one must end at 1696 of 1696.
    if (!expected.contains(QLatin1String("Error")))
        QCOMPARE(taskbarValues.last(), (QPair<quint64, quint64>(kCompiledInBlocks, kCompiledInBlocks)));
}

void TestUpdaterDlgGuards::readAloud()
{
    // Qt may leave out accessibility events while no screen reader is attached, so accessibility
    // is switched on by hand. The handler is installed before the window is built and receives its
    // events from then on.
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    QAccessible::installUpdateHandler(&recordAccessibleEvent);

    UpdaterRun run(false, vdev::DeviceSettings());
    QStringList atReady;
    QStringList whileWriting;
    bool checked = false;
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        if (run.engine().task == eTask_Check) {
            const UpdaterDlg& w = run.window();
            // Inside this class the plain name means the test slot, so the helper has to be called
            // as ::readAloud.
            atReady << ::readAloud(w, "label_ver1_2") << ::readAloud(w, "label_ver2_2")
                    << ::readAloud(w, "label_ver3_2") << ::readAloud(w, "label_status");
            run.later([&] { run.clickStart(); });
        } else if (run.engine().task == eTask_Restart) {
            run.later([&] { run.window().close(); });
        }
    };
    run.onProgress = [&](int value) {
        // One fixed point well inside the update, 100 of 1696 blocks, where the Main row is being
        // written and Start must be disabled.
        if (value != 100)
            return;
        const UpdaterDlg& w = run.window();
        whileWriting << ::readAloud(w, "label_ver2_2") << ::readAloud(w, "label_status");
        QAccessibleInterface* bar = accessibleChild(w, "progressBar");
        // In a callback QVERIFY leaves only the callback, not the test. The flag set at its end
        // shows that all of these checks were reached.
        QVERIFY(bar);
        QCOMPARE(bar->role(), QAccessible::ProgressBar);
        QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Progress"));
        QVERIFY(bar->valueInterface());
        QCOMPARE(bar->valueInterface()->currentValue().toInt(), 100);
        QCOMPARE(bar->valueInterface()->maximumValue().toInt(), kCompiledInBlocks);
        QAccessibleInterface* start = accessibleChild(w, "pushButton_start");
        QVERIFY(start);
        QCOMPARE(start->role(), QAccessible::Button);
        QCOMPARE(start->text(QAccessible::Name), QStringLiteral("Start"));
        QVERIFY(start->state().disabled);
        QAccessibleInterface* about = accessibleChild(w, "aboutButton");
        QVERIFY(about);
        QCOMPARE(about->role(), QAccessible::Button);
        QVERIFY(!about->state().disabled);
        QAccessibleInterface* status = accessibleChild(w, "label_status");
        QVERIFY(status);
        QCOMPARE(status->role(), QAccessible::StaticText);
        QAccessibleInterface* heading = accessibleChild(w, "label");
        QVERIFY(heading);
        QCOMPARE(heading->text(QAccessible::Name), QStringLiteral("Firmware Version"));
        // The cast is needed because Qt's query takes a non-const QObject; the window is only
        // read.
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(const_cast<UpdaterDlg*>(&w));
        QVERIFY(window);
        QCOMPARE(window->role(), QAccessible::Dialog);
        QCOMPARE(window->text(QAccessible::Name), kTitle);
        checked = true;
    };
    run.run();
    // Undone before the first check below, since a failing one returns at once and would leave the
    // handler installed for the next test.
    QAccessible::installUpdateHandler(nullptr);
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);

    QVERIFY(!run.watchdogFired);
    QVERIFY(checked);
    // At this point the status line is read as its caption alone; during the update the text
    // follows after a colon.
    QCOMPARE(atReady, (QStringList{"Boot: V1.00", "Main: V1.05 -> V1.50", "Sub: V1.00", "Status"}));
    QCOMPARE(whileWriting, (QStringList{"Main: V1.05 -> V1.50 updating...", "Status: Executing..."}));
    // A screen reader hears each change of the status line and of the row being written.
    const QStringList statusNames = namesOf(QStringLiteral("label_status"), QAccessible::NameChanged);
    // Looks for each name instead of comparing the whole list, so further names in between are
    // allowed. A failure prints all the names heard.
    for (const char* status : {"Status: Starting...", "Status: Executing...", "Status: Update is completed.",
                               "Status: Rebooting...", "Status: Completed!"})
        QVERIFY2(statusNames.contains(QLatin1String(status)),
                 qPrintable(statusNames.join(QLatin1String(" | "))));
    // Both names were found above, so indexOf() cannot give -1 here and the comparison is a real
    // order.
    QVERIFY(statusNames.indexOf(QStringLiteral("Status: Starting...")) <
            statusNames.indexOf(QStringLiteral("Status: Completed!")));
    const QStringList mainNames = namesOf(QStringLiteral("label_ver2_2"), QAccessible::NameChanged);
    for (const char* row : {"Main: V1.05 -> V1.50", "Main: V1.05 -> V1.50 updating...",
                            "Main: V1.05 -> V1.50 updated.", "Main: V1.50"})
        QVERIFY2(mainNames.contains(QLatin1String(row)), qPrintable(mainNames.join(QLatin1String(" | "))));
    // Only asks for at least one value event, not one for each block.
    QVERIFY(!namesOf(QStringLiteral("progressBar"), QAccessible::ValueChanged).isEmpty());
}

// Tab moves between Start and About; Space presses the focused one.
void TestUpdaterDlgGuards::keyboardOnly()
{
    UpdaterRun run(false, vdev::DeviceSettings());
    QStringList focusSeen;
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        if (run.engine().task == eTask_Check) {
            run.later([&] {
                UpdaterDlg& w = run.window();
                w.activateWindow();
                // An empty string stands for no focus at all, so a lost focus fails the comparison
                // below instead of crashing here.
                focusSeen << (w.focusWidget() ? w.focusWidget()->objectName() : QString());
                QTest::keyClick(&w, Qt::Key_Tab);
                focusSeen << (w.focusWidget() ? w.focusWidget()->objectName() : QString());
                QTest::keyClick(&w, Qt::Key_Tab);
                focusSeen << (w.focusWidget() ? w.focusWidget()->objectName() : QString());
                // The second Tab has returned to Start, so this Space begins the update.
                QTest::keyClick(w.focusWidget(), Qt::Key_Space);
            });
        } else if (run.engine().task == eTask_Restart) {
            run.later([&] {
                UpdaterDlg& w = run.window();
                focusSeen << (w.focusWidget() ? w.focusWidget()->objectName() : QString());
                QTest::keyClick(w.focusWidget(), Qt::Key_Space); // Close
            });
        }
    };
    run.run();
    QVERIFY(!run.watchdogFired);
    // Three entries from the ready window and one after the restart, when the focus is expected
    // back on the button that now closes the window.
    QCOMPARE(focusSeen,
             (QStringList{"pushButton_start", "aboutButton", "pushButton_start", "pushButton_start"}));
    // One entry into update mode: the first Space started the update, and the second one, after
    // completion, did not start another.
    QCOMPARE(run.requests.count(eCmd_UpdateModeEntry), 1);
    QVERIFY(!run.windowOpen());
    QVERIFY(run.boxes.isEmpty());
}

#ifdef _WIN32
void TestUpdaterDlgGuards::endSessionQuery_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("refused");
    QTest::newRow("ready") << "ready" << false;
    QTest::newRow("updating") << "updating" << true;
}

// Windows' question before a log-off or shutdown, sent to the window as Windows sends it.
void TestUpdaterDlgGuards::endSessionQuery()
{
    QFETCH(QString, phase);
    QFETCH(bool, refused);
    // The "updating" row starts the update by itself; the "ready" row stops after the check and
    // waits.
    UpdaterRun run(phase == QLatin1String("updating"), vdev::DeviceSettings());
    bool asked = false;
    // Starts as a value other than 0, because 0 means refusal.
    LRESULT answer = -1;
    auto ask = [&] {
        if (asked)
            return;
        asked = true;
        answer = askToEndSession(run.window());
    };
    run.onDone = [&](bool error, int reqId) {
        if (error || reqId != eCmd_VersionNumber)
            return;
        if (phase == QLatin1String("ready") && run.engine().task == eTask_Check)
            run.later([&] {
                ask();
                // The window is closed only if it is still open after the question.
                if (run.windowOpen())
                    run.window().close();
            });
        if (run.engine().task == eTask_Restart)
            run.later([&] { run.window().close(); });
    };
    run.onProgress = [&](int value) {
        // Asked early, at value 10, while most of the blocks are still to be written.
        if (phase == QLatin1String("updating") && value == 10)
            run.later(ask);
    };
    run.run();
    QVERIFY(!run.watchdogFired);
    QVERIFY(asked);
    // The answer for "updating" must be 0; for "ready" it may be any other value.
    QCOMPARE(answer == 0, refused);
    // Refused without a box: Windows shows the reason itself.
    if (refused)
        QVERIFY(run.boxes.isEmpty());
}
#endif

// Creates the application object and runs the private slots. The include below is needed because a
// class with Q_OBJECT is declared in this .cpp and its moc output has to be compiled with it.
QTEST_MAIN(TestUpdaterDlgGuards)
#include "tst_updaterdlgguards.moc"
