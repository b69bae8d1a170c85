// The whole device link against the virtual driver: requests framed by the codec go out
// through the send worker, the device's answers come back through the port observer, cut the
// way the driver chooses, and reach notify whole and in order.
#include "fakeenginelink.h"
#include "outthread.h"
#include "sysexcodec.h"
#include "usbbulkportobserver.h"
#include "virtualdevice.h"

#include <QtTest>

#include <memory>

namespace {

// With three requests in each burst this makes 75 replies in a run.
constexpr int kBursts = 25;

// Sends through the send worker, as the engine's sendMessage does.
class PortLink : public FakeEngineLink
{
public:
    // Passes the message to the fake first, then to the worker, whose answer it returns. Without a
    // worker the result is false.
    bool sendMessage(const ByteMessage& message) override
    {
        FakeEngineLink::sendMessage(message);
        return out != nullptr && out->post(message);
    }
    // Not owned. The test destroys the worker before the link, so nothing may be sent through the
    // link after that.
    OutThread* out = nullptr; // set before anything is sent
};

// Takes the pointer by reference and clears it, so a second call for the same variable does
// nothing.
template <typename T> void release(T*& object)
{
    if (object != nullptr)
        object->Release();
    object = nullptr;
}

// Reads a text field of fixed width: it ends at the first zero byte or, if there is none, after
// length characters. The caller must have checked that position + length lies within the message.
QString text(const ByteMessage& bytes, int position, int length)
{
    const auto* start = reinterpret_cast<const char*>(bytes.data() + position);
    return QString::fromLatin1(start, static_cast<int>(qstrnlen(start, static_cast<uint>(length))));
}

} // namespace

class TestVirtualDeviceLink : public QObject
{
    Q_OBJECT

private slots:
    // S_OK means that this call was the first to initialise COM on the thread; S_FALSE would mean
    // it already was. The call is paired with the one in cleanupTestCase.
    void initTestCase() { QCOMPARE(CoInitialize(nullptr), S_OK); }
    void cleanupTestCase() { CoUninitialize(); }
    void requestsAndReplies_data();
    void requestsAndReplies();
};

void TestVirtualDeviceLink::requestsAndReplies_data()
{
    QTest::addColumn<int>("chunking");
    QTest::addColumn<unsigned>("seed");

    QTest::newRow("random cuts, seed 1") << int(vdev::ChunkMode::Random) << 1u;
    QTest::newRow("random cuts, seed 7") << int(vdev::ChunkMode::Random) << 7u;
    QTest::newRow("random cuts, seed 1234") << int(vdev::ChunkMode::Random) << 1234u;
    QTest::newRow("one byte per event") << int(vdev::ChunkMode::OneByte) << 1u;
    QTest::newRow("whole messages") << int(vdev::ChunkMode::WholeMessages) << 1u;
}

void TestVirtualDeviceLink::requestsAndReplies()
{
    QFETCH(int, chunking);
    QFETCH(unsigned, seed);

    QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    vdev::DeviceSettings settings;
    settings.chunking = static_cast<vdev::ChunkMode>(chunking);
    settings.seed = seed;
    // Stays alive to the end of the function, because the device's violations are read from it
    // after the teardown.
    vdev::VirtualDriverRegistration registration(settings);

    PortLink link;
    auto* observer = new UsbBulkPortObserver;
    IUsbBulkPortDriver* driver = createUsbBulkPortDriver();
    QVERIFY(driver != nullptr);
    observer->attachReceiver(&link);
    UsbDeviceList list{0, nullptr};
    IUsbBulkDevice* device = nullptr;
    IUsbBulkPort* port = nullptr;
    const bool listed = SUCCEEDED(driver->GetDeviceList(&list)) && list.count == 1;
    // Freed before the check, since a failing QVERIFY returns from the function at once.
    // CoTaskMemFree accepts null, so a failed call needs no case of its own.
    CoTaskMemFree(list.entries);
    QVERIFY(listed);
    QVERIFY(SUCCEEDED(driver->GetDevice(0, &device)) && device != nullptr);
    QVERIFY(SUCCEEDED(device->GetPort(0, &port)) && port != nullptr);
    port->SetObserver(UsbBulk::kObserverReceive, observer);
    auto out = std::make_unique<OutThread>(port);
    link.out = out.get();

    // Three requests at a time, so that answers may share a data event.
    ParameterChange codec(&link);
    bool allArrived = true;
    for (int burst = 0; burst < kBursts && allArrived; ++burst) {
        codec.request(eCmd_VersionNumber);
        codec.request(eCmd_ModelName);
        codec.request(eCmd_VersionNumber);
        // The number awaited is the total since the start: 3 after the first burst, 6 after the
        // second. The first wait that fails ends the loop, but the teardown below still runs.
        allArrived = link.waitForNotified(static_cast<std::size_t>(3 * (burst + 1)));
    }

    // The worker goes first, while its port still exists. Then the observer is withdrawn from the
    // port before port, device and driver are released, and the receiver is stopped before the
    // last reference to the observer is given up.
    out.reset();
    port->SetObserver(UsbBulk::kObserverWithdraw, observer);
    release(port);
    release(device);
    release(driver);
    observer->stopReceiver();
    observer->Release();
    qInstallMessageHandler(previous);

    QVERIFY(allArrived);
    const auto notified = link.notified();
    QCOMPARE(notified.size(), std::size_t(3 * kBursts));
    for (std::size_t i = 0; i < notified.size(); ++i) {
        const ByteMessage& reply = notified[i].bytes;
        // Replies must come in the order of the requests, so the middle one of each three is the
        // model name: indexes 1, 4, 7 and so on.
        if (i % 3 == 1) {
            QCOMPARE(int(notified[i].id), int(eCmd_ModelName));
            // 9 bytes before the text, 16 of text and the closing F7 make 26. The size is checked
            // before the text is read at these positions.
            QCOMPARE(reply.size(), std::size_t(26));
            QCOMPARE(text(reply, 9, 16), QString("VQ44"));
        } else {
            QCOMPARE(int(notified[i].id), int(eCmd_VersionNumber));
            // 9 bytes in front, 48 of data and the F7 make 58. The fields read here are 8 bytes
            // wide, so the one at 41 starts 4 fields after the first.
            QCOMPARE(reply.size(), std::size_t(58));
            QCOMPARE(text(reply, 9, 8), QString("BOOT"));
            QCOMPARE(text(reply, 17, 8), QString("V1.00"));
            QCOMPARE(text(reply, 41, 8), QString("DICE"));
        }
        QCOMPARE(int(reply.front()), 0xF0);
        QCOMPARE(int(reply.back()), 0xF7);
    }
    const auto violations = registration.device().violations();
    QVERIFY2(violations.empty(), violations.empty() ? "" : violations.front().c_str());
}

QTEST_GUILESS_MAIN(TestVirtualDeviceLink)
#include "tst_virtualdevicelink.moc"
