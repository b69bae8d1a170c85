#include "updatetaskdriver.h"

#include "commandmanager.h"
#include "driverbitnesstexts.h"

#include <QDateTime>
#include <QTimer>
#include <QtDebug>

const char UpdateTaskDriver::kUpdateDataPath[] = ":/VQ-N_Z150.udf";

namespace {
const char kLogNotGood[] = "         --- NG";

// The update data's file CRC, stored little-endian in its last four bytes; the loader has
// checked it against the data.
quint32 fileCrcOf(const QByteArray& raw)
{
    if (raw.size() < 4)
        return 0;
    quint32 crc = 0;
    for (int i = 1; i <= 4; ++i)
        crc = (crc << 8) | static_cast<quint8>(raw[raw.size() - i]);
    return crc;
}

bool isNewer(const QString& deviceVersion, const QString& dataVersion)
{
    int deviceMajor = 0, deviceMinor = 0, dataMajor = 0, dataMinor = 0;
    if (!CommandManager::parseVersion(deviceVersion, &deviceMajor, &deviceMinor) ||
        !CommandManager::parseVersion(dataVersion, &dataMajor, &dataMinor))
        return false;
    return deviceMajor > dataMajor || (deviceMajor == dataMajor && deviceMinor > dataMinor);
}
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
    case Outcome::OlderRefused:
        return QLatin1String(UpdateTexts::kOlderRefused);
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

QStringList UpdateTaskDriver::versionLines() const
{
    const VersionLock lock(engine);
    return VersionRows::compose(engine.updateFile.fileData.areas, engine.deviceVersions);
}

int UpdateTaskDriver::progressTotal() const
{
    return engine.totalBlocks;
}

int UpdateTaskDriver::areaIndexBeingWritten() const
{
    return engine.areaNumber - 1;
}

int UpdateTaskDriver::rowOfSelectedArea(int k) const
{
    const auto& areas = engine.updateFile.fileData.areas;
    if (k < 0 || k >= static_cast<int>(areas.size()) || !areas[static_cast<std::size_t>(k)]->selected)
        return -1;
    return UpdateTexts::rowOfArea(areas[static_cast<std::size_t>(k)]->areaName);
}

QString UpdateTaskDriver::failureContext() const
{
    const StepFailure& failure = engine.lastFailure();
    const auto& areas = engine.updateFile.fileData.areas;
    const bool known = failure.areaIndex >= 0 && static_cast<std::size_t>(failure.areaIndex) < areas.size();
    if (!known)
        return UpdateTexts::describeFailure(failure, QString());
    const UFAreaData* area = areas[static_cast<std::size_t>(failure.areaIndex)];
    const bool sectorKnown =
        failure.sector >= 0 && static_cast<std::size_t>(failure.sector) < area->sectors.size();
    QString line = UpdateTexts::describeFailure(
        failure, area->areaName,
        sectorKnown ? area->sectors[static_cast<std::size_t>(failure.sector)]->sectorNumber : -1);
    if (deviceGone && line.endsWith(QLatin1Char('.'))) {
        line.chop(1);
        line += QStringLiteral("; ") + QLatin1String(UpdateTexts::kDeviceGone) + QLatin1Char('.');
    }
    return line;
}

QString UpdateTaskDriver::nextStep() const
{
    if (!updateBegun)
        return QLatin1String(UpdateTexts::kNothingWritten);
    // Without a record the next run cannot know that this one did not finish.
    return QLatin1String(recordFailed ? UpdateTexts::kLeftUnrecordedText : UpdateTexts::kLeftInUpdateMode);
}

QString UpdateTaskDriver::recordProblem() const
{
    return recordFailed ? QString::fromLatin1(UpdateTexts::kJournalUnwritable).arg(recordError) : QString();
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
    const auto& areas = engine.updateFile.fileData.areas;
    dataIdentity.modelName = areas.empty() ? QString() : areas.front()->modelName;
    dataIdentity.dataCrc = fileCrcOf(engine.updateFile.rawData);
    for (const UFAreaData* area : areas)
        dataIdentity.dataVersions << area->areaName + QLatin1Char(':') + area->version;
    // Any open record may be this unit's, whatever its data: writing everything is the safe reading.
    unfinished = journal.find(dataIdentity.modelName, dataIdentity.dataCrc, &unfinishedStarted);
    if (unfinished != UpdateJournal::Finding::None)
        qDebug("--- an update on this computer did not finish: every area is written again");
    engine.startTask(eTask_Check);
}

void UpdateTaskDriver::startUpdate()
{
    // Once only: a second version reply or a second click must not start a second update.
    if (over || updateBegun)
        return;
    emit aboutToStartUpdate();
    if (over)
        return; // interrupted before anything was written
    updateBegun = true;
    updating = true;
    keepAwake.emplace();
    recordUpdateStart();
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
        emit progressChanged(value, progressTotal());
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
    // A device can report the new version of an area while later areas hold old sectors: after
    // an unfinished update, or on request, every area stays selected as loadUpdateData left it.
    const bool unfinishedBefore = unfinished != UpdateJournal::Finding::None;
    if (!unfinishedBefore && !reinstall)
        engine.selectAreasByVersion();
    emit versionsRead(eTask_Check);
    if (!engine.hasAreaToUpdate()) {
        finish(Outcome::AlreadyUpToDate);
        return;
    }
    // An open record may be another unit's or another data's: older firmware still needs consent.
    const QString newer = newerOnDevice();
    // Said before the write, so that whoever watches knows where the record will be kept.
    const QString unprotected = journal.whyNotProtected();
    if (!unprotected.isEmpty() && startMode != StartMode::Never)
        emit notice(QString::fromLatin1(UpdateTexts::kJournalNotProtected).arg(unprotected));
    if (unfinishedBefore)
        emit notice(unfinishedNotice());
    if (!newer.isEmpty())
        emit notice(newer);
    if (!newer.isEmpty() && refuseOlder && startMode != StartMode::Never) {
        finish(Outcome::OlderRefused);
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

QString UpdateTaskDriver::newerOnDevice() const
{
    const VersionLock lock(engine);
    for (const UFAreaData* area : engine.updateFile.fileData.areas) {
        if (!area->selected)
            continue;
        // Matched as the selection matches: the first entry with the area's exact name.
        for (const DeviceVersion* entry : engine.deviceVersions) {
            if (entry->name != area->areaName)
                continue;
            if (isNewer(entry->version, area->version))
                return QString::fromLatin1(UpdateTexts::kNewerOnDevice).arg(entry->version, area->version);
            break;
        }
    }
    return QString();
}

QString UpdateTaskDriver::unfinishedNotice() const
{
    switch (unfinished) {
    case UpdateJournal::Finding::ThisData:
        return QString::fromLatin1(UpdateTexts::kLastUpdateUnfinished)
            .arg(UpdateTexts::dateNote(unfinishedStarted));
    case UpdateJournal::Finding::OtherData:
        return QString::fromLatin1(UpdateTexts::kOtherDataUnfinishedText)
            .arg(UpdateTexts::dateNote(unfinishedStarted));
    case UpdateJournal::Finding::Unreadable:
        return QLatin1String(UpdateTexts::kUnreadableJournalText);
    case UpdateJournal::Finding::None:
        break;
    }
    return QString();
}

void UpdateTaskDriver::recordUpdateStart()
{
    JournalRecord record = dataIdentity;
    const ListedUnit unit = engine.connectedUnit();
    record.vendorId = unit.vendorId;
    record.productId = unit.productId;
    record.listIndex = unit.index;
    {
        const VersionLock lock(engine);
        for (const DeviceVersion* entry : engine.deviceVersions)
            record.deviceVersions << entry->name + QLatin1Char(':') + entry->version;
    }
    record.started = QDateTime::currentDateTimeUtc();
    if (journal.open(record, &recordError))
        return;
    recordFailed = true;
    // Not a reason to refuse the update: without the record only a later run on this computer
    // loses the knowledge that this one did not finish, and the failure says what to do then.
    qDebug("--- the update cannot be recorded: %s", qPrintable(recordError));
    emit warning(recordProblem());
}

void UpdateTaskDriver::forgetFinishedUpdate()
{
    QString error;
    const UpdateJournal::Closing closing = journal.close(&error);
    switch (closing) {
    case UpdateJournal::Closing::Removed:
        break;
    case UpdateJournal::Closing::MarkedFinished:
        journalClosing = QString::fromLatin1(UpdateTexts::kJournalMarkedFinished).arg(error);
        break;
    case UpdateJournal::Closing::Left:
        journalClosing = QString::fromLatin1(UpdateTexts::kJournalLeftOpen).arg(error);
        break;
    }
    if (!journalClosing.isEmpty()) {
        qDebug("--- %s", qPrintable(journalClosing));
        emit warning(journalClosing);
    }
    // Other runs' records stay open (nothing tells their units); say so, and what closes them.
    const int others = journal.openRecordCount() - (closing == UpdateJournal::Closing::Left ? 1 : 0);
    if (others == 1)
        emit warning(QLatin1String(UpdateTexts::kOneRecordLeftOpen));
    else if (others > 1)
        emit warning(QString::fromLatin1(UpdateTexts::kRecordsLeftOpen).arg(others));
}

void UpdateTaskDriver::finish(Outcome outcome, int failedCommand)
{
    if (over)
        return;
    over = true;
    updating = false;
    keepAwake.reset();
    if (outcome == Outcome::Completed)
        forgetFinishedUpdate(); // "Completed!" is shown now
    if (outcome == Outcome::UpdateFailed) {
        const StepFailure& failure = engine.lastFailure();
        // Was it the step or the cable? One look at the driver's list tells. A pulled cable shows
        // as an unanswered step or as sends the driver refuses.
        const bool unanswered = failure.reason == StepFailure::Reason::NoAnswer ||
                                failure.reason == StepFailure::Reason::DriverRefused;
        if (unanswered && failure.command != eCmd_PortSearch && failure.command > eCmd_None &&
            failure.command < kCommandIdCount)
            deviceGone = !engine.isDeviceListed();
    }
    emit finished(outcome, failedCommand);
}
