// What the programs say when the driver's object could not be created: a driver registered only
// for programs of the other bitness names the program to start instead (the release carries the
// 32-bit programs at its top and the 64-bit ones in x64\); otherwise the driver is missing.
#pragma once

#include "driverregistration.h"

#include <QString>

namespace UpdateTexts {

extern const char kDriverFor64BitOnlyText[];
extern const char kDriverFor32BitOnlyText[];

// programBits: this program's (32 or 64); programName: its file name, e.g. "vqn-updater.exe".
QString driverMissingMessage(const DriverRegistration& registration, int programBits,
                             const QString& programName);
// The same for this program: reads the registry and this program's file name.
QString driverMissingMessage();

} // namespace UpdateTexts
