// The virtual driver's settings from VQN_VIRTUAL_DEVICE, and the Linux build's stand-in for the
// installed driver made from them.
#include "virtualdevice.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

namespace vdev {

namespace {

// Set once by the main thread; released by the exit handler.
VirtualDriverRegistration* installed = nullptr;

void uninstall()
{
    delete std::exchange(installed, nullptr);
}

} // namespace

bool readSettingsFromEnvironment(DeviceSettings* settings)
{
    const char* path = std::getenv("VQN_VIRTUAL_DEVICE");
    if (path != nullptr && *path != '\0') {
        std::ifstream file(path);
        if (!file) {
            std::fprintf(stderr, "VQN_VIRTUAL_DEVICE: cannot read the settings file %s\n", path);
            return false;
        }
        std::ostringstream text;
        text << file.rdbuf();
        std::string error;
        if (!DeviceSettings::parse(text.str(), settings, &error)) {
            std::fprintf(stderr, "VQN_VIRTUAL_DEVICE: %s: %s\n", path, error.c_str());
            return false;
        }
    }
    if (!settings->driverInstalled)
        return true;
    if (!settings->tracePath.empty()) {
        std::ofstream probe(settings->tracePath, std::ios::app);
        if (!probe) {
            std::fprintf(stderr, "VQN_VIRTUAL_DEVICE: cannot write the trace file %s\n",
                         settings->tracePath.c_str());
            return false;
        }
    }
    std::string error;
    if (!settings->loadReplay(&error)) {
        std::fprintf(stderr, "VQN_VIRTUAL_DEVICE: %s\n", error.c_str());
        return false;
    }
    if (!settings->loadState(&error)) {
        std::fprintf(stderr, "VQN_VIRTUAL_DEVICE: %s\n", error.c_str());
        return false;
    }
    return true;
}

bool installVirtualDriverFromEnvironment()
{
    if (installed != nullptr)
        return true;
    DeviceSettings settings;
    if (!readSettingsFromEnvironment(&settings))
        return false;
    // A machine without the vendor's driver: nothing answers the driver's CLSID.
    if (!settings.driverInstalled)
        return true;
    // Removed at exit by a handler registered after the platform's server table exists, so the
    // registration goes before the table does.
    installed = new VirtualDriverRegistration(settings);
    std::atexit(uninstall);
    return true;
}

} // namespace vdev
