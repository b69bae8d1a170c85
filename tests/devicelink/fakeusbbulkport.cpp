/*
 * Stands in for a bulk port driver under the send worker's tests. Send records each call and keeps
 * accepted blocks in flight; completeAll and completeOldest move them to a report queue, which the
 * completion thread drains into the registered observer. One mutex guards the shared state, and
 * one condition variable wakes test waits, the completion thread and a withdrawing SetObserver.
 */
#include "fakeusbbulkport.h"

// The thread uses the mutex and queues at once, so completionThread must stay the last member:
// members are constructed in declaration order.
FakeUsbBulkPort::FakeUsbBulkPort() : completionThread([this] { completionLoop(); }) {}

FakeUsbBulkPort::~FakeUsbBulkPort()
{
    {
        // The lock has to end before the join, because the completion thread needs the mutex to
        // see stopping.
        std::lock_guard<std::mutex> guard(mutex);
        stopping = true;
        changed.notify_all();
    }
    completionThread.join();
    // Blocks never reported stay the host's: a driver need not free them, so this one does not.
    if (observer != nullptr)
        observer->Release();
}

HRESULT STDMETHODCALLTYPE FakeUsbBulkPort::QueryInterface(REFIID iid, void** object)
{
    if (object == nullptr)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown)) {
        *object = static_cast<IUnknown*>(this);
        // No reference is added, since the count is a constant.
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// The test owns the port; the count is not used.
ULONG STDMETHODCALLTYPE FakeUsbBulkPort::AddRef()
{
    return 2;
}

ULONG STDMETHODCALLTYPE FakeUsbBulkPort::Release()
{
    return 1;
}

HRESULT STDMETHODCALLTYPE FakeUsbBulkPort::SetObserver(DWORD mask, IUsbBulkPortObserver* newObserver)
{
    // Released only after unlocking, so the observer's code never runs under the port's mutex.
    IUsbBulkPortObserver* released = nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex);
        observerCallList.push_back({mask, newObserver});
        if (mask == UsbBulk::kObserverSendCompletion && newObserver != nullptr) {
            newObserver->AddRef();
            released = observer;
            observer = newObserver;
        } else if (mask == UsbBulk::kObserverWithdraw && newObserver == observer) {
            // Like a driver: once withdrawn, the observer is called no more.
            changed.wait(lock, [this] { return delivering == 0; });
            released = observer;
            observer = nullptr;
        }
    }
    if (released != nullptr)
        released->Release();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FakeUsbBulkPort::Send(DWORD mode, DWORD size, BYTE* bytes, ULONG_PTR context)
{
    std::lock_guard<std::mutex> guard(mutex);
    // The bytes are copied now because the block may be freed after its completion. Refused calls
    // are recorded too, so waitForSends counts them.
    sendCalls.push_back(
        {mode, ByteMessage(bytes, bytes + size), context == reinterpret_cast<ULONG_PTR>(bytes), context});
    HRESULT result = S_OK;
    if (!sendResults.empty()) {
        result = sendResults.front();
        sendResults.pop_front();
    }
    // S_FALSE counts as success; E_PENDING is a failure code but still means accepted here. A
    // refused block never enters inFlight and is never reported.
    if (SUCCEEDED(result) || result == E_PENDING)
        inFlight.push_back(bytes);
    changed.notify_all();
    return result;
}

void FakeUsbBulkPort::queueSendResults(const std::vector<HRESULT>& results)
{
    std::lock_guard<std::mutex> guard(mutex);
    sendResults.insert(sendResults.end(), results.begin(), results.end());
}

void FakeUsbBulkPort::completeAll()
{
    std::lock_guard<std::mutex> guard(mutex);
    for (BYTE* block : inFlight)
        toReport.emplace_back(1, block);
    inFlight.clear();
    changed.notify_all();
}

BYTE* FakeUsbBulkPort::completeOldest(ULONG_PTR argument)
{
    std::lock_guard<std::mutex> guard(mutex);
    if (inFlight.empty())
        return nullptr;
    BYTE* block = inFlight.front();
    inFlight.pop_front();
    toReport.emplace_back(argument, block);
    changed.notify_all();
    // The pointer may already have been reported when the caller reads it, and a nonzero argument
    // lets the observer free the block.
    return block;
}

bool FakeUsbBulkPort::waitForSends(std::size_t count)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kWaitLimit, [&] { return sendCalls.size() >= count; });
}

std::vector<FakeUsbBulkPort::SendCall> FakeUsbBulkPort::sends() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return sendCalls;
}

std::vector<FakeUsbBulkPort::ObserverCall> FakeUsbBulkPort::observerCalls() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return observerCallList;
}

IUsbBulkPortObserver* FakeUsbBulkPort::completionObserver() const
{
    std::lock_guard<std::mutex> guard(mutex);
    // No reference is added for the caller; one who keeps the pointer past the withdrawal must
    // call AddRef.
    return observer;
}

void FakeUsbBulkPort::completionLoop()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || !toReport.empty(); });
        // Checked before the queue, so reports still waiting at destruction are dropped.
        if (stopping)
            return;
        const auto report = toReport.front();
        toReport.pop_front();
        IUsbBulkPortObserver* target = observer;
        if (target == nullptr)
            continue; // dropped unreported; the block stays the host's
        // Replacing an observer does not wait for delivering, so this reference keeps the target
        // alive during the unlocked call.
        target->AddRef();
        ++delivering;
        // Unlocked so that the worker can call Send while its observer is being told.
        lock.unlock();
        target->OnPortEvent(0, UsbBulk::kEventSendCompleted, report.first,
                            reinterpret_cast<ULONG_PTR>(report.second));
        target->Release();
        lock.lock();
        --delivering;
        changed.notify_all();
    }
}
