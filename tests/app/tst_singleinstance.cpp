// One updater at a time: a second start of either program, while another updater holds the lock,
// ends at once with its message and exit status 1, before it looks for the driver. A holder that
// dies leaves nothing behind that would refuse the next start.
#include "programstart.h"
#include "singleinstancelock.h"
#include "testtimings.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

const int kRunLimitMs =
    TestTimings::hangBoundMs(120000); // a bound for a hung program, not a speed requirement
const char kDriverMissingText[] = "Please install Tavrel Quillmark USB Driver.";
#ifdef _WIN32
const char kLineEnd[] = "\r\n"; // a console program's standard error is in text mode on Windows
#else
const char kLineEnd[] = "\n";
#endif

enum class Program
{
    Window,
    Console,
};

QString pathOf(Program program)
{
    return QLatin1String(program == Program::Window ? VQN_UPDATER_EXE : VQN_UPDATE_EXE);
}

// A program started as a user would start it; off Windows on the virtual device, whose trace
// file appears as soon as the program installs it as its driver.
class ProgramRun
{
public:
    explicit ProgramRun(Program program) : program(program) {}

    bool start(const QStringList& arguments = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A window program's warnings go to the debugger on Windows unless asked otherwise.
        environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
#ifdef _WIN32
        // The programs carry only the Windows platform: a test run on the offscreen platform (the
        // 32-bit run, whose windows do not paint) must not hand its choice on.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
        // Elsewhere no screen is needed.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QFile settings(directory.filePath(QStringLiteral("device.conf")));
        if (!directory.isValid() || !settings.open(QIODevice::WriteOnly))
            return false;
        settings.write(QStringLiteral("trace=%1\n").arg(tracePath()).toUtf8());
        settings.close();
        environment.insert(QStringLiteral("VQN_VIRTUAL_DEVICE"), settings.fileName());
#endif
        process.setProcessEnvironment(environment);
        process.setProgram(pathOf(program));
        process.setArguments(arguments);
        process.start(QIODevice::ReadOnly);
        return waitUntilStarted(process);
    }

    QString tracePath() const
    {
        return directory.filePath(QStringLiteral("device.trace"));
    }
    // The engine logs each process it enters (the window always, vqn-update with --verbose), and
    // vqn-update prints the driver's absence, the window logs a failed look for it ("--- NG", all it
    // logs under Wine without the driver); off Windows the virtual device leaves its trace file.
    bool touchedTheDriver() const
    {
        if (err.contains("*** process --") || err.contains(kDriverMissingText) ||
            err.contains("         --- NG"))
            return true;
#ifdef _WIN32
        return false;
#else
        return QFile::exists(tracePath());
#endif
    }

    // Waits until the program's standard error holds one of the texts.
    bool waitForError(const QList<QByteArray>& texts)
    {
        const auto found = [&] {
            return std::any_of(texts.begin(), texts.end(),
                               [&](const QByteArray& t) { return err.contains(t); });
        };
        QDeadlineTimer deadline(kRunLimitMs);
        while (!found() && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        err += process.readAllStandardError();
        return found();
    }

    // The exit status, or -1 when it had to be ended.
    int finish()
    {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(kRunLimitMs)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        err += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // As a crash would end it: nothing of the program runs any more.
    void crash()
    {
        process.kill();
        process.waitForFinished();
    }

    const Program program;
    QTemporaryDir directory;
    QProcess process;
    QByteArray err;
};

// Asks for the lock and gives it back at once.
bool heldElsewhere()
{
    SingleInstanceLock probe;
    return !probe.tryLock();
}

} // namespace

Q_DECLARE_METATYPE(Program)

class tst_SingleInstance : public QObject
{
    Q_OBJECT

private slots:
    void lockIsExclusive();
    void secondStartRefused_data();
    void secondStartRefused();
    void runningWindowRefusesTheOthers_data();
    void runningWindowRefusesTheOthers();
    void lockCannotBeMade();
#ifndef _WIN32
    void plantedLockFile_data();
    void plantedLockFile();
    void oneLockWhateverTheTemporaryFolder();
    void relativeFolderRefused();
#endif
};

void tst_SingleInstance::lockIsExclusive()
{
    auto first = std::make_unique<SingleInstanceLock>();
    QVERIFY(first->tryLock());
    QVERIFY(first->tryLock()); // asking again keeps it
    first.reset();
    SingleInstanceLock second;
    QVERIFY(second.tryLock());
}

void tst_SingleInstance::secondStartRefused_data()
{
    QTest::addColumn<Program>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("window") << Program::Window << QStringList{};
    QTest::newRow("window -r") << Program::Window << QStringList{QStringLiteral("-r")};
    QTest::newRow("vqn-update") << Program::Console << QStringList{};
    QTest::newRow("vqn-update --verbose") << Program::Console << QStringList{QStringLiteral("--verbose")};
    QTest::newRow("vqn-update --check") << Program::Console << QStringList{QStringLiteral("--check")};
    // It would remove the record of the update that runs.
    QTest::newRow("vqn-update --forget-unfinished")
        << Program::Console << QStringList{QStringLiteral("--forget-unfinished")};
}

// Another updater (here this test) holds the lock.
void tst_SingleInstance::secondStartRefused()
{
    QFETCH(Program, program);
    QFETCH(QStringList, arguments);
    SingleInstanceLock other;
    QVERIFY(other.tryLock());

    ProgramRun second(program);
    QVERIFY(second.start(arguments));
    QVERIFY2(second.waitForError({SingleInstanceLock::kAlreadyRunningText}), second.err.constData());
    if (program == Program::Console) {
        QCOMPARE(second.finish(), 1);
        // Named, so that an administrator can find who holds it.
        const QString held =
            QLatin1String(SingleInstanceLock::kAlreadyRunningText) + QLatin1Char(' ') +
            QString::fromLatin1(SingleInstanceLock::kHeldLockText).arg(SingleInstanceLock::lockPath());
        QCOMPARE(second.err, "vqn-update: " + held.toLocal8Bit() + kLineEnd);
    } else {
        // The window's refusal is a message box; its user would press OK.
        second.crash();
    }
    QVERIFY2(!second.touchedTheDriver(), second.err.constData());
}

void tst_SingleInstance::runningWindowRefusesTheOthers_data()
{
    QTest::addColumn<Program>("second");
    QTest::newRow("window and window") << Program::Window;
    QTest::newRow("window and vqn-update") << Program::Console;
}

// A real window holds the lock (off Windows it waits at Start; under Wine without the driver it
// shows that the driver is missing), until it is killed.
void tst_SingleInstance::runningWindowRefusesTheOthers()
{
    QFETCH(Program, second);
    ProgramRun window(Program::Window);
    QVERIFY(window.start());
    // Its first search for the device is over once it reports the outcome: found or not.
    QVERIFY2(window.waitForError({"<--- notify -- eCmd_VersionNumber", "         --- NG"}),
             window.err.constData());
    QCOMPARE(window.process.state(), QProcess::Running);
    QVERIFY2(window.touchedTheDriver(), window.err.constData()); // what the refused programs must not show
    QVERIFY(heldElsewhere());

    ProgramRun other(second);
    QVERIFY(other.start());
    QVERIFY2(other.waitForError({SingleInstanceLock::kAlreadyRunningText}), other.err.constData());
    if (second == Program::Console)
        QCOMPARE(other.finish(), 1);
    else
        other.crash();
    QVERIFY2(!other.touchedTheDriver(), other.err.constData());
    QCOMPARE(window.process.state(), QProcess::Running);

    // The holder crashes: the next start is not refused.
    window.crash();
    QVERIFY(!heldElsewhere());
}

// Whether another updater runs cannot be known: the name is another kind of object's on Windows, the
// folder of the lock is a file elsewhere. The start is refused with the reason.
void tst_SingleInstance::lockCannotBeMade()
{
    const QByteArray failed("The VQ-N Firmware Updater cannot make sure that no other updater is running (");
    ProgramRun console(Program::Console); // its own folder made first, in the usual temporary folder
#ifdef _WIN32
    const HANDLE squatter = CreateEventA(nullptr, TRUE, FALSE, SingleInstanceLock::kLockName);
    QVERIFY(squatter != nullptr);
    const QByteArray reason = QByteArray(SingleInstanceLock::kLockName) + ", error 6: ";
#else
    const QByteArray savedFolder = qgetenv("VQN_JOURNAL_DIR");
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString notAFolder = parent.filePath(QStringLiteral("file"));
    QVERIFY(QFile(notAFolder).open(QIODevice::WriteOnly));
    qputenv("VQN_JOURNAL_DIR", QFile::encodeName(notAFolder));
    const QByteArray reason = QFile::encodeName(notAFolder) + " is not a folder of its own";
#endif
    SingleInstanceLock lock;
    const bool locked = lock.tryLock();
    const bool started = console.start();
    const int status = started ? console.finish() : -1;
#ifdef _WIN32
    CloseHandle(squatter);
#else
    qputenv("VQN_JOURNAL_DIR", savedFolder);
#endif
    QVERIFY(!locked);
    QVERIFY2(lock.refusal().toUtf8().startsWith(failed + reason), qPrintable(lock.refusal()));
    QVERIFY2(
        lock.refusal().endsWith(QStringLiteral("). Restart the computer, then start the updater again.")),
        qPrintable(lock.refusal()));
    QVERIFY(started);
    QCOMPARE(status, 1);
    QVERIFY2(console.err.startsWith("vqn-update: " + failed + reason), console.err.constData());
    QVERIFY2(!console.touchedTheDriver(), console.err.constData());
}

#ifndef _WIN32

void tst_SingleInstance::plantedLockFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");
    // Whatever another user planted under the lock's name in the shared folder: no hang, no holder
    // faked, nothing read, nothing followed.
    QTest::newRow("a pipe") << "fifo" << false;
    QTest::newRow("a link to another file") << "link" << false;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("a lock file that names a live holder") << "stale" << true;
    QTest::newRow("a file of 3 GB") << "huge" << true;
}

void tst_SingleInstance::plantedLockFile()
{
    QFETCH(QString, kind);
    QFETCH(bool, taken);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray savedFolder = qgetenv("VQN_JOURNAL_DIR");
    qputenv("VQN_JOURNAL_DIR", QFile::encodeName(folder.path()));
    const QString planted = SingleInstanceLock::lockPath();
    const QString target = folder.filePath(QStringLiteral("victim"));
    if (kind == QLatin1String("fifo")) {
        QCOMPARE(mkfifo(QFile::encodeName(planted).constData(), 0666), 0);
    } else if (kind == QLatin1String("link")) {
        QVERIFY(QFile(target).open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(target, planted));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(planted));
    } else {
        QFile file(planted);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("stale")) // a live process, this host, as a lock file of Qt's says
            file.write("1\nvqn-update\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        else
            QVERIFY(file.resize(3LL * 1024 * 1024 * 1024)); // sparse: no disk is filled
    }
    SingleInstanceLock lock;
    const bool locked = lock.tryLock();
    qputenv("VQN_JOURNAL_DIR", savedFolder);
    QCOMPARE(locked, taken);
    if (!taken) {
        QVERIFY2(lock.refusal().contains(planted), qPrintable(lock.refusal()));
        QVERIFY2(!lock.refusal().contains(QLatin1String(SingleInstanceLock::kAlreadyRunningText)),
                 qPrintable(lock.refusal()));
    }
    if (kind == QLatin1String("link"))
        QCOMPARE(QFileInfo(target).size(), 0);
}

void tst_SingleInstance::oneLockWhateverTheTemporaryFolder()
{
    // The lock is the computer's: a user's own TMPDIR, or none that exists, must not make a second
    // one.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    QTemporaryDir first;
    QVERIFY(first.isValid());
    qputenv("TMPDIR", QFile::encodeName(first.path()));
    SingleInstanceLock holder;
    const bool held = holder.tryLock();
    qputenv("TMPDIR", "/nonexistent");
    const bool secondTaken = SingleInstanceLock().tryLock();
    qputenv("TMPDIR", savedTemp);
    QVERIFY(held);
    QVERIFY(!secondTaken);
}

void tst_SingleInstance::relativeFolderRefused()
{
    // A relative folder would move with the working folder: two runs from two folders would both
    // hold "the" lock and keep two journals.
    ProgramRun console(Program::Console);
    const QByteArray savedFolder = qgetenv("VQN_JOURNAL_DIR");
    qputenv("VQN_JOURNAL_DIR", "journal");
    const bool started = console.start();
    qputenv("VQN_JOURNAL_DIR", savedFolder);
    QVERIFY(started);
    QCOMPARE(console.finish(), 1);
    QCOMPARE(console.err,
             QByteArray(
                 "vqn-update: VQN_JOURNAL_DIR must name a folder by its absolute path, not \"journal\".\n"));
    QVERIFY2(!console.touchedTheDriver(), console.err.constData());
}

#endif

QTEST_GUILESS_MAIN(tst_SingleInstance)
#include "tst_singleinstance.moc"
