// CommandManager process steps: what each process does with the reply it takes, accepted or
// failed: moving the position on, repeating the step, or reporting the result.
#include "commandmanager.h"
#include "commandtable.h"
#include "processtable.h"

#include <QDebug>

namespace {

void logNotify(CommandId cmd)
{
    qDebug("<--- notify -- %s", CommandTable::name(cmd));
}

void logNG()
{
    qDebug("         --- NG");
}

} // namespace

using namespace ProcessTable;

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
