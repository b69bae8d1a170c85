// CommandManager sequencer: the three tasks, the process state machine that each reply or
// time-out moves on, and what follows a reported result.
#include "commandmanager.h"
#include "commandtable.h"
#include "processtable.h"

#include <QDebug>

using namespace ProcessTable;

// Drives the device through a check, an update or a restart as a state machine. A task sets a
// process, setProcess looks up that process's rule and starts a poll or sends a request, and
// handleNotify passes a reply that processTakes admits to the accepted or failed handler. The
// process member ties these together, since it selects the rule, the replies taken and the handler
// pair. reportResult announces an outcome and, if a receiver asks for it after an error, begins
// the update or the current area again.
void CommandManager::startTask(int taskId)
{
    if (taskId < 0 || taskId >= kTaskIdCount)
        return;
    task = taskId;
    switch (taskId) {
    case eTask_Check:
        if (connection.searchPort()) {
            reportResult(false, eCmd_PortSearch);
            setProcess(eProcess_VersionNumberRequest);
        } else {
            reportResult(true, eCmd_PortSearch);
        }
        break;
    case eTask_Update:
        // Refills the area status repeats, which the sectors of the whole update share, before any
        // step of it runs.
        position.startUpdate();
        setProcess(eProcess_UpdateModeEntryRequest);
        // Replaces the process set just above without waiting for a reply, so replies from here on
        // are judged against the port search.
        setProcess(eProcess_PortSearch);
        break;
    case eTask_Restart:
        setProcess(eProcess_RestartRequest);
        // Precise: a coarse timer may add up to 5% to the wait for the restarted device.
        QTimer::singleShot(timing.restartDelayMs, Qt::PreciseTimer, this, &CommandManager::slotTimeOut3);
        break;
    default:
        break;
    }
}

void CommandManager::setProcess(ProcessId processId)
{
    if (processId < 0 || processId >= kProcessIdCount)
        return;
    // Stored before the action runs, so that a reply is matched against the new process and not
    // the one being left.
    process = processId;
    const ProcessRule& rule = kProcessRules[processId];
    if (processId == eProcess_UpdateDataTransmit)
        qDebug(rule.logLine, position.sectorIndex, position.blockIndex);
    else
        qDebug("%s", rule.logLine);

    switch (rule.action) {
    case Action::None:
        break;
    case Action::PortSearchPoll:
        // A model name command stays the current one through the port search, so the time-out log
        // lines go on naming it.
        if (replies.currentCommand() != eCmd_ModelName)
            replies.setCurrentCommand(eCmd_PortSearch);
        replies.startPoll(eCmd_PortSearch);
        break;
    case Action::ModelNamePoll:
        // Clears kEntryStepReported too; left set, it would make processTakes refuse the model
        // name reply of this new attempt.
        entryFlags = 0;
        replies.setCurrentCommand(eCmd_ModelName);
        replies.startPoll(eCmd_ModelName);
        break;
    case Action::Request:
        countAttempt();
        // Arguments the rule does not ask for go out as 0: an AreaSector rule at area 2, sector 5
        // sends 2, 5, 0.
        requestCommand(
            rule.command, rule.args == Args::None ? 0 : position.areaNumber,
            rule.args == Args::AreaSector || rule.args == Args::AreaSectorBlock ? position.sectorIndex : 0,
            rule.args == Args::AreaSectorBlock ? position.blockIndex : 0);
        break;
    }
}

// Decides whether the current process may consume cmd, without changing any state. The range check
// comes first because process indexes the rule table.
bool CommandManager::processTakes(CommandId cmd) const
{
    if (process < 0 || process >= kProcessIdCount)
        return false;
    if (!takesReply(kProcessRules[process], cmd))
        return false;
    if (process == eProcess_CompoundMetaDataTransmit && !compoundUpdate)
        return false;
    // Once this step's failure has been reported, nothing of it is taken any more.
    return process != eProcess_ModelNameRequest || (entryFlags & kEntryStepReported) == 0;
}

// What each process does with the reply it takes, accepted and failed, indexed by ProcessId.
constexpr CommandManager::ProcessHandlers CommandManager::kProcessHandlers[] = {
    {&CommandManager::noteIdleReply, &CommandManager::noteIdleReply}, // eProcess_None
    {&CommandManager::noteEntryRequestReply, &CommandManager::noteEntryRequestReply},
    {&CommandManager::acceptPortSearch, &CommandManager::failPortSearch},
    {&CommandManager::acceptModelNameStep, &CommandManager::failModelNameReply},
    {&CommandManager::acceptVersions, &CommandManager::reportStepFailure},
    {&CommandManager::acceptMetaData, &CommandManager::reportStepFailure},
    {&CommandManager::acceptAreaSetting, &CommandManager::repeatStep},
    {&CommandManager::acceptDataBlock, &CommandManager::repeatStep},
    {&CommandManager::acceptAreaStatus, &CommandManager::failAreaStatus},
    {&CommandManager::acceptSectorWritten, &CommandManager::repeatStep}, // erase and update
    {&CommandManager::acceptChecksum, &CommandManager::reportStepFailure},
    {&CommandManager::noteIdleReply, &CommandManager::noteIdleReply}, // the restart takes no reply
    {&CommandManager::acceptCompoundMetaData, &CommandManager::reportStepFailure},
    {&CommandManager::acceptSectorErase, &CommandManager::repeatStep},
    {&CommandManager::acceptSectorWritten, &CommandManager::repeatStep}, // update after a separate erase
};

void CommandManager::handleNotify(CommandId cmd, unsigned char status)
{
    if (!processTakes(cmd))
        return;
    // Kept only for a reply that is taken, and set before the handler runs so that the handler
    // finds this reply's status.
    lastStatus = status;

    static_assert(sizeof(kProcessHandlers) / sizeof(kProcessHandlers[0]) == kProcessIdCount,
                  "every process handles its accepted and failed replies");
    const ProcessHandlers& handlers = kProcessHandlers[process];
    (this->*(status == kStatusAccepted ? handlers.onAccepted : handlers.onFailed))(cmd);
}

void CommandManager::reportResult(bool error, CommandId id)
{
    if (error)
        noteFailure(id);
    // Receivers answer through a pointer to this local, so they must write it before the emit
    // returns. Left at 0, nothing follows; 1 after an error asks for another try.
    int result = 0;
    emit commandDone(error, id, &result);
    if (!error || result != 1 || id <= 0 || id >= kCommandIdCount)
        return;

    switch (id) {
    case eCmd_UpdateModeEntry:
    case eCmd_Restart:
        break;
    case eCmd_ChecksumNotify: {
        // Redo the current area from its first sector.
        position.redoArea();
        // The position has to be reset first, because setProcess may send it in the request
        // straight away.
        setProcess(eProcess_UpdateAreaSettingRequest);
        break;
    }
    default:
        // Other failed commands start the whole update over, even a port search that failed within
        // the check task.
        startTask(eTask_Update);
        break;
    }
}
