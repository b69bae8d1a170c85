// The real vqn-update program against the virtual device, at the program's own times: what it
// prints on each stream and its exit status, for each way a run can end.
#include "vqnupdaterunner.h"

#include <QtTest>

namespace {

// The virtual device's settings files (keys in virtualdevice/README.md).
const QString kDefaultDevice = QStringLiteral(""); // BOOT V1.00, MAIN V1.05, DICE V1.00
const QString kLatestDevice = QStringLiteral("versions=BOOT:V1.00,MAIN:V1.50,DICE:V1.00\n");
const QString kNoDevice = QStringLiteral("attached=no\n");
const QString kNoDriver = QStringLiteral("driver=missing\n");
const QString kBlockRefused = QStringLiteral("faults=fail:DataBlock@1*3\n");
const QString kVersionsUnanswered = QStringLiteral("faults=noreply:VersionNumber\n");

const QByteArray kOlderRows("Boot: V1.00\nMain: V1.05 -> V1.50\nSub: V1.00\n");
const QByteArray kLatestRows("Boot: V1.00\nMain: V1.50\nSub: V1.00\n");
const QByteArray kUpdateFailed(
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.\n");

} // namespace

class TestVqnUpdate : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void usageError_data();
    void usageError();
    void debugLogOnlyWithVerbose_data();
    void debugLogOnlyWithVerbose();
    void interruptDuringCheck();
    void signalDuringWrite_data();
    void signalDuringWrite();
    void hangUpIgnoredUnderNohup();
    void readerGoneAway();
    void forgetUnfinished();
    void badDeviceSettings();
};

void TestVqnUpdate::runs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("settings");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // The compiled-in data: four records of MAIN, all at V1.50.
    QTest::newRow("version") << QStringList{"--version"} << QString() << 0
                             << QByteArray("vqn-update 1.0.4\ncommit: " VQN_EXPECTED_COMMIT_TEXT
                                           "\nfirmware data: MAIN V1.50\n")
                             << QByteArray();
    QTest::newRow("already up to date")
        << QStringList{} << kLatestDevice << 0 << kLatestRows + "The latest firmware is already installed.\n"
        << QByteArray();
    QTest::newRow("check: up to date") << QStringList{"--check"} << kLatestDevice << 0
                                       << kLatestRows + "The latest firmware is already installed.\n"
                                       << QByteArray();
    QTest::newRow("check: update available")
        << QStringList{"--check"} << kDefaultDevice << 3 << kOlderRows + "An update is available.\n"
        << QByteArray();
    QTest::newRow("driver missing") << QStringList{} << kNoDriver << 1 << QByteArray()
                                    << QByteArray("Please install Tavrel Quillmark USB Driver.\n");
    QTest::newRow("device not found")
        << QStringList{} << kNoDevice << 1 << QByteArray()
        << QByteArray("Error: VQ is not detected.\nPlease check the connection and reboot this software.\n");
    QTest::newRow("check: device not found")
        << QStringList{"--check"} << kNoDevice << 1 << QByteArray()
        << QByteArray("Error: VQ is not detected.\nPlease check the connection and reboot this software.\n");
    const QByteArray severalUnits(
        "More than one VQ-N is connected. Please connect only one and restart this software.\n");
    QTest::newRow("two units connected")
        << QStringList{} << QStringLiteral("devices=2\n") << 1 << QByteArray() << severalUnits;
    QTest::newRow("check: two units connected")
        << QStringList{"--check"} << QStringLiteral("devices=2\n") << 1 << QByteArray() << severalUnits;
    // A failed update names the step, where the update stood and why, on a line of its own.
    QTest::newRow("version request unanswered")
        << QStringList{} << kVersionsUnanswered << 1 << QByteArray()
        << kUpdateFailed +
               "Version request: no answer after 1 attempt.\nNothing was written to the device.\n";
    // The driver's refusal is told as such, with its HRESULT, not as a lost answer.
    QTest::newRow("driver refuses every send")
        << QStringList{} << QStringLiteral("refuseSends=yes\n") << 1 << QByteArray()
        << kUpdateFailed + "Version request: the driver refused the message (HRESULT 0x80004005).\n"
                           "Nothing was written to the device.\n";
    QTest::newRow("driver call of the search fails")
        << QStringList{} << QStringLiteral("failCall=GetPort:0x80070005\n") << 1 << QByteArray()
        << QByteArray("Error: VQ is not detected.\nPlease check the connection and reboot this software.\n"
                      "Device search: the driver's GetPort call failed (HRESULT 0x80070005).\n");
    QTest::newRow("failure in the data phase")
        << QStringList{} << kBlockRefused << 1 << kOlderRows + "Starting...\nExecuting...\n"
        << kUpdateFailed +
               "Data block (area 0 MAIN, sector 0 (number 80), block 0): refused by the device (status 0x7F) "
               "after 3 attempts.\n"
               "The device is left in update mode. Run the updater again to finish the update.\n";
    // A downgrade is said, and written only when asked for.
    const QString newerDevice = QStringLiteral("versions=BOOT:V1.00,MAIN:V1.60,DICE:V1.00\n");
    const QByteArray newerRows("Boot: V1.00\nMain: V1.60 -> V1.50\nSub: V1.00\n"
                               "The device has newer firmware (V1.60) than this updater (V1.50).\n");
    QTest::newRow("newer firmware on the device")
        << QStringList{} << newerDevice << 3
        << newerRows + "Nothing was written to the device. To install this older firmware, run again with "
                       "--allow-older.\n"
        << QByteArray();
    QTest::newRow("check: newer firmware on the device")
        << QStringList{"--check"} << newerDevice << 3 << newerRows + "An update is available.\n"
        << QByteArray();
}

void TestVqnUpdate::runs()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, settings);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const VqnUpdateRunner::Result result = VqnUpdateRunner::run(arguments, settings);
    QVERIFY(result.ended);
    QCOMPARE(result.out, out);
    QCOMPARE(result.err, err);
    QCOMPARE(result.exitCode, exitCode);
}

void TestVqnUpdate::usageError_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::newRow("unknown option") << QStringList{"--bogus"}
                                    << QByteArray("vqn-update: Unknown option 'bogus'.");
    QTest::newRow("the window's switch")
        << QStringList{"-r"} << QByteArray("vqn-update: Unknown option 'r'.");
    QTest::newRow("unknown beside a good one")
        << QStringList{"--check", "--force"} << QByteArray("vqn-update: Unknown option 'force'.");
    QTest::newRow("stray argument") << QStringList{"now"}
                                    << QByteArray("vqn-update: Unexpected argument 'now'.");
}

void TestVqnUpdate::usageError()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, firstLine);

    // With a device that needs an update: a usage error must not touch it.
    const VqnUpdateRunner::Result result = VqnUpdateRunner::run(arguments, kDefaultDevice);
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 2);
    QCOMPARE(result.out, QByteArray());
    const QList<QByteArray> lines = result.err.split('\n');
    QCOMPARE(lines.value(0), firstLine);
    QVERIFY2(lines.value(1).startsWith("Usage: "), result.err.constData());
    QVERIFY(result.err.contains("--check"));

    const VqnUpdateRunner::Result help = VqnUpdateRunner::run({"--help"}, QString());
    QCOMPARE(help.exitCode, 0);
    QCOMPARE(help.err, QByteArray());
    // The usage after the error is the help text itself.
    QCOMPARE(result.err.mid(firstLine.size() + 1), help.out);
}

void TestVqnUpdate::debugLogOnlyWithVerbose_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("logShown");
    QTest::newRow("quiet") << QStringList{"--check"} << false;
    QTest::newRow("verbose") << QStringList{"--check", "--verbose"} << true;
}

void TestVqnUpdate::debugLogOnlyWithVerbose()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, logShown);

    const VqnUpdateRunner::Result result = VqnUpdateRunner::run(arguments, kDefaultDevice);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.out, kOlderRows + "An update is available.\n");
    QCOMPARE(result.err.contains("---> request -- eCmd_VersionNumber\n"), logShown);
    QCOMPARE(result.err.contains("<--- notify -- eCmd_VersionNumber\n"), logShown);
    QCOMPARE(result.err.isEmpty(), !logShown);
}

void TestVqnUpdate::interruptDuringCheck()
{
    // The device leaves the version request unanswered: the check waits for its time-out.
    VqnUpdateRunner runner({"--verbose"}, kVersionsUnanswered);
    QVERIFY(runner.start());
    QVERIFY(runner.waitForOutput(QProcess::StandardError, "---> request -- eCmd_VersionNumber"));
    runner.sendInterrupt();
    const VqnUpdateRunner::Result result = runner.finish();
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(result.err.endsWith("\nInterrupted. Nothing was written to the device.\n"),
             result.err.constData());
    // It ended before the engine gave up on the request.
    QVERIFY(!result.err.contains("Update failed"));
    QVERIFY(!result.err.contains("--- NG"));
}

void TestVqnUpdate::signalDuringWrite_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("terminal closed (SIGHUP)") << int(SIGHUP);
    QTest::newRow("terminate (SIGTERM)") << int(SIGTERM);
}

void TestVqnUpdate::signalDuringWrite()
{
    // While the device is written, a hang-up or a kill request is answered as Ctrl-C is: the wait
    // text, and the update goes on to its end.
    QFETCH(int, signal);
    VqnUpdateRunner runner({}, kDefaultDevice);
    QVERIFY(runner.start());
    QVERIFY2(runner.waitForOutput(QProcess::StandardOutput, "Executing..."), runner.sofar().err.constData());
    runner.sendInterrupt(signal);
    QVERIFY(
        runner.waitForOutput(QProcess::StandardError, "Please wait until the update process is complete.\n"));
    runner.sendInterrupt(signal); // and again: still refused
    const VqnUpdateRunner::Result result = runner.finish();
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.endsWith("Main: V1.50\nSub: V1.00\nCompleted!\n"), result.out.constData());
    QCOMPARE(result.err.count("Please wait until the update process is complete.\n"), 2);
}

void TestVqnUpdate::hangUpIgnoredUnderNohup()
{
    // Started with SIGHUP ignored, as nohup starts it: a hang-up during the check changes nothing,
    // and the check runs to its own end (here the unanswered version request).
    VqnUpdateRunner runner({"--verbose"}, kVersionsUnanswered);
    const auto previous = std::signal(SIGHUP, SIG_IGN); // inherited by the program
    const bool started = runner.start();
    std::signal(SIGHUP, previous);
    QVERIFY(started);
    QVERIFY(runner.waitForOutput(QProcess::StandardError, "---> request -- eCmd_VersionNumber"));
    runner.sendInterrupt(SIGHUP);
    const VqnUpdateRunner::Result result = runner.finish();
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.endsWith(
                 kUpdateFailed +
                 "Version request: no answer after 1 attempt.\nNothing was written to the device.\n"),
             result.err.right(300).constData());
    QVERIFY(!result.err.contains("Interrupted"));
}

void TestVqnUpdate::readerGoneAway()
{
    // The reader of standard output is gone before the program writes its first line, as in
    // "vqn-update --check | true": the program must end on its own terms, not by SIGPIPE.
    const auto statusInPipe = [](const QString& command) {
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("VQN_VIRTUAL_DEVICE"));
        shell.setProcessEnvironment(environment);
        shell.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"), command + QStringLiteral(" | true; echo \"${PIPESTATUS[0]}\""),
                     QStringLiteral(VQN_UPDATE_EXE)});
        shell.waitForFinished(VqnUpdateRunner::kRunLimitMs);
        return shell.readAllStandardOutput();
    };
    // Without care, a writer into that pipe dies of SIGPIPE (128 + 13) here.
    QCOMPARE(statusInPipe(QStringLiteral("yes")), QByteArray("141\n"));
    QCOMPARE(statusInPipe(QStringLiteral("\"$0\" --check")), QByteArray("3\n"));
}

void TestVqnUpdate::badDeviceSettings()
{
    // The virtual device explains a settings file it cannot use; the program then ends without
    // looking for the device.
    const VqnUpdateRunner::Result result = VqnUpdateRunner::run({}, QStringLiteral("versions=MAIN\n"));
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(result.err.startsWith("VQN_VIRTUAL_DEVICE: "), result.err.constData());
    QVERIFY2(result.err.endsWith("versions: bad value \"MAIN\"\n"), result.err.constData());
    QCOMPARE(result.err.count('\n'), 1);
}

// The person who knows that every unit here has been written whole since removes the records; they
// are listed as they go, and the next check goes by the versions again.
void TestVqnUpdate::forgetUnfinished()
{
    QTemporaryDir journal;
    QVERIFY(journal.isValid());
    const QByteArray record(
        "# VQ-N Firmware Updater: an update that has not finished\nmodel=VQ44\ncrc=20A706EA\n"
        "started=2026-12-16T01:00:00Z\nend\n");
    for (const char* name : {"unfinished-a.txt", "unfinished-b.txt"}) {
        QFile file(journal.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(record);
    }
    const VqnUpdateRunner::Result checked = VqnUpdateRunner::run({"--check"}, kLatestDevice, journal.path());
    QCOMPARE(checked.exitCode, 3); // written whole while the records are open

    const VqnUpdateRunner::Result forgot =
        VqnUpdateRunner::run({"--forget-unfinished"}, kLatestDevice, journal.path());
    QVERIFY(forgot.ended);
    QCOMPARE(forgot.exitCode, 0);
    QCOMPARE(forgot.err, QByteArray());
    QList<QByteArray> lines = forgot.out.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    std::sort(lines.begin(), lines.end());
    const QByteArray started =
        QLocale::c()
            .toString(QDateTime(QDate(2026, 12, 16), QTime(1, 0), Qt::UTC).toLocalTime(),
                      QStringLiteral("d MMM yyyy hh:mm"))
            .toUtf8();
    QCOMPARE(lines, (QList<QByteArray>{"Removed: " + QFile::encodeName(journal.filePath("unfinished-a.txt")) +
                                           " (VQ44, started " + started + ")",
                                       "Removed: " + QFile::encodeName(journal.filePath("unfinished-b.txt")) +
                                           " (VQ44, started " + started + ")"}));

    const VqnUpdateRunner::Result again = VqnUpdateRunner::run({"--check"}, kLatestDevice, journal.path());
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.out, kLatestRows + "The latest firmware is already installed.\n");
    const VqnUpdateRunner::Result nothing =
        VqnUpdateRunner::run({"--forget-unfinished"}, kLatestDevice, journal.path());
    QCOMPARE(nothing.exitCode, 0);
    QCOMPARE(nothing.out,
             QByteArray("No record of an update that did not finish is kept on this computer.\n"));
}

QTEST_GUILESS_MAIN(TestVqnUpdate)
#include "tst_vqnupdate.moc"
