// A software stand-in for the VQ-N hardware behind the driver's COM interfaces: it keeps its
// own flash, answers the protocol from the device's side and checks every byte it receives.
// It shares no protocol code with the updater, so a fault in one cannot hide in the other.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdev {

using Bytes = std::vector<std::uint8_t>;

// What the device answers to, named from its own side. Used to aim faults.
enum class DeviceCommand
{
    ModelName,            // parameter request 01
    VersionNumber,        // parameter request 02
    UpdateModeEntry,      // parameter request 0A 01
    Restart,              // parameter request 0A 02
    MetaData,             // bulk dump 01
    CompoundMetaData,     // bulk dump 03
    AreaSetting,          // parameter request 03
    DataBlock,            // bulk dump 05
    AreaStatus,           // sent by the device itself after a sector's last block
    SectorEraseAndUpdate, // parameter request 07
    SectorErase,          // parameter request 05
    SectorUpdate,         // parameter request 06
    ChecksumNotify,       // parameter change 08
};

enum class ChunkMode
{
    WholeMessages, // one callback per message
    OneByte,       // one callback per byte
    Random,        // random cuts, several messages may share one callback
};

// When the driver tells the host that a block it was handed to send is done. The driver never
// frees such a block itself, whatever the mode: the memory is the host's to free.
enum class CompletionMode
{
    Reported, // each block is reported to the completion observer of its port; blocks still
              // pending when that observer is withdrawn or the port closed are dropped unreported
    Late,     // held back until the completion observer is withdrawn or the port closed, then
              // reported to it after the withdrawal has returned (the driver keeps a reference)
    None,     // never reported
};

// What became of the blocks handed to Send: a host that frees each exactly once balances
// these against its own allocations.
struct SendBlockCounts
{
    unsigned long accepted = 0;     // Send succeeded: the driver held the block
    unsigned long reported = 0;     // completion reported while the observer was registered
    unsigned long reportedLate = 0; // completion reported after the observer was withdrawn
    unsigned long dropped = 0;      // never to be reported
};

struct AreaVersion
{
    std::string name;
    std::string version;
};

struct Fault
{
    enum class Kind
    {
        FailStatus, // answer with a failure status
        NoReply,    // swallow the request
        Delay,      // answer after delayMs more
        Duplicate,  // answer twice
        Truncate,   // answer with the last byte before F7 cut off
        Corrupt,    // answer with a changed status byte
        Unplug,     // detach instead of answering
        Stray,      // send an earlier answer again just before this one
    };
    Kind kind = Kind::FailStatus;
    DeviceCommand command = DeviceCommand::DataBlock;
    int occurrence = 1; // the n-th time the device sees that command (1-based)
    int count = 1;      // how many consecutive occurrences from there on
    int delayMs = 0;
};

struct DeviceTiming
{
    int replyLatencyMs = 0;
    int rebootMs = 50; // detached while rebooting into update mode or after a restart
    int eraseMs = 0;   // per sector
    int writeMs = 0;   // per sector
    static DeviceTiming fast() { return {}; }
    static DeviceTiming realistic() { return {2, 2500, 150, 250}; }
};

// What the device keeps through a power cycle and, with a state file, from one run to the next.
class ReplayScript; // a recorded trace the device plays back; see replayscript.h

struct DeviceState
{
    bool updateMode = false;           // it powers on in update mode (left only by a restart)
    std::vector<AreaVersion> versions; // what its firmware reports after power-on
    std::map<int, Bytes> flash;        // sector number -> the bytes written there
};

// A call of the driver's port search that the driver answers with a failure.
enum class DriverCall
{
    None,
    GetDeviceList,
    GetDevice,
    GetPortCount,
    GetPort,
    SetObserver, // registering an observer; withdrawing one still works
};

struct DeviceSettings
{
    std::vector<AreaVersion> versions{{"BOOT", "V1.00"}, {"MAIN", "V1.05"}, {"DICE", "V1.00"}};
    std::string modelName = "VQ44";
    std::uint16_t vendorId = 0x0499;
    std::uint16_t productId = 0x172F;
    bool attachedAtStart = true;
    bool refuseReattach = false;               // after the next detach, never come back
    bool refuseSends = false;                  // every Send fails
    DriverCall failingCall = DriverCall::None; // this driver call fails every time, with failingCallResult
    std::uint32_t failingCallResult = 0x80004005u; // E_FAIL unless the setting names another
    bool confirmBeforeModelName = false; // in update mode, confirm the entry before answering the name
    ChunkMode chunking = ChunkMode::Random;
    CompletionMode completions = CompletionMode::Reported;
    unsigned seed = 1;
    DeviceTiming timing;
    std::vector<Fault> faults;
    std::string tracePath;          // empty: no trace file (the trace is still kept in memory)
    bool driverInstalled = true;    // false: installVirtualDriverFromEnvironment registers nothing
    std::string statePath;          // empty: nothing is kept from one run to the next
    bool startInUpdateMode = false; // powers on in update mode, unless a state file says otherwise
    int unitCount = 1;              // matching units in the device list; only the first one answers
    // The state loadState() read or created; when set it wins over versions and startInUpdateMode.
    std::shared_ptr<const DeviceState> restored;
    // A recording to play back instead of the device's own behaviour: each host message must be
    // the next one recorded, and is answered with what followed it there.
    std::string replayPath;
    bool replayWithoutDelays = false;           // timing=fast was given: the recorded delays are dropped
    std::shared_ptr<const ReplayScript> replay; // what loadReplay() read

    static constexpr int kMaxUnits = 8;

    // key=value lines: versions, trace, timing, faults, ... Unknown keys and bad values give
    // false with a one-line reason in *error.
    static bool parse(const std::string& text, DeviceSettings* settings, std::string* error);

    // With a state path: reads the state file into `restored`, or creates it from these
    // settings when it does not exist yet. False with a one-line reason for a damaged file or
    // one that cannot be written.
    bool loadState(std::string* error);
    // With a replay path: reads the recording into `replay`. False with a one-line reason.
    bool loadReplay(std::string* error);
    // What the device holds at start: the restored state, else the one these settings describe.
    DeviceState initialState() const;
};

// The state file: text lines, read and written whole (see README.md). Writing replaces the file
// only once the new one is complete, so a process killed mid-write leaves the old state.
bool readDeviceState(const std::string& path, DeviceState* state, std::string* error);
bool writeDeviceState(const std::string& path, const DeviceState& state, std::string* error);

class VirtualDevice; // the device model; see virtualdevice.cpp

// Registers the virtual driver under the driver's CLSID, bound to a new device built from the
// settings, for as long as this object lives. Tests create one per case.
class VirtualDriverRegistration
{
public:
    explicit VirtualDriverRegistration(const DeviceSettings& settings = DeviceSettings());
    ~VirtualDriverRegistration();
    VirtualDriverRegistration(const VirtualDriverRegistration&) = delete;
    VirtualDriverRegistration& operator=(const VirtualDriverRegistration&) = delete;

    VirtualDevice& device();

private:
    std::shared_ptr<VirtualDevice> shared;
    void* factory;               // the registered class factory
    unsigned long cookie = 0;    // Windows: the class object's registration, for its revocation
    bool comInitialised = false; // Windows: this registration initialised COM on its thread
};

// Inspection of the device, for tests (thread-safe).
class VirtualDevice
{
public:
    virtual ~VirtualDevice() = default;
    // Sector number -> the bytes written there by erase-and-update or erase then update.
    virtual std::map<int, Bytes> flash() const = 0;
    // The versions it reports now (in normal mode).
    virtual std::vector<AreaVersion> reportedVersions() const = 0;
    virtual bool attached() const = 0;
    virtual bool inUpdateMode() const = 0;
    // Every trace line so far: "<ms> > <hex>", "<ms> < <hex>", "<ms> # <event>".
    virtual std::vector<std::string> trace() const = 0;
    // Every protocol violation the device saw, one line each; empty when the host behaved.
    virtual std::vector<std::string> violations() const = 0;
    // Powers on in the mode it was last in, as after a power loss.
    virtual void plug() = 0;
    virtual void unplug() = 0;
    virtual SendBlockCounts sendBlocks() const = 0;
    // Returns once every completion the driver has decided to report has been reported, late ones
    // included; those it holds back (Late, port still open) stay held.
    virtual void waitForCompletions() = 0;
};

// Reads the settings file named in VQN_VIRTUAL_DEVICE into *settings (left as they are without
// it), checks that the trace file, if any, can be written and loads the state file, if any.
// Prints a clear message on standard error and returns false for a bad settings or state file.
bool readSettingsFromEnvironment(DeviceSettings* settings);

// For the program's non-Windows build: registers the virtual driver configured by the file
// named in VQN_VIRTUAL_DEVICE (defaults without it). Prints a clear message on standard error
// and returns false for a bad settings file. The registration lives until process exit.
bool installVirtualDriverFromEnvironment();

} // namespace vdev
