// The COM object handed to the driver's bulk port to receive the device's bytes: it passes
// every data event to the receive worker, which it owns.
#pragma once

#include "enginelink.h"
#include "usbbulkdriver.h"

#include <atomic>
#include <memory>

class MidiReceiveThread;
class TraceRecorder;

class UsbBulkPortObserver : public IUsbBulkPortObserver
{
public:
    // Reference count 1: the engine's reference. No receive worker until attachReceiver.
    UsbBulkPortObserver();
    virtual ~UsbBulkPortObserver();
    UsbBulkPortObserver(const UsbBulkPortObserver&) = delete;
    UsbBulkPortObserver& operator=(const UsbBulkPortObserver&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // At 0 the receive worker is destroyed (its thread joined), then the observer.
    ULONG STDMETHODCALLTYPE Release() override;
    // Driver thread. Type 1 hands the bytes to the receive worker; type 4 is left to the
    // send worker's own observer.
    HRESULT STDMETHODCALLTYPE OnPortEvent(DWORD ignored, DWORD eventType, ULONG_PTR argument,
                                          ULONG_PTR context) override;

    // GUI thread, once, before any port is opened: creates and starts the receive worker.
    void attachReceiver(EngineLink* engine);
    // GUI thread, before any port is opened: every data event's bytes go to this recorder,
    // as they arrive and before anything is parsed. It must outlive the observer's port.
    void setTraceRecorder(TraceRecorder* recorder);
    // GUI thread: stops and joins the receive worker, so that nothing calls the engine any
    // more; later data is dropped. The engine calls it first thing in its destructor.
    void stopReceiver();

private:
    std::atomic<LONG> referenceCount{1}; // any thread
    // Set once on the GUI thread before the port is opened, destroyed with the observer;
    // used by the driver's thread in between.
    std::unique_ptr<MidiReceiveThread> receiver;
    // Not owned, never null. Set on the GUI thread before the port is opened, used by the
    // driver's thread afterwards; the recorder has its own lock.
    TraceRecorder* recorder;
};
