// Replies handed to the engine's notify as the receiving codecs hand them: which produce an
// event, and what the version reply leaves in the version list. Every reply is an exactly
// sized heap copy, so that a decoder reading past its end shows under AddressSanitizer.
#include "commandmanager.h"
#include "enginefixture.h"

#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// A reply of the given command byte and length: header, status, filler entries, F7.
std::unique_ptr<std::uint8_t[]> replyBytes(const QByteArray& head, int length, std::uint8_t status = 0x00)
{
    auto bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
    // Bytes past the head are filler, and a head longer than the reply is simply cut off.
    for (int i = 0; i < length; ++i)
        bytes[i] = i < head.size() ? static_cast<std::uint8_t>(head[i]) : 0x41;
    if (length > head.size())
        bytes[head.size()] = status;
    // This has to come last. When the reply is one byte longer than its head, the status was
    // written into the final position and F7 now replaces it, which makes a reply without a
    // status.
    bytes[length - 1] = 0xF7;
    return bytes;
}

// Records the status of every reply event posted to the engine, before the engine sees it.
class PostedReplies : public QObject
{
public:
    QList<int> statuses;

protected:
    // Qt calls the filter before the engine's own handler. The cast relies on the type check above
    // it, and passing the call on to the base class lets the event continue to the engine.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == NotifyEvent::kType)
            statuses.append(static_cast<const NotifyEvent*>(event)->status);
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// The tests call notify directly on an engine without a driver, so no device or receiving thread
// takes part. Events that notify posts stay queued until a test delivers them with
// sendPostedEvents, whereas the version list can be read as soon as notify returns.
class TestEngineReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quietDebugOutput(); }
    void repliesOfEveryLength_data();
    void repliesOfEveryLength();
    void statusDecidesWhateverTheLength_data();
    void statusDecidesWhateverTheLength();
    void versionEntries_data();
    void versionEntries();
};

void TestEngineReplies::repliesOfEveryLength_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("head"); // up to the status byte
    QTest::addColumn<bool>("posted");     // when the reply holds its status byte

    // The two headers differ in length, 7 bytes here and 9 for bulk. With its command byte a head
    // has 8 or 10 bytes, and that fixes where the status stands.
    const QByteArray parameter = QByteArray::fromHex("F043103E140070");
    const QByteArray bulk = QByteArray::fromHex("F043003E0000140070");
    // The rows marked false never produce an event at whatever length: no command, port search,
    // restart and an id past the last command.
    QTest::newRow("none") << int(eCmd_None) << parameter << false;
    QTest::newRow("version") << int(eCmd_VersionNumber) << parameter + '\x02' << true;
    QTest::newRow("update mode entry")
        << int(eCmd_UpdateModeEntry) << parameter + QByteArray("\x0A\x01") << true;
    QTest::newRow("port search") << int(eCmd_PortSearch) << parameter << false;
    QTest::newRow("model name") << int(eCmd_ModelName) << parameter + '\x01' << true;
    QTest::newRow("metadata") << int(eCmd_MetaDataTransmit) << bulk + '\x02' << true;
    QTest::newRow("area setting") << int(eCmd_UpdateAreaSetting) << parameter + '\x03' << true;
    QTest::newRow("data block") << int(eCmd_UpdateDataTransmit) << bulk + '\x06' << true;
    QTest::newRow("area status") << int(eCmd_UpdateAreaStatus) << parameter + '\x04' << true;
    QTest::newRow("erase and update") << int(eCmd_SectorEraseAndUpdate) << parameter + '\x07' << true;
    QTest::newRow("checksum") << int(eCmd_ChecksumNotify) << parameter + '\x09' << true;
    QTest::newRow("restart") << int(eCmd_Restart) << parameter + '\x0A' << false;
    QTest::newRow("compound metadata") << int(eCmd_CompoundMetaDataTransmit) << bulk + '\x04' << true;
    QTest::newRow("erase") << int(eCmd_SectorErase) << parameter + '\x05' << true;
    QTest::newRow("update") << int(eCmd_SectorUpdate) << parameter + '\x06' << true;
    QTest::newRow("out of range") << int(kCommandIdCount) << parameter << false;
}

// Hands over replies of 1 to 64 bytes and counts how many reach the engine. With a head of 8 bytes
// the status fits from length 10 on, so 55 events are expected; with a bulk head of 10 bytes it
// fits from 12 on, which gives 53.
void TestEngineReplies::repliesOfEveryLength()
{
    QFETCH(int, id);
    QFETCH(QByteArray, head);
    QFETCH(bool, posted);

    LogCapture log;
    CommandManager engine(nullptr, testTiming()); // no driver: this thread is the only caller
    constexpr int kLongestBytes = 64;
    int holdingStatus = 0;
    for (int length = 1; length <= kLongestBytes; ++length) {
        // The copy is freed at the end of each pass, before any event is delivered, so an event
        // that still pointed into the reply would read freed memory.
        const auto bytes = replyBytes(head, length);
        engine.notify(static_cast<CommandId>(id), bytes.get(), length, 0);
        // The status byte stands before the closing F7; a shorter reply is as good as lost.
        holdingStatus += length > head.size() + 1 ? 1 : 0;
    }
    engine.notify(static_cast<CommandId>(id), nullptr, 10, 0); // ignored
    // Delivers the queued reply events at once and on this thread, so no event loop or waiting is
    // needed before the count.
    QCoreApplication::sendPostedEvents(&engine, NotifyEvent::kType);
    // Every event reaches the idle engine, which notes it and does nothing else.
    QCOMPARE(log.count(QStringLiteral("<--- notify -- eProcess_None")), posted ? holdingStatus : 0);
}

void TestEngineReplies::statusDecidesWhateverTheLength_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("status");
    // The statuses expected in order; an empty list means that no event may be posted.
    QTest::addColumn<QList<int>>("posted");

    const QByteArray parameter = QByteArray::fromHex("F043103E140070");
    const QByteArray bulk = QByteArray::fromHex("F043003E0000140070");
    const QByteArray areaSetting = parameter + '\x03';
    const QByteArray checksum = parameter + '\x09';
    const QByteArray modelName = parameter + '\x01';
    // The status is the byte after the 8-byte head, so lengths 12, 13 and 20 must all report the
    // same refusal.
    QTest::newRow("area setting refused, due length")
        << int(eCmd_UpdateAreaSetting) << areaSetting << 13 << 1 << QList<int>{1};
    QTest::newRow("area setting refused, one byte short")
        << int(eCmd_UpdateAreaSetting) << areaSetting << 12 << 1 << QList<int>{1};
    QTest::newRow("area setting refused, longer")
        << int(eCmd_UpdateAreaSetting) << areaSetting << 20 << 1 << QList<int>{1};
    QTest::newRow("model name refused, 27 bytes")
        << int(eCmd_ModelName) << modelName << 27 << 2 << QList<int>{2};
    QTest::newRow("checksum refused") << int(eCmd_ChecksumNotify) << checksum << 10 << 1 << QList<int>{1};
    // At 9 bytes the position after the head already holds the closing F7, which must not be taken
    // for a status.
    QTest::newRow("checksum without its status")
        << int(eCmd_ChecksumNotify) << checksum << 9 << 0 << QList<int>{};
    // 12 bytes is the shortest bulk reply with a status: 10 of head, the status and F7. The next
    // row is one byte shorter and posts nothing.
    QTest::newRow("data block refused, short")
        << int(eCmd_UpdateDataTransmit) << bulk + '\x06' << 12 << 3 << QList<int>{3};
    QTest::newRow("data block without its status")
        << int(eCmd_UpdateDataTransmit) << bulk + '\x06' << 11 << 0 << QList<int>{};
    QTest::newRow("version without its status")
        << int(eCmd_VersionNumber) << parameter + '\x02' << 9 << 0 << QList<int>{};
}

// Comparing whole lists checks the number of events and their status together, so a duplicate
// event fails as surely as a wrong status.
void TestEngineReplies::statusDecidesWhateverTheLength()
{
    QFETCH(int, id);
    QFETCH(QByteArray, head);
    QFETCH(int, length);
    QFETCH(int, status);
    QFETCH(QList<int>, posted);

    CommandManager engine(nullptr, testTiming());
    PostedReplies replies;
    engine.installEventFilter(&replies);
    const auto bytes = replyBytes(head, length, static_cast<std::uint8_t>(status));
    engine.notify(static_cast<CommandId>(id), bytes.get(), length, 0);
    QCoreApplication::sendPostedEvents(&engine, NotifyEvent::kType);
    QCOMPARE(replies.statuses, posted);
}

// A reply has 10 bytes around its entries of 16 bytes, and only whole entries count: 26 gives 1,
// 42 gives 2, and 57 gives 47 / 16 = 2. A reply with a status but no whole entry empties the list,
// while one without a status leaves it alone.
void TestEngineReplies::versionEntries_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("entries"); // -1: the list is left as it was

    QTest::newRow("no status byte") << 9 << -1;
    QTest::newRow("no entry") << 10 << 0;
    QTest::newRow("25 bytes") << 25 << 0;
    QTest::newRow("one entry") << 26 << 1;
    QTest::newRow("42 bytes") << 42 << 2;
    QTest::newRow("three entries") << 58 << 3;
    QTest::newRow("odd length") << 57 << 2;
}

void TestEngineReplies::versionEntries()
{
    QFETCH(int, length);
    QFETCH(int, entries);

    CommandManager engine(nullptr, testTiming());
    {
        // The block ends the lock before notify is called, which works on the same list.
        const VersionLock lock(engine);
        engine.deviceVersions.append(new DeviceVersion{QStringLiteral("OLD"), QStringLiteral("V0.01")});
    }
    // Entries "AREAn\0\0\0" + "V1.0n\0\0\0".
    QByteArray reply = QByteArray::fromHex("F043103E14007002") + '\x00';
    // Whole entries are added until the reply is long enough, then the excess is cut. For length
    // 57 the reply grows from 9 to 57 bytes and is cut to 56, so with F7 added the third entry is
    // one byte short.
    for (int i = 0; reply.size() < length - 1; ++i) {
        QByteArray entry = QByteArray("AREA") + char('0' + i % 10);
        entry.append(8 - entry.size(), '\0');
        entry += QByteArray("V1.0") + char('0' + i % 10);
        entry.append(16 - entry.size(), '\0');
        reply += entry;
    }
    reply.truncate(length - 1);
    reply += '\xF7';
    // A QByteArray keeps a terminating zero after its data, which would hide a read past the end;
    // the plain array has exactly the reply's length.
    auto bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
    std::memcpy(bytes.get(), reply.constData(), static_cast<std::size_t>(length));

    engine.notify(eCmd_VersionNumber, bytes.get(), length, 0);
    const VersionLock lock(engine);
    if (entries < 0) {
        QCOMPARE(engine.deviceVersions.size(), 1);
        // The entry put in beforehand must survive a reply that carries no status.
        QCOMPARE(engine.deviceVersions[0]->name, QStringLiteral("OLD"));
        return;
    }
    QCOMPARE(engine.deviceVersions.size(), entries);
    for (int i = 0; i < entries; ++i) {
        // The names and versions must come out without the zero bytes that pad each to 8 bytes.
        QCOMPARE(engine.deviceVersions[i]->name, QStringLiteral("AREA%1").arg(i));
        QCOMPARE(engine.deviceVersions[i]->version, QStringLiteral("V1.0%1").arg(i));
    }
}

QTEST_GUILESS_MAIN(TestEngineReplies)
#include "tst_enginereplies.moc"
