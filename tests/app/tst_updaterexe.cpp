// The real vqn-updater program: its exit status on every way out, with the window answered
// through Qt's VNC platform the way a user would press Return or Escape.
#include "autostartswitch.h"
#include "programstart.h"
#include "testtimings.h"
#include "vncclient.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Only a hung program reaches these; the test then fails instead of waiting forever.
const int kLineWaitMs = TestTimings::hangBoundMs(180000);
const int kConnectWaitMs = TestTimings::hangBoundMs(30000);

const QString kVersionLine = QStringLiteral("<--- notify -- eCmd_VersionNumber");
const QString kNotGoodLine = QStringLiteral("         --- NG");
const QString kRestartSearchLine = QStringLiteral("<--- notify -- eProcess_PortSearch task3");

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The program under test, its debug output read line by line.
class UpdaterProcess
{
public:
    bool start(const QStringList& arguments, const QString& deviceSettings)
    {
        if (!dir.isValid())
            return false;
        QFile settings(dir.filePath(QStringLiteral("device.conf")));
        if (!settings.open(QIODevice::WriteOnly))
            return false;
        settings.write(deviceSettings.toUtf8());
        settings.close();
        port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VQN_VIRTUAL_DEVICE"), settings.fileName());
        // A journal of each run's own: a run whose window was closed before it showed "Completed!"
        // (a loaded machine) leaves its record, which must not turn the next row into an update.
        env.insert(QStringLiteral("VQN_JOURNAL_DIR"), dir.filePath(QStringLiteral("journal")));
        // And a data folder of its own: an earlier version's per-user record there (one left in the
        // build folder by an older build's run) counts as unfinished and turns every row into an update.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:size=640x480:port=%1").arg(port));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(VQN_UPDATER_EXE), arguments);
        return waitUntilStarted(process);
    }

    bool connectScreen()
    {
        // The program opens its VNC port while it starts up.
        QDeadlineTimer deadline(kConnectWaitMs);
        while (!deadline.hasExpired()) {
            if (vnc.connectTo(port, 2000))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Waits until `line` has appeared `times` times in all, after `after` if given.
    bool waitForLine(const QString& line, int times = 1, const QString& after = QString())
    {
        QDeadlineTimer deadline(kLineWaitMs);
        for (;;) {
            if (countAfter(line, after) >= times)
                return true;
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(200);
            readLines();
        }
    }

    bool press(quint32 keysym) { return vnc.pressKey(keysym); }

    bool finish()
    {
        const bool ended = process.waitForFinished(kLineWaitMs);
        readLines();
        return ended;
    }

    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    const QStringList& log() const { return lines; }

    ~UpdaterProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

private:
    void readLines()
    {
        partial += QString::fromLocal8Bit(process.readAll());
        int end;
        while ((end = partial.indexOf(QLatin1Char('\n'))) >= 0) {
            lines.append(partial.left(end));
            partial.remove(0, end + 1);
        }
    }

    int countAfter(const QString& line, const QString& after) const
    {
        const int from = after.isEmpty() ? 0 : lines.indexOf(after);
        if (from < 0)
            return 0;
        int n = 0;
        for (int i = from; i < lines.size(); ++i)
            n += lines[i] == line ? 1 : 0;
        return n;
    }

    QTemporaryDir dir;
    QProcess process;
    VncClient vnc;
    quint16 port = 0;
    QStringList lines;
    QString partial;
};

} // namespace

class TestUpdaterExe : public QObject
{
    Q_OBJECT

private slots:
    void autoStartSwitch_data();
    void autoStartSwitch();
    void exitStatus_data();
    void exitStatus();
    void badDeviceSettings();
};

void TestUpdaterExe::autoStartSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("autoStart");
    QTest::newRow("none") << QStringList{"vqn-updater"} << false;
    QTest::newRow("-r") << QStringList{"vqn-updater", "-r"} << true;
    QTest::newRow("-R") << QStringList{"vqn-updater", "-R"} << true;
    QTest::newRow("among others") << QStringList{"vqn-updater", "x", "-r", "y"} << true;
    QTest::newRow("twice") << QStringList{"vqn-updater", "-r", "-R"} << true;
    QTest::newRow("as the program path") << QStringList{"-r"} << true;
    QTest::newRow("--r") << QStringList{"vqn-updater", "--r"} << false;
    QTest::newRow("-run") << QStringList{"vqn-updater", "-run"} << false;
    QTest::newRow("/r") << QStringList{"vqn-updater", "/r"} << false;
    QTest::newRow("r") << QStringList{"vqn-updater", "r"} << false;
    QTest::newRow("-r with a blank") << QStringList{"vqn-updater", "-r "} << false;
}

void TestUpdaterExe::autoStartSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, autoStart);
    QCOMPARE(hasAutoStartSwitch(arguments), autoStart);
}

void TestUpdaterExe::exitStatus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("waitFor"); // the debug line after which the window waits for the user
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("after");
    QTest::addColumn<bool>("escape"); // Escape, else Return
    QTest::addColumn<bool>("updates");

    const QString fast = QStringLiteral("timing=fast\n");
    QTest::newRow("completed, -R among other arguments")
        << QStringList{"--verbose", "-R"} << fast << kVersionLine << 2 << kRestartSearchLine << false << true;
    QTest::newRow("closed during the check")
        << QStringList{} << fast << QStringLiteral("---> request -- eCmd_VersionNumber") << 1 << QString()
        << true << false;
    QTest::newRow("closed when ready")
        << QStringList{} << fast << kVersionLine << 2 << QString() << true << false;
    QTest::newRow("already installed")
        << QStringList{"-r"} << fast + QStringLiteral("versions=BOOT:V1.00,MAIN:V1.50,DICE:V1.00\n")
        << kVersionLine << 2 << QString() << false << false;
    QTest::newRow("driver missing") << QStringList{} << fast + QStringLiteral("driver=missing\n")
                                    << kNotGoodLine << 1 << QString() << false << false;
    QTest::newRow("device not found") << QStringList{} << fast + QStringLiteral("attached=no\n")
                                      << kNotGoodLine << 1 << QString() << false << false;
    QTest::newRow("update failed") << QStringList{"-r"} << fast + QStringLiteral("faults=fail:ModelName@1\n")
                                   << kNotGoodLine << 1 << QString() << false << true;
}

void TestUpdaterExe::exitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, device);
    QFETCH(QString, waitFor);
    QFETCH(int, times);
    QFETCH(QString, after);
    QFETCH(bool, escape);
    QFETCH(bool, updates);

    UpdaterProcess updater;
    QVERIFY(updater.start(arguments, device));
    QVERIFY(updater.connectScreen());
    QVERIFY2(updater.waitForLine(waitFor, times, after), qPrintable(updater.log().join(QLatin1Char('\n'))));
    // The window, or the message box over it, waits now; keys reach it only through its loop.
    QVERIFY(updater.press(escape ? VncClient::kKeyEscape : VncClient::kKeyReturn));
    QVERIFY(updater.finish());

    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 1);
    QCOMPARE(updater.log().contains(QStringLiteral("---> request -- eCmd_UpdateModeEntry")), updates);
}

void TestUpdaterExe::badDeviceSettings()
{
    UpdaterProcess updater;
    QVERIFY(updater.start({}, QStringLiteral("no such key=1\n")));
    QVERIFY(updater.finish());
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 1);
    QVERIFY(updater.log().join(QLatin1Char('\n')).contains(QLatin1String("VQN_VIRTUAL_DEVICE")));
}

QTEST_GUILESS_MAIN(TestUpdaterExe)
#include "tst_updaterexe.moc"
