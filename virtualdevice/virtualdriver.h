// The driver's class factory over a device runtime, for the ways the virtual driver is served:
// registered in-process (VirtualDriverRegistration) or from the Windows COM server DLL.
#pragma once

#include <memory>
#include <objbase.h>

namespace vdev {

class DeviceRuntime;

// Reference count 1, owned by the caller.
IClassFactory* createVirtualClassFactory(std::shared_ptr<DeviceRuntime> runtime);

} // namespace vdev
