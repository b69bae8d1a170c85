// The updater's entry: one optional switch, one modal window, exit status 1 on every path.
//
// The compiled-in resources (":/icon.png", ":/VQ-N_Z150.udf") need no call here: the resource
// object linked into this program registers them during static initialisation, before main,
// and unregisters them at process exit.
#include "updaterdlg.h"

#include <QApplication>
#include <QStringList>

#ifndef _WIN32
#include "virtualdevice.h"
#endif

namespace {

constexpr int kExitStatus = 1; // the same after a completed update, an error and a plain close

bool hasAutoStartSwitch(const QStringList& arguments)
{
    // The program path is compared too; the first match is enough.
    for (const QString& argument : arguments) {
        if (argument.compare(QLatin1String("-r"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
#ifndef _WIN32
    // Away from Windows there is no vendor driver: the virtual device stands in for it.
    if (!vdev::installVirtualDriverFromEnvironment())
        return kExitStatus;
#endif
    {
        QApplication application(argc, argv);
        const bool autoStart = hasAutoStartSwitch(QCoreApplication::arguments());
        UpdaterDlg window(autoStart);
        window.exec();
    }
    return kExitStatus;
}
