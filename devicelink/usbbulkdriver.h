// The COM interfaces of the vendor's USB bulk port driver, as far as this program uses them,
// and the creation of its entry object.
#pragma once

#ifdef _WIN32
#include <objbase.h>
#include <windows.h>
#else
#include <objbase.h>
#endif

#include <cstdint>

extern "C" const CLSID CLSID_UsbBulkPortDriver; // {909CF5D1-593F-4919-A9EA-9B4E1C0A9D84}
extern "C" const IID IID_IUsbBulkPortDriver;    // {EC3FF018-843A-492D-BEEA-6C4E8C047F2E}
extern "C" const IID IID_IUsbBulkPortObserver;  // {D134A96A-1848-4723-A26E-42287F9407CB}

namespace UsbBulk {
// Observer masks for IUsbBulkPort::SetObserver.
constexpr DWORD kObserverWithdraw = 0;
constexpr DWORD kObserverReceive = 3;
constexpr DWORD kObserverSendCompletion = 4;
// Event types of IUsbBulkPortObserver::OnPortEvent.
constexpr DWORD kEventDataReceived = 1;
constexpr DWORD kEventSendCompleted = 4;
// The only send mode used: asynchronous, completion reported to the mask-4 observer.
constexpr DWORD kSendModeAsync = 3;
constexpr DWORD kMaxSendBytes = 65536;

// Device identification in the driver's device list.
constexpr std::uint16_t kVendorId = 0x0499;
constexpr std::uint16_t kProductIds[] = {0x172F, 0x1730, 0x1731};
} // namespace UsbBulk

// One record of the driver's device list. Only the vendor and product IDs are read; both are
// little-endian 16-bit numbers, assembled byte by byte.
struct UsbDeviceEntry
{
    static constexpr int kSize = 1564;
    static constexpr int kVendorIdOffset = 16;
    static constexpr int kProductIdOffset = 18;

    BYTE raw[kSize];

    std::uint16_t vendorId() const { return static_cast<std::uint16_t>(raw[16] | (raw[17] << 8)); }
    std::uint16_t productId() const { return static_cast<std::uint16_t>(raw[18] | (raw[19] << 8)); }
};
static_assert(sizeof(UsbDeviceEntry) == UsbDeviceEntry::kSize, "a device entry is 1564 bytes");

// Filled by GetDeviceList; the caller frees `entries` with CoTaskMemFree, after a failure too.
struct UsbDeviceList
{
    DWORD count;
    UsbDeviceEntry* entries;
};

// The argument of a data-received event; the bytes are valid during the call only.
struct PortDataBuffer
{
    DWORD size;
    BYTE* bytes;
};

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Implemented by the program. `argument` and `context` are pointer-sized: on the 32-bit
// build they are the driver's 32-bit values (driverabi32.cpp pins that layout); the 64-bit
// build, which a driver registered for 64-bit programs would load into, passes whole pointers.
struct IUsbBulkPortObserver : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE OnPortEvent(DWORD ignored, DWORD eventType, ULONG_PTR argument,
                                                  ULONG_PTR context) = 0;
};

struct IUsbBulkPort : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE SetObserver(DWORD mask, IUsbBulkPortObserver* observer) = 0;
    // mode 3: `bytes` is a CoTaskMemAlloc block of 1 to 65536 bytes, owned by the driver once
    // accepted (S_OK or E_PENDING) and handed back through the completion event's context.
    virtual HRESULT STDMETHODCALLTYPE Send(DWORD mode, DWORD size, BYTE* bytes, ULONG_PTR context) = 0;
};

struct IUsbBulkDevice : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetPortCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPort(DWORD index, IUsbBulkPort** port) = 0;
};

struct IUsbBulkPortDriver : public IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE GetDeviceList(UsbDeviceList* list) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDevice(DWORD index, IUsbBulkDevice** device) = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// QueryInterface of an observer object: IUnknown and IUsbBulkPortObserver give the observer
// itself with a reference added; any other interface gives null and E_NOINTERFACE.
HRESULT queryObserverInterface(IUsbBulkPortObserver* observer, REFIID iid, void** object);

// Creates the driver's entry object on a thread where COM is initialised: CoCreateInstance of
// the driver's class, QueryInterface for IUsbBulkPortDriver, Release of the first pointer.
// Returns the held reference, or null when the driver is not installed.
IUsbBulkPortDriver* createUsbBulkPortDriver();
