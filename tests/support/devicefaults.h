// Virtual device settings with one planned fault, as the flow and task tests build them.
// Its users link the virtual device.
#pragma once

#include "virtualdevice.h"

namespace testdevice {

// A device that meets `kind` on the `occurrence`-th `command` (counted from 1), `count` times.
inline vdev::DeviceSettings withFault(vdev::Fault::Kind kind, vdev::DeviceCommand command, int occurrence,
                                      int count)
{
    vdev::DeviceSettings settings;
    vdev::Fault fault;
    fault.kind = kind;
    fault.command = command;
    fault.occurrence = occurrence;
    fault.count = count;
    settings.faults.push_back(fault);
    return settings;
}

} // namespace testdevice
