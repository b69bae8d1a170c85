/*
 * Puts an updater window through a scripted run from inside its own event loop. The constructor
 * registers a virtual driver if wanted, builds the window, finds its engine and records the
 * engine's signals. run() then blocks in the dialog's modal loop while two timers work within it:
 * one records and answers message boxes, the other ends a hung run. Tests steer through the
 * callbacks and read the recorded boxes, requests and progress values afterwards. Widgets are
 * found by object name, and a name that no longer matches stops the whole test program.
 */
#include "updaterharness.h"
#include "testtimings.h"

#include "commandmanager.h"
#include "updaterdlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QtTest>

namespace {

// Far beyond any run of these tests; only a hung window reaches it, and the test then fails.
constexpr int kHangGuardMs = 240000;
// Also the pause before a box that answerNow left open is asked about again.
constexpr int kBoxPollMs = 5;

// Entry r here and entry r of kValueNames form row r of a WindowState.
const char* const kCaptionNames[kRowCount] = {"label_ver1", "label_ver2", "label_ver3"};
const char* const kValueNames[kRowCount] = {"label_ver1_2", "label_ver2_2", "label_ver3_2"};

// Callers use the result unchecked, because a missing name or a widget of another type ends the
// process in qFatal. The search covers all descendants of the window.
template <typename T> T* widget(const UpdaterDlg& dlg, const char* name)
{
    T* found = dlg.findChild<T*>(QLatin1String(name));
    if (!found)
        qFatal("the window has no %s", name);
    return found;
}

} // namespace

const QString kTitle = QStringLiteral("VQ-N Firmware Updater");
const QString kUpdateFailed = QStringLiteral(
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.");
const QString kLatestInstalled = QStringLiteral("The latest firmware is already installed.");

EngineTiming testTiming()
{
    return TestTimings::window();
}

bool registerUpdateData(const QString& bundle)
{
    // The path is looked up after registering because a bundle can register well and still lack
    // this file.
    return QResource::registerResource(bundle) && QFile::exists(QStringLiteral(":/VQ-N_Z150.udf"));
}

vdev::Fault fault(vdev::Fault::Kind kind, vdev::DeviceCommand command, int occurrence, int count)
{
    vdev::Fault f;
    f.kind = kind;
    f.command = command;
    f.occurrence = occurrence;
    f.count = count;
    return f;
}

vdev::DeviceSettings deviceReporting(const QStringList& entries)
{
    vdev::DeviceSettings settings;
    // Drops whatever versions the defaults carry, so that the device reports just the given
    // entries.
    settings.versions.clear();
    for (const QString& entry : entries) {
        // Splits at the first '=': "MAIN=V1.50" has eq 4 and gives "MAIN" and "V1.50".
        const int eq = entry.indexOf(QLatin1Char('='));
        settings.versions.push_back({entry.left(eq).toStdString(), entry.mid(eq + 1).toStdString()});
    }
    return settings;
}

UpdaterRun::UpdaterRun(bool autoStart, const vdev::DeviceSettings& settings, bool driverInstalled)
{
    if (driverInstalled)
        registration = std::make_unique<vdev::VirtualDriverRegistration>(settings);
    dlg = std::make_unique<UpdaterDlg>(autoStart, testTiming());
    // The engine belongs to the window, so this pointer is valid only as long as dlg.
    manager = dlg->findChild<CommandManager*>();
    if (!manager)
        qFatal("the window has no engine");

    // Connected after the window's own connections, so these run once the window has acted.
    connect(manager, &CommandManager::commandRequest, this, [this](int cmdId) {
        requests.append(cmdId);
        if (onRequest)
            onRequest(cmdId);
    });
    connect(manager, &CommandManager::commandDone, this, [this](bool error, int reqId, int*) {
        if (onDone)
            onDone(error, reqId);
    });
    connect(manager, &CommandManager::progressValueChanged, this, [this](int value) {
        progressValues.append(value);
        if (onProgress)
            onProgress(value);
    });
    connect(&boxPoll, &QTimer::timeout, this, &UpdaterRun::pollBoxes);
    hangGuard.setSingleShot(true);
    connect(&hangGuard, &QTimer::timeout, this, &UpdaterRun::watchdog);
}

UpdaterRun::~UpdaterRun()
{
    // The window's engine holds the driver; it goes before the driver is unregistered.
    dlg.reset();
    registration.reset();
}

vdev::VirtualDevice* UpdaterRun::device() const
{
    // Null for a run without a driver, so tests of that case must not use the result.
    return registration ? &registration->device() : nullptr;
}

WindowState UpdaterRun::state() const
{
    WindowState s;
    s.status = widget<QLabel>(*dlg, "label_status")->text();
    const auto* bar = widget<QProgressBar>(*dlg, "progressBar");
    s.progressMinimum = bar->minimum();
    s.progressMaximum = bar->maximum();
    s.progressValue = bar->value();
    auto* start = widget<QPushButton>(*dlg, "pushButton_start");
    s.startText = start->text();
    s.startEnabled = start->isEnabled();
    // A window remembers its focus widget while another window is active, so this still tells the
    // truth beneath a message box.
    s.startFocused = dlg->focusWidget() == start;
    s.aboutEnabled = widget<QPushButton>(*dlg, "aboutButton")->isEnabled();
    for (int r = 0; r < kRowCount; ++r) {
        const auto* caption = widget<QLabel>(*dlg, kCaptionNames[r]);
        const auto* value = widget<QLabel>(*dlg, kValueNames[r]);
        s.captions[r] = caption->text();
        // isHidden() asks about the label's own setting; isVisible() would also be false whenever
        // the window itself is not shown.
        s.captionShown[r] = !caption->isHidden();
        s.values[r] = value->text();
        s.valueShown[r] = !value->isHidden();
    }
    return s;
}

bool UpdaterRun::windowOpen() const
{
    return dlg->isVisible();
}

void UpdaterRun::run()
{
    boxPoll.start(kBoxPollMs);
    hangGuard.start(kHangGuardMs);
    // Blocks until the window closes. Both timers also fire in the nested loop of a message box,
    // which is how a box gets answered while the code that opened it waits.
    dlg->exec();
    boxPoll.stop();
    hangGuard.stop();
}

void UpdaterRun::later(std::function<void()> fn)
{
    // With this object as context, the call is dropped if the run is destroyed first.
    QTimer::singleShot(0, this, std::move(fn));
}

void UpdaterRun::clickStart()
{
    QTest::mouseClick(widget<QPushButton>(*dlg, "pushButton_start"), Qt::LeftButton);
}

void UpdaterRun::clickAbout()
{
    QTest::mouseClick(widget<QPushButton>(*dlg, "aboutButton"), Qt::LeftButton);
}

void UpdaterRun::pollBoxes()
{
    // While no box is open the active modal widget is the window itself, and the cast gives null.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return;
    // A box that stays open over several polls is recorded once. lastBox turns null when its box
    // is destroyed, so a later box at the same address still counts as new.
    if (box != lastBox) {
        lastBox = box;
        BoxSeen seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.detailedText = box->detailedText();
        seen.icon = box->icon();
        seen.pixmapSize = box->iconPixmap().size();
        seen.buttonCount = box->buttons().size();
        seen.parentIsWindow = box->parentWidget() == dlg.get();
        seen.window = state();
        boxes.append(seen);
    }
    // Returning false leaves the box open until the next poll asks again.
    if (answerNow && !answerNow(*box))
        return;
    // OK where there is one: a box with details also has a "Show Details..." button.
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else if (QAbstractButton* button = box->buttons().value(0))
        button->click();
}

void UpdaterRun::watchdog()
{
    watchdogFired = true;
    // Boxes run loops nested in the window's own, and dlg->exec() cannot return before those have
    // ended.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(top))
            box->done(0);
    }
    dlg->done(QDialog::Rejected);
}
