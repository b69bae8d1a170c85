// The engine's link to the driver: the driver's entry object, the device and bulk port found
// by a port search, the send worker bound to that port, and the observer that receives the
// device's bytes. It also keeps what the last search learned: the failed driver call, and
// whether several units were listed.
#pragma once

#include "commandids.h"
#include "enginelink.h"
#include "stepfailure.h"

#include <cstdint>
#include <memory>

class OutThread;
class TraceRecorder;
class UsbBulkPortObserver;
struct IUsbBulkDevice;
struct IUsbBulkPort;
struct IUsbBulkPortDriver;
struct UsbDeviceList;

// The driver's list entry of the unit a port search opened, as far as the driver tells it: its
// USB identifiers and its place in the list. Neither names one unit among several of a kind.
struct ListedUnit
{
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int index = -1; // -1: no search has opened a port
};

// Everything here runs on the GUI thread; the observer's receive worker and the send worker
// have their own threads and locks.
class PortConnection
{
public:
    PortConnection();
    ~PortConnection();
    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    // Initialises COM and creates the driver's entry object; when the driver is there, starts
    // the observer's receive worker, bound to the engine. False: the driver is missing.
    bool connectDriver(EngineLink* engine);
    // Stops and joins the receive worker: nothing calls the engine after this.
    void stopReceiver();
    // Closes the port, releases the driver and uninitialises COM.
    void disconnectDriver();
    // Drops the engine's reference to the observer (its receive worker goes with the last one).
    void releaseObserver();

    bool isDriverAvailable() const { return portDriver != nullptr; }
    // Null records nothing. The recorder must outlive the connection.
    void setTraceRecorder(TraceRecorder* recorder);
    TraceRecorder& trace() const { return *traceRecorder; }

    // Closes any open port, then opens the first port of the one matching unit in the driver's
    // list. Recorded in the trace. True when a port is open.
    bool searchPort();
    // Whether the driver still lists a matching unit; opens and closes nothing.
    bool isDeviceListed();
    void closePort();
    bool isOpen() const { return sendThread != nullptr; }
    // Hands a finished message to the send worker; false without an open port.
    bool post(const ByteMessage& message);
    // The last search saw more than one matching unit and opened none.
    bool foundSeveralDevices() const { return severalDevices; }
    // The unit whose port the last search opened; index -1 when it opened none.
    const ListedUnit& openedUnit() const { return unit; }
    // Why the latest message of the failing step did not get through, if the driver said so.
    bool takeLinkFault(CommandId cmd, StepFailure* noted) const;

private:
    void openFirstPort(const UsbDeviceList& list);
    bool openPortOf(IUsbBulkDevice* candidate);
    void noteDriverFault(const char* call, long result);
    void recordSearch();

    bool severalDevices = false; // the last port search found more than one unit
    ListedUnit unit;             // the unit the last port search opened
    // The driver call of the last port search that failed, and its HRESULT; null call: none did.
    struct DriverFault
    {
        const char* call = nullptr;
        std::uint32_t result = 0;
    } driverFault;
    IUsbBulkPortDriver* portDriver = nullptr; // COM reference; null when the driver is missing
    IUsbBulkDevice* device = nullptr;         // COM reference while a port is open
    IUsbBulkPort* port = nullptr;             // COM reference while a port is open
    std::unique_ptr<OutThread> sendThread;    // while a port is open; joins its workers when reset
    // COM reference for the engine's whole life. Its receive worker calls the engine's notify on
    // its own thread; the engine stops that worker before anything notify reaches is destroyed.
    UsbBulkPortObserver* observer = nullptr;
    // Not owned, never null: the null recorder unless one was set. Its lock is its own.
    TraceRecorder* traceRecorder;
};
