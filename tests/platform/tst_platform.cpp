// The Win32 and COM stand-ins must behave as the real calls do, or the device link tested on
// them would pass here and fail on Windows.
#include "usbbulkdriver.h"

#include <objbase.h>
#include <windows.h>

#include <QtTest>

#include <atomic>

namespace {

// A minimal driver entry object and its factory, counting what the creation sequence does.
class CountingDriver : public IUsbBulkPortDriver
{
public:
    // Each successful query adds a reference that the caller must release. A refused interface
    // sets the output to null and leaves the count alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        ++queries;
        if (riid == IID_IUnknown || riid == IID_IUsbBulkPortDriver) {
            AddRef();
            *object = static_cast<IUsbBulkPortDriver*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Only counts and never deletes, because the driver is a local variable of the test.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetDeviceList(UsbDeviceList*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevice(DWORD, IUsbBulkDevice**) override { return E_NOTIMPL; }

    // Starts at 0, not at the usual 1 of a new COM object, so the count shows exactly the
    // references that callers took and have not released.
    std::atomic<int> references{0};
    int queries = 0;
};

// Hands out the one driver it was given instead of making a new one, so the test can read the
// counts afterwards. It does not own that driver.
class CountingFactory : public IClassFactory
{
public:
    explicit CountingFactory(CountingDriver* driver) : driver(driver) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override
    {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The query takes the reference that the caller of CreateInstance receives; adding another
        // here would spoil the count the test checks.
        return driver->QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    CountingDriver* driver;
    std::atomic<int> references{0};
};

// Sleeps first so that the waiting thread has most likely begun its wait before the event is set.
// The parameter is the event handle, which must stay open until this thread ends; 7 is the exit
// code the test looks for.
DWORD WINAPI setEventLater(LPVOID parameter)
{
    Sleep(30);
    SetEvent(static_cast<HANDLE>(parameter));
    return 7;
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    // S_OK also proves that the previous test left the thread uninitialised, since a nested call
    // would return S_FALSE.
    void init() { QCOMPARE(CoInitialize(nullptr), S_OK); }
    void cleanup() { CoUninitialize(); }

    void hresultCodesHaveTheirWin32Values()
    {
        // HRESULT is signed and these codes have the top bit set, so they are cast before being
        // compared with unsigned literals.
        QCOMPARE(static_cast<quint32>(E_PENDING), 0x8000000Au);
        QCOMPARE(static_cast<quint32>(E_FAIL), 0x80004005u);
        QCOMPARE(static_cast<quint32>(E_NOINTERFACE), 0x80004002u);
        QCOMPARE(static_cast<quint32>(REGDB_E_CLASSNOTREG), 0x80040154u);
        QVERIFY(FAILED(E_PENDING));
        QVERIFY(SUCCEEDED(S_FALSE));
        QCOMPARE(WAIT_TIMEOUT, 258u);
    }

    void guidsCompareByValue()
    {
        GUID copy = IID_IUsbBulkPortObserver;
        QVERIFY(copy == IID_IUsbBulkPortObserver);
        // Flips one bit in the last byte, so a comparison that stops short of the full 16 bytes
        // would fail the next check.
        copy.Data4[7] ^= 1;
        QVERIFY(copy != IID_IUsbBulkPortObserver);
        QVERIFY(!IsEqualGUID(IID_IUsbBulkPortDriver, CLSID_UsbBulkPortDriver));
    }

    void creationFailsWhileNoServerIsRegistered()
    {
        // Starts with a non-null value so that the null below can only have been written by the
        // failing call.
        void* object = reinterpret_cast<void*>(0x1);
        QCOMPARE(CoCreateInstance(CLSID_UsbBulkPortDriver, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IUsbBulkPortDriver, &object),
                 REGDB_E_CLASSNOTREG);
        QCOMPARE(object, nullptr);
        QCOMPARE(createUsbBulkPortDriver(), nullptr);
    }

    void creationNeedsAnInitialisedThread()
    {
        // Undoes the initialisation from init(). The CoInitialize at the end restores it, so that
        // cleanup() has a matching call to undo.
        CoUninitialize();
        void* object = nullptr;
        QCOMPARE(CoCreateInstance(CLSID_UsbBulkPortDriver, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IUsbBulkPortDriver, &object),
                 CO_E_NOTINITIALIZED);
        QCOMPARE(CoInitialize(nullptr), S_OK);
    }

    void driverCreationHoldsExactlyOneReference()
    {
        CountingDriver driver;
        CountingFactory factory(&driver);
        QCOMPARE(CoRegisterInprocServer(CLSID_UsbBulkPortDriver, &factory), S_OK);
        // The registration itself holds one reference to the factory.
        QCOMPARE(factory.references.load(), 1);

        IUsbBulkPortDriver* created = createUsbBulkPortDriver();
        QCOMPARE(created, static_cast<IUsbBulkPortDriver*>(&driver));
        QCOMPARE(driver.references.load(), 1); // the creation's own pointer was released again
        QCOMPARE(driver.queries, 2);           // CreateInstance, then the explicit QueryInterface
        created->Release();

        // Must happen before the test returns: the factory is a local variable, and a registration
        // left behind would point at a dead object.
        QCOMPARE(CoUnregisterInprocServer(CLSID_UsbBulkPortDriver), S_OK);
        QCOMPARE(factory.references.load(), 0);
        // A second removal finds nothing registered, which is reported as S_FALSE, a success code,
        // and not as an error.
        QCOMPARE(CoUnregisterInprocServer(CLSID_UsbBulkPortDriver), S_FALSE);
        QCOMPARE(createUsbBulkPortDriver(), nullptr);
    }

    void taskMemoryRoundTrips()
    {
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(65536));
        QVERIFY(block != nullptr);
        // Writing the last byte shows that the whole requested size is usable.
        block[65535] = 0xA5;
        CoTaskMemFree(block);
        CoTaskMemFree(nullptr);
    }

    void autoResetEventWakesOneWaitPerSet()
    {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        QCOMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        SetEvent(event);
        // An event is a state and not a counter: two sets without a wait between them release one
        // wait, and the next one times out.
        SetEvent(event);
        QCOMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        QCOMPARE(WaitForSingleObject(event, 10), WAIT_TIMEOUT);
        CloseHandle(event);
    }

    void manualResetEventStaysSignalledUntilReset()
    {
        // The two TRUE arguments ask for manual reset and a signalled start, so both waits succeed
        // without any SetEvent.
        HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        QCOMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        QCOMPARE(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        ResetEvent(event);
        QCOMPARE(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }

    void namedEventsAreSharedUntilTheLastHandleCloses()
    {
        const char* name = "Receive-test-shared";
        QCOMPARE(OpenEventA(EVENT_ALL_ACCESS, FALSE, name), nullptr);
        HANDLE first = CreateEventA(nullptr, FALSE, FALSE, name);
        QCOMPARE(GetLastError(), ERROR_SUCCESS);
        HANDLE second = CreateEventA(nullptr, FALSE, FALSE, name);
        // Creating an existing name still returns a valid handle; only the last error tells the
        // two cases apart, so it is read before any other call can change it.
        QCOMPARE(GetLastError(), ERROR_ALREADY_EXISTS);
        HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
        QVERIFY(opened != nullptr);

        SetEvent(opened);
        // The event was set through a third handle, so this wait proves that the handles share one
        // object. Being auto-reset, it is used up here, and the wait on the second handle times
        // out.
        QCOMPARE(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
        QCOMPARE(WaitForSingleObject(second, 0), WAIT_TIMEOUT);

        CloseHandle(first);
        CloseHandle(second);
        CloseHandle(opened);
        // The name disappears with the last handle; one left open would let this call succeed.
        QCOMPARE(OpenEventA(EVENT_ALL_ACCESS, FALSE, name), nullptr);
    }

    void operationsOnNullHandlesFail()
    {
        QCOMPARE(SetEvent(nullptr), FALSE);
        QCOMPARE(ResetEvent(nullptr), FALSE);
        QCOMPARE(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
        QCOMPARE(CloseHandle(nullptr), FALSE);
    }

    void threadHandleIsSignalledWhenTheThreadEnds()
    {
        HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, setEventLater, event, 0, &id);
        QVERIFY(thread != nullptr);
        QCOMPARE(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
        // The thread may still be running after it has set the event. Its exit code is final only
        // once its own handle is signalled, and until then GetExitCodeThread reports STILL_ACTIVE.
        QCOMPARE(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        DWORD exitCode = 0;
        QVERIFY(GetExitCodeThread(thread, &exitCode));
        QCOMPARE(exitCode, 7u);
        CloseHandle(thread);
        CloseHandle(event);
    }

    void criticalSectionIsRecursive()
    {
        CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        EnterCriticalSection(&section);
        // The same thread enters again; a lock that is not recursive would block here for good.
        // Each entry needs its own leave.
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
        LeaveCriticalSection(&section);
        DeleteCriticalSection(&section);
        QCOMPARE(section.impl, nullptr);
    }

    void deviceEntryReadsLittleEndianIds()
    {
        UsbDeviceEntry entry{};
        // Bytes 16 and 17 hold the vendor and 18 and 19 the product, low byte first: 0x2F, 0x17
        // reads as 0x172F.
        entry.raw[16] = 0x99;
        entry.raw[17] = 0x04;
        entry.raw[18] = 0x2F;
        entry.raw[19] = 0x17;
        QCOMPARE(entry.vendorId(), UsbBulk::kVendorId);
        QCOMPARE(entry.productId(), std::uint16_t(0x172F));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
