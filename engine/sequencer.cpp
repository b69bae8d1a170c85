// CommandManager sequencer: the three tasks, the process state machine that each reply or
// time-out moves on, the repeats, the progress figures and the choice of areas to update.
#include "areakeys.h"
#include "commandmanager.h"
#include "commandtable.h"

#include <QDebug>
#include <QStringList>

#include <algorithm>

namespace {

constexpr int kAnyCommand = -1;

// entryFlags of the model name step.
constexpr unsigned char kEntryModelName = 0x01;
constexpr unsigned char kEntryConfirmed = 0x02;
constexpr unsigned char kEntryStepReported = 0x04;

enum class Action
{
    None,
    Request,
    PortSearchPoll,
    ModelNamePoll,
};

// Which of the sequencer's position members go into the request.
enum class Args
{
    None,
    Area,
    AreaSector,
    AreaSectorBlock,
};

struct ProcessRule
{
    ProcessId id;
    const char* logLine; // printf format; only the data transmit line takes sector and block
    Action action;
    CommandId command;
    Args args;
    int takes; // the reply this process handles; kAnyCommand for every one
    int alsoTakes;
};

constexpr ProcessRule kProcessRules[kProcessIdCount] = {
    {eProcess_None, "\n*** process -- eProcess_None", Action::None, eCmd_None, Args::None, kAnyCommand,
     kAnyCommand},
    {eProcess_UpdateModeEntryRequest, "\n*** process -- eProcess_UpdateModeEntryRequest", Action::Request,
     eCmd_UpdateModeEntry, Args::None, kAnyCommand, kAnyCommand},
    {eProcess_PortSearch, "\n*** process -- eProcess_PortSearch", Action::PortSearchPoll, eCmd_PortSearch,
     Args::None, eCmd_PortSearch, eCmd_PortSearch},
    {eProcess_ModelNameRequest, "\n*** process -- eProcess_ModelNameRequest", Action::ModelNamePoll,
     eCmd_ModelName, Args::None, eCmd_ModelName, eCmd_UpdateModeEntry},
    {eProcess_VersionNumberRequest, "\n*** process -- eProcess_VersionNumberRequest", Action::Request,
     eCmd_VersionNumber, Args::None, eCmd_VersionNumber, eCmd_VersionNumber},
    {eProcess_MetaDataTransmit, "\n*** process -- eProcess_MetaDataTransmit", Action::Request,
     eCmd_MetaDataTransmit, Args::AreaSector, eCmd_MetaDataTransmit, eCmd_MetaDataTransmit},
    {eProcess_UpdateAreaSettingRequest,
     "\n*** process -- eProcess_UpdateAreaSettingRequest------------------", Action::Request,
     eCmd_UpdateAreaSetting, Args::AreaSector, eCmd_UpdateAreaSetting, eCmd_UpdateAreaSetting},
    {eProcess_UpdateDataTransmit, "\n*** process -- eProcess_UpdateDataTransmit sect=%d block=%d",
     Action::Request, eCmd_UpdateDataTransmit, Args::AreaSectorBlock, eCmd_UpdateDataTransmit,
     eCmd_UpdateDataTransmit},
    {eProcess_UpdateAreaStatus, "\n*** process -- eProcess_UpdateAreaStatus", Action::Request,
     eCmd_UpdateAreaStatus, Args::None, eCmd_UpdateAreaStatus, eCmd_UpdateAreaStatus},
    {eProcess_SectorEraseAndUpdateRequest, "\n*** process -- eProcess_SectorEraseAndUpdateRequest",
     Action::Request, eCmd_SectorEraseAndUpdate, Args::AreaSector, eCmd_SectorEraseAndUpdate,
     eCmd_SectorEraseAndUpdate},
    {eProcess_ChecksumNotify, "\n*** process -- eProcess_ChecksumNotify", Action::Request,
     eCmd_ChecksumNotify, Args::Area, eCmd_ChecksumNotify, eCmd_ChecksumNotify},
    {eProcess_RestartRequest, "\n*** process -- eProcess_RestartRequest", Action::Request, eCmd_Restart,
     Args::None, eCmd_None, eCmd_None},
    {eProcess_CompoundMetaDataTransmit, "\n*** process -- eProcess_CompoundMetaDataTransmit", Action::Request,
     eCmd_CompoundMetaDataTransmit, Args::None, eCmd_CompoundMetaDataTransmit, eCmd_CompoundMetaDataTransmit},
    {eProcess_SectorEraseRequest, "\n*** process -- eProcess_SectorEraseRequest", Action::Request,
     eCmd_SectorErase, Args::AreaSector, eCmd_SectorErase, eCmd_SectorErase},
    {eProcess_SectorUpdateRequest, "\n*** process -- eProcess_SectorUpdateRequest", Action::Request,
     eCmd_SectorUpdate, Args::AreaSector, eCmd_SectorUpdate, eCmd_SectorUpdate},
};

constexpr bool processRulesInIdOrder()
{
    for (int i = 0; i < kProcessIdCount; ++i) {
        if (kProcessRules[i].id != i)
            return false;
    }
    return true;
}
static_assert(processRulesInIdOrder(), "the process table is indexed by ProcessId");

bool takesReply(const ProcessRule& rule, CommandId cmd)
{
    if (rule.id == eProcess_RestartRequest)
        return false; // the restart has no reply to wait for
    return rule.takes == kAnyCommand || cmd == rule.takes || cmd == rule.alsoTakes;
}

void logNotify(CommandId cmd)
{
    qDebug("<--- notify -- %s", CommandTable::name(cmd));
}

void logNG()
{
    qDebug("         --- NG");
}

} // namespace

bool CommandManager::loadUpdateData(const QString& path)
{
    updateFile.clear();
    if (!updateFile.load(path)) {
        updateFile.clear();
        return false;
    }
    position.countBlocks(updateFile.fileData.areas, false);
    for (UFAreaData* area : updateFile.fileData.areas)
        area->selected = true;
    compoundUpdate = updateFile.fileData.areas.size() > 1;
    return true;
}

void CommandManager::selectAreasByVersion()
{
    auto& areas = updateFile.fileData.areas;
    int selectedCount = 0;
    for (std::size_t k = 0; k < areas.size(); ++k) {
        areas[k]->selected = areaNeedsUpdate(static_cast<int>(k));
        if (areas[k]->selected)
            ++selectedCount;
    }
    compoundUpdate = selectedCount > 1;
    position.countBlocks(updateFile.fileData.areas, true);
}

bool CommandManager::hasAreaToUpdate() const
{
    for (const UFAreaData* area : updateFile.fileData.areas) {
        if (area->selected)
            return true;
    }
    return false;
}

void CommandManager::releaseUpdateData()
{
    updateFile.clear();
}

bool CommandManager::areaNeedsUpdate(int areaIndex) const
{
    const auto& areas = updateFile.fileData.areas;
    if (areaIndex < 0 || static_cast<std::size_t>(areaIndex) >= areas.size())
        return false;
    const UFAreaData* area = areas[static_cast<std::size_t>(areaIndex)];
    if (area->version.isEmpty())
        return false;

    const VersionLock lock(*this);
    const DeviceVersion* entry = nullptr;
    for (const DeviceVersion* candidate : deviceVersions) {
        if (candidate->name == area->areaName) {
            entry = candidate;
            break;
        }
    }
    if (entry == nullptr)
        return false;
    if (entry->version.isEmpty())
        return true;

    int fileMajor = 0, fileMinor = 0, deviceMajor = 0, deviceMinor = 0;
    if (!parseVersion(area->version, &fileMajor, &fileMinor) ||
        !parseVersion(entry->version, &deviceMajor, &deviceMinor))
        return false;
    return fileMajor != deviceMajor || fileMinor != deviceMinor;
}

bool CommandManager::deviceRunsUpdateData() const
{
    const auto& areas = updateFile.fileData.areas;
    for (std::size_t k = 0; k < areas.size(); ++k) {
        const UFAreaData* area = areas[k];
        // An area left out at the check, for instance because a damaged version reply did not
        // name it, must not need an update now either.
        if (!area->selected) {
            if (areaNeedsUpdate(static_cast<int>(k)))
                return false;
            continue;
        }
        const VersionLock lock(*this);
        const auto reported =
            std::find_if(deviceVersions.cbegin(), deviceVersions.cend(),
                         [&](const DeviceVersion* entry) { return entry->name == area->areaName; });
        if (reported == deviceVersions.cend())
            return false;
        int fileMajor = 0, fileMinor = 0, deviceMajor = 0, deviceMinor = 0;
        if (!parseVersion(area->version, &fileMajor, &fileMinor) ||
            !parseVersion((*reported)->version, &deviceMajor, &deviceMinor))
            return false;
        if (fileMajor != deviceMajor || fileMinor != deviceMinor)
            return false;
    }
    return true;
}

bool CommandManager::parseVersion(const QString& text, int* major, int* minor)
{
    constexpr int kMinChars = 4;
    if (text.size() < kMinChars)
        return false;
    const int point = text.indexOf(QLatin1Char('.'));
    if (point <= 0)
        return false;
    // One digit before the point is read: V12.3 is 2.3.
    const QStringList parts = text.mid(point - 1, kMinChars).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return false;
    bool majorOk = false, minorOk = false;
    const int majorValue = parts[0].toInt(&majorOk, 10);
    const int minorValue = parts[1].toInt(&minorOk, 10);
    if (!majorOk || !minorOk)
        return false;
    if (major != nullptr)
        *major = majorValue;
    if (minor != nullptr)
        *minor = minorValue;
    return true;
}

bool CommandManager::usesSeparateErase(int areaIndex) const
{
    const auto& areas = updateFile.fileData.areas;
    if (areaIndex < 0 || static_cast<std::size_t>(areaIndex) >= areas.size())
        return false;
    return AreaKeys::indexOf(areas[static_cast<std::size_t>(areaIndex)]->areaName) == AreaKeys::kDice;
}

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
        position.startUpdate();
        setProcess(eProcess_UpdateModeEntryRequest);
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
        if (replies.currentCommand() != eCmd_ModelName)
            replies.setCurrentCommand(eCmd_PortSearch);
        replies.startPoll(eCmd_PortSearch);
        break;
    case Action::ModelNamePoll:
        entryFlags = 0;
        replies.setCurrentCommand(eCmd_ModelName);
        replies.startPoll(eCmd_ModelName);
        break;
    case Action::Request:
        countAttempt();
        requestCommand(
            rule.command, rule.args == Args::None ? 0 : position.areaNumber,
            rule.args == Args::AreaSector || rule.args == Args::AreaSectorBlock ? position.sectorIndex : 0,
            rule.args == Args::AreaSectorBlock ? position.blockIndex : 0);
        break;
    }
}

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
    lastStatus = status;

    static_assert(sizeof(kProcessHandlers) / sizeof(kProcessHandlers[0]) == kProcessIdCount,
                  "every process handles its accepted and failed replies");
    const ProcessHandlers& handlers = kProcessHandlers[process];
    (this->*(status == kStatusAccepted ? handlers.onAccepted : handlers.onFailed))(cmd);
}

void CommandManager::noteIdleReply(CommandId /*cmd*/)
{
    qDebug("<--- notify -- eProcess_None");
}

void CommandManager::noteEntryRequestReply(CommandId /*cmd*/)
{
    qDebug("<--- notify -- eProcess_UpdateModeEntryRequest");
}

void CommandManager::acceptPortSearch(CommandId /*cmd*/)
{
    qDebug("%s", qPrintable(QStringLiteral("<--- notify -- eProcess_PortSearch task%1").arg(task + 1)));
    qDebug("         --- OK");
    reportResult(false, eCmd_PortSearch);
    setProcess(task == eTask_Update ? eProcess_ModelNameRequest : eProcess_VersionNumberRequest);
}

void CommandManager::failPortSearch(CommandId /*cmd*/)
{
    qDebug("%s", qPrintable(QStringLiteral("<--- notify -- eProcess_PortSearch task%1").arg(task + 1)));
    logNG();
    reportResult(true, eCmd_PortSearch);
}

void CommandManager::acceptModelNameStep(CommandId cmd)
{
    entryFlags |= cmd == eCmd_ModelName ? kEntryModelName : kEntryConfirmed;
    logNotify(cmd);
    if (entryFlags == (kEntryModelName | kEntryConfirmed)) {
        setProcess(eProcess_VersionNumberRequest);
        return;
    }
    // The device confirmed the update mode without naming itself first; or the confirmation
    // came, or timed out, before this step began, so nothing is left that could complete it.
    if (entryFlags == kEntryConfirmed || !replies.isTimeOut2Running()) {
        logNG();
        failureReason = StepFailure::Reason::ConfirmedFirst;
        failModelNameStep();
    }
}

void CommandManager::failModelNameReply(CommandId /*cmd*/)
{
    logNG();
    failModelNameStep();
}

void CommandManager::acceptVersions(CommandId cmd)
{
    logNotify(cmd);
    if (task == eTask_Restart && !deviceRunsUpdateData()) {
        // The device answers after the restart but does not run the new firmware.
        logNG();
        failureReason = StepFailure::Reason::OldFirmwareRunning;
        reportResult(true, eCmd_VersionNumber);
        return;
    }
    reportResult(false, eCmd_VersionNumber);
    if (task != eTask_Update)
        return;
    position.startData(updateFile.fileData.areas);
    setProcess(compoundUpdate ? eProcess_CompoundMetaDataTransmit : eProcess_MetaDataTransmit);
}

void CommandManager::acceptCompoundMetaData(CommandId cmd)
{
    logNotify(cmd);
    position.startArea();
    reportResult(false, eCmd_CompoundMetaDataTransmit);
    setProcess(eProcess_MetaDataTransmit);
}

void CommandManager::acceptMetaData(CommandId cmd)
{
    logNotify(cmd);
    reportResult(false, eCmd_MetaDataTransmit);
    position.startArea();
    setProcess(eProcess_UpdateAreaSettingRequest);
}

void CommandManager::acceptAreaSetting(CommandId cmd)
{
    logNotify(cmd);
    const UFAreaData* area = areaAt(position.areaNumber);
    position.startSector(area != nullptr ? area->sectorCount : 0);
    if (area == nullptr || position.areaSectorCount <= 0 || area->sectors.empty()) {
        failureReason = StepFailure::Reason::NoData;
        reportResult(true, eCmd_UpdateAreaSetting); // an area without sectors
        return;
    }
    reportResult(false, eCmd_UpdateAreaSetting);
    if (position.sectorIndex < 0 || static_cast<std::size_t>(position.sectorIndex) >= area->sectors.size()) {
        failureReason = StepFailure::Reason::NoData;
        reportResult(true, eCmd_UpdateAreaSetting);
        return;
    }
    position.blockCount = area->sectors[static_cast<std::size_t>(position.sectorIndex)]->blockCount;
    if (position.blockCount <= 0) {
        failureReason = StepFailure::Reason::NoData;
        reportResult(true, eCmd_UpdateAreaSetting); // a sector without blocks
        return;
    }
    setProcess(eProcess_UpdateDataTransmit);
}

void CommandManager::acceptDataBlock(CommandId cmd)
{
    logNotify(cmd);
    if (position.sectorIndex >= position.areaSectorCount) {
        failureReason = StepFailure::Reason::NoData;
        reportResult(true, eCmd_UpdateDataTransmit); // a reply for a sector past the end
        return;
    }
    emit updateDataTransmitted(position.areaNumber, position.sectorIndex, position.blockIndex);
    reportResult(false, eCmd_UpdateDataTransmit);
    if (position.countBlock())
        emit progressValueChanged(position.progressValue);
    setProcess(position.nextBlock() ? eProcess_UpdateDataTransmit : eProcess_UpdateAreaStatus);
}

void CommandManager::acceptAreaStatus(CommandId cmd)
{
    logNotify(cmd);
    reportResult(false, eCmd_UpdateAreaStatus);
    position.countProgress = true;
    if (usesSeparateErase(position.areaNumber - 1)) {
        position.retryCount = UpdatePosition::kStepRepeats;
        setProcess(eProcess_SectorEraseRequest);
    } else {
        setProcess(eProcess_SectorEraseAndUpdateRequest);
    }
}

void CommandManager::failAreaStatus(CommandId /*cmd*/)
{
    position.countProgress = false;
    logNG();
    if (position.takeAreaStatusRepeat()) {
        setProcess(eProcess_UpdateAreaSettingRequest); // the sector again, progress held
    } else {
        reportResult(true, eCmd_UpdateAreaStatus);
    }
}

void CommandManager::acceptSectorWritten(CommandId cmd)
{
    logNotify(cmd);
    nextSector(cmd);
}

void CommandManager::acceptSectorErase(CommandId cmd)
{
    logNotify(cmd);
    reportResult(false, eCmd_SectorErase);
    position.retryCount = UpdatePosition::kStepRepeats;
    setProcess(eProcess_SectorUpdateRequest);
}

void CommandManager::acceptChecksum(CommandId /*cmd*/)
{
    nextArea();
}

void CommandManager::reportStepFailure(CommandId cmd)
{
    logNG();
    reportResult(true, cmd);
}

void CommandManager::repeatStep(CommandId cmd)
{
    logNG();
    repeatOrReport(cmd);
}

void CommandManager::failModelNameStep()
{
    // Reported once: the poll, time-out 2 and a late reply of this step would each report
    // the same failure again.
    replies.stopAllTimers();
    entryFlags |= kEntryStepReported;
    reportResult(true, eCmd_ModelName);
}

void CommandManager::repeatOrReport(CommandId cmd)
{
    if (position.takeRepeat()) {
        setProcess(process);
    } else {
        reportResult(true, cmd);
    }
}

void CommandManager::nextSector(CommandId cmd)
{
    reportResult(false, cmd);
    // Repeats left over here carry over to the next sector's setting.
    setProcess(position.nextSector() ? eProcess_UpdateAreaSettingRequest : eProcess_ChecksumNotify);
}

void CommandManager::nextArea()
{
    if (position.nextArea(updateFile.fileData.areas, compoundUpdate)) {
        setProcess(eProcess_MetaDataTransmit);
        return;
    }
    reportResult(false, eCmd_ChecksumNotify); // the update is complete
}

void CommandManager::countAttempt()
{
    const StepAttempt now{process, position.areaNumber, position.sectorIndex, position.blockIndex, 1};
    if (now.process == attempt.process && now.area == attempt.area && now.sector == attempt.sector &&
        now.block == attempt.block)
        ++attempt.count;
    else
        attempt = now;
}

void CommandManager::noteFailure(CommandId id)
{
    StepFailure noted;
    noted.command = id;
    noted.status = lastStatus;
    noted.reason = failureReason.value_or(lastStatus == kStatusTimedOut ? StepFailure::Reason::NoAnswer
                                                                        : StepFailure::Reason::Refused);
    // No answer may be the driver's doing: it refused the message, or a call of the search failed.
    if (!failureReason && (lastStatus == kStatusTimedOut || id == eCmd_PortSearch))
        connection.takeLinkFault(id, &noted);
    failureReason.reset();
    const bool polled = id == eCmd_PortSearch || id == eCmd_ModelName;
    noted.attempts = polled ? std::max(replies.pollRequests(), 1) : attempt.count;
    const Args args = process >= 0 && process < kProcessIdCount ? kProcessRules[process].args : Args::None;
    const bool inArea = task == eTask_Update && position.areaNumber > 0 && !polled &&
                        id != eCmd_VersionNumber && id != eCmd_CompoundMetaDataTransmit;
    if (inArea) {
        noted.areaIndex = position.areaNumber - 1;
        if (args == Args::AreaSector || args == Args::AreaSectorBlock || id == eCmd_UpdateAreaStatus)
            noted.sector = position.sectorIndex;
        if (args == Args::AreaSectorBlock)
            noted.block = position.blockIndex;
    }
    if (id == eCmd_UpdateAreaStatus)
        noted.attempts = position.areaStatusAttempts();
    failure = noted;
}

void CommandManager::reportResult(bool error, CommandId id)
{
    if (error)
        noteFailure(id);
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
        setProcess(eProcess_UpdateAreaSettingRequest);
        break;
    }
    default:
        startTask(eTask_Update);
        break;
    }
}
