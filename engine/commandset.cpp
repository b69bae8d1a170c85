// CommandManager command set: what each device command sends, the time-out it arms, and how
// each reply is read on the receive worker's thread.
#include "commandmanager.h"
#include "commandtable.h"

#include "sysexcodec.h"
#include "sysexprotocol.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace {

// The caller must keep first + count within bytes, as the range is not checked here;
// appendDataBlock cuts its last block short for this reason.
void appendPacked(ByteMessage& body, const std::vector<quint8>& bytes, std::size_t first, std::size_t count)
{
    encode7in8(bytes.data() + first, static_cast<int>(count), body);
}

// The status byte sits before the closing F7.
bool holdsStatus(const CommandTable::Rule& rule, int length)
{
    // The comparison is strict so that one byte must follow the status: with statusPos 5 the
    // shortest reply accepted has 7 bytes, the status at index 5 and F7 at index 6.
    return length > rule.statusPos + 1;
}

bool appendMetaData(const UFAreaData* data, ByteMessage* body)
{
    // An area without header bytes counts as missing data; the false travels through buildBody to
    // buildAndSend, which reports it as NoData.
    if (data == nullptr || data->headerBytes.empty())
        return false;
    body->push_back(SysEx::kBulkMetaData);
    appendPacked(*body, data->headerBytes, 0, data->headerBytes.size());
    return true;
}

// Takes a 0-based sector, unlike areaAt with its 1-based area. Accepts the null that areaAt may
// return, so the two can be chained without a check between them.
const UFSector* sectorOf(const UFAreaData* area, int sector)
{
    if (area == nullptr || sector < 0 || static_cast<std::size_t>(sector) >= area->sectors.size())
        return nullptr;
    return area->sectors[static_cast<std::size_t>(sector)];
}

// Block numbers go to the device counted from 1; the last block of a sector may be short.
bool appendDataBlock(const UFAreaData* data, int sector, int block, ByteMessage* body)
{
    const UFSector* target = sectorOf(data, sector);
    if (target == nullptr || target->data.empty() || data->blockSize <= 0)
        return false;
    const std::size_t size = target->data.size();
    const std::size_t blockSize = static_cast<std::size_t>(data->blockSize);
    // With blockSize 256 and 600 bytes of data, block 2 starts at 512 and carries the last 88
    // bytes under the number 3; block 3 would start at 768 and is refused.
    const std::size_t first = static_cast<std::size_t>(block) * blockSize;
    // Also keeps size - first below from wrapping round, since both are unsigned.
    if (first >= size)
        return false; // a block past the sector's data
    body->push_back(SysEx::kBulkDataBlock);
    encode7bit16(static_cast<std::uint16_t>(block + 1), *body);
    appendPacked(*body, target->data, first, std::min(blockSize, size - first));
    return true;
}

} // namespace

const UFAreaData* CommandManager::areaAt(int area) const
{
    // Areas 0 and 1 both give index 0, area 2 gives index 1. Area 0 stands for the state before
    // the first area, when areaNumber has not moved on yet.
    const int index = (area == 0 ? 1 : area) - 1;
    const auto& areas = updateFile.fileData.areas;
    if (index < 0 || static_cast<std::size_t>(index) >= areas.size())
        return nullptr;
    return areas[static_cast<std::size_t>(index)];
}

// Has no return value: a request that cannot be sent is reported through reportResult, while an
// unknown command or a negative position is dropped without a report.
void CommandManager::requestCommand(CommandId cmd, int area, int sector, int block)
{
    if (!CommandTable::isCommand(cmd) || area < 0 || sector < 0 || block < 0)
        return;
    // Set before the signal and before any failure path, so eCmd_None is recorded and announced
    // too, although it sends nothing.
    replies.setCurrentCommand(cmd);
    emit commandRequest(cmd);
    if (cmd == eCmd_None)
        return;

    const CommandTable::Rule& rule = CommandTable::kRules[cmd];
    if (rule.usesArea && updateFile.fileData.areas.empty()) {
        failureReason = StepFailure::Reason::NoData;
        reportResult(true, cmd); // nothing to send: fail now rather than wait for ever
        return;
    }

    // Used by the log lines only; buildAndSend gets the 1-based area and leaves the conversion to
    // areaAt.
    const int areaIndex = (area == 0 ? 1 : area) - 1;
    switch (rule.requestLog) {
    case CommandTable::RequestLog::None:
        break;
    case CommandTable::RequestLog::Name:
        qDebug("---> request -- %s", rule.name);
        break;
    case CommandTable::RequestLog::Area:
        qDebug("---> request -- %s area=%d", rule.name, areaIndex);
        break;
    case CommandTable::RequestLog::AreaSector:
        qDebug("---> request -- %s area=%d sector=%d", rule.name, areaIndex, sector);
        break;
    case CommandTable::RequestLog::AreaSectorBlock:
        qDebug("---> request -- %s area=%d sector=%d block=%d", rule.name, areaIndex, sector, block);
        break;
    }

    if (!buildAndSend(cmd, area, sector, block)) {
        replies.endPoll();       // a poll must not request again a step that has failed
        reportResult(true, cmd); // the request cannot be built or handed to the driver
    }
}

// Builds the body, sends it, then registers the awaited reply and arms the time-out. A failure in
// the first two steps therefore leaves no reply awaited and no timer started for this command.
bool CommandManager::buildAndSend(CommandId cmd, int area, int sector, int block)
{
    // A search that finds no port still returns true: it is no failed request, and the poll in
    // timerEvent searches again until its attempts are spent.
    if (cmd == eCmd_PortSearch) {
        searchPortAgain();
        return true;
    }
    const CommandTable::Rule& rule = CommandTable::kRules[cmd];
    ByteMessage body;
    const UFSector* target = nullptr;
    if (!buildBody(cmd, area, sector, block, &body, &target)) {
        failureReason = StepFailure::Reason::NoData;
        return false;
    }

    // Stays true for Send::Nothing: eCmd_UpdateAreaStatus sends no message, yet its reply is
    // awaited and its time-out armed below.
    bool sent = true;
    if (rule.send == CommandTable::Send::Parameter)
        sent = parameterChange->request(cmd, body.empty() ? nullptr : &body);
    else if (rule.send == CommandTable::Send::BulkDump)
        sent = bulkDump->send(cmd, body);
    if (!sent) {
        // The command set frames every command it sends, so only a closed port gets here.
        qDebug("--- %s not sent: no open port", rule.name);
        failureReason = StepFailure::Reason::NotSent;
        return false;
    }
    // Registering after the send loses no reply: even a very fast one is posted as an event, and
    // customEvent runs on this same thread once control is back in the event loop.
    if (rule.reply != CommandTable::Reply::None)
        replies.awaitReply(cmd);
    armTimeOut(rule, target);
    return true;
}

void CommandManager::searchPortAgain()
{
    qDebug("--- searchPort");
    // The open port is closed first, so each search starts without a connection.
    connection.closePort();
    if (connection.searchPort()) {
        // Ended before the step moves on, because a poll started from within handleNotify would
        // otherwise be stopped here. timerEvent notices the end by the changed poll generation.
        replies.endPoll();
        handleNotify(eCmd_PortSearch, kStatusAccepted);
    }
}

// Sets target only for the commands that address a sector; for the others it keeps the caller's
// null. False means that the update data lacks what the command needs.
bool CommandManager::buildBody(CommandId cmd, int area, int sector, int block, ByteMessage* body,
                               const UFSector** target) const
{
    switch (cmd) {
    case eCmd_MetaDataTransmit:
        return appendMetaData(areaAt(area), body);
    case eCmd_UpdateAreaSetting:
        *target = sectorOf(areaAt(area), sector);
        if (*target == nullptr)
            return false;
        // The order of these calls is the order of the fields in the message: sector number,
        // length, checksum.
        encode7bit16((*target)->sectorNumber, *body);
        encode7bit32(static_cast<std::uint32_t>((*target)->length), *body);
        encode7bit8((*target)->checksum, *body);
        return true;
    case eCmd_UpdateDataTransmit:
        return appendDataBlock(areaAt(area), sector, block, body);
    case eCmd_SectorEraseAndUpdate:
    case eCmd_SectorErase:
    case eCmd_SectorUpdate:
        *target = sectorOf(areaAt(area), sector);
        if (*target == nullptr)
            return false;
        // Only the sector number is sent; the sector's erase and update times serve armTimeOut
        // through target.
        encode7bit16((*target)->sectorNumber, *body);
        return true;
    case eCmd_ChecksumNotify:
        body->push_back(SysEx::kChecksumNotifyLead);
        encode7bit8(static_cast<std::uint8_t>(areaChecksum(area)), *body);
        return true;
    case eCmd_CompoundMetaDataTransmit:
        body->push_back(SysEx::kBulkCompoundMetaData);
        // Areas that are not selected or have no header are skipped. If none remains, the body is
        // the lead byte alone and still counts as built.
        for (const UFAreaData* data : updateFile.fileData.areas) {
            // Each area is packed by itself, so its part is a whole number of groups.
            if (data->selected && !data->headerBytes.empty())
                appendPacked(*body, data->headerBytes, 0, data->headerBytes.size());
        }
        return true;
    default:
        return true; // the command byte alone, or nothing at all
    }
}

// target must be set for the three sector time-outs. buildBody ensures this, as it fails for those
// commands when the sector is not found.
void CommandManager::armTimeOut(const CommandTable::Rule& rule, const UFSector* target)
{
    const CommandId cmd = rule.id;
    switch (rule.timeOut) {
    case CommandTable::TimeOut::None:
        break;
    case CommandTable::TimeOut::Command:
        replies.startTimeOut1(cmd, timing.commandTimeOutMs);
        break;
    case CommandTable::TimeOut::UpdateModeEntry:
        replies.startTimeOut2(cmd, timing.updateModeEntryTimeOutMs);
        break;
    case CommandTable::TimeOut::AreaStatus:
        replies.startTimeOut1(cmd, timing.areaStatusTimeOutMs);
        break;
    case CommandTable::TimeOut::Checksum:
        replies.startTimeOut1(cmd, timing.checksumTimeOutMs);
        break;
    case CommandTable::TimeOut::EraseAndUpdate:
        // Waits for both phases, as one reply covers them: eraseTime 3 and updateTime 2 with a
        // unit of 100 ms give 500 ms.
        replies.startTimeOut1(cmd, (target->eraseTime + target->updateTime) * timing.sectorTimeUnitMs);
        break;
    case CommandTable::TimeOut::Erase:
        replies.startTimeOut1(cmd, target->eraseTime * timing.sectorTimeUnitMs);
        break;
    case CommandTable::TimeOut::Update:
        replies.startTimeOut1(cmd, target->updateTime * timing.sectorTimeUnitMs);
        break;
    }
}

int CommandManager::areaChecksum(int area) const
{
    const UFAreaData* data = areaAt(area);
    // A missing area or one without sectors yields 0, and the checksum message is still built with
    // it.
    if (data == nullptr || data->sectors.empty())
        return 0;
    unsigned sum = 0;
    for (const UFSector* sector : data->sectors) {
        for (const quint8 byte : sector->data)
            sum += byte;
    }
    // The :: selects the free function; without it the name would mean this member, which would
    // call itself with the sum as area number.
    const int checksum = ::areaChecksum(sum);
    qDebug("======  checksum = %d", checksum);
    return checksum;
}

// False makes notify post nothing, so the step goes on waiting. Indexing by id relies on the range
// check in notify.
bool CommandManager::decodeReply(CommandId id, const std::uint8_t* bytes, int length)
{
    const CommandTable::Rule& rule = CommandTable::kRules[id];
    switch (rule.reply) {
    case CommandTable::Reply::None:
        return false;
    case CommandTable::Reply::Version:
        // Checked before decoding, because decodeVersionReply reads the status unchecked; a reply
        // that is too short also leaves the previous version list in place.
        if (!holdsStatus(rule, length))
            return false;
        decodeVersionReply(bytes, length);
        return true;
    case CommandTable::Reply::Status:
        // The status decides whatever the length; a reply too short to hold it is as good as
        // lost, and the time-out repeats or fails the step.
        if (!holdsStatus(rule, length))
            return false;
        replyStatus = bytes[rule.statusPos];
        return true;
    }
    return false;
}

void CommandManager::decodeVersionReply(const std::uint8_t* bytes, int length)
{
    // Held until the new list is complete, so the GUI thread sees the old entries or the new ones,
    // not a mixture. Entry pointers must not be kept beyond a lock, since the next line frees
    // them.
    const VersionLock lock(*this);
    qDeleteAll(deviceVersions);
    deviceVersions.clear();

    replyStatus = bytes[CommandTable::kRules[eCmd_VersionNumber].statusPos];

    // Integer division drops an incomplete entry at the end: room for two and a half entries gives
    // 2. A reply with no bytes beyond the overhead gives 0 and leaves the list empty.
    const int entries = length > SysEx::kVersionReplyOverheadBytes
                            ? (length - SysEx::kVersionReplyOverheadBytes) / SysEx::kVersionEntryBytes
                            : 0;
    for (int i = 0; i < entries; ++i) {
        const char* entry =
            reinterpret_cast<const char*>(bytes + SysEx::kVersionEntriesPos + SysEx::kVersionEntryBytes * i);
        const char* version = entry + SysEx::kVersionNameBytes;
        auto* item = new DeviceVersion;
        // A name that fills its field has no terminating zero; the bound stops it from running on
        // into the version text.
        item->name =
            QString::fromLocal8Bit(entry, static_cast<int>(qstrnlen(entry, SysEx::kVersionNameBytes)));
        const int versionBytes = SysEx::kVersionEntryBytes - SysEx::kVersionNameBytes;
        item->version = QString::fromLocal8Bit(
            version, static_cast<int>(qstrnlen(version, static_cast<uint>(versionBytes))));
        // The list owns the entry from here; it is freed by the next version reply or by the
        // destructor.
        deviceVersions.append(item);
    }
}
