// The device's protocol logic, without threads or clocks: one complete message in, the device's
// answers and actions out. The driver runtime adds time, threads and the USB side around it.
#pragma once

#include "areametadata.h"
#include "faultplan.h"
#include "sysexframe.h"
#include "virtualdevice.h"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vdev {

// What the device does in answer to a message; delays count from the moment it was received.
struct Effect
{
    enum class Kind
    {
        Reply,  // send `bytes`
        Reboot, // detach, then come back in update mode (`updateMode`) or in normal mode
        Unplug, // detach and stay away
        Detach, // detach after delayMs; only an Attach brings it back (replay)
        Attach, // attach after delayMs, in `updateMode` (replay)
    };
    Kind kind = Kind::Reply;
    Bytes bytes;
    int delayMs = 0;
    bool updateMode = false;
};

// Status bytes the device answers with; the host only tells zero from non-zero.
namespace Status {
constexpr std::uint8_t kAccepted = 0x00;
constexpr std::uint8_t kMalformed = 0x01;  // frame, length or encoding wrong
constexpr std::uint8_t kOutOfOrder = 0x02; // not expected in this mode or at this point
constexpr std::uint8_t kMismatch = 0x03;   // disagrees with the metadata or the received data
constexpr std::uint8_t kInjected = 0x7F;   // a fault set by the test
} // namespace Status

// True for a well-formed request of `command` from the host (its frame, command byte, subcommand
// and body length as the device checks them).
bool isRequestOf(DeviceCommand command, const Bytes& message);

class DeviceModel
{
public:
    explicit DeviceModel(const DeviceSettings& settings);

    // One complete message (F0 .. F7) from the host.
    void receive(const Bytes& message, std::vector<Effect>* effects);
    // A problem found before a message could be formed (stray bytes, a cut message).
    void noteViolation(const std::string& line);
    // Power-on after a reboot or a plug: everything of an update session is forgotten.
    void powerOn(bool updateMode);

    // What a power cycle keeps: the mode, the firmware's versions and the flash.
    DeviceState keptState() const;
    // True once after each change of the kept state.
    bool takeStateChange() { return std::exchange(stateChanged, false); }

    bool inUpdateMode() const { return updateMode; }
    const std::map<int, Bytes>& flash() const { return flashSectors; }
    const std::vector<AreaVersion>& reportedVersions() const { return versions; }
    const std::vector<std::string>& violations() const { return violationLines; }

private:
    struct Reply
    {
        Bytes bytes;
        std::size_t statusAt = 0;
    };
    struct SectorSession
    {
        bool active = false; // an area setting was accepted
        SectorEntry entry;
        std::uint32_t blockCount = 0;
        std::uint32_t nextBlock = 1;
        Bytes data;
        bool verified = false; // all blocks in and the checksum right
        bool erased = false;
    };
    struct AreaSession
    {
        bool active = false;
        AreaMetadata metadata;
        std::set<std::uint16_t> written;
        bool completed = false;
    };

    Reply reply(DeviceCommand command, std::uint8_t status, std::uint32_t value = 0) const;
    // The checks every command shares (message kind, body length, mode code, mode); a failure
    // status is noted as a violation.
    std::uint8_t checkForm(DeviceCommand command, const Frame& frame);
    // Acts on a well-formed command, one handler per command, and emits the device's answer
    // with the fault, if any, applied to it.
    void handle(DeviceCommand command, const Frame& frame, const Fault* fault, std::vector<Effect>* effects);
    void emit(Reply reply, const Fault* fault, int extraDelayMs, std::vector<Effect>* effects);
    std::uint8_t fail(std::uint8_t status, const std::string& line);

    void onModelName(const Fault* fault, std::vector<Effect>* effects);
    void onUpdateModeEntry(const Fault* fault, std::vector<Effect>* effects);
    void onRestart(const Fault* fault, std::vector<Effect>* effects);
    // Detaches after the reply latency (and extraDelayMs) and powers on in the given mode.
    void reboot(bool toUpdateMode, int extraDelayMs, std::vector<Effect>* effects);
    std::uint8_t onCompoundMetaData(const Frame& frame);
    std::uint8_t onMetaData(const Frame& frame);
    void onAreaSetting(const Frame& frame, const Fault* fault, std::vector<Effect>* effects);
    void onDataBlock(const Frame& frame, const Fault* fault, std::vector<Effect>* effects);
    void onSectorWrite(DeviceCommand command, const Frame& frame, const Fault* fault,
                       std::vector<Effect>* effects);
    std::uint8_t onChecksumNotify(const Frame& frame);
    // The handlers' checks and actions; each gives the reply's status and the number it names.
    std::uint8_t takeAreaSetting(const Frame& frame, std::uint32_t* value);
    std::uint8_t takeDataBlock(const Frame& frame, std::uint32_t* value, std::vector<Effect>* effects);
    std::uint8_t writeSector(DeviceCommand command, const Frame& frame, std::uint32_t* value, int* busyMs);
    void sendAreaStatus(bool verified, std::vector<Effect>* effects);
    void sendConfirmation(std::vector<Effect>* effects);

    DeviceSettings settings;
    FaultPlan faults;
    bool updateMode = false;          // the mode it runs in now, or powers on in next
    bool stateChanged = false;        // the kept state changed since takeStateChange
    bool rebooting = false;           // between the reboot decision and the next power-on
    bool confirmationPending = false; // the update-mode entry waits to be confirmed
    const Fault* confirmationFault = nullptr;
    std::vector<AreaVersion> firmware; // what the flash holds; reported after the next power-on
    std::vector<AreaVersion> versions; // what the device reports now
    std::map<int, Bytes> flashSectors;
    std::vector<AreaMetadata> compound;
    bool compoundReceived = false;
    AreaSession area;
    SectorSession sector;
    std::vector<std::string> violationLines;
    Bytes previousAnswer; // the last answer sent, as sent; a stray fault repeats it
};

} // namespace vdev
