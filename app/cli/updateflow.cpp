#include "updateflow.h"

#include "commandmanager.h"
#include "tracerecorder.h"
#include "versionrows.h"

#include <QMetaEnum>
#include <QMetaObject>
#include <QtDebug>

const QString UpdateFlow::kUpdateDataPath = QStringLiteral(":/VQ-N_Z150.udf");
const QString UpdateFlow::kWaitText = QStringLiteral("Please wait until the update process is complete.");

namespace {
// Exit statuses of vqn-update; 2 (usage error) is decided before any flow exists.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUpdateAvailable = 3;
} // namespace

UpdateFlow::UpdateFlow(Mode mode, const EngineTiming& timing, const QString& updateDataPath, QObject* parent)
    : QObject(parent), mode(mode), updateDataPath(updateDataPath),
      manager(std::make_unique<CommandManager>(nullptr, timing))
{
    qRegisterMetaType<UpdateFlow::Outcome>();
    connect(manager.get(), &CommandManager::commandDone, this, &UpdateFlow::slotCommandDone);
    connect(manager.get(), &CommandManager::progressValueChanged, this, &UpdateFlow::slotProgressChanged);
    connect(manager.get(), &CommandManager::commandRequest, this, &UpdateFlow::slotCommandRequest);
}

UpdateFlow::~UpdateFlow() = default;

int UpdateFlow::exitStatus(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Completed:
    case Outcome::AlreadyUpToDate:
        return kExitSuccess;
    case Outcome::UpdateAvailable:
        return kExitUpdateAvailable;
    case Outcome::DataCorrupted:
    case Outcome::DriverMissing:
    case Outcome::DeviceNotFound:
    case Outcome::SeveralDevices:
    case Outcome::UpdateFailed:
    case Outcome::Interrupted:
        break;
    }
    return kExitFailure;
}

QString UpdateFlow::message(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Completed:
        return QStringLiteral("Completed!");
    case Outcome::AlreadyUpToDate:
        return QStringLiteral("The latest firmware is already installed.");
    case Outcome::UpdateAvailable:
        return QStringLiteral("An update is available.");
    case Outcome::DataCorrupted:
        return QStringLiteral("Error: Update data is corrupted.");
    case Outcome::DriverMissing:
        return QStringLiteral("Please install Tavrel Quillmark USB Driver.");
    case Outcome::DeviceNotFound:
        return QStringLiteral(
            "Error: VQ is not detected.\nPlease check the connection and reboot this software.");
    case Outcome::SeveralDevices:
        return QStringLiteral(
            "More than one VQ-N is connected. Please connect only one and restart this software.");
    case Outcome::UpdateFailed:
        return QStringLiteral("Error: Update failed.\nPlease check the connection and reboot this "
                              "software,\nThen try again.");
    case Outcome::Interrupted:
        return QStringLiteral("Interrupted. Nothing was written to the device.");
    }
    return QString();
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

void UpdateFlow::start()
{
    if (done) {
        return;
    }
    if (!manager->loadUpdateData(updateDataPath)) {
        finish(Outcome::DataCorrupted);
        return;
    }
    manager->startTask(eTask_Check);
}

void UpdateFlow::interrupt()
{
    if (done) {
        return;
    }
    if (updating) {
        emit warning(kWaitText);
        return;
    }
    finish(Outcome::Interrupted);
}

void UpdateFlow::slotCommandRequest(int cmdId)
{
    if (done) {
        return;
    }
    switch (cmdId) {
    case eCmd_UpdateModeEntry:
        setStatus(QStringLiteral("Starting..."));
        break;
    case eCmd_MetaDataTransmit:
        setStatus(QStringLiteral("Executing..."));
        break;
    case eCmd_Restart:
        setStatus(QStringLiteral("Rebooting..."));
        break;
    default:
        break;
    }
}

void UpdateFlow::slotProgressChanged(int value)
{
    if (!done) {
        emit progressChanged(value, manager->totalBlocks);
    }
}

void UpdateFlow::slotCommandDone(bool error, int reqId, int* result)
{
    // Never ask the engine to retry: it has already used its own repeats.
    if (result != nullptr) {
        *result = 0;
    }
    if (done) {
        return;
    }
    switch (reqId) {
    case eCmd_VersionNumber:
        if (error) {
            qDebug("         --- NG");
            finish(Outcome::UpdateFailed);
        } else {
            versionsReceived();
        }
        break;
    case eCmd_PortSearch:
        if (manager->task != eTask_Check) {
            if (error) {
                finish(Outcome::UpdateFailed);
            }
        } else if (error) {
            qDebug("         --- NG");
            finish(firstSearchFailure());
        } else {
            qDebug("<--- notify -- eCmd_PortSearch");
        }
        break;
    case eCmd_ModelName:
    case eCmd_MetaDataTransmit:
    case eCmd_UpdateAreaSetting:
    case eCmd_UpdateDataTransmit:
    case eCmd_UpdateAreaStatus:
    case eCmd_SectorEraseAndUpdate:
    case eCmd_CompoundMetaDataTransmit:
    case eCmd_SectorErase:
    case eCmd_SectorUpdate:
        if (error) {
            finish(Outcome::UpdateFailed);
        }
        break;
    case eCmd_ChecksumNotify:
        if (error) {
            finish(Outcome::UpdateFailed);
        } else {
            // Reported once, after the last selected area.
            qDebug("<--- notify -- eCmd_ChecksumNotify");
            setStatus(QStringLiteral("Update is completed."));
            manager->startTask(eTask_Restart);
        }
        break;
    default: // eCmd_UpdateModeEntry, eCmd_Restart and unknown ids change nothing
        break;
    }
}

void UpdateFlow::versionsReceived()
{
    qDebug("<--- notify -- eCmd_VersionNumber");
    switch (manager->task) {
    case eTask_Restart:
        // The device answers again after the restart with the new versions (the engine reports
        // a failure otherwise): the update is done. Without the update data the rows show the
        // device's new versions alone.
        manager->releaseUpdateData();
        emit versionsRead(currentRows());
        finish(Outcome::Completed);
        return;
    case eTask_Update:
        return; // the device's versions before writing; the rows were shown by the check
    default:
        break;
    }

    manager->selectAreasByVersion();
    emit versionsRead(currentRows());
    if (!manager->hasAreaToUpdate()) {
        finish(Outcome::AlreadyUpToDate);
        return;
    }
    if (mode == Mode::CheckOnly) {
        finish(Outcome::UpdateAvailable);
        return;
    }
    // Not from inside this signal: the engine is still handling the version reply of the check and
    // would carry on with the new task's state.
    QMetaObject::invokeMethod(this, &UpdateFlow::slotStartUpdate, Qt::QueuedConnection);
}

UpdateFlow::Outcome UpdateFlow::firstSearchFailure() const
{
    if (!manager->isDriverAvailable())
        return Outcome::DriverMissing;
    return manager->foundSeveralDevices() ? Outcome::SeveralDevices : Outcome::DeviceNotFound;
}

void UpdateFlow::slotStartUpdate()
{
    // Once only: a second version reply of the check must not start a second update.
    if (done || updating) {
        return;
    }
    updating = true;
    manager->startTask(eTask_Update);
}

QStringList UpdateFlow::currentRows() const
{
    const VersionLock lock(*manager);
    return VersionRows::compose(manager->updateFile.fileData.areas, manager->deviceVersions);
}

void UpdateFlow::setStatus(const QString& text)
{
    if (text != status) {
        status = text;
        emit statusChanged(text);
    }
}

void UpdateFlow::finish(Outcome outcome)
{
    if (done) {
        return;
    }
    done = true;
    updating = false;
    if (traceRecorder != nullptr)
        traceRecorder->recordEvent(std::string("outcome ") +
                                   QMetaEnum::fromType<Outcome>().valueToKey(static_cast<int>(outcome)));
    emit finished(outcome);
}
