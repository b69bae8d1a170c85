// The area keys: the names that sort the device's and the update data's areas into the
// version rows (Boot, Main, Sub), matched without regard to case. "dice" areas are written
// with a separate erase and update.
#pragma once

#include <QString>

#include <array>

namespace AreaKeys {

constexpr std::array<const char*, 3> kKeys{{"boot", "main", "dice"}};
constexpr int kCount = static_cast<int>(kKeys.size());
constexpr int kDice = 2;

// The first key the name matches, or -1.
inline int indexOf(const QString& areaName)
{
    for (int k = 0; k < kCount; ++k) {
        if (areaName.compare(QLatin1String(kKeys[static_cast<std::size_t>(k)]), Qt::CaseInsensitive) == 0)
            return k;
    }
    return -1;
}

} // namespace AreaKeys
