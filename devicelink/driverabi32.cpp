// The driver's binary interface as a 32-bit x86 program sees it, checked by the compiler: the
// vendor's driver is a 32-bit in-process server, so the 32-bit build must match its layouts and
// calling convention to the byte. Nothing here runs; on other targets the file is empty.
#if defined(__i386__) || defined(_M_IX86)

#include "outthread.h"
#include "usbbulkdriver.h"
#include "usbbulkportobserver.h"

#include <cstddef>
#include <type_traits>

// Every value OnPortEvent receives is 32-bit: the argument and the context carry pointers.
static_assert(sizeof(DWORD) == 4, "DWORD is 32-bit");
static_assert(sizeof(ULONG_PTR) == 4, "the event's argument and context are 32-bit");
static_assert(sizeof(void*) == 4, "pointers are 32-bit");
static_assert(sizeof(HRESULT) == 4, "an HRESULT is 32-bit");

// A data event's argument: byte count, then the pointer to the bytes.
static_assert(sizeof(PortDataBuffer) == 8, "PortDataBuffer is 8 bytes");
static_assert(offsetof(PortDataBuffer, size) == 0, "PortDataBuffer: the byte count first");
static_assert(offsetof(PortDataBuffer, bytes) == 4, "PortDataBuffer: the bytes' pointer at 4");

// GetDeviceList's result: entry count, then the pointer to the entries.
static_assert(sizeof(UsbDeviceList) == 8, "UsbDeviceList is 8 bytes");
static_assert(offsetof(UsbDeviceList, count) == 0, "UsbDeviceList: the count first");
static_assert(offsetof(UsbDeviceList, entries) == 4, "UsbDeviceList: the entries' pointer at 4");

// The entries lie back to back, 1564 bytes apart; the IDs at 16 and 18.
static_assert(sizeof(UsbDeviceEntry) == 1564, "a device entry is 1564 bytes");
static_assert(alignof(UsbDeviceEntry) == 1, "device entries are packed back to back");
static_assert(UsbDeviceEntry::kVendorIdOffset == 16 && UsbDeviceEntry::kProductIdOffset == 18,
              "vendor and product IDs at 16 and 18");

// Every method of the driver's interfaces, and of both our observers, is __stdcall, the COM
// convention on x86. GCC keeps the calling convention in a member function's type, so a method
// declared without STDMETHODCALLTYPE (a __thiscall) has another type and fails here.
namespace {

template <typename Expected, typename Actual> constexpr bool sameType(Actual)
{
    return std::is_same<Expected, Actual>::value;
}

using Iid = REFIID;

// MinGW's IUnknown adds a template QueryInterface: the cast picks the COM one, and finds none
// unless it is __stdcall.
static_assert(sameType<HRESULT (__stdcall IUnknown::*)(Iid, void**)>(
                  static_cast<HRESULT (__stdcall IUnknown::*)(Iid, void**)>(&IUnknown::QueryInterface)),
              "IUnknown::QueryInterface is __stdcall");
static_assert(sameType<ULONG (__stdcall IUnknown::*)()>(&IUnknown::AddRef), "IUnknown::AddRef is __stdcall");
static_assert(sameType<ULONG (__stdcall IUnknown::*)()>(&IUnknown::Release),
              "IUnknown::Release is __stdcall");

static_assert(
    sameType<HRESULT (__stdcall IUsbBulkPortDriver::*)(UsbDeviceList*)>(&IUsbBulkPortDriver::GetDeviceList),
    "IUsbBulkPortDriver::GetDeviceList is __stdcall");
static_assert(sameType<HRESULT (__stdcall IUsbBulkPortDriver::*)(DWORD, IUsbBulkDevice**)>(
                  &IUsbBulkPortDriver::GetDevice),
              "IUsbBulkPortDriver::GetDevice is __stdcall");

static_assert(sameType<HRESULT (__stdcall IUsbBulkDevice::*)(DWORD*)>(&IUsbBulkDevice::GetPortCount),
              "IUsbBulkDevice::GetPortCount is __stdcall");
static_assert(
    sameType<HRESULT (__stdcall IUsbBulkDevice::*)(DWORD, IUsbBulkPort**)>(&IUsbBulkDevice::GetPort),
    "IUsbBulkDevice::GetPort is __stdcall");

static_assert(
    sameType<HRESULT (__stdcall IUsbBulkPort::*)(DWORD, IUsbBulkPortObserver*)>(&IUsbBulkPort::SetObserver),
    "IUsbBulkPort::SetObserver is __stdcall");
static_assert(
    sameType<HRESULT (__stdcall IUsbBulkPort::*)(DWORD, DWORD, BYTE*, ULONG_PTR)>(&IUsbBulkPort::Send),
    "IUsbBulkPort::Send is __stdcall");

static_assert(sameType<HRESULT (__stdcall IUsbBulkPortObserver::*)(DWORD, DWORD, ULONG_PTR, ULONG_PTR)>(
                  &IUsbBulkPortObserver::OnPortEvent),
              "IUsbBulkPortObserver::OnPortEvent is __stdcall with four 32-bit values");

// The receiving observer.
static_assert(
    sameType<HRESULT (__stdcall UsbBulkPortObserver::*)(Iid, void**)>(&UsbBulkPortObserver::QueryInterface),
    "UsbBulkPortObserver::QueryInterface is __stdcall");
static_assert(sameType<ULONG (__stdcall UsbBulkPortObserver::*)()>(&UsbBulkPortObserver::AddRef),
              "UsbBulkPortObserver::AddRef is __stdcall");
static_assert(sameType<ULONG (__stdcall UsbBulkPortObserver::*)()>(&UsbBulkPortObserver::Release),
              "UsbBulkPortObserver::Release is __stdcall");
static_assert(sameType<HRESULT (__stdcall UsbBulkPortObserver::*)(DWORD, DWORD, ULONG_PTR, ULONG_PTR)>(
                  &UsbBulkPortObserver::OnPortEvent),
              "UsbBulkPortObserver::OnPortEvent is __stdcall");

// The send worker's completion observer.
static_assert(
    sameType<HRESULT (__stdcall SendObserverThread::*)(Iid, void**)>(&SendObserverThread::QueryInterface),
    "SendObserverThread::QueryInterface is __stdcall");
static_assert(sameType<ULONG (__stdcall SendObserverThread::*)()>(&SendObserverThread::AddRef),
              "SendObserverThread::AddRef is __stdcall");
static_assert(sameType<ULONG (__stdcall SendObserverThread::*)()>(&SendObserverThread::Release),
              "SendObserverThread::Release is __stdcall");
static_assert(sameType<HRESULT (__stdcall SendObserverThread::*)(DWORD, DWORD, ULONG_PTR, ULONG_PTR)>(
                  &SendObserverThread::OnPortEvent),
              "SendObserverThread::OnPortEvent is __stdcall");

} // namespace

#endif
