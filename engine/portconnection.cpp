// CommandManager port connection: finding the device in the driver's list, opening and
// closing its bulk port with the send worker, handing finished messages to that worker, and
// the field trace of the connection.
#include "commandmanager.h"
#include "commandtable.h"

#include "outthread.h"
#include "tracerecorder.h"
#include "usbbulkdriver.h"
#include "usbbulkportobserver.h"

#include <QDebug>

#include <algorithm>
#include <iterator>

namespace {

bool isOurDevice(const UsbDeviceEntry& entry)
{
    return entry.vendorId() == UsbBulk::kVendorId &&
           std::find(std::begin(UsbBulk::kProductIds), std::end(UsbBulk::kProductIds), entry.productId()) !=
               std::end(UsbBulk::kProductIds);
}

int countOurDevices(const UsbDeviceList& list)
{
    return static_cast<int>(std::count_if(list.entries, list.entries + list.count, isOurDevice));
}

} // namespace

bool CommandManager::foundSeveralDevices() const
{
    return severalDevices;
}

bool CommandManager::isDeviceListed()
{
    UsbDeviceList list{};
    const bool listed = portDriver != nullptr && SUCCEEDED(portDriver->GetDeviceList(&list)) &&
                        list.entries != nullptr && countOurDevices(list) > 0;
    CoTaskMemFree(list.entries);
    traceRecorder->recordEvent(listed ? "port search: found" : "port search: not found");
    return listed;
}

bool CommandManager::isDriverAvailable() const
{
    return portDriver != nullptr;
}

void CommandManager::setTraceRecorder(TraceRecorder* recorder)
{
    traceRecorder = recorder != nullptr ? recorder : &TraceRecorder::none();
    if (observer != nullptr)
        observer->setTraceRecorder(traceRecorder);
}

void CommandManager::recordTimeOut(int cmd)
{
    traceRecorder->recordEvent(std::string("timeout ") + CommandTable::name(cmd));
}

bool CommandManager::sendMessage(const ByteMessage& message)
{
    if (!sendThread)
        return false;
    // Counted before the hand-over: any reply to this message arrives after the count.
    requestCount.fetch_add(1, std::memory_order_release);
    sendThread->post(message);
    return true;
}

void CommandManager::closePort()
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

bool CommandManager::searchPort()
{
    closePort();
    if (portDriver == nullptr) {
        traceRecorder->recordEvent("port search: no driver");
        return false;
    }

    UsbDeviceList list{};
    const bool listed = SUCCEEDED(portDriver->GetDeviceList(&list)) && list.entries != nullptr;
    severalDevices = listed && countOurDevices(list) > 1;
    if (severalDevices)
        qDebug("--- searchPort: more than one device");
    if (listed && !severalDevices) {
        for (DWORD i = 0; i < list.count && port == nullptr; ++i) {
            if (!isOurDevice(list.entries[i]))
                continue;
            IUsbBulkDevice* candidate = nullptr;
            if (FAILED(portDriver->GetDevice(i, &candidate)) || candidate == nullptr)
                break;
            DWORD portCount = 0;
            if (SUCCEEDED(candidate->GetPortCount(&portCount))) {
                for (DWORD j = 0; j < portCount; ++j) {
                    IUsbBulkPort* opened = nullptr;
                    if (FAILED(candidate->GetPort(j, &opened)) || opened == nullptr)
                        continue;
                    device = candidate;
                    port = opened;
                    port->SetObserver(UsbBulk::kObserverReceive, observer);
                    sendThread = std::make_unique<OutThread>(port, OutThread::kIntervalMs, traceRecorder);
                    break;
                }
            }
            if (port == nullptr)
                candidate->Release();
        }
    }
    CoTaskMemFree(list.entries);
    traceRecorder->recordEvent(port != nullptr  ? "port search: found"
                               : severalDevices ? "port search: several devices"
                                                : "port search: not found");
    return port != nullptr;
}
