// The virtual device's state file: created from the settings, loaded at start, saved as the flash,
// the versions and the mode change, and refused when damaged; and the unit that powers on in
// update mode.
#include "hostside.h"
#include "protocolbytes.h"
#include "testtimings.h"
#include "tracelines.h"
#include "virtualdevice.h"

#include <QtTest>

using namespace testbytes;
using testhost::Host;
using testtrace::traceHas;
using vdev::AreaVersion;
using vdev::ChunkMode;
using vdev::DeviceSettings;
using vdev::DeviceState;
using vdev::VirtualDriverRegistration;

namespace {

const int kWaitMs =
    TestTimings::hangBoundMs(20000); // only a guard against a hung device, never a speed check

// Counts attaches in either mode from the start of the trace, including the one made when the
// device is registered.
int attachCount(const vdev::VirtualDevice& device)
{
    int count = 0;
    for (const std::string& line : device.trace())
        count += line.find("# attach") != std::string::npos ? 1 : 0;
    return count;
}

// Joins each entry as name:version so that a failed comparison can be read. An empty version
// leaves the colon at the end, as in "DICE:".
QStringList versionTexts(const std::vector<AreaVersion>& versions)
{
    QStringList texts;
    for (const AreaVersion& entry : versions)
        texts << QString::fromStdString(entry.name + ":" + entry.version);
    return texts;
}

// One sector of 40 bytes in blocks of 16, of an area named MAIN at V1.50.
const std::vector<Sector> kSectors{{0x50, pattern(40, 3)}};
constexpr std::uint32_t kBlockSize = 16;

// Numbers run from 1 to 3: blocks 1 and 2 hold 16 bytes, and block 3 begins at 32 and is cut at
// 40, leaving 8.
Bytes block(unsigned number)
{
    const Bytes& data = kSectors[0].data;
    const std::size_t begin = (number - 1) * kBlockSize;
    const std::size_t end = std::min<std::size_t>(data.size(), begin + kBlockSize);
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(begin),
                 data.begin() + static_cast<std::ptrdiff_t>(end));
}

// The value that brings the byte sum to a multiple of 256: a sum of 100 gives 156. The outer
// remainder makes it 0, not 256, when the sum is such a multiple already.
unsigned areaChecksum()
{
    unsigned sum = 0;
    for (std::uint8_t byte : kSectors[0].data)
        sum += byte;
    return (256 - sum % 256) % 256;
}

DeviceSettings withState(const QString& path)
{
    DeviceSettings settings;
    // exchange() counts receiver events as messages, which works only if each message arrives in
    // one piece.
    settings.chunking = ChunkMode::WholeMessages;
    settings.timing.rebootMs = 20;
    // Setting the path reads nothing yet; the tests call loadState() before they make the device.
    settings.statePath = path.toStdString();
    return settings;
}

// A file that cannot be opened gives the same empty result as a file with nothing in it.
QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class DeviceStateTest : public QObject
{
    Q_OBJECT

private:
    // One folder serves the whole run, so files stay from test to test. Tests that need a file of
    // their own use a different name, with the row's tag in it where each row must start afresh.
    QTemporaryDir directory;

    QString path(const QString& name) const { return directory.filePath(name); }

    // Sends one message and waits until the host has received `replies` more messages.
    bool exchange(Host& host, const Bytes& message, std::size_t replies)
    {
        // The count is taken before sending. Taken afterwards it could already include a quick
        // reply, and the wait would then be for one message more than will come.
        const std::size_t before = host.receiver.snapshot().size();
        host.send(message);
        return host.receiver.waitFor([&](const auto& events) { return events.size() >= before + replies; });
    }

    // Reads the file anew at each call, so calls between two steps of an update show what the
    // device has saved so far. A failed read is reported as a warning, not as a test failure.
    DeviceState savedState(const QString& file)
    {
        DeviceState state;
        std::string error;
        if (!vdev::readDeviceState(file.toStdString(), &state, &error))
            qWarning("%s", error.c_str());
        return state;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(directory.isValid());
        // COM is set up once for the thread that runs the tests. S_OK means this call did it; an
        // earlier initialization would give S_FALSE. cleanupTestCase() makes the matching call.
        QCOMPARE(CoInitialize(nullptr), S_OK);
    }
    void cleanupTestCase() { CoUninitialize(); }

    void newStateFileComesFromTheSettings_data()
    {
        QTest::addColumn<bool>("startInUpdateMode");
        QTest::addColumn<QString>("attachLine");
        QTest::newRow("normal") << false << "# attach (normal mode)";
        QTest::newRow("update") << true << "# attach (update mode)";
    }
    void newStateFileComesFromTheSettings()
    {
        QFETCH(bool, startInUpdateMode);
        QFETCH(QString, attachLine);
        const QString file = path(QStringLiteral("new-%1.state").arg(QTest::currentDataTag()));
        DeviceSettings settings = withState(file);
        settings.startInUpdateMode = startInUpdateMode;
        settings.versions = {{"BOOT", "V1.00"}, {"MAIN", "V1.05"}};
        std::string error;
        QVERIFY2(settings.loadState(&error), error.c_str());

        // Read before any device exists, so it is loadState() itself that writes the new file.
        const DeviceState saved = savedState(file);
        QCOMPARE(saved.updateMode, startInUpdateMode);
        QCOMPARE(versionTexts(saved.versions), QStringList({"BOOT:V1.00", "MAIN:V1.05"}));
        QVERIFY(saved.flash.empty());

        // The registration comes before the host, which needs the device to be there to open it.
        // Being declared first, it is also destroyed last, after the host has gone.
        VirtualDriverRegistration registration(settings);
        QCOMPARE(registration.device().inUpdateMode(), startInUpdateMode);
        QVERIFY(traceHas(registration.device(), attachLine.toStdString()));
        // The version request is answered in both modes, with the versions the unit keeps.
        Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        QVERIFY(exchange(host, versionRequest(), 1));
        const Bytes expected =
            reply(cat({{0x02, 0x00}, text("BOOT", 8), text("V1.00", 8), text("MAIN", 8), text("V1.05", 8)}));
        QVERIFY(host.receiver.snapshot()[0].data == expected);
    }

    void existingStateFileWinsOverTheSettings_data()
    {
        QTest::addColumn<bool>("savedUpdateMode");
        QTest::addColumn<bool>("startInUpdateMode");
        QTest::newRow("saved normal, start in update mode") << false << true;
        QTest::newRow("saved update, start in normal mode") << true << false;
    }
    void existingStateFileWinsOverTheSettings()
    {
        QFETCH(bool, savedUpdateMode);
        QFETCH(bool, startInUpdateMode);
        const QString file = path(QStringLiteral("kept-%1.state").arg(QTest::currentDataTag()));
        DeviceState kept;
        kept.updateMode = savedUpdateMode;
        kept.versions = {{"MAIN", "V1.50"}, {"DICE", ""}};
        // Sector number 300 does not fit in one byte, and the bytes 00 and FF are the two ends of
        // the range.
        kept.flash = {{7, pattern(33, 7)}, {300, Bytes{0x00, 0xFF}}};
        std::string error;
        QVERIFY2(vdev::writeDeviceState(file.toStdString(), kept, &error), error.c_str());

        DeviceSettings settings = withState(file);
        // Each row asks for the opposite of the saved mode, so a device that followed the settings
        // instead of the file would fail.
        settings.startInUpdateMode = startInUpdateMode;
        QVERIFY2(settings.loadState(&error), error.c_str());
        VirtualDriverRegistration registration(settings);
        QCOMPARE(registration.device().inUpdateMode(), savedUpdateMode);
        QCOMPARE(versionTexts(registration.device().reportedVersions()),
                 QStringList({"MAIN:V1.50", "DICE:"}));
        QVERIFY(registration.device().flash() == kept.flash);
    }

    void updateIsSavedAsItHappens()
    {
        const QString file = path(QStringLiteral("update.state"));
        DeviceSettings settings = withState(file);
        std::string error;
        QVERIFY2(settings.loadState(&error), error.c_str());
        {
            VirtualDriverRegistration registration(settings);
            vdev::VirtualDevice& device = registration.device();
            Host host;
            QVERIFY(host.create());
            QVERIFY(host.open());
            // The entry gets no reply to wait for, so the test watches the trace for the device
            // coming back. By then the new mode must already be in the file.
            host.send(updateModeEntry());
            QTRY_VERIFY_WITH_TIMEOUT(traceHas(device, "# attach (update mode)"), kWaitMs);
            QVERIFY(savedState(file).updateMode);

            // The reboot took the device away, so the host has to open it again before it can go
            // on.
            QVERIFY(host.open());
            QVERIFY(exchange(host, modelNameRequest(), 2)); // the name and the entry's confirmation
            QVERIFY(exchange(host, metadata(areaHeader("MAIN", "V1.50", kBlockSize, kSectors)), 1));
            QVERIFY(exchange(host, areaSetting(kSectors[0]), 1));
            QVERIFY(exchange(host, dataBlock(1, block(1)), 1));
            QVERIFY(exchange(host, dataBlock(2, block(2)), 1));
            QVERIFY(exchange(host, dataBlock(3, block(3)), 2)); // the last one's answer and the area status
            // The blocks are received and verified, but nothing reaches the flash until the
            // erase-and-update.
            QVERIFY(savedState(file).flash.empty());
            QVERIFY(exchange(host, eraseAndUpdate(kSectors[0].number), 1));
            const DeviceState written = savedState(file);
            QVERIFY(written.flash == device.flash());
            QVERIFY(written.flash.at(int(kSectors[0].number)) == kSectors[0].data);
            // MAIN keeps its old version although its only sector is written. The new one takes
            // effect with the accepted area checksum, as the next check shows.
            QCOMPARE(versionTexts(written.versions), QStringList({"BOOT:V1.00", "MAIN:V1.05", "DICE:V1.00"}));

            QVERIFY(exchange(host, checksumNotify(areaChecksum()), 1));
            QCOMPARE(versionTexts(savedState(file).versions),
                     QStringList({"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"}));
            QVERIFY(savedState(file).updateMode);
            QVERIFY(device.violations().empty());

            host.send(restart());
            QTRY_VERIFY_WITH_TIMEOUT(attachCount(device) == 3, kWaitMs); // at start, update mode, normal mode
            // The reboot into normal mode is saved too, so the file no longer says update mode
            // once the third attach is in the trace.
            QVERIFY(!savedState(file).updateMode);
        }
        // Only the state file is left: every write went through a temporary file that was renamed.
        QCOMPARE(QDir(directory.path()).entryList({"update.state*"}, QDir::Files),
                 QStringList({"update.state"}));

        // The next run starts where this one ended.
        DeviceSettings next = withState(file);
        QVERIFY2(next.loadState(&error), error.c_str());
        VirtualDriverRegistration registration(next);
        QVERIFY(!registration.device().inUpdateMode());
        QCOMPARE(versionTexts(registration.device().reportedVersions()),
                 QStringList({"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"}));
        QVERIFY(registration.device().flash().at(int(kSectors[0].number)) == kSectors[0].data);
    }

    void plugPowersOnInTheKeptMode()
    {
        DeviceSettings settings;
        settings.startInUpdateMode = true;
        VirtualDriverRegistration registration(settings);
        vdev::VirtualDevice& device = registration.device();
        QVERIFY(device.inUpdateMode());
        // No state file is involved: the device itself keeps its mode while it is unplugged.
        device.unplug();
        device.plug();
        QVERIFY(device.attached());
        QVERIFY(device.inUpdateMode());
        const std::vector<std::string> lines = device.trace();
        QVERIFY(QByteArray::fromStdString(lines.back()).endsWith("# attach (update mode)"));
    }

    void stateSurvivesAWriteAndARead_data()
    {
        QTest::addColumn<bool>("updateMode");
        QTest::addColumn<QStringList>("versions");
        QTest::addColumn<int>("sectorBytes");
        // The count -1 stands for no sector at all, which differs from 0, a sector that is present
        // but has no bytes.
        QTest::newRow("nothing at all") << false << QStringList() << -1;
        QTest::newRow("empty version, empty sector") << true << QStringList({"MAIN:"}) << 0;
        QTest::newRow("full fields, a sector of 4096") << false << QStringList({"ABCDEFGH:V1234567"}) << 4096;
    }
    void stateSurvivesAWriteAndARead()
    {
        QFETCH(bool, updateMode);
        QFETCH(QStringList, versions);
        QFETCH(int, sectorBytes);
        DeviceState state;
        state.updateMode = updateMode;
        // Splits at the first colon, so "MAIN:" gives the name MAIN and an empty version.
        for (const QString& entry : versions)
            state.versions.push_back(
                {entry.section(':', 0, 0).toStdString(), entry.section(':', 1).toStdString()});
        // 65535 is the highest sector number the file takes; 65536 is among the lines refused as
        // damage.
        if (sectorBytes >= 0)
            state.flash[65535] = pattern(std::size_t(sectorBytes), 9);
        const std::string file = path(QStringLiteral("round.state")).toStdString();
        std::string error;
        QVERIFY2(vdev::writeDeviceState(file, state, &error), error.c_str());
        DeviceState read;
        // Old content in the target shows that reading replaces the versions and does not add to
        // them.
        read.versions = {{"LEFT", "OVER"}};
        QVERIFY2(vdev::readDeviceState(file, &read, &error), error.c_str());
        QCOMPARE(read.updateMode, updateMode);
        QCOMPARE(versionTexts(read.versions), versions);
        QVERIFY(read.flash == state.flash);
    }

    void damagedStateFileIsRefused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("reason");
        const QByteArray head("# VQ-N virtual device state\nmode=normal\narea=MAIN:V1.05\n");
        QTest::newRow("empty") << QByteArray() << "cut short (no end line)";
        QTest::newRow("cut short") << head + "sector=80:00112233\n"
                                   << "cut short (no end line)";
        // The file lacks its end line as well, but the bad line is met first and is the one
        // reported.
        QTest::newRow("cut inside a sector") << head + "sector=80:0011223"
                                             << "line 4: bad sector";
        QTest::newRow("no mode") << QByteArray("area=MAIN:V1.05\nend\n") << "no mode line";
        QTest::newRow("two modes") << head + "mode=update\nend\n"
                                   << "line 4: a second mode";
        QTest::newRow("bad mode") << QByteArray("mode=sleeping\nend\n") << "line 1: bad mode \"sleeping\"";
        QTest::newRow("area without version") << head + "area=DICE\nend\n"
                                              << "line 4: bad area \"DICE\"";
        // BOOTLOADER has 10 characters, and a name has room for 8.
        QTest::newRow("area name too long") << head + "area=BOOTLOADER:V1.00\nend\n"
                                            << "line 4: bad area";
        QTest::newRow("not hex") << head + "sector=80:00G1\nend\n"
                                 << "line 4: bad sector";
        QTest::newRow("sector number too big") << head + "sector=65536:00\nend\n"
                                               << "line 4: bad sector";
        QTest::newRow("sector number missing") << head + "sector=:00\nend\n"
                                               << "line 4: bad sector";
        QTest::newRow("sector twice") << head + "sector=80:00\nsector=80:01\nend\n"
                                      << "line 5: sector 80 a second time";
        QTest::newRow("unknown key") << head + "colour=blue\nend\n"
                                     << "line 4: unknown key \"colour\"";
        QTest::newRow("no key") << head + "hello\nend\n"
                                << "line 4: expected key=value";
        QTest::newRow("after the end") << head + "end\nsector=80:00\n"
                                       << "line 5: text after the end line";
    }
    void damagedStateFileIsRefused()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, reason);
        const QString file = path(QStringLiteral("damaged.state"));
        {
            // The block closes the file, which writes out the text before loadState() reads it.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(text);
        }
        DeviceSettings settings = withState(file);
        std::string error;
        QVERIFY(!settings.loadState(&error));
        const QString message = QString::fromStdString(error);
        // Only the start of the message is compared, so a row may give just the beginning of its
        // reason.
        QVERIFY2(message.startsWith("state file " + file + ": " + reason), qPrintable(message));
        QVERIFY(!message.contains('\n'));
        // After a refusal the settings hold no restored state, not even the part read before the
        // bad line.
        QVERIFY(settings.restored == nullptr);
        QCOMPARE(fileText(file), text); // left for the user to look at
    }

    void unwritableStateFileIsRefused()
    {
        // A missing file alone is no error, since it would be created from the settings. Here the
        // folder is missing too, so it is the writing that fails.
        DeviceSettings settings = withState(path(QStringLiteral("no-such-folder/device.state")));
        std::string error;
        QVERIFY(!settings.loadState(&error));
        QVERIFY2(QString::fromStdString(error).startsWith(
                     "cannot write the state file " + path(QStringLiteral("no-such-folder/device.state"))),
                 error.c_str());
    }
};

// The tests need an event loop but no windows. The moc file is included below because the class
// with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(DeviceStateTest)
#include "tst_devicestate.moc"
