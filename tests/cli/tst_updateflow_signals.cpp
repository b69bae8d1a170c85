// Every key and signal that would end or stop vqn-update, given to the flow as the program wires it
// to its interrupt watcher, before and during the write: before, the run ends with "Interrupted.
// Nothing was written to the device." and the device is untouched, even when the interrupt is
// still pending at the moment the write would begin; during the write, each one is answered with
// the wait text and the update goes on to "Completed!". On Windows the test sends the console's
// events with GenerateConsoleCtrlEvent, through a console of its own, where the console delivers
// them (under Wine: Ctrl-C, not Ctrl-Break); otherwise, and for the pending interrupt, which must
// not be seen before the write would begin, it calls the watcher's control handler as Windows
// would (answerConsoleEvent). Short update data of the compiled-in data's shape, the flow's
// shortened times.
#include "flashsectors.h"
#include "flowrun.h"
#include "interruptwatcher.h"
#include "journalsandbox.h"
#include "ownconsole.h"
#include "testtimings.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

const QString kWaitText = QStringLiteral("Please wait until the update process is complete.");

enum class When
{
    Check,       // while the device's version reply is awaited
    BeforeWrite, // given as the check ends, still pending when the write would begin
    DuringWrite, // twice, after the first area's transfer began
};

#ifdef _WIN32
const int kDeliveryBoundMs =
    TestTimings::hangBoundMs(60000); // a bound for a console that never delivers, not a speed requirement

#endif

} // namespace

Q_DECLARE_METATYPE(When)

class TestUpdateFlowSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void interrupts_data();
    void interrupts();

private:
    // One key or signal, as the system delivers it to the program.
    void deliver(InterruptWatcher& watcher, int key, When when);

    flowrun::ShortData shortData;
    std::unique_ptr<JournalSandbox> journal;
};

void TestUpdateFlowSignals::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QString error;
    QVERIFY2(shortData.write(&error), qPrintable(error));
}

void TestUpdateFlowSignals::init()
{
    journal = std::make_unique<JournalSandbox>();
    QVERIFY(journal->isValid());
}

void TestUpdateFlowSignals::cleanup()
{
    journal.reset();
}

void TestUpdateFlowSignals::deliver(InterruptWatcher& watcher, int key, When when)
{
#ifdef _WIN32
    QSignalSpy reported(&watcher, &InterruptWatcher::interrupted);
    if (when != When::BeforeWrite && ownConsole() && GenerateConsoleCtrlEvent(static_cast<DWORD>(key), 0)) {
        // The console calls the handler on a thread of its own. The event loop waits meanwhile, so the
        // write is where it was when the key came.
        QDeadlineTimer bound(kDeliveryBoundMs);
        while (reported.isEmpty() && !bound.hasExpired()) {
            Sleep(1);
            watcher.deliverPending();
        }
        QVERIFY2(!reported.isEmpty(), "the console took the event and did not deliver it");
        return;
    }
    // What Windows does with the console's event: the handler's TRUE keeps the process alive.
    QCOMPARE(InterruptWatcher::answerConsoleEvent(static_cast<unsigned long>(key)), TRUE);
#else
    Q_UNUSED(watcher);
    Q_UNUSED(when);
    std::raise(key);
#endif
}

void TestUpdateFlowSignals::interrupts_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<When>("when");
#ifdef _WIN32
    const std::pair<const char*, int> keys[] = {{"Ctrl-C", CTRL_C_EVENT}, {"Ctrl-Break", CTRL_BREAK_EVENT}};
#else
    const std::pair<const char*, int> keys[] = {{"Ctrl-C (SIGINT)", SIGINT},
                                                {"Ctrl-\\ (SIGQUIT)", SIGQUIT},
                                                {"Ctrl-Z (SIGTSTP)", SIGTSTP},
                                                {"terminal closed (SIGHUP)", SIGHUP},
                                                {"terminate (SIGTERM)", SIGTERM}};
#endif
    for (const auto& key : keys) {
        QTest::addRow("%s, during the check", key.first) << key.second << When::Check;
        QTest::addRow("%s, pending when the write would begin", key.first) << key.second << When::BeforeWrite;
        QTest::addRow("%s, twice during the write", key.first) << key.second << When::DuringWrite;
    }
}

void TestUpdateFlowSignals::interrupts()
{
    QFETCH(int, key);
    QFETCH(When, when);
    // As vqn-update has it: the watcher first, the flow watching it.
    InterruptWatcher watcher;
    flowrun::Choices choices;
    choices.setUp = [&](UpdateFlow& flow) {
        flow.watchInterrupts(watcher);
        if (when == When::Check) {
            // Once the loop runs the check awaits the unanswered version reply; the watcher's poll
            // is due long before the reply's time-out.
            QTimer::singleShot(0, &flow, [&, key] { deliver(watcher, key, when); });
        }
        QObject::connect(&flow, &UpdateFlow::versionsRead, &flow, [&, key] {
            if (when == When::BeforeWrite)
                deliver(watcher, key, when);
        });
        QObject::connect(&flow, &UpdateFlow::statusChanged, &flow, [&, key](const QString& status) {
            if (when == When::DuringWrite && status == QLatin1String("Executing...")) {
                deliver(watcher, key, when);
                deliver(watcher, key, when);
            }
        });
    };
    const QString device = when == When::Check ? QStringLiteral("faults=noreply:VersionNumber\n") : QString();
    const flowrun::Result result = flowrun::run(shortData.path, device, choices);
    QVERIFY(result.outcome.has_value());
    if (when == When::DuringWrite) {
        QVERIFY2(*result.outcome == UpdateFlow::Outcome::Completed, qPrintable(result.failureContext));
        QCOMPARE(result.warnings, QStringList({kWaitText, kWaitText}));
        QVERIFY(testflash::differingSectors(result.flash, shortData.sectors).isEmpty());
    } else {
        QCOMPARE(*result.outcome, UpdateFlow::Outcome::Interrupted);
        QCOMPARE(UpdateFlow::message(*result.outcome),
                 QStringLiteral("Interrupted. Nothing was written to the device."));
        QVERIFY(!result.statuses.contains(QStringLiteral("Starting...")));
        QVERIFY(result.warnings.isEmpty());
        QVERIFY(result.flash.empty());
        QVERIFY(!result.updateMode);
    }
    QVERIFY(journal->records().isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateFlowSignals)
#include "tst_updateflow_signals.moc"
