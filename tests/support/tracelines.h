// Reading the virtual device's trace in tests: whether a line holds a given text.
#pragma once

#include "virtualdevice.h"

#include <string>

namespace testtrace {

// True when a line of the device's trace holds `part`.
inline bool traceHas(const vdev::VirtualDevice& device, const std::string& part)
{
    for (const std::string& line : device.trace()) {
        if (line.find(part) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace testtrace
