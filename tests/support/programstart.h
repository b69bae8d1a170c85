// A program the test starts, waited for until it runs. When it does not, the test's output says
// why: false alone would not tell a missing program from a start the system refused.
#pragma once

#include <QProcess>

inline bool waitUntilStarted(QProcess& process)
{
    if (process.waitForStarted())
        return true;
    qWarning("%s did not start: %s", qPrintable(process.program()), qPrintable(process.errorString()));
    return false;
}
