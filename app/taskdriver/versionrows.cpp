/*
 * Joins two lists by grid row. One pass notes the version of each selected update area, the next
 * walks the device's entries and writes the rows, so an area the device does not report stays
 * hidden. Nothing is kept between calls.
 */
#include "versionrows.h"

#include <QtDebug>

// UpdaterDlg::clearUpdateMarks removes these exact strings, leading space included, from the
// labels after a failure.
const char VersionRows::kMarkUpdating[] = " updating...";
const char VersionRows::kMarkUpdated[] = " updated.";

VersionRowSet VersionRows::build(const std::vector<UFAreaData*>& areas, const QList<DeviceVersion*>& device,
                                 int k)
{
    std::array<QString, UpdateTexts::kAreaRowCount> fileVersion;
    std::array<bool, UpdateTexts::kAreaRowCount> selected{};
    int m = 0;
    // A later area of the same row wins.
    for (int a = 0; a < static_cast<int>(areas.size()); ++a) {
        const UFAreaData* area = areas[static_cast<std::size_t>(a)];
        if (area == nullptr || !area->selected)
            continue;
        const int r = UpdateTexts::rowOfArea(area->areaName);
        if (r < 0)
            continue;
        fileVersion[static_cast<std::size_t>(r)] = area->version;
        selected[static_cast<std::size_t>(r)] = true;
        if (a == k) {
            m = k;
            qDebug("    ===  areaCounter = %d", k);
        }
    }

    VersionRowSet rows;
    for (const DeviceVersion* entry : device) {
        const int r = entry != nullptr ? UpdateTexts::rowOfArea(entry->name) : -1;
        if (r < 0)
            continue;
        const auto row = static_cast<std::size_t>(r);
        QString value = QStringLiteral(": ") + entry->version;
        if (selected[row] && !fileVersion[row].isEmpty()) {
            value += QStringLiteral(" -> ") + fileVersion[row];
            // With areas 0 to 2 selected and matched to rows, k = 1 sets m = 1: updating. k = 3
            // matches no index, so m stays 0: updated. k = -1 is below 0: no mark.
            if (k == m)
                value += QLatin1String(kMarkUpdating);
            else if (k > m)
                value += QLatin1String(kMarkUpdated);
        }
        rows[row] = {true, QLatin1String(UpdateTexts::kAreaCaptions[row]), value};
    }
    return rows;
}

QStringList VersionRows::compose(const std::vector<UFAreaData*>& areas, const QList<DeviceVersion*>& device)
{
    QStringList lines;
    for (const VersionRow& row : build(areas, device, -1)) {
        // The value already starts with ": ", so no separator is added.
        if (row.shown)
            lines << row.caption + row.value;
    }
    return lines;
}
