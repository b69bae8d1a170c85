/*
 * Each check compares whole arguments, ignoring case, wherever they stand in the list: "-R" counts
 * as "-r", "-rx" does not, and an empty list gives false.
 */
#include "autostartswitch.h"

bool hasAutoStartSwitch(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.compare(QLatin1String("-r"), Qt::CaseInsensitive) == 0)
            return true; // the first match is enough
    }
    return false;
}

bool hasReinstallSwitch(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument.compare(QLatin1String("--reinstall"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
