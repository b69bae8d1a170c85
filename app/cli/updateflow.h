// The update as vqn-update runs it, with no window: load the built-in update data, check the device,
// and when an area differs run the update and the restart at once. It drives the engine through the
// same tasks and answers its signals as the updater window does, and reports in plain signals, so
// that the console (or a test) only has to show them.
#pragma once

#include "enginetiming.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class CommandManager;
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

    enum class Outcome
    {
        Completed,
        AlreadyUpToDate,
        UpdateAvailable, // only with Mode::CheckOnly
        DataCorrupted,
        DriverMissing,
        DeviceNotFound,
        SeveralDevices, // more than one unit in the driver's list: nothing is written
        UpdateFailed,
        Interrupted, // Ctrl-C before anything was written
    };
    Q_ENUM(Outcome)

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
    bool isUpdating() const { return updating; }

    // Before start: the engine records what goes over the wire there, and the flow its outcome.
    // The recorder must outlive the flow.
    void setTraceRecorder(TraceRecorder* recorder);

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

private slots:
    void slotCommandRequest(int cmdId);
    void slotProgressChanged(int value);
    void slotCommandDone(bool error, int reqId, int* result);
    void slotStartUpdate();

private:
    void versionsReceived();
    Outcome firstSearchFailure() const;
    QStringList currentRows() const;
    void setStatus(const QString& text);
    void finish(Outcome outcome);

    // Everything here lives on the GUI thread; the engine's signals arrive there directly.
    const Mode mode;
    const QString updateDataPath;
    std::unique_ptr<CommandManager> manager;
    TraceRecorder* traceRecorder = nullptr; // not owned; null: nothing recorded
    QString status;
    bool updating = false;
    bool done = false;
};

Q_DECLARE_METATYPE(UpdateFlow::Outcome)
