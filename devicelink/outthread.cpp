#include "outthread.h"

#include "criticalsection.h"
#include "tracerecorder.h"

#include <QDebug>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {
constexpr const char* kOutLabel = "Out";
constexpr const char* kSendObserverLabel = "SendOb";
} // namespace

SendObserverThread::SendObserverThread(OutThread* owner)
    : IntervalThread(kWaitForSignalOnly, kSendObserverLabel), owner(owner)
{
}

SendObserverThread::~SendObserverThread()
{
    stop();
    deleteList(completed.exchange(nullptr));
}

void SendObserverThread::deleteList(CompletedBlock* list)
{
    while (list != nullptr) {
        std::unique_ptr<CompletedBlock> entry(list);
        list = entry->next;
    }
}

HRESULT STDMETHODCALLTYPE SendObserverThread::QueryInterface(REFIID iid, void** object)
{
    return queryObserverInterface(this, iid, object);
}

ULONG STDMETHODCALLTYPE SendObserverThread::AddRef()
{
    return static_cast<ULONG>(++referenceCount);
}

ULONG STDMETHODCALLTYPE SendObserverThread::Release()
{
    LONG count = referenceCount.load();
    do {
        // A surplus Release must not destroy the object a second time.
        if (count <= 0)
            return static_cast<ULONG>(count);
    } while (!referenceCount.compare_exchange_weak(count, count - 1));
    if (count - 1 == 0)
        delete this;
    return static_cast<ULONG>(count - 1);
}

HRESULT STDMETHODCALLTYPE SendObserverThread::OnPortEvent(DWORD /*ignored*/, DWORD eventType,
                                                          ULONG_PTR argument, ULONG_PTR context)
{
    if (eventType != UsbBulk::kEventSendCompleted)
        return E_FAIL;
    // No lock here: the driver may report a completion from inside Send, while the send
    // worker holds its send lock.
    if (argument != 0 && context != 0) {
        auto* entry = new CompletedBlock{context, completed.load()};
        while (!completed.compare_exchange_weak(entry->next, entry)) {
        }
    }
    completionSeen = true;
    signal();
    return S_OK;
}

void SendObserverThread::onInterval()
{
    if (!completionSeen.exchange(false))
        return;
    CompletedBlock* list = completed.exchange(nullptr);
    std::vector<ULONG_PTR> contexts;
    for (const CompletedBlock* entry = list; entry != nullptr; entry = entry->next)
        contexts.push_back(entry->context);
    deleteList(list);
    owner->onSendCompleted(contexts);
}

OutThread::OutThread(IUsbBulkPort* port, int intervalMs, TraceRecorder* recorder)
    : IntervalThread(intervalMs, kOutLabel), port(port),
      recorder(recorder != nullptr ? recorder : &TraceRecorder::none())
{
    initCriticalSection(&sendLock);
    if (port != nullptr) {
        sendObserver.reset(new SendObserverThread(this));
        sendObserver->start();
        port->SetObserver(UsbBulk::kObserverSendCompletion, sendObserver.get());
    }
    start();
}

OutThread::~OutThread()
{
    stop();
    {
        ScopedLock guard(&sendLock);
        sendQueue.clear();
        pendingBytes = 0;
    }
    if (sendObserver) {
        port->SetObserver(UsbBulk::kObserverWithdraw, sendObserver.get());
        // The driver may still hold a reference; the observer's thread, the only part that
        // calls back into this object, is joined here either way.
        sendObserver->stop();
        sendObserver.reset();
    }
    // No completion reaches this object any more. What the port never reported complete is
    // ours again: a driver need not report blocks in flight at withdrawal, and a completion
    // that still comes after it is not acted on.
    std::unordered_set<BYTE*> unreported;
    {
        ScopedLock guard(&sendLock);
        unreported.swap(inFlight);
    }
    for (BYTE* block : unreported)
        CoTaskMemFree(block);
    deleteCriticalSection(&sendLock);
}

bool OutThread::post(const ByteMessage& message)
{
    if (port == nullptr)
        return false;
    // Recorded here, as the message enters the port's queue, and not at Send: the worker holds
    // the send lock through its Send calls, and the recorder's lock must not nest in it.
    recorder->recordSent(message.data(), message.size());
    ScopedLock guard(&sendLock);
    refused = S_OK;
    sendQueue.push_back(message);
    pendingBytes += static_cast<int>(message.size());
    if (!sendBusy)
        signal();
    return true;
}

HRESULT OutThread::refusal() const
{
    ScopedLock guard(&sendLock);
    return refused;
}

void OutThread::onSendCompleted(const std::vector<ULONG_PTR>& contexts)
{
    std::vector<BYTE*> done;
    {
        ScopedLock guard(&sendLock);
        // Only blocks still ours in flight: each is freed once, whatever the driver reports.
        for (ULONG_PTR context : contexts) {
            auto* block = reinterpret_cast<BYTE*>(context);
            if (inFlight.erase(block) != 0)
                done.push_back(block);
        }
        sendBusy = false;
        signal();
    }
    for (BYTE* block : done)
        CoTaskMemFree(block);
}

void OutThread::onInterval()
{
    HRESULT result = S_OK;
    {
        ScopedLock guard(&sendLock);
        result = sendQueued();
    }
    // Told outside the send lock: the recorder's lock must not nest in it.
    if (FAILED(result)) {
        char text[48];
        std::snprintf(text, sizeof text, "send refused (HRESULT 0x%08X)", static_cast<unsigned>(result));
        qDebug("  %s", text);
        recorder->recordEvent(text);
    }
}

HRESULT OutThread::sendQueued()
{
    while (pendingBytes > 0 && port != nullptr) {
        const int blockBytes = std::min(pendingBytes, kMaxBlockBytes);
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(static_cast<SIZE_T>(blockBytes)));
        if (block == nullptr)
            return S_OK; // tried again next cycle
        fillBlock(block, blockBytes);
        const HRESULT result = port->Send(UsbBulk::kSendModeAsync, static_cast<DWORD>(blockBytes), block,
                                          reinterpret_cast<ULONG_PTR>(block));
        if (FAILED(result) && result != E_PENDING) {
            // Refused: kept for the engine, which reports it when the step's time-out ends it.
            CoTaskMemFree(block);
            sendQueue.clear();
            pendingBytes = 0;
            refused = result;
            return result;
        }
        // Accepted: freed at its completion, or when this worker goes without one. Noted
        // before the completion worker can look (it waits for the send lock).
        inFlight.insert(block);
        pendingBytes -= blockBytes;
        sendBusy = true;
        dropSentBytes(blockBytes);
    }
    return S_OK;
}

void OutThread::fillBlock(BYTE* block, int blockBytes)
{
    int filled = 0;
    for (const ByteMessage& buffer : sendQueue) {
        if (filled == blockBytes)
            break;
        const int take = std::min(static_cast<int>(buffer.size()), blockBytes - filled);
        if (take > 0)
            std::memcpy(block + filled, buffer.data(), static_cast<std::size_t>(take));
        filled += take;
    }
}

void OutThread::dropSentBytes(int sentBytes)
{
    while (sentBytes > 0 && !sendQueue.empty()) {
        ByteMessage& front = sendQueue.front();
        const int size = static_cast<int>(front.size());
        if (size > sentBytes) {
            front.erase(front.begin(), front.begin() + sentBytes);
            return;
        }
        sentBytes -= size;
        sendQueue.pop_front();
    }
}
