// The receive path: the port observer's events, the receive worker cutting the byte stream
// into messages, and what reaches the engine's notify on the worker's thread.
#include "fakeenginelink.h"
#include "hexbytes.h"
#include "midireceivethread.h"
#include "usbbulkportobserver.h"

#include <QtTest>

#include <random>
#include <thread>

namespace {

// These constants are written as toHex prints them, in capitals with one space between bytes,
// because results are compared as text. Any other spacing would also break left and from, which
// count three characters for a byte.
const QString kVersionReply = "F0 43 10 3E 14 00 70 02 00 F7";
const QString kModeReply = "F0 43 10 3E 14 00 70 0A 01 00 F7";
const QString kBlockReply = "F0 43 00 3E 00 06 14 00 70 06 00 00 00 01 0F F7";
// Pushed last: once it is reported, everything pushed before it has been handled.
const QString kSentinel = "F0 43 10 3E 14 00 70 09 00 F7";

// Drops the debug output (one line per received message) for the duration of a test.
class QuietLog
{
public:
    // The lambda captures nothing, so it converts to the plain function pointer Qt expects. The
    // handler is one per process, and the one it replaces is kept for the destructor.
    QuietLog() : previous(qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {}))
    {
    }
    ~QuietLog() { qInstallMessageHandler(previous); }

private:
    QtMessageHandler previous;
};

// Three characters make up a byte with its space, so left("F0 43 10", 2) gives "F0 43 " with the
// space left on. A cut made by left and from at the same count loses no byte and repeats none.
QString left(const QString& hex, int bytes)
{
    return hex.left(bytes * 3);
}
QString from(const QString& hex, int bytes)
{
    return hex.mid(bytes * 3);
}

// Turns the messages into text, so that a failed comparison shows readable bytes and the order of
// arrival is checked together with the content.
QStringList notifiedHex(const FakeEngineLink& engine)
{
    QStringList result;
    for (const auto& message : engine.notified())
        result << toHex(message.bytes);
    return result;
}

// Callers often pass a temporary that is gone once this returns, so the tests depend on the
// receiver being done with the pointer by then.
void push(MidiReceiveThread& receiver, const ByteMessage& bytes)
{
    receiver.pushReceived(bytes.data(), static_cast<int>(bytes.size()));
}

HRESULT dataEvent(IUsbBulkPortObserver& observer, const ByteMessage& bytes)
{
    // The buffer descriptor takes a non-const pointer, hence the cast. It lives on this stack
    // frame and travels as an integer in the event's first parameter, so it is valid only during
    // the call.
    PortDataBuffer buffer{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
    return observer.OnPortEvent(0, UsbBulk::kEventDataReceived, reinterpret_cast<ULONG_PTR>(&buffer), 0);
}

// The observer is reference-counted: the tests hold the engine's reference and release it.
struct ObserverRelease
{
    // Calls Release where unique_ptr would use delete, because the object may end only when its
    // count reaches zero. A new observer starts at 1, which is the reference this pointer gives
    // back.
    void operator()(UsbBulkPortObserver* observer) const { observer->Release(); }
};
using ObserverPtr = std::unique_ptr<UsbBulkPortObserver, ObserverRelease>;

} // namespace

// Each test declares the fake engine before the receiver or observer that points to it. Locals are
// destroyed in reverse order, so the worker thread is gone before the engine it notifies. As
// notifications come from that thread, a test first waits for a message or a count, or ends the
// worker, and only then compares the list.
class TestReceivePath : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init and cleanup around each test function, and around each data row of those
    // that have rows.
    void init() { quiet = std::make_unique<QuietLog>(); }
    // The reset must happen here and not in the next init. An assignment there would build the new
    // QuietLog first and then destroy the old one, which would put the earlier handler back and
    // leave the output on.
    void cleanup() { quiet.reset(); }

    void cutsStreamIntoMessages_data();
    void cutsStreamIntoMessages();
    void stampsEachMessageWithRequestsSent();
    void unfinishedMessageCap_data();
    void unfinishedMessageCap();
    void randomChunksFromDriverThread();
    void nothingReachesEngineAfterStop();
    void observerEvents_data();
    void observerEvents();
    void observerQueryInterface_data();
    void observerQueryInterface();
    void observerReferenceCount();
    void observerStopReceiver();

private:
    std::unique_ptr<QuietLog> quiet;
};

// In each row the chunks are pushed one by one, and expected lists the whole messages that must
// come out, in order. Where a chunk ends must make no difference to the result.
void TestReceivePath::cutsStreamIntoMessages_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("expected");

    const QString a = kVersionReply, b = kModeReply, c = kBlockReply;
    QTest::newRow("one message") << QStringList{a} << QStringList{a};
    // The first chunk has 15 bytes: the 10 of the version reply and the first 5 of the mode reply.
    // The second brings the other 6, so the worker has to keep a tail after delivering a message.
    QTest::newRow("one and a half, then the rest")
        << QStringList{a + " " + left(b, 5), from(b, 5)} << QStringList{a, b};
    QTest::newRow("two in one chunk") << QStringList{a + " " + b} << QStringList{a, b};
    // The 10 bytes arrive as 3, 3 and 4. Neither of the first two chunks holds an F7, so both must
    // be held and joined.
    QTest::newRow("no F7 over two chunks")
        << QStringList{left(a, 3), from(left(a, 6), 3), from(a, 6)} << QStringList{a};
    QTest::newRow("tail from the chunk's last F0")
        << QStringList{"55 66 " + left(a, 4), from(a, 4)} << QStringList{a};
    QTest::newRow("junk before F0 dropped") << QStringList{"01 02 " + a} << QStringList{a};
    QTest::newRow("junk between messages dropped") << QStringList{a + " 11 22 " + b} << QStringList{a, b};
    QTest::newRow("chunk ends right after F7") << QStringList{a, "33 " + b} << QStringList{a, b};
    QTest::newRow("empty chunk in between") << QStringList{left(a, 5), "", from(a, 5)} << QStringList{a};
    QTest::newRow("F7 alone completes the tail") << QStringList{left(a, 9), "F7"} << QStringList{a};
    // With no F0 before it there is nothing for the F7 to close, and it must not spoil the block
    // reply that follows.
    QTest::newRow("stray F7 is no message") << QStringList{"F7", c} << QStringList{c};
    QTest::newRow("bulk reply split") << QStringList{left(c, 9), from(c, 9)} << QStringList{c};
    QStringList bytes = c.split(' ');
    QTest::newRow("one byte per chunk") << bytes << QStringList{c};
    // A lost F7 or stray bytes after one must not swallow the next reply, wherever the driver
    // cuts its chunks.
    QTest::newRow("F7 lost, next reply in the next chunk") << QStringList{left(a, 6), b} << QStringList{b};
    // The chunk reads F0 43 10 3E 14 00 and then a whole mode reply. The second F0 starts the
    // message afresh, so the six older bytes are dropped and not put in front of the reply.
    QTest::newRow("F7 lost, next reply in the same chunk")
        << QStringList{left(a, 6) + " " + b} << QStringList{b};
    QTest::newRow("F7 lost, next reply split")
        << QStringList{left(a, 6), left(b, 2), from(b, 2)} << QStringList{b};
    // The restart has to work even when the new F0 is the only byte in its chunk, with the
    // abandoned tail before it and the rest of the reply still to come.
    QTest::newRow("F7 lost, F0 alone in a chunk")
        << QStringList{left(a, 6), "F0", from(b, 1)} << QStringList{b};
    QTest::newRow("stray bytes after an F7 at a chunk's end")
        << QStringList{a + " 11 22", b} << QStringList{a, b};
    QTest::newRow("stray bytes in a chunk of their own")
        << QStringList{a, "11 22", "33", b} << QStringList{a, b};
    // The F7 in the second chunk ends a run of bytes that never had an F0, so no message may come
    // of it.
    QTest::newRow("stray bytes then F7 in the next chunk")
        << QStringList{"11 22", "33 F7", c} << QStringList{c};
}

void TestReceivePath::cutsStreamIntoMessages()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, expected);

    FakeEngineLink engine;
    MidiReceiveThread receiver(&engine);
    for (const QString& chunk : chunks)
        push(receiver, hexBytes(chunk));
    // The exact comparison below can show that nothing extra was delivered because the sentinel
    // goes through the same worker, behind all the chunks. Without it the list might be read too
    // early.
    push(receiver, hexBytes(kSentinel));
    QVERIFY(engine.waitForMessage(hexBytes(kSentinel)));
    QCOMPARE(notifiedHex(engine), expected + QStringList{kSentinel});
}

// The stamp is taken when a message's last byte arrives, not when the worker parses it.
void TestReceivePath::stampsEachMessageWithRequestsSent()
{
    // The trace: one send, then 4 bytes of the version reply; a second send, then its last byte
    // together with 3 bytes of the mode reply; two more sends, then the mode reply's end. The
    // stamps must be 2 and 4. Stamping at the first byte would give 1 and 2.
    FakeEngineLink engine;
    MidiReceiveThread receiver(&engine);
    engine.sendMessage(hexBytes("F0 F7"));
    push(receiver, hexBytes(left(kVersionReply, 4)));
    engine.sendMessage(hexBytes("F0 F7"));
    push(receiver, hexBytes(from(kVersionReply, 4) + " " + left(kModeReply, 3)));
    engine.sendMessage(hexBytes("F0 F7"));
    engine.sendMessage(hexBytes("F0 F7"));
    push(receiver, hexBytes(from(kModeReply, 3)));
    QVERIFY(engine.waitForNotified(2));
    const auto notified = engine.notified();
    QCOMPARE(notified[0].receivedAfter, RequestSerial(2));
    QCOMPARE(notified[1].receivedAfter, RequestSerial(4));
}

void TestReceivePath::unfinishedMessageCap_data()
{
    QTest::addColumn<int>("tailBytes");
    QTest::addColumn<bool>("delivered");

    // The cap counts the bytes held before F7, with F0 included. Exactly that many still pass once
    // the F7 comes, which makes the delivered message one byte longer than the cap.
    QTest::newRow("at the cap") << MidiReceiveThread::kMaxPendingMessageBytes << true;
    QTest::newRow("one byte over") << MidiReceiveThread::kMaxPendingMessageBytes + 1 << false;
    QTest::newRow("far over") << 3 * MidiReceiveThread::kMaxPendingMessageBytes << false;
}

// A device that streams without F7: the unfinished message is dropped at the cap and the
// worker goes on with the next message.
void TestReceivePath::unfinishedMessageCap()
{
    QFETCH(int, tailBytes);
    QFETCH(bool, delivered);

    FakeEngineLink engine;
    MidiReceiveThread receiver(&engine);
    // The command byte is 09, as in the sentinel, so both messages get the same id. The checks
    // below tell them apart by count, length and text.
    ByteMessage head = hexBytes("F0 43 10 3E 14 00 70 09");
    constexpr int kChunkBytes = 65536;
    int pushed = static_cast<int>(head.size());
    push(receiver, head);
    // The filler must be neither F0, which would start a new message, nor F7, which would end this
    // one.
    const ByteMessage filler(kChunkBytes, 0x01);
    while (pushed < tailBytes) {
        // The last chunk is shortened so that exactly tailBytes bytes, the head included, come
        // before the F7.
        const int count = std::min(kChunkBytes, tailBytes - pushed);
        receiver.pushReceived(filler.data(), count);
        pushed += count;
    }
    // Below or at the cap this completes the message. After a drop it is a stray F7 and must yield
    // nothing.
    push(receiver, hexBytes("F7"));
    push(receiver, hexBytes(kSentinel));

    QVERIFY(engine.waitForMessage(hexBytes(kSentinel)));
    const auto notified = engine.notified();
    QCOMPARE(notified.size(), std::size_t(delivered ? 2 : 1));
    if (delivered) {
        QCOMPARE(int(notified[0].id), int(eCmd_ChecksumNotify));
        QCOMPARE(static_cast<int>(notified[0].bytes.size()), tailBytes + 1);
    }
    QCOMPARE(toHex(notified.back().bytes), kSentinel);
}

// A driver thread feeds a stream of replies cut at random places; every reply arrives whole
// and in order.
void TestReceivePath::randomChunksFromDriverThread()
{
    FakeEngineLink engine;
    ObserverPtr observer(new UsbBulkPortObserver);
    observer->attachReceiver(&engine);

    constexpr int kReplies = 500;
    ByteMessage stream;
    std::vector<ByteMessage> replies;
    for (int i = 0; i < kReplies; ++i) {
        ByteMessage reply = hexBytes(i % 2 ? kBlockReply : kVersionReply);
        // The byte before F7 takes the reply's number, from 0 to 127, so it can't be mistaken for
        // F0 or F7. In a block reply this is the checksum position, which the receiving side does
        // not verify. Numbers repeat after 128 replies, so a lost or swapped neighbour still
        // shows.
        reply[reply.size() - 2] = static_cast<std::uint8_t>(i & 0x7F); // tell them apart
        replies.push_back(reply);
        stream.insert(stream.end(), reply.begin(), reply.end());
    }
    std::thread driver([&] {
        // The fixed seed gives the same sequence of random numbers on each run, so a failing cut
        // can be repeated.
        std::mt19937 random(4);
        // Sizes from 0 to 40 give empty chunks, pieces of a message, and chunks that span several
        // replies of 10 and 16 bytes.
        std::uniform_int_distribution<int> cut(0, 40);
        std::size_t position = 0;
        while (position < stream.size()) {
            const std::size_t size =
                std::min<std::size_t>(static_cast<std::size_t>(cut(random)), stream.size() - position);
            dataEvent(*observer, ByteMessage(stream.begin() + static_cast<long>(position),
                                             stream.begin() + static_cast<long>(position + size)));
            position += size;
        }
    });
    // Join before the first QVERIFY: a failed check returns from the function, and destroying a
    // thread that is still joinable ends the process. The lambda also uses locals by reference.
    driver.join();
    QVERIFY(engine.waitForNotified(kReplies));
    const auto notified = engine.notified();
    QCOMPARE(notified.size(), replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // The index is the failure text, so the first reply that went wrong can be found in the
        // sequence.
        QVERIFY2(notified[i].bytes == replies[i], qPrintable(QString::number(i)));
        QCOMPARE(int(notified[i].id), int(i % 2 ? eCmd_UpdateDataTransmit : eCmd_VersionNumber));
    }
}

void TestReceivePath::nothingReachesEngineAfterStop()
{
    FakeEngineLink engine;
    auto receiver = std::make_unique<MidiReceiveThread>(&engine);
    push(*receiver, hexBytes(kVersionReply));
    QVERIFY(engine.waitForNotified(1));
    // The first reply is awaited before the stop, since a stop could otherwise overtake it. Both
    // the push and the second stop that follow must be accepted without effect.
    receiver->stop();
    push(*receiver, hexBytes(kModeReply));
    receiver->stop();
    // Destroying the receiver before the comparison leaves no worker that could still deliver the
    // mode reply after the list is read.
    receiver.reset();
    QCOMPARE(notifiedHex(engine), QStringList{kVersionReply});
}

// Event types are given as plain numbers, so the rows fix the values the observer reacts to. Type
// 1 delivers data, type 4 is acknowledged with S_OK but delivers nothing, and the other types here
// get E_FAIL.
void TestReceivePath::observerEvents_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<DWORD>("eventType");
    QTest::addColumn<QString>("argument"); // "null", "null bytes", or the bytes
    QTest::addColumn<HRESULT>("expectedResult");
    QTest::addColumn<bool>("delivered");

    QTest::newRow("data") << true << DWORD(1) << kModeReply << S_OK << true;
    QTest::newRow("data of 0 bytes") << true << DWORD(1) << "" << S_OK << false;
    QTest::newRow("null buffer") << true << DWORD(1) << "null" << E_FAIL << false;
    QTest::newRow("null bytes") << true << DWORD(1) << "null bytes" << E_FAIL << false;
    QTest::newRow("no receive worker") << false << DWORD(1) << kModeReply << E_FAIL << false;
    QTest::newRow("type 2") << true << DWORD(2) << kModeReply << E_FAIL << false;
    QTest::newRow("type 3") << true << DWORD(3) << kModeReply << E_FAIL << false;
    QTest::newRow("type 4 send completed") << true << DWORD(4) << kModeReply << S_OK << false;
    QTest::newRow("type 0") << true << DWORD(0) << kModeReply << E_FAIL << false;
}

void TestReceivePath::observerEvents()
{
    QFETCH(bool, attached);
    QFETCH(DWORD, eventType);
    QFETCH(QString, argument);
    QFETCH(HRESULT, expectedResult);
    QFETCH(bool, delivered);

    FakeEngineLink engine;
    ObserverPtr observer(new UsbBulkPortObserver);
    if (attached)
        observer->attachReceiver(&engine);

    // For the two "null" arguments the result of this conversion is not used: one passes a zero
    // pointer, the other replaces the buffer below.
    const ByteMessage bytes = hexBytes(argument);
    // An empty vector may return a null data pointer, which would turn the case of 0 bytes into
    // the case of null bytes. This byte gives it a real address.
    BYTE none = 0;
    PortDataBuffer buffer{static_cast<DWORD>(bytes.size()),
                          bytes.empty() ? &none : const_cast<BYTE*>(bytes.data())};
    if (argument == "null bytes")
        buffer = PortDataBuffer{10, nullptr};
    const ULONG_PTR pointer = argument == "null" ? 0 : reinterpret_cast<ULONG_PTR>(&buffer);
    QCOMPARE(observer->OnPortEvent(0, eventType, pointer, 0), expectedResult);

    // With no worker the sentinel would be refused too, so there is nothing to wait for.
    if (!attached)
        return;
    QCOMPARE(dataEvent(*observer, hexBytes(kSentinel)), S_OK);
    QVERIFY(engine.waitForMessage(hexBytes(kSentinel)));
    const QStringList expected = delivered ? QStringList{kModeReply, kSentinel} : QStringList{kSentinel};
    QCOMPARE(notifiedHex(engine), expected);
}

void TestReceivePath::observerQueryInterface_data()
{
    QTest::addColumn<int>("which");
    QTest::addColumn<bool>("supported");

    QTest::newRow("IUnknown") << 0 << true;
    QTest::newRow("IUsbBulkPortObserver") << 1 << true;
    QTest::newRow("IUsbBulkPortDriver") << 2 << false;
    QTest::newRow("IClassFactory") << 3 << false;
}

void TestReceivePath::observerQueryInterface()
{
    QFETCH(int, which);
    QFETCH(bool, supported);
    // The column "which" is an index into this array, so the order here must match the numbers in
    // the data rows.
    const IID iids[] = {IID_IUnknown, IID_IUsbBulkPortObserver, IID_IUsbBulkPortDriver, IID_IClassFactory};

    ObserverPtr observer(new UsbBulkPortObserver);
    void* out = observer.get(); // anything but null
    const HRESULT result = observer->QueryInterface(iids[which], &out);
    if (supported) {
        QCOMPARE(result, S_OK);
        // The cast goes through the interface first, because the pointer handed out is the address
        // of that base, which need not equal the address of the whole object.
        QCOMPARE(out, static_cast<void*>(static_cast<IUsbBulkPortObserver*>(observer.get())));
        QCOMPARE(observer->Release(), ULONG(1)); // the query's reference
    } else {
        QCOMPARE(result, E_NOINTERFACE);
        // COM requires the out pointer to be cleared on failure. It began as a valid address, so
        // an untouched pointer would be noticed.
        QVERIFY(out == nullptr);
        QCOMPARE(observer->AddRef(), ULONG(2)); // the count was left alone
        QCOMPARE(observer->Release(), ULONG(1));
    }
}

// The last Release destroys the observer with its running receive worker; under the
// sanitizers a leak or a late access by the worker fails the run.
void TestReceivePath::observerReferenceCount()
{
    FakeEngineLink engine;
    // A raw pointer is used because the test makes the last Release itself; an ObserverPtr would
    // release once more.
    auto* observer = new UsbBulkPortObserver;
    observer->attachReceiver(&engine);
    QCOMPARE(observer->AddRef(), ULONG(2));
    QCOMPARE(dataEvent(*observer, hexBytes(kVersionReply)), S_OK);
    // One reference remains, so the worker must live on and deliver the reply, even if it has not
    // handled it yet.
    QCOMPARE(observer->Release(), ULONG(1));
    QVERIFY(engine.waitForNotified(1));
    QCOMPARE(observer->Release(), ULONG(0));
}

// The engine stops the worker first in its destructor: from then on data events are
// accepted but nothing reaches the engine.
void TestReceivePath::observerStopReceiver()
{
    FakeEngineLink engine;
    ObserverPtr observer(new UsbBulkPortObserver);
    observer->stopReceiver(); // harmless without a worker
    observer->attachReceiver(&engine);
    QCOMPARE(dataEvent(*observer, hexBytes(kVersionReply)), S_OK);
    QVERIFY(engine.waitForNotified(1));
    observer->stopReceiver();
    // A stopped worker still gives S_OK, while an observer with no worker attached answers the
    // same event with E_FAIL.
    QCOMPARE(dataEvent(*observer, hexBytes(kModeReply)), S_OK);
    observer.reset();
    QCOMPARE(notifiedHex(engine), QStringList{kVersionReply});
}

// Runs the tests with a QCoreApplication and no GUI. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestReceivePath)
#include "tst_receivepath.moc"
