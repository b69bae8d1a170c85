// The virtual driver under the platform stand-ins: COM semantics, the device list, sends and their
// completions, delivery in chunks, observer withdrawal, reboots, faults, the trace and the settings.
#include "hexbytes.h"
#include "hostside.h"
#include "protocolbytes.h"
#include "testtimings.h"
#include "tracelines.h"
#include "virtualdevice.h"

#include <QtTest>

#include <fstream>
#include <regex>

using namespace testbytes;
using testhost::Host;
using testhost::RecordingObserver;
using testtrace::traceHas;
using vdev::ChunkMode;
using vdev::DeviceCommand;
using vdev::DeviceSettings;
using vdev::Fault;
using vdev::VirtualDriverRegistration;

namespace {

const int kWaitMs =
    TestTimings::hangBoundMs(20000); // only a guard against a hung device, never a speed check

// Counts trace lines of one kind by the character after the first space: in "12 > F0 F7" that is
// >, a host message, while < marks an answer and # an event. A line with no space, or with nothing
// behind it, is skipped, which keeps the index in range.
int traceCount(const vdev::VirtualDevice& device, char marker)
{
    int count = 0;
    for (const std::string& line : device.trace()) {
        const auto space = line.find(' ');
        if (space != std::string::npos && space + 1 < line.size() && line[space + 1] == marker)
            ++count;
    }
    return count;
}

// Uses the same hex form as the trace, so the text can be set into a trace pattern as well as
// compared with received bytes.
std::string versionReplyHex()
{
    return toHex(defaultVersionReply()).toStdString();
}

// One reply arrives as one receive event with these settings, so tests may count events as
// messages. The 20 ms reboot keeps the tests that wait for a reattach short.
DeviceSettings wholeMessages()
{
    DeviceSettings settings;
    settings.chunking = ChunkMode::WholeMessages;
    settings.timing.rebootMs = 20;
    return settings;
}

} // namespace

// The driver tests make a VirtualDriverRegistration, which lets createUsbBulkPortDriver() hand out
// a driver for as long as it lives, and then a Host that creates the driver and opens a port with
// a receiver and a completion observer. Requests go in through host.send(); replies and
// completions come back on another thread, so tests wait on the observers before they compare, and
// look into the device through its trace and violations. Declaring the registration before the
// host means the host is destroyed first. The settings tests at the end call
// DeviceSettings::parse() without a device.
class VirtualDriverTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(CoInitialize(nullptr), S_OK); }
    void cleanupTestCase() { CoUninitialize(); }

    void driverIsMissingUnlessRegistered()
    {
        QVERIFY(createUsbBulkPortDriver() == nullptr);
        {
            VirtualDriverRegistration registration;
            IUsbBulkPortDriver* driver = createUsbBulkPortDriver();
            QVERIFY(driver != nullptr);
            // A count of 0 shows that the caller held the sole reference: the registration keeps
            // none on the driver it hands out.
            QCOMPARE(driver->Release(), ULONG(0));
        }
        QVERIFY(createUsbBulkPortDriver() == nullptr);
    }

    void queryInterfaceAndReferenceCounts()
    {
        VirtualDriverRegistration registration;
        Host host;
        QVERIFY(host.create());
        IUnknown* unknown = nullptr;
        QCOMPARE(host.driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        QVERIFY(unknown != nullptr);
        // The host holds one reference and QueryInterface() added a second, hence 3 here, 2 after
        // the Release() and 1 once unknown lets go as well.
        QCOMPARE(host.driver->AddRef(), ULONG(3));
        QCOMPARE(host.driver->Release(), ULONG(2));
        QCOMPARE(unknown->Release(), ULONG(1));
        // Starts out non-null, so the check after the call can tell whether the refusal cleared
        // the out pointer.
        void* other = reinterpret_cast<void*>(&host);
        QCOMPARE(host.driver->QueryInterface(IID_IUsbBulkPortObserver, &other), E_NOINTERFACE);
        QVERIFY(other == nullptr);
    }

    void deviceListShowsTheDeviceWhileAttached_data()
    {
        QTest::addColumn<int>("product");
        QTest::newRow("172F") << 0x172F;
        QTest::newRow("1730") << 0x1730;
        QTest::newRow("1731") << 0x1731;
    }
    void deviceListShowsTheDeviceWhileAttached()
    {
        QFETCH(int, product);
        DeviceSettings settings;
        settings.productId = static_cast<std::uint16_t>(product);
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        // A count of 99 cannot be mistaken for a result if the call leaves the list untouched.
        UsbDeviceList list{99, nullptr};
        QCOMPARE(host.driver->GetDeviceList(&list), S_OK);
        QCOMPARE(list.count, DWORD(1));
        QCOMPARE(int(list.entries[0].vendorId()), 0x0499);
        QCOMPARE(int(list.entries[0].productId()), product);
        // The driver allocates the entries and the caller frees them. CoTaskMemFree() ignores
        // null, so it may also follow a call that listed nothing.
        CoTaskMemFree(list.entries);

        // The same driver object has to show the change the next time it is asked; the host does
        // not create a new one.
        registration.device().unplug();
        QVERIFY(!registration.device().attached());
        QCOMPARE(host.driver->GetDeviceList(&list), S_OK);
        QCOMPARE(list.count, DWORD(0));
        CoTaskMemFree(list.entries);
        // A dummy address that is never used as a device; it shows that a failed GetDevice() sets
        // the pointer to null.
        IUsbBulkDevice* device = reinterpret_cast<IUsbBulkDevice*>(&host);
        QVERIFY(FAILED(host.driver->GetDevice(0, &device)));
        QVERIFY(device == nullptr);

        // Opening works again on the driver made before the unplugging, and the trace still holds
        // the detach.
        registration.device().plug();
        QVERIFY(host.open());
        QVERIFY(traceHas(registration.device(), "# detach"));
    }

    void deviceListShowsEveryUnit_data()
    {
        QTest::addColumn<int>("units");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("eight") << DeviceSettings::kMaxUnits;
    }
    void deviceListShowsEveryUnit()
    {
        QFETCH(int, units);
        DeviceSettings settings;
        settings.unitCount = units;
        settings.productId = 0x1731;
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        // Every entry as the program's port search reads it: matching ids, a device behind it,
        // and a port only behind the first, the working unit.
        const auto listedUnits = [&](bool workingAttached) {
            // The lambda gives the number of units, or -1 as soon as something breaks the expected
            // pattern, so one QCOMPARE checks both. It cannot use QVERIFY, whose bare return does
            // not fit a function that returns an int.
            UsbDeviceList list{99, nullptr};
            if (FAILED(host.driver->GetDeviceList(&list)))
                return -1;
            const int count = int(list.count);
            for (int i = 0; i < count; ++i) {
                if (list.entries[i].vendorId() != 0x0499 || list.entries[i].productId() != 0x1731)
                    return -1;
                IUsbBulkDevice* device = nullptr;
                if (FAILED(host.driver->GetDevice(DWORD(i), &device)) || device == nullptr)
                    return -1;
                DWORD ports = 99;
                IUsbBulkPort* port = nullptr;
                // The order of the conditions matters: GetPort() is asked only after a port count
                // above 0, so port stays null for a unit that has none.
                const bool portOpened = SUCCEEDED(device->GetPortCount(&ports)) && ports > 0 &&
                                        SUCCEEDED(device->GetPort(0, &port)) && port != nullptr;
                if (port != nullptr)
                    port->Release();
                device->Release();
                // Entry 0 may open only while the working unit is attached. Once that is
                // unplugged, entry 0 is one of the other units and must have no port.
                if (portOpened != (workingAttached && i == 0))
                    return -1;
            }
            IUsbBulkDevice* beyond = reinterpret_cast<IUsbBulkDevice*>(&host);
            // The index just past the list has to be refused with a null pointer; for two units
            // that is index 2.
            const bool beyondRefused =
                FAILED(host.driver->GetDevice(DWORD(count), &beyond)) && beyond == nullptr;
            CoTaskMemFree(list.entries);
            return beyondRefused ? count : -1;
        };
        QCOMPARE(listedUnits(true), units);
        // While the working unit is away the others stay listed.
        registration.device().unplug();
        // Two units give 1 here. A single unit gives 0: the loop does not run, and what remains is
        // the check that index 0 is refused.
        QCOMPARE(listedUnits(false), units - 1);
        registration.device().plug();
        QCOMPARE(listedUnits(true), units);
        QVERIFY(registration.device().violations().empty());
    }

    void notAttachedAtStart()
    {
        DeviceSettings settings;
        settings.attachedAtStart = false;
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        // The driver exists without a device, so create() works and open() fails. After plug() the
        // same host can open.
        QVERIFY(!host.open());
        registration.device().plug();
        QVERIFY(host.open());
    }

    void sendChecksItsArguments_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("accepted");
        // 1 and 65536 are the smallest and largest accepted sizes; the rows with 0 and 65537 lie
        // just outside them.
        QTest::newRow("one byte") << 3 << 1 << true;
        QTest::newRow("65536 bytes") << 3 << 65536 << true;
        QTest::newRow("no bytes") << 3 << 0 << false;
        QTest::newRow("65537 bytes") << 3 << 65537 << false;
        // Nine bytes is an acceptable size, so the mode alone causes this refusal.
        QTest::newRow("mode 2") << 2 << 9 << false;
    }
    void sendChecksItsArguments()
    {
        QFETCH(int, mode);
        QFETCH(int, size);
        QFETCH(bool, accepted);
        VirtualDriverRegistration registration(wholeMessages());
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        // At least one byte is allocated, so the row with size 0 still passes a real block; Send()
        // itself gets the true size.
        auto* block = static_cast<BYTE*>(CoTaskMemAlloc(size_t(std::max(size, 1))));
        std::memset(block, 0, size_t(std::max(size, 1)));
        // The observer is told of the block before Send(), because the completion may arrive on
        // another thread before Send() has returned. The block's address is also the context, by
        // which a completion can be matched to its block.
        host.completion.handedOver(block);
        const HRESULT result =
            host.port->Send(DWORD(mode), DWORD(size), block, reinterpret_cast<ULONG_PTR>(block));
        // E_PENDING also means accepted, but it is a failure code to SUCCEEDED() and so has to be
        // named.
        QCOMPARE(SUCCEEDED(result) || result == E_PENDING, accepted);
        if (!accepted) {
            host.completion.settle(block); // a refused send keeps nothing: the block is still ours
            return;
        }
        // An accepted block is out of the test's hands until its completion, so the test waits for
        // that event before the host goes away.
        QVERIFY(host.completion.waitFor([](const auto& events) { return events.size() == 1; }));
    }

    void sendAnswersBothWaysAndCompletesOnADriverThread()
    {
        VirtualDriverRegistration registration(wholeMessages());
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        std::vector<HRESULT> results;
        for (int i = 0; i < 4; ++i)
            results.push_back(host.send(versionRequest()));
        // Both forms of acceptance have to turn up within four sends, so that host code meets the
        // finished and the pending one. Which send gets which is left open.
        QVERIFY(std::count(results.begin(), results.end(), S_OK) > 0);
        QVERIFY(std::count(results.begin(), results.end(), E_PENDING) > 0);
        // A completion event follows each of the four sends, also those that returned S_OK at
        // once.
        QVERIFY(host.completion.waitFor([](const auto& events) { return events.size() == 4; }));
        for (const auto& event : host.completion.snapshot()) {
            QCOMPARE(event.type, UsbBulk::kEventSendCompleted);
            QVERIFY(event.argument != 0);
            QVERIFY(event.context != 0);
            // Events come on a thread other than the test's own, which is why tests read the
            // observers through waitFor() and snapshot().
            QVERIFY(event.thread != std::this_thread::get_id());
        }
        QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 4; }));
        QCOMPARE(traceCount(registration.device(), '>'), 4);
    }

    void messagesSplitAcrossSendsAreJoined()
    {
        VirtualDriverRegistration registration(wholeMessages());
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        const Bytes request = versionRequest();
        // The request is cut after 4 of its 9 bytes. The device has to keep the first part until
        // the rest arrives, then trace and answer the two as one message.
        host.send(Bytes(request.begin(), request.begin() + 4));
        host.send(Bytes(request.begin() + 4, request.end()));
        QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 1; }));
        QCOMPARE(traceCount(registration.device(), '>'), 1);
        // Checked at this point, so the one violation counted at the end can only come from the
        // message cut short below.
        QVERIFY(registration.device().violations().empty());
        // A message cut short by the next one is a violation, and only the whole one is answered.
        host.send(cat({Bytes(request.begin(), request.begin() + 5), modelNameRequest()}));
        QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 2; }));
        // 26 bytes is the length of the model name reply; a version reply would have 58, so the
        // cut request got no answer.
        QCOMPARE(host.receiver.snapshot()[1].data.size(), std::size_t(26));
        QCOMPARE(int(registration.device().violations().size()), 1);
    }

    void refusedSendsKeepNothing()
    {
        DeviceSettings settings = wholeMessages();
        settings.refuseSends = true;
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        const HRESULT result = host.send(versionRequest());
        // E_PENDING passes FAILED() too although it means accepted, so it has to be ruled out on
        // its own.
        QVERIFY(FAILED(result) && result != E_PENDING);
        QCOMPARE(traceCount(registration.device(), '>'), 0);
        // The refusal is told by the return value alone: no message in the trace and no completion
        // event to wait for.
        QVERIFY(host.completion.snapshot().empty());
    }

    // Each call the port search makes answers the fault the settings give it, every time, while
    // the calls before it work; withdrawing an observer still works.
    void failingDriverCallAnswersItsFault_data()
    {
        QTest::addColumn<int>("call");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<uint>("result");
        // With no result given in the setting, the call answers 0x80004005, the standard E_FAIL.
        QTest::newRow("GetDeviceList")
            << int(vdev::DriverCall::GetDeviceList) << "GetDeviceList" << 0x80004005u;
        QTest::newRow("GetDevice") << int(vdev::DriverCall::GetDevice) << "GetDevice:0x8007001F"
                                   << 0x8007001Fu;
        QTest::newRow("GetPortCount")
            << int(vdev::DriverCall::GetPortCount) << "GetPortCount:0x80070015" << 0x80070015u;
        QTest::newRow("GetPort") << int(vdev::DriverCall::GetPort) << "GetPort:0x80070005" << 0x80070005u;
        QTest::newRow("SetObserver") << int(vdev::DriverCall::SetObserver) << "SetObserver:0x8000FFFF"
                                     << 0x8000FFFFu;
    }
    void failingDriverCallAnswersItsFault()
    {
        QFETCH(int, call);
        QFETCH(QString, setting);
        QFETCH(uint, result);
        DeviceSettings settings = wholeMessages();
        std::string error;
        QVERIFY(DeviceSettings::parse("failCall=" + setting.toStdString(), &settings, &error));
        QCOMPARE(int(settings.failingCall), call);
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        const auto fault = static_cast<HRESULT>(result);
        // Expects the exact fault from the configured call and success from the others, so one
        // walk through the calls serves all five rows.
        const auto failsHere = [&](vdev::DriverCall here, HRESULT answer) {
            return here == settings.failingCall ? answer == fault : SUCCEEDED(answer);
        };

        // The second round shows that the fault stays and is not used up by the first call.
        for (int round = 0; round < 2; ++round) {
            UsbDeviceList list{0, nullptr};
            QVERIFY(failsHere(vdev::DriverCall::GetDeviceList, host.driver->GetDeviceList(&list)));
            // The list is empty in the GetDeviceList row alone; in the other rows it still shows
            // the device.
            QCOMPARE(list.count, DWORD(settings.failingCall == vdev::DriverCall::GetDeviceList ? 0 : 1));
            CoTaskMemFree(list.entries);
            IUsbBulkDevice* device = nullptr;
            // Index 0 is asked for even if the listing has just failed, since GetDevice() has to
            // work on its own in that row.
            QVERIFY(failsHere(vdev::DriverCall::GetDevice, host.driver->GetDevice(0, &device)));
            // The GetDevice row ends its round here, as there is no device to ask for ports.
            if (device == nullptr)
                continue;
            DWORD ports = 0;
            QVERIFY(failsHere(vdev::DriverCall::GetPortCount, device->GetPortCount(&ports)));
            IUsbBulkPort* port = nullptr;
            QVERIFY(failsHere(vdev::DriverCall::GetPort, device->GetPort(0, &port)));
            // The port was asked for whatever GetPortCount() answered, so the GetPortCount row
            // still gets as far as the observers. The GetPort row has no port and skips them.
            if (port != nullptr) {
                QVERIFY(failsHere(vdev::DriverCall::SetObserver,
                                  port->SetObserver(UsbBulk::kObserverReceive, &host.receiver)));
                QVERIFY(failsHere(vdev::DriverCall::SetObserver,
                                  port->SetObserver(UsbBulk::kObserverSendCompletion, &host.completion)));
                const HRESULT withdrawn = port->SetObserver(UsbBulk::kObserverWithdraw, &host.receiver);
                QVERIFY(SUCCEEDED(withdrawn));
                port->SetObserver(UsbBulk::kObserverWithdraw, &host.completion);
                port->Release();
            }
            device->Release();
        }
        QVERIFY(registration.device().violations().empty());
    }

    void repliesArriveInChunks_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("whole messages") << int(ChunkMode::WholeMessages);
        QTest::newRow("one byte") << int(ChunkMode::OneByte);
        QTest::newRow("random") << int(ChunkMode::Random);
    }
    void repliesArriveInChunks()
    {
        QFETCH(int, mode);
        DeviceSettings settings;
        settings.chunking = static_cast<ChunkMode>(mode);
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        // Three requests in one send: their answers are due together.
        const HRESULT sent = host.send(cat({versionRequest(), versionRequest(), versionRequest()}));
        QVERIFY(sent == S_OK || sent == E_PENDING);
        // A default version reply has 58 bytes, so the three make 174.
        const std::size_t total = 3 * 58;
        QVERIFY(host.receiver.waitFor([&](const auto& events) {
            // The wait counts bytes and not events, because the number of events depends on the
            // mode: 3 for whole messages, 174 for single bytes and not known beforehand for random
            // cuts.
            std::size_t bytes = 0;
            for (const auto& event : events)
                bytes += event.data.size();
            return bytes >= total;
        }));
        const Bytes received = host.receiver.receivedBytes();
        const std::string one = versionReplyHex();
        // Joined together, the chunks must give the three replies exactly, with nothing lost,
        // repeated or out of order, wherever the cuts fell.
        QCOMPARE(toHex(received).toStdString(), one + " " + one + " " + one);
        const auto events = host.receiver.snapshot();
        for (const auto& event : events) {
            QCOMPARE(event.type, UsbBulk::kEventDataReceived);
            QVERIFY(event.thread != std::this_thread::get_id());
        }
        switch (static_cast<ChunkMode>(mode)) {
        case ChunkMode::WholeMessages:
            QCOMPARE(int(events.size()), 3);
            break;
        case ChunkMode::OneByte:
            QCOMPARE(events.size(), total);
            break;
        case ChunkMode::Random: {
            // Cut anywhere: some callback does not hold exactly one whole message.
            const bool uneven = std::any_of(events.begin(), events.end(), [](const auto& event) {
                // The length alone would miss a 58-byte chunk that begins in one reply and ends in
                // the next; its first byte gives that away, as it is not F0.
                return event.data.size() != 58 || event.data.front() != 0xF0;
            });
            QVERIFY(uneven);
            break;
        }
        }
    }

    void observersAreHeldWhileRegistered()
    {
        VirtualDriverRegistration registration(wholeMessages());
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        // One reference is the observer's own and the second is the port's, taken when the
        // observer was set. Withdrawal has to give the second back at once, which leaves 1.
        QCOMPARE(host.receiver.references.load(), 2L);
        QCOMPARE(host.completion.references.load(), 2L);
        QCOMPARE(host.port->SetObserver(UsbBulk::kObserverWithdraw, &host.receiver), S_OK);
        QCOMPARE(host.receiver.references.load(), 1L);
        // Releasing the port without withdrawing lets go of what is still registered.
        host.port->Release();
        // The pointer is cleared because its reference is gone; left in place, it would invite a
        // second Release() when the host closes.
        host.port = nullptr;
        QCOMPARE(host.completion.references.load(), 1L);
    }

    void noCallbackAfterWithdrawal()
    {
        VirtualDriverRegistration registration(wholeMessages());
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        // Each receive callback is stretched to 30 ms, so the withdrawal below is likely to meet
        // one that is still running, with further replies waiting behind it.
        host.receiver.onEvent = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
        host.send(cat({versionRequest(), modelNameRequest(), versionRequest()}));
        QVERIFY(host.receiver.waitFor([](const auto& events) { return !events.empty(); }));
        // Withdrawal has to wait for a running callback to end. If it came back early, the check
        // on the next line could catch the observer still inside.
        host.port->SetObserver(UsbBulk::kObserverWithdraw, &host.receiver);
        QVERIFY(!host.receiver.inside.load()); // nothing still running once withdrawal returned
        // Counted after the withdrawal, so a larger count at the end can only come from a callback
        // that was made too late.
        const std::size_t seen = host.receiver.snapshot().size();
        // The device goes on answering; none of it may reach the withdrawn observer.
        host.send(versionRequest());
        // Three answers to the first send and one to the second make 4. Without this wait the last
        // check could pass simply because the device had not answered yet.
        QTRY_VERIFY_WITH_TIMEOUT(traceCount(registration.device(), '<') == 4, kWaitMs);
        // Two sends give two completions: withdrawing the receiver leaves the completion observer
        // registered.
        QVERIFY(host.completion.waitFor([](const auto& events) { return events.size() == 2; }));
        QCOMPARE(host.receiver.snapshot().size(), seen);
    }

    void updateModeEntryReboots()
    {
        VirtualDriverRegistration registration(wholeMessages());
        vdev::VirtualDevice& device = registration.device();
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        IUsbBulkPort* oldPort = host.port;
        // The extra reference keeps the port object alive across the reboot, so a send to it can
        // be tried afterwards. The Release() below gives it back.
        oldPort->AddRef();
        host.send(updateModeEntry());
        // Waits for the attach line and not for attached(), which may still be true from before
        // the reboot and would let the test run ahead.
        QTRY_VERIFY_WITH_TIMEOUT(traceHas(device, "# attach (update mode)"), kWaitMs);
        QVERIFY(device.inUpdateMode());
        QVERIFY(traceHas(device, "# detach"));
        // The port of the earlier attachment is dead.
        QVERIFY(FAILED(host.send(versionRequest(), oldPort)));
        oldPort->Release();
        // The earlier port does not come back with the device, so the host has to open a new one
        // before it can talk to the update mode.
        QVERIFY(host.open());
        host.send(modelNameRequest());
        // A model name request in update mode brings two messages, in this order: the 26-byte name
        // reply and then an 11-byte confirmation.
        QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 2; }));
        const auto events = host.receiver.snapshot();
        QCOMPARE(events[0].data.size(), std::size_t(26));
        const Bytes confirmation{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x70, 0x0A, 0x01, 0x00, 0xF7};
        QVERIFY(events[1].data == confirmation);

        host.send(restart());
        // The line for the normal mode has been in the trace since the start, so it proves nothing
        // by itself. The count does: attach, detach, attach, detach, attach make 5 once the second
        // reboot is over.
        QTRY_VERIFY_WITH_TIMEOUT(traceHas(device, "# attach (normal mode)") && traceCount(device, '#') == 5,
                                 kWaitMs);
        QVERIFY(!device.inUpdateMode());
        QVERIFY(device.violations().empty());
    }

    void refusedReattachStaysAway()
    {
        DeviceSettings settings = wholeMessages();
        settings.refuseReattach = true;
        // With a reboot of 1 ms, a reattach that should not happen would show well within the 100
        // ms waited below.
        settings.timing.rebootMs = 1;
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        host.send(updateModeEntry());
        QTRY_VERIFY_WITH_TIMEOUT(!registration.device().attached(), kWaitMs);
        QTest::qWait(100); // well past the reboot time; fixed, since an absence has no moment to await
        QVERIFY(!registration.device().attached());
        QVERIFY(!host.open());
    }

    void unplugFaultDetaches()
    {
        DeviceSettings settings = wholeMessages();
        // The numbers are occurrence, count and delay: the fault strikes at the second version
        // request, once, with no delay.
        settings.faults = {{Fault::Kind::Unplug, DeviceCommand::VersionNumber, 2, 1, 0}};
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        host.send(versionRequest());
        // The first reply has to be in before the second request goes out, or the unplugging could
        // cut it off.
        QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 1; }));
        host.send(versionRequest());
        QTRY_VERIFY_WITH_TIMEOUT(!registration.device().attached(), kWaitMs);
        QVERIFY(!host.open());
        // The request that sets off the fault gets no reply, so the receiver still holds just the
        // first one.
        QCOMPARE(host.receiver.snapshot().size(), std::size_t(1));
    }

    void delayedReplyComesAfterTheOthers()
    {
        DeviceSettings settings = wholeMessages();
        // The first version reply is held back by 50 ms. The name request in the same send has no
        // such delay, so its reply would overtake if replies went out by the time they are due.
        settings.faults = {{Fault::Kind::Delay, DeviceCommand::VersionNumber, 1, 1, 50}};
        VirtualDriverRegistration registration(settings);
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        host.send(cat({versionRequest(), modelNameRequest()}));
        QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 2; }));
        // The device answers in order: the name waits behind the delayed version reply.
        const auto events = host.receiver.snapshot();
        // The length tells the replies apart: 58 bytes for the version, 26 for the model name.
        QCOMPARE(events[0].data.size(), std::size_t(58));
        QCOMPARE(events[1].data.size(), std::size_t(26));
    }

    void traceLinesHaveTheirForm()
    {
        const QString path = QDir::temp().filePath("vqn-virtualdevice-trace-test.txt");
        {
            // A file with old text is put in place first, so the count of 3 lines at the end also
            // shows that a new run replaces it and does not append. The stream closes with its
            // block, before the device opens the path.
            std::ofstream old(path.toStdString());
            old << "left over from an earlier run\n";
        }
        DeviceSettings settings = wholeMessages();
        settings.tracePath = path.toStdString();
        {
            // Lives in this block only, so the device is gone and done with the trace file before
            // it is read back below.
            VirtualDriverRegistration registration(settings);
            Host host;
            QVERIFY(host.create());
            QVERIFY(host.open());
            host.send(cat({Bytes{0x00}, versionRequest()})); // one stray byte first
            QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 1; }));
            const auto lines = registration.device().trace();
            // Attach, request and reply make 3. The stray byte gets no line of its own and shows
            // up as a violation instead.
            QCOMPARE(int(lines.size()), 3);
            // A line is a time in digits, one marker and a text that is not empty, with single
            // spaces between the three.
            const std::regex form("^[0-9]+ [<>#] .+$");
            for (const std::string& line : lines)
                QVERIFY2(std::regex_match(line, form), line.c_str());
            QVERIFY(std::regex_match(lines[0], std::regex("^[0-9]+ # attach \\(normal mode\\)$")));
            QVERIFY(std::regex_match(lines[1], std::regex("^[0-9]+ > F0 43 30 3E 14 00 70 02 F7$")));
            QVERIFY(std::regex_match(lines[2], std::regex("^[0-9]+ < " + versionReplyHex() + "$")));
            QCOMPARE(int(registration.device().violations().size()), 1); // the stray byte
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text)); // CRLF on Windows
        // The line break at the end of the file would give an empty last part and a count of 4, so
        // empty parts are dropped.
        const QStringList written = QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(written.size(), 3);
        QVERIFY(written[1].endsWith("> F0 43 30 3E 14 00 70 02 F7"));
        // The path is in the common temporary folder, not in a QTemporaryDir, so the test has to
        // remove the file itself. If a check above fails the file stays, and the next run writes
        // over it.
        file.remove();
    }

    void registrationEndsWithSendsInFlight()
    {
        // Completions still queued when the device goes: the blocks must not leak (ASan checks).
        auto registration = std::make_unique<VirtualDriverRegistration>(wholeMessages());
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        // Withdrawn before the sends, so no completion event will come to settle their blocks.
        host.port->SetObserver(UsbBulk::kObserverWithdraw, &host.completion);
        for (int i = 0; i < 20; ++i)
            host.send(versionRequest());
        // The order is what is tested: the host closes with sends possibly still queued, then the
        // registration goes while the host object is still there. The unique_ptr allows that,
        // where a plain local would outlive the host.
        host.close();
        registration.reset();
        QVERIFY(createUsbBulkPortDriver() == nullptr);
    }

    void settingsAreRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // No key is required, so an empty text is a complete configuration.
        QTest::newRow("empty") << "" << true;
        // Also covers several spellings of a flag (no, yes, false, 1), a product in hex, a comment
        // line and a last line without a line break.
        QTest::newRow("everything")
            << "# comment\nversions=BOOT:V1.00,MAIN:V1.05,DICE:V1.00\ntrace=/tmp/t.txt\n"
               "timing=realistic\nfaults=fail:DataBlock@3*2,delay:VersionNumber+800\n"
               "chunking=byte\nattached=no\nseed=7\nproduct=0x1730\nmodel=VQ44\n"
               "refuseReattach=yes\nrefuseSends=false\nconfirmBeforeModelName=1\n"
               "latencyMs=5\nrebootMs=100\neraseMs=10\nwriteMs=20"
            << true;
        QTest::newRow("unknown key") << "colour=blue" << false;
        QTest::newRow("no equals sign") << "timing fast" << false;
        QTest::newRow("bad timing") << "timing=slow" << false;
        QTest::newRow("bad versions") << "versions=BOOT" << false;
        QTest::newRow("area name too long") << "versions=BOOTLOADER:V1.00" << false;
        QTest::newRow("bad fault kind") << "faults=explode:DataBlock" << false;
        QTest::newRow("bad fault command") << "faults=fail:Coffee" << false;
        // Occurrences count from 1, so 0 names no command at all.
        QTest::newRow("bad occurrence") << "faults=fail:DataBlock@0" << false;
        QTest::newRow("bad chunking") << "chunking=half" << false;
        // The product id is a 16-bit value, and five hex digits do not fit.
        QTest::newRow("bad product") << "product=0x12345" << false;
        QTest::newRow("bad flag") << "attached=maybe" << false;
        QTest::newRow("negative time") << "rebootMs=-1" << false;
        QTest::newRow("state, start mode, units")
            << "state=/tmp/vqn.state\nstartMode=update\ndevices=8" << true;
        QTest::newRow("normal start") << "startMode=normal" << true;
        QTest::newRow("empty state path") << "state=" << false;
        QTest::newRow("bad start mode") << "startMode=bootloader" << false;
        // The number of units runs from 1 to 8; 0 and 9 are the nearest values outside.
        QTest::newRow("no units") << "devices=0" << false;
        QTest::newRow("too many units") << "devices=9" << false;
        QTest::newRow("units not a number") << "devices=two" << false;
        QTest::newRow("failing driver call") << "failCall=GetPort" << true;
        QTest::newRow("failing driver call with its result") << "failCall=SetObserver:0x8007001F" << true;
        QTest::newRow("unknown driver call") << "failCall=Send" << false;
        // An HRESULT with its top bit clear is a success code, so it cannot serve as the result of
        // a failing call.
        QTest::newRow("driver call result not a failure") << "failCall=GetPort:0x00000001" << false;
        QTest::newRow("driver call result not hex") << "failCall=GetPort:0x8000XYZ1" << false;
        // Four digits are refused, not filled up to the eight that the accepted row has.
        QTest::newRow("driver call result too short") << "failCall=GetPort:0x8001" << false;
    }
    void settingsAreRead()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        DeviceSettings settings;
        std::string error;
        QCOMPARE(DeviceSettings::parse(text.toStdString(), &settings, &error), valid);
        // The error text is set exactly when the parse fails, so a caller may go by either.
        QCOMPARE(error.empty(), valid);
    }

    // The one-line reason names the key and repeats the value as written, so that a user finds the
    // line to mend; an empty reason: the text is accepted.
    void settingsErrorsNameTheKey_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        // An empty trace is accepted, while an empty state, replay or model is refused in the rows
        // below. The seed shows that hex is allowed there too.
        QTest::newRow("every other key")
            << "vendor=0x0499\ndriver=missing\ncompletions=late\nreplay=/tmp/r.trace\nstate=/tmp/s\n"
               "startMode=normal\ndevices=2\nfailCall=GetPort\ntrace=\nseed=0x7FFFFFFF"
            << "";
        QTest::newRow("unknown key") << "colour=blue"
                                     << "unknown key \"colour\"";
        QTest::newRow("no equals sign") << "# note\n\n  timing fast "
                                        << "line 4: expected key=value, got \"timing fast\"";
        QTest::newRow("bad timing") << "timing=slow"
                                    << "timing: expected fast or realistic, got \"slow\"";
        // Timing is taken ahead of the other keys, so that its profile cannot overwrite a time
        // given above it; settingsValuesLand() checks that with rebootMs.
        QTest::newRow("timing is read before the keys above it")
            << "colour=blue\ntiming=slow"
            << "timing: expected fast or realistic, got \"slow\"";
        // Apart from timing, the order in the text decides: attached is reported and the unknown
        // key below it is not.
        QTest::newRow("the first bad key wins") << "attached=maybe\ncolour=blue"
                                                << "attached: bad value \"maybe\"";
        QTest::newRow("bad versions") << "versions=BOOT"
                                      << "versions: bad value \"BOOT\"";
        // The reason quotes the one entry that cannot be read, without the space after the comma,
        // and not the whole list.
        QTest::newRow("bad fault") << "faults=fail:DataBlock, explode:DataBlock"
                                   << "faults: cannot read \"explode:DataBlock\" (expected "
                                      "kind:Command[@occurrence][*count][+delayMs])";
        QTest::newRow("bad chunking") << "chunking=half"
                                      << "chunking: bad value \"half\"";
        QTest::newRow("bad completions") << "completions=sometimes"
                                         << "completions: bad value \"sometimes\"";
        QTest::newRow("bad vendor") << "vendor=-1"
                                    << "vendor: bad value \"-1\"";
        // The spaces around key and value are gone before the value is judged and quoted.
        QTest::newRow("bad product") << "product = 0x12345 "
                                     << "product: bad value \"0x12345\"";
        QTest::newRow("bad driver") << "driver=absent"
                                    << "driver: bad value \"absent\"";
        QTest::newRow("bad attached") << "attached=on"
                                      << "attached: bad value \"on\"";
        QTest::newRow("bad refuseReattach") << "refuseReattach=2"
                                            << "refuseReattach: bad value \"2\"";
        // A flag with nothing behind the equals sign is an error and is not read as no.
        QTest::newRow("bad refuseSends") << "refuseSends="
                                         << "refuseSends: bad value \"\"";
        // Flags heed upper and lower case: yes is accepted in settingsAreRead(), YES is not.
        QTest::newRow("bad confirmBeforeModelName") << "confirmBeforeModelName=YES"
                                                    << "confirmBeforeModelName: bad value \"YES\"";
        QTest::newRow("bad failCall") << "failCall=Send"
                                      << "failCall: bad value \"Send\"";
        QTest::newRow("bad seed") << "seed=-5"
                                  << "seed: bad value \"-5\"";
        // Times are limited upwards as well as at zero; this one is a millisecond over an hour.
        QTest::newRow("bad latencyMs") << "latencyMs=3600001"
                                       << "latencyMs: bad value \"3600001\"";
        QTest::newRow("bad rebootMs") << "rebootMs=-1"
                                      << "rebootMs: bad value \"-1\"";
        QTest::newRow("bad eraseMs") << "eraseMs=x"
                                     << "eraseMs: bad value \"x\"";
        QTest::newRow("bad writeMs") << "writeMs=1.5"
                                     << "writeMs: bad value \"1.5\"";
        QTest::newRow("empty model") << "model="
                                     << "model: bad value \"\"";
        // Seventeen characters are refused and not cut down to a length that fits.
        QTest::newRow("model too long") << "model=ABCDEFGHIJKLMNOPQ"
                                        << "model: bad value \"ABCDEFGHIJKLMNOPQ\"";
        QTest::newRow("empty state") << "state="
                                     << "state: bad value \"\"";
        QTest::newRow("empty replay") << "replay="
                                      << "replay: bad value \"\"";
        QTest::newRow("bad startMode") << "startMode=bootloader"
                                       << "startMode: bad value \"bootloader\"";
        QTest::newRow("too many devices") << "devices=9"
                                          << "devices: bad value \"9\"";
    }
    void settingsErrorsNameTheKey()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        DeviceSettings settings;
        // Differs from the seed in the text below, so the last check can tell whether parse() has
        // touched the settings.
        settings.seed = 42;
        std::string error;
        // A bad file changes nothing, not even the keys before its bad line.
        const bool valid = DeviceSettings::parse("seed=7\n" + text.toStdString(), &settings, &error);
        QCOMPARE(QString::fromStdString(error), reason);
        QCOMPARE(valid, reason.isEmpty());
        // After a refusal the seed is still 42, although the good line with 7 came first. In the
        // one accepted row it has changed.
        QCOMPARE(settings.seed == 42u, !valid);
    }

    void settingsValuesLand()
    {
        DeviceSettings settings;
        std::string error;
        // An area with nothing after its colon is accepted and has an empty version, unlike BOOT
        // without a colon, which settingsAreRead() refuses. The rebootMs line stands above timing
        // here, so the order in the text cannot be what makes it win.
        QVERIFY(DeviceSettings::parse("versions=BOOT:V2.00, MAIN:\nrebootMs=7\ntiming=realistic\n"
                                      "faults=noreply:AreaStatus@2*3, delay:ModelName+900\nchunking=whole\n",
                                      &settings, &error));
        QCOMPARE(int(settings.versions.size()), 2);
        QCOMPARE(settings.versions[0].version, std::string("V2.00"));
        QCOMPARE(settings.versions[1].version, std::string());
        QCOMPARE(settings.timing.rebootMs, 7); // given explicitly, it wins over the profile
        // Times that the text does not give come from the profile named by timing.
        QCOMPARE(settings.timing.eraseMs, vdev::DeviceTiming::realistic().eraseMs);
        QCOMPARE(int(settings.faults.size()), 2);
        QVERIFY(settings.faults[0].kind == Fault::Kind::NoReply);
        QVERIFY(settings.faults[0].command == DeviceCommand::AreaStatus);
        // In "AreaStatus@2*3" the @ gives the occurrence, 2, and the * the count, 3. The +900 of
        // the second fault is its delay in milliseconds.
        QCOMPARE(settings.faults[0].occurrence, 2);
        QCOMPARE(settings.faults[0].count, 3);
        QCOMPARE(settings.faults[1].delayMs, 900);
        QVERIFY(settings.chunking == ChunkMode::WholeMessages);
        // Keys that the text leaves out keep their defaults: no state file, a start in normal
        // mode, one unit and no failing call.
        QVERIFY(settings.statePath.empty());
        QVERIFY(!settings.startInUpdateMode);
        QCOMPARE(settings.unitCount, 1);
        QVERIFY(settings.failingCall == vdev::DriverCall::None);

        // The settings object is used again from here on, so each parse has to replace the failing
        // call and its result from the one before.
        QVERIFY(DeviceSettings::parse("failCall=GetDeviceList\n", &settings, &error));
        QVERIFY(settings.failingCall == vdev::DriverCall::GetDeviceList);
        QCOMPARE(settings.failingCallResult, 0x80004005u);
        // Lower-case hex digits are read like upper-case ones.
        QVERIFY(DeviceSettings::parse("failCall=GetPortCount:0x8007048f\n", &settings, &error));
        QVERIFY(settings.failingCall == vdev::DriverCall::GetPortCount);
        QCOMPARE(settings.failingCallResult, 0x8007048Fu);

        // The spaces around the equals sign are dropped, but the one inside the path belongs to
        // the value and stays.
        QVERIFY(DeviceSettings::parse("state = /tmp/a b.state\nstartMode=update\ndevices=3\n", &settings,
                                      &error));
        QCOMPARE(settings.statePath, std::string("/tmp/a b.state"));
        QVERIFY(settings.startInUpdateMode);
        QCOMPARE(settings.unitCount, 3);
    }
};

QTEST_GUILESS_MAIN(VirtualDriverTest)
#include "tst_virtualdriver.moc"
