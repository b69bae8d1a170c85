// The sequencer's table of processes: for every ProcessId its log line, what entering it does,
// the request it sends with which part of the position, and the replies it takes. Internal to
// the engine's sequencer files.
#pragma once

#include "commandids.h"

namespace ProcessTable {

inline constexpr int kAnyCommand = -1;

// entryFlags of the model name step.
inline constexpr unsigned char kEntryModelName = 0x01;
inline constexpr unsigned char kEntryConfirmed = 0x02;
inline constexpr unsigned char kEntryStepReported = 0x04;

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

inline constexpr ProcessRule kProcessRules[kProcessIdCount] = {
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

inline bool takesReply(const ProcessRule& rule, CommandId cmd)
{
    if (rule.id == eProcess_RestartRequest)
        return false; // the restart has no reply to wait for
    return rule.takes == kAnyCommand || cmd == rule.takes || cmd == rule.alsoTakes;
}

} // namespace ProcessTable
