// An update cut off by the device going away, then a second run of the real vqn-update on the
// same device (its state kept in a file): what each run prints and how it ends, what the device
// reports on the second run, and whether its flash then holds the update data sector by sector.
// At the program's own times: each pair of runs takes one to two minutes.
#include "updatefile.h"
#include "virtualdevice.h"
#include "vqnupdaterunner.h"

#include <QtTest>

namespace {

const QByteArray kUpdateFailed(
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.\n");
const QByteArray kOlderRows("Boot: V1.00\nMain: V1.05 -> V1.50\nSub: V1.00\n");
const QByteArray kLatestRows("Boot: V1.00\nMain: V1.50\nSub: V1.00\n");
const QByteArray kLatestInstalled("The latest firmware is already installed.\n");

// The compiled-in update data, sector number -> bytes.
std::map<int, vdev::Bytes> updateDataSectors()
{
    std::map<int, vdev::Bytes> sectors;
    UpdateFile file;
    if (!file.load(QStringLiteral(":/VQ-N_Z150.udf")))
        return sectors;
    for (const UFAreaData* area : file.fileData.areas) {
        for (const UFSector* sector : area->sectors)
            sectors[sector->sectorNumber] = vdev::Bytes(sector->data.begin(), sector->data.end());
    }
    return sectors;
}

QStringList differingSectors(const std::map<int, vdev::Bytes>& flash,
                             const std::map<int, vdev::Bytes>& expected)
{
    QStringList differing;
    for (const auto& sector : expected) {
        const auto found = flash.find(sector.first);
        if (found == flash.end())
            differing << QStringLiteral("%1 missing").arg(sector.first);
        else if (found->second != sector.second)
            differing << QStringLiteral("%1 differs").arg(sector.first);
    }
    for (const auto& sector : flash) {
        if (expected.count(sector.first) == 0)
            differing << QStringLiteral("%1 not in the update data").arg(sector.first);
    }
    return differing;
}

QStringList versionTexts(const std::vector<vdev::AreaVersion>& versions)
{
    QStringList texts;
    for (const vdev::AreaVersion& entry : versions)
        texts << QString::fromStdString(entry.name + ":" + entry.version);
    return texts;
}

} // namespace

class TestVqnUpdateResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void interruptedThenRunAgain_data();
    void interruptedThenRunAgain();
    void damagedStateFile();

private:
    std::map<int, vdev::Bytes> updateData;
};

void TestVqnUpdateResume::initTestCase()
{
    updateData = updateDataSectors();
    QVERIFY(!updateData.empty());
}

void TestVqnUpdateResume::interruptedThenRunAgain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("firstOut");      // what the first run prints on standard output
    QTest::addColumn<QStringList>("keptVersions"); // what the device keeps for its next power-on
    QTest::addColumn<QByteArray>("secondOut");     // the second run's standard output, in full or its start
    QTest::addColumn<bool>("secondCompletes");     // the second run ends with "Completed!"
    QTest::addColumn<bool>("flashComplete");       // after it, the flash holds the update data

    const QByteArray interrupted = kOlderRows + "Starting...\nExecuting...\n";
    const QStringList older{"BOOT:V1.00", "MAIN:V1.05", "DICE:V1.00"};
    const QStringList newer{"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"};
    const QByteArray updateAgain =
        kOlderRows + "Starting...\nExecuting...\nUpdate is completed.\nRebooting...\n";

    // The update data has four areas, all named MAIN: the first (sectors 80-86, blocks 1-112),
    // the second (110, blocks 113-128), the third (112-208, from block 129) and the fourth (382).
    // The device keeps one version per name, set by each area's successful checksum.
    QTest::newRow("first area") << "unplug:DataBlock@50" << interrupted << older << updateAgain << true
                                << true;
    QTest::newRow("checksum of the first area")
        << "unplug:ChecksumNotify@1" << interrupted << older << updateAgain << true << true;
    // Once the first area's checksum succeeded the device reports MAIN V1.50: the second run
    // sees nothing to update, and sectors of the later areas keep their old contents.
    QTest::newRow("later area") << "unplug:DataBlock@500" << interrupted << newer
                                << kLatestRows + kLatestInstalled << false << false;
    // Every sector is written; only the last area's checksum was not confirmed.
    QTest::newRow("checksum of the last area") << "unplug:ChecksumNotify@4" << interrupted << newer
                                               << kLatestRows + kLatestInstalled << false << true;
    QTest::newRow("restart") << "unplug:Restart" << interrupted + "Update is completed.\nRebooting...\n"
                             << newer << kLatestRows + kLatestInstalled << false << true;
}

void TestVqnUpdateResume::interruptedThenRunAgain()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, firstOut);
    QFETCH(QStringList, keptVersions);
    QFETCH(QByteArray, secondOut);
    QFETCH(bool, secondCompletes);
    QFETCH(bool, flashComplete);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString statePath = directory.filePath(QStringLiteral("device.state"));
    const QString device = QStringLiteral("timing=fast\nstate=%1\n").arg(statePath);

    const VqnUpdateRunner::Result first = VqnUpdateRunner::run({}, device + "faults=" + fault + "\n");
    QVERIFY(first.ended);
    QCOMPARE(first.exitCode, 1);
    QCOMPARE(first.out, firstOut);
    // The failure message, then the line that says which step failed and why.
    const int failedAt = static_cast<int>(first.err.lastIndexOf(kUpdateFailed));
    QVERIFY2(failedAt >= 0, first.err.right(300).constData());
    const QByteArray context = first.err.mid(failedAt + kUpdateFailed.size());
    QVERIFY2(context.endsWith('\n') && context.count('\n') == 1 && context.contains(": "),
             first.err.right(300).constData());

    // The device was left in update mode, with the versions its firmware had then.
    vdev::DeviceState kept;
    std::string error;
    QVERIFY2(vdev::readDeviceState(statePath.toStdString(), &kept, &error), error.c_str());
    QVERIFY(kept.updateMode);
    QCOMPARE(versionTexts(kept.versions), keptVersions);

    const VqnUpdateRunner::Result second = VqnUpdateRunner::run({}, device);
    QVERIFY(second.ended);
    QVERIFY2(second.out.startsWith(secondOut), second.out.constData());
    vdev::DeviceState after;
    QVERIFY2(vdev::readDeviceState(statePath.toStdString(), &after, &error), error.c_str());
    if (secondCompletes) {
        QCOMPARE(second.exitCode, 0);
        QVERIFY2(second.out.endsWith("Main: V1.50\nSub: V1.00\nCompleted!\n"), second.out.constData());
        QVERIFY2(!second.err.contains("Error"), second.err.right(300).constData());
        QVERIFY(!after.updateMode);
    } else {
        // Nothing is written and nothing is claimed but what the device reported.
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(second.out, secondOut);
        QCOMPARE(second.err, QByteArray());
        QVERIFY(!second.out.contains("Completed!"));
        QVERIFY(after.updateMode); // nobody restarted it
    }
    QCOMPARE(versionTexts(after.versions), QStringList({"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"}));
    const QStringList differing = differingSectors(after.flash, updateData);
    QVERIFY2(differing.isEmpty() == flashComplete, qPrintable(differing.join(", ")));
}

void TestVqnUpdateResume::damagedStateFile()
{
    // A state file cut short is refused before the program looks for the device, and left as it is.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString statePath = directory.filePath(QStringLiteral("device.state"));
    const QByteArray damaged("# VQ-N virtual device state\nmode=update\narea=MAIN:V1.05\nsector=80:0011");
    {
        QFile file(statePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    const VqnUpdateRunner::Result result =
        VqnUpdateRunner::run({}, QStringLiteral("state=%1\n").arg(statePath));
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QCOMPARE(result.err,
             "VQN_VIRTUAL_DEVICE: state file " + statePath.toLocal8Bit() + ": cut short (no end line)\n");
    QFile file(statePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
}

QTEST_GUILESS_MAIN(TestVqnUpdateResume)
#include "tst_vqnupdate_resume.moc"
