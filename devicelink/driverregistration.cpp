/*
 * Tells in which registry views the driver's class has an InprocServer32 key. The probe builds the
 * key's path once, then opens it through each view in turn, and a key that opens counts as
 * registered. The key's value is not read, so the result says nothing about whether the server's
 * file exists or loads.
 */
#include "driverregistration.h"

#include "usbbulkdriver.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <winreg.h>
#endif

#include <cwchar>

namespace {

// "CLSID\{909CF5D1-593F-4919-A9EA-9B4E1C0A9D84}\InprocServer32", made from the CLSID itself.
void inprocServerKey(wchar_t (&key)[80])
{
    const CLSID& id = CLSID_UsbBulkPortDriver;
    // The text takes 59 characters: 7 through the opening brace, 36 for the CLSID, 16 from the
    // closing brace on. With its terminator it fits the 80.
    std::swprintf(key, sizeof key / sizeof key[0],
                  L"CLSID\\{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}\\InprocServer32",
                  static_cast<unsigned long>(id.Data1), static_cast<unsigned>(id.Data2),
                  static_cast<unsigned>(id.Data3), static_cast<unsigned>(id.Data4[0]),
                  static_cast<unsigned>(id.Data4[1]), static_cast<unsigned>(id.Data4[2]),
                  static_cast<unsigned>(id.Data4[3]), static_cast<unsigned>(id.Data4[4]),
                  static_cast<unsigned>(id.Data4[5]), static_cast<unsigned>(id.Data4[6]),
                  static_cast<unsigned>(id.Data4[7]));
}

bool registeredIn(const wchar_t* key, REGSAM view)
{
    HKEY opened = nullptr;
    // Every failure counts as not registered, a refused access as much as a missing key.
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

} // namespace

DriverRegistration probeDriverRegistration()
{
    constexpr REGSAM kThisView = kProgramBits == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    constexpr REGSAM kOtherView = kProgramBits == 64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
    wchar_t key[80];
    inprocServerKey(key);
    DriverRegistration registration;
    registration.forThisProgram = registeredIn(key, kThisView);
    registration.forOtherBitness = registeredIn(key, kOtherView);
    return registration;
}
