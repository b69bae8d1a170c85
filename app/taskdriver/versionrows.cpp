#include "versionrows.h"

#include <array>

namespace {

struct AreaRow
{
    const char* key;     // area name, matched without regard to case
    const char* caption; // what the row is called
};

constexpr std::array<AreaRow, 3> kAreaRows{{{"boot", "Boot"}, {"main", "Main"}, {"dice", "Sub"}}};

// The first row whose key matches, or -1: a name that matches no key is never shown.
int rowOf(const QString& areaName)
{
    for (std::size_t r = 0; r < kAreaRows.size(); ++r) {
        if (areaName.compare(QLatin1String(kAreaRows[r].key), Qt::CaseInsensitive) == 0) {
            return static_cast<int>(r);
        }
    }
    return -1;
}

} // namespace

QStringList VersionRows::compose(const std::vector<UFAreaData*>& areas, const QList<DeviceVersion*>& device)
{
    std::array<QString, kAreaRows.size()> fileVersion;
    std::array<bool, kAreaRows.size()> selected{};
    // A later area of the same row wins, as on the window.
    for (const UFAreaData* area : areas) {
        if (area == nullptr || !area->selected) {
            continue;
        }
        const int r = rowOf(area->areaName);
        if (r >= 0) {
            fileVersion[r] = area->version;
            selected[r] = true;
        }
    }

    std::array<QString, kAreaRows.size()> value;
    std::array<bool, kAreaRows.size()> shown{};
    for (const DeviceVersion* entry : device) {
        if (entry == nullptr) {
            continue;
        }
        const int r = rowOf(entry->name);
        if (r < 0) {
            continue;
        }
        value[r] = QStringLiteral(": ") + entry->version;
        if (selected[r] && !fileVersion[r].isEmpty()) {
            value[r] += QStringLiteral(" -> ") + fileVersion[r];
        }
        shown[r] = true;
    }

    QStringList rows;
    for (std::size_t r = 0; r < kAreaRows.size(); ++r) {
        if (shown[r]) {
            rows << QLatin1String(kAreaRows[r].caption) + value[r];
        }
    }
    return rows;
}
