// The updater's side of the update, under both front ends: loads the update data, starts the
// engine's check, update and restart tasks, decides what each outcome of the engine means, and
// reports it in plain signals. The window and vqn-update only show what it reports.
#pragma once

#include "keepawakerequest.h"
#include "updatejournal.h"
#include "versionrows.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class CommandManager;

class UpdateTaskDriver : public QObject
{
    Q_OBJECT

public:
    enum class Outcome
    {
        Completed,
        AlreadyUpToDate,
        UpdateAvailable, // only with StartMode::Never
        DataCorrupted,
        DriverMissing,
        DeviceNotFound,
        SeveralDevices, // more than one unit in the driver's list: nothing is written
        UpdateFailed,
        Interrupted,  // ended by the user before anything was written
        OlderRefused, // the device has newer firmware and older is not to be written
    };
    Q_ENUM(Outcome)

    // The steps a user sees on the status line.
    enum class Step
    {
        Starting,        // the device is asked to enter update mode
        Executing,       // an area's transfer begins
        UpdateCompleted, // the last area's checksum was accepted
        Rebooting,       // the device is restarted
    };
    Q_ENUM(Step)

    // What follows a check that found something to update.
    enum class StartMode
    {
        ByUser,    // wait for startUpdate
        Automatic, // start by itself after autoStartDelayMs
        Never,     // end with UpdateAvailable
    };

    static const char kUpdateDataPath[];

    // The engine is the caller's; it must outlive the driver's use of it.
    UpdateTaskDriver(CommandManager& engine, StartMode startMode, int autoStartDelayMs = 0,
                     const QString& updateDataPath = QLatin1String(kUpdateDataPath),
                     QObject* parent = nullptr);

    static QString message(Outcome outcome);
    static QString stepText(Step step);

    // True from the start of the update until it ends: the device must not be left now.
    bool isUpdating() const { return updating; }
    bool isOver() const { return over; }
    // The rows of the version grid now; k as in VersionRows::build.
    VersionRowSet versionRows(int k) const;
    // The version lines as vqn-update prints them (VersionRows::compose).
    QStringList versionLines() const;
    // What a front end shows of the update's position. The progress maximum: the blocks of
    // every area being written.
    int progressTotal() const;
    // 0-based index of the area being written; -1 before the first, the area count after the last.
    int areaIndexBeingWritten() const;
    // The version grid row of area k when it is selected for the update; -1 otherwise.
    int rowOfSelectedArea(int k) const;
    // For a failed update: which step failed, where and why.
    QString failureContext() const;
    // The same line for any outcome that has a cause to tell: a failed update, or a device
    // search that a failing driver call ended; empty otherwise.
    QString causeOf(Outcome outcome) const;
    // For a failed update: where the device stands and what the user does next.
    QString nextStep() const;
    // Why this update could not be recorded in the journal; empty when it was, or did not start.
    QString recordProblem() const;
    // After "Completed!": why this update's record could not be removed; empty when it was.
    QString closingProblem() const { return journalClosing; }

    // Before start. Every area of the update data is written, whatever the versions say.
    void setReinstall(bool on) { reinstall = on; }
    // Before start. A device with newer firmware ends the run with OlderRefused instead of being
    // offered the older one (the window offers it; vqn-update only with --allow-older).
    void setRefuseOlder(bool on) { refuseOlder = on; }

public slots:
    // Loads the update data and starts the check. Call once the event loop runs: an outcome may
    // be reported from inside this call.
    void start();
    // Starts the update (the user's Start, or the automatic start); once only.
    void startUpdate();
    // The user wants to stop: ends the run before the update starts, and is refused (false)
    // while the device is written.
    bool interrupt();

    // The engine's three signals, handed on by the front end.
    void handleCommandRequest(int cmdId);
    void handleProgress(int value);
    void handleCommandDone(bool error, int reqId, int* result);

signals:
    // startUpdate is about to write: whoever holds an interrupt the user gave may still end the run
    // now (interrupt), and then nothing is written.
    void aboutToStartUpdate();
    void updateStarted(); // the update task was started; from now on the device is written
    void stepStarted(UpdateTaskDriver::Step step);
    void progressChanged(int value, int total);
    // The device's versions were read in that task (TaskId); for the check, after the areas
    // to update were chosen.
    void versionsRead(int task);
    // After the check's versionsRead: a line for the status line about this update (an
    // unfinished one to write again, or older firmware than the device's).
    void notice(const QString& text);
    // Something the user of a console should know that changes nothing in the run.
    void warning(const QString& text);
    // The run now waits for the user: Start after the check, Close after the restart.
    void waitingForUser();
    void finished(UpdateTaskDriver::Outcome outcome, int failedCommand); // exactly once

private:
    void versionsReceived();
    void checkDone();
    void firstSearchFailed();
    void finish(Outcome outcome, int failedCommand = 0);
    void recordUpdateStart();
    void forgetFinishedUpdate();
    QString newerOnDevice() const;
    QString unfinishedNotice() const;

    // GUI thread only; the engine's signals arrive there.
    CommandManager& engine;
    const StartMode startMode;
    const int autoStartDelayMs;
    const QString updateDataPath;
    bool updateBegun = false;
    bool updating = false;
    bool over = false;
    std::optional<KeepAwakeRequest> keepAwake; // the computer stays awake from the update's start to its end
    bool reinstall = false;
    bool refuseOlder = false;
    UpdateJournal journal;
    JournalRecord dataIdentity; // the loaded update data's model name, CRC and versions
    // What the journal held at the start: any open record has every area written.
    UpdateJournal::Finding unfinished = UpdateJournal::Finding::None;
    QDateTime unfinishedStarted; // when the latest of those updates started, as its record tells
    bool recordFailed = false;   // this update's record could not be written
    QString recordError;         // why
    QString journalClosing;      // why it could not be removed after "Completed!"; empty when it was
    bool deviceGone = false;     // after an unanswered step the device was not found again
};
