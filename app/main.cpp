// The updater's entry: one optional switch, one modal window, exit status 1 on every path.
//
// The compiled-in resources (":/icon.png", ":/VQ-N_Z150.udf") need no call here: the resource
// object linked into this program registers them during static initialisation, before main,
// and unregisters them at process exit.
#include "autostartswitch.h"
#include "highdpipolicy.h"
#include "sharedfolder.h"
#include "singleinstancelock.h"
#include "updaterdlg.h"
#include "updatetexts.h"

#include <QApplication>
#include <QMessageBox>

#ifndef _WIN32
#include "virtualdevice.h"
#endif

namespace {

constexpr int kExitStatus = 1; // the same after a completed update, an error and a plain close

} // namespace

int main(int argc, char* argv[])
{
    applyHighDpiPolicy();
    {
        QApplication application(argc, argv);
        // Before the window, whose engine looks for the driver at once. Held until the window
        // and its engine are gone.
        SingleInstanceLock soleUpdater;
        QString refusal = SharedFolder::choiceProblem();
        if (refusal.isEmpty() && !soleUpdater.tryLock())
            refusal = soleUpdater.refusal();
        if (!refusal.isEmpty()) {
            qWarning("%s", qPrintable(refusal));
            QMessageBox::warning(nullptr, QLatin1String(UpdateTexts::kApplicationName), refusal);
            return kExitStatus;
        }
#ifndef _WIN32
        // Away from Windows there is no vendor driver: the virtual device stands in for it.
        if (!vdev::installVirtualDriverFromEnvironment())
            return kExitStatus;
#endif
        const bool autoStart = hasAutoStartSwitch(QCoreApplication::arguments());
        UpdaterDlg window(autoStart, kProductionTiming, hasReinstallSwitch(QCoreApplication::arguments()));
        window.exec();
    }
    return kExitStatus;
}
