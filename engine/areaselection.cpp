// CommandManager area selection: loading the update data, choosing the areas whose versions
// differ from the device's, and the version rules behind that choice.
#include "areakeys.h"
#include "commandmanager.h"

#include <QStringList>

#include <algorithm>

// Leaves every loaded area selected; selectAreasByVersion can narrow the choice later, once the
// device's versions are known.
bool CommandManager::loadUpdateData(const QString& path)
{
    updateFile.clear();
    if (!updateFile.load(path)) {
        updateFile.clear();
        return false;
    }
    position.countBlocks(updateFile.fileData.areas, false);
    for (UFAreaData* area : updateFile.fileData.areas)
        area->selected = true;
    compoundUpdate = updateFile.fileData.areas.size() > 1;
    return true;
}

void CommandManager::selectAreasByVersion()
{
    auto& areas = updateFile.fileData.areas;
    int selectedCount = 0;
    for (std::size_t k = 0; k < areas.size(); ++k) {
        areas[k]->selected = areaNeedsUpdate(static_cast<int>(k));
        if (areas[k]->selected)
            ++selectedCount;
    }
    // Counts selected areas only: with three areas loaded and one differing, this turns false
    // although loadUpdateData had set it to true. The block count follows because it depends on
    // the new selection.
    compoundUpdate = selectedCount > 1;
    position.countBlocks(updateFile.fileData.areas, true);
}

bool CommandManager::hasAreaToUpdate() const
{
    for (const UFAreaData* area : updateFile.fileData.areas) {
        if (area->selected)
            return true;
    }
    return false;
}

void CommandManager::releaseUpdateData()
{
    updateFile.clear();
}

// True when the versions differ in either direction, so an older file version also counts. An area
// without a version, one the device did not report, or a version text that cannot be parsed gives
// false.
bool CommandManager::areaNeedsUpdate(int areaIndex) const
{
    const auto& areas = updateFile.fileData.areas;
    if (areaIndex < 0 || static_cast<std::size_t>(areaIndex) >= areas.size())
        return false;
    const UFAreaData* area = areas[static_cast<std::size_t>(areaIndex)];
    if (area->version.isEmpty())
        return false;

    // Held to the end of the function, because entry points to an element of deviceVersions and is
    // still read below.
    const VersionLock lock(*this);
    const DeviceVersion* entry = nullptr;
    for (const DeviceVersion* candidate : deviceVersions) {
        if (candidate->name == area->areaName) {
            entry = candidate;
            break;
        }
    }
    if (entry == nullptr)
        return false;
    // The device lists the area but gives no version for it, which counts as needing the update.
    if (entry->version.isEmpty())
        return true;

    int fileMajor = 0, fileMinor = 0, deviceMajor = 0, deviceMinor = 0;
    if (!parseVersion(area->version, &fileMajor, &fileMinor) ||
        !parseVersion(entry->version, &deviceMajor, &deviceMinor))
        return false;
    return fileMajor != deviceMajor || fileMinor != deviceMinor;
}

// Stricter than areaNeedsUpdate for selected areas: a missing entry or an unreadable version means
// no here, whereas there it only means that no update is needed. With no areas loaded the result
// is true.
bool CommandManager::deviceRunsUpdateData() const
{
    const auto& areas = updateFile.fileData.areas;
    for (std::size_t k = 0; k < areas.size(); ++k) {
        const UFAreaData* area = areas[k];
        // An area left out at the check, for instance because a damaged version reply did not
        // name it, must not need an update now either.
        if (!area->selected) {
            if (areaNeedsUpdate(static_cast<int>(k)))
                return false;
            continue;
        }
        // Taken only after the branch that calls areaNeedsUpdate, which takes this lock itself.
        const VersionLock lock(*this);
        const auto reported =
            std::find_if(deviceVersions.cbegin(), deviceVersions.cend(),
                         [&](const DeviceVersion* entry) { return entry->name == area->areaName; });
        if (reported == deviceVersions.cend())
            return false;
        int fileMajor = 0, fileMinor = 0, deviceMajor = 0, deviceMinor = 0;
        if (!parseVersion(area->version, &fileMajor, &fileMinor) ||
            !parseVersion((*reported)->version, &deviceMajor, &deviceMinor))
            return false;
        if (fileMajor != deviceMajor || fileMinor != deviceMinor)
            return false;
    }
    return true;
}

// Reads one major digit and up to two minor digits; the outputs are written only on success.
// V1.234 gives 1 and 23. The minor part is compared as a number, so 1.05 and V1.5 both give 1 and
// 5.
bool CommandManager::parseVersion(const QString& text, int* major, int* minor)
{
    // Serves both as the shortest text accepted and as the length of the slice cut around the
    // point; 1.5 is too short.
    constexpr int kMinChars = 4;
    if (text.size() < kMinChars)
        return false;
    const int point = text.indexOf(QLatin1Char('.'));
    // Rejects a text without a point (-1) and one that starts with it (0), so the slice below
    // always has a character before the point.
    if (point <= 0)
        return false;
    // One digit before the point is read: V12.3 is 2.3.
    const QStringList parts = text.mid(point - 1, kMinChars).split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // A second point inside the slice fails here: 1.2.3 is cut to 1.2. with its trailing point,
    // which splits into three parts, the last one empty.
    if (parts.size() != 2)
        return false;
    bool majorOk = false, minorOk = false;
    const int majorValue = parts[0].toInt(&majorOk, 10);
    const int minorValue = parts[1].toInt(&minorOk, 10);
    if (!majorOk || !minorOk)
        return false;
    if (major != nullptr)
        *major = majorValue;
    if (minor != nullptr)
        *minor = minorValue;
    return true;
}

// The name is matched without regard to case, so Dice and DICE both give true; an index out of
// range gives false.
bool CommandManager::usesSeparateErase(int areaIndex) const
{
    const auto& areas = updateFile.fileData.areas;
    if (areaIndex < 0 || static_cast<std::size_t>(areaIndex) >= areas.size())
        return false;
    return AreaKeys::indexOf(areas[static_cast<std::size_t>(areaIndex)]->areaName) == AreaKeys::kDice;
}
