// An update cut off at each kind of point, then run again on the same device (its flash, versions
// and mode kept in a state file): on the same computer the journal of unfinished updates makes the
// second run write the whole firmware again; from another computer --reinstall does. Also a device
// with newer firmware, and a pulled cable. The journal's own rules: tst_updateflow_journal. The
// engine runs the flow's shortened times, on update data of the compiled-in data's shape (four
// areas, all named MAIN) with short sectors.
#include "flashsectors.h"
#include "flowrun.h"
#include "journalsandbox.h"

#include <QLoggingCategory>
#include <QtTest>

#include <map>
#include <memory>

namespace {

const QString kOneRecordLeft = QStringLiteral(
    "Note: a record of another update on this computer that did not finish remains, so later updates write "
    "the whole firmware again. If every unit used here has been written whole since, run vqn-update "
    "--forget-unfinished.");
const QString kLeftInUpdateMode =
    QStringLiteral("The device is left in update mode. Run the updater again to finish the update.");

using RunResult = flowrun::Result;
using RunChoices = flowrun::Choices;

QString violationText(const RunResult& result)
{
    return result.violationText();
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
    void newerFirmwareOnDevice_data();
    void newerFirmwareOnDevice();
    void pulledCable();
    void failedCheckWroteNothing();

private:
    QString deviceWithState(const QString& more = QString()) const;
    RunResult run(const QString& deviceSettings, const RunChoices& choices = RunChoices()) const
    {
        return flowrun::run(shortData.path, deviceSettings, choices);
    }

    flowrun::ShortData shortData;
    std::unique_ptr<JournalSandbox> journal;
    std::unique_ptr<QTemporaryDir> deviceFolder;
};

void TestUpdateFlowResume::initTestCase()
{
    // The engine's debug log of a whole update would bury the test's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString error;
    QVERIFY2(shortData.write(&error), qPrintable(error));
    QCOMPARE(static_cast<int>(shortData.sectors.size()), flowrun::kShortDataSectors);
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
    // The unfinished update is recorded: the data, the unit as the driver lists it, what it reported.
    QCOMPARE(journal->records().size(), 1);
    JournalRecord record;
    QCOMPARE(JournalRecord::parse(journal->text(journal->records().first()), &record),
             JournalRecord::Reading::Record);
    QCOMPARE(record.modelName, QStringLiteral("VQ44"));
    QCOMPARE(record.dataVersions, QStringList({"MAIN:V1.50", "MAIN:V1.50", "MAIN:V1.50", "MAIN:V1.50"}));
    QCOMPARE(record.vendorId, quint16(0x0499));
    QCOMPARE(record.productId, quint16(0x172F));
    QCOMPARE(record.listIndex, 0);
    QCOMPARE(record.deviceVersions, QStringList({"BOOT:V1.00", "MAIN:V1.05", "DICE:V1.00"}));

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
    QCOMPARE(second.statuses.first() == JournalSandbox::unfinishedText(record.started), !otherComputer);
    QCOMPARE(second.statuses.mid(second.statuses.size() - 4),
             QStringList({"Starting...", "Executing...", "Update is completed.", "Rebooting..."}));
    // The first run's record stays open (below): said with what closes it.
    QCOMPARE(second.warnings, otherComputer ? QStringList() : QStringList{kOneRecordLeft});
    QVERIFY2(second.violations.empty(), qPrintable(violationText(second)));
    const QStringList differing = testflash::differingSectors(second.flash, shortData.sectors);
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QStringLiteral(", "))));
    QVERIFY(!second.updateMode);
    QCOMPARE(second.progressTotal, flowrun::kShortDataBlocks);
    // The second run's own record goes with "Completed!". The first run's stays: nothing tells that
    // this is the unit it wrote to.
    const JournalSandbox& secondComputer = otherComputer ? *otherJournal : *journal;
    QCOMPARE(secondComputer.records().size(), otherComputer ? 0 : 1);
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
        QVERIFY(testflash::differingSectors(result.flash, shortData.sectors).isEmpty());
    } else {
        QVERIFY(result.flash.empty());
        QVERIFY(!result.updateMode);
        QVERIFY(journal->records().isEmpty());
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
    QVERIFY(journal->records().isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateFlowResume)
#include "tst_updateflow_resume.moc"
