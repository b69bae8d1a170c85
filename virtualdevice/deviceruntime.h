// The virtual device in time: it owns the device model, its attach state, the ports the host
// opened, and the two driver threads that run the device and report send completions.
#pragma once

#include "devicemodel.h"
#include "devicetrace.h"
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

    // Stops and joins the driver threads; pending send blocks are freed, nothing more is reported.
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
    };
    struct Completion
    {
        Clock::time_point due;
        std::shared_ptr<PortState> port;
        BYTE* block = nullptr;
        DWORD size = 0;
        ULONG_PTR context = 0;
    };
    struct RunningCallback
    {
        IUsbBulkPortObserver* observer;
        std::thread::id thread;
    };

    void runDevice();
    void runCompletions();
    // Each of these runs with `lock` held; deliverPending drops it around the callbacks.
    void process(const Bytes& bytes);
    void schedule(const std::vector<Effect>& effects);
    void output(const Bytes& message);
    void deliverPending(std::unique_lock<std::mutex>& held);
    void detachLocked();
    void attachLocked(bool updateMode);
    void waitForCallbacks(std::unique_lock<std::mutex>& held, IUsbBulkPortObserver* observer);

    const DeviceSettings settings;

    mutable std::mutex lock;                // guards everything below
    std::condition_variable deviceWake;     // device thread sleeps on it
    std::condition_variable completionWake; // completion thread sleeps on it
    std::condition_variable callbackDone;   // withdrawals wait on it
    DeviceModel model;                      // device thread; tests read it
    SysExAssembler assembler;               // device thread
    DeviceTrace traceLog;                   // any thread
    bool isAttached = false;
    bool unplugged = false; // a detach that no reboot undoes (unplug, refused reattach)
    int epoch = 0;          // counts attachments
    bool stopping = false;
    std::multimap<Clock::time_point, DeviceTask> deviceTasks; // device thread runs them in time order
    Clock::time_point lastReplyDue;                           // keeps the device's answers in order
    std::deque<Completion> completions;                       // completion thread
    std::vector<std::shared_ptr<PortState>> ports;            // every port the host holds
    std::deque<Bytes> outgoing;                               // sent by the device, not yet delivered
    std::vector<RunningCallback> running;                     // observers inside a callback now
    std::mt19937 random;
    unsigned long sendCount = 0;
    std::thread deviceThread;     // written once at construction
    std::thread completionThread; // written once at construction
};

} // namespace vdev
