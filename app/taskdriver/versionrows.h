// The version rows as the updater shows them: per row of the grid (Boot, Main, Sub) the
// device's version, then " -> " and the update data's version where that area is selected, and
// while the update runs a mark for the areas being written. Only areas the device reports appear.
#pragma once

#include "commandids.h"
#include "updatefile.h"
#include "updatetexts.h"

#include <QList>
#include <QStringList>

#include <array>
#include <vector>

struct VersionRow
{
    bool shown = false; // the device reports an area of this row
    QString caption;    // "Boot", "Main" or "Sub"
    QString value;      // ": V1.05 -> V1.50 updating..."
};
using VersionRowSet = std::array<VersionRow, UpdateTexts::kAreaRowCount>;

class VersionRows
{
public:
    static const char kMarkUpdating[];
    static const char kMarkUpdated[];

    // k is the index of the area being written: its rows read " updating...", and every row
    // reads " updated." once k is past the last selected area; -1 adds no mark. The caller
    // holds the engine's versionMutex while the device's list is read.
    static VersionRowSet build(const std::vector<UFAreaData*>& areas, const QList<DeviceVersion*>& device,
                               int k);
    // The shown rows without marks, one line each: "Main: V1.05 -> V1.50".
    static QStringList compose(const std::vector<UFAreaData*>& areas, const QList<DeviceVersion*>& device);
};
