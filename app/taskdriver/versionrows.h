// The version rows as the updater window shows them, one line each: the area's caption, ": " and the
// device's version, then " -> " and the update data's version where that area is selected for the
// update. Rows come in the fixed order Boot, Main, Sub; only areas the device reports appear.
#pragma once

#include "commandids.h"
#include "updatefile.h"

#include <QList>
#include <QStringList>

#include <vector>

class VersionRows
{
public:
    // The caller holds the engine's versionMutex while the device's list is read.
    static QStringList compose(const std::vector<UFAreaData*>& areas, const QList<DeviceVersion*>& device);
};
