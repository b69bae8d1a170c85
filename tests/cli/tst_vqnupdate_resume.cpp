// An update cut off by the device going away, then a second run of the real vqn-update on the
// same device (its state kept in a file) and the same computer (the same journal folder, where the
// first run left its record), by the same user or another one: what each run prints and how it
// ends, what the device reports on the second run, and that its flash then holds the update data
// sector by sector. At the program's own times: each pair of runs takes one to two minutes. The
// same interruptions at short times, and from another computer: tst_updateflow_resume. Also the
// record an earlier version kept in the user's data folder, still heeded.
#include "flashsectors.h"
#include "journalsandbox.h"
#include "updatefile.h"
#include "virtualdevice.h"
#include "vqnupdaterunner.h"

#include <QtTest>

namespace {

const QByteArray kUpdateFailed(
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.\n");
const QByteArray kOlderRows("Boot: V1.00\nMain: V1.05 -> V1.50\nSub: V1.00\n");
const QByteArray kLatestRows("Boot: V1.00\nMain: V1.50\nSub: V1.00\n");
// The status line for open records of an update started then.
QByteArray unfinished(const QDateTime& started)
{
    return JournalSandbox::unfinishedText(started).toUtf8() + '\n';
}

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
    void earlierVersionsRecord();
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
    QTest::addColumn<bool>("secondUser");          // the second run by another user of the computer

    const QByteArray interrupted = kOlderRows + "Starting...\nExecuting...\n";
    const QStringList older{"BOOT:V1.00", "MAIN:V1.05", "DICE:V1.00"};
    const QStringList newer{"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"};
    const QByteArray newerRows("Boot: V1.00\nMain: V1.50 -> V1.50\nSub: V1.00\n");

    // The update data has four areas, all named MAIN: the first (sectors 80-86, blocks 1-112),
    // the second (110, blocks 113-128), the third (112-208, from block 129) and the fourth (382).
    // The device keeps one version per name, set by each area's successful checksum.
    QTest::newRow("first area") << "unplug:DataBlock@50" << interrupted << older << kOlderRows << false;
    QTest::newRow("checksum of the first area")
        << "unplug:ChecksumNotify@1" << interrupted << older << kOlderRows << false;
    // Once the first area's checksum succeeded the device reports MAIN V1.50 while sectors of the
    // later areas may keep their old contents: only the journal tells the second run, whoever runs
    // it on this computer.
    QTest::newRow("later area") << "unplug:DataBlock@500" << interrupted << newer << newerRows << false;
    QTest::newRow("later area, another user")
        << "unplug:DataBlock@500" << interrupted << newer << newerRows << true;
    QTest::newRow("checksum of the last area, another user")
        << "unplug:ChecksumNotify@4" << interrupted << newer << newerRows << true;
    QTest::newRow("restart") << "unplug:Restart" << interrupted + "Update is completed.\nRebooting...\n"
                             << newer << newerRows << false;
}

void TestVqnUpdateResume::interruptedThenRunAgain()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, firstOut);
    QFETCH(QStringList, keptVersions);
    QFETCH(QByteArray, secondRows);
    QFETCH(bool, secondUser);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString statePath = directory.filePath(QStringLiteral("device.state"));
    const QString device = QStringLiteral("timing=fast\nstate=%1\n").arg(statePath);
    const QString journal = directory.filePath(QStringLiteral("journal")); // this computer's
    const QString firstUser = directory.filePath(QStringLiteral("first-user"));
    const QString secondRunUser = secondUser ? directory.filePath(QStringLiteral("second-user")) : firstUser;

    const VqnUpdateRunner::Result first =
        VqnUpdateRunner::run({}, device + "faults=" + fault + "\n", journal, firstUser);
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
    const VqnUpdateRunner::Result second = VqnUpdateRunner::run({}, device, journal, secondRunUser);
    QVERIFY(second.ended);
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.out, secondRows + unfinished(QDateTime::currentDateTimeUtc()) +
                             "Starting...\nExecuting...\nUpdate is completed.\nRebooting...\n" + kLatestRows +
                             "Completed!\n");
    QVERIFY2(!second.err.contains("Error"), second.err.right(300).constData());
    vdev::DeviceState after;
    QVERIFY2(vdev::readDeviceState(statePath.toStdString(), &after, &error), error.c_str());
    QVERIFY(!after.updateMode);
    QCOMPARE(versionTexts(after.versions), QStringList({"BOOT:V1.00", "MAIN:V1.50", "DICE:V1.00"}));
    const QStringList differing = testflash::differingSectors(after.flash, updateData);
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join(", ")));
    // The second run's record went with "Completed!"; the first run's stays, as nothing tells that
    // the unit it wrote to is this one.
    QCOMPARE(QDir(journal).entryList({"unfinished-*.txt"}, QDir::Files).size(), 1);
}

void TestVqnUpdateResume::earlierVersionsRecord()
{
    // An earlier version kept its record in the user's data folder. It still counts: the device
    // reports the update data's versions, yet an update is available, and the reason is told.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString dataHome = directory.filePath(QStringLiteral("user"));
    QVERIFY(QDir().mkpath(dataHome + QStringLiteral("/vqn-updater")));
    QFile record(dataHome + QStringLiteral("/vqn-updater/unfinished-update.txt"));
    QVERIFY(record.open(QIODevice::WriteOnly));
    record.write("# VQ-N Firmware Updater: an update that has not finished\nmodel=VQ44\ncrc=20A706EA\n"
                 "started=2026-12-16T01:00:00Z\nend\n");
    record.close();
    const QString device = QStringLiteral("versions=BOOT:V1.00,MAIN:V1.50,DICE:V1.00\n");
    const VqnUpdateRunner::Result result = VqnUpdateRunner::run({"--check"}, device, QString(), dataHome);
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, QByteArray("Boot: V1.00\nMain: V1.50 -> V1.50\nSub: V1.00\n") +
                             unfinished(QDateTime(QDate(2026, 12, 16), QTime(1, 0), Qt::UTC)) +
                             "An update is available.\n");
    // Without it, the same device is up to date.
    QVERIFY(record.remove());
    const VqnUpdateRunner::Result without = VqnUpdateRunner::run({"--check"}, device, QString(), dataHome);
    QCOMPARE(without.exitCode, 0);
    QCOMPARE(without.out, kLatestRows + "The latest firmware is already installed.\n");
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
