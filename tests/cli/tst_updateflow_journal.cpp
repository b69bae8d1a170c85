// The rules of the journal of unfinished updates, one row per path: runs of vqn-update's flow one
// after another on one or two units (each keeping its flash, versions and mode in a state file of
// its own), with records planted as another run, another user or other update data left them, and
// with a journal that fails to be listed, written, filled, removed or marked. On every path no run
// calls a unit up to date while an update this computer knows of did not finish, and the refusal of
// older firmware holds with a record open. Short update data of the compiled-in data's shape, the
// flow's shortened times.
#include "flashsectors.h"
#include "flowrun.h"
#include "journalfaults.h"
#include "journalsandbox.h"

#include <QLoggingCategory>
#include <QtTest>

#include <memory>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

const QString kOneRecordLeft = QStringLiteral(
    "Note: a record of another update on this computer that did not finish remains, so later updates write "
    "the whole firmware again. If every unit used here has been written whole since, run vqn-update "
    "--forget-unfinished.");
const QString kUnreadable =
    QStringLiteral("A record of an unfinished update cannot be read. Start writes the whole firmware again.");
const QString kNewer = QStringLiteral("The device has newer firmware (V1.60) than this updater (V1.50).");
const QString kLeftInUpdateMode =
    QStringLiteral("The device is left in update mode. Run the updater again to finish the update.");
const QString kLeftUnrecorded = QStringLiteral(
    "The device is left in update mode. Run the updater again with --reinstall to finish the update.");
const QString kUnrecorded = QStringLiteral("Warning: this update cannot be recorded (");
const QString kMarked = QStringLiteral("Warning: the record of this update cannot be removed (refused by the "
                                       "test). It is marked as finished instead.");
const QString kLeftOpen = QStringLiteral(
    "Warning: the record of this update cannot be removed or marked as finished (refused by the test; "
    "refused by the test). Later updates on this computer write the whole firmware.");

// A unit cut off in the third area: it reports MAIN V1.50 from the first area's checksum on, while
// the later sectors keep their old contents.
const QString kCutOff = QStringLiteral("faults=unplug:DataBlock@25\n");
const QString kUpToDate = QStringLiteral("versions=BOOT:V1.00,MAIN:V1.50,DICE:V1.00\n");
const QString kNewerUnit = QStringLiteral("versions=BOOT:V1.00,MAIN:V1.60,DICE:V1.00\n");

enum class Planted
{
    Nothing,
    ThisData,  // as another run or another user left it, with this update data
    OtherData, // with other update data
    Damaged,   // cut short
};

enum class Fault
{
    None,
    List,
    Write,
    FullDisk, // the unit then runs without a state file: the limit would stop the device's own file
    Remove,
    RemoveAndMark,
};

enum class Written
{
    Whole,   // every block of the update data in this run, and the flash holds the data
    Nothing, // no update task, the flash as before
    Some,    // cut off: not looked at
};

// What a run finds.
struct Run
{
    char unit;
    QString device = QString(); // settings lines: versions at the first power-on, this run's faults
    Planted planted = Planted::Nothing;
    Fault fault = Fault::None;
    bool reinstall = false;
    bool allowOlder = false;
};

// What it tells and leaves.
struct Expect
{
    UpdateFlow::Outcome outcome;
    QStringList notices; // the status lines before the update starts
    Written written;
    int openRecords;              // afterwards
    QString warning;              // how the one warning starts; empty: none
    QString nextStep = QString(); // for a failed update
};

struct Step
{
    Run run;
    Expect expect;
};

Expect whole(const QStringList& notices, int openRecords, const QString& warning = QString())
{
    return {UpdateFlow::Outcome::Completed, notices, Written::Whole, openRecords, warning};
}

Expect untouched(UpdateFlow::Outcome outcome, const QStringList& notices, int openRecords)
{
    return {outcome, notices, Written::Nothing, openRecords, QString()};
}

Expect cutOff(const QString& nextStep, int openRecords, const QString& warning = QString())
{
    return {UpdateFlow::Outcome::UpdateFailed, {}, Written::Some, openRecords, warning, nextStep};
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestUpdateFlowJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void journalRules_data();
    void journalRules();
#ifndef _WIN32
    void sharedFolderOfAnotherUser();
#endif

private:
    void runStep(const Step& step, int number);
    flowrun::Result runOnce(const Run& run);
    QString settingsFor(const Run& run) const;
    void plant(Planted planted) const;
    int openRecords() const;

    flowrun::ShortData shortData;
    quint32 updateDataCrc = 0;
    std::unique_ptr<JournalSandbox> journal;
    std::unique_ptr<QTemporaryDir> deviceFolder;
};

void TestUpdateFlowJournal::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString error;
    QVERIFY2(shortData.write(&error), qPrintable(error));
    QFile file(shortData.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    // The file CRC, little-endian in the last four bytes.
    for (int i = 1; i <= 4; ++i)
        updateDataCrc = (updateDataCrc << 8) | static_cast<quint8>(raw[raw.size() - i]);
}

void TestUpdateFlowJournal::init()
{
    journal = std::make_unique<JournalSandbox>();
    deviceFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(journal->isValid());
    QVERIFY(deviceFolder->isValid());
}

void TestUpdateFlowJournal::cleanup()
{
    journal.reset();
    deviceFolder.reset();
}

void TestUpdateFlowJournal::journalRules_data()
{
    QTest::addColumn<QList<Step>>("steps");
    using O = UpdateFlow::Outcome;
    using P = Planted;
    // The notice names when the latest update that did not finish started: a run of this test, or
    // the planted record's fixed time.
    const QString kUnfinished = JournalSandbox::unfinishedText(QDateTime::currentDateTimeUtc());
    const QDateTime plantedStart = JournalSandbox::compiledInDataRecord().started;
    const QString kPlanted = JournalSandbox::unfinishedText(plantedStart);
    const QString kOtherData = JournalSandbox::otherDataText(plantedStart);
    const Step cutOffA{{'A', kCutOff}, cutOff(kLeftInUpdateMode, 1)};

    // The first run's record stays through every later completion: nothing tells its unit. Each
    // completion says so, and what closes it.
    QTest::newRow("two units: A cut off, B completed, A written whole")
        << QList<Step>{cutOffA,
                       {{'B'}, whole({kUnfinished}, 1, kOneRecordLeft)},
                       {{'A'}, whole({kUnfinished}, 1, kOneRecordLeft)}};
    QTest::newRow("two units: A cut off, A completed, B still written whole")
        << QList<Step>{cutOffA,
                       {{'A'}, whole({kUnfinished}, 1, kOneRecordLeft)},
                       {{'B'}, whole({kUnfinished}, 1, kOneRecordLeft)}};
    QTest::newRow("another run's or user's record, this data")
        << QList<Step>{{{'A', kUpToDate, P::ThisData}, whole({kPlanted}, 1, kOneRecordLeft)}};
    QTest::newRow("a record for other update data")
        << QList<Step>{{{'A', kUpToDate, P::OtherData}, whole({kOtherData}, 1, kOneRecordLeft)}};
    QTest::newRow("a damaged record")
        << QList<Step>{{{'A', kUpToDate, P::Damaged}, whole({kUnreadable}, 1, kOneRecordLeft)}};
    // No record is known to remain: nothing is said after "Completed!".
    QTest::newRow("a journal that cannot be listed")
        << QList<Step>{{{'A', kUpToDate, P::Nothing, Fault::List}, whole({kUnreadable}, 0)}};
    QTest::newRow("newer firmware, a record open: refused")
        << QList<Step>{{{'A', kNewerUnit, P::ThisData}, untouched(O::OlderRefused, {kPlanted, kNewer}, 1)}};
    QTest::newRow("newer firmware, a record open, --allow-older")
        << QList<Step>{{{'A', kNewerUnit, P::ThisData, Fault::None, false, true},
                        whole({kPlanted, kNewer}, 1, kOneRecordLeft)}};
    // Nothing is recorded, so the next run cannot know: the failure says to use --reinstall.
    QTest::newRow("the record cannot be written")
        << QList<Step>{{{'A', kCutOff, P::Nothing, Fault::Write}, cutOff(kLeftUnrecorded, 0, kUnrecorded)},
                       {{'A'}, untouched(O::AlreadyUpToDate, {}, 0)},
                       {{'A', {}, P::Nothing, Fault::None, true}, whole({}, 0)}};
#ifndef _WIN32
    QTest::newRow("the disk is full when the record is written") << QList<Step>{
        {{'A', kCutOff, P::Nothing, Fault::FullDisk}, cutOff(kLeftUnrecorded, 0, kUnrecorded)}};
#endif
    QTest::newRow("the record cannot be removed: marked as finished")
        << QList<Step>{{{'A', {}, P::Nothing, Fault::Remove}, whole({}, 0, kMarked)},
                       {{'A'}, untouched(O::AlreadyUpToDate, {}, 0)}};
    QTest::newRow("the record can be neither removed nor marked")
        << QList<Step>{{{'A', {}, P::Nothing, Fault::RemoveAndMark}, whole({}, 1, kLeftOpen)},
                       {{'A'}, whole({kUnfinished}, 1, kOneRecordLeft)}};
}

void TestUpdateFlowJournal::journalRules()
{
    QFETCH(QList<Step>, steps);
    for (int i = 0; i < steps.size(); ++i) {
        runStep(steps[i], i + 1);
        if (QTest::currentTestFailed())
            return;
    }
}

QString TestUpdateFlowJournal::settingsFor(const Run& run) const
{
    QString settings = QStringLiteral("timing=fast\n") + run.device;
    if (run.fault != Fault::FullDisk) {
        const QString state = QStringLiteral("unit%1.state").arg(run.unit);
        settings += QStringLiteral("state=%1\n").arg(deviceFolder->filePath(state));
    }
    return settings;
}

void TestUpdateFlowJournal::plant(Planted planted) const
{
    JournalRecord record = JournalSandbox::compiledInDataRecord();
    record.dataCrc = updateDataCrc;
    switch (planted) {
    case Planted::Nothing:
        return;
    case Planted::ThisData:
        QVERIFY(journal->plant(record.format()));
        break;
    case Planted::OtherData:
        record.dataCrc = updateDataCrc ^ 0x5A5A5A5A;
        QVERIFY(journal->plant(record.format()));
        break;
    case Planted::Damaged:
        QVERIFY(journal->plant(record.format().left(80)));
        break;
    }
}

int TestUpdateFlowJournal::openRecords() const
{
    int open = 0;
    for (const QString& name : journal->records()) {
        JournalRecord record;
        if (JournalRecord::parse(journal->text(name), &record) != JournalRecord::Reading::Finished)
            ++open;
    }
    return open;
}

flowrun::Result TestUpdateFlowJournal::runOnce(const Run& run)
{
    plant(run.planted);
    JournalFaultPlan plan;
    plan.list = run.fault == Fault::List;
    plan.write = run.fault == Fault::Write;
    plan.remove = run.fault == Fault::Remove || run.fault == Fault::RemoveAndMark;
    plan.overwrite = run.fault == Fault::RemoveAndMark;
    std::unique_ptr<JournalFaults> faults;
    if (plan.list || plan.write || plan.remove)
        faults = std::make_unique<JournalFaults>(journal->folder(), plan);
#ifndef _WIN32
    std::unique_ptr<FullDisk> full;
    if (run.fault == Fault::FullDisk)
        full = std::make_unique<FullDisk>(0);
#endif
    flowrun::Choices choices;
    choices.reinstall = run.reinstall;
    choices.allowOlder = run.allowOlder;
    return flowrun::run(shortData.path, settingsFor(run), choices);
}

void TestUpdateFlowJournal::runStep(const Step& step, int number)
{
    const QByteArray where = "step " + QByteArray::number(number) + " (unit " + step.run.unit + ")";
    const flowrun::Result result = runOnce(step.run);
    const Expect& expect = step.expect;
    QVERIFY2(result.outcome.has_value(), where.constData());
    QVERIFY2(*result.outcome == expect.outcome,
             (where + ": " + (result.failureContext + ' ' + result.violationText()).toUtf8()).constData());
    const int starting = result.statuses.indexOf(QStringLiteral("Starting..."));
    QCOMPARE(result.statuses.mid(0, starting < 0 ? result.statuses.size() : starting), expect.notices);
    if (expect.warning.isEmpty())
        QVERIFY2(result.warnings.isEmpty(), qPrintable(result.warnings.join(QLatin1Char('\n'))));
    else
        QVERIFY2(result.warnings.size() == 1 && result.warnings.first().startsWith(expect.warning),
                 qPrintable(result.warnings.join(QLatin1Char('\n'))));
    if (expect.outcome == UpdateFlow::Outcome::UpdateFailed)
        QCOMPARE(result.nextStep, expect.nextStep);
    if (expect.written == Written::Whole) {
        QCOMPARE(result.progressTotal, flowrun::kShortDataBlocks);
        const QStringList differing = testflash::differingSectors(result.flash, shortData.sectors);
        QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QStringLiteral(", "))));
    } else if (expect.written == Written::Nothing) {
        QVERIFY(starting < 0);
        QVERIFY(result.flash == result.flashBefore);
    }
    QVERIFY2(openRecords() == expect.openRecords, qPrintable(journal->records().join(QStringLiteral(", "))));
}

#ifndef _WIN32
// The shared folder belongs to another user, who may remove any record in it and does: the record
// this user's run also kept where only this user can remove it still makes the next run write
// the whole firmware, and the first run said why it kept one.
void TestUpdateFlowJournal::sharedFolderOfAnotherUser()
{
    if (geteuid() != 0)
        QSKIP("only root can give a folder to another user");
    QCOMPARE(chown(QFile::encodeName(journal->folder()).constData(), 65534, static_cast<gid_t>(-1)), 0);
    const flowrun::Result first = runOnce({'A', kCutOff});
    QVERIFY(first.outcome == UpdateFlow::Outcome::UpdateFailed);
    const QString note =
        QStringLiteral("Note: %1 belongs to another user (uid 65534), who may remove any record in "
                       "it, so the record of this update is also kept where only you can remove it.")
            .arg(journal->folder());
    QCOMPARE(first.statuses.value(0), note);
    QCOMPARE(journal->records().size(), 1);
    QVERIFY(QFile::remove(journal->folder() + QLatin1Char('/') + journal->records().constFirst()));

    const flowrun::Result second = runOnce({'A'});
    QVERIFY2(second.outcome == UpdateFlow::Outcome::Completed, qPrintable(second.failureContext));
    QCOMPARE(second.statuses.mid(0, 2),
             (QStringList{note, JournalSandbox::unfinishedText(QDateTime::currentDateTimeUtc())}));
    QCOMPARE(second.progressTotal, flowrun::kShortDataBlocks);
    const QStringList differing = testflash::differingSectors(second.flash, shortData.sectors);
    QVERIFY2(differing.isEmpty(), qPrintable(differing.join(QStringLiteral(", "))));
}
#endif

QTEST_GUILESS_MAIN(TestUpdateFlowJournal)
#include "tst_updateflow_journal.moc"
