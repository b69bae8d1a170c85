#include "updaterdlg.h"

#include "commandmanager.h"
#include "ui_updaterdlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QtDebug>

namespace {

const char kApplicationName[] = "VQ-N Firmware Updater";
const char kVersionText[] = VQN_VERSION_TEXT;
// If it holds a full stop, the About box breaks the line after the first one.
const char kCopyrightLine[] = "Copyright (C) 2026 VQ-N Firmware Updater developers. All rights reserved.";
const char kUpdateDataPath[] = ":/VQ-N_Z150.udf";
const char kIconPath[] = ":/icon.png";

constexpr int kStartTaskDelayMs = 1; // lets the modal loop show the window before loading
constexpr int kAutoStartDelayMs = 200;
constexpr int kBlinkPeriodMs = 500;

const char kWaitText[] = "Please wait until the update process is complete.";
const char kCorruptDataText[] = "Error: Update data is corrupted.";
const char kDriverMissingText[] = "Please install Tavrel Quillmark USB Driver.";
const char kNotDetectedText[] =
    "Error: VQ is not detected.\nPlease check the connection and reboot this software.";
const char kSeveralDevicesText[] =
    "More than one VQ-N is connected. Please connect only one and restart this software.";
const char kLatestInstalledText[] = "The latest firmware is already installed.";
const char kUpdateFailedText[] =
    "Error: Update failed.\nPlease check the connection and reboot this software,\nThen try again.";

const char kLogNotGood[] = "         --- NG";

// The version grid: row r shows the device's area whose name matches key r, any case.
struct VersionRow
{
    const char* areaKey;
    const char* caption;
};
constexpr VersionRow kVersionRows[] = {{"boot", "Boot"}, {"main", "Main"}, {"dice", "Sub"}};
constexpr int kVersionRowCount = sizeof(kVersionRows) / sizeof(kVersionRows[0]);

// Progress marks appended to a row's value text.
const char kMarkUpdating[] = " updating...";
const char kMarkUpdated[] = " updated.";

int rowOfArea(const QString& areaName)
{
    for (int r = 0; r < kVersionRowCount; ++r) {
        if (areaName.compare(QLatin1String(kVersionRows[r].areaKey), Qt::CaseInsensitive) == 0)
            return r;
    }
    return -1;
}

// What the window does with the outcome of each command, on success and on failure.
enum class Outcome
{
    Nothing,
    VersionsRead,   // branches A and B
    VersionsFailed, // the rows are emptied before the failure message
    PortFound,
    PortNotFound, // the not-detected messages at the first check, a failure later
    UpdateDone,   // branch C
    Failed,
};
struct OutcomeRule
{
    Outcome onSuccess;
    Outcome onError;
};
constexpr OutcomeRule kOutcomeRules[kCommandIdCount] = {
    {Outcome::Nothing, Outcome::Nothing},             // eCmd_None
    {Outcome::VersionsRead, Outcome::VersionsFailed}, // eCmd_VersionNumber
    {Outcome::Nothing, Outcome::Nothing},             // eCmd_UpdateModeEntry
    {Outcome::PortFound, Outcome::PortNotFound},      // eCmd_PortSearch
    {Outcome::Nothing, Outcome::Failed},              // eCmd_ModelName
    {Outcome::Nothing, Outcome::Failed},              // eCmd_MetaDataTransmit
    {Outcome::Nothing, Outcome::Failed},              // eCmd_UpdateAreaSetting
    {Outcome::Nothing, Outcome::Failed},              // eCmd_UpdateDataTransmit
    {Outcome::Nothing, Outcome::Failed},              // eCmd_UpdateAreaStatus
    {Outcome::Nothing, Outcome::Failed},              // eCmd_SectorEraseAndUpdate
    {Outcome::UpdateDone, Outcome::Failed},           // eCmd_ChecksumNotify
    {Outcome::Nothing, Outcome::Nothing},             // eCmd_Restart
    {Outcome::Nothing, Outcome::Failed},              // eCmd_CompoundMetaDataTransmit
    {Outcome::Nothing, Outcome::Failed},              // eCmd_SectorErase
    {Outcome::Nothing, Outcome::Failed},              // eCmd_SectorUpdate
};

Outcome outcomeOf(bool error, int reqId)
{
    if (reqId < 0 || reqId >= kCommandIdCount)
        return Outcome::Nothing;
    return error ? kOutcomeRules[reqId].onError : kOutcomeRules[reqId].onSuccess;
}

// True while the "already installed" box is open: its nested loop keeps the engine running,
// and a second version reply must not open a second box. GUI thread only.
bool latestNoticeOpen = false;

QString applicationTitle()
{
    return QCoreApplication::translate("UpdaterDlg", kApplicationName);
}

QString aboutText()
{
    QString copyright = QString::fromLatin1(kCopyrightLine);
    const int stop = copyright.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        copyright.insert(stop + 1, QLatin1String("\n\n"));
    return QLatin1String(kApplicationName) + QLatin1String(" Version ") + QLatin1String(kVersionText) +
           QLatin1String("\n\n") + copyright;
}

} // namespace

UpdaterDlg::UpdaterDlg(bool autoStart, const EngineTiming& timing)
    : QDialog(nullptr), ui(std::make_unique<Ui::UpdaterDlg>()), autoStart(autoStart)
{
    setWindowIcon(QIcon(QLatin1String(kIconPath)));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->setupUi(this);
    setWindowTitle(QLatin1String(kApplicationName));

    QFont valueFont = ui->label_ver1_2->font();
    valueFont.setWeight(QFont::Bold);
    ui->label_ver1_2->setFont(valueFont);
    ui->label_ver2_2->setFont(valueFont);
    ui->label_ver3_2->setFont(valueFont);

    manager = new CommandManager(this, timing);

    connect(manager, &CommandManager::commandDone, this, &UpdaterDlg::slotCommandDone);
    connect(ui->pushButton_start, &QPushButton::clicked, this, &UpdaterDlg::slotStartBtnClicked);
    connect(manager, &CommandManager::progressValueChanged, this, &UpdaterDlg::slotProgressChanged);
    connect(manager, &CommandManager::commandRequest, this, &UpdaterDlg::slotCommandRequest);
    connect(ui->aboutButton, &QPushButton::clicked, this, &UpdaterDlg::slotAboutBtnClicked);

    for (int r = 0; r < kVersionRowCount; ++r)
        captionLabel(r)->hide();
    ui->pushButton_start->setEnabled(false);
    ui->label_status->setText(QString());
    ui->progressBar->setValue(0);

    QTimer::singleShot(kStartTaskDelayMs, this, &UpdaterDlg::slotStartTask);
}

UpdaterDlg::~UpdaterDlg()
{
    // The engine goes before the widgets: it closes the port and joins its workers here.
    delete manager;
    manager = nullptr;
}

void UpdaterDlg::closeEvent(QCloseEvent* event)
{
    if (mayClose())
        event->accept();
    else
        event->ignore();
}

void UpdaterDlg::reject()
{
    if (mayClose())
        QDialog::reject();
}

bool UpdaterDlg::mayClose()
{
    if (!updating)
        return true;
    showWarning(QLatin1String(kWaitText));
    // The update went on under the box and may have ended meanwhile.
    return !updating;
}

void UpdaterDlg::showWarning(const QString& text)
{
    QMessageBox::warning(this, applicationTitle(), text);
}

QLabel* UpdaterDlg::captionLabel(int row) const
{
    QLabel* const labels[kVersionRowCount] = {ui->label_ver1, ui->label_ver2, ui->label_ver3};
    return labels[row];
}

QLabel* UpdaterDlg::valueLabel(int row) const
{
    QLabel* const labels[kVersionRowCount] = {ui->label_ver1_2, ui->label_ver2_2, ui->label_ver3_2};
    return labels[row];
}

void UpdaterDlg::slotAboutBtnClicked()
{
    QMessageBox::about(this, QLatin1String("About ") + applicationTitle(), aboutText());
}

void UpdaterDlg::slotStartTask()
{
    if (manager->loadUpdateData(QLatin1String(kUpdateDataPath))) {
        manager->startTask(eTask_Check);
        return;
    }
    showWarning(QLatin1String(kCorruptDataText));
    close();
}

void UpdaterDlg::slotStartBtnClicked()
{
    manager->startTask(eTask_Update);
    ui->pushButton_start->setEnabled(false);
    updating = true;
}

void UpdaterDlg::slotProgressChanged(int value)
{
    ui->progressBar->setValue(value);
}

void UpdaterDlg::slotCommandRequest(int cmdId)
{
    switch (cmdId) {
    case eCmd_UpdateModeEntry:
        ui->label_status->setText(QStringLiteral("Starting..."));
        ui->progressBar->setRange(0, 0);
        break;
    case eCmd_MetaDataTransmit:
        // Only the first area sets the range, so the bar runs once over all areas.
        if (ui->progressBar->maximum() == 0) {
            ui->progressBar->setRange(0, manager->totalBlocks);
            ui->progressBar->setValue(0);
        }
        ui->label_status->setText(QStringLiteral("Executing..."));
        showVersions(manager->areaNumber - 1);
        stopBlink();
        blinkTimer = new QTimer(this);
        connect(blinkTimer, &QTimer::timeout, this, &UpdaterDlg::blink);
        blinkTimer->start(kBlinkPeriodMs);
        break;
    case eCmd_Restart:
        ui->label_status->setText(QStringLiteral("Rebooting..."));
        ui->progressBar->setRange(0, 0);
        break;
    default:
        break;
    }
}

void UpdaterDlg::slotCommandDone(bool error, int reqId, int* result)
{
    switch (outcomeOf(error, reqId)) {
    case Outcome::Nothing:
        break;
    case Outcome::VersionsRead:
        versionsRead();
        break;
    case Outcome::VersionsFailed:
        qDebug("%s", kLogNotGood);
        resetVersions(true);
        updateFailed(static_cast<CommandId>(reqId), result);
        break;
    case Outcome::PortFound:
        if (manager->task == eTask_Check)
            qDebug("<--- notify -- eCmd_PortSearch");
        break;
    case Outcome::PortNotFound:
        if (manager->task == eTask_Check)
            firstSearchFailed();
        else
            updateFailed(static_cast<CommandId>(reqId), result);
        break;
    case Outcome::UpdateDone:
        updateCompleted();
        break;
    case Outcome::Failed:
        updateFailed(static_cast<CommandId>(reqId), result);
        break;
    }
}

void UpdaterDlg::versionsRead()
{
    qDebug("<--- notify -- eCmd_VersionNumber");
    if (manager->task == eTask_Restart) {
        ui->label_status->setText(QStringLiteral("Completed!"));
        ui->progressBar->setRange(0, 1);
        ui->progressBar->setValue(1);
        updating = false;
        manager->releaseUpdateData();
        ui->pushButton_start->setText(QStringLiteral("Close"));
        disconnect(ui->pushButton_start, &QPushButton::clicked, this, nullptr);
        connect(ui->pushButton_start, &QPushButton::clicked, this, &QWidget::close);
        resetVersions(false);
    } else {
        ui->label_status->setText(QString());
        // A maximum of 0 tells the first area's metadata request to set the real range.
        ui->progressBar->setRange(-1, 0);
        ui->progressBar->setValue(-1);
        resetVersions(false);
        if (manager->task == eTask_Check) {
            manager->selectAreasByVersion();
            resetVersions(false);
            if (!manager->hasAreaToUpdate()) {
                if (latestNoticeOpen)
                    return;
                latestNoticeOpen = true;
                showWarning(QLatin1String(kLatestInstalledText));
                latestNoticeOpen = false;
                updating = false;
                close();
                return;
            }
        }
    }

    if (autoStart) {
        QTimer::singleShot(kAutoStartDelayMs, this, &UpdaterDlg::slotStartBtnClicked);
        autoStart = false;
        return;
    }
    if (manager->task == eTask_Update)
        return;
    ui->pushButton_start->setEnabled(true);
    ui->pushButton_start->setFocus(Qt::OtherFocusReason);
}

void UpdaterDlg::updateCompleted()
{
    qDebug("<--- notify -- eCmd_ChecksumNotify");
    ui->label_status->setText(QStringLiteral("Update is completed."));
    stopBlink();
    showVersions(manager->areaNumber);
    manager->startTask(eTask_Restart);
}

void UpdaterDlg::firstSearchFailed()
{
    qDebug("%s", kLogNotGood);
    if (!manager->isDriverAvailable())
        showWarning(QLatin1String(kDriverMissingText));
    else if (manager->foundSeveralDevices())
        showWarning(QLatin1String(kSeveralDevicesText));
    else
        showWarning(QLatin1String(kNotDetectedText));
    updating = false;
    close();
}

void UpdaterDlg::updateFailed(CommandId /*reqId*/, int* retry)
{
    stopBlink();
    clearUpdateMarks();
    ui->label_status->setText(QString());
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    showWarning(QLatin1String(kUpdateFailedText));
    updating = false;
    if (retry)
        *retry = 0;
    QApplication::closeAllWindows();
}

void UpdaterDlg::showVersions(int k)
{
    const VersionLock lock(*manager);

    QString fileVersion[kVersionRowCount];
    bool selected[kVersionRowCount] = {};
    int m = 0;
    const auto& areas = manager->updateFile.fileData.areas;
    for (int a = 0; a < static_cast<int>(areas.size()); ++a) {
        const UFAreaData* area = areas[a];
        if (!area->selected)
            continue;
        const int row = rowOfArea(area->areaName);
        if (row < 0)
            continue;
        fileVersion[row] = area->version;
        selected[row] = true;
        if (a == k) {
            m = k;
            qDebug("    ===  areaCounter = %d", k);
        }
    }

    for (const DeviceVersion* entry : manager->deviceVersions) {
        const int row = rowOfArea(entry->name);
        if (row < 0)
            continue;
        captionLabel(row)->setText(QLatin1String(kVersionRows[row].caption));
        QString text = QLatin1String(": ") + entry->version;
        if (!fileVersion[row].isEmpty() && selected[row]) {
            text += QLatin1String(" -> ") + fileVersion[row];
            if (k == m)
                text += QLatin1String(kMarkUpdating);
            else if (k > m)
                text += QLatin1String(kMarkUpdated);
        }
        valueLabel(row)->setText(text);
        captionLabel(row)->show();
    }
}

void UpdaterDlg::resetVersions(bool failed)
{
    for (int r = 0; r < kVersionRowCount; ++r) {
        captionLabel(r)->clear();
        valueLabel(r)->clear();
    }
    if (!failed)
        showVersions(-1);
}

void UpdaterDlg::clearUpdateMarks()
{
    for (int r = 0; r < kVersionRowCount; ++r) {
        QString text = valueLabel(r)->text();
        text.remove(QLatin1String(kMarkUpdating));
        text.remove(QLatin1String(kMarkUpdated));
        valueLabel(r)->setText(text);
    }
}

void UpdaterDlg::blink()
{
    const int a = manager->areaNumber - 1;
    if (a < 0)
        return;
    qDebug("blink %d", a);
    const auto& areas = manager->updateFile.fileData.areas;
    if (a >= static_cast<int>(areas.size()) || !areas[a]->selected)
        return;
    const int row = rowOfArea(areas[a]->areaName);
    if (row < 0)
        return;
    QLabel* label = valueLabel(row);
    label->setVisible(label->isHidden());
}

void UpdaterDlg::stopBlink()
{
    if (!blinkTimer)
        return;
    blinkTimer->stop();
    disconnect(blinkTimer, &QTimer::timeout, this, &UpdaterDlg::blink);
    delete blinkTimer;
    blinkTimer = nullptr;
    for (int r = 0; r < kVersionRowCount; ++r)
        valueLabel(r)->show();
}
