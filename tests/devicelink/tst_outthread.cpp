// The send worker against a recording port: block sizes, order and contents on the wire,
// the busy flag, refused sends, completions and destruction.
#include "fakeusbbulkport.h"
#include "outthread.h"

// Off Windows the task memory stand-in counts every block; on Windows the same paths run
// without the balance.
#ifndef _WIN32
#include <taskmemory.h>
#endif

#include <QtTest>

#include <memory>

namespace {

// Distinct bytes per message, so that a block shows where each byte came from.
ByteMessage pattern(int size, int seed)
{
    ByteMessage bytes(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7 + seed * 31) & 0xFF);
    return bytes;
}

ByteMessage concat(const std::vector<ByteMessage>& parts)
{
    ByteMessage all;
    for (const ByteMessage& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<int> blockSizes(const std::vector<FakeUsbBulkPort::SendCall>& sends)
{
    std::vector<int> sizes;
    for (const auto& call : sends)
        sizes.push_back(static_cast<int>(call.bytes.size()));
    return sizes;
}

ByteMessage wire(const std::vector<FakeUsbBulkPort::SendCall>& sends, std::size_t from = 0)
{
    ByteMessage all;
    for (std::size_t i = from; i < sends.size(); ++i)
        all.insert(all.end(), sends[i].bytes.begin(), sends[i].bytes.end());
    return all;
}

// The worker wakes on signals only, so that every Send in these tests has a known cause; and
// its first cycle, which runs unsignalled, is over before the test posts anything.
std::unique_ptr<OutThread> signalOnlyWorker(FakeUsbBulkPort& port)
{
    auto worker = std::make_unique<OutThread>(&port, IntervalThread::kWaitForSignalOnly);
    while (worker->cyclesRun() == 0)
        QThread::yieldCurrentThread();
    return worker;
}

// How the blocks of one worker's life end.
enum class BlockFate
{
    Completed,      // reported complete while the worker runs
    InFlightAtEnd,  // never reported: the worker goes with them in flight
    LateCompletion, // reported to the withdrawn observer after the worker went
    Refused,        // the port refuses the first block
    ArgumentZero,   // reported with argument 0, which names no block
};

} // namespace

Q_DECLARE_METATYPE(BlockFate)

class TestOutThread : public QObject
{
    Q_OBJECT

private slots:
    void splitsQueuedMessagesIntoBlocks_data();
    void splitsQueuedMessagesIntoBlocks();
    void sendResult_data();
    void sendResult();
    void postWhileBusyWaitsForCompletion();
    void completionWithoutArgumentStillWakes();
    void destructionDropsQueuedDataAndWithdrawsObserver();
    void everyBlockFreedOnce_data();
    void everyBlockFreedOnce();
    void completionObserverInterfaces_data();
    void completionObserverInterfaces();
    void completionObserverRejectsOtherEvents_data();
    void completionObserverRejectsOtherEvents();
};

void TestOutThread::splitsQueuedMessagesIntoBlocks_data()
{
    QTest::addColumn<std::vector<int>>("messageSizes");
    QTest::addColumn<std::vector<int>>("expectedBlocks");

    QTest::newRow("one short message") << std::vector<int>{9} << std::vector<int>{9};
    QTest::newRow("70000 bytes") << std::vector<int>{70000} << std::vector<int>{65536, 4464};
    QTest::newRow("exactly one block") << std::vector<int>{65536} << std::vector<int>{65536};
    QTest::newRow("one byte over a block") << std::vector<int>{65537} << std::vector<int>{65536, 1};
    QTest::newRow("three of 30000") << std::vector<int>{30000, 30000, 30000}
                                    << std::vector<int>{65536, 24464};
    QTest::newRow("two blocks and a bit") << std::vector<int>{140000} << std::vector<int>{65536, 65536, 8928};
    QTest::newRow("small messages share a block") << std::vector<int>{311, 311, 19} << std::vector<int>{641};
    QTest::newRow("an empty message among others") << std::vector<int>{10, 0, 5} << std::vector<int>{15};
}

// Queued while a first block is in flight, so that they go out together at its completion.
void TestOutThread::splitsQueuedMessagesIntoBlocks()
{
    QFETCH(std::vector<int>, messageSizes);
    QFETCH(std::vector<int>, expectedBlocks);

    FakeUsbBulkPort port;
    auto worker = signalOnlyWorker(port);
    const ByteMessage first = pattern(11, 99);
    QVERIFY(worker->post(first));
    QVERIFY(port.waitForSends(1));

    std::vector<ByteMessage> messages;
    for (std::size_t i = 0; i < messageSizes.size(); ++i) {
        messages.push_back(pattern(messageSizes[i], static_cast<int>(i)));
        QVERIFY(worker->post(messages.back()));
    }
    port.completeAll();
    QVERIFY(port.waitForSends(1 + expectedBlocks.size()));
    worker.reset();

    const auto sends = port.sends();
    std::vector<int> expectedSizes{static_cast<int>(first.size())};
    expectedSizes.insert(expectedSizes.end(), expectedBlocks.begin(), expectedBlocks.end());
    QCOMPARE(blockSizes(sends), expectedSizes);
    QVERIFY(sends.front().bytes == first);
    QVERIFY(wire(sends, 1) == concat(messages));
    for (const auto& call : sends) {
        QCOMPARE(call.mode, UsbBulk::kSendModeAsync);
        QVERIFY(call.contextIsBlock);
    }
}

void TestOutThread::sendResult_data()
{
    QTest::addColumn<HRESULT>("result");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("S_OK") << S_OK << true;
    QTest::newRow("S_FALSE") << S_FALSE << true;
    QTest::newRow("E_PENDING") << E_PENDING << true;
    QTest::newRow("E_FAIL") << E_FAIL << false;
    QTest::newRow("E_OUTOFMEMORY") << E_OUTOFMEMORY << false;
    QTest::newRow("E_INVALIDARG") << E_INVALIDARG << false;
}

// An accepted first block lets the rest of the queue follow; a refused one empties the queue,
// so the next message goes out alone. Accepted blocks are freed by the completion, refused
// ones by the worker: under AddressSanitizer a wrong owner shows as a double free or a leak.
void TestOutThread::sendResult()
{
    QFETCH(HRESULT, result);
    QFETCH(bool, accepted);

    FakeUsbBulkPort port;
    port.queueSendResults({result});
    auto worker = signalOnlyWorker(port);
    const ByteMessage big = pattern(70000, 1);
    QVERIFY(worker->post(big));

    if (accepted) {
        QVERIFY(port.waitForSends(2));
        port.completeAll();
        const ByteMessage next = pattern(20, 2);
        QVERIFY(worker->post(next));
        QVERIFY(port.waitForSends(3));
        worker.reset();
        QCOMPARE(blockSizes(port.sends()), (std::vector<int>{65536, 4464, 20}));
        QVERIFY(wire(port.sends()) == concat({big, next}));
    } else {
        QVERIFY(port.waitForSends(1));
        const ByteMessage next = pattern(20, 2);
        QVERIFY(worker->post(next));
        QVERIFY(port.waitForSends(2));
        worker.reset();
        const auto sends = port.sends();
        QCOMPARE(blockSizes(sends), (std::vector<int>{65536, 20}));
        QVERIFY(sends[1].bytes == next);
    }
}

void TestOutThread::postWhileBusyWaitsForCompletion()
{
    FakeUsbBulkPort port;
    auto worker = signalOnlyWorker(port);
    const ByteMessage a = pattern(100, 1), b = pattern(200, 2), c = pattern(300, 3);
    QVERIFY(worker->post(a));
    QVERIFY(port.waitForSends(1));
    // A block is in flight: neither post wakes the worker, so both leave in one block.
    QVERIFY(worker->post(b));
    QVERIFY(worker->post(c));
    port.completeAll();
    QVERIFY(port.waitForSends(2));
    worker.reset();

    const auto sends = port.sends();
    QCOMPARE(blockSizes(sends), (std::vector<int>{100, 500}));
    QVERIFY(sends[1].bytes == concat({b, c}));
}

void TestOutThread::completionWithoutArgumentStillWakes()
{
    FakeUsbBulkPort port;
    auto worker = signalOnlyWorker(port);
    const ByteMessage a = pattern(64, 1), b = pattern(32, 2);
    QVERIFY(worker->post(a));
    QVERIFY(port.waitForSends(1));
    QVERIFY(worker->post(b));
    BYTE* first = port.completeOldest(0);
    QVERIFY(first != nullptr);
    QVERIFY(port.waitForSends(2));
    // Argument 0 leaves the block alone: the worker still holds it, with what was sent, and
    // frees it when it goes.
    QVERIFY(ByteMessage(first, first + a.size()) == a);
    worker.reset();
    QVERIFY(port.sends()[1].bytes == b);
}

void TestOutThread::destructionDropsQueuedDataAndWithdrawsObserver()
{
    FakeUsbBulkPort port;
    auto worker = signalOnlyWorker(port);
    QVERIFY(worker->post(pattern(50, 1)));
    QVERIFY(port.waitForSends(1));
    QVERIFY(worker->post(pattern(60, 2)));
    worker.reset();

    QCOMPARE(blockSizes(port.sends()), std::vector<int>{50});
    const auto calls = port.observerCalls();
    QCOMPARE(calls.size(), std::size_t(2));
    QCOMPARE(calls[0].mask, UsbBulk::kObserverSendCompletion);
    QVERIFY(calls[0].observer != nullptr);
    QCOMPARE(calls[1].mask, UsbBulk::kObserverWithdraw);
    QCOMPARE(calls[1].observer, calls[0].observer);
    QVERIFY(port.completionObserver() == nullptr);
}

void TestOutThread::everyBlockFreedOnce_data()
{
    QTest::addColumn<BlockFate>("fate");
    QTest::newRow("completed") << BlockFate::Completed;
    QTest::newRow("in flight at the end") << BlockFate::InFlightAtEnd;
    QTest::newRow("late completion") << BlockFate::LateCompletion;
    QTest::newRow("refused") << BlockFate::Refused;
    QTest::newRow("argument 0") << BlockFate::ArgumentZero;
}

// Each block the worker allocates is freed once, by the worker, whatever the port does with it;
// the port here never frees one, as a driver need not.
void TestOutThread::everyBlockFreedOnce()
{
    QFETCH(BlockFate, fate);
#ifndef _WIN32
    const TaskMemoryCounts before = taskMemoryCounts();
#endif
    {
        FakeUsbBulkPort port;
        if (fate == BlockFate::Refused)
            port.queueSendResults({E_FAIL});
        auto worker = signalOnlyWorker(port);
        QVERIFY(worker->post(pattern(70000, 1)));
        QVERIFY(port.waitForSends(fate == BlockFate::Refused ? 1 : 2));
        switch (fate) {
        case BlockFate::Completed:
            port.completeAll();
            // Sent only once the completion was handled: the worker sleeps until then.
            QVERIFY(worker->post(pattern(10, 2)));
            QVERIFY(port.waitForSends(3));
            worker.reset();
            break;
        case BlockFate::InFlightAtEnd:
        case BlockFate::Refused:
            worker.reset();
            break;
        case BlockFate::LateCompletion: {
            IUsbBulkPortObserver* observer = port.completionObserver();
            QVERIFY(observer != nullptr);
            observer->AddRef(); // a driver on its way to report keeps its own
            worker.reset();
            for (const auto& call : port.sends())
                QCOMPARE(observer->OnPortEvent(0, UsbBulk::kEventSendCompleted, 1, call.context), S_OK);
            observer->Release();
            break;
        }
        case BlockFate::ArgumentZero:
            QVERIFY(port.completeOldest(0) != nullptr);
            QVERIFY(worker->post(pattern(10, 2)));
            QVERIFY(port.waitForSends(3));
            worker.reset();
            break;
        }
    }
#ifndef _WIN32
    const TaskMemoryCounts after = taskMemoryCounts();
    QVERIFY(after.allocations > before.allocations);
    QCOMPARE(after.strayFrees - before.strayFrees, 0ul);
    QCOMPARE(after.allocations - before.allocations, after.frees - before.frees);
#endif
}

void TestOutThread::completionObserverInterfaces_data()
{
    QTest::addColumn<QByteArray>("iidName");
    QTest::addColumn<bool>("supported");

    QTest::newRow("IUnknown") << QByteArray("IUnknown") << true;
    QTest::newRow("IUsbBulkPortObserver") << QByteArray("IUsbBulkPortObserver") << true;
    QTest::newRow("IUsbBulkPortDriver") << QByteArray("IUsbBulkPortDriver") << false;
    QTest::newRow("IClassFactory") << QByteArray("IClassFactory") << false;
}

void TestOutThread::completionObserverInterfaces()
{
    QFETCH(QByteArray, iidName);
    QFETCH(bool, supported);
    const IID iid = iidName == "IUnknown"               ? IID_IUnknown
                    : iidName == "IUsbBulkPortObserver" ? IID_IUsbBulkPortObserver
                    : iidName == "IUsbBulkPortDriver"   ? IID_IUsbBulkPortDriver
                                                        : IID_IClassFactory;

    FakeUsbBulkPort port;
    auto worker = signalOnlyWorker(port);
    IUsbBulkPortObserver* observer = port.completionObserver();
    QVERIFY(observer != nullptr);

    void* out = &port; // anything but null
    const HRESULT result = observer->QueryInterface(iid, &out);
    if (supported) {
        QCOMPARE(result, S_OK);
        QCOMPARE(out, static_cast<void*>(observer));
        // Ours, the port's and the query's reference.
        QCOMPARE(observer->AddRef(), ULONG(4));
        QCOMPARE(observer->Release(), ULONG(3));
        QCOMPARE(observer->Release(), ULONG(2));
    } else {
        QCOMPARE(result, E_NOINTERFACE);
        QVERIFY(out == nullptr);
    }
}

void TestOutThread::completionObserverRejectsOtherEvents_data()
{
    QTest::addColumn<DWORD>("eventType");
    QTest::newRow("data received") << DWORD(1);
    QTest::newRow("type 2") << DWORD(2);
    QTest::newRow("type 3") << DWORD(3);
    QTest::newRow("type 5") << DWORD(5);
}

void TestOutThread::completionObserverRejectsOtherEvents()
{
    QFETCH(DWORD, eventType);
    FakeUsbBulkPort port;
    auto worker = signalOnlyWorker(port);
    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(8));
    QCOMPARE(port.completionObserver()->OnPortEvent(0, eventType, 1, reinterpret_cast<ULONG_PTR>(block)),
             E_FAIL);
    CoTaskMemFree(block); // not freed by the observer, or this would be a double free
}

QTEST_GUILESS_MAIN(TestOutThread)
#include "tst_outthread.moc"
