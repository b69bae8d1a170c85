/*
 * Connects the driver's event callback to the receive worker: a data event is checked, traced and
 * then handed on. The callback reads the recorder and the worker pointer without a lock, so both
 * must be set before the port is opened. The object lives by its reference count, and the last
 * Release deletes it.
 */
#include "usbbulkportobserver.h"

#include "midireceivethread.h"
#include "tracerecorder.h"

#include <climits>

UsbBulkPortObserver::UsbBulkPortObserver() : recorder(&TraceRecorder::none()) {}

UsbBulkPortObserver::~UsbBulkPortObserver()
{
    // Joins the receive worker before the observer's memory goes.
    receiver.reset();
}

HRESULT STDMETHODCALLTYPE UsbBulkPortObserver::QueryInterface(REFIID iid, void** object)
{
    return queryObserverInterface(this, iid, object);
}

ULONG STDMETHODCALLTYPE UsbBulkPortObserver::AddRef()
{
    return static_cast<ULONG>(++referenceCount);
}

ULONG STDMETHODCALLTYPE UsbBulkPortObserver::Release()
{
    const LONG count = --referenceCount;
    // The return value comes from the local copy, because referenceCount no longer exists after
    // the delete.
    if (count == 0)
        delete this;
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE UsbBulkPortObserver::OnPortEvent(DWORD /*ignored*/, DWORD eventType,
                                                           ULONG_PTR argument, ULONG_PTR /*context*/)
{
    switch (eventType) {
    case UsbBulk::kEventDataReceived: {
        const auto* data = reinterpret_cast<const PortDataBuffer*>(argument);
        // The worker takes the length as an int, so a larger size is refused before the cast
        // below.
        if (data == nullptr || data->bytes == nullptr || !receiver ||
            data->size > static_cast<DWORD>(INT_MAX))
            return E_FAIL;
        recorder->recordReceived(data->bytes, data->size);
        receiver->pushReceived(data->bytes, static_cast<int>(data->size));
        return S_OK;
    }
    case UsbBulk::kEventSendCompleted:
        return S_OK; // the send worker's own observer frees the block
    default:
        return E_FAIL;
    }
}

void UsbBulkPortObserver::attachReceiver(EngineLink* engine)
{
    // Replacing a running worker would pull it from under a driver thread.
    if (receiver)
        return;
    receiver = std::make_unique<MidiReceiveThread>(engine);
}

void UsbBulkPortObserver::setTraceRecorder(TraceRecorder* newRecorder)
{
    // Null is replaced by the null recorder, which lets OnPortEvent use the pointer unchecked.
    recorder = newRecorder != nullptr ? newRecorder : &TraceRecorder::none();
}

void UsbBulkPortObserver::stopReceiver()
{
    // The worker is stopped but the pointer is kept, since a driver thread may still be using it.
    if (receiver)
        receiver->stop();
}
