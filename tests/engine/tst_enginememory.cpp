// Every block the engine hands to the driver is freed exactly once, by the engine, on every
// way a connection ends: a finished update (whose port searches close ports), an unplugged
// device, refused sends and an engine destroyed in the middle of an update; whether the driver reports
// completions promptly, only after its observer was withdrawn, or never.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

// Off Windows the task memory stand-in counts every block; on Windows the same paths run
// without the balance.
#ifndef _WIN32
#include <taskmemory.h>
#endif

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

Q_DECLARE_METATYPE(vdev::CompletionMode)

namespace {

enum class Ending
{
    Finished,  // the whole update runs; its port searches close ports with blocks on their way
    Unplugged, // the device goes away during the data phase
    Refused,   // every Send fails
    Shutdown,  // the engine is destroyed in the middle of the update
};

constexpr int kBlocksBeforeEnding = 3;

} // namespace

Q_DECLARE_METATYPE(Ending)

class TestEngineMemory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyBlockFreedOnce_data();
    void everyBlockFreedOnce();

private:
    QTemporaryDir directory;
    QString updatePath;
};

void TestEngineMemory::initTestCase()
{
    quietDebugOutput();
    QVERIFY(directory.isValid());
    updatePath = writeUpdateFile(
        directory.path(), {{"MAIN", "V1.60", {{0x10, patternData(8192, 1)}, {0x11, patternData(8192, 2)}}}});
    QVERIFY(!updatePath.isEmpty());
}

void TestEngineMemory::everyBlockFreedOnce_data()
{
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<vdev::CompletionMode>("completions");

    const struct
    {
        const char* name;
        vdev::CompletionMode mode;
    } modes[] = {{"reported", vdev::CompletionMode::Reported},
                 {"late", vdev::CompletionMode::Late},
                 {"never reported", vdev::CompletionMode::None}};
    const struct
    {
        const char* name;
        Ending ending;
    } endings[] = {{"finished", Ending::Finished},
                   {"unplugged", Ending::Unplugged},
                   {"refused", Ending::Refused},
                   {"shutdown", Ending::Shutdown}};
    for (const auto& ending : endings) {
        for (const auto& mode : modes)
            QTest::addRow("%s, %s", ending.name, mode.name) << ending.ending << mode.mode;
    }
}

void TestEngineMemory::everyBlockFreedOnce()
{
    QFETCH(Ending, ending);
    QFETCH(vdev::CompletionMode, completions);

#ifndef _WIN32
    const TaskMemoryCounts before = taskMemoryCounts();
#endif
    vdev::DeviceSettings settings;
    settings.completions = completions;
    settings.refuseSends = ending == Ending::Refused;
    if (ending == Ending::Unplugged)
        settings.faults.push_back(
            {vdev::Fault::Kind::Unplug, vdev::DeviceCommand::DataBlock, kBlocksBeforeEnding, 1, 0});
    auto registration = std::make_unique<vdev::VirtualDriverRegistration>(settings);
    vdev::VirtualDevice& device = registration->device();
    auto engine = std::make_unique<CommandManager>(nullptr, testTiming());
    EngineRun run(engine.get());

    int dataBlocks = 0;
    run.onRequest = [&](int cmdId) {
        if (cmdId == eCmd_UpdateDataTransmit)
            ++dataBlocks;
    };
    switch (ending) {
    case Ending::Finished:
        QVERIFY(run.runAll(updatePath));
        QVERIFY2(run.finished, qPrintable(run.describe()));
        break;
    case Ending::Unplugged:
    case Ending::Refused:
        QVERIFY(run.runAll(updatePath));
        QVERIFY2(run.failed, qPrintable(run.describe()));
        break;
    case Ending::Shutdown:
        QVERIFY(engine->loadUpdateData(updatePath));
        engine->startTask(eTask_Check);
        QVERIFY(QTest::qWaitFor([&] { return dataBlocks >= kBlocksBeforeEnding || run.failed; }, 60000));
        QVERIFY2(!run.failed, qPrintable(run.describe()));
        break;
    }
    engine.reset();
    // Late completions reach the withdrawn observer now; none of them may free a block again.
    device.waitForCompletions();
    const vdev::SendBlockCounts blocks = device.sendBlocks();
    registration.reset();
#ifndef _WIN32
    const TaskMemoryCounts after = taskMemoryCounts();
#endif

    if (ending == Ending::Refused)
        QCOMPARE(blocks.accepted, 0ul);
    else
        QVERIFY(blocks.accepted > 0);
    QCOMPARE(blocks.reported + blocks.reportedLate + blocks.dropped, blocks.accepted);
    if (completions == vdev::CompletionMode::Late)
        QCOMPARE(blocks.reportedLate, blocks.accepted);
    if (completions == vdev::CompletionMode::None)
        QCOMPARE(blocks.dropped, blocks.accepted);

#ifndef _WIN32
    QVERIFY(after.allocations > before.allocations);
    QCOMPARE(after.strayFrees - before.strayFrees, 0ul);
    QCOMPARE(after.allocations - before.allocations, after.frees - before.frees);
#endif
}

QTEST_GUILESS_MAIN(TestEngineMemory)
#include "tst_enginememory.moc"
