// Decides, per occurrence of a command, which test-set fault (if any) the device plays out.
#pragma once

#include "virtualdevice.h"

#include <map>
#include <vector>

namespace vdev {

class FaultPlan
{
public:
    explicit FaultPlan(std::vector<Fault> faults = {});
    // Counts one more occurrence of `command` and returns the fault set for it, or null.
    const Fault* next(DeviceCommand command);

private:
    std::vector<Fault> faults;
    std::map<DeviceCommand, int> seen;
};

} // namespace vdev
