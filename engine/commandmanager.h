// The update engine: turns requests for device commands into SysEx messages, arms their
// time-outs, takes the device's replies over to the GUI thread and runs the update procedure.
#pragma once

#include "commandids.h"
#include "commandtable.h"
#include "enginelink.h"
#include "enginetiming.h"
#include "portconnection.h"
#include "replytracker.h"
#include "stepfailure.h"
#include "timerresolutionrequest.h"
#include "tracerecorder.h"
#include "updatefile.h"
#include "updateposition.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class BulkDump;
class ParameterChange;

class CommandManager : public QObject, public EngineLink
{
    Q_OBJECT

public:
    explicit CommandManager(QObject* parent = nullptr, const EngineTiming& timing = kProductionTiming);
    ~CommandManager() override;
    CommandManager(const CommandManager&) = delete;
    CommandManager& operator=(const CommandManager&) = delete;

    // For the window (GUI thread).
    bool loadUpdateData(const QString& path);
    void startTask(int taskId);
    void selectAreasByVersion();
    bool hasAreaToUpdate() const;
    void releaseUpdateData();
    bool isDriverAvailable() const;
    // GUI thread, before the first task: what goes to and comes from the device, the port
    // searches and the time-outs are recorded there from now on. The recorder must outlive
    // the engine; null records nothing.
    void setTraceRecorder(TraceRecorder* recorder);

    // EngineLink: the codecs send through sendMessage (GUI thread); the receiving codecs call
    // notify on the receive worker's thread.
    bool sendMessage(const ByteMessage& message) override;
    RequestSerial requestsSent() const override;
    void notify(CommandId id, const std::uint8_t* bytes, int length, RequestSerial receivedAfter) override;

    // Version selection rules, public so that they can be checked on their own.
    static bool parseVersion(const QString& text, int* major, int* minor);
    bool areaNeedsUpdate(int areaIndex) const;
    // True when the device's last version reply names every selected area with the update
    // data's version and no other area needs an update: the device runs the firmware it was given.
    bool deviceRunsUpdateData() const;
    // The last port search saw more than one matching unit in the driver's list and opened
    // none: an update could address the wrong one.
    bool foundSeveralDevices() const;
    // The port search once more, for a step that went unanswered: whether the driver still lists
    // a matching unit. Opens and closes nothing; recorded in the trace like a search.
    bool isDeviceListed();
    // The driver's entry of the unit the last port search opened (index -1: none).
    ListedUnit connectedUnit() const;
    // The context of the latest failure reported through commandDone.
    const StepFailure& lastFailure() const { return failure; }

signals:
    void commandRequest(int cmdId);
    void progressValueChanged(int value);
    void updateDataTransmitted(int area, int sector, int block);
    void commandDone(bool error, int reqId, int* result = nullptr);

private slots:
    void slotTimeOut1();
    void slotTimeOut2();
    void slotTimeOut3();

protected:
    void timerEvent(QTimerEvent* event) override;
    void customEvent(QEvent* event) override;

private:
    // Where the update stands, and how it moves on; GUI thread only. Declared before the two
    // public names below that refer into it.
    UpdatePosition position;

public:
    // Read by the task driver. GUI thread only, except deviceVersions.
    UpdateFile updateFile;
    // Owned entries. Replaced by the receive worker (version reply), read by the GUI thread;
    // guarded by versionMutex.
    QList<DeviceVersion*> deviceVersions;
    mutable QMutex versionMutex; // guards deviceVersions only; no other lock is taken under it; hold it
                                 // through VersionLock
    // Hands the lock's order on with release/acquire: Qt's mutex works inside the uninstrumented
    // Qt library, where ThreadSanitizer cannot see one holder follow the other.
    mutable std::atomic<unsigned> versionLockHandOffs{0};
    int task = eTask_Check;
    int& areaNumber = position.areaNumber;   // 1-based number of the area being written; 0 before the first
    int& totalBlocks = position.totalBlocks; // blocks of the areas to write: the progress maximum

private:
    // Command set (commandset.cpp).
    void requestCommand(CommandId cmd, int area, int sector, int block);
    // False with failureReason set when the message cannot be built or handed to the driver.
    bool buildAndSend(CommandId cmd, int area, int sector, int block);
    void searchPortAgain();
    bool buildBody(CommandId cmd, int area, int sector, int block, ByteMessage* body,
                   const UFSector** target) const;
    void armTimeOut(const CommandTable::Rule& rule, const UFSector* target);
    int areaChecksum(int area) const;
    bool decodeReply(CommandId id, const std::uint8_t* bytes, int length); // receive worker; false: none
    void decodeVersionReply(const std::uint8_t* bytes, int length);        // receive worker thread
    const UFAreaData* areaAt(int area) const;                              // 1-based, 0 taken as 1

    // Whether the step in progress takes this reply (commandmanager.cpp).
    bool takeAwaitedReply(const NotifyEvent& reply);

    // Sequencer (sequencer.cpp).
    void setProcess(ProcessId processId);
    bool processTakes(CommandId cmd) const;
    void handleNotify(CommandId cmd, unsigned char status);
    void reportResult(bool error, CommandId id);
    // Each process's handling of the reply it takes, one pair per ProcessId (processsteps.cpp).
    void noteIdleReply(CommandId cmd);
    void noteEntryRequestReply(CommandId cmd);
    void acceptPortSearch(CommandId cmd);
    void failPortSearch(CommandId cmd);
    void acceptModelNameStep(CommandId cmd);
    void failModelNameReply(CommandId cmd);
    void acceptVersions(CommandId cmd);
    void acceptCompoundMetaData(CommandId cmd);
    void acceptMetaData(CommandId cmd);
    void acceptAreaSetting(CommandId cmd);
    void acceptDataBlock(CommandId cmd);
    void acceptAreaStatus(CommandId cmd);
    void failAreaStatus(CommandId cmd);
    void acceptSectorWritten(CommandId cmd);
    void acceptSectorErase(CommandId cmd);
    void acceptChecksum(CommandId cmd);
    void reportStepFailure(CommandId cmd);
    void repeatStep(CommandId cmd);
    void failModelNameStep();
    void repeatOrReport(CommandId cmd);
    void nextSector(CommandId cmd);
    void nextArea();
    // Failure noting (failurenoting.cpp).
    void noteFailure(CommandId id);
    void countAttempt();
    // Area selection (areaselection.cpp).
    bool usesSeparateErase(int areaIndex) const;

    void recordTimeOut(CommandId cmd);

    struct ProcessHandlers
    {
        void (CommandManager::*onAccepted)(CommandId cmd);
        void (CommandManager::*onFailed)(CommandId cmd);
    };
    static const ProcessHandlers kProcessHandlers[]; // one per ProcessId (sequencer.cpp)

    const EngineTiming timing;
    // Windows: a 1 ms timer resolution for the engine's whole life, so the reply pauses keep their length.
    TimerResolutionRequest timerResolution;

    // All members below are touched on the GUI thread only, unless said otherwise.
    // The awaited replies, the two time-outs and the poll (the poll timer is this object's);
    // its request count is also read by the driver's thread (atomic).
    ReplyTracker replies{*this, timing};
    bool compoundUpdate = false;   // more than one area is written
    unsigned char replyStatus = 0; // receive worker thread only (notify and the decoders)
    // Counts the replies posted to the GUI thread: written (release) by the receive worker
    // after it built a reply's event and the version list, read (acquire) by customEvent.
    // Qt's event queue orders the same, but inside the uninstrumented Qt library, where
    // ThreadSanitizer cannot see it.
    std::atomic<unsigned> postedReplies{0};
    std::unique_ptr<ParameterChange> parameterChange;
    std::unique_ptr<BulkDump> bulkDump;
    // The driver, the open port with its send worker, the observer and the trace recorder.
    // The destructor stops the observer's receive worker before anything notify reaches goes.
    PortConnection connection;
    unsigned char entryFlags = 0; // bit 0 model name, bit 1 entry confirmed, bit 2 step failure reported
    ProcessId process = eProcess_None;
    // For the failure context: the status of the latest reply handled, the sendings of the
    // current step and a reason decided before the report.
    unsigned char lastStatus = 0;
    struct StepAttempt
    {
        ProcessId process = eProcess_None;
        int area = 0;
        int sector = 0;
        int block = 0;
        int count = 0;
    } attempt;
    std::optional<StepFailure::Reason> failureReason;
    StepFailure failure;
};

// Holds the engine's versionMutex for a scope: the only way code reads or replaces deviceVersions.
class VersionLock
{
public:
    explicit VersionLock(const CommandManager& manager)
        : locker(&manager.versionMutex), handOffs(manager.versionLockHandOffs)
    {
        handOffs.load(std::memory_order_acquire);
    }
    ~VersionLock() { handOffs.fetch_add(1, std::memory_order_release); }
    VersionLock(const VersionLock&) = delete;
    VersionLock& operator=(const VersionLock&) = delete;

private:
    QMutexLocker locker;
    std::atomic<unsigned>& handOffs;
};
