// Every text the updater shows a user, the version rows' captions, and the words for a failed
// step: one definition for the window and for vqn-update.
#pragma once

#include "areakeys.h"
#include "buildfacts.h"

#include <QDateTime>
#include <QString>

#include <array>

struct StepFailure;

namespace UpdateTexts {

// Build facts, defined once for the code and the Windows version information.
constexpr const char* kApplicationName = BuildFacts::kProductName;
// The About box's copyright line.
constexpr const char* kCopyrightLine = BuildFacts::kCopyrightLine;
extern const char kStarting[];
extern const char kExecuting[];
extern const char kUpdateCompleted[];
extern const char kRebooting[];
extern const char kCompleted[];
extern const char kClose[];
extern const char kWaitText[];
extern const char kCorruptDataText[];
extern const char kDriverMissingText[];
extern const char kNotDetectedText[];
extern const char kSeveralDevicesText[];
extern const char kLatestInstalledText[];
extern const char kUpdateAvailable[];
extern const char kUpdateFailedText[];
extern const char kInterrupted[];
// Lines added to the texts above where the update data and the device's versions call for them.
extern const char kLastUpdateUnfinished[];    // %1 " (17 Dec 2026)": when it started; or empty
extern const char kOtherDataUnfinishedText[]; // the same
extern const char kUnreadableJournalText[];
extern const char kNewerOnDevice[]; // %1 the device's version, %2 the update data's
extern const char kOlderRefused[];
extern const char kLeftInUpdateMode[];
extern const char kLeftUnrecordedText[]; // the same when the update could not be recorded
extern const char kNothingWritten[];
extern const char kDeviceGone[];
extern const char kJournalUnwritable[];     // %1 why
extern const char kJournalMarkedFinished[]; // %1 why the record could not be removed
extern const char kJournalLeftOpen[];       // %1 why it could be neither removed nor marked
extern const char kOneRecordLeftOpen[];     // after "Completed!", another run's record still open
extern const char kRecordsLeftOpen[];       // %1 how many
extern const char kJournalNotProtected[];   // %1 why the shared folder does not protect a record

// " (17 Dec 2026)": the local date of a UTC time, for kLastUpdateUnfinished; empty for no time.
QString dateNote(const QDateTime& when);

// Row r of the version grid shows the device's area whose name equals area key r, in any case.
constexpr std::array<const char*, AreaKeys::kCount> kAreaCaptions{{"Boot", "Main", "Sub"}};
constexpr int kAreaRowCount = AreaKeys::kCount;

// The first row whose key matches, or -1: a name that matches no key is never shown.
inline int rowOfArea(const QString& areaName)
{
    return AreaKeys::indexOf(areaName);
}

// One line for support: the step, where the update stood and why it failed, for example
// "Data block (area 2 MAIN, sector 14 (number 126), block 3): no answer after 3 attempts.";
// empty when nothing has failed. sectorNumber is the device's number of that sector, -1 unknown.
QString describeFailure(const StepFailure& failure, const QString& areaName, int sectorNumber = -1);

} // namespace UpdateTexts
