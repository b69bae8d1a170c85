// An update cut off by the device going away, then a second run of the real vqn-update on the
// same device (its state kept in a file) and the same computer (the same user data folder, where
// the first run left its journal): what each run prints and how it ends, what the device reports
// on the second run, and that its flash then holds the update data sector by sector. At the
// program's own times: each pair of runs takes one to two minutes. The same interruptions at short
// times, and from another computer: tst_updateflow_resume.
#include "flashsectors.h"
#include "updatefile.h"
#include "virtualdevice.h"
#include "vqnupdaterunner.h"

#include <QtTest>

namespace {

const QByteArray kUpdateFailed(
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.\n");
const QByteArray kOlderRows("Boot: V1.00\nMain: V1.05 -> V1.50\nSub: V1.00\n");
const QByteArray kLatestRows("Boot: V1.00\nMain: V1.50\nSub: V1.00\n");
const QByteArray kUnfinished("The last update did not finish. Start writes the whole firmware again.\n");

// The compiled-in update data, sector number -> bytes.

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
    updateData = testflash::sectorsOf(QStringLiteral(":/VQ-N_Z150.udf"));
    QVERIFY(!updateData.empty());
}

void TestVqnUpdateResume::interruptedThenRunAgain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("firstOut");      // what the first run prints on standard output
    QTest::addColumn<QStringList>("keptVersions"); // what the device keeps for its next power-on
    QTest::addColumn<QByteArray>("secondRows");    // the second run's rows

    const QByteArray interrupted = kOlderRows + "Starting...\nExecuting...\n";
    const QStringList older{"BOOT:V1.00", "MAIN:V1.05", "DICE:V1.00"};
    const QStringList newer{"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"};
    const QByteArray newerRows("Boot: V1.00\nMain: V1.50 -> V1.50\nSub: V1.00\n");

    // The update data has four areas, all named MAIN: the first (sectors 80-86, blocks 1-112),
    // the second (110, blocks 113-128), the third (112-208, from block 129) and the fourth (382).
    // The device keeps one version per name, set by each area's successful checksum.
    QTest::newRow("first area") << "unplug:DataBlock@50" << interrupted << older << kOlderRows;
    QTest::newRow("checksum of the first area")
        << "unplug:ChecksumNotify@1" << interrupted << older << kOlderRows;
    // Once the first area's checksum succeeded the device reports MAIN V1.50 while sectors of the
    // later areas may keep their old contents: only the journal tells the second run.
    QTest::newRow("later area") << "unplug:DataBlock@500" << interrupted << newer << newerRows;
    QTest::newRow("checksum of the last area")
        << "unplug:ChecksumNotify@4" << interrupted << newer << newerRows;
    QTest::newRow("restart") << "unplug:Restart" << interrupted + "Update is completed.\nRebooting...\n"
                             << newer << newerRows;
}

void TestVqnUpdateResume::interruptedThenRunAgain()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, firstOut);
    QFETCH(QStringList, keptVersions);
    QFETCH(QByteArray, secondRows);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString statePath = directory.filePath(QStringLiteral("device.state"));
    const QString device = QStringLiteral("timing=fast\nstate=%1\n").arg(statePath);
    const QString dataHome = directory.filePath(QStringLiteral("data")); // this computer's user

    const VqnUpdateRunner::Result first =
        VqnUpdateRunner::run({}, device + "faults=" + fault + "\n", dataHome);
    QVERIFY(first.ended);
    QCOMPARE(first.exitCode, 1);
    QCOMPARE(first.out, firstOut);
    // The failure message, then the line that says which step failed and why.
    const int failedAt = static_cast<int>(first.err.lastIndexOf(kUpdateFailed));
    QVERIFY2(failedAt >= 0, first.err.right(300).constData());
    const QByteArray context = first.err.mid(failedAt + kUpdateFailed.size());
    QVERIFY2(context.endsWith(
                 "\nThe device is left in update mode. Run the updater again to finish the update.\n") &&
                 context.count('\n') == 2 && context.contains(": "),
             first.err.right(300).constData());

    // The device was left in update mode, with the versions its firmware had then.
    vdev::DeviceState kept;
    std::string error;
    QVERIFY2(vdev::readDeviceState(statePath.toStdString(), &kept, &error), error.c_str());
    QVERIFY(kept.updateMode);
    QCOMPARE(versionTexts(kept.versions), keptVersions);

    // The same computer: the whole firmware is written again, whatever the device reports.
    const VqnUpdateRunner::Result second = VqnUpdateRunner::run({}, device, dataHome);
    QVERIFY(second.ended);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.out, secondRows + kUnfinished +
                             "Starting...\nExecuting...\nUpdate is completed.\nRebooting...\n" + kLatestRows +
                             "Completed!\n");
    QVERIFY2(!second.err.contains("Error"), second.err.right(300).constData());
    vdev::DeviceState after;
    QVERIFY2(vdev::readDeviceState(statePath.toStdString(), &after, &error), error.c_str());
    QVERIFY(!after.updateMode);
    QCOMPARE(versionTexts(after.versions), QStringList({"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"}));
    const QStringList differing = testflash::differingSectors(after.flash, updateData);
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join(", ")));
    QVERIFY(!QFile::exists(dataHome + QStringLiteral("/vqn-updater/unfinished-update.txt")));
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
