// The update as vqn-update runs it, with no window: the updater's task driver, started at once
// after a check that found something to update, with Ctrl-C and the console's plain signals on top.
#pragma once

#include "consoleshutdownblock.h"
#include "enginetiming.h"
#include "updatetaskdriver.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CommandManager;
class InterruptWatcher;
class TraceRecorder;

class UpdateFlow : public QObject
{
    Q_OBJECT

public:
    enum class Mode
    {
        Update,    // check, then update and restart when something differs
        CheckOnly, // stop after the check
    };

    using Outcome = UpdateTaskDriver::Outcome;

    static const QString kUpdateDataPath;
    static const QString kWaitText; // the answer to an interrupt while the device is being written

    // Creates the engine, which looks for the USB driver at once.
    explicit UpdateFlow(Mode mode, const EngineTiming& timing = kProductionTiming,
                        const QString& updateDataPath = kUpdateDataPath, QObject* parent = nullptr);
    ~UpdateFlow() override;

    static int exitStatus(Outcome outcome);
    static QString message(Outcome outcome);
    static bool isFailure(Outcome outcome);

    // True from the start of the update task until the flow ends: interrupting now could leave the
    // device without a working firmware.
    bool isUpdating() const { return driver->isUpdating(); }
    // A log-off or shutdown waits while the device is written (on Windows; elsewhere only the state).
    bool holdsOffShutdown() const { return shutdownBlock.isBlocking(); }
    // For a failed update: which step failed, where and why, on one line.
    QString failureContext() const { return driver->failureContext(); }
    // The cause of an outcome, where it has one to tell (UpdateTaskDriver::causeOf).
    QString causeOf(Outcome outcome) const { return driver->causeOf(outcome); }
    // For a failed update: where the device stands and what to do next.
    QString nextStep() const { return driver->nextStep(); }

    // Before start: write every area whatever the versions say (--reinstall); write older
    // firmware than the device has (--allow-older), which is refused otherwise.
    void setReinstall(bool on) { driver->setReinstall(on); }
    void setAllowOlder(bool on) { driver->setRefuseOlder(!on); }

    // Before start: the engine records what goes over the wire there, and the flow its outcome.
    // The recorder must outlive the flow.
    void setTraceRecorder(TraceRecorder* recorder);
    // Before start: each interrupt the watcher reports goes to interrupt(), and one given before the
    // write begins ends the run, however shortly before. The watcher must outlive the flow.
    void watchInterrupts(InterruptWatcher& watcher);

public slots:
    // Call once the event loop runs: the outcome may be reported from inside this call.
    void start();
    // Ctrl-C: ends the flow during the check; during the update only warns.
    void interrupt();

signals:
    void versionsRead(const QStringList& rows);
    void statusChanged(const QString& text);
    void progressChanged(int value, int total);
    void warning(const QString& text);
    void finished(UpdateFlow::Outcome outcome); // exactly once

private:
    void showStep(UpdateTaskDriver::Step step);
    void showVersionsRead(int task);
    void finish(Outcome outcome);

    // Everything here lives on the GUI thread; the engine's signals arrive there directly.
    ConsoleShutdownBlock shutdownBlock; // before the engine: its window outlives the write
    std::unique_ptr<CommandManager> manager;
    std::unique_ptr<UpdateTaskDriver> driver;
    TraceRecorder* traceRecorder = nullptr; // not owned; null: nothing recorded
    QString status;                         // the last status line shown
};
