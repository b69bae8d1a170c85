// The flow of vqn-update against the virtual device, with the engine's times shortened: each way the
// update can end, what the console is told on the way, and what reaches the device.
#include "devicefaults.h"
#include "fieldtrace.h"
#include "flashsectors.h"
#include "journalsandbox.h"
#include "progressvalues.h"
#include "testtimings.h"
#include "updateflow.h"
#include "virtualdevice.h"

#include <QLoggingCategory>
#include <QTemporaryFile>
#include <QtTest>

#include <map>
#include <memory>
#include <optional>

// Runs an UpdateFlow in-process against a virtual device and compares what the flow signals, and
// what the device saw, with fixed expectations. Each flow test registers the virtual driver unless
// a row leaves it out, builds the flow, attaches a Recorder and only then calls start(), because a
// run can end inside that call. The Recorder collects the signals while the test spins the event
// loop, and the device's trace, flash and mode are read afterwards. The exit status cases need no
// device, as they call static functions of UpdateFlow.
Q_DECLARE_METATYPE(vdev::DeviceSettings)

namespace {

const int kFinishWaitMs = TestTimings::hangBoundMs(120000); // a bound for a hung run, not a speed requirement
// Tied to the compiled-in update data: completeUpdate() expects progress to count from 1 to 1696.
// Other data needs this number, the count of 106 sectors and the expected V1.50 looked at
// together.
constexpr int kCompiledInBlocks = 1696;

EngineTiming shortTiming()
{
    return TestTimings::flow();
}

// Everything the flow tells the console, in order.
struct Recorder
{
    // Must exist before start(), or the signals of a run that ends at once are lost. The lambdas
    // hold this and have no context object, so the connections last as long as the flow: a
    // Recorder must not be copied or moved, and the flow must not signal once it is gone.
    explicit Recorder(UpdateFlow& flow)
    {
        QObject::connect(&flow, &UpdateFlow::versionsRead, [this](const QStringList& r) { rows << r; });
        QObject::connect(&flow, &UpdateFlow::statusChanged, [this](const QString& s) { statuses << s; });
        // Both lists grow together, so the same index in progress and totals belongs to the same
        // signal.
        QObject::connect(&flow, &UpdateFlow::progressChanged, [this](int value, int total) {
            progress << value;
            totals << total;
        });
        QObject::connect(&flow, &UpdateFlow::warning, [this](const QString& w) { warnings << w; });
        // A second finish would overwrite the outcome, which is why the signals are counted too.
        QObject::connect(&flow, &UpdateFlow::finished, [this](UpdateFlow::Outcome o) {
            ++finishCount;
            outcome = o;
        });
    }

    // One entry per versionsRead signal. A device that reports no areas gives one empty entry,
    // while a run that never gets its versions gives no entry.
    QList<QStringList> rows;
    QStringList statuses;
    QList<int> progress;
    QList<int> totals;
    QStringList warnings;
    int finishCount = 0;
    // Empty until the flow ends, which is what the waits poll.
    std::optional<UpdateFlow::Outcome> outcome;
};

// Replaces only the versions and leaves the other settings at their defaults. An empty vector
// makes a device that reports no areas.
vdev::DeviceSettings deviceWith(const std::vector<vdev::AreaVersion>& versions)
{
    vdev::DeviceSettings settings;
    settings.versions = versions;
    return settings;
}

template <typename T> QList<T> repeated(int n, const T& value)
{
    QList<T> values;
    for (int i = 0; i < n; ++i) {
        values << value;
    }
    return values;
}

} // namespace

class TestUpdateFlow : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void initTestCase();
    void init();
    void cleanup();
    void completeUpdate();
    void corruptUpdateData();
    void interruptDuringCheckEndsAtOnce();
    void exitStatuses_data();
    void exitStatuses();

private:
    std::unique_ptr<JournalSandbox> journal; // each case with a journal of its own
};

// Qt Test calls this before each data row, not only before each function. An update cut off in one
// row can leave an open record, and with a shared journal that record would make a later row write
// a device that is already up to date.
void TestUpdateFlow::init()
{
    journal = std::make_unique<JournalSandbox>();
    QVERIFY(journal->isValid());
}

void TestUpdateFlow::cleanup()
{
    journal.reset();
}

void TestUpdateFlow::outcomes_data()
{
    QTest::addColumn<bool>("driverInstalled");
    // A column of this type needs the metatype declaration at the top.
    QTest::addColumn<vdev::DeviceSettings>("settings");
    QTest::addColumn<bool>("checkOnly");
    QTest::addColumn<UpdateFlow::Outcome>("outcome");
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::addColumn<QStringList>("statuses");

    using O = UpdateFlow::Outcome;
    const vdev::DeviceSettings olderMain; // BOOT V1.00, MAIN V1.05, DICE V1.00
    const vdev::DeviceSettings latest = deviceWith({{"BOOT", "V1.00"}, {"MAIN", "V1.50"}, {"DICE", "V1.00"}});
    // The device's BOOT, MAIN and DICE are shown as Boot, Main and Sub. The arrow appears only
    // where the update data has another version: V1.05 gives "V1.05 -> V1.50", V1.00 stays alone.
    const QStringList olderRows{"Boot: V1.00", "Main: V1.05 -> V1.50", "Sub: V1.00"};
    const QStringList latestRows{"Boot: V1.00", "Main: V1.50", "Sub: V1.00"};
    const QStringList untilData{"Starting...", "Executing..."};
    vdev::DeviceSettings unplugged;
    unplugged.attachedAtStart = false;
    using K = vdev::Fault::Kind;
    using C = vdev::DeviceCommand;

    QTest::newRow("already up to date")
        << true << latest << false << O::AlreadyUpToDate << QList<QStringList>{latestRows} << QStringList{};
    QTest::newRow("check: up to date")
        << true << latest << true << O::AlreadyUpToDate << QList<QStringList>{latestRows} << QStringList{};
    // A check reports the same rows as an update would but stops there, so no "Starting..." is
    // expected.
    QTest::newRow("check: update available")
        << true << olderMain << true << O::UpdateAvailable << QList<QStringList>{olderRows} << QStringList{};
    // With no versions to compare, the flow counts the device as up to date and writes nothing.
    QTest::newRow("device reports nothing") << true << deviceWith({}) << false << O::AlreadyUpToDate
                                            << QList<QStringList>{QStringList{}} << QStringList{};
    // The settings are only a filler here, since no driver is registered to use them.
    QTest::newRow("driver missing") << false << olderMain << false << O::DriverMissing << QList<QStringList>{}
                                    << QStringList{};
    QTest::newRow("device not found")
        << true << unplugged << false << O::DeviceNotFound << QList<QStringList>{} << QStringList{};
    QTest::newRow("check: device not found")
        << true << unplugged << true << O::DeviceNotFound << QList<QStringList>{} << QStringList{};
    // The two numbers give the occurrence of the command where the fault begins and how many
    // occurrences it covers. Here the first version request goes unanswered, so no rows are
    // reported.
    QTest::newRow("version request unanswered in the check")
        << true << testdevice::withFault(K::NoReply, C::VersionNumber, 1, 1) << false << O::UpdateFailed
        << QList<QStringList>{} << QStringList{};
    QTest::newRow("block refused three times")
        << true << testdevice::withFault(K::FailStatus, C::DataBlock, 1, 3) << false << O::UpdateFailed
        << QList<QStringList>{olderRows} << untilData;
    QTest::newRow("block unanswered three times")
        << true << testdevice::withFault(K::NoReply, C::DataBlock, 40, 3) << false << O::UpdateFailed
        << QList<QStringList>{olderRows} << untilData;
    QTest::newRow("unplugged in the data phase")
        << true << testdevice::withFault(K::Unplug, C::DataBlock, 100, 1) << false << O::UpdateFailed
        << QList<QStringList>{olderRows} << untilData;
    // The refusal falls between "Starting..." and "Executing...", so the run fails before any
    // block is sent.
    QTest::newRow("model name refused")
        << true << testdevice::withFault(K::FailStatus, C::ModelName, 1, 6) << false << O::UpdateFailed
        << QList<QStringList>{olderRows} << QStringList{"Starting..."};
    vdev::DeviceSettings twoUnits;
    twoUnits.unitCount = 2;
    // Two units are turned down before versions are shown, in both modes, hence neither rows nor
    // statuses.
    QTest::newRow("two units connected")
        << true << twoUnits << false << O::SeveralDevices << QList<QStringList>{} << QStringList{};
    QTest::newRow("check: two units connected")
        << true << twoUnits << true << O::SeveralDevices << QList<QStringList>{} << QStringList{};
    const QStringList wholeUpdate{"Starting...", "Executing...", "Update is completed.", "Rebooting..."};
    // The repeated reply must not start a second update. The two entries in rows are the versions
    // before the update and after the restart, not the two replies.
    QTest::newRow("second version reply of the check")
        << true << testdevice::withFault(K::Duplicate, C::VersionNumber, 1, 1) << false << O::Completed
        << QList<QStringList>{olderRows, latestRows} << wholeUpdate;
    // All blocks are written and every status appears, yet the run fails: completion is judged by
    // the versions the device reports after the restart, not by the data sent.
    QTest::newRow("restart ignored: the old firmware still runs")
        << true << testdevice::withFault(K::NoReply, C::Restart, 1, 1) << false << O::UpdateFailed
        << QList<QStringList>{olderRows} << wholeUpdate;
    // The third version request is the one after the restart. Without its answer the new versions
    // are unknown, so only the first rows are reported.
    QTest::newRow("versions unanswered after the restart")
        << true << testdevice::withFault(K::NoReply, C::VersionNumber, 3, 1) << false << O::UpdateFailed
        << QList<QStringList>{olderRows}
        << QStringList{"Starting...", "Executing...", "Update is completed.", "Rebooting..."};
}

void TestUpdateFlow::outcomes()
{
    QFETCH(bool, driverInstalled);
    QFETCH(vdev::DeviceSettings, settings);
    QFETCH(bool, checkOnly);
    QFETCH(UpdateFlow::Outcome, outcome);
    QFETCH(QList<QStringList>, rows);
    QFETCH(QStringList, statuses);

    // Declared outside the flow's block so that the device outlives the flow and can still be
    // examined. It stays null in the row without a driver.
    std::unique_ptr<vdev::VirtualDriverRegistration> driver;
    if (driverInstalled) {
        driver = std::make_unique<vdev::VirtualDriverRegistration>(settings);
    }
    {
        UpdateFlow flow(checkOnly ? UpdateFlow::Mode::CheckOnly : UpdateFlow::Mode::Update, shortTiming());
        Recorder recorder(flow);
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), kFinishWaitMs);
        QCOMPARE(*recorder.outcome, outcome);
        QCOMPARE(recorder.rows, rows);
        QCOMPARE(recorder.statuses, statuses);
        QVERIFY(recorder.warnings.isEmpty());
        QVERIFY(!flow.isUpdating());
        // Nothing more is reported once the flow has ended. A fixed wait, since an absence has no
        // moment to await: it gives a report still queued its time to come.
        QTest::qWait(20);
        QCOMPARE(recorder.finishCount, 1);
    }
    if (driver) {
        // Never a second update over the first.
        int entries = 0;
        // The ">" marks a message to the device. Zero is accepted as well, since checks and early
        // failures send no such request.
        for (const std::string& line : driver->device().trace())
            entries += line.find("> F0 43 30 3E 14 00 70 0A 01 F7") != std::string::npos ? 1 : 0;
        QVERIFY2(entries <= 1, qPrintable(QStringLiteral("%1 update-mode entry requests").arg(entries)));
        // Only a started update may leave the device in update mode or write to its flash.
        const bool updateExpected = statuses.contains(QStringLiteral("Starting..."));
        // The equality works both ways: a started update must leave a mark, and a run that did not
        // start must leave none. With the model name refused the flash is still empty, so update
        // mode alone makes the left side true; after a completed run it is the flash that does.
        QCOMPARE(driver->device().inUpdateMode() || !driver->device().flash().empty(), updateExpected);
        // A failed run breaks off partway, so the device's own list of violations is checked only
        // for the other outcomes.
        if (outcome != UpdateFlow::Outcome::UpdateFailed) {
            QVERIFY(driver->device().violations().empty());
        }
    }
}

void TestUpdateFlow::initTestCase()
{
    // The engine's debug log of a whole update would bury the test's own output.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

// The whole update, with Ctrl-C pressed along the way: each press is answered with the wait text and
// the update goes on to the end.
void TestUpdateFlow::completeUpdate()
{
    // Read from the same data the flow writes, so the final comparison tests the transfer and not
    // a copy kept in the test.
    const std::map<int, vdev::Bytes> expectedFlash = testflash::sectorsOf(UpdateFlow::kUpdateDataPath);
    QCOMPARE(static_cast<int>(expectedFlash.size()), 106);

    vdev::VirtualDriverRegistration driver;
    {
        UpdateFlow flow(UpdateFlow::Mode::Update, shortTiming());
        Recorder recorder(flow);
        int presses = 0;
        // Connected after the Recorder, so each status is recorded before the presses it triggers.
        // The presses happen inside the signal, at a known point of the update, without any timer.
        connect(&flow, &UpdateFlow::statusChanged, &flow, [&](const QString& status) {
            // One press as the update starts, two while the data is written, one while rebooting.
            const int pressesNow = status == QLatin1String("Executing...") ? 2 : 1;
            for (int i = 0; i < pressesNow; ++i) {
                // The flow must already count as updating when it announces "Starting...", or the
                // first press would end the run instead of being answered with a warning.
                QVERIFY(flow.isUpdating());
                flow.interrupt();
                ++presses;
            }
        });
        flow.start();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.outcome.has_value(), kFinishWaitMs);
        QCOMPARE(*recorder.outcome, UpdateFlow::Outcome::Completed);
        QCOMPARE(recorder.statuses,
                 QStringList({"Starting...", "Executing...", "Update is completed.", "Rebooting..."}));
        // One press each for "Starting...", "Update is completed." and "Rebooting..." and two for
        // "Executing..." make 5, each answered with one warning.
        QCOMPARE(presses, 5);
        QCOMPARE(
            recorder.warnings,
            QStringList(repeated(5, QStringLiteral("Please wait until the update process is complete."))));
        QCOMPARE(recorder.rows.size(), 2);
        QCOMPARE(recorder.rows.first(), QStringList({"Boot: V1.00", "Main: V1.05 -> V1.50", "Sub: V1.00"}));
        // After the restart: the device's new versions, without arrows.
        QVERIFY(recorder.rows.last().contains(QStringLiteral("Main: V1.50")));
        for (const QString& row : recorder.rows.last()) {
            QVERIFY2(!row.contains(QStringLiteral(" -> ")), qPrintable(row));
        }
        // Each block is reported once and in order: a skipped, repeated or late value fails here,
        // so the presses may not disturb the count.
        QCOMPARE(recorder.progress, testprogress::oneTo(kCompiledInBlocks));
        QCOMPARE(recorder.totals, repeated(kCompiledInBlocks, kCompiledInBlocks));
        QVERIFY(!flow.isUpdating());
        flow.interrupt(); // after the end: nothing more happens
        QCOMPARE(recorder.finishCount, 1);
        QCOMPARE(recorder.warnings.size(), 5);
    }
    QVERIFY(driver.device().violations().empty());
    // Comparing the maps also catches a sector written outside the update data, not just a missing
    // or differing one.
    QVERIFY(driver.device().flash() == expectedFlash);
}

void TestUpdateFlow::corruptUpdateData()
{
    // Closing it keeps the file on disk; it is removed when this object goes. It is declared
    // before the flow so that the path stays valid throughout.
    QTemporaryFile damaged;
    QVERIFY(damaged.open());
    QFile original(UpdateFlow::kUpdateDataPath);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QByteArray bytes = original.readAll();
    // Flipping one bit keeps the length the same, so only the checksum can give the damage away.
    bytes[1000] = static_cast<char>(bytes[1000] ^ 0x01); // breaks the CRC
    damaged.write(bytes);
    damaged.close();

    vdev::VirtualDriverRegistration driver;
    UpdateFlow flow(UpdateFlow::Mode::Update, shortTiming(), damaged.fileName());
    Recorder recorder(flow);
    flow.start();
    // No wait here: the data is checked inside start(), before the event loop runs again.
    QVERIFY(recorder.outcome.has_value());
    QCOMPARE(*recorder.outcome, UpdateFlow::Outcome::DataCorrupted);
    // Nothing reaches the device. A fixed wait, since an absence has no moment to await: it gives
    // a message still on its way its time to arrive.
    QTest::qWait(50);
    for (const std::string& line : driver.device().trace()) {
        QVERIFY2(line.find(" > ") == std::string::npos, line.c_str());
    }
}

void TestUpdateFlow::interruptDuringCheckEndsAtOnce()
{
    // The device keeps the version request unanswered, so the check is still waiting.
    vdev::VirtualDriverRegistration driver(
        testdevice::withFault(vdev::Fault::Kind::NoReply, vdev::DeviceCommand::VersionNumber, 1, 1));
    // The flow is given a pointer to this object's recorder, so it is declared first and destroyed
    // after the flow.
    FieldTrace trace; // tells when the engine's time-out has come
    QString error;
    QVERIFY2(trace.open(&error), qPrintable(error));
    UpdateFlow flow(UpdateFlow::Mode::Update, shortTiming());
    // Set before start() so that the trace covers the whole run.
    flow.setTraceRecorder(&trace.recorder());
    Recorder recorder(flow);
    flow.start();
    // Proves that the interrupt below meets a check still in progress and not a run already over.
    QVERIFY(!recorder.outcome.has_value());
    flow.interrupt();
    // interrupt() ends a check within the call itself. Once an update has started, the same call
    // only gives the wait text.
    QVERIFY(recorder.outcome.has_value());
    QCOMPARE(*recorder.outcome, UpdateFlow::Outcome::Interrupted);
    QVERIFY(recorder.warnings.isEmpty());
    // The engine's time-out comes later and changes nothing.
    QTRY_VERIFY_WITH_TIMEOUT(trace.text().contains("# timeout eCmd_VersionNumber"), kFinishWaitMs);
    // The late time-out must not add a second outcome to the trace, just as it must not send a
    // second finished signal.
    QCOMPARE(trace.text().count("# outcome "), 1);
    QCOMPARE(recorder.finishCount, 1);
    QCOMPARE(*recorder.outcome, UpdateFlow::Outcome::Interrupted);
    QVERIFY(!driver.device().inUpdateMode());
}

// Status 0 means nothing is left to do, 1 is a failure, and 3 means that newer or older firmware
// could be installed but nothing was written. Scripts can tell these apart, so the numbers and
// texts are fixed here.
void TestUpdateFlow::exitStatuses_data()
{
    QTest::addColumn<UpdateFlow::Outcome>("outcome");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    using O = UpdateFlow::Outcome;
    QTest::newRow("completed") << O::Completed << 0 << "Completed!";
    QTest::newRow("up to date") << O::AlreadyUpToDate << 0 << "The latest firmware is already installed.";
    QTest::newRow("update available") << O::UpdateAvailable << 3 << "An update is available.";
    QTest::newRow("corrupt data") << O::DataCorrupted << 1 << "Error: Update data is corrupted.";
    QTest::newRow("driver missing") << O::DriverMissing << 1 << "Please install Tavrel Quillmark USB Driver.";
    QTest::newRow("device not found") << O::DeviceNotFound << 1
                                      << "Error: VQ is not detected.\nPlease check the connection and reboot "
                                         "this software.";
    QTest::newRow("update failed") << O::UpdateFailed << 1
                                   << "Error: Update failed.\nPlease check the connection and reboot this "
                                      "software,\nThen try again.";
    QTest::newRow("interrupted") << O::Interrupted << 1 << "Interrupted. Nothing was written to the device.";
    QTest::newRow("older refused")
        << O::OlderRefused << 3
        << "Nothing was written to the device. To install this older firmware, run "
           "again with --allow-older.";
}

void TestUpdateFlow::exitStatuses()
{
    QFETCH(UpdateFlow::Outcome, outcome);
    QFETCH(int, status);
    QFETCH(QString, message);
    QCOMPARE(UpdateFlow::exitStatus(outcome), status);
    QCOMPARE(UpdateFlow::message(outcome), message);
    // Ties the two functions together: only status 1 is a failure, so an available update or a
    // refused older one, both 3, is not.
    QCOMPARE(UpdateFlow::isFailure(outcome), status == 1);
}

// Runs without a window system but with an application object, whose event loop the waits and the
// flow's timing need.
QTEST_GUILESS_MAIN(TestUpdateFlow)
#include "tst_updateflow.moc"
