/*
 * Plays the device's side of the update protocol: each incoming message becomes a status, changes
 * to the device's state, and timed effects (replies, a reboot, an unplug) appended to the caller's
 * list. A table of command rules drives both the form check and the reply layout, and a fault
 * chosen per command can alter or suppress the outcome. Two nested sessions hold the progress:
 * metadata opens an area, an area setting opens one of its sectors, data blocks fill that sector,
 * a write moves it to flash, and a checksum notify closes the area. A message refused in any of
 * these steps leaves a violation line as well as a status. A reboot effect blocks all further
 * messages until powerOn() runs, which drops both sessions but keeps flash and firmware versions.
 */
#include "devicemodel.h"

#include <algorithm>

namespace vdev {

namespace {

// Negative, so that it can neither equal a real body size nor pass the "at least 3" test in
// numberOf().
constexpr int kAnyBodyBytes = -1;
constexpr std::size_t kNameFieldBytes = 16;
// Used for the area name as well as its version in the version reply, so longer texts are cut
// there although the model keeps them whole.
constexpr std::size_t kVersionFieldBytes = 8;
// These three offsets count from the start of the finished message, not of the reply body. In a
// parameter reply the reply byte is at 7, so a status right after it is at 8, and one after an
// additional mode code is at 9. In a bulk reply the reply byte is at 9 and the status at 10. They
// must move with the framing of parameterReply() and bulkDumpReply(), because the corrupting fault
// in emit() writes at this index.
constexpr std::size_t kParameterStatusAt = 8;
constexpr std::size_t kModeStatusAt = 9;
constexpr std::size_t kBulkStatusAt = 10;

// What the device accepts, one row per command: how it comes, how it is answered.
struct CommandRule
{
    DeviceCommand command;
    // The exact kind that checkForm() demands; identify() only tells bulk from non-bulk. Unknown
    // marks a message that the device sends and never accepts.
    Frame::Kind kind;
    int commandByte;
    int subcommand; // first body byte that tells 0A 01 from 0A 02; -1 when none
    int bodyBytes;  // after the command byte; kAnyBodyBytes for bulk dumps
    int replyByte;  // -1: no reply of its own
    // Chooses the framing in reply(), and with it where the status byte lies.
    bool bulkReply;
    bool normalMode; // also accepted outside update mode
    const char* name;
};

// Command bytes are unique only within a family: 01 is the model name request as a parameter
// message but metadata as a bulk dump. The two 0A rows are told apart by their subcommand. The
// first matching row wins, so a new row must differ from the earlier ones in family, command byte
// or subcommand.
constexpr CommandRule kCommands[] = {
    {DeviceCommand::ModelName, Frame::Kind::ParameterRequest, 0x01, -1, 0, 0x01, false, true,
     "model name request"},
    {DeviceCommand::VersionNumber, Frame::Kind::ParameterRequest, 0x02, -1, 0, 0x02, false, true,
     "version request"},
    {DeviceCommand::UpdateModeEntry, Frame::Kind::ParameterRequest, 0x0A, 0x01, 1, 0x0A, false, true,
     "update mode entry"},
    {DeviceCommand::Restart, Frame::Kind::ParameterRequest, 0x0A, 0x02, 1, 0x0A, false, true, "restart"},
    {DeviceCommand::MetaData, Frame::Kind::BulkDump, 0x01, -1, kAnyBodyBytes, 0x02, true, false, "metadata"},
    {DeviceCommand::CompoundMetaData, Frame::Kind::BulkDump, 0x03, -1, kAnyBodyBytes, 0x04, true, false,
     "compound metadata"},
    {DeviceCommand::AreaSetting, Frame::Kind::ParameterRequest, 0x03, -1, 10, 0x03, false, false,
     "area setting"},
    {DeviceCommand::DataBlock, Frame::Kind::BulkDump, 0x05, -1, kAnyBodyBytes, 0x06, true, false,
     "data block"},
    {DeviceCommand::AreaStatus, Frame::Kind::Unknown, -1, -1, 0, 0x04, false, false, "area status"},
    {DeviceCommand::SectorEraseAndUpdate, Frame::Kind::ParameterRequest, 0x07, -1, 3, 0x07, false, false,
     "sector erase and update"},
    {DeviceCommand::SectorErase, Frame::Kind::ParameterRequest, 0x05, -1, 3, 0x05, false, false,
     "sector erase"},
    {DeviceCommand::SectorUpdate, Frame::Kind::ParameterRequest, 0x06, -1, 3, 0x06, false, false,
     "sector update"},
    {DeviceCommand::ChecksumNotify, Frame::Kind::ParameterChange, 0x08, -1, 3, 0x09, false, false,
     "checksum notify"},
};

// Falls back to the first row when a command has none, so a new DeviceCommand without a row would
// be answered in the form of a model name reply.
const CommandRule& ruleOf(DeviceCommand command)
{
    for (const CommandRule& rule : kCommands) {
        if (rule.command == command)
            return rule;
    }
    return kCommands[0];
}

// Finds the command a frame names, by its family (parameter or bulk) and command byte, so that
// a frame of the wrong kind can still be answered in its command's reply form.
const CommandRule* identify(const Frame& frame)
{
    // receive() calls this even after parseFrame() has failed, so a frame in which no command was
    // found has to be turned away here.
    if (frame.command < 0)
        return nullptr;
    // Only the family is compared, not the exact kind. A parameter change with command 01 is still
    // taken as the model name request, and checkForm() then refuses it as the wrong kind.
    const bool bulk = frame.kind == Frame::Kind::BulkDump;
    for (const CommandRule& rule : kCommands) {
        // The Unknown test skips the area status row, so a host that sends such a message gets no
        // match through it.
        if (rule.kind == Frame::Kind::Unknown || (rule.kind == Frame::Kind::BulkDump) != bulk ||
            rule.commandByte != frame.command)
            continue;
        // For 0A 02 this passes over the entry row and goes on to the restart row. An empty body
        // matches neither row and reaches the fallback below the loop.
        if (rule.subcommand >= 0 && (frame.body.empty() || frame.body[0] != rule.subcommand))
            continue;
        return &rule;
    }
    // 0A with a wrong or missing second byte: answer as the entry request would be answered.
    if (!bulk && frame.command == 0x0A)
        return &ruleOf(DeviceCommand::UpdateModeEntry);
    return nullptr;
}

// The sector or block number a refused command names in its reply; 0 for the others.
std::uint32_t numberOf(const CommandRule& rule, const Frame& frame)
{
    std::uint16_t number = 0;
    // Data blocks are named separately because their row has no fixed body size. The size test
    // also lets the checksum notify through, but its reply carries no number, so the value is
    // ignored there.
    const bool numbered = rule.command == DeviceCommand::DataBlock || rule.bodyBytes >= 3;
    if (numbered && read7bit16(frame.body.data(), frame.body.size(), &number))
        return number;
    return 0;
}

// Writes exactly width bytes: shorter text is filled up with zeros, longer text is cut, and text
// that fills the field gets no closing zero. With width 8, "main" becomes four letters and four
// zeros.
void appendText(Bytes* out, const std::string& text, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i)
        out->push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

} // namespace

// Judges a message without touching any device state or using up a fault. A wrong parameter kind
// or a wrong mode does not matter here; a bad frame or a wrong body size does.
bool isRequestOf(DeviceCommand command, const Bytes& message)
{
    Frame frame;
    std::string error;
    if (!parseFrame(message, &frame, &error))
        return false;
    const CommandRule* rule = identify(frame);
    return rule != nullptr && rule->command == command &&
           (rule->bodyBytes == kAnyBodyBytes ||
            frame.body.size() == static_cast<std::size_t>(rule->bodyBytes));
}

// Two version lists start out equal. firmware is what has been installed and changes when an area
// completes; versions is what the device reports, and it takes over firmware only in powerOn().
// The copy to firmware must come before the move that empties state.versions.
DeviceModel::DeviceModel(const DeviceSettings& settings) : settings(settings), faults(settings.faults)
{
    DeviceState state = settings.initialState();
    updateMode = state.updateMode;
    firmware = state.versions;
    versions = std::move(state.versions);
    flashSectors = std::move(state.flash);
}

// Saves firmware rather than versions, so an area completed since the last boot is kept even if
// the device has not restarted yet. Unfinished area and sector sessions are not part of the kept
// state.
DeviceState DeviceModel::keptState() const
{
    DeviceState state;
    state.updateMode = updateMode;
    state.versions = firmware;
    state.flash = flashSectors;
    return state;
}

void DeviceModel::noteViolation(const std::string& line)
{
    violationLines.push_back(line);
}

// Logs the line and hands the status back, so that a check can refuse and return in one statement.
std::uint8_t DeviceModel::fail(std::uint8_t status, const std::string& line)
{
    violationLines.push_back(line);
    return status;
}

// Ends a reboot and starts with empty sessions. An area that was half written must begin again
// with its metadata, since the record of its written sectors goes with the session, although the
// bytes already in flash stay.
void DeviceModel::powerOn(bool toUpdateMode)
{
    if (updateMode != toUpdateMode)
        stateChanged = true;
    updateMode = toUpdateMode;
    rebooting = false;
    versions = firmware;
    compound.clear();
    compoundReceived = false;
    area = AreaSession();
    sector = SectorSession();
    // In update mode a pending confirmation survives the boot, because the next model name request
    // has to deliver it; in normal mode it is dropped.
    if (!updateMode)
        confirmationPending = false;
}

// Builds the bytes only; sending and faults are left to emit(). value is used by the replies that
// name a sector or block and ignored by the others. The area status reads the current sector
// session instead, so it must be built before that session is reset.
DeviceModel::Reply DeviceModel::reply(DeviceCommand command, std::uint8_t status, std::uint32_t value) const
{
    const CommandRule& rule = ruleOf(command);
    Reply out;
    if (rule.bulkReply) {
        Bytes body{static_cast<std::uint8_t>(rule.replyByte), status};
        if (command == DeviceCommand::MetaData)
            body.push_back(0x00);
        else if (command == DeviceCommand::DataBlock)
            append7bit16(&body, static_cast<std::uint16_t>(value));
        out.bytes = bulkDumpReply(body);
        out.statusAt = kBulkStatusAt;
        return out;
    }
    Bytes inner{static_cast<std::uint8_t>(rule.replyByte)};
    out.statusAt = kParameterStatusAt;
    switch (command) {
    case DeviceCommand::ModelName:
        inner.push_back(status);
        appendText(&inner, settings.modelName, kNameFieldBytes);
        break;
    case DeviceCommand::VersionNumber:
        inner.push_back(status);
        // A refused version request gets the status alone, without the list.
        if (status == Status::kAccepted) {
            for (const AreaVersion& entry : versions) {
                appendText(&inner, entry.name, kVersionFieldBytes);
                appendText(&inner, entry.version, kVersionFieldBytes);
            }
        }
        break;
    case DeviceCommand::UpdateModeEntry:
    case DeviceCommand::Restart:
        inner.push_back(command == DeviceCommand::UpdateModeEntry ? 0x01 : 0x02);
        inner.push_back(status);
        out.statusAt = kModeStatusAt;
        break;
    case DeviceCommand::AreaStatus:
        inner.push_back(status);
        append7bit16(&inner, sector.entry.sectorNumber);
        append7bit32(&inner, sector.entry.length);
        append7bit8(&inner, sector.entry.checksum);
        break;
    case DeviceCommand::ChecksumNotify:
        inner.push_back(status);
        break;
    default: // area setting and the three sector writes: status and the sector number
        inner.push_back(status);
        append7bit16(&inner, static_cast<std::uint16_t>(value));
        break;
    }
    out.bytes = parameterReply(inner);
    return out;
}

// Adds one answer to the effects, changed by the fault if there is one. Refusals are passed in
// with a null fault, so they go out unaltered after the normal latency.
void DeviceModel::emit(Reply out, const Fault* fault, int extraDelayMs, std::vector<Effect>* effects)
{
    Effect effect;
    effect.delayMs = settings.timing.replyLatencyMs + extraDelayMs;
    int copies = 1;
    if (fault != nullptr) {
        switch (fault->kind) {
        case Fault::Kind::Delay:
            effect.delayMs += fault->delayMs;
            break;
        case Fault::Kind::Duplicate:
            copies = 2;
            break;
        case Fault::Kind::Truncate:
            // Takes out one byte, the last but one, so the message still finishes with its proper
            // last byte and is merely one byte short.
            if (out.bytes.size() >= 2)
                out.bytes.erase(out.bytes.end() - 2);
            break;
        case Fault::Kind::Corrupt:
            // A status flipped on the way; a bulk reply's checksum is left as it was.
            out.bytes[out.statusAt] ^= 0x40;
            break;
        case Fault::Kind::Stray:
            // The earlier answer goes in ahead of the real one with the same delay. Before the
            // first answer there is nothing to repeat, and the fault has no effect.
            if (!previousAnswer.empty()) {
                Effect stray = effect;
                stray.bytes = previousAnswer;
                effects->push_back(std::move(stray));
            }
            break;
        default:
            break;
        }
    }
    // Copied before the move on the next line empties out.bytes. It holds the answer after any
    // truncation or corruption, so a later stray repeats the damaged bytes.
    previousAnswer = out.bytes;
    effect.bytes = std::move(out.bytes);
    for (int i = 0; i < copies; ++i)
        effects->push_back(effect);
}

// Handles one complete message in a fixed order: name the command, take its fault, check the form,
// then act. A command met by a no-reply, unplug or fail-status fault never reaches handle(), so it
// leaves the sessions and flash as they were.
void DeviceModel::receive(const Bytes& message, std::vector<Effect>* effects)
{
    if (rebooting)
        return; // the device is going down; what is still in its buffer is lost
    Frame frame;
    std::string error;
    const bool framed = parseFrame(message, &frame, &error);
    const CommandRule* rule = identify(frame);
    if (rule == nullptr) {
        violationLines.push_back((framed ? std::string("unknown command") : error) + ": " +
                                 hexText(message.data(), message.size()));
        return; // nothing to answer in: a device cannot reply to what it cannot name
    }
    const DeviceCommand command = rule->command;
    // Asked once for every message whose command is known, before the form check, so a malformed
    // message also counts as a turn for the fault plan.
    const Fault* fault = faults.next(command);
    if (fault != nullptr && fault->kind == Fault::Kind::NoReply)
        return;
    if (fault != nullptr && fault->kind == Fault::Kind::Unplug) {
        Effect effect;
        effect.kind = Effect::Kind::Unplug;
        effects->push_back(effect);
        return;
    }
    const std::uint8_t status =
        framed ? checkForm(command, frame) : fail(Status::kMalformed, std::string(rule->name) + ": " + error);
    if (status != Status::kAccepted) {
        emit(reply(command, status), nullptr, 0, effects);
    } else if (fault != nullptr && fault->kind == Fault::Kind::FailStatus) {
        // The reply still names the sector or block it refuses.
        emit(reply(command, Status::kInjected, numberOf(*rule, frame)), nullptr, 0, effects);
    } else {
        handle(command, frame, fault, effects);
    }
}

// Checks what the rule table can decide without looking at the sessions. The handlers rely on it
// for fixed body sizes: the area setting reads ten bytes and the checksum notify three without
// measuring again.
std::uint8_t DeviceModel::checkForm(DeviceCommand command, const Frame& frame)
{
    const CommandRule& rule = ruleOf(command);
    if (frame.kind != rule.kind)
        return fail(Status::kMalformed, std::string(rule.name) + " sent as the wrong message kind");
    if (rule.bodyBytes != kAnyBodyBytes && frame.body.size() != std::size_t(rule.bodyBytes))
        return fail(Status::kMalformed, std::string(rule.name) + " with " +
                                            std::to_string(frame.body.size()) + " body bytes where " +
                                            std::to_string(rule.bodyBytes) + " were due");
    // Reached for a request such as 0A 03, which identify() passes off as an update mode entry.
    // Index 0 exists because the rows with a subcommand demand one body byte, and the size was
    // compared above.
    if (rule.subcommand >= 0 && frame.body[0] != rule.subcommand)
        return fail(Status::kMalformed,
                    "mode request with the unknown code " + hexText(frame.body.data(), 1));
    if (!rule.normalMode && !updateMode)
        return fail(Status::kOutOfOrder, std::string(rule.name) + " outside update mode");
    return Status::kAccepted;
}

void DeviceModel::handle(DeviceCommand command, const Frame& frame, const Fault* fault,
                         std::vector<Effect>* effects)
{
    switch (command) {
    case DeviceCommand::ModelName:
        onModelName(fault, effects);
        break;
    case DeviceCommand::VersionNumber:
        emit(reply(command, Status::kAccepted), fault, 0, effects);
        break;
    case DeviceCommand::UpdateModeEntry:
        onUpdateModeEntry(fault, effects);
        break;
    case DeviceCommand::Restart:
        onRestart(fault, effects);
        break;
    case DeviceCommand::CompoundMetaData:
        emit(reply(command, onCompoundMetaData(frame)), fault, 0, effects);
        break;
    case DeviceCommand::MetaData:
        emit(reply(command, onMetaData(frame)), fault, 0, effects);
        break;
    case DeviceCommand::AreaSetting:
        onAreaSetting(frame, fault, effects);
        break;
    case DeviceCommand::DataBlock:
        onDataBlock(frame, fault, effects);
        break;
    case DeviceCommand::SectorEraseAndUpdate:
    case DeviceCommand::SectorErase:
    case DeviceCommand::SectorUpdate:
        onSectorWrite(command, frame, fault, effects);
        break;
    case DeviceCommand::ChecksumNotify:
        emit(reply(command, onChecksumNotify(frame)), fault, 0, effects);
        break;
    case DeviceCommand::AreaStatus:
        break; // the device's own message; identify() never names it
    }
}

// The first model name request after an update mode reboot also delivers the confirmation of that
// entry. Both are built into lists of their own, so the setting can swap their order in the output
// while the fault given here affects the name alone.
void DeviceModel::onModelName(const Fault* fault, std::vector<Effect>* effects)
{
    std::vector<Effect> name;
    std::vector<Effect> confirmation;
    emit(reply(DeviceCommand::ModelName, Status::kAccepted), fault, 0, &name);
    if (confirmationPending)
        sendConfirmation(&confirmation);
    if (settings.confirmBeforeModelName)
        name.insert(name.begin(), confirmation.begin(), confirmation.end());
    else
        name.insert(name.end(), confirmation.begin(), confirmation.end());
    effects->insert(effects->end(), name.begin(), name.end());
}

void DeviceModel::onUpdateModeEntry(const Fault* fault, std::vector<Effect>* effects)
{
    // The fault pointer is kept beyond this message until sendConfirmation() reads it, so the
    // fault it points to must stay in place across the reboot.
    reboot(true, 0, effects);
    confirmationFault = fault; // confirmed after the reboot, with the model name
}

void DeviceModel::onRestart(const Fault* fault, std::vector<Effect>* effects)
{
    // A restart is not answered; a delay fault delays the reboot.
    reboot(false, fault != nullptr && fault->kind == Fault::Kind::Delay ? fault->delayMs : 0, effects);
}

void DeviceModel::reboot(bool toUpdateMode, int extraDelayMs, std::vector<Effect>* effects)
{
    Effect effect;
    effect.kind = Effect::Kind::Reboot;
    effect.updateMode = toUpdateMode;
    effect.delayMs = settings.timing.replyLatencyMs + extraDelayMs;
    effects->push_back(effect);
    // From here receive() ignores everything until powerOn() clears the flag, even while the
    // reboot effect is still waiting out its delay.
    rebooting = true;
    confirmationPending = toUpdateMode; // the update-mode entry is confirmed after the reboot
}

void DeviceModel::sendConfirmation(std::vector<Effect>* effects)
{
    confirmationPending = false;
    const Fault* fault = confirmationFault;
    confirmationFault = nullptr;
    if (fault != nullptr && fault->kind == Fault::Kind::FailStatus) {
        emit(reply(DeviceCommand::UpdateModeEntry, Status::kInjected), nullptr, 0, effects);
        return;
    }
    emit(reply(DeviceCommand::UpdateModeEntry, Status::kAccepted), fault, 0, effects);
}

// Walks through packed headers laid end to end, each giving its own size. The result is gathered
// in a local list and swapped in at the end, so a refusal halfway leaves an earlier compound list
// in force. An empty body is accepted as an empty list, after which onMetaData() refuses every
// area.
std::uint8_t DeviceModel::onCompoundMetaData(const Frame& frame)
{
    std::vector<AreaMetadata> headers;
    std::size_t at = 0;
    const Bytes& packed = frame.body;
    while (at < packed.size()) {
        Bytes first;
        // Eight packed bytes give seven plain ones, enough for the four size bytes that decide how
        // much to unpack next.
        if (packed.size() - at < 8 || !unpack7in8(packed.data() + at, 8, 7, &first))
            return fail(Status::kMalformed, "compound metadata: a header part is cut short");
        std::uint32_t headerSize = 0;
        AreaMetadata::declaredHeaderSize(first, &headerSize);
        const std::size_t packedBytes = packedSize(headerSize);
        // Compares with what remains from at. The lower bound also makes sure that each round
        // moves forward. As an example, a header with seven sectors has 84 + 7 * 16 = 196 bytes,
        // which is 28 groups of seven and so 224 packed bytes.
        if (headerSize < AreaMetadata::kFixedHeaderBytes || packedBytes > packed.size() - at)
            return fail(Status::kMalformed,
                        "compound metadata: header of " + std::to_string(headerSize) + " bytes does not fit");
        Bytes header;
        if (!unpack7in8(packed.data() + at, packedBytes, headerSize, &header))
            return fail(Status::kMalformed, "compound metadata: bad 7-in-8 packing");
        AreaMetadata metadata;
        std::string error;
        if (!AreaMetadata::parse(header, &metadata, &error))
            return fail(Status::kMalformed, "compound metadata: " + error);
        if (metadata.modelName != settings.modelName)
            return fail(Status::kMismatch,
                        "compound metadata for model " + metadata.modelName + ", not " + settings.modelName);
        headers.push_back(std::move(metadata));
        at += packedBytes;
    }
    compound = std::move(headers);
    compoundReceived = true;
    return Status::kAccepted;
}

std::uint8_t DeviceModel::onMetaData(const Frame& frame)
{
    Bytes first;
    if (frame.body.size() < 8 || !unpack7in8(frame.body.data(), 8, 7, &first))
        return fail(Status::kMalformed, "metadata shorter than one packed group");
    std::uint32_t headerSize = 0;
    AreaMetadata::declaredHeaderSize(first, &headerSize);
    // Here the body must hold exactly one header, so trailing bytes are refused too, unlike in the
    // compound form.
    if (frame.body.size() != packedSize(headerSize))
        return fail(Status::kMalformed, "metadata of " + std::to_string(frame.body.size()) +
                                            " packed bytes for a header of " + std::to_string(headerSize));
    Bytes header;
    if (!unpack7in8(frame.body.data(), frame.body.size(), headerSize, &header))
        return fail(Status::kMalformed, "metadata: bad 7-in-8 packing");
    AreaMetadata metadata;
    std::string error;
    if (!AreaMetadata::parse(header, &metadata, &error))
        return fail(Status::kMalformed, "metadata: " + error);
    if (metadata.modelName != settings.modelName)
        return fail(Status::kMismatch,
                    "metadata for model " + metadata.modelName + ", not " + settings.modelName);
    // The whole header is compared byte for byte, not just the area name. Without a compound
    // message since power-on the test is skipped and an area may come unannounced.
    if (compoundReceived && std::none_of(compound.begin(), compound.end(), [&](const AreaMetadata& known) {
            return known.header == metadata.header;
        }))
        return fail(Status::kMismatch,
                    "metadata of area " + metadata.areaName + " was not in the compound metadata");
    // An area can be replaced freely until its first sector is written; from then on it has to be
    // completed. The check stands before the reset, so a refusal leaves the current area and
    // sector going.
    if (area.active && !area.completed && !area.written.empty())
        return fail(Status::kOutOfOrder, "metadata of area " + metadata.areaName + " while area " +
                                             area.metadata.areaName + " still waits for its checksum");
    area = AreaSession();
    area.active = true;
    area.metadata = std::move(metadata);
    // The sector session copied its entry from the previous area's table and must not outlive it.
    sector = SectorSession();
    return Status::kAccepted;
}

void DeviceModel::onAreaSetting(const Frame& frame, const Fault* fault, std::vector<Effect>* effects)
{
    std::uint32_t sectorNumber = 0;
    const std::uint8_t status = takeAreaSetting(frame, &sectorNumber);
    emit(reply(DeviceCommand::AreaSetting, status, sectorNumber), fault, 0, effects);
}

std::uint8_t DeviceModel::takeAreaSetting(const Frame& frame, std::uint32_t* value)
{
    std::uint16_t number = 0;
    std::uint32_t length = 0;
    std::uint8_t checksum = 0;
    const std::uint8_t* body = frame.body.data();
    // The ten body bytes are a 16-bit number in three, a 32-bit length in five and an 8-bit
    // checksum in two. The number is handed out right after decoding, so the later refusals can
    // name the sector in their reply.
    if (!read7bit16(body, 3, &number) || !read7bit32(body + 3, 5, &length) ||
        !read7bit8(body + 8, 2, &checksum))
        return fail(Status::kMalformed, "area setting with a bad number encoding: " +
                                            hexText(frame.body.data(), frame.body.size()));
    *value = number;
    if (!area.active)
        return fail(Status::kOutOfOrder,
                    "area setting for sector " + std::to_string(number) + " before metadata");
    // A verified sector must be written before another one is opened, or its data would be lost.
    // Setting the same sector again is allowed and starts it over, and so is leaving a sector that
    // was not verified.
    if (sector.active && sector.verified && sector.entry.sectorNumber != number)
        return fail(Status::kOutOfOrder, "area setting for sector " + std::to_string(number) +
                                             " while sector " + std::to_string(sector.entry.sectorNumber) +
                                             " waits to be written");
    const SectorEntry* entry = area.metadata.sector(number);
    if (entry == nullptr)
        return fail(Status::kMismatch, "area setting for sector " + std::to_string(number) +
                                           ", which the metadata of area " + area.metadata.areaName +
                                           " does not list");
    if (entry->length != length || entry->checksum != checksum)
        return fail(Status::kMismatch, "area setting for sector " + std::to_string(number) + " with length " +
                                           std::to_string(length) + " and checksum " +
                                           std::to_string(checksum) + " where the metadata has " +
                                           std::to_string(entry->length) + " and " +
                                           std::to_string(entry->checksum));
    // A fresh session discards any blocks already received and any earlier erase, which is how a
    // host repeats a sector after a failed checksum.
    sector = SectorSession();
    sector.active = true;
    sector.entry = *entry;
    sector.blockCount = area.metadata.blockCount(*entry);
    sector.data.reserve(entry->length);
    return Status::kAccepted;
}

void DeviceModel::onDataBlock(const Frame& frame, const Fault* fault, std::vector<Effect>* effects)
{
    std::uint32_t blockNumber = 0;
    // Filled while the block is taken but appended after the block's own reply, so the host sees
    // the answer first and the sector result second.
    std::vector<Effect> areaStatus; // after the answer to a sector's last block
    const std::uint8_t status = takeDataBlock(frame, &blockNumber, &areaStatus);
    emit(reply(DeviceCommand::DataBlock, status, blockNumber), fault, 0, effects);
    effects->insert(effects->end(), areaStatus.begin(), areaStatus.end());
}

std::uint8_t DeviceModel::takeDataBlock(const Frame& frame, std::uint32_t* value,
                                        std::vector<Effect>* effects)
{
    std::uint16_t number = 0;
    if (!read7bit16(frame.body.data(), frame.body.size(), &number))
        return fail(Status::kMalformed, "data block without a valid block number");
    *value = number;
    if (!sector.active)
        return fail(Status::kOutOfOrder, "data block " + std::to_string(number) + " before an area setting");
    // Blocks come strictly one after another because each is added to the end of sector.data. A
    // repeated block is refused too; to send one again the host must start the sector over with an
    // area setting.
    if (number != sector.nextBlock)
        return fail(Status::kOutOfOrder, "data block " + std::to_string(number) + " of sector " +
                                             std::to_string(sector.entry.sectorNumber) + " where block " +
                                             std::to_string(sector.nextBlock) + " was due");
    // Also keeps the subtraction for the block length from running below zero.
    if (number > sector.blockCount)
        return fail(Status::kOutOfOrder, "data block " + std::to_string(number) + " beyond the " +
                                             std::to_string(sector.blockCount) + " blocks of sector " +
                                             std::to_string(sector.entry.sectorNumber));
    // Blocks count from 1 and only the last may be short. With a block size of 4096 and a sector
    // of 10000 bytes, block 3 starts at 8192 and holds 1808 bytes.
    const std::size_t offset = std::size_t(number - 1) * area.metadata.blockSize;
    const std::size_t length = std::min<std::size_t>(area.metadata.blockSize, sector.entry.length - offset);
    const std::size_t packedBytes = frame.body.size() - 3;
    if (packedBytes != packedSize(length))
        return fail(Status::kMalformed, "data block " + std::to_string(number) + " with " +
                                            std::to_string(packedBytes) + " packed bytes where " +
                                            std::to_string(packedSize(length)) + " were due");
    if (!unpack7in8(frame.body.data() + 3, packedBytes, length, &sector.data))
        return fail(Status::kMalformed, "data block " + std::to_string(number) + ": bad 7-in-8 packing");
    ++sector.nextBlock;
    if (number == sector.blockCount) {
        // Data and checksum together must add up to a multiple of 256. If the data sums to 0x1234,
        // the checksum has to be 0xCC, giving 0x1300 with a low byte of zero.
        unsigned sum = sector.entry.checksum;
        for (std::uint8_t byte : sector.data)
            sum += byte;
        const bool verified = (sum & 0xFF) == 0;
        // The block itself is still accepted; the mismatch is reported through the area status,
        // and the unverified sector cannot be written.
        if (!verified)
            violationLines.push_back("sector " + std::to_string(sector.entry.sectorNumber) +
                                     ": data does not match its checksum");
        sendAreaStatus(verified, effects);
    }
    return Status::kAccepted;
}

// The only place where a sector becomes verified. Faults that withhold or refuse the status leave
// it unverified, so later writes are refused; a fault that only delays or damages the message
// still lets the real result count.
void DeviceModel::sendAreaStatus(bool verified, std::vector<Effect>* effects)
{
    const Fault* fault = faults.next(DeviceCommand::AreaStatus);
    if (fault != nullptr && fault->kind == Fault::Kind::NoReply)
        return; // nothing sent; the sector is not taken as verified
    if (fault != nullptr && fault->kind == Fault::Kind::Unplug) {
        Effect effect;
        effect.kind = Effect::Kind::Unplug;
        effects->push_back(effect);
        return;
    }
    if (fault != nullptr && fault->kind == Fault::Kind::FailStatus) {
        emit(reply(DeviceCommand::AreaStatus, Status::kInjected), nullptr, 0, effects);
        return;
    }
    sector.verified = verified;
    emit(reply(DeviceCommand::AreaStatus, verified ? Status::kAccepted : Status::kMismatch), fault, 0,
         effects);
}

void DeviceModel::onSectorWrite(DeviceCommand command, const Frame& frame, const Fault* fault,
                                std::vector<Effect>* effects)
{
    std::uint32_t sectorNumber = 0;
    // Stays 0 when the write is refused, so a refusal goes out after the plain reply latency.
    int busyMs = 0; // erasing and writing take the device this long before it answers
    const std::uint8_t status = writeSector(command, frame, &sectorNumber, &busyMs);
    emit(reply(command, status, sectorNumber), fault, busyMs, effects);
}

std::uint8_t DeviceModel::writeSector(DeviceCommand command, const Frame& frame, std::uint32_t* value,
                                      int* busyMs)
{
    const char* name = ruleOf(command).name;
    std::uint16_t number = 0;
    if (!read7bit16(frame.body.data(), frame.body.size(), &number))
        return fail(Status::kMalformed, std::string(name) + " with a bad sector number encoding");
    *value = number;
    const std::string what = std::string(name) + " of sector " + std::to_string(number);
    if (!area.active || !sector.active || sector.entry.sectorNumber != number)
        return fail(Status::kOutOfOrder, what + ", which is not the sector in progress");
    if (!sector.verified)
        return fail(Status::kOutOfOrder, what + " before its data was verified");
    const bool separate = area.metadata.usesSeparateErase();
    // The area decides the command: one erased separately needs an erase and then an update, while
    // the others take only the combined command.
    if (command == DeviceCommand::SectorEraseAndUpdate && separate)
        return fail(Status::kOutOfOrder,
                    what + " in area " + area.metadata.areaName + ", which is erased separately");
    if (command != DeviceCommand::SectorEraseAndUpdate && !separate)
        return fail(Status::kOutOfOrder, what + " in area " + area.metadata.areaName +
                                             ", which is written with erase and update in one");
    if (command == DeviceCommand::SectorErase) {
        // The old contents are gone from this moment, while the new data waits in the sector
        // session for the update. Losing the session now leaves the sector missing from flash.
        flashSectors.erase(number);
        stateChanged = true;
        sector.erased = true;
        *busyMs = settings.timing.eraseMs;
        return Status::kAccepted;
    }
    if (command == DeviceCommand::SectorUpdate && !sector.erased)
        return fail(Status::kOutOfOrder, what + " before it was erased");
    // Flash is keyed by the sector number alone, without the area, and earlier contents under that
    // number are replaced.
    flashSectors[number] = std::move(sector.data);
    stateChanged = true;
    area.written.insert(number);
    *busyMs = settings.timing.writeMs +
              (command == DeviceCommand::SectorEraseAndUpdate ? settings.timing.eraseMs : 0);
    // Closes the sector now that its data has been moved out, which allows an area setting for the
    // next one. A second write of the same sector needs its data sent again.
    sector = SectorSession();
    return Status::kAccepted;
}

std::uint8_t DeviceModel::onChecksumNotify(const Frame& frame)
{
    std::uint8_t checksum = 0;
    // The body is a zero byte followed by the checksum in two 7-bit bytes.
    if (frame.body[0] != 0x00 || !read7bit8(frame.body.data() + 1, 2, &checksum))
        return fail(Status::kMalformed,
                    "checksum notify with bad content: " + hexText(frame.body.data(), frame.body.size()));
    if (!area.active)
        return fail(Status::kOutOfOrder, "checksum notify before metadata");
    // The same rule as for a sector, but over the flash contents of every sector in the area's
    // table, which must all have been written in this session. The first unwritten one in table
    // order is named in the refusal.
    unsigned sum = checksum;
    for (const SectorEntry& entry : area.metadata.sectors) {
        if (area.written.count(entry.sectorNumber) == 0)
            return fail(Status::kOutOfOrder, "checksum notify for area " + area.metadata.areaName +
                                                 " before sector " + std::to_string(entry.sectorNumber) +
                                                 " was written");
        for (std::uint8_t byte : flashSectors.at(entry.sectorNumber))
            sum += byte;
    }
    if ((sum & 0xFF) != 0)
        return fail(Status::kMismatch, "checksum notify " + std::to_string(checksum) +
                                           " does not match area " + area.metadata.areaName);
    // Lets onMetaData() accept the next area.
    area.completed = true;
    stateChanged = true;
    auto known = std::find_if(firmware.begin(), firmware.end(),
                              [&](const AreaVersion& entry) { return entry.name == area.metadata.areaName; });
    // An area already known gets its new version, an unknown one is added to the list. The version
    // reply keeps showing the old state until powerOn() copies firmware over.
    if (known != firmware.end())
        known->version = area.metadata.version;
    else
        firmware.push_back({area.metadata.areaName, area.metadata.version});
    return Status::kAccepted;
}

} // namespace vdev
