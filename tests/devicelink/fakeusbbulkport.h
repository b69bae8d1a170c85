// A bulk port stand-in for the send worker's tests: records every Send and SetObserver call,
// answers each Send with a chosen result and reports completions on its own thread, as the
// driver does, when the test asks for them.
#pragma once

#include "enginelink.h"
#include "usbbulkdriver.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class FakeUsbBulkPort : public IUsbBulkPort
{
public:
    struct SendCall
    {
        DWORD mode;
        ByteMessage bytes;
        bool contextIsBlock;
        ULONG_PTR context;
    };
    struct ObserverCall
    {
        DWORD mask;
        IUsbBulkPortObserver* observer;
    };

    static constexpr std::chrono::seconds kWaitLimit{20};

    FakeUsbBulkPort();
    ~FakeUsbBulkPort();
    FakeUsbBulkPort(const FakeUsbBulkPort&) = delete;
    FakeUsbBulkPort& operator=(const FakeUsbBulkPort&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SetObserver(DWORD mask, IUsbBulkPortObserver* observer) override;
    HRESULT STDMETHODCALLTYPE Send(DWORD mode, DWORD size, BYTE* bytes, ULONG_PTR context) override;

    // Results for the next Send calls, in order; S_OK once they are used up.
    void queueSendResults(const std::vector<HRESULT>& results);
    // Reports every accepted block still in flight as completed (argument 1, context the block).
    void completeAll();
    // Reports the oldest block in flight with the given argument; hands back the block.
    BYTE* completeOldest(ULONG_PTR argument);
    bool waitForSends(std::size_t count);
    std::vector<SendCall> sends() const;
    std::vector<ObserverCall> observerCalls() const;
    IUsbBulkPortObserver* completionObserver() const;

private:
    void completionLoop();

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<SendCall> sendCalls;                  // under mutex
    std::vector<ObserverCall> observerCallList;       // under mutex
    std::deque<HRESULT> sendResults;                  // under mutex
    std::deque<BYTE*> inFlight;                       // accepted, not yet reported; under mutex
    std::deque<std::pair<ULONG_PTR, BYTE*>> toReport; // for the completion thread; under mutex
    IUsbBulkPortObserver* observer = nullptr;         // mask-4 observer, one reference; under mutex
    bool stopping = false;                            // under mutex
    int delivering = 0;                               // completions being reported; under mutex
    std::thread completionThread;                     // reports completions like a driver thread
};
