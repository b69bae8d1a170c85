// The engine asks Windows for a 1 ms timer resolution once when it is made and gives it back
// once when it goes, whatever it did in between; a request Windows refuses is not given back.
#include "commandmanager.h"
#include "enginefixture.h"
#include "timerresolutionrequest.h"
#include "virtualdevice.h"

#include <QtTest>

#include <memory>

namespace {

constexpr unsigned kTimerNoCanDo = 97; // TIMERR_NOCANDO: the system refuses the period

// The winmm pair as the engine calls it, counted. GUI thread only.
struct CallLog
{
    int begins = 0;
    int ends = 0;
    QList<unsigned> periodsMs;
    unsigned beginResult = 0;
};
CallLog callLog;

unsigned countedBegin(unsigned periodMs)
{
    ++callLog.begins;
    callLog.periodsMs.append(periodMs);
    return callLog.beginResult;
}

unsigned countedEnd(unsigned periodMs)
{
    ++callLog.ends;
    callLog.periodsMs.append(periodMs);
    return 0;
}

} // namespace

class tst_TimerResolution : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void oneRequestPerEngine_data();
    void oneRequestPerEngine();
    void enginesInTurn();

private:
    TimerResolutionRequest::Calls systemCalls{};
};

void tst_TimerResolution::initTestCase()
{
    quietDebugOutput();
}

void tst_TimerResolution::init()
{
    callLog = CallLog();
    systemCalls = TimerResolutionRequest::setCalls({&countedBegin, &countedEnd});
}

void tst_TimerResolution::cleanup()
{
    TimerResolutionRequest::setCalls(systemCalls);
}

void tst_TimerResolution::oneRequestPerEngine_data()
{
    QTest::addColumn<bool>("withDevice"); // a device to find, update and restart
    QTest::addColumn<unsigned>("beginResult");
    QTest::addColumn<int>("expectedEnds");

    QTest::newRow("engine alone") << false << 0u << 1;
    QTest::newRow("whole update") << true << 0u << 1;
    QTest::newRow("whole update, period refused") << true << kTimerNoCanDo << 0;
}

void tst_TimerResolution::oneRequestPerEngine()
{
    QFETCH(bool, withDevice);
    QFETCH(unsigned, beginResult);
    QFETCH(int, expectedEnds);
    callLog.beginResult = beginResult;

    std::unique_ptr<vdev::VirtualDriverRegistration> registration;
    if (withDevice)
        registration = std::make_unique<vdev::VirtualDriverRegistration>();
    auto engine = std::make_unique<CommandManager>(nullptr, testTiming());
    QCOMPARE(callLog.begins, 1);
    QCOMPARE(callLog.ends, 0);

    if (withDevice) {
        // Ports opened and closed, three tasks, the device restarted: still the one request.
        EngineRun run(engine.get());
        QVERIFY2(run.runAll(QStringLiteral(":/VQ-N_Z150.udf")), qPrintable(run.describe()));
        QVERIFY2(run.finished, qPrintable(run.describe()));
        QCOMPARE(callLog.begins, 1);
        QCOMPARE(callLog.ends, 0);
    }

    engine.reset();
    QCOMPARE(callLog.begins, 1);
    QCOMPARE(callLog.ends, expectedEnds);
    for (unsigned periodMs : qAsConst(callLog.periodsMs))
        QCOMPARE(periodMs, 1u);
}

void tst_TimerResolution::enginesInTurn()
{
    for (int made = 1; made <= 2; ++made) {
        CommandManager engine(nullptr, testTiming());
        QCOMPARE(callLog.begins, made);
        QCOMPARE(callLog.ends, made - 1);
    }
    QCOMPARE(callLog.ends, 2);
}

QTEST_GUILESS_MAIN(tst_TimerResolution)
#include "tst_timerresolution.moc"
