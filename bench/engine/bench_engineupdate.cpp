// How close the whole update of the compiled-in file comes to the floor that the procedure
// itself imposes: one reply pause per handled reply, the poll periods until the device is
// found and named, and the restart delay. The device answers at once, so everything above
// the floor is the engine's and the device link's own time.
#include "commandmanager.h"
#include "virtualdevice.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <mutex>
#include <string>

namespace {

// Discards the debug output but notes when each request left the engine and each reply came
// in, so that the time over the floor can be split between the link and the engine.
struct Timeline
{
    QElapsedTimer clock;
    std::mutex lock;
    qint64 lastRequestNs = -1;   // guarded by lock
    qint64 lastReplyNs = -1;     // guarded by lock
    qint64 linkNs = 0;           // request out to its reply in; guarded by lock
    qint64 engineNs = 0;         // reply in to the next request out; guarded by lock
    int replyToRequestCount = 0; // guarded by lock
};
Timeline timeline;

bool anUpdateFailed = false; // the program's exit status tells a script that a run went wrong

void noteDebugOutput(QtMsgType, const QMessageLogContext&, const QString& message)
{
    const bool request = message.startsWith(QLatin1String("---> request"));
    const bool reply = message.startsWith(QLatin1String("  RX:"));
    if (!request && !reply)
        return;
    const qint64 now = timeline.clock.nsecsElapsed();
    std::lock_guard<std::mutex> held(timeline.lock);
    if (request) {
        if (timeline.lastReplyNs >= 0) {
            timeline.engineNs += now - timeline.lastReplyNs;
            ++timeline.replyToRequestCount;
        }
        timeline.lastReplyNs = -1;
        timeline.lastRequestNs = now;
    } else {
        if (timeline.lastRequestNs >= 0)
            timeline.linkNs += now - timeline.lastRequestNs;
        timeline.lastRequestNs = -1;
        timeline.lastReplyNs = now;
    }
}

// Device messages in the trace: each one is a reply the engine handles after its pause.
int repliesSent(const vdev::VirtualDevice& device)
{
    int replies = 0;
    for (const std::string& line : device.trace())
        replies += line.find(" < ") != std::string::npos ? 1 : 0;
    return replies;
}

struct RunResult
{
    bool completed = false;
    double seconds = 0;
    double floorSeconds = 0;
};

RunResult runWholeUpdate()
{
    vdev::VirtualDriverRegistration registration(vdev::DeviceSettings{});
    CommandManager engine(nullptr, kProductionTiming);
    int portSearches = 0;
    int modelNameRequests = 0;
    // A loop that is told to end: a bare processEvents(WaitForMoreEvents) loop can go on waiting
    // on Windows after the posted event that ended the run was delivered, as nothing else comes.
    QEventLoop runLoop;
    RunResult result;

    QObject::connect(&engine, &CommandManager::commandRequest, [&](int cmd) {
        portSearches += cmd == eCmd_PortSearch ? 1 : 0;
        modelNameRequests += cmd == eCmd_ModelName ? 1 : 0;
    });
    QObject::connect(&engine, &CommandManager::commandDone, [&](bool error, int reqId, int*) {
        if (error) {
            runLoop.quit();
            return;
        }
        if (reqId == eCmd_VersionNumber && engine.task == eTask_Check) {
            engine.selectAreasByVersion();
            QTimer::singleShot(0, &engine, [&] { engine.startTask(eTask_Update); });
        } else if (reqId == eCmd_ChecksumNotify) {
            engine.startTask(eTask_Restart);
        } else if (reqId == eCmd_VersionNumber && engine.task == eTask_Restart) {
            result.completed = true;
            runLoop.quit();
        }
    });

    if (!engine.loadUpdateData(QStringLiteral(":/VQ-N_Z150.udf")))
        return result;
    QElapsedTimer clock;
    clock.start();
    // Started from inside the loop, so that even an at-once failure finds it running.
    QTimer::singleShot(0, &engine, [&] { engine.startTask(eTask_Check); });
    runLoop.exec();
    result.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;

    const EngineTiming& timing = kProductionTiming;
    const double floorMs = static_cast<double>(repliesSent(registration.device())) * timing.replyPauseMs +
                           static_cast<double>(portSearches) * timing.portSearchPollMs +
                           static_cast<double>(modelNameRequests) * timing.modelNamePollMs +
                           timing.restartDelayMs;
    result.floorSeconds = floorMs / 1000.0;
    return result;
}

void BM_WholeUpdateAtProductionTimes(benchmark::State& state)
{
    RunResult last;
    for (auto _ : state) {
        last = runWholeUpdate();
        state.SetIterationTime(last.seconds);
        if (!last.completed) {
            anUpdateFailed = true;
            state.SkipWithError("the update did not complete");
            break;
        }
    }
    state.counters["measured_s"] = last.seconds;
    state.counters["floor_s"] = last.floorSeconds;
    state.counters["ratio"] = last.floorSeconds > 0 ? last.seconds / last.floorSeconds : 0;
    std::lock_guard<std::mutex> held(timeline.lock);
    // Request to reply: send worker, driver, device and receive worker. Reply to the next
    // request: the hand-over to the GUI thread, the reply pause and the engine's own work.
    state.counters["link_s"] = static_cast<double>(timeline.linkNs) / 1e9;
    state.counters["reply_to_request_s"] = static_cast<double>(timeline.engineNs) / 1e9;
    state.counters["pauses_in_it_s"] = timeline.replyToRequestCount * kProductionTiming.replyPauseMs / 1000.0;
}

} // namespace

BENCHMARK(BM_WholeUpdateAtProductionTimes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    timeline.clock.start();
    qInstallMessageHandler(&noteDebugOutput);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return anUpdateFailed ? 1 : 0;
}
