// The computer is kept awake from the update's start to its end, whatever the outcome, and only
// then: one request and one release per update, on the task driver that both programs run.
#include "devicefaults.h"
#include "journalsandbox.h"
#include "keepawakerequest.h"
#include "testtimings.h"
#include "updateflow.h"
#include "virtualdevice.h"

#include <QLoggingCategory>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(vdev::DeviceSettings)

namespace {

constexpr int kFinishWaitMs = 120000; // a bound for a hung run, not a speed requirement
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

private:
    KeepAwakeRequest::SetStateCall systemCall = nullptr;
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
    journal = std::make_unique<JournalSandbox>();
    QVERIFY(journal->isValid());
}

void tst_KeepAwake::cleanup()
{
    KeepAwakeRequest::setCall(systemCall);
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
    connect(&flow, &UpdateFlow::statusChanged, this,
            [&](const QString&) { heldWhileWriting << callLog.holds() - callLog.releases(); });
    QList<std::uint32_t> callsAtTheEnd;
    bool ended = false;
    UpdateFlow::Outcome reported{};
    connect(&flow, &UpdateFlow::finished, this, [&](UpdateFlow::Outcome o) {
        callsAtTheEnd = callLog.flags;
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

QTEST_GUILESS_MAIN(tst_KeepAwake)
#include "tst_keepawake.moc"
