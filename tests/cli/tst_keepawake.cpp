// The computer is kept awake from the update's start to its end, whatever the outcome, and only
// then: one request and one release per update, on the task driver that both programs run. So is a
// log-off or shutdown held off by vqn-update's flow, whose hidden window refuses Windows' query
// while the device is written.
#include "consoleshutdownblock.h"
#include "devicefaults.h"
#include "journalsandbox.h"
#include "keepawakerequest.h"
#include "shutdownreason.h"
#include "testtimings.h"
#include "updateflow.h"
#include "virtualdevice.h"

#include <QLoggingCategory>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#endif

#include <memory>

Q_DECLARE_METATYPE(vdev::DeviceSettings)

namespace {

const int kFinishWaitMs = TestTimings::hangBoundMs(120000); // a bound for a hung run, not a speed requirement
constexpr std::uint32_t kPreviousState = 0x80000000u;

// SetThreadExecutionState as the task driver calls it, counted. GUI thread only.
struct CallLog
{
    QList<std::uint32_t> flags;
    std::uint32_t answer = kPreviousState; // 0: the request fails
    int holds() const { return static_cast<int>(flags.count(KeepAwakeRequest::kHoldFlags)); }
    int releases() const { return static_cast<int>(flags.count(KeepAwakeRequest::kReleaseFlags)); }
};
CallLog callLog;

std::uint32_t countedSetState(std::uint32_t flags)
{
    callLog.flags.append(flags);
    return callLog.answer;
}

// The shutdown block's reason as the flow registers and withdraws it, counted. GUI thread only.
QStringList reasonCalls;

bool countedCreate(quintptr, const wchar_t* reason)
{
    reasonCalls << QStringLiteral("create: ") + QString::fromWCharArray(reason);
    return true;
}

bool countedDestroy(quintptr)
{
    reasonCalls << QStringLiteral("destroy");
    return true;
}

} // namespace

class tst_KeepAwake : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void heldForTheUpdateOnly_data();
    void heldForTheUpdateOnly();
    void releasedWhenTheRunGoesMidUpdate();
#ifdef _WIN32
    void hiddenWindowRefusesTheSessionEnd();
#endif

private:
    KeepAwakeRequest::SetStateCall systemCall = nullptr;
    ShutdownReason::Calls systemReason{};
    std::unique_ptr<JournalSandbox> journal; // each case with a journal of its own
};

void tst_KeepAwake::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
}

void tst_KeepAwake::init()
{
    callLog = CallLog();
    systemCall = KeepAwakeRequest::setCall(&countedSetState);
    reasonCalls.clear();
    systemReason = ShutdownReason::setCalls({&countedCreate, &countedDestroy});
    journal = std::make_unique<JournalSandbox>();
    QVERIFY(journal->isValid());
}

void tst_KeepAwake::cleanup()
{
    KeepAwakeRequest::setCall(systemCall);
    ShutdownReason::setCalls(systemReason);
    journal.reset();
}

void tst_KeepAwake::heldForTheUpdateOnly_data()
{
    QTest::addColumn<vdev::DeviceSettings>("settings");
    QTest::addColumn<bool>("checkOnly");
    QTest::addColumn<bool>("requestGranted");
    QTest::addColumn<UpdateFlow::Outcome>("outcome");
    QTest::addColumn<QList<std::uint32_t>>("calls");

    using O = UpdateFlow::Outcome;
    using K = vdev::Fault::Kind;
    using C = vdev::DeviceCommand;
    const std::uint32_t hold = KeepAwakeRequest::kHoldFlags;
    const std::uint32_t release = KeepAwakeRequest::kReleaseFlags;
    const vdev::DeviceSettings olderMain; // MAIN V1.05: the update data has V1.50
    vdev::DeviceSettings latest;
    latest.versions = {{"BOOT", "V1.00"}, {"MAIN", "V1.50"}, {"DICE", "V1.00"}};
    vdev::DeviceSettings unplugged;
    unplugged.attachedAtStart = false;

    QTest::newRow("completed") << olderMain << false << true << O::Completed
                               << QList<std::uint32_t>{hold, release};
    QTest::newRow("block refused three times")
        << testdevice::withFault(K::FailStatus, C::DataBlock, 1, 3) << false << true << O::UpdateFailed
        << QList<std::uint32_t>{hold, release};
    QTest::newRow("model name refused") << testdevice::withFault(K::FailStatus, C::ModelName, 1, 6) << false
                                        << true << O::UpdateFailed << QList<std::uint32_t>{hold, release};
    QTest::newRow("restart ignored") << testdevice::withFault(K::NoReply, C::Restart, 1, 1) << false << true
                                     << O::UpdateFailed << QList<std::uint32_t>{hold, release};
    QTest::newRow("request refused by the system")
        << olderMain << false << false << O::Completed << QList<std::uint32_t>{hold};
    QTest::newRow("check only") << olderMain << true << true << O::UpdateAvailable << QList<std::uint32_t>{};
    QTest::newRow("already up to date")
        << latest << false << true << O::AlreadyUpToDate << QList<std::uint32_t>{};
    QTest::newRow("device not found")
        << unplugged << false << true << O::DeviceNotFound << QList<std::uint32_t>{};
}

void tst_KeepAwake::heldForTheUpdateOnly()
{
    QFETCH(vdev::DeviceSettings, settings);
    QFETCH(bool, checkOnly);
    QFETCH(bool, requestGranted);
    QFETCH(UpdateFlow::Outcome, outcome);
    QFETCH(QList<std::uint32_t>, calls);
    callLog.answer = requestGranted ? kPreviousState : 0;

    vdev::VirtualDriverRegistration driver(settings);
    UpdateFlow flow(checkOnly ? UpdateFlow::Mode::CheckOnly : UpdateFlow::Mode::Update, TestTimings::flow());
    // While the device is written the request is held; it is given back before the outcome is told.
    QList<int> heldWhileWriting;
    QList<bool> shutdownHeldWhileWriting;
    connect(&flow, &UpdateFlow::statusChanged, this, [&](const QString&) {
        heldWhileWriting << callLog.holds() - callLog.releases();
        shutdownHeldWhileWriting << flow.holdsOffShutdown();
    });
    QList<std::uint32_t> callsAtTheEnd;
    QStringList reasonCallsAtTheEnd;
    bool ended = false;
    UpdateFlow::Outcome reported{};
    connect(&flow, &UpdateFlow::finished, this, [&](UpdateFlow::Outcome o) {
        callsAtTheEnd = callLog.flags;
        reasonCallsAtTheEnd = reasonCalls;
        reported = o;
        ended = true;
    });
    flow.start();
    QTRY_VERIFY_WITH_TIMEOUT(ended, kFinishWaitMs);
    QCOMPARE(reported, outcome);
    QCOMPARE(callsAtTheEnd, calls);
    for (int held : qAsConst(heldWhileWriting))
        QCOMPARE(held, 1);
    QCOMPARE(heldWhileWriting.isEmpty(), calls.isEmpty());
    // The session's end is held off exactly as long, whether or not the system kept the computer awake.
    QCOMPARE(shutdownHeldWhileWriting.size(), heldWhileWriting.size());
    QVERIFY(!shutdownHeldWhileWriting.contains(false));
    const QStringList heldOff{QStringLiteral("create: ") + QLatin1String(ShutdownReason::kText),
                              QStringLiteral("destroy")};
    QCOMPARE(reasonCallsAtTheEnd, calls.isEmpty() ? QStringList() : heldOff);
}

// The run ends while the device is written (the program goes away): the request goes with it.
void tst_KeepAwake::releasedWhenTheRunGoesMidUpdate()
{
    vdev::VirtualDriverRegistration driver;
    auto flow = std::make_unique<UpdateFlow>(UpdateFlow::Mode::Update, TestTimings::flow());
    bool writing = false;
    connect(flow.get(), &UpdateFlow::progressChanged, this,
            [&](int value, int) { writing = writing || value > 0; });
    flow->start();
    QTRY_VERIFY_WITH_TIMEOUT(writing, kFinishWaitMs);
    QVERIFY(flow->isUpdating());
    QCOMPARE(callLog.flags, (QList<std::uint32_t>{KeepAwakeRequest::kHoldFlags}));
    flow.reset();
    QCOMPARE(callLog.flags,
             (QList<std::uint32_t>{KeepAwakeRequest::kHoldFlags, KeepAwakeRequest::kReleaseFlags}));
}

#ifdef _WIN32
// Windows asks every top-level window before a log-off, restart or shutdown; the hidden window says
// no while the device is written, and yes otherwise. Sent as Windows sends it.
void tst_KeepAwake::hiddenWindowRefusesTheSessionEnd()
{
    ConsoleShutdownBlock block;
    const HWND window = reinterpret_cast<HWND>(block.window());
    QVERIFY(window != nullptr);
    // Found by its class, as an administrator's tool would find it (other tests' programs may have
    // windows of the same class, so it is not looked up here).
    wchar_t className[64] = {};
    QVERIFY(GetClassNameW(window, className, 64) > 0);
    QCOMPARE(QString::fromWCharArray(className), QString::fromWCharArray(ConsoleShutdownBlock::kWindowClass));
    QVERIFY(!IsWindowVisible(window));
    QVERIFY(GetParent(window) == nullptr); // top-level: a message-only window is not asked
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT(TRUE));
    block.begin();
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_CLOSEAPP), LRESULT(FALSE));
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT(FALSE));
    block.end();
    QCOMPARE(SendMessageW(window, WM_QUERYENDSESSION, 0, 0), LRESULT(TRUE));
    QCOMPARE(reasonCalls, (QStringList{QStringLiteral("create: ") + QLatin1String(ShutdownReason::kText),
                                       QStringLiteral("destroy")}));
}
#endif

QTEST_GUILESS_MAIN(tst_KeepAwake)
#include "tst_keepawake.moc"
