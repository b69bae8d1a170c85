// The SysEx codecs and encodings: every framed byte on the way out, every recognised or
// rejected message on the way in, and the log line of each received message.
#include "fakeenginelink.h"
#include "hexbytes.h"
#include "logcapture.h"
#include "sysexcodec.h"

#include <QtTest>

namespace {

const char* const kNothing = "";

} // namespace

// The codecs get a fake engine that records what they send and what they report, so outgoing tests
// compare framed bytes and incoming ones compare ids and raw messages. The encodings are free
// functions that share their names with test methods; a leading :: reaches the function where the
// method would hide it.
class TestSysExCodec : public QObject
{
    Q_OBJECT

private slots:
    void parameterRequest_data();
    void parameterRequest();
    void parameterSendFailures();
    void bulkDump_data();
    void bulkDump();
    void incoming_data();
    void incoming();
    void isParameterMessage_data();
    void isParameterMessage();
    void parseWithoutEngine();
    void calcChecksum_data();
    void calcChecksum();
    void encode7in8_data();
    void encode7in8();
    void encode7in8Refuses();
    void decode7bit_data();
    void decode7bit();
    void decode7bitRefuses();
    void encode7bit_data();
    void encode7bit();
    void areaChecksum_data();
    void areaChecksum();
    void logReceived_data();
    void logReceived();
};

// The body column separates a missing body, passed as a null pointer, from one that is given. An
// expected text means one framed message; the rows without one want a refusal with nothing sent.
void TestSysExCodec::parameterRequest_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("body"); // "-": none
    QTest::addColumn<QString>("expected");

    // The third byte carries the kind in its high half: 30 asks for something, 10 changes
    // something. After 14 00 70 comes the command byte, then the body and F7, with no count or
    // checksum.
    QTest::newRow("version number") << int(eCmd_VersionNumber) << "-"
                                    << "F0 43 30 3E 14 00 70 02 F7";
    // Mode entry and restart share command byte 0A and differ only in the byte after it, 01 here
    // and 02 for restart. The codec adds that byte itself, as no body is passed.
    QTest::newRow("update mode entry") << int(eCmd_UpdateModeEntry) << "-"
                                       << "F0 43 30 3E 14 00 70 0A 01 F7";
    QTest::newRow("model name") << int(eCmd_ModelName) << "-"
                                << "F0 43 30 3E 14 00 70 01 F7";
    QTest::newRow("restart") << int(eCmd_Restart) << "-"
                             << "F0 43 30 3E 14 00 70 0A 02 F7";
    // The ten body bytes match three rows of encode7bit_data put together: 00 02 7E is 0x17E in 16
    // bits, 00 00 00 20 00 is 4096 in 32 bits, and 01 25 is 0xA5 in 8 bits.
    QTest::newRow("area setting") << int(eCmd_UpdateAreaSetting) << "00 02 7E 00 00 00 20 00 01 25"
                                  << "F0 43 30 3E 14 00 70 03 00 02 7E 00 00 00 20 00 01 25 F7";
    QTest::newRow("sector erase and update") << int(eCmd_SectorEraseAndUpdate) << "00 02 7E"
                                             << "F0 43 30 3E 14 00 70 07 00 02 7E F7";
    QTest::newRow("sector erase") << int(eCmd_SectorErase) << "00 00 03"
                                  << "F0 43 30 3E 14 00 70 05 00 00 03 F7";
    QTest::newRow("sector update") << int(eCmd_SectorUpdate) << "00 00 03"
                                   << "F0 43 30 3E 14 00 70 06 00 00 03 F7";
    // This id goes out with command byte 08 and status 10, but comes in with 09. The two
    // directions therefore need separate tables, as incoming_data shows.
    QTest::newRow("checksum notify is a change") << int(eCmd_ChecksumNotify) << "00 01 7F"
                                                 << "F0 43 10 3E 14 00 70 08 00 01 7F F7";
    // The codec neither encodes nor checks the body. Even an F7 inside it goes out as it stands
    // and would end the message early for a receiver, so callers must encode values to 7 bits
    // first.
    QTest::newRow("body bytes copied unchanged") << int(eCmd_SectorErase) << "FF 80 F7"
                                                 << "F0 43 30 3E 14 00 70 05 FF 80 F7 F7";
    // For these commands a body is required, and a null pointer is refused before the engine is
    // called.
    QTest::newRow("area setting without body") << int(eCmd_UpdateAreaSetting) << "-" << kNothing;
    QTest::newRow("checksum notify without body") << int(eCmd_ChecksumNotify) << "-" << kNothing;
    QTest::newRow("sector erase without body") << int(eCmd_SectorErase) << "-" << kNothing;
    // A body doesn't help here: the command belongs to BulkDump, and the parameter codec has no
    // frame for it.
    QTest::newRow("bulk command") << int(eCmd_UpdateDataTransmit) << "01" << kNothing;
    QTest::newRow("port search") << int(eCmd_PortSearch) << "-" << kNothing;
    // The status can be received, with command byte 04, but there is no request for it.
    QTest::newRow("area status") << int(eCmd_UpdateAreaStatus) << "-" << kNothing;
    QTest::newRow("none") << int(eCmd_None) << "-" << kNothing;
}

void TestSysExCodec::parameterRequest()
{
    QFETCH(int, id);
    QFETCH(QString, body);
    QFETCH(QString, expected);

    FakeEngineLink engine;
    ParameterChange codec(&engine);
    const ByteMessage bodyBytes = hexBytes(body);
    const ByteMessage* bodyOrNull = body == "-" ? nullptr : &bodyBytes;
    // True only when a message was framed and the engine took it.
    QCOMPARE(codec.request(static_cast<CommandId>(id), bodyOrNull), !expected.isEmpty());

    // This is a copy, so its size stays that of the first call when it is compared after the
    // second one.
    const auto sent = engine.sent();
    if (expected.isEmpty()) {
        QCOMPARE(sent.size(), std::size_t(0));
    } else {
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(toHex(sent[0]), expected);
    }

    // The engine's refusal is passed on, with the same message offered.
    engine.setSendResult(false);
    QVERIFY(!codec.request(static_cast<CommandId>(id), bodyOrNull));
    // The fake records a message even when it is set to refuse it. One message thus becomes two,
    // and a codec that framed nothing stays at zero.
    QCOMPARE(engine.sent().size(), sent.size() * 2);
    if (!expected.isEmpty())
        QCOMPARE(toHex(engine.sent().back()), expected);
}

void TestSysExCodec::parameterSendFailures()
{
    FakeEngineLink engine;
    ParameterChange codec(&engine);
    // With no command byte there is nothing to frame, so the engine must not be called at all.
    QVERIFY(!codec.sendParameterRequest({}));
    QVERIFY(!codec.sendParameterChange({}));
    QCOMPARE(engine.sent().size(), std::size_t(0));

    engine.setSendResult(false);
    QVERIFY(!codec.sendParameterRequest({0x02}));
    engine.setSendResult(true);
    QVERIFY(codec.sendParameterChange({0x08}));
    // Index 1, because the refused request before it was recorded at index 0. The 10 in the third
    // byte shows that this was framed as a change and not as a request.
    QCOMPARE(toHex(engine.sent().at(1)), QString("F0 43 10 3E 14 00 70 08 F7"));

    // A codec without an engine has to return false from both ways of sending and not use the null
    // pointer.
    ParameterChange unbound(nullptr);
    QVERIFY(!unbound.sendParameterRequest({0x02}));
    QVERIFY(!unbound.request(eCmd_VersionNumber));
}

void TestSysExCodec::bulkDump_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("expected");

    // The count covers 00 70 and the body, but not the 14: 2 + 2 = 4, sent as 00 04. The checksum
    // covers the same bytes: 00 + 70 + 01 + 00 is 0x71, and 0x80 - 0x71 = 0x0F.
    QTest::newRow("worked example") << int(eCmd_MetaDataTransmit) << "01 00"
                                    << "F0 43 00 3E 00 04 14 00 70 01 00 0F F7";
    // Only 00 70 is left to count, which gives 2. The checksum is 0x80 - 0x70 = 0x10.
    QTest::newRow("empty body, count 2") << int(eCmd_CompoundMetaDataTransmit) << ""
                                         << "F0 43 00 3E 00 02 14 00 70 10 F7";
    // The body has 128 bytes, so the count is 130. Split into two 7-bit halves that is 1 * 128 +
    // 2, sent as 01 02; a plain low byte of 0x82 would not fit in a SysEx data byte. The sum 0x70
    // + 0x05 = 0x75 gives the checksum 0x0B.
    QTest::newRow("count over 127") << int(eCmd_UpdateDataTransmit)
                                    << QString("05 ") + QString("00 ").repeated(127)
                                    << QString("F0 43 00 3E 01 02 14 00 70 05 ") +
                                           QString("00 ").repeated(127) + "0B F7";
    // Parameter commands are refused here even with a body, just as the parameter codec refuses
    // bulk ones.
    QTest::newRow("other command") << int(eCmd_VersionNumber) << "01 00" << kNothing;
    QTest::newRow("area setting") << int(eCmd_UpdateAreaSetting) << "01 00" << kNothing;
}

void TestSysExCodec::bulkDump()
{
    QFETCH(int, id);
    QFETCH(QString, body);
    QFETCH(QString, expected);

    FakeEngineLink engine;
    BulkDump codec(&engine);
    QCOMPARE(codec.send(static_cast<CommandId>(id), hexBytes(body)), !expected.isEmpty());
    const auto sent = engine.sent();
    if (expected.isEmpty()) {
        QCOMPARE(sent.size(), std::size_t(0));
    } else {
        QCOMPARE(sent.size(), std::size_t(1));
        QCOMPARE(toHex(sent[0]), expected.trimmed());
    }
}

void TestSysExCodec::incoming_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("expectedId"); // eCmd_None: dropped
    QTest::addColumn<bool>("expectedResult");

    // In a parameter message the byte at index 7 selects the id, counting from 0. What follows it
    // is passed on without a check.
    QTest::newRow("model name") << "F0 43 10 3E 14 00 70 01 00 F7" << int(eCmd_ModelName) << true;
    QTest::newRow("version number") << "F0 43 10 3E 14 00 70 02 00 F7" << int(eCmd_VersionNumber) << true;
    QTest::newRow("area setting") << "F0 43 10 3E 14 00 70 03 00 F7" << int(eCmd_UpdateAreaSetting) << true;
    QTest::newRow("area status") << "F0 43 10 3E 14 00 70 04 00 F7" << int(eCmd_UpdateAreaStatus) << true;
    QTest::newRow("sector erase") << "F0 43 10 3E 14 00 70 05 00 F7" << int(eCmd_SectorErase) << true;
    QTest::newRow("sector update") << "F0 43 10 3E 14 00 70 06 00 F7" << int(eCmd_SectorUpdate) << true;
    QTest::newRow("erase and update")
        << "F0 43 10 3E 14 00 70 07 00 F7" << int(eCmd_SectorEraseAndUpdate) << true;
    QTest::newRow("checksum reply 09") << "F0 43 10 3E 14 00 70 09 00 F7" << int(eCmd_ChecksumNotify) << true;
    QTest::newRow("mode control") << "F0 43 10 3E 14 00 70 0A 01 00 F7" << int(eCmd_UpdateModeEntry) << true;
    QTest::newRow("08 is only ever sent") << "F0 43 10 3E 14 00 70 08 00 F7" << int(eCmd_None) << false;
    QTest::newRow("unmapped 0B") << "F0 43 10 3E 14 00 70 0B 00 F7" << int(eCmd_None) << false;
    // Only the high half of the third byte decides the kind, so 12 is taken as 10 and 32 as 30.
    QTest::newRow("status 12 like 10") << "F0 43 12 3E 14 00 70 02 00 F7" << int(eCmd_VersionNumber) << true;
    QTest::newRow("status 32 like 30") << "F0 43 32 3E 14 00 70 02 00 F7" << int(eCmd_VersionNumber) << true;
    QTest::newRow("request kind 30") << "F0 43 30 3E 14 00 70 01 F7" << int(eCmd_ModelName) << true;
    QTest::newRow("bytes 5 and 6 not examined")
        << "F0 43 10 3E 14 11 22 02 00 F7" << int(eCmd_VersionNumber) << true;
    // Eight bytes are enough, since the command is the last one needed. The closing F7 is not
    // required here; cutting at F7 is the receive worker's task.
    QTest::newRow("shortest parameter message")
        << "F0 43 10 3E 14 00 70 02" << int(eCmd_VersionNumber) << true;
    // Seven bytes are too few for a parameter message, so the dispatcher tries the bulk codec,
    // which refuses them as well.
    QTest::newRow("short parameter goes to bulk") << "F0 43 10 3E 14 00 70" << int(eCmd_None) << false;
    QTest::newRow("wrong group id") << "F0 43 10 3F 14 00 70 02 00 F7" << int(eCmd_None) << false;
    QTest::newRow("wrong model id") << "F0 43 10 3E 15 00 70 02 00 F7" << int(eCmd_None) << false;
    // Two count bytes push 14 00 70 back by two, so a bulk reply has its type at index 9. Types
    // 02, 04 and 06 map to metadata, compound metadata and update data.
    QTest::newRow("bulk metadata reply")
        << "F0 43 00 3E 00 04 14 00 70 02 00 00 0F F7" << int(eCmd_MetaDataTransmit) << true;
    QTest::newRow("bulk compound reply")
        << "F0 43 00 3E 00 03 14 00 70 04 00 0F F7" << int(eCmd_CompoundMetaDataTransmit) << true;
    QTest::newRow("bulk data reply") << "F0 43 00 3E 00 06 14 00 70 06 00 00 00 01 0F F7"
                                     << int(eCmd_UpdateDataTransmit) << true;
    // The count 7F 7F and the checksum 55 don't fit the content, yet the message is reported.
    // Whoever uses the payload can't take these fields as verified.
    QTest::newRow("bulk wrong count and checksum")
        << "F0 43 00 3E 7F 7F 14 00 70 06 00 55 F7" << int(eCmd_UpdateDataTransmit) << true;
    // Kind 20 has no count bytes, so 14 00 70 starts at index 4 and the type stands at index 7.
    QTest::newRow("bulk without count")
        << "F0 43 20 3E 14 00 70 06 12 34" << int(eCmd_UpdateDataTransmit) << true;
    QTest::newRow("bulk low nibble ignored")
        << "F0 43 05 3E 00 03 14 00 70 04 00 0F F7" << int(eCmd_CompoundMetaDataTransmit) << true;
    // These nine bytes end just before index 9, where the type would be read.
    QTest::newRow("bulk too short") << "F0 43 00 3E 00 03 14 00 70" << int(eCmd_None) << false;
    // Type 05 appears in the body of an outgoing data block, but is not recognised as a reply.
    QTest::newRow("bulk unknown type 05")
        << "F0 43 00 3E 00 03 14 00 70 05 00 0F F7" << int(eCmd_None) << false;
    QTest::newRow("bulk wrong kind 40")
        << "F0 43 40 3E 00 03 14 00 70 04 00 0F F7" << int(eCmd_None) << false;
    QTest::newRow("bulk wrong 3E") << "F0 43 00 3D 00 03 14 00 70 04 00 0F F7" << int(eCmd_None) << false;
    QTest::newRow("bulk wrong 14") << "F0 43 00 3E 00 03 15 00 70 04 00 0F F7" << int(eCmd_None) << false;
    QTest::newRow("bulk wrong 00 70") << "F0 43 00 3E 00 03 14 00 71 04 00 0F F7" << int(eCmd_None) << false;
    QTest::newRow("other manufacturer") << "F0 44 10 3E 14 00 70 02 00 F7" << int(eCmd_None) << false;
    QTest::newRow("no F0") << "F1 43 10 3E 14 00 70 02 00 F7" << int(eCmd_None) << false;
    QTest::newRow("one byte") << "F0" << int(eCmd_None) << false;
}

// Through the dispatcher, as the receive worker calls it.
void TestSysExCodec::incoming()
{
    QFETCH(QString, message);
    QFETCH(int, expectedId);
    QFETCH(bool, expectedResult);

    LogCapture log;
    FakeEngineLink engine;
    MidiReceiveDispatcher dispatcher(&engine);
    const ByteMessage bytes = hexBytes(message);
    // The result must agree with the notification: true when the engine was told, false when the
    // message was dropped.
    QCOMPARE(dispatcher.dispatch(bytes.data(), static_cast<int>(bytes.size()), 0), expectedResult);

    const auto notified = engine.notified();
    if (expectedId == eCmd_None) {
        QCOMPARE(notified.size(), std::size_t(0));
    } else {
        QCOMPARE(notified.size(), std::size_t(1));
        QCOMPARE(int(notified[0].id), expectedId);
        QVERIFY(notified[0].bytes == bytes);
        // An accepted message is logged exactly once, even when both codecs could have looked at
        // it. Dropped messages are not checked for log lines.
        QCOMPARE(log.lines(), QStringList{"  RX: " + message + " "});
    }
}

void TestSysExCodec::isParameterMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<bool>("expectedRequest");

    QTest::newRow("change") << "F0 43 10 3E 14 00 70 02" << true << false;
    QTest::newRow("request") << "F0 43 30 3E 14 00 70 02" << true << true;
    // Any low half will do: 3F counts as a request just as 30 does.
    QTest::newRow("request 3F") << "F0 43 3F 3E 14 00 70 02" << true << true;
    QTest::newRow("bulk 00") << "F0 43 00 3E 14 00 70 02" << false << false;
    QTest::newRow("kind 20") << "F0 43 20 3E 14 00 70 02" << false << false;
    // The command byte at index 7 must be there for the message to be recognised, so the limit is
    // eight bytes.
    QTest::newRow("seven bytes") << "F0 43 10 3E 14 00 70" << false << false;
    // The byte altered in this row is the one after 3E, 13 in place of 14.
    QTest::newRow("wrong 3E") << "F0 43 10 3E 13 00 70 02" << false << false;
}

void TestSysExCodec::isParameterMessage()
{
    QFETCH(QString, message);
    QFETCH(bool, expected);
    QFETCH(bool, expectedRequest);

    const ByteMessage bytes = hexBytes(message);
    // Starting from the opposite of the expected value makes a flag that was not written show up
    // as a failure.
    bool isRequest = !expectedRequest;
    QCOMPARE(ParameterChange::isParameterMessage(bytes.data(), static_cast<int>(bytes.size()), &isRequest),
             expected);
    // For messages that are not recognised, nothing is claimed about the flag.
    if (expected)
        QCOMPARE(isRequest, expectedRequest);
    // The length would be sufficient, so it is the null data pointer that must be caught.
    QVERIFY(!ParameterChange::isParameterMessage(nullptr, 8));
}

void TestSysExCodec::parseWithoutEngine()
{
    LogCapture log;
    // Both messages are ones the incoming tests accept, so the false results below come from the
    // missing engine alone.
    const ByteMessage parameter = hexBytes("F0 43 10 3E 14 00 70 02 00 F7");
    const ByteMessage bulk = hexBytes("F0 43 00 3E 00 04 14 00 70 02 00 00 0F F7");
    QVERIFY(!ParameterChange(nullptr).parse(parameter.data(), static_cast<int>(parameter.size()), 0));
    QVERIFY(!BulkDump(nullptr).parse(bulk.data(), static_cast<int>(bulk.size()), 0));
    QVERIFY(!MidiReceiveDispatcher(nullptr).dispatch(bulk.data(), static_cast<int>(bulk.size()), 0));
    QVERIFY(!MidiReceiveDispatcher(nullptr).dispatch(nullptr, 10, 0));
}

// The first and last columns are inclusive indexes. The result is what brings the sum of that
// range up to a multiple of 128, so it stays within 7 bits.
void TestSysExCodec::calcChecksum_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<int>("expected");

    QTest::newRow("worked example") << "00 70 01 00" << 0 << 3 << 0x0F;
    // 0x40 + 0x40 is already 128. The result must then be 0 and not 0x80, which is no valid data
    // byte.
    QTest::newRow("sum a multiple of 128") << "40 40" << 0 << 1 << 0x00;
    QTest::newRow("sum 256") << "FF 01" << 0 << 1 << 0x00;
    QTest::newRow("sum 1") << "01" << 0 << 0 << 0x7F;
    // Only 01 and 02 are added: 0x80 - 3 = 0x7D. The two 55 bytes lie outside the range and would
    // change the result if they were read.
    QTest::newRow("inner range") << "55 01 02 55" << 1 << 2 << 0x7D;
    // From here on the range is invalid, and the answer is 0. That is also a correct checksum, so
    // a caller can't detect a bad range by the result.
    QTest::newRow("first negative") << "01 02" << -1 << 1 << 0;
    QTest::newRow("first after last") << "01 02" << 1 << 0 << 0;
    QTest::newRow("last at size") << "01 02" << 0 << 2 << 0;
    QTest::newRow("empty vector") << "" << 0 << 0 << 0;
}

void TestSysExCodec::calcChecksum()
{
    QFETCH(QString, bytes);
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(int, expected);
    QCOMPARE(int(::calcChecksum(hexBytes(bytes), first, last)), expected);
}

// Seven source bytes become eight: first their low 7 bits, then one byte that collects the top
// bits. A short last group is filled with zeros, so the output does not tell how long the source
// was.
void TestSysExCodec::encode7in8_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("expected");

    // 80 01 FF keeps 00 01 7F and is padded to seven. The first source byte's top bit goes to 0x40
    // and the third's to 0x10, so the last byte is 0x50.
    QTest::newRow("worked example") << "80 01 FF"
                                    << "00 01 7F 00 00 00 00 50";
    QTest::newRow("seven bytes, one group") << "81 82 83 84 85 86 87"
                                            << "01 02 03 04 05 06 07 7F";
    // The eighth byte opens a second group: 88 leaves 08, six zeros follow, and its top bit
    // appears as 0x40 because positions start again in each group.
    QTest::newRow("eight bytes, two groups") << "01 02 03 04 05 06 07 88"
                                             << "01 02 03 04 05 06 07 00 08 00 00 00 00 00 00 40";
    // The seventh byte of a group maps to the lowest bit, 0x01. The order thus runs from 0x40 for
    // the first byte down to 0x01.
    QTest::newRow("bit 7 of the last byte of a group") << "00 00 00 00 00 00 80"
                                                       << "00 00 00 00 00 00 00 01";
    QTest::newRow("one byte") << "7F"
                              << "7F 00 00 00 00 00 00 00";
}

void TestSysExCodec::encode7in8()
{
    QFETCH(QString, source);
    QFETCH(QString, expected);

    const ByteMessage bytes = hexBytes(source);
    ByteMessage out{0xAA}; // appended to, never cleared
    QVERIFY(::encode7in8(bytes.data(), static_cast<int>(bytes.size()), out));
    QCOMPARE(toHex(out), "AA " + expected);
}

void TestSysExCodec::encode7in8Refuses()
{
    const std::uint8_t byte = 0x80;
    ByteMessage out{0xAA};
    QVERIFY(!::encode7in8(nullptr, 3, out));
    QVERIFY(!::encode7in8(&byte, 0, out));
    QVERIFY(!::encode7in8(&byte, -1, out));
    // The refused calls must leave the output as it was, because callers append to a message they
    // have already begun.
    QCOMPARE(toHex(out), QString("AA"));

    // A data block of 256 bytes packs to 296.
    const ByteMessage block(256, 0xFF);
    ByteMessage packed;
    QVERIFY(::encode7in8(block.data(), 256, packed));
    // 256 / 7 gives 36 full groups and 4 bytes over, so 37 groups of 8 bytes: 296.
    QCOMPARE(packed.size(), std::size_t(296));
}

// The highest 7 bits come first, and the width is fixed: 3 bytes for 16 bits, 5 for 32 and 2 for
// 8. For example, 00 02 7E is 2 * 128 + 126 = 382, or 0x17E.
void TestSysExCodec::decode7bit_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<quint32>("expected");

    QTest::newRow("16: 17E") << 16 << "00 02 7E" << quint32(0x17E);
    QTest::newRow("16: FFFF") << 16 << "03 7F 7F" << quint32(0xFFFF);
    // Three groups hold 21 bits. 07 7F 7F is 0x1FFFF, and the bits above 16 are dropped without an
    // error.
    QTest::newRow("16: cut to 16 bits") << 16 << "07 7F 7F" << quint32(0xFFFF);
    QTest::newRow("16: block 1") << 16 << "00 00 01" << quint32(1);
    QTest::newRow("32: 4096") << 32 << "00 00 00 20 00" << quint32(4096);
    QTest::newRow("32: FFFFFFFF") << 32 << "0F 7F 7F 7F 7F" << quint32(0xFFFFFFFF);
    // Five groups hold 35 bits, so the top three bits of the first byte have no place in the
    // result and are lost.
    QTest::newRow("32: wraps") << 32 << "7F 7F 7F 7F 7F" << quint32(0xFFFFFFFF);
    QTest::newRow("32: 12345678") << 32 << "01 11 51 2C 78" << quint32(0x12345678);
    QTest::newRow("8: A5") << 8 << "01 25" << quint32(0xA5);
    // 03 7F is 0x1FF, of which the low 8 bits remain.
    QTest::newRow("8: cut to 8 bits") << 8 << "03 7F" << quint32(0xFF);
}

// Reads from a longer buffer: the cursor and the remaining count move by exactly the width.
void TestSysExCodec::decode7bit()
{
    QFETCH(int, bits);
    QFETCH(QString, bytes);
    QFETCH(quint32, expected);

    ByteMessage buffer = hexBytes(bytes);
    // The width is taken before the extra byte is added, so a decoder that consumed too much would
    // leave the cursor and the count wrong.
    const int width = static_cast<int>(buffer.size());
    buffer.push_back(0x55);
    const std::uint8_t* cursor = buffer.data();
    int remaining = static_cast<int>(buffer.size());
    quint32 value = 0;
    bool ok = false;
    if (bits == 16) {
        std::uint16_t v = 0;
        ok = decode7bit16(&cursor, &remaining, &v);
        value = v;
    } else if (bits == 32) {
        std::uint32_t v = 0;
        ok = decode7bit32(&cursor, &remaining, &v);
        value = v;
    } else {
        std::uint8_t v = 0;
        ok = decode7bit8(&cursor, &remaining, &v);
        value = v;
    }
    QVERIFY(ok);
    QCOMPARE(value, expected);
    QCOMPARE(cursor, buffer.data() + width);
    QCOMPARE(remaining, 1);
}

// Leading zero groups are written out, because the decoders expect the full width. Apart from 0x10
// and the 8-bit FF, these pairs also stand in decode7bit_data, which ties the two directions
// together.
void TestSysExCodec::encode7bit_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<QString>("bytes");

    QTest::newRow("16: 17E") << 16 << quint32(0x17E) << "00 02 7E";
    QTest::newRow("16: block 16") << 16 << quint32(0x10) << "00 00 10";
    QTest::newRow("16: FFFF") << 16 << quint32(0xFFFF) << "03 7F 7F";
    QTest::newRow("32: 4096") << 32 << quint32(4096) << "00 00 00 20 00";
    QTest::newRow("32: 12345678") << 32 << quint32(0x12345678) << "01 11 51 2C 78";
    QTest::newRow("32: FFFFFFFF") << 32 << quint32(0xFFFFFFFF) << "0F 7F 7F 7F 7F";
    QTest::newRow("8: A5") << 8 << quint32(0xA5) << "01 25";
    QTest::newRow("8: FF") << 8 << quint32(0xFF) << "01 7F";
}

// Appends after what the message holds, and reads back to the same value.
void TestSysExCodec::encode7bit()
{
    QFETCH(int, bits);
    QFETCH(quint32, value);
    QFETCH(QString, bytes);

    // The byte already in the message must still be in front afterwards, since a body is built by
    // appending one value after another.
    ByteMessage out{0x55};
    if (bits == 16)
        encode7bit16(static_cast<std::uint16_t>(value), out);
    else if (bits == 32)
        encode7bit32(value, out);
    else
        encode7bit8(static_cast<std::uint8_t>(value), out);
    QCOMPARE(toHex(out), "55 " + bytes);
}

// The checksum is the low byte that brings the sum to a multiple of 256: for 0x1A5 it is 0x100 -
// 0xA5 = 0x5B. It uses all 8 bits, unlike calcChecksum, so it needs two bytes in the 7-bit
// encoding.
void TestSysExCodec::areaChecksum_data()
{
    QTest::addColumn<quint32>("sum");
    QTest::addColumn<int>("checksum");
    QTest::newRow("sum 0") << quint32(0) << 0;
    QTest::newRow("sum 1") << quint32(1) << 0xFF;
    QTest::newRow("sum 256") << quint32(256) << 0;
    QTest::newRow("sum 0x1A5") << quint32(0x1A5) << 0x5B;
}

void TestSysExCodec::areaChecksum()
{
    QFETCH(quint32, sum);
    QFETCH(int, checksum);
    QCOMPARE(int(::areaChecksum(sum)), checksum);
}

void TestSysExCodec::decode7bitRefuses()
{
    const ByteMessage buffer = hexBytes("01 02 03 04");
    const std::uint8_t* cursor = buffer.data();
    // Each of the first three calls has one byte too few: 2 of 3, 4 of 5, and 1 of 2. The values
    // start at 7 so that a write by a refused call can be seen.
    int remaining = 2;
    std::uint16_t v16 = 7;
    std::uint32_t v32 = 7;
    std::uint8_t v8 = 7;
    QVERIFY(!decode7bit16(&cursor, &remaining, &v16));
    remaining = 4;
    QVERIFY(!decode7bit32(&cursor, &remaining, &v32));
    remaining = 1;
    QVERIFY(!decode7bit8(&cursor, &remaining, &v8));
    QVERIFY(!decode7bit16(nullptr, &remaining, &v16));
    QVERIFY(!decode7bit16(&cursor, nullptr, &v16));
    QVERIFY(!decode7bit16(&cursor, &remaining, nullptr));
    const std::uint8_t* nullCursor = nullptr;
    // Raising the count again gives the last call enough bytes, so only the null cursor can be the
    // reason for its refusal.
    remaining = 4;
    QVERIFY(!decode7bit8(&nullCursor, &remaining, &v8));
    // Nothing moved.
    QCOMPARE(cursor, buffer.data());
    QCOMPARE(remaining, 4);
    QCOMPARE(int(v16), 7);
    QCOMPARE(v32, std::uint32_t(7));
    QCOMPARE(int(v8), 7);
}

void TestSysExCodec::logReceived_data()
{
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<QStringList>("expected");

    // The line starts with two spaces, and each byte is followed by a space, the last one too. The
    // comparison is exact, so a change to the format has to be made here and in the incoming test.
    QTest::newRow("message") << "F0 43 10 3E 14 00 70 02 00 F7"
                             << QStringList{"  RX: F0 43 10 3E 14 00 70 02 00 F7 "};
    QTest::newRow("one byte") << "0A" << QStringList{"  RX: 0A "};
    // No bytes means no line at all, not a line with an empty list.
    QTest::newRow("nothing") << "" << QStringList{};
}

void TestSysExCodec::logReceived()
{
    QFETCH(QString, bytes);
    QFETCH(QStringList, expected);

    LogCapture log;
    const ByteMessage raw = hexBytes(bytes);
    ::logReceived(raw.data(), static_cast<int>(raw.size()));
    QCOMPARE(log.lines(), expected);
}

// No GUI is needed, so a QCoreApplication is enough. The moc output of the class above has to be
// included in this source file.
QTEST_GUILESS_MAIN(TestSysExCodec)
#include "tst_sysexcodec.moc"
