/*
 * Chooses the message for a driver that could not be created, from its registration and the
 * bitness of the running program.
 */
#include "driverbitnesstexts.h"

#include "updatetexts.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace UpdateTexts {

const char kDriverFor64BitOnlyText[] = "Tavrel Quillmark USB Driver is installed for 64-bit programs only.";
const char kDriverFor32BitOnlyText[] = "Tavrel Quillmark USB Driver is installed for 32-bit programs only.";

// For a 32-bit program named vqn-updater.exe and a driver registered only for the other bitness,
// the text ends with "Start x64\vqn-updater.exe." Any programBits other than 32 is treated as 64.
QString driverMissingMessage(const DriverRegistration& registration, int programBits,
                             const QString& programName)
{
    if (!registration.onlyForOtherBitness())
        return QLatin1String(kDriverMissingText);
    // The 32-bit programs sit at the top of the release, the 64-bit ones in its x64 folder.
    if (programBits == 32)
        return QLatin1String(kDriverFor64BitOnlyText) + QStringLiteral(" Start x64\\%1.").arg(programName);
    return QLatin1String(kDriverFor32BitOnlyText) +
           QStringLiteral(" Start %1 in the folder above this one.").arg(programName);
}

QString driverMissingMessage()
{
    // Taken from the running file, so a renamed program is still named correctly; the fixed name
    // serves only when Qt knows no path.
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (name.isEmpty())
        name = QStringLiteral("vqn-updater.exe");
    return driverMissingMessage(probeDriverRegistration(), kProgramBits, name);
}

} // namespace UpdateTexts
