#include "updateflow.h"

#include "commandmanager.h"
#include "interruptwatcher.h"
#include "tracerecorder.h"
#include "updatetexts.h"

#include <QMetaEnum>

const QString UpdateFlow::kUpdateDataPath = QLatin1String(UpdateTaskDriver::kUpdateDataPath);
const QString UpdateFlow::kWaitText = QLatin1String(UpdateTexts::kWaitText);

namespace {
// Exit statuses of vqn-update; 2 (usage error) is decided before any flow exists.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUpdateAvailable = 3;
} // namespace

UpdateFlow::UpdateFlow(Mode mode, const EngineTiming& timing, const QString& updateDataPath, QObject* parent)
    : QObject(parent), manager(std::make_unique<CommandManager>(nullptr, timing)),
      driver(std::make_unique<UpdateTaskDriver>(*manager,
                                                mode == Mode::CheckOnly
                                                    ? UpdateTaskDriver::StartMode::Never
                                                    : UpdateTaskDriver::StartMode::Automatic,
                                                0, updateDataPath))
{
    driver->setRefuseOlder(true); // a downgrade only with setAllowOlder
    UpdateTaskDriver* const d = driver.get();
    connect(manager.get(), &CommandManager::commandDone, d, &UpdateTaskDriver::handleCommandDone);
    connect(manager.get(), &CommandManager::progressValueChanged, d, &UpdateTaskDriver::handleProgress);
    connect(manager.get(), &CommandManager::commandRequest, d, &UpdateTaskDriver::handleCommandRequest);
    // Before anything is written; an interrupt that still stops the update ends it with the rest.
    connect(d, &UpdateTaskDriver::aboutToStartUpdate, this, [this] { shutdownBlock.begin(); });
    connect(d, &UpdateTaskDriver::stepStarted, this, &UpdateFlow::showStep);
    connect(d, &UpdateTaskDriver::progressChanged, this, &UpdateFlow::progressChanged);
    connect(d, &UpdateTaskDriver::versionsRead, this, &UpdateFlow::showVersionsRead);
    connect(d, &UpdateTaskDriver::notice, this, &UpdateFlow::statusChanged);
    connect(d, &UpdateTaskDriver::warning, this, &UpdateFlow::warning);
    connect(d, &UpdateTaskDriver::finished, this, [this](Outcome outcome, int) { finish(outcome); });
}

UpdateFlow::~UpdateFlow()
{
    // The driver speaks to the engine: it goes first.
    driver.reset();
}

int UpdateFlow::exitStatus(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Completed:
    case Outcome::AlreadyUpToDate:
        return kExitSuccess;
    case Outcome::UpdateAvailable:
    case Outcome::OlderRefused:
        return kExitUpdateAvailable;
    default:
        return kExitFailure;
    }
}

QString UpdateFlow::message(Outcome outcome)
{
    return UpdateTaskDriver::message(outcome);
}

bool UpdateFlow::isFailure(Outcome outcome)
{
    return exitStatus(outcome) == kExitFailure;
}

void UpdateFlow::setTraceRecorder(TraceRecorder* recorder)
{
    traceRecorder = recorder;
    manager->setTraceRecorder(recorder);
}

void UpdateFlow::watchInterrupts(InterruptWatcher& watcher)
{
    connect(&watcher, &InterruptWatcher::interrupted, this, &UpdateFlow::interrupt);
    // Direct: the watcher reports what it holds before the driver decides to write.
    connect(driver.get(), &UpdateTaskDriver::aboutToStartUpdate, &watcher, &InterruptWatcher::deliverPending);
}

void UpdateFlow::start()
{
    driver->start();
}

void UpdateFlow::interrupt()
{
    if (driver->isOver())
        return;
    if (!driver->interrupt())
        emit warning(kWaitText);
}

void UpdateFlow::showStep(UpdateTaskDriver::Step step)
{
    // A console line per change: every area starts with "Executing...".
    const QString text = UpdateTaskDriver::stepText(step);
    if (text != status) {
        status = text;
        emit statusChanged(text);
    }
}

void UpdateFlow::showVersionsRead(int task)
{
    // Before writing, the rows were shown by the check already.
    if (task == eTask_Update)
        return;
    emit versionsRead(driver->versionLines());
}

void UpdateFlow::finish(Outcome outcome)
{
    shutdownBlock.end();
    if (traceRecorder != nullptr) {
        // With the failed step, so that the trace alone tells support where and why it ended.
        std::string line =
            std::string("outcome ") + QMetaEnum::fromType<Outcome>().valueToKey(static_cast<int>(outcome));
        const QString cause = causeOf(outcome);
        if (!cause.isEmpty())
            line += ": " + cause.toStdString();
        traceRecorder->recordEvent(line);
    }
    emit finished(outcome);
}
