// Replies handed to the engine's notify as the receiving codecs hand them: which produce an
// event, and what the version reply leaves in the version list. Every reply is an exactly
// sized heap copy, so that a decoder reading past its end shows under AddressSanitizer.
#include "commandmanager.h"
#include "enginefixture.h"

#include <QtTest>

#include <cstring>
#include <memory>

namespace {

// A reply of the given command byte and length: header, status 0, filler entries, F7.
std::unique_ptr<std::uint8_t[]> replyBytes(const QByteArray& head, int length)
{
    auto bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        bytes[i] = i < head.size() ? static_cast<std::uint8_t>(head[i]) : 0x41;
    if (length > head.size())
        bytes[head.size()] = 0x00; // status
    bytes[length - 1] = 0xF7;
    return bytes;
}

} // namespace

class TestEngineReplies : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quietDebugOutput(); }
    void repliesOfEveryLength_data();
    void repliesOfEveryLength();
    void versionEntries_data();
    void versionEntries();
};

void TestEngineReplies::repliesOfEveryLength_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("posted");

    const QByteArray parameter = QByteArray::fromHex("F043103E140070");
    const QByteArray bulk = QByteArray::fromHex("F043003E0000140070");
    QTest::newRow("none") << int(eCmd_None) << parameter << false;
    QTest::newRow("version") << int(eCmd_VersionNumber) << parameter + '\x02' << true;
    QTest::newRow("update mode entry") << int(eCmd_UpdateModeEntry) << parameter + '\x0A' << true;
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

void TestEngineReplies::repliesOfEveryLength()
{
    QFETCH(int, id);
    QFETCH(QByteArray, head);
    QFETCH(bool, posted);

    LogCapture log;
    CommandManager engine(nullptr, testTiming()); // no driver: this thread is the only caller
    constexpr int kLongestBytes = 64;
    int calls = 0;
    for (int length = 1; length <= kLongestBytes; ++length) {
        const auto bytes = replyBytes(head, length);
        engine.notify(static_cast<CommandId>(id), bytes.get(), length);
        ++calls;
    }
    engine.notify(static_cast<CommandId>(id), nullptr, 10); // ignored
    QCoreApplication::sendPostedEvents(&engine, NotifyEvent::kType);
    // Every event reaches the idle engine, which notes it and does nothing else.
    QCOMPARE(log.count(QStringLiteral("<--- notify -- eProcess_None")), posted ? calls : 0);
}

void TestEngineReplies::versionEntries_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("entries");

    QTest::newRow("header only") << 9 << 0;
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
        const VersionLock lock(engine);
        engine.deviceVersions.append(new DeviceVersion{QStringLiteral("OLD"), QStringLiteral("V0.01")});
    }
    // Entries "AREAn\0\0\0" + "V1.0n\0\0\0".
    QByteArray reply = QByteArray::fromHex("F043103E14007002") + '\x00';
    for (int i = 0; reply.size() < length - 1; ++i) {
        QByteArray entry = QByteArray("AREA") + char('0' + i % 10);
        entry.append(8 - entry.size(), '\0');
        entry += QByteArray("V1.0") + char('0' + i % 10);
        entry.append(16 - entry.size(), '\0');
        reply += entry;
    }
    reply.truncate(length - 1);
    reply += '\xF7';
    auto bytes = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(length));
    std::memcpy(bytes.get(), reply.constData(), static_cast<std::size_t>(length));

    engine.notify(eCmd_VersionNumber, bytes.get(), length);
    const VersionLock lock(engine);
    QCOMPARE(engine.deviceVersions.size(), entries);
    for (int i = 0; i < entries; ++i) {
        QCOMPARE(engine.deviceVersions[i]->name, QStringLiteral("AREA%1").arg(i));
        QCOMPARE(engine.deviceVersions[i]->version, QStringLiteral("V1.0%1").arg(i));
    }
}

QTEST_GUILESS_MAIN(TestEngineReplies)
#include "tst_enginereplies.moc"
