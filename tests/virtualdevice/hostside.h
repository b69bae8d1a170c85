// The test fixture's host: opens the virtual driver's port the way the updater does and records
// every callback it gets, with the thread it came on.
#pragma once

#include <usbbulkdriver.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace testhost {

using Bytes = std::vector<std::uint8_t>;

class RecordingObserver final : public IUsbBulkPortObserver
{
public:
    struct Event
    {
        DWORD type;
        ULONG_PTR argument;
        ULONG_PTR context;
        Bytes data;
        std::thread::id thread;
    };

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IUsbBulkPortObserver) {
            *object = static_cast<IUsbBulkPortObserver*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references); }
    HRESULT STDMETHODCALLTYPE OnPortEvent(DWORD, DWORD type, ULONG_PTR argument, ULONG_PTR context) override
    {
        inside = true;
        Event event{type, argument, context, {}, std::this_thread::get_id()};
        if (type == UsbBulk::kEventDataReceived && argument != 0) {
            const auto* buffer = reinterpret_cast<const PortDataBuffer*>(argument);
            event.data.assign(buffer->bytes, buffer->bytes + buffer->size);
        }
        if (type == UsbBulk::kEventSendCompleted && argument != 0 && context != 0)
            settle(reinterpret_cast<void*>(context)); // the block is the host's again
        if (onEvent)
            onEvent();
        {
            std::lock_guard<std::mutex> held(lock);
            events.push_back(std::move(event));
        }
        changed.notify_all();
        inside = false;
        return S_OK;
    }

    // Waits (up to a generous limit, only so that a broken device cannot hang the suite) until the
    // condition over the events holds; returns whether it did.
    bool waitFor(const std::function<bool(const std::vector<Event>&)>& condition)
    {
        std::unique_lock<std::mutex> held(lock);
        return changed.wait_for(held, std::chrono::seconds(20), [&] { return condition(events); });
    }
    std::vector<Event> snapshot()
    {
        std::lock_guard<std::mutex> held(lock);
        return events;
    }
    Bytes receivedBytes()
    {
        Bytes all;
        for (const Event& event : snapshot())
            all.insert(all.end(), event.data.begin(), event.data.end());
        return all;
    }

    // Send-completion side: the blocks handed to Send and not yet reported. Each is freed once,
    // at its completion or when the host gives up on it.
    void handedOver(void* block)
    {
        std::lock_guard<std::mutex> held(lock);
        inFlight.push_back(block);
    }
    void settle(void* block)
    {
        {
            std::lock_guard<std::mutex> held(lock);
            const auto found = std::find(inFlight.begin(), inFlight.end(), block);
            if (found == inFlight.end())
                return;
            inFlight.erase(found);
        }
        CoTaskMemFree(block);
    }
    void settleAll()
    {
        std::vector<void*> left;
        {
            std::lock_guard<std::mutex> held(lock);
            left.swap(inFlight);
        }
        for (void* block : left)
            CoTaskMemFree(block);
    }

    std::atomic<long> references{1};
    std::atomic<bool> inside{false};
    std::function<void()> onEvent; // set before registration

private:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> events;
    std::vector<void*> inFlight; // under lock
};

// Opens the first port of the first listed device, as the updater's port search does.
struct Host
{
    IUsbBulkPortDriver* driver = nullptr;
    IUsbBulkDevice* device = nullptr;
    IUsbBulkPort* port = nullptr;
    RecordingObserver receiver;
    RecordingObserver completion;

    ~Host()
    {
        close();
        if (driver != nullptr)
            driver->Release();
        // Whatever the driver never reported; it may still report it late, which frees nothing.
        completion.settleAll();
    }

    bool create()
    {
        driver = createUsbBulkPortDriver();
        return driver != nullptr;
    }
    bool open()
    {
        close();
        UsbDeviceList list{0, nullptr};
        bool opened = false;
        if (SUCCEEDED(driver->GetDeviceList(&list)) && list.count == 1 &&
            SUCCEEDED(driver->GetDevice(0, &device)) && device != nullptr &&
            SUCCEEDED(device->GetPort(0, &port)) && port != nullptr) {
            port->SetObserver(UsbBulk::kObserverReceive, &receiver);
            port->SetObserver(UsbBulk::kObserverSendCompletion, &completion);
            opened = true;
        }
        CoTaskMemFree(list.entries);
        return opened;
    }
    void close()
    {
        if (port != nullptr) {
            port->SetObserver(UsbBulk::kObserverWithdraw, &completion);
            port->SetObserver(UsbBulk::kObserverWithdraw, &receiver);
            port->Release();
            port = nullptr;
        }
        if (device != nullptr) {
            device->Release();
            device = nullptr;
        }
    }
    // Hands a copy to the port the way the send worker does; the block is freed here on refusal.
    HRESULT send(const Bytes& bytes, IUsbBulkPort* on = nullptr)
    {
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        completion.handedOver(block);
        const HRESULT result = (on != nullptr ? on : port)
                                   ->Send(UsbBulk::kSendModeAsync, static_cast<DWORD>(bytes.size()), block,
                                          reinterpret_cast<ULONG_PTR>(block));
        if (FAILED(result) && result != E_PENDING)
            completion.settle(block);
        return result;
    }
};

} // namespace testhost
