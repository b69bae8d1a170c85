// The engine's command table: for every CommandId its log name, its request line, what is
// sent, which time-out guards it and how its reply is read. requestCommand and notify are
// driven from here.
#pragma once

#include "commandids.h"
#include "sysexprotocol.h"

namespace CommandTable {

// Which request line is logged: the name alone, or with the 0-based area, sector and block.
enum class RequestLog
{
    None,
    Name,
    Area,
    AreaSector,
    AreaSectorBlock,
};

// How the message leaves: through the parameter codec, the bulk dump codec, not at all
// (the device reports by itself), or as a port search.
enum class Send
{
    None,
    Parameter,
    BulkDump,
    Nothing,
    PortSearch,
};

enum class TimeOut
{
    None,            // answered at once, polled, or no reply expected
    Command,         // time-out 1, commandTimeOutMs
    UpdateModeEntry, // time-out 2, updateModeEntryTimeOutMs
    AreaStatus,      // time-out 1, areaStatusTimeOutMs
    Checksum,        // time-out 1, checksumTimeOutMs
    EraseAndUpdate,  // time-out 1, (eraseTime + updateTime) sector time units
    Erase,           // time-out 1, eraseTime sector time units
    Update,          // time-out 1, updateTime sector time units
};

enum class Reply
{
    None,    // nothing is posted
    Status,  // the status byte at statusPos, when the length rule holds
    Version, // status at statusPos and the version entries
};

struct Rule
{
    CommandId id;
    const char* name; // as printed in the log
    RequestLog requestLog;
    bool usesArea; // needs the update file's areas
    Send send;
    TimeOut timeOut;
    Reply reply;
    int replyBytes; // exact length a reply must have for its status to be read; 0 any length
    int statusPos;
};

constexpr Rule kRules[kCommandIdCount] = {
    {eCmd_None, "eCmd_None", RequestLog::None, false, Send::None, TimeOut::None, Reply::None, 0, 0},
    {eCmd_VersionNumber, "eCmd_VersionNumber", RequestLog::Name, false, Send::Parameter, TimeOut::Command,
     Reply::Version, 0, SysEx::kParameterReplyStatusPos},
    {eCmd_UpdateModeEntry, "eCmd_UpdateModeEntry", RequestLog::Name, false, Send::Parameter,
     TimeOut::UpdateModeEntry, Reply::Status, SysEx::kUpdateModeReplyBytes, SysEx::kUpdateModeReplyStatusPos},
    {eCmd_PortSearch, "eCmd_PortSearch", RequestLog::Name, false, Send::PortSearch, TimeOut::None,
     Reply::None, 0, 0},
    {eCmd_ModelName, "eCmd_ModelName", RequestLog::Name, false, Send::Parameter, TimeOut::None, Reply::Status,
     SysEx::kModelNameReplyBytes, SysEx::kParameterReplyStatusPos},
    {eCmd_MetaDataTransmit, "eCmd_MetaDataTransmit", RequestLog::Area, true, Send::BulkDump, TimeOut::Command,
     Reply::Status, 0, SysEx::kBulkReplyStatusPos},
    {eCmd_UpdateAreaSetting, "eCmd_UpdateAreaSetting", RequestLog::AreaSector, true, Send::Parameter,
     TimeOut::Command, Reply::Status, SysEx::kSectorReplyBytes, SysEx::kParameterReplyStatusPos},
    {eCmd_UpdateDataTransmit, "eCmd_UpdateDataTransmit", RequestLog::AreaSectorBlock, true, Send::BulkDump,
     TimeOut::Command, Reply::Status, 0, SysEx::kBulkReplyStatusPos},
    {eCmd_UpdateAreaStatus, "eCmd_UpdateAreaStatus", RequestLog::Name, false, Send::Nothing,
     TimeOut::AreaStatus, Reply::Status, SysEx::kAreaStatusReplyBytes, SysEx::kParameterReplyStatusPos},
    {eCmd_SectorEraseAndUpdate, "eCmd_SectorEraseAndUpdate", RequestLog::Name, true, Send::Parameter,
     TimeOut::EraseAndUpdate, Reply::Status, SysEx::kSectorReplyBytes, SysEx::kParameterReplyStatusPos},
    {eCmd_ChecksumNotify, "eCmd_ChecksumNotify", RequestLog::Name, false, Send::Parameter, TimeOut::Checksum,
     Reply::Status, SysEx::kChecksumReplyBytes, SysEx::kParameterReplyStatusPos},
    {eCmd_Restart, "eCmd_Restart", RequestLog::Name, false, Send::Parameter, TimeOut::None, Reply::None, 0,
     0},
    {eCmd_CompoundMetaDataTransmit, "eCmd_CompoundMetaDataTransmit", RequestLog::Name, false, Send::BulkDump,
     TimeOut::Command, Reply::Status, 0, SysEx::kBulkReplyStatusPos},
    {eCmd_SectorErase, "eCmd_SectorErase", RequestLog::Name, true, Send::Parameter, TimeOut::Erase,
     Reply::Status, SysEx::kSectorReplyBytes, SysEx::kParameterReplyStatusPos},
    {eCmd_SectorUpdate, "eCmd_SectorUpdate", RequestLog::Name, true, Send::Parameter, TimeOut::Update,
     Reply::Status, SysEx::kSectorReplyBytes, SysEx::kParameterReplyStatusPos},
};

constexpr bool rulesInIdOrder()
{
    for (int i = 0; i < kCommandIdCount; ++i) {
        if (kRules[i].id != i)
            return false;
    }
    return true;
}
static_assert(rulesInIdOrder(), "the command table is indexed by CommandId");

inline bool isCommand(int id)
{
    return id >= 0 && id < kCommandIdCount;
}

inline const char* name(int id)
{
    return isCommand(id) ? kRules[id].name : "";
}

} // namespace CommandTable
