// Runs the real updater window against a virtual device, the way a user would meet it: the
// window's modal loop runs, message boxes are found and answered from outside, and the
// window's widgets are read by their form names.
#pragma once

#include "enginetiming.h"
#include "journalsandbox.h"
#include "logcapture.h"
#include "virtualdevice.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>
#include <memory>

class CommandManager;
class UpdaterDlg;

constexpr int kRowCount = 3;

// What the window shows at one moment.
struct WindowState
{
    QString status;
    int progressMinimum = 0;
    int progressMaximum = 0;
    int progressValue = 0;
    QString startText;
    bool startEnabled = false;
    bool startFocused = false;
    bool aboutEnabled = false;
    QString captions[kRowCount];
    bool captionShown[kRowCount] = {};
    QString values[kRowCount];
    bool valueShown[kRowCount] = {};
};

struct BoxSeen
{
    QString title;
    QString text;
    QString detailedText; // behind "Show Details..."; empty when the box has none
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QSize pixmapSize; // the About box shows the window icon here
    int buttonCount = 0;
    bool parentIsWindow = false;
    WindowState window; // the window beneath the box
};

// A shortened copy of the engine's times, so that the tests run in seconds.
EngineTiming testTiming();

// The tests' own bundle of the update data in place of the program's, so that a test can swap
// in a damaged copy; false when the data is not found after it.
bool registerUpdateData(const QString& bundle);

// Texts the window shows in several situations, written out as the user reads them.
extern const QString kTitle;
extern const QString kUpdateFailed;
extern const QString kLatestInstalled;

// The device goes wrong at `count` consecutive requests of the command, from the `occurrence`th on.
vdev::Fault fault(vdev::Fault::Kind kind, vdev::DeviceCommand command, int occurrence, int count = 1);
// A device that reports "NAME=VERSION" entries, in this order.
vdev::DeviceSettings deviceReporting(const QStringList& entries);

class UpdaterRun : public QObject
{
    Q_OBJECT

public:
    // Without a driver nothing is registered, as on a machine without the vendor driver.
    UpdaterRun(bool autoStart, const vdev::DeviceSettings& settings, bool driverInstalled = true);
    ~UpdaterRun() override;

    UpdaterDlg& window() const { return *dlg; }
    CommandManager& engine() const { return *manager; }
    vdev::VirtualDevice* device() const;
    WindowState state() const;
    bool windowOpen() const;
    // The window's journal of unfinished updates: a folder of the run's own.
    const JournalSandbox& journalSandbox() const { return journal; }

    // Runs the window's modal loop until the window closes.
    void run();
    // Calls fn once the current signal has been handled and control is back in an event loop.
    void later(std::function<void()> fn);
    void clickStart();
    void clickAbout();

    // The debug output of the whole process while the run lives: made before the device and the
    // window, gone after them.
    LogCapture log;

    // Called after the window has handled the engine's signal.
    std::function<void(int cmdId)> onRequest;
    std::function<void(bool error, int reqId)> onDone;
    std::function<void(int value)> onProgress;
    // Asked about every open box on every poll; true answers it (the default).
    std::function<bool(const QMessageBox& box)> answerNow;

    // Everything below lives on the GUI thread: the engine emits its signals there.
    QVector<BoxSeen> boxes;
    QVector<int> requests;       // every commandRequest, in order
    QVector<int> progressValues; // every progressValueChanged
    bool watchdogFired = false;

private slots:
    void pollBoxes();
    void watchdog();

private:
    JournalSandbox journal; // the window's journal of unfinished updates: the run's own
    std::unique_ptr<vdev::VirtualDriverRegistration> registration;
    std::unique_ptr<UpdaterDlg> dlg;
    CommandManager* manager = nullptr; // the window's engine
    QTimer boxPoll;
    QTimer hangGuard;
    QPointer<QMessageBox> lastBox;
};
