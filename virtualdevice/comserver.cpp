// The virtual driver as a Windows in-process COM server: what the program's CoCreateInstance
// loads when this DLL is registered under the driver's CLSID. Settings come from
// VQN_VIRTUAL_DEVICE, as for the Linux build.
#include "deviceruntime.h"
#include "virtualdevice.h"
#include "virtualdriver.h"

#include <usbbulkdriver.h>

#include <memory>
#include <mutex>

namespace {

// The one device of this process, made by the first DllGetClassObject; any thread, under
// runtimeMutex. Never destroyed: at process exit Windows has already killed its worker threads
// (perhaps holding its lock) when this DLL's destructors run under the loader lock, so its
// shutdown would hang. The process's end is the device's end.
std::mutex runtimeMutex;
std::shared_ptr<vdev::DeviceRuntime>* runtimeOwner = nullptr; // the reference that never goes
bool settingsRefused = false; // a bad settings file or driver=missing: no class is served

std::shared_ptr<vdev::DeviceRuntime> processRuntime()
{
    std::lock_guard<std::mutex> lock(runtimeMutex);
    if (runtimeOwner == nullptr && !settingsRefused) {
        vdev::DeviceSettings settings;
        if (vdev::readSettingsFromEnvironment(&settings) && settings.driverInstalled) {
            runtimeOwner =
                new std::shared_ptr<vdev::DeviceRuntime>(std::make_shared<vdev::DeviceRuntime>(settings));
        } else {
            settingsRefused = true;
        }
    }
    return runtimeOwner == nullptr ? nullptr : *runtimeOwner;
}

} // namespace

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object)
{
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_UsbBulkPortDriver))
        return CLASS_E_CLASSNOTAVAILABLE;
    std::shared_ptr<vdev::DeviceRuntime> device = processRuntime();
    if (device == nullptr)
        return CLASS_E_CLASSNOTAVAILABLE;
    IClassFactory* factory = vdev::createVirtualClassFactory(std::move(device));
    const HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

// The device's worker threads run inside this DLL for the rest of the process.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return S_FALSE;
}
