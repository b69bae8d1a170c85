// The port connection: finding the device in the driver's list, opening and closing its bulk
// port with the send worker, handing finished messages to that worker, and the field trace of
// the connection.
#include "portconnection.h"
#include "commandtable.h"

#include "outthread.h"
#include "tracerecorder.h"
#include "usbbulkdriver.h"
#include "usbbulkportobserver.h"

#include <QDebug>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

// An entry matches when its vendor is ours and its product identifier is one of the listed ones;
// openFirstPort uses the same test that countOurDevices counts with, so both agree on which units
// matter.
bool isOurDevice(const UsbDeviceEntry& entry)
{
    return entry.vendorId() == UsbBulk::kVendorId &&
           std::find(std::begin(UsbBulk::kProductIds), std::end(UsbBulk::kProductIds), entry.productId()) !=
               std::end(UsbBulk::kProductIds);
}

// Reads list.entries without a null check, so both callers test the pointer first.
int countOurDevices(const UsbDeviceList& list)
{
    return static_cast<int>(std::count_if(list.entries, list.entries + list.count, isOurDevice));
}

std::string hresultText(std::uint32_t result)
{
    // Ten characters and the terminator fit: E_FAIL gives "0x80004005".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

} // namespace

PortConnection::PortConnection()
    : observer(new UsbBulkPortObserver()), // reference count 1: the engine's reference
      traceRecorder(&TraceRecorder::none())
{
}

// After disconnectDriver and releaseObserver the pointers are null and nothing is released twice.
// The observer goes last because closePort still passes it to the port.
PortConnection::~PortConnection()
{
    closePort();
    if (portDriver != nullptr)
        portDriver->Release();
    if (observer != nullptr)
        observer->Release();
}

// COM stays initialised even when this returns false; disconnectDriver holds the matching
// CoUninitialize.
bool PortConnection::connectDriver(EngineLink* engine)
{
    CoInitialize(nullptr);
    portDriver = createUsbBulkPortDriver();
    if (portDriver == nullptr)
        return false;
    observer->attachReceiver(engine);
    return true;
}

void PortConnection::stopReceiver()
{
    if (observer != nullptr)
        observer->stopReceiver();
}

// The port, device and driver references must be gone before COM is uninitialised. Nulling the
// driver makes later searches report that there is none.
void PortConnection::disconnectDriver()
{
    closePort();
    if (portDriver != nullptr) {
        portDriver->Release();
        portDriver = nullptr;
    }
    CoUninitialize();
}

void PortConnection::releaseObserver()
{
    if (observer != nullptr) {
        observer->Release();
        observer = nullptr;
    }
}

// One match or several both count as listed, whereas searchPort opens nothing when there are two.
// The results kept from the last search stay untouched.
bool PortConnection::isDeviceListed()
{
    UsbDeviceList list{};
    const bool listed = portDriver != nullptr && SUCCEEDED(portDriver->GetDeviceList(&list)) &&
                        list.entries != nullptr && countOurDevices(list) > 0;
    // The caller frees the driver's array on success and failure alike; freeing null does nothing.
    CoTaskMemFree(list.entries);
    traceRecorder->recordEvent(listed ? "port search: found" : "port search: not found");
    return listed;
}

void PortConnection::setTraceRecorder(TraceRecorder* recorder)
{
    traceRecorder = recorder != nullptr ? recorder : &TraceRecorder::none();
    // The observer gets the recorder here, while the send worker gets the one current when
    // openPortOf creates it.
    if (observer != nullptr)
        observer->setTraceRecorder(traceRecorder);
}

bool PortConnection::post(const ByteMessage& message)
{
    return sendThread && sendThread->post(message);
}

// Undoes openPortOf in reverse: the worker that uses the port, then the port, then its device.
// Cleared pointers make a second call harmless, which searchPort, disconnectDriver and the
// destructor rely on.
void PortConnection::closePort()
{
    sendThread.reset(); // joins its workers and withdraws its completion observer
    if (port != nullptr) {
        port->SetObserver(UsbBulk::kObserverWithdraw, observer);
        port->Release();
        port = nullptr;
    }
    if (device != nullptr) {
        device->Release();
        device = nullptr;
    }
}

// Keeps only the pointer to the call's name, so pass a string literal. A later fault in the same
// search replaces an earlier one.
void PortConnection::noteDriverFault(const char* call, long result)
{
    driverFault = {call, static_cast<std::uint32_t>(result)};
    qDebug("--- searchPort: %s failed (HRESULT %s)", call, hresultText(driverFault.result).c_str());
}

bool PortConnection::searchPort()
{
    closePort();
    // A fault or unit from an earlier attempt must not be reported as this attempt's result.
    driverFault = {};
    unit = {};
    if (portDriver == nullptr) {
        traceRecorder->recordEvent("port search: no driver");
        return false;
    }

    UsbDeviceList list{};
    const HRESULT listed = portDriver->GetDeviceList(&list);
    if (FAILED(listed))
        noteDriverFault("GetDeviceList", listed);
    const bool usable = SUCCEEDED(listed) && list.entries != nullptr;
    severalDevices = usable && countOurDevices(list) > 1;
    if (severalDevices)
        qDebug("--- searchPort: more than one device");
    if (usable && !severalDevices)
        openFirstPort(list);
    CoTaskMemFree(list.entries);
    recordSearch();
    return port != nullptr;
}

// The open port is tested first because a fault can remain from a port that was skipped: if
// SetObserver fails on port 0 and port 1 opens, the search still counts as found.
void PortConnection::recordSearch()
{
    if (port != nullptr)
        traceRecorder->recordEvent("port search: found");
    else if (severalDevices)
        traceRecorder->recordEvent("port search: several devices");
    else if (driverFault.call != nullptr)
        traceRecorder->recordEvent(std::string("port search: ") + driverFault.call + " failed (HRESULT " +
                                   hresultText(driverFault.result) + ")");
    else
        traceRecorder->recordEvent("port search: not found");
}

// Called with at most one matching entry, so a failed GetDevice ends the search.
void PortConnection::openFirstPort(const UsbDeviceList& list)
{
    for (DWORD i = 0; i < list.count && port == nullptr; ++i) {
        if (!isOurDevice(list.entries[i]))
            continue;
        IUsbBulkDevice* candidate = nullptr;
        // GetDevice takes the place in the whole list, not among the matches: with a foreign unit
        // at 0 and ours at 1, it is asked for 1, and unit.index becomes 1.
        const HRESULT got = portDriver->GetDevice(i, &candidate);
        if (FAILED(got) || candidate == nullptr) {
            if (FAILED(got))
                noteDriverFault("GetDevice", got);
            return;
        }
        if (openPortOf(candidate))
            unit = {list.entries[i].vendorId(), list.entries[i].productId(), static_cast<int>(i)};
        else
            candidate->Release();
    }
}

// On true the candidate's reference passes to the device member and closePort releases it; on
// false it stays with the caller. A port that fails is skipped and the next one tried.
bool PortConnection::openPortOf(IUsbBulkDevice* candidate)
{
    DWORD portCount = 0;
    const HRESULT counted = candidate->GetPortCount(&portCount);
    if (FAILED(counted)) {
        noteDriverFault("GetPortCount", counted);
        return false;
    }
    for (DWORD j = 0; j < portCount; ++j) {
        IUsbBulkPort* opened = nullptr;
        const HRESULT got = candidate->GetPort(j, &opened);
        if (FAILED(got) || opened == nullptr) {
            if (FAILED(got))
                noteDriverFault("GetPort", got);
            continue;
        }
        // Without the receive observer no reply could ever reach the engine.
        const HRESULT observed = opened->SetObserver(UsbBulk::kObserverReceive, observer);
        if (FAILED(observed)) {
            noteDriverFault("SetObserver", observed);
            opened->Release();
            continue;
        }
        device = candidate;
        port = opened;
        sendThread = std::make_unique<OutThread>(port, OutThread::kIntervalMs, traceRecorder);
        return true;
    }
    return false;
}

// On false, noted is left as it was, so the reason noteFailure chose beforehand stands.
bool PortConnection::takeLinkFault(CommandId cmd, StepFailure* noted) const
{
    if (cmd == eCmd_PortSearch && driverFault.call != nullptr) {
        noted->reason = StepFailure::Reason::DriverCallFailed;
        noted->driverCall = driverFault.call;
        noted->hresult = driverFault.result;
        return true;
    }
    // The send worker keeps the driver's refusal of the latest message handed to it; the
    // engine sends one step at a time, so that message is the failing step's.
    if (!CommandTable::isCommand(cmd) || !sendThread)
        return false;
    // The table is indexed by the command, so the isCommand test above must come first.
    const CommandTable::Send send = CommandTable::kRules[cmd].send;
    if (send != CommandTable::Send::Parameter && send != CommandTable::Send::BulkDump)
        return false;
    const HRESULT refused = sendThread->refusal();
    // A success code means the worker holds no refusal, so the driver gives no reason for the
    // failure.
    if (SUCCEEDED(refused))
        return false;
    noted->reason = StepFailure::Reason::DriverRefused;
    noted->hresult = static_cast<std::uint32_t>(refused);
    return true;
}
