/*
 * Holds the fixed wording of an update run and builds the lines that vary with its result.
 * UpdateTaskDriver picks a constant for an outcome, step or warning and fills its %1 and %2
 * markers through QString::arg, so markers and callers must change together. For a failure it
 * calls describeFailure, which joins the step's name, the place in the update data and a reason
 * worded by the helpers above it. Nothing here keeps state between calls.
 */
#include "updatetexts.h"

#include "commandmanager.h"

#include <QLocale>

#include <iterator>

namespace UpdateTexts {

const char kStarting[] = "Starting...";
const char kExecuting[] = "Executing...";
const char kUpdateCompleted[] = "Update is completed.";
const char kRebooting[] = "Rebooting...";
const char kCompleted[] = "Completed!";
const char kClose[] = "Close";
const char kWaitText[] = "Please wait until the update process is complete.";
const char kCorruptDataText[] = "Error: Update data is corrupted.";
const char kDriverMissingText[] = "Please install Tavrel Quillmark USB Driver.";
const char kNotDetectedText[] =
    "Error: VQ is not detected.\nPlease check the connection and reboot this software.";
const char kSeveralDevicesText[] =
    "More than one VQ-N is connected. Please connect only one and restart this software.";
const char kLatestInstalledText[] = "The latest firmware is already installed.";
const char kUpdateAvailable[] = "An update is available.";
const char kUpdateFailedText[] =
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.";
const char kInterrupted[] = "Interrupted. Nothing was written to the device.";
// The %1 stands directly after "finish" because dateNote brings its own leading space; with no
// valid date it becomes empty and the sentence still reads correctly.
const char kLastUpdateUnfinished[] =
    "An update on this computer did not finish%1. Start writes the whole firmware again.";
const char kOtherDataUnfinishedText[] =
    "An update with other firmware on this computer did not finish%1. Start writes the whole firmware again.";
const char kUnreadableJournalText[] =
    "A record of an unfinished update cannot be read. Start writes the whole firmware again.";
// newerOnDevice fills %1 with the device's version and %2 with the update data's; swapping the
// markers would reverse the meaning.
const char kNewerOnDevice[] = "The device has newer firmware (%1) than this updater (%2).";
const char kOlderRefused[] =
    "Nothing was written to the device. To install this older firmware, run again with --allow-older.";
const char kLeftInUpdateMode[] =
    "The device is left in update mode. Run the updater again to finish the update.";
// Used instead of kLeftInUpdateMode when the journal record could not be written: a later run may
// then find no open record and go by the versions, so the user has to ask for a full write.
const char kLeftUnrecordedText[] =
    "The device is left in update mode. Run the updater again with --reinstall to finish the update.";
const char kNothingWritten[] = "Nothing was written to the device.";
// A fragment, not a sentence: failureContext puts it after "; " in place of the failure line's
// final period, then adds the period again.
const char kDeviceGone[] = "the device is no longer connected";
const char kJournalUnwritable[] =
    "Warning: this update cannot be recorded (%1). If it is interrupted, run the updater again with "
    "--reinstall.";
const char kJournalMarkedFinished[] =
    "Warning: the record of this update cannot be removed (%1). It is marked as finished instead.";
const char kJournalLeftOpen[] =
    "Warning: the record of this update cannot be removed or marked as finished (%1). Later updates on "
    "this computer write the whole firmware.";
const char kOneRecordLeftOpen[] =
    "Note: a record of another update on this computer that did not finish remains, so later updates "
    "write the whole firmware again. If every unit used here has been written whole since, run "
    "vqn-update --forget-unfinished.";
const char kRecordsLeftOpen[] =
    "Note: %1 records of other updates on this computer that did not finish remain, so later updates "
    "write the whole firmware again. If every unit used here has been written whole since, run "
    "vqn-update --forget-unfinished.";
const char kJournalNotProtected[] =
    "Note: %1, so the record of this update is also kept where only you can remove it.";

// Records store their start in UTC, so the time is made local before the day is taken; near
// midnight the two can differ. The C locale keeps the month name English, like the text around it.
QString dateNote(const QDateTime& when)
{
    if (!when.isValid())
        return QString();
    return QStringLiteral(" (") +
           QLocale::c().toString(when.toLocalTime().date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(')');
}

namespace {

// What each command is called in a failure line, by CommandId.
constexpr const char* kStepNames[] = {
    "No command",
    "Version request",
    "Update-mode entry",
    "Device search",
    "Model name request",
    "Area metadata",
    "Sector setting",
    "Data block",
    "Sector status",
    "Sector erase and write",
    "Area checksum",
    "Restart",
    "Metadata of all areas",
    "Sector erase",
    "Sector write",
};
// The array takes its size from its entries, so a command added without a name stops the build.
// Only the count is compared: the order must be kept in step with CommandId by hand.
static_assert(std::size(kStepNames) == kCommandIdCount, "every command has its step name");

QString attemptsText(int attempts)
{
    return attempts == 1 ? QStringLiteral("1 attempt") : QStringLiteral("%1 attempts").arg(attempts);
}

// Pads to eight digits, so 5 becomes 0x00000005. The prefix is added after toUpper, which keeps
// its x in lower case.
QString hresultText(std::uint32_t result)
{
    return QStringLiteral("0x") + QString::number(result, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString reasonText(const StepFailure& failure)
{
    switch (failure.reason) {
    case StepFailure::Reason::NoAnswer:
        // A search addresses no device that could answer, so its silence is worded as a device not
        // found.
        if (failure.command == eCmd_PortSearch)
            return QStringLiteral("device not found after ") + attemptsText(failure.attempts);
        return QStringLiteral("no answer after ") + attemptsText(failure.attempts);
    case StepFailure::Reason::Refused:
        return QStringLiteral("refused by the device (status 0x%1) after %2")
            .arg(QString::number(failure.status, 16).toUpper().rightJustified(2, QLatin1Char('0')))
            .arg(attemptsText(failure.attempts));
    case StepFailure::Reason::ConfirmedFirst:
        return QStringLiteral("the device confirmed the update mode without naming its model");
    case StepFailure::Reason::OldFirmwareRunning:
        return QStringLiteral("after the restart the device still reports other firmware versions");
    case StepFailure::Reason::NoData:
        return QStringLiteral("the update data holds nothing to send");
    case StepFailure::Reason::DriverRefused:
        return QStringLiteral("the driver refused the message (HRESULT %1)")
            .arg(hresultText(failure.hresult));
    case StepFailure::Reason::DriverCallFailed:
        // Both values go into one arg call, so a percent sign in the first is not taken for a
        // marker.
        return QStringLiteral("the driver's %1 call failed (HRESULT %2)")
            .arg(QLatin1String(failure.driverCall != nullptr ? failure.driverCall : "?"),
                 hresultText(failure.hresult));
    case StepFailure::Reason::NotSent:
        return QStringLiteral("the message could not be handed to the driver, as no port was open");
    }
    return QString();
}

} // namespace

QString describeFailure(const StepFailure& failure, const QString& areaName, int sectorNumber)
{
    // This check also guards the kStepNames lookup below, which uses the command as its index.
    if (failure.command <= eCmd_None || failure.command >= kCommandIdCount)
        return QString(); // nothing has failed
    QString line = QLatin1String(kStepNames[failure.command]);
    QStringList where;
    // Trimming drops the space left when the area name is empty. The index is printed as it is,
    // counted from 0.
    if (failure.areaIndex >= 0)
        where << (QStringLiteral("area %1 ").arg(failure.areaIndex) + areaName).trimmed();
    if (failure.sector >= 0)
        where << (sectorNumber >= 0
                      ? QStringLiteral("sector %1 (number %2)").arg(failure.sector).arg(sectorNumber)
                      : QStringLiteral("sector %1").arg(failure.sector));
    if (failure.block >= 0)
        where << QStringLiteral("block %1").arg(failure.block);
    if (!where.isEmpty())
        line += QStringLiteral(" (") + where.join(QStringLiteral(", ")) + QLatin1Char(')');
    // With area 1 named MAIN, sector 3 numbered 7, no block and three unanswered attempts, a
    // sector erase gives "Sector erase (area 1 MAIN, sector 3 (number 7)): no answer after 3
    // attempts." failureContext looks for that last period.
    return line + QStringLiteral(": ") + reasonText(failure) + QLatin1Char('.');
}

} // namespace UpdateTexts
