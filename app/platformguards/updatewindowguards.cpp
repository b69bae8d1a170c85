/*
 * Connects the driver's signals to the shutdown block and the taskbar button. The block doubles as
 * the mark that an update is running: updateStarted sets it, finished or updateFailed() removes
 * it, and followBar() does nothing without it.
 */
#include "updatewindowguards.h"

#include "updatetaskdriver.h"

#include <QProgressBar>

UpdateWindowGuards::UpdateWindowGuards(QWidget& window, UpdateTaskDriver& driver, const QProgressBar& bar)
    : bar(bar), shutdownBlock(window), taskbar(window)
{
    connect(&driver, &UpdateTaskDriver::updateStarted, this, [this] {
        // First, because followBar() returns at once while nothing is blocked.
        shutdownBlock.begin();
        followBar();
    });
    connect(&driver, &UpdateTaskDriver::stepStarted, this, &UpdateWindowGuards::followBar);
    connect(&driver, &UpdateTaskDriver::progressChanged, this, &UpdateWindowGuards::followBar);
    connect(&driver, &UpdateTaskDriver::versionsRead, this, &UpdateWindowGuards::followBar);
    connect(&driver, &UpdateTaskDriver::finished, this, [this](UpdateTaskDriver::Outcome outcome) {
        // Read before end() resets it. After updateFailed() it is already false, so the red button
        // stays.
        const bool wasUpdating = shutdownBlock.isBlocking();
        shutdownBlock.end();
        if (wasUpdating && outcome != UpdateTaskDriver::Outcome::UpdateFailed)
            taskbar.clear();
    });
}

UpdateWindowGuards::~UpdateWindowGuards() = default;

void UpdateWindowGuards::updateFailed()
{
    if (shutdownBlock.isBlocking())
        taskbar.showFailed();
    shutdownBlock.end();
}

void UpdateWindowGuards::followBar()
{
    // Only an update shows on the taskbar; the check before it does not.
    if (!shutdownBlock.isBlocking())
        return;
    // A range of 0 to 0 is Qt's busy indicator. Otherwise the value is counted from the minimum: a
    // bar from 10 to 210 at 60 gives 50 of 200, and a reset bar at 9 gives 0 of 200.
    if (bar.minimum() == 0 && bar.maximum() == 0)
        taskbar.showBusy();
    else // an empty bar (the device's versions read, the first area not begun) counts as 0
        taskbar.showValue(qMax(bar.value(), bar.minimum()) - bar.minimum(), bar.maximum() - bar.minimum());
}
