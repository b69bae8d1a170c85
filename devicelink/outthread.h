// The send worker: queues finished messages from the engine and hands them to the port in
// blocks of at most 65536 bytes; and its send-completion worker, the port's mask-4 observer.
#pragma once

#include "enginelink.h"
#include "intervalthread.h"
#include "usbbulkdriver.h"

#include <atomic>
#include <list>
#include <memory>
#include <unordered_set>
#include <vector>

class OutThread;
class TraceRecorder;

// Turns the driver's completion callback into a wake-up of the send worker. Reference-counted
// for the driver; the OutThread holds the first reference.
class SendObserverThread : public IntervalThread, public IUsbBulkPortObserver
{
public:
    explicit SendObserverThread(OutThread* owner);
    ~SendObserverThread() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Driver thread: type 4 notes the sent block (context) for this worker, which hands it back
    // to the send worker to free, and wakes this worker. The block itself is not touched here:
    // a completion may come after the port was closed and the block freed.
    HRESULT STDMETHODCALLTYPE OnPortEvent(DWORD ignored, DWORD eventType, ULONG_PTR argument,
                                          ULONG_PTR context) override;

protected:
    void onInterval() override;

private:
    // One completed block, on a lock-free list: OnPortEvent may run inside Send, while the send
    // worker holds its send lock, and must take no lock of ours.
    struct CompletedBlock
    {
        ULONG_PTR context;
        CompletedBlock* next;
    };
    static void deleteList(CompletedBlock* list);

    OutThread* const owner;              // not owned; outlives this worker's thread
    std::atomic<LONG> referenceCount{1}; // any thread
    // Set by a completion event (driver thread), taken by this worker: the cycle every worker
    // runs at start must not clear the busy flag of a block that has not completed.
    std::atomic<bool> completionSeen{false};
    // Pushed by driver threads, taken whole by this worker; what is left at destruction (late
    // completions after the owner freed its blocks) is forgotten, never freed.
    std::atomic<CompletedBlock*> completed{nullptr};
};

class OutThread : public IntervalThread
{
public:
    static constexpr int kIntervalMs = 20;
    static constexpr int kMaxBlockBytes = static_cast<int>(UsbBulk::kMaxSendBytes);

    // Registers the send-completion observer on the port (mask 4) and starts both workers.
    // The port stays the caller's; intervalMs other than the default is for tests. Every posted
    // message goes to the recorder (null: none), which must outlive this worker.
    explicit OutThread(IUsbBulkPort* port, int intervalMs = kIntervalMs, TraceRecorder* recorder = nullptr);
    // Stops both workers, withdraws the observer, drops whatever is still queued and frees the
    // blocks whose completion never came.
    ~OutThread() override;

    // GUI thread. Queues a copy of the message; wakes the worker unless a block is in flight.
    // False, and nothing queued, without a port. A refusal of earlier messages is forgotten.
    bool post(const ByteMessage& message);
    // Any thread: the driver's answer when it refused to send the latest posted message
    // (the whole queue is dropped with it); S_OK while it has not refused it.
    HRESULT refusal() const;

protected:
    void onInterval() override;

private:
    friend class SendObserverThread;
    // Send-completion worker: a completion was seen; the blocks it named (contexts) are freed
    // unless they are not ours in flight.
    void onSendCompleted(const std::vector<ULONG_PTR>& contexts);
    HRESULT sendQueued(); // with sendLock held: S_OK, or the driver's refusal
    void fillBlock(BYTE* block, int blockBytes);
    void dropSentBytes(int sentBytes);

    struct ComRelease
    {
        void operator()(SendObserverThread* observer) const { observer->Release(); }
    };

    // Not owned (the engine holds the reference). Set up and torn down by the owner thread,
    // sent on by the worker under sendLock.
    IUsbBulkPort* const port;
    TraceRecorder* const recorder; // not owned; never null; GUI thread (post), has its own lock
    // Owner thread only; null without a port. The driver may hold further references.
    std::unique_ptr<SendObserverThread, ComRelease> sendObserver;
    // Guards the four below; taken by post and refusal (GUI thread), the worker for a whole cycle
    // and the completion worker. Held alone: no other lock of ours is taken under it.
    mutable CRITICAL_SECTION sendLock;
    std::list<ByteMessage> sendQueue; // GUI and worker threads; under sendLock
    int pendingBytes = 0;             // sum over sendQueue; under sendLock
    bool sendBusy = false;            // a block is in flight; all three threads; under sendLock
    HRESULT refused = S_OK;           // set by the worker, cleared by post (GUI thread); under sendLock
    // Blocks the port accepted and has not reported complete: freed at their completion, or by
    // the destructor once no completion can reach this object. Worker (adds), completion
    // worker (removes), owner thread at destruction; under sendLock.
    std::unordered_set<BYTE*> inFlight;
};
