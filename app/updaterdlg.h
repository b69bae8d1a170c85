// The updater's only window: shows the device's and the update data's firmware versions,
// starts the engine's tasks, follows the update with status texts and progress, and keeps
// itself open while the device is being written.
#pragma once

#include "commandids.h"
#include "enginetiming.h"
#include "updatetaskdriver.h"

#include <QDialog>

#include <memory>

class CommandManager;
class QCloseEvent;
class QLabel;
class QTimer;
class UpdateWindowGuards;

namespace Ui {
class UpdaterDlg;
}

class UpdaterDlg : public QDialog
{
    Q_OBJECT

public:
    // Tests hand in a shortened engine timing; the program always runs with the real one.
    // reinstall: every area is written, whatever the versions say.
    explicit UpdaterDlg(bool autoStart, const EngineTiming& timing = kProductionTiming,
                        bool reinstall = false);
    ~UpdaterDlg() override;
    UpdaterDlg(const UpdaterDlg&) = delete;
    UpdaterDlg& operator=(const UpdaterDlg&) = delete;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    virtual void updateFailed(CommandId reqId, int* retry);

protected slots:
    void slotStartBtnClicked();
    void slotAboutBtnClicked();
    void slotCommandDone(bool error, int reqId, int* result);
    void slotStartTask();
    void slotProgressChanged(int value);
    void slotCommandRequest(int cmdId);
    void blink();

private:
    // What the task driver reports, shown.
    void showUpdateStarted();
    void showStep(UpdateTaskDriver::Step step);
    void showVersionsRead(int task);
    void enableStartButton();
    void showOutcome(UpdateTaskDriver::Outcome outcome, int failedCommand);
    void showVersions(int k);
    void resetVersions(bool failed);
    void clearUpdateMarks();
    void stopBlink();
    // Asks the user to wait while the update runs; true when the window may close.
    bool mayClose();
    void showWarning(const QString& text, const QString& details = QString());
    QLabel* captionLabel(int row) const;
    QLabel* valueLabel(int row) const;

    // Everything here is touched on the GUI thread only; the engine's signals arrive there.
    std::unique_ptr<Ui::UpdaterDlg> ui;
    CommandManager* manager = nullptr;  // child of the window, deleted by the destructor
    UpdateTaskDriver* driver = nullptr; // child of the window, deleted first by the destructor
    QTimer* blinkTimer = nullptr;       // child of the window; null while no row blinks
    bool updating = false;              // from Start until the update ends; closing is refused

    // Shutdown and taskbar while the device is written; made after the window's own connections.
    std::unique_ptr<UpdateWindowGuards> guards;
};
