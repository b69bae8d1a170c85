// The device's protocol logic against hand-built messages: every command, every check a strict
// device makes, and the faults a test can set.
#include "devicemodel.h"
#include "hexbytes.h"
#include "protocolbytes.h"

#include <QtTest>

using namespace testbytes;
using vdev::DeviceCommand;
using vdev::DeviceModel;
using vdev::DeviceSettings;
using vdev::Effect;
using vdev::Fault;

// Lets a QtTest data table carry Bytes: strictChecksFail_data() has a column of that type, which
// QFETCH takes back out of a QVariant. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(testbytes::Bytes)

namespace {

// A small area of two sectors: 40 bytes in blocks of 16 (16, 16, 8), then 16 bytes in one block.
struct SmallArea
{
    std::string name = "MAIN";
    std::string version = "V1.50";
    std::uint32_t blockSize = 16;
    // Sector number 0x17E is 382, too large for one byte, so n16() spreads it over seven-bit
    // groups: 2 * 128 + 126, sent as 00 02 7E.
    std::vector<Sector> sectors{{0x17E, pattern(40, 1)}, {0x17F, pattern(16, 2)}};
    // Built from the fields as they are at the call, so a test that changes the name, version or
    // sectors does so before it asks for the header.
    Bytes header() const { return areaHeader(name, version, blockSize, sectors); }
    // Brings the byte sum of the whole area to a multiple of 256. A sum of 300 leaves 44, so the
    // result is 212, and 300 + 212 = 512. The outer remainder turns 256 into 0 when the sum is
    // such a multiple already.
    unsigned areaChecksum() const
    {
        unsigned sum = 0;
        for (const Sector& sector : sectors) {
            for (std::uint8_t byte : sector.data)
                sum += byte;
        }
        return (256 - sum % 256) % 256;
    }
    // Block numbers start at 1 and must not exceed blockCount(). Number 3 of the 40-byte sector
    // begins at 32 and would end at 48, which is cut to 40, giving 8 bytes. Number 0 would wrap
    // around in the unsigned subtraction, so the row for a block numbered 0 passes the bytes of
    // block 1.
    Bytes block(std::size_t sector, unsigned number) const
    {
        const Bytes& data = sectors[sector].data;
        const std::size_t begin = (number - 1) * blockSize;
        const std::size_t end = std::min<std::size_t>(data.size(), begin + blockSize);
        return Bytes(data.begin() + static_cast<std::ptrdiff_t>(begin),
                     data.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Rounds up so that a partly filled last block counts: (40 + 15) / 16 is 3 and (16 + 15) / 16
    // is 1.
    unsigned blockCount(std::size_t sector) const
    {
        return static_cast<unsigned>((sectors[sector].data.size() + blockSize - 1) / blockSize);
    }
};

} // namespace

class DeviceModelTest : public QObject
{
    Q_OBJECT

private:
    // The fixture: one device, fed one message at a time; its replies are what it would send.
    std::unique_ptr<DeviceModel> device;
    // What the device did on the latest message, replaced by each send(). rebooted() and the delay
    // checks read it, so they have to run before the next message goes out.
    std::vector<Effect> lastEffects;

    // Drops the earlier device with its flash, versions and violations. A test that needs other
    // settings calls this before its first message, because init() has already made a default
    // device.
    void makeDevice(const DeviceSettings& settings = DeviceSettings())
    {
        device = std::make_unique<DeviceModel>(settings);
    }
    // Returns the replies in the order the device gave them. Reboots, an unplug and the delays are
    // not part of the result and stay in lastEffects for the caller to look at.
    std::vector<Bytes> send(const Bytes& message)
    {
        lastEffects.clear();
        device->receive(message, &lastEffects);
        std::vector<Bytes> replies;
        for (const Effect& effect : lastEffects) {
            if (effect.kind == Effect::Kind::Reply)
                replies.push_back(effect.bytes);
        }
        return replies;
    }
    // Sends and expects exactly one reply, returned.
    Bytes one(const Bytes& message)
    {
        const std::vector<Bytes> replies = send(message);
        // A wrong count gives a warning and an empty result, so a comparison with an expected
        // message fails instead of going on with one reply out of several.
        if (replies.size() != 1) {
            qWarning("expected one reply to %s, got %d", qPrintable(toHex(message)), int(replies.size()));
            return {};
        }
        return replies.front();
    }
    // Both the reboot and its target mode have to match: a reboot into the other mode gives false.
    bool rebooted(bool toUpdateMode) const
    {
        for (const Effect& effect : lastEffects) {
            if (effect.kind == Effect::Kind::Reboot && effect.updateMode == toUpdateMode)
                return true;
        }
        return false;
    }
    void enterUpdateMode()
    {
        // The device only asks for the reboot; powerOn() here plays the part of the unit coming up
        // again. The name request then collects the confirmation that goes with the first name
        // reply after the entry. It uses send(), not one(), because two replies come back.
        send(updateModeEntry());
        device->powerOn(true);
        send(modelNameRequest());
    }
    // Everything up to the area status of sector `index`; returns that status message.
    Bytes sendSector(const SmallArea& area, std::size_t index)
    {
        one(areaSetting(area.sectors[index]));
        // The last block brings two messages, its own answer and the area status, while an earlier
        // block brings one. If the status does not come, the result is empty. In a sector of one
        // block, the first block is also the last.
        std::vector<Bytes> last;
        for (unsigned n = 1; n <= area.blockCount(index); ++n)
            last = send(dataBlock(n, area.block(index, n)));
        return last.size() == 2 ? last[1] : Bytes();
    }
    void writeArea(const SmallArea& area)
    {
        one(metadata(area.header()));
        for (std::size_t i = 0; i < area.sectors.size(); ++i) {
            sendSector(area, i);
            // A DICE area takes erase and update as two commands, other areas take the combined
            // one. The area checksum is left to the caller, which may want to send a wrong one
            // first.
            if (area.name == "DICE") {
                one(erase(area.sectors[i].number));
                one(update(area.sectors[i].number));
            } else {
                one(eraseAndUpdate(area.sectors[i].number));
            }
        }
    }

private slots:
    // QtTest calls this before each test function and again before each row of a data table, so no
    // row sees the state left by another.
    void init() { makeDevice(); }

    void helperBytesMatchTheWorkedExamples()
    {
        // The count 00 04 matches the four bytes 00 70 01 00. They add up to 0x71, and the
        // checksum 0F brings that to 0x80, whose low seven bits are zero.
        QCOMPARE(toHex(bulk({0x01, 0x00})), QString("F0 43 00 3E 00 04 14 00 70 01 00 0F F7"));
        // Seven bytes travel as eight: first their low seven bits, then one byte with the top
        // bits. Here the first and third bytes have the top bit set, giving 0x40 + 0x10 = 0x50.
        // The four unused places are filled with zeros.
        QCOMPARE(toHex(packed({0x80, 0x01, 0xFF})), QString("00 01 7F 00 00 00 00 50"));
        QCOMPARE(toHex(n16(0x17E)), QString("00 02 7E"));
        // Five groups of seven bits, highest first: 0x20 is 32, and 32 * 128 = 4096.
        QCOMPARE(toHex(n32(4096)), QString("00 00 00 20 00"));
        QCOMPARE(toHex(n8(0xA5)), QString("01 25"));
    }

    void versionReplyListsTheAreas()
    {
        const Bytes expected = defaultVersionReply();
        const Bytes answer = one(versionRequest());
        // A reply without data takes 10 bytes, and each of the three areas adds 8 for its name and
        // 8 for its version: 10 + 3 * 16 = 58.
        QCOMPARE(answer.size(), std::size_t(58));
        QCOMPARE(toHex(answer), toHex(expected));
        QVERIFY(device->violations().empty());
    }

    void modelNameReplyIs26Bytes()
    {
        const Bytes answer = one(modelNameRequest());
        QCOMPARE(toHex(answer), toHex(reply(cat({{0x01, 0x00}, text("VQ44", 16)}))));
        QCOMPARE(answer.size(), std::size_t(26));
    }

    void updateModeEntryRebootsAndConfirmsAfterTheName_data()
    {
        QTest::addColumn<bool>("confirmFirst");
        QTest::newRow("name, then confirmation") << false;
        QTest::newRow("confirmation first") << true;
    }
    void updateModeEntryRebootsAndConfirmsAfterTheName()
    {
        // The device can send the confirmation before or after the name. Both orders are run, and
        // the row's flag picks the index at which each answer is expected.
        QFETCH(bool, confirmFirst);
        DeviceSettings settings;
        settings.confirmBeforeModelName = confirmFirst;
        makeDevice(settings);
        QVERIFY(send(updateModeEntry()).empty());
        QVERIFY(rebooted(true));
        QVERIFY(send(versionRequest()).empty()); // going down: nothing more is answered
        device->powerOn(true);
        QVERIFY(device->inUpdateMode());
        const std::vector<Bytes> answers = send(modelNameRequest());
        QCOMPARE(int(answers.size()), 2);
        const Bytes confirmation = {0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x70, 0x0A, 0x01, 0x00, 0xF7};
        QCOMPARE(toHex(answers[confirmFirst ? 0 : 1]), toHex(confirmation));
        QCOMPARE(answers[confirmFirst ? 1 : 0].size(), std::size_t(26));
        // Later name requests get the name alone.
        QCOMPARE(int(send(modelNameRequest()).size()), 1);
        // The version request sent while the device was going down got no answer, but it does not
        // count as a violation either.
        QVERIFY(device->violations().empty());
    }

    void wholeUpdateWritesFlashAndReportsNewVersions()
    {
        enterUpdateMode();
        SmallArea area;
        // A bulk answer has two count bytes in front of its body, which puts the command code at
        // index 9 and the status at 10. The short replies have them at 7 and 8. The other tests
        // index the answers by these positions.
        QCOMPARE(toHex(one(metadata(area.header()))), toHex(bulk({0x02, 0x00, 0x00})));
        QCOMPARE(toHex(one(areaSetting(area.sectors[0]))), toHex(reply(cat({{0x03, 0x00}, n16(0x17E)}))));
        QCOMPARE(toHex(one(dataBlock(1, area.block(0, 1)))), toHex(bulk(cat({{0x06, 0x00}, n16(1)}))));
        QCOMPARE(toHex(one(dataBlock(2, area.block(0, 2)))), toHex(bulk(cat({{0x06, 0x00}, n16(2)}))));
        // Block 3 holds the remaining 8 of the 40 bytes and completes the sector, so the device
        // checks the sector sum and reports it without being asked.
        const std::vector<Bytes> last = send(dataBlock(3, area.block(0, 3)));
        QCOMPARE(int(last.size()), 2);
        QCOMPARE(toHex(last[0]), toHex(bulk(cat({{0x06, 0x00}, n16(3)}))));
        // The area status comes by itself: 20 bytes, status at 8.
        QCOMPARE(toHex(last[1]),
                 toHex(reply(cat({{0x04, 0x00}, n16(0x17E), n32(40), n8(area.sectors[0].checksum())}))));
        // The 10 bytes of a plain reply, 3 for the sector number, 5 for the length and 2 for the
        // checksum.
        QCOMPARE(last[1].size(), std::size_t(20));
        QCOMPARE(toHex(one(eraseAndUpdate(0x17E))), toHex(reply(cat({{0x07, 0x00}, n16(0x17E)}))));
        QCOMPARE(toHex(sendSector(area, 1)),
                 toHex(reply(cat({{0x04, 0x00}, n16(0x17F), n32(16), n8(area.sectors[1].checksum())}))));
        QCOMPARE(toHex(one(eraseAndUpdate(0x17F))), toHex(reply(cat({{0x07, 0x00}, n16(0x17F)}))));
        // The checksum covers both sectors, so it can only be sent once both are written.
        const Bytes checksumReply = one(checksumNotify(area.areaChecksum()));
        QCOMPARE(toHex(checksumReply), toHex(reply({0x09, 0x00})));
        QCOMPARE(checksumReply.size(), std::size_t(10));
        // The message argument can be evaluated even when the check holds, so the first violation
        // is read only if there is one.
        QVERIFY2(device->violations().empty(),
                 device->violations().empty() ? "" : device->violations()[0].c_str());
        QCOMPARE(int(device->flash().size()), 2);
        QVERIFY(device->flash().at(0x17E) == area.sectors[0].data);
        QVERIFY(device->flash().at(0x17F) == area.sectors[1].data);

        // The restart gets no reply, only a reboot into normal mode. After power-on the new
        // version stands in MAIN's old place in the list, and the other two entries are as before.
        QVERIFY(send(restart()).empty());
        QVERIFY(rebooted(false));
        device->powerOn(false);
        const Bytes versions = one(versionRequest());
        QCOMPARE(toHex(versions), toHex(reply(cat({{0x02, 0x00},
                                                   text("BOOT", 8),
                                                   text("V1.00", 8),
                                                   text("MAIN", 8),
                                                   text("V1.50", 8),
                                                   text("DICE", 8),
                                                   text("V1.00", 8)}))));
    }

    void diceAreaIsErasedThenUpdated()
    {
        enterUpdateMode();
        SmallArea area;
        area.name = "DICE";
        area.version = "V2.01";
        one(metadata(area.header()));
        // The data has to be complete and verified before the erase. The update then writes the
        // blocks already received, with nothing sent again in between.
        sendSector(area, 0);
        const Bytes erased = one(erase(0x17E));
        QCOMPARE(toHex(erased), toHex(reply(cat({{0x05, 0x00}, n16(0x17E)}))));
        QVERIFY(device->flash().count(0x17E) == 0);
        // Code 06 in a short reply answers the update; in a bulk message the same code answers a
        // data block.
        QCOMPARE(toHex(one(update(0x17E))), toHex(reply(cat({{0x06, 0x00}, n16(0x17E)}))));
        QVERIFY(device->flash().at(0x17E) == area.sectors[0].data);
        QVERIFY(device->violations().empty());
    }

    void unknownAreaNameIsAddedToTheVersions()
    {
        enterUpdateMode();
        SmallArea area;
        area.name = "FPGA";
        area.version = "V3.00";
        writeArea(area);
        QCOMPARE(one(checksumNotify(area.areaChecksum()))[8], std::uint8_t(0));
        send(restart());
        device->powerOn(false);
        // A name that is not in the list is added at its end, as the fourth entry after the three
        // the device starts with.
        QCOMPARE(int(device->reportedVersions().size()), 4);
        QCOMPARE(device->reportedVersions()[3].name, std::string("FPGA"));
        QCOMPARE(device->reportedVersions()[3].version, std::string("V3.00"));
    }

    void compoundMetadataCarriesEveryArea()
    {
        enterUpdateMode();
        SmallArea first;
        SmallArea second;
        second.name = "DICE";
        second.sectors = {{0x20, pattern(16, 9)}};
        // Each header is packed by itself, so each starts on a new group of eight bytes instead of
        // running on from the one before.
        const Bytes compound = bulk(cat({{0x03}, packed(first.header()), packed(second.header())}));
        QCOMPARE(toHex(one(compound)), toHex(bulk({0x04, 0x00})));
        // After the compound message an area still sends its own metadata. The second area is
        // accepted here although the first has not been sent, so the announced order does not
        // bind.
        QCOMPARE(one(metadata(second.header()))[10], std::uint8_t(0));
        // An area that the compound metadata did not announce is refused.
        SmallArea stranger;
        stranger.name = "BOOT";
        QVERIFY(one(metadata(stranger.header()))[10] != 0);
        QCOMPARE(int(device->violations().size()), 1);
    }

    // Each row: the steps before (in update mode), the message, the status position; the device must
    // answer with a non-zero status there and log a violation.
    void strictChecksFail_data()
    {
        QTest::addColumn<int>("prefix");
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<int>("statusAt");
        // The messages below are built from this area, while strictChecksFail() sets up the device
        // from another SmallArea. Both must keep the same defaults, or a row could fail a
        // different check from the one it names.
        SmallArea area;
        const Bytes header = area.header();
        // The checksum is the last byte before F7. Flipping its lowest bit keeps it within seven
        // bits, so the byte-range check does not get in first.
        Bytes badChecksum = metadata(header);
        badChecksum[badChecksum.size() - 2] ^= 0x01;
        Bytes badCount = metadata(header);
        badCount[5] ^= 0x01;
        Bytes deviceNumber = areaSetting(area.sectors[0]);
        deviceNumber[2] = 0x31;
        // Index 9 is the middle byte of the sector number, 02 in 0x17E. With the top bit set it
        // becomes 82, which is not allowed inside a message.
        Bytes highByte = areaSetting(area.sectors[0]);
        highByte[9] = 0x82;
        Bytes otherModel = metadata(areaHeader("MAIN", "V1.50", 16, area.sectors, "VQ88"));
        // Only the size in the header is off. metadata() and bulk() frame the changed header anew,
        // so the count and checksum around it are right and the header check is what fails.
        Bytes wrongSize = header;
        wrongSize[0] = static_cast<std::uint8_t>(wrongSize[0] + 16);
        // The added zero makes the sector 41 bytes long but adds nothing to a byte sum, which
        // leaves the length as the difference.
        Sector wrongLength = area.sectors[0];
        wrongLength.data.push_back(0);
        Sector unknownSector{0x55, area.sectors[0].data};
        const Bytes wrongChecksum =
            request(cat({{0x03}, n16(0x17E), n32(40), n8(area.sectors[0].checksum() ^ 1)}));
        Bytes shortBlock = area.block(0, 1);
        shortBlock.resize(14); // 16 packed bytes where a full block takes 24
        // The checksum is given as one byte where n8() writes two, so the body ends one byte
        // early.
        const Bytes longBlockCount = request(cat({{0x03}, n16(0x17E), n32(40), {0x00}}));
        // Index 27 is reached by 9 bytes before the body, 1 for the code, 3 for the block number,
        // 8 for the first packed group and 6 into the second group, whose only data byte is its
        // first.
        Bytes badPadding = dataBlock(3, area.block(0, 3));
        // Block 3 holds 8 bytes: the 14th packed data byte is padding and must stay zero.
        badPadding[9 + 1 + 3 + 8 + 6] = 0x01;
        // Framing the changed body again gives the checksum that now fits. Without it the message
        // would be refused for its checksum before the padding mattered.
        badPadding[badPadding.size() - 2] =
            bulk(Bytes(badPadding.begin() + 9, badPadding.end() - 2))[badPadding.size() - 2];

        // prefix: 0 normal mode, 1 update mode, 2 after metadata, 3 after the first sector's setting,
        // 4 after all blocks of the first sector, 5 after its first two blocks, 6 after it was written
        QTest::newRow("bulk checksum wrong") << 1 << badChecksum << 10;
        QTest::newRow("bulk count wrong") << 1 << badCount << 10;
        QTest::newRow("device number not 0") << 2 << deviceNumber << 8;
        QTest::newRow("byte above 7F") << 2 << highByte << 8;
        QTest::newRow("metadata for another model") << 1 << otherModel << 10;
        QTest::newRow("metadata header size wrong") << 1 << metadata(wrongSize) << 10;
        // Eight packed bytes are one whole group, so what is left still unpacks evenly but is
        // shorter than the header says.
        const Bytes packedHeader = packed(header);
        const Bytes cutShort(packedHeader.begin(), packedHeader.end() - 8);
        QTest::newRow("metadata cut short") << 1 << bulk(cat({{0x01}, cutShort})) << 10;
        QTest::newRow("area setting before metadata") << 1 << areaSetting(area.sectors[0]) << 8;
        QTest::newRow("area setting, sector not listed") << 2 << areaSetting(unknownSector) << 8;
        QTest::newRow("area setting, length differs") << 2 << areaSetting(wrongLength) << 8;
        QTest::newRow("area setting, checksum differs") << 2 << wrongChecksum << 8;
        QTest::newRow("area setting, body too short") << 2 << longBlockCount << 8;
        QTest::newRow("block before area setting") << 2 << dataBlock(1, area.block(0, 1)) << 10;
        QTest::newRow("block 2 first") << 3 << dataBlock(2, area.block(0, 2)) << 10;
        QTest::newRow("block numbered 0") << 3 << dataBlock(0, area.block(0, 1)) << 10;
        QTest::newRow("block one packed group short") << 3 << dataBlock(1, shortBlock) << 10;
        QTest::newRow("block after the last") << 4 << dataBlock(4, area.block(0, 3)) << 10;
        QTest::newRow("erase-and-update of another sector") << 4 << eraseAndUpdate(0x17F) << 8;
        QTest::newRow("erase-and-update before the data") << 3 << eraseAndUpdate(0x17E) << 8;
        QTest::newRow("separate erase in a main area") << 4 << erase(0x17E) << 8;
        QTest::newRow("update without erase") << 4 << update(0x17E) << 8;
        QTest::newRow("checksum before the sectors are written")
            << 4 << checksumNotify(area.areaChecksum()) << 8;
        QTest::newRow("metadata in normal mode") << 0 << metadata(header) << 10;
        QTest::newRow("block in normal mode") << 0 << dataBlock(1, area.block(0, 1)) << 10;
        // The checksum command has to come as a change message; here a well-formed body is sent as
        // a request.
        QTest::newRow("checksum notify sent as a request") << 2 << request(cat({{0x08, 0x00}, n8(0)})) << 8;
        // The mode answer has one more byte between its code and the status, as in the
        // confirmation's 0A 01 00, so the status is at index 9.
        QTest::newRow("mode request with code 03") << 0 << request({0x0A, 0x03}) << 9;
        QTest::newRow("version request with a body") << 0 << request({0x02, 0x00}) << 8;
        // Two blocks go before, so block 3 is the one the device expects and its number cannot be
        // the reason for the refusal.
        QTest::newRow("packing padding not zero") << 5 << badPadding << 10;
        QTest::newRow("checksum notify not led by 00") << 2 << change(cat({{0x08, 0x01}, n8(0)})) << 8;
        QTest::newRow("setting of another sector before the verified one is written")
            << 4 << areaSetting(area.sectors[1]) << 8;
        QTest::newRow("compound metadata with a bad header")
            << 1 << bulk(cat({{0x03}, packed(wrongSize)})) << 10;
        QTest::newRow("compound metadata for another model")
            << 1 << bulk(cat({{0x03}, packed(areaHeader("MAIN", "V1.50", 16, area.sectors, "VQ88"))})) << 10;
        QTest::newRow("next metadata while the area waits for its checksum") << 6 << metadata(header) << 10;
        QTest::newRow("erase-and-update twice") << 6 << eraseAndUpdate(0x17E) << 8;
    }
    void strictChecksFail()
    {
        QFETCH(int, prefix);
        QFETCH(Bytes, message);
        QFETCH(int, statusAt);
        SmallArea area;
        // The prefixes build on each other, each adding one step to those below it. The exception
        // is 5, which stops after two blocks, while 4 and 6 send all three.
        if (prefix >= 1)
            enterUpdateMode();
        if (prefix >= 2)
            QCOMPARE(one(metadata(area.header()))[10], std::uint8_t(0));
        if (prefix >= 3)
            QCOMPARE(one(areaSetting(area.sectors[0]))[8], std::uint8_t(0));
        if (prefix >= 4) {
            for (unsigned n = 1; n <= (prefix == 5 ? 2u : 3u); ++n)
                send(dataBlock(n, area.block(0, n)));
        }
        if (prefix == 6)
            QCOMPARE(one(eraseAndUpdate(0x17E))[8], std::uint8_t(0));
        // With nothing logged by the preparation, the single violation counted at the end belongs
        // to the message under test.
        QVERIFY(device->violations().empty());
        const Bytes answer = one(message);
        QVERIFY2(int(answer.size()) > statusAt, qPrintable(toHex(answer)));
        QVERIFY2(answer[statusAt] != 0, qPrintable(toHex(answer)));
        QCOMPARE(int(device->violations().size()), 1);
    }

    void wrongSectorChecksumFailsTheAreaStatus()
    {
        enterUpdateMode();
        SmallArea area;
        one(metadata(area.header()));
        one(areaSetting(area.sectors[0]));
        send(dataBlock(1, area.block(0, 1)));
        Bytes changed = area.block(0, 2);
        changed[0] ^= 0x01; // the block itself is well-formed; only the sector sum is off
        QCOMPARE(one(dataBlock(2, changed))[10], std::uint8_t(0));
        const std::vector<Bytes> last = send(dataBlock(3, area.block(0, 3)));
        QCOMPARE(int(last.size()), 2);
        QVERIFY(last[1][8] != 0);
        // The sector was not verified, so it cannot be written; sent again, it passes.
        QVERIFY(one(eraseAndUpdate(0x17E))[8] != 0);
        // Sending again starts from the area setting; the metadata stays in force and is not
        // repeated.
        QCOMPARE(sendSector(area, 0)[8], std::uint8_t(0));
        QCOMPARE(one(eraseAndUpdate(0x17E))[8], std::uint8_t(0));
    }

    void wrongAreaChecksumIsRefused()
    {
        enterUpdateMode();
        SmallArea area;
        writeArea(area);
        // The remainder keeps the wrong value within a byte: 255 + 1 becomes 0. A refused checksum
        // leaves the area waiting, so the right one passes without any sector being written again.
        QVERIFY(one(checksumNotify((area.areaChecksum() + 1) % 256))[8] != 0);
        QCOMPARE(one(checksumNotify(area.areaChecksum()))[8], std::uint8_t(0));
    }

    void strayBytesAndUnknownCommandsAreViolations()
    {
        QVERIFY(send(request({0x0B})).empty()); // no reply form for an unknown command
        QCOMPARE(int(device->violations().size()), 1);
        QVERIFY(send({0xF0, 0x41, 0x30, 0xF7}).empty());
        QCOMPARE(int(device->violations().size()), 2);
    }

    void faultsChangeTheAnswer_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("replies");
        QTest::addColumn<bool>("statusZero");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("extraDelayMs");
        QTest::newRow("fail") << int(Fault::Kind::FailStatus) << 1 << false << 58 << 0;
        // With no answer the loop over the answers does not run, so the status and length in this
        // row are not looked at.
        QTest::newRow("no reply") << int(Fault::Kind::NoReply) << 0 << true << 0 << 0;
        QTest::newRow("delay") << int(Fault::Kind::Delay) << 1 << true << 58 << 700;
        QTest::newRow("duplicate") << int(Fault::Kind::Duplicate) << 2 << true << 58 << 0;
        QTest::newRow("truncate") << int(Fault::Kind::Truncate) << 1 << true << 57 << 0;
        QTest::newRow("corrupt") << int(Fault::Kind::Corrupt) << 1 << false << 58 << 0;
        // The previous answer was also a version reply, so both messages are 58 bytes long with
        // status zero.
        QTest::newRow("stray: the previous answer first") << int(Fault::Kind::Stray) << 2 << true << 58 << 0;
    }
    void faultsChangeTheAnswer()
    {
        QFETCH(int, kind);
        QFETCH(int, replies);
        QFETCH(bool, statusZero);
        QFETCH(int, length);
        QFETCH(int, extraDelayMs);
        DeviceSettings settings;
        Fault fault;
        fault.kind = static_cast<Fault::Kind>(kind);
        fault.command = DeviceCommand::VersionNumber;
        // The fault hits the second version request. The first and third must come through
        // unchanged, which shows that it neither starts early nor lasts.
        fault.occurrence = 2;
        fault.delayMs = 700;
        settings.faults = {fault};
        makeDevice(settings);
        QCOMPARE(one(versionRequest()).size(), std::size_t(58)); // the first is untouched
        const std::vector<Bytes> answers = send(versionRequest());
        QCOMPARE(int(answers.size()), replies);
        for (const Bytes& answer : answers) {
            if (length != 58 && kind == int(Fault::Kind::FailStatus))
                continue;
            // A failed version answer has no versions behind its status, so 10 bytes are expected
            // whatever the length column says.
            QCOMPARE(int(answer.size()), kind == int(Fault::Kind::FailStatus) ? 10 : length);
            QCOMPARE(answer[8] == 0, statusZero);
        }
        for (const Effect& effect : lastEffects)
            QCOMPARE(effect.delayMs, extraDelayMs);
        QCOMPARE(one(versionRequest()).size(), std::size_t(58)); // the third is untouched again
    }

    void failedBlockIsTakenWhenSentAgain()
    {
        DeviceSettings settings;
        // The numbers say from which data block message the fault starts, for how many it lasts,
        // and its delay. Messages 2 and 3 fail, so block 2 passes at the third try, which is the
        // fourth block message. Refusals set by a fault are not violations.
        settings.faults = {{Fault::Kind::FailStatus, DeviceCommand::DataBlock, 2, 2, 0}};
        makeDevice(settings);
        enterUpdateMode();
        SmallArea area;
        one(metadata(area.header()));
        one(areaSetting(area.sectors[0]));
        QCOMPARE(one(dataBlock(1, area.block(0, 1)))[10], std::uint8_t(0));
        QVERIFY(one(dataBlock(2, area.block(0, 2)))[10] != 0);
        QVERIFY(one(dataBlock(2, area.block(0, 2)))[10] != 0);
        QCOMPARE(one(dataBlock(2, area.block(0, 2)))[10], std::uint8_t(0));
        QCOMPARE(int(send(dataBlock(3, area.block(0, 3))).size()), 2);
        QVERIFY(device->violations().empty());
    }

    void unplugFaultDetachesInsteadOfAnswering()
    {
        DeviceSettings settings;
        settings.faults = {{Fault::Kind::Unplug, DeviceCommand::ModelName, 1, 1, 0}};
        makeDevice(settings);
        QVERIFY(send(modelNameRequest()).empty());
        QCOMPARE(int(lastEffects.size()), 1);
        QVERIFY(lastEffects[0].kind == Effect::Kind::Unplug);
    }

    void areaStatusFaults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("messages");
        QTest::newRow("failure status") << int(Fault::Kind::FailStatus) << 2;
        QTest::newRow("not sent") << int(Fault::Kind::NoReply) << 1;
    }
    void areaStatusFaults()
    {
        QFETCH(int, kind);
        QFETCH(int, messages);
        DeviceSettings settings;
        // Only the first area status is affected, so the one after the sector is sent again comes
        // through normally.
        settings.faults = {{static_cast<Fault::Kind>(kind), DeviceCommand::AreaStatus, 1, 1, 0}};
        makeDevice(settings);
        enterUpdateMode();
        SmallArea area;
        one(metadata(area.header()));
        one(areaSetting(area.sectors[0]));
        send(dataBlock(1, area.block(0, 1)));
        send(dataBlock(2, area.block(0, 2)));
        const std::vector<Bytes> last = send(dataBlock(3, area.block(0, 3)));
        QCOMPARE(int(last.size()), messages);
        if (messages == 2)
            QVERIFY(last[1][8] != 0);
        // The sector counts as unverified: writing it is refused until it is sent again.
        QVERIFY(one(eraseAndUpdate(0x17E))[8] != 0);
        QCOMPARE(sendSector(area, 0)[8], std::uint8_t(0));
        QCOMPARE(one(eraseAndUpdate(0x17E))[8], std::uint8_t(0));
    }

    void eraseAndWriteTimesDelayTheAnswer()
    {
        DeviceSettings settings;
        settings.timing.replyLatencyMs = 3;
        settings.timing.eraseMs = 150;
        settings.timing.writeMs = 250;
        makeDevice(settings);
        enterUpdateMode();
        SmallArea area;
        one(metadata(area.header()));
        sendSector(area, 0);
        one(eraseAndUpdate(0x17E));
        // The combined command waits for both steps on top of the reply latency: 403 ms. The
        // effect belongs to the erase-and-update because that was the last message sent.
        QCOMPARE(lastEffects[0].delayMs, 3 + 150 + 250);
    }
};

QTEST_GUILESS_MAIN(DeviceModelTest)
#include "tst_devicemodel.moc"
