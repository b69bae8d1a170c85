// The window's side of an update that the computer must not cut short: log-off and shutdown wait
// while the device is written, and the taskbar button follows the window's progress bar.
#pragma once

#include "shutdownblock.h"
#include "taskbarprogress.h"

#include <QObject>

class QProgressBar;
class UpdateTaskDriver;

class UpdateWindowGuards : public QObject
{
    Q_OBJECT

public:
    // Make it after the window has connected itself to the driver: it reads the progress bar once
    // the window has set it. All three must outlive the object.
    UpdateWindowGuards(QWidget& window, UpdateTaskDriver& driver, const QProgressBar& bar);
    ~UpdateWindowGuards() override;

    // The update failed: red on the taskbar and shutdown allowed again, before the window says so.
    void updateFailed();

private:
    void followBar();

    const QProgressBar& bar;
    ShutdownBlock shutdownBlock;
    TaskbarProgress taskbar;
};
