/*
 * Counts each command's occurrences and picks the first listed fault whose window holds the
 * current one: occurrence 2 with count 3 covers 2 to 4.
 */
#include "faultplan.h"

namespace vdev {

FaultPlan::FaultPlan(std::vector<Fault> faults) : faults(std::move(faults)) {}

const Fault* FaultPlan::next(DeviceCommand command)
{
    const int occurrence = ++seen[command];
    for (const Fault& fault : faults) {
        if (fault.command == command && occurrence >= fault.occurrence &&
            occurrence < fault.occurrence + fault.count)
            return &fault;
    }
    return nullptr;
}

} // namespace vdev
