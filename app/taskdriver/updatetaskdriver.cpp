#include "updatetaskdriver.h"

#include "commandmanager.h"
#include "driverbitnesstexts.h"

#include <QTimer>
#include <QtDebug>

const char UpdateTaskDriver::kUpdateDataPath[] = ":/VQ-N_Z150.udf";

namespace {
const char kLogNotGood[] = "         --- NG";
} // namespace

UpdateTaskDriver::UpdateTaskDriver(CommandManager& engine, StartMode startMode, int autoStartDelayMs,
                                   const QString& updateDataPath, QObject* parent)
    : QObject(parent), engine(engine), startMode(startMode), autoStartDelayMs(autoStartDelayMs),
      updateDataPath(updateDataPath)
{
}

QString UpdateTaskDriver::message(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Completed:
        return QLatin1String(UpdateTexts::kCompleted);
    case Outcome::AlreadyUpToDate:
        return QLatin1String(UpdateTexts::kLatestInstalledText);
    case Outcome::UpdateAvailable:
        return QLatin1String(UpdateTexts::kUpdateAvailable);
    case Outcome::DataCorrupted:
        return QLatin1String(UpdateTexts::kCorruptDataText);
    case Outcome::DriverMissing:
        return UpdateTexts::driverMissingMessage();
    case Outcome::DeviceNotFound:
        return QLatin1String(UpdateTexts::kNotDetectedText);
    case Outcome::SeveralDevices:
        return QLatin1String(UpdateTexts::kSeveralDevicesText);
    case Outcome::UpdateFailed:
        return QLatin1String(UpdateTexts::kUpdateFailedText);
    case Outcome::Interrupted:
        return QLatin1String(UpdateTexts::kInterrupted);
    }
    return QString();
}

QString UpdateTaskDriver::stepText(Step step)
{
    switch (step) {
    case Step::Starting:
        return QLatin1String(UpdateTexts::kStarting);
    case Step::Executing:
        return QLatin1String(UpdateTexts::kExecuting);
    case Step::UpdateCompleted:
        return QLatin1String(UpdateTexts::kUpdateCompleted);
    case Step::Rebooting:
        return QLatin1String(UpdateTexts::kRebooting);
    }
    return QString();
}

VersionRowSet UpdateTaskDriver::versionRows(int k) const
{
    const VersionLock lock(engine);
    return VersionRows::build(engine.updateFile.fileData.areas, engine.deviceVersions, k);
}

QString UpdateTaskDriver::failureContext() const
{
    const StepFailure& failure = engine.lastFailure();
    const auto& areas = engine.updateFile.fileData.areas;
    const bool known = failure.areaIndex >= 0 && static_cast<std::size_t>(failure.areaIndex) < areas.size();
    return UpdateTexts::describeFailure(
        failure, known ? areas[static_cast<std::size_t>(failure.areaIndex)]->areaName : QString());
}

QString UpdateTaskDriver::causeOf(Outcome outcome) const
{
    const bool driverFault = engine.lastFailure().reason == StepFailure::Reason::DriverCallFailed;
    if (outcome == Outcome::UpdateFailed || (outcome == Outcome::DeviceNotFound && driverFault))
        return failureContext();
    return QString();
}

void UpdateTaskDriver::start()
{
    if (over)
        return;
    if (!engine.loadUpdateData(updateDataPath)) {
        finish(Outcome::DataCorrupted);
        return;
    }
    engine.startTask(eTask_Check);
}

void UpdateTaskDriver::startUpdate()
{
    // Once only: a second version reply or a second click must not start a second update.
    if (over || updateBegun)
        return;
    updateBegun = true;
    updating = true;
    keepAwake.emplace();
    engine.startTask(eTask_Update);
    emit updateStarted();
}

bool UpdateTaskDriver::interrupt()
{
    if (updating)
        return false;
    finish(Outcome::Interrupted);
    return true;
}

void UpdateTaskDriver::handleCommandRequest(int cmdId)
{
    if (over)
        return;
    switch (cmdId) {
    case eCmd_UpdateModeEntry:
        emit stepStarted(Step::Starting);
        break;
    case eCmd_MetaDataTransmit:
        emit stepStarted(Step::Executing);
        break;
    case eCmd_Restart:
        emit stepStarted(Step::Rebooting);
        break;
    default:
        break;
    }
}

void UpdateTaskDriver::handleProgress(int value)
{
    if (!over)
        emit progressChanged(value, engine.totalBlocks);
}

void UpdateTaskDriver::handleCommandDone(bool error, int reqId, int* result)
{
    // Never ask the engine to retry: it has used its own repeats.
    if (result != nullptr)
        *result = 0;
    if (over)
        return;
    switch (reqId) {
    case eCmd_VersionNumber:
        if (error) {
            qDebug("%s", kLogNotGood);
            finish(Outcome::UpdateFailed, reqId);
        } else {
            versionsReceived();
        }
        break;
    case eCmd_PortSearch:
        if (engine.task != eTask_Check) {
            if (error)
                finish(Outcome::UpdateFailed, reqId);
        } else if (error) {
            firstSearchFailed();
        } else {
            qDebug("<--- notify -- eCmd_PortSearch");
        }
        break;
    case eCmd_ChecksumNotify:
        if (error) {
            finish(Outcome::UpdateFailed, reqId);
            break;
        }
        // Reported once, after the last selected area.
        qDebug("<--- notify -- eCmd_ChecksumNotify");
        emit stepStarted(Step::UpdateCompleted);
        engine.startTask(eTask_Restart);
        break;
    case eCmd_None:
    case eCmd_UpdateModeEntry:
    case eCmd_Restart:
        break; // their outcomes change nothing
    default:
        if (error && reqId > 0 && reqId < kCommandIdCount)
            finish(Outcome::UpdateFailed, reqId);
        break;
    }
}

void UpdateTaskDriver::versionsReceived()
{
    qDebug("<--- notify -- eCmd_VersionNumber");
    switch (engine.task) {
    case eTask_Restart:
        // The engine has checked that the device runs the new firmware. Without the update data
        // the rows show the device's new versions alone.
        updating = false;
        engine.releaseUpdateData();
        emit versionsRead(eTask_Restart);
        finish(Outcome::Completed);
        emit waitingForUser();
        return;
    case eTask_Update:
        emit versionsRead(eTask_Update); // the device's versions before writing
        return;
    default:
        break;
    }
    engine.selectAreasByVersion();
    emit versionsRead(eTask_Check);
    if (!engine.hasAreaToUpdate()) {
        finish(Outcome::AlreadyUpToDate);
        return;
    }
    checkDone();
}

void UpdateTaskDriver::checkDone()
{
    switch (startMode) {
    case StartMode::Never:
        finish(Outcome::UpdateAvailable);
        break;
    case StartMode::Automatic:
        // Not from inside the engine's signal: the engine is still handling the version reply.
        QTimer::singleShot(autoStartDelayMs, this, &UpdateTaskDriver::startUpdate);
        break;
    case StartMode::ByUser:
        emit waitingForUser();
        break;
    }
}

void UpdateTaskDriver::firstSearchFailed()
{
    qDebug("%s", kLogNotGood);
    if (!engine.isDriverAvailable())
        finish(Outcome::DriverMissing);
    else if (engine.foundSeveralDevices())
        finish(Outcome::SeveralDevices);
    else
        finish(Outcome::DeviceNotFound);
}

void UpdateTaskDriver::finish(Outcome outcome, int failedCommand)
{
    if (over)
        return;
    over = true;
    updating = false;
    keepAwake.reset();
    emit finished(outcome, failedCommand);
}
