// The virtual device in time: it owns the device model, its attach state, the ports the host
// opened, and the two driver threads that run the device and report send completions.
#pragma once

#include "devicemodel.h"
#include "devicetrace.h"
#include "replayscript.h"
#include "sysexframe.h"
#include "virtualdevice.h"

#include <usbbulkdriver.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace vdev {

// One port handle the host holds. Guarded by the runtime's lock.
struct PortState
{
    int epoch = 0; // the attachment it belongs to; dead once the device detached since
    IUsbBulkPortObserver* receiver = nullptr;   // mask 3, one reference held
    IUsbBulkPortObserver* completion = nullptr; // mask 4, one reference held
    bool closed = false;                        // the host released the port object
};

class DeviceRuntime final : public VirtualDevice
{
public:
    explicit DeviceRuntime(const DeviceSettings& settings);
    ~DeviceRuntime() override;
    DeviceRuntime(const DeviceRuntime&) = delete;
    DeviceRuntime& operator=(const DeviceRuntime&) = delete;

    // Stops and joins the driver threads; pending send blocks are dropped unreported (never
    // freed: they are the host's), and nothing more is reported.
    void shutdown();

    // VirtualDevice
    std::map<int, Bytes> flash() const override;
    std::vector<AreaVersion> reportedVersions() const override;
    bool attached() const override;
    bool inUpdateMode() const override;
    std::vector<std::string> trace() const override;
    std::vector<std::string> violations() const override;
    void plug() override;
    void unplug() override;
    SendBlockCounts sendBlocks() const override;
    void waitForCompletions() override;

    // The driver's side (called by the COM objects on any host thread).
    // The attachment the device list shows now, or -1 while detached.
    int currentEpoch() const;
    const DeviceSettings& deviceSettings() const { return settings; }
    std::shared_ptr<PortState> openPort(int epoch);
    void closePort(const std::shared_ptr<PortState>& port);
    HRESULT setObserver(const std::shared_ptr<PortState>& port, DWORD mask, IUsbBulkPortObserver* observer);
    HRESULT send(const std::shared_ptr<PortState>& port, DWORD mode, DWORD size, BYTE* bytes,
                 ULONG_PTR context);

private:
    using Clock = std::chrono::steady_clock;
    struct DeviceTask
    {
        enum class Kind
        {
            Input,
            Output,
            Detach,
            Attach
        };
        Kind kind = Kind::Input;
        Bytes bytes;
        bool updateMode = false; // Attach: the mode it comes back in
        bool lasting = false;    // Detach: an unplug that no reboot undoes
        int epoch = 0;           // Input: the attachment it was sent to
    };
    struct Completion
    {
        Clock::time_point due;
        std::shared_ptr<PortState> port;
        DWORD size = 0;
        ULONG_PTR context = 0;
        // Late: the withdrawn observer it goes to, one reference held; null: the port's observer.
        IUsbBulkPortObserver* lateObserver = nullptr;
    };
    struct RunningCallback
    {
        IUsbBulkPortObserver* observer;
        std::thread::id thread;
        bool isCompletion; // C: a send completion; else D: received data
    };

    void runDevice();
    void runCompletions();
    // Each of these runs with `lock` held; deliverPending drops it around the callbacks.
    void process(const Bytes& bytes);
    // Replay: the recorded answer to one host message, or the divergence reported.
    void replay(const Bytes& message);
    static std::vector<Effect> effectsOf(const std::vector<ReplayAction>& actions);
    void schedule(const std::vector<Effect>& effects);
    void output(const Bytes& message);
    void deliverPending(std::unique_lock<std::mutex>& held);
    void detachLocked();
    void attachLocked(bool updateMode);
    // Writes the state file when the model's kept state changed (its own lock still held, so
    // the writes come in the order of the changes).
    void saveStateLocked();
    void waitForCallbacks(std::unique_lock<std::mutex>& held, IUsbBulkPortObserver* observer);
    // Late mode: the blocks held back for the port go to its withdrawn completion observer now.
    // Called without the lock, before the observer's slot reference is released.
    void reportLate(const std::shared_ptr<PortState>& port, IUsbBulkPortObserver* observer);

    const DeviceSettings settings; // read-only after construction: any thread, no lock

    // The one lock of the device: every member below is touched only with it held, and no
    // callback into the host runs while it is held. Threads: H = host threads (Send, SetObserver,
    // COM calls, tests), D = device thread, C = completion thread.
    mutable std::mutex lock;
    std::condition_variable deviceWake;     // D sleeps on it; H wakes it
    std::condition_variable completionWake; // C sleeps on it; H wakes it
    std::condition_variable callbackDone;   // H waits on it in withdrawals; D and C signal it
    DeviceModel model; // D runs it; H reads it (inspection) and powers it on (plug); D and H save its state
    SysExAssembler assembler;             // D; reset by H on plug and unplug
    DeviceTrace traceLog;                 // H, D
    std::unique_ptr<ReplayPlayer> player; // D; set at construction with a replay, else null
    bool isAttached = false;              // H, D
    bool unplugged = false;               // H, D: a detach that no reboot undoes
    int epoch = 0;                        // H, D: counts attachments; a port of an older one is dead
    bool stopping = false;                // H sets it, D and C end on it
    std::multimap<Clock::time_point, DeviceTask>
        deviceTasks;                               // H queues input, D queues the rest and runs them
    Clock::time_point lastReplyDue;                // D: keeps the device's answers in order
    std::deque<Completion> completions;            // H queues, C reports
    std::deque<Completion> withheld;               // Late: H queues and moves on to completions
    SendBlockCounts blockCounts;                   // H, C
    int lateRunning = 0;                           // C: late reports being made now
    std::vector<std::shared_ptr<PortState>> ports; // H opens and closes, D delivers to them
    std::deque<Bytes> outgoing;                    // D: sent by the device, not yet delivered
    std::vector<RunningCallback> running;          // D and C: observers inside a callback now
    std::mt19937 random;                           // D: where the random cuts fall
    unsigned long sendCount = 0;                   // H: alternates S_OK and E_PENDING
    std::thread deviceThread;     // set at construction, joined by shutdown (one host thread)
    std::thread completionThread; // set at construction, joined by shutdown (one host thread)
};

} // namespace vdev
