// An update cut off at each kind of point, then run again on the same device (its flash, versions
// and mode kept in a state file): on the same computer the journal of unfinished updates makes the
// second run write the whole firmware again; from another computer --reinstall does. Also the
// journal's own cases (damaged, unwritable, removed after "Completed!"), a device with newer
// firmware, and a pulled cable. The engine runs the flow's shortened times, on update data of the
// compiled-in data's shape (four areas, all named MAIN) with short sectors.
#include "flashsectors.h"
#include "journalsandbox.h"
#include "testtimings.h"
#include "udfbuilder.h"
#include "udfmanifest.h"
#include "updatefile.h"
#include "updateflow.h"
#include "virtualdevice.h"

#include <QLoggingCategory>
#include <QtTest>

#include <map>
#include <memory>
#include <optional>

namespace {

constexpr int kFinishWaitMs = 120000; // a bound for a hung run, not a speed requirement

const QString kUnfinished =
    QStringLiteral("The last update did not finish. Start writes the whole firmware again.");
const QString kLeftInUpdateMode =
    QStringLiteral("The device is left in update mode. Run the updater again to finish the update.");

// Four areas as in the compiled-in data, 40 blocks in all: the first (sectors 80-82, blocks 1-12),
// the second (110, blocks 13-16), the third (112-116, blocks 17-36) and the fourth (382, 37-40).
const char kShortData[] = R"(magic MMPFUPDD
formatVersion V1.00
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sectors 80-82 erase=100 update=100 random=1024
end
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sector 110 erase=100 update=100 random=1024
end
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sectors 112-116 erase=100 update=100 random=1024
end
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sector 382 erase=100 update=100 random=1024
end
)";

// One run of the flow against a device made from settings text; what it told the console.
struct RunResult
{
    std::optional<UpdateFlow::Outcome> outcome;
    QStringList statuses;
    QStringList warnings;
    QList<QStringList> rows;
    QString failureContext;
    QString nextStep;
    std::map<int, vdev::Bytes> flash;
    bool updateMode = false;
    std::vector<std::string> violations;
};

struct RunChoices
{
    bool reinstall = false;
    bool allowOlder = false;
    bool checkOnly = false;
};

QString violationText(const RunResult& result)
{
    QStringList lines;
    for (const std::string& line : result.violations)
        lines << QString::fromStdString(line);
    return lines.join(QStringLiteral("; "));
}

RunResult runFlow(const QString& updateData, const QString& deviceSettings,
                  const RunChoices& choices = RunChoices())
{
    RunResult result;
    vdev::DeviceSettings settings;
    std::string error;
    if (!vdev::DeviceSettings::parse(deviceSettings.toStdString(), &settings, &error) ||
        !settings.loadState(&error)) {
        qWarning("device settings: %s", error.c_str());
        return result;
    }
    vdev::VirtualDriverRegistration driver(settings);
    {
        UpdateFlow flow(choices.checkOnly ? UpdateFlow::Mode::CheckOnly : UpdateFlow::Mode::Update,
                        TestTimings::flow(), updateData);
        flow.setReinstall(choices.reinstall);
        flow.setAllowOlder(choices.allowOlder);
        QObject::connect(&flow, &UpdateFlow::statusChanged, [&](const QString& s) { result.statuses << s; });
        QObject::connect(&flow, &UpdateFlow::warning, [&](const QString& w) { result.warnings << w; });
        QObject::connect(&flow, &UpdateFlow::versionsRead, [&](const QStringList& r) { result.rows << r; });
        QObject::connect(&flow, &UpdateFlow::finished, [&](UpdateFlow::Outcome o) {
            result.outcome = o;
            result.failureContext = flow.failureContext();
            result.nextStep = flow.nextStep();
        });
        flow.start();
        if (!QTest::qWaitFor([&] { return result.outcome.has_value(); }, kFinishWaitMs))
            qWarning("the run did not end");
    }
    result.flash = driver.device().flash();
    result.updateMode = driver.device().inUpdateMode();
    result.violations = driver.device().violations();
    return result;
}

} // namespace

class TestUpdateFlowResume : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void interruptedThenRunAgain_data();
    void interruptedThenRunAgain();
    void completedUpdateLeavesNoRecord();
    void damagedRecord_data();
    void damagedRecord();
    void recordForOtherData();
    void recordCannotBeWritten();
    void newerFirmwareOnDevice_data();
    void newerFirmwareOnDevice();
    void pulledCable();
    void failedCheckWroteNothing();

private:
    QString deviceWithState(const QString& more = QString()) const;
    RunResult run(const QString& deviceSettings, const RunChoices& choices = RunChoices()) const
    {
        return runFlow(updateDataPath, deviceSettings, choices);
    }

    QTemporaryDir dataFolder;
    QString updateDataPath;
    std::map<int, vdev::Bytes> updateData;
    std::unique_ptr<JournalSandbox> journal;
    std::unique_ptr<QTemporaryDir> deviceFolder;
};

void TestUpdateFlowResume::initTestCase()
{
    // The engine's debug log of a whole update would bury the test's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(dataFolder.isValid());
    UdfBuilder builder;
    QString error;
    QVERIFY2(
        UdfManifest::parse(QByteArray(kShortData), QStringLiteral("short data"), QDir(), &builder, &error),
        qPrintable(error));
    updateDataPath = dataFolder.filePath(QStringLiteral("short.udf"));
    QVERIFY2(builder.writeFile(updateDataPath, &error), qPrintable(error));
    updateData = testflash::sectorsOf(updateDataPath);
    QCOMPARE(static_cast<int>(updateData.size()), 10);
}

void TestUpdateFlowResume::init()
{
    journal = std::make_unique<JournalSandbox>();
    deviceFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(journal->isValid());
    QVERIFY(deviceFolder->isValid());
}

void TestUpdateFlowResume::cleanup()
{
    journal.reset();
    deviceFolder.reset();
}

QString TestUpdateFlowResume::deviceWithState(const QString& more) const
{
    return QStringLiteral("timing=fast\nstate=%1\n")
               .arg(deviceFolder->filePath(QStringLiteral("device.state"))) +
           more;
}

void TestUpdateFlowResume::interruptedThenRunAgain_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("otherComputer"); // the second run with a journal of its own and --reinstall

    // The device reports MAIN V1.50 from the first area's accepted checksum on.
    const char* const points[][2] = {
        {"first area, a block", "unplug:DataBlock@6"},
        {"second area, a block", "unplug:DataBlock@14"},
        {"third area, a block", "unplug:DataBlock@25"},
        {"fourth area, a block", "unplug:DataBlock@39"},
        {"an erase-and-update", "unplug:SectorEraseAndUpdate@6"},
        {"a sector status", "unplug:AreaStatus@5"},
        {"checksum of the first area", "unplug:ChecksumNotify@1"},
        {"checksum of the third area", "unplug:ChecksumNotify@3"},
        {"checksum of the last area", "unplug:ChecksumNotify@4"},
        {"the restart", "unplug:Restart"},
    };
    for (const auto& point : points) {
        QTest::addRow("%s, same computer", point[0]) << QString::fromLatin1(point[1]) << false;
        QTest::addRow("%s, other computer", point[0]) << QString::fromLatin1(point[1]) << true;
    }
}

void TestUpdateFlowResume::interruptedThenRunAgain()
{
    QFETCH(QString, fault);
    QFETCH(bool, otherComputer);

    const RunResult first = run(deviceWithState(QStringLiteral("faults=") + fault + QLatin1Char('\n')));
    QVERIFY(first.outcome.has_value());
    QCOMPARE(*first.outcome, UpdateFlow::Outcome::UpdateFailed);
    QVERIFY(first.updateMode);
    QCOMPARE(first.nextStep, kLeftInUpdateMode);
    QVERIFY2(QFile::exists(journal->recordPath()), "the unfinished update is recorded");

    std::unique_ptr<JournalSandbox> otherJournal;
    RunChoices choices;
    if (otherComputer) {
        otherJournal = std::make_unique<JournalSandbox>(); // knows nothing of the first run
        choices.reinstall = true;
    }
    const RunResult second = run(deviceWithState(), choices);
    QVERIFY(second.outcome.has_value());
    QVERIFY2(*second.outcome == UpdateFlow::Outcome::Completed,
             qPrintable(second.failureContext + QLatin1Char(' ') + violationText(second)));
    QVERIFY(!second.statuses.isEmpty());
    // Said before anything is written, where the check's rows end.
    QCOMPARE(second.statuses.first() == kUnfinished, !otherComputer);
    QCOMPARE(second.statuses.mid(second.statuses.size() - 4),
             QStringList({"Starting...", "Executing...", "Update is completed.", "Rebooting..."}));
    QVERIFY(second.warnings.isEmpty());
    QVERIFY2(second.violations.empty(), qPrintable(violationText(second)));
    const QStringList differing = testflash::differingSectors(second.flash, updateData);
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QStringLiteral(", "))));
    QVERIFY(!second.updateMode);
    QVERIFY2(!QFile::exists(UpdateJournal::defaultFolder() + QStringLiteral("/unfinished-update.txt")),
             "the record goes with \"Completed!\"");
}

void TestUpdateFlowResume::completedUpdateLeavesNoRecord()
{
    const RunResult result = run(deviceWithState());
    QVERIFY(result.outcome.has_value());
    QCOMPARE(*result.outcome, UpdateFlow::Outcome::Completed);
    QVERIFY(!QFile::exists(journal->recordPath()));
    // The device is up to date now, and nothing says otherwise on the next run.
    const RunResult again = run(deviceWithState());
    QCOMPARE(*again.outcome, UpdateFlow::Outcome::AlreadyUpToDate);
    QVERIFY(again.statuses.isEmpty());
}

void TestUpdateFlowResume::damagedRecord_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::newRow("cut short") << QByteArray(
        "# VQ-N Firmware Updater: an update that has not finished\nmodel=VQ44\ncrc=20A7");
    QTest::newRow("no end line") << QByteArray("model=VQ44\ncrc=20A706EA\nstarted=2026-12-16T01:00:00Z\n");
    QTest::newRow("bad crc") << QByteArray("model=VQ44\ncrc=20A706EX\nstarted=2026-12-16T01:00:00Z\nend\n");
    QTest::newRow("not text") << QByteArray("\x00\xff\x13\x10garbage", 8);
    QTest::newRow("empty") << QByteArray();
}

void TestUpdateFlowResume::damagedRecord()
{
    QFETCH(QByteArray, record);
    QVERIFY(QDir().mkpath(journal->folder()));
    {
        QFile file(journal->recordPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(record);
    }
    // The device reports the update data's version, yet may hold anything: all of it is written.
    const RunResult result =
        run(deviceWithState(QStringLiteral("versions=BOOT:V1.00,MAIN:V1.50,DICE:V1.00\n")));
    QVERIFY2(*result.outcome == UpdateFlow::Outcome::Completed,
             qPrintable(result.failureContext + QLatin1Char(' ') + violationText(result)));
    QCOMPARE(result.statuses.value(0), kUnfinished);
    QCOMPARE(result.rows.value(0), QStringList({"Boot: V1.00", "Main: V1.50 -> V1.50", "Sub: V1.00"}));
    QVERIFY(testflash::differingSectors(result.flash, updateData).isEmpty());
    QVERIFY(!QFile::exists(journal->recordPath()));
}

void TestUpdateFlowResume::recordForOtherData()
{
    // An update with other data did not finish: the versions decide, and the record stays.
    UpdateJournal::Record other;
    other.modelName = QStringLiteral("VQ44");
    other.dataCrc = 0x12345678;
    other.started = QDateTime::currentDateTimeUtc();
    QString error;
    QVERIFY2(UpdateJournal().write(other, &error), qPrintable(error));
    const RunResult result =
        run(deviceWithState(QStringLiteral("versions=BOOT:V1.00,MAIN:V1.50,DICE:V1.00\n")));
    QCOMPARE(*result.outcome, UpdateFlow::Outcome::AlreadyUpToDate);
    QVERIFY(result.flash.empty());
    QVERIFY(QFile::exists(journal->recordPath()));
}

void TestUpdateFlowResume::recordCannotBeWritten()
{
    // The journal's folder would have to be where a file stands.
    const QString blocker = deviceFolder->filePath(QStringLiteral("not-a-folder"));
    {
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    UpdateJournal::useFolderForTests(blocker + QStringLiteral("/journal"));
    const RunResult result = run(deviceWithState());
    QCOMPARE(*result.outcome, UpdateFlow::Outcome::Completed);
    QCOMPARE(result.warnings.size(), 1);
    QVERIFY2(result.warnings.first().startsWith(QStringLiteral("Warning: this update cannot be recorded (")),
             qPrintable(result.warnings.first()));
    QVERIFY2(result.warnings.first().endsWith(
                 QStringLiteral("). If it is interrupted, run the updater again with --reinstall.")),
             qPrintable(result.warnings.first()));
    QVERIFY(testflash::differingSectors(result.flash, updateData).isEmpty());
}

void TestUpdateFlowResume::newerFirmwareOnDevice_data()
{
    QTest::addColumn<bool>("allowOlder");
    QTest::addColumn<bool>("checkOnly");
    QTest::addColumn<UpdateFlow::Outcome>("outcome");
    QTest::newRow("refused") << false << false << UpdateFlow::Outcome::OlderRefused;
    QTest::newRow("--allow-older") << true << false << UpdateFlow::Outcome::Completed;
    QTest::newRow("--check") << false << true << UpdateFlow::Outcome::UpdateAvailable;
}

void TestUpdateFlowResume::newerFirmwareOnDevice()
{
    QFETCH(bool, allowOlder);
    QFETCH(bool, checkOnly);
    QFETCH(UpdateFlow::Outcome, outcome);
    RunChoices choices;
    choices.allowOlder = allowOlder;
    choices.checkOnly = checkOnly;
    const RunResult result =
        run(deviceWithState(QStringLiteral("versions=BOOT:V1.00,MAIN:V1.60,DICE:V1.00\n")), choices);
    QCOMPARE(*result.outcome, outcome);
    QCOMPARE(result.rows.value(0), QStringList({"Boot: V1.00", "Main: V1.60 -> V1.50", "Sub: V1.00"}));
    QCOMPARE(result.statuses.value(0),
             QStringLiteral("The device has newer firmware (V1.60) than this updater (V1.50)."));
    QCOMPARE(UpdateFlow::exitStatus(outcome), allowOlder ? 0 : 3);
    if (allowOlder) {
        QVERIFY(testflash::differingSectors(result.flash, updateData).isEmpty());
    } else {
        QVERIFY(result.flash.empty());
        QVERIFY(!result.updateMode);
        QVERIFY(!QFile::exists(journal->recordPath()));
    }
}

void TestUpdateFlowResume::pulledCable()
{
    // The cable goes at block 6: the driver refuses the sendings to a device it no longer has,
    // then one look at its list tells why.
    const RunResult result = run(deviceWithState(QStringLiteral("faults=unplug:DataBlock@6\n")));
    QCOMPARE(*result.outcome, UpdateFlow::Outcome::UpdateFailed);
    QCOMPARE(result.failureContext,
             QStringLiteral("Data block (area 0 MAIN, sector 1 (number 81), block 1): the driver refused "
                            "the message (HRESULT 0x8007048F); the device is no longer connected."));
    QCOMPARE(result.nextStep, kLeftInUpdateMode);
}

void TestUpdateFlowResume::failedCheckWroteNothing()
{
    const RunResult result = run(deviceWithState(QStringLiteral("faults=noreply:VersionNumber\n")));
    QCOMPARE(*result.outcome, UpdateFlow::Outcome::UpdateFailed);
    QCOMPARE(result.nextStep, QStringLiteral("Nothing was written to the device."));
    // The device was there all along: only the step went unanswered.
    QVERIFY2(!result.failureContext.contains(QStringLiteral("no longer connected")),
             qPrintable(result.failureContext));
    QVERIFY(!QFile::exists(journal->recordPath()));
}

QTEST_GUILESS_MAIN(TestUpdateFlowResume)
#include "tst_updateflow_resume.moc"
