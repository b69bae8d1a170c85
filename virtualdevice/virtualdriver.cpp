// The driver's COM objects over the device runtime, and their registration as the driver's
// in-process server.
#include "virtualdriver.h"

#include "deviceruntime.h"
#include "virtualdevice.h"

#include <usbbulkdriver.h>

#include <atomic>
#include <cstring>

namespace vdev {

namespace {

// The top bit is set, so the cast gives a negative HRESULT and FAILED() holds for it.
constexpr HRESULT kDeviceNotConnected = static_cast<HRESULT>(0x8007048Fu);
// GetPortCount reports this value and GetPort bounds its index by it, so the two stay in step.
constexpr DWORD kPortCount = 1;

// The failure the settings give this driver call, or S_OK when it works.
HRESULT settingsFault(const DeviceRuntime& runtime, DriverCall call)
{
    const DeviceSettings& settings = runtime.deviceSettings();
    // One configured call fails at a time. Callers test the result with FAILED(), so a configured
    // non-negative code leaves the call working as usual.
    return settings.failingCall == call ? static_cast<HRESULT>(settings.failingCallResult) : S_OK;
}

// Reference counting shared by the driver's objects; `Interface` is the one they implement.
template <typename Interface> class ComObject : public Interface
{
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied to a local because `delete this` destroys the member. The atomic
        // decrement lets just one thread see zero, so the object is deleted once.
        const long left = --references;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    // Virtual, so that `delete this` in Release runs the derived destructor; protected, so that
    // outside code has to go through Release.
    virtual ~ComObject() = default;
    // Shared body of the QueryInterface overrides. Passing IID_IUnknown as `own` makes both
    // comparisons the same, leaving IUnknown as the sole interface on offer. On refusal the out
    // pointer is nulled.
    HRESULT answer(REFIID iid, REFIID own, void** object)
    {
        if (object == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == own) {
            *object = static_cast<Interface*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    // Starts at one for the creator, which is why freshly made objects are handed out without a
    // further AddRef.
    std::atomic<long> references{1};
};

// IUsbBulkPort and IUsbBulkDevice have no identifiers of their own: only IUnknown is offered.
class VirtualPort final : public ComObject<IUsbBulkPort>
{
public:
    VirtualPort(std::shared_ptr<DeviceRuntime> runtime, std::shared_ptr<PortState> state)
        : runtime(std::move(runtime)), state(std::move(state))
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return answer(iid, IID_IUnknown, object);
    }
    HRESULT STDMETHODCALLTYPE SetObserver(DWORD mask, IUsbBulkPortObserver* observer) override
    {
        // A withdrawal skips the configured failure and reaches the runtime, so a host can still
        // detach its observer when SetObserver is set to fail. Otherwise a configured failure
        // returns before the runtime sees the observer.
        if (mask != UsbBulk::kObserverWithdraw && FAILED(settingsFault(*runtime, DriverCall::SetObserver)))
            return settingsFault(*runtime, DriverCall::SetObserver);
        return runtime->setObserver(state, mask, observer);
    }
    HRESULT STDMETHODCALLTYPE Send(DWORD mode, DWORD size, BYTE* bytes, ULONG_PTR context) override
    {
        return runtime->send(state, mode, size, bytes, context);
    }

private:
    // The last Release closes the port. The body runs before the members are destroyed, so both
    // pointers are still valid here.
    ~VirtualPort() override { runtime->closePort(state); }

    std::shared_ptr<DeviceRuntime> runtime;
    std::shared_ptr<PortState> state;
};

// Bound to one attachment: the epoch is fixed at construction and handed to the runtime whenever a
// port is opened.
class VirtualDevicePort final : public ComObject<IUsbBulkDevice>
{
public:
    VirtualDevicePort(std::shared_ptr<DeviceRuntime> runtime, int epoch)
        : runtime(std::move(runtime)), epoch(epoch)
    {
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return answer(iid, IID_IUnknown, object);
    }
    HRESULT STDMETHODCALLTYPE GetPortCount(DWORD* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        if (FAILED(settingsFault(*runtime, DriverCall::GetPortCount)))
            return settingsFault(*runtime, DriverCall::GetPortCount);
        *count = kPortCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPort(DWORD index, IUsbBulkPort** port) override
    {
        if (port == nullptr)
            return E_POINTER;
        *port = nullptr;
        // The range check comes before the configured failure: index 1 gives E_INVALIDARG even
        // when GetPort is set to fail.
        if (index >= kPortCount)
            return E_INVALIDARG;
        if (FAILED(settingsFault(*runtime, DriverCall::GetPort)))
            return settingsFault(*runtime, DriverCall::GetPort);
        // This passes the epoch stored in the object, not the runtime's current one. A null state
        // is reported as a device that is not connected.
        std::shared_ptr<PortState> state = runtime->openPort(epoch);
        if (state == nullptr)
            return kDeviceNotConnected;
        *port = new VirtualPort(runtime, std::move(state));
        return S_OK;
    }

private:
    std::shared_ptr<DeviceRuntime> runtime;
    const int epoch; // the attachment this device object was taken from
};

// A further matching unit in the device list: it can be taken from the list, but it offers no
// port, so nothing is ever said to it.
class InertUnit final : public ComObject<IUsbBulkDevice>
{
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return answer(iid, IID_IUnknown, object);
    }
    // Succeeds with zero ports, which agrees with GetPort below refusing whatever index it is
    // given.
    HRESULT STDMETHODCALLTYPE GetPortCount(DWORD* count) override
    {
        if (count == nullptr)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPort(DWORD, IUsbBulkPort** port) override
    {
        if (port == nullptr)
            return E_POINTER;
        *port = nullptr;
        return E_INVALIDARG;
    }

private:
    ~InertUnit() override = default;
};

class VirtualPortDriver final : public ComObject<IUsbBulkPortDriver>
{
public:
    explicit VirtualPortDriver(std::shared_ptr<DeviceRuntime> runtime) : runtime(std::move(runtime)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return answer(iid, IID_IUsbBulkPortDriver, object);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceList(UsbDeviceList* list) override
    {
        if (list == nullptr)
            return E_POINTER;
        // Cleared before anything can fail, so every later error return leaves the caller an empty
        // list with no memory to free.
        list->count = 0;
        list->entries = nullptr;
        if (FAILED(settingsFault(*runtime, DriverCall::GetDeviceList)))
            return settingsFault(*runtime, DriverCall::GetDeviceList);
        const DWORD count = listedUnits(runtime->currentEpoch());
        // An empty list is a success with a null entries pointer; nothing is allocated.
        if (count == 0)
            return S_OK;
        // Ownership passes to the caller with the list, to be freed with CoTaskMemFree.
        auto* entries = static_cast<UsbDeviceEntry*>(CoTaskMemAlloc(count * sizeof(UsbDeviceEntry)));
        if (entries == nullptr)
            return E_OUTOFMEMORY;
        // CoTaskMemAlloc does not clear memory; zeroing gives the bytes outside the two
        // identifiers a defined value.
        std::memset(entries, 0, count * sizeof(UsbDeviceEntry));
        const DeviceSettings& settings = runtime->deviceSettings();
        for (DWORD i = 0; i < count; ++i) {
            BYTE* raw = entries[i].raw;
            // Identifiers are stored low byte first: 0x1234 becomes 0x34, then 0x12. Every entry
            // gets the same pair.
            raw[UsbDeviceEntry::kVendorIdOffset] = static_cast<BYTE>(settings.vendorId & 0xFF);
            raw[UsbDeviceEntry::kVendorIdOffset + 1] = static_cast<BYTE>(settings.vendorId >> 8);
            raw[UsbDeviceEntry::kProductIdOffset] = static_cast<BYTE>(settings.productId & 0xFF);
            raw[UsbDeviceEntry::kProductIdOffset + 1] = static_cast<BYTE>(settings.productId >> 8);
        }
        list->count = count;
        list->entries = entries;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(DWORD index, IUsbBulkDevice** device) override
    {
        if (device == nullptr)
            return E_POINTER;
        *device = nullptr;
        if (FAILED(settingsFault(*runtime, DriverCall::GetDevice)))
            return settingsFault(*runtime, DriverCall::GetDevice);
        // Read once, so the range check, the error code and the choice of object all rest on the
        // same attachment state.
        const int epoch = runtime->currentEpoch();
        // With unitCount 2 and the device attached, index 0 is the working unit and index 1 an
        // inert one. Once detached, index 0 is the inert unit and index 1 gives
        // kDeviceNotConnected, so an index can change meaning between calls.
        if (index >= listedUnits(epoch))
            return epoch < 0 ? kDeviceNotConnected : E_INVALIDARG;
        // The working unit is listed first while it is attached; the others stay listed.
        if (epoch >= 0 && index == 0)
            *device = new VirtualDevicePort(runtime, epoch);
        else
            *device = new InertUnit();
        return S_OK;
    }

private:
    // The entries the list shows: every further unit, and the working one while it is attached.
    DWORD listedUnits(int epoch) const
    {
        // A negative epoch means no attachment. With unitCount 1 that gives 0, so the list is
        // empty.
        const int units = runtime->deviceSettings().unitCount;
        return static_cast<DWORD>(epoch < 0 ? units - 1 : units);
    }

    std::shared_ptr<DeviceRuntime> runtime;
};

class VirtualClassFactory final : public ComObject<IClassFactory>
{
public:
    explicit VirtualClassFactory(std::shared_ptr<DeviceRuntime> runtime) : runtime(std::move(runtime)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return answer(iid, IID_IClassFactory, object);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The new driver starts with one reference and a successful QueryInterface adds the
        // caller's. The Release then drops the first, which also deletes the driver if the
        // interface was refused. Drivers from one factory share its runtime.
        auto* driver = new VirtualPortDriver(runtime);
        const HRESULT result = driver->QueryInterface(iid, object);
        driver->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::shared_ptr<DeviceRuntime> runtime;
};

} // namespace

IClassFactory* createVirtualClassFactory(std::shared_ptr<DeviceRuntime> runtime)
{
    return new VirtualClassFactory(std::move(runtime));
}

VirtualDriverRegistration::VirtualDriverRegistration(const DeviceSettings& settings)
{
    auto runtime = std::make_shared<DeviceRuntime>(settings);
    IClassFactory* classFactory = createVirtualClassFactory(runtime);
#ifdef _WIN32
    // Windows keeps registered class objects per apartment: COM must be initialised on this
    // thread, which is where the host then creates the driver.
    comInitialised = SUCCEEDED(CoInitialize(nullptr));
    DWORD registered = 0;
    // The cookie is stored only on success; the destructor takes zero to mean there is nothing to
    // revoke.
    if (SUCCEEDED(CoRegisterClassObject(CLSID_UsbBulkPortDriver, classFactory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &registered)))
        cookie = registered;
#else
    CoRegisterInprocServer(CLSID_UsbBulkPortDriver, classFactory);
#endif
    shared = std::move(runtime);
    // Keeps the reference the factory was created with; the destructor gives it back.
    factory = classFactory;
}

VirtualDriverRegistration::~VirtualDriverRegistration()
{
#ifdef _WIN32
    // Revoked before the runtime shuts down, so that COM stops handing out the factory first.
    if (cookie != 0)
        CoRevokeClassObject(static_cast<DWORD>(cookie));
#else
    CoUnregisterInprocServer(CLSID_UsbBulkPortDriver);
#endif
    // Objects the host still holds keep the device alive, but its threads stop here.
    std::static_pointer_cast<DeviceRuntime>(shared)->shutdown();
    static_cast<IClassFactory*>(factory)->Release();
#ifdef _WIN32
    // Comes last because revoking needs COM still initialised. CoInitialize also succeeds with
    // S_FALSE when the thread was already initialised, and that call must be balanced too.
    if (comInitialised)
        CoUninitialize();
#endif
}

VirtualDevice& VirtualDriverRegistration::device()
{
    return *shared;
}

} // namespace vdev
