#include "updaterdlg.h"

#include "buildfacts.h"
#include "commandmanager.h"
#include "ui_updaterdlg.h"
#include "updatetexts.h"
#include "updatewindowguards.h"
#include "windowaccessibility.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMessageBox>
#include <QTimer>
#include <QtDebug>

namespace {

const char* const kVersionText = BuildFacts::kVersion;
const char kIconPath[] = ":/icon.png";

constexpr int kStartTaskDelayMs = 1; // lets the modal loop show the window before loading
constexpr int kAutoStartDelayMs = 200;
constexpr int kBlinkPeriodMs = 500;

// True while the "already installed" box is open: its nested loop keeps the engine running,
// and nothing may open a second box. GUI thread only.
bool latestNoticeOpen = false;

QString applicationTitle()
{
    return QCoreApplication::translate("UpdaterDlg", UpdateTexts::kApplicationName);
}

QString aboutText()
{
    QString copyright = QString::fromLatin1(UpdateTexts::kCopyrightLine);
    const int stop = copyright.indexOf(QLatin1Char('.'));
    if (stop >= 0)
        copyright.insert(stop + 1, QLatin1String("\n\n"));
    return QLatin1String(UpdateTexts::kApplicationName) + QLatin1String(" Version ") +
           QLatin1String(kVersionText) + QLatin1String("\n\n") + copyright;
}

} // namespace

UpdaterDlg::UpdaterDlg(bool autoStart, const EngineTiming& timing, bool reinstall)
    : QDialog(nullptr), ui(std::make_unique<Ui::UpdaterDlg>())
{
    setWindowIcon(QIcon(QLatin1String(kIconPath)));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    WindowAccessibility::install();
    ui->setupUi(this);
    setWindowTitle(QLatin1String(UpdateTexts::kApplicationName));

    QFont valueFont = ui->label_ver1_2->font();
    valueFont.setWeight(QFont::Bold);
    ui->label_ver1_2->setFont(valueFont);
    ui->label_ver2_2->setFont(valueFont);
    ui->label_ver3_2->setFont(valueFont);
    // A progress bar's own least width is seven of its theme's chunks, and some themes have wide
    // ones (Wine's Light: a window 38 px wider than the form). The bar fills whatever width it
    // gets, so the rows around it decide how narrow the window can be.
    ui->progressBar->setMinimumWidth(1);
    ui->progressBar->setAccessibleName(QStringLiteral("Progress"));

    manager = new CommandManager(this, timing);
    driver = new UpdateTaskDriver(
        *manager, autoStart ? UpdateTaskDriver::StartMode::Automatic : UpdateTaskDriver::StartMode::ByUser,
        kAutoStartDelayMs, QLatin1String(UpdateTaskDriver::kUpdateDataPath), this);
    driver->setReinstall(reinstall); // a downgrade stays the user's choice: Start is offered

    connect(manager, &CommandManager::commandDone, this, &UpdaterDlg::slotCommandDone);
    connect(ui->pushButton_start, &QPushButton::clicked, this, &UpdaterDlg::slotStartBtnClicked);
    connect(manager, &CommandManager::progressValueChanged, this, &UpdaterDlg::slotProgressChanged);
    connect(manager, &CommandManager::commandRequest, this, &UpdaterDlg::slotCommandRequest);
    connect(ui->aboutButton, &QPushButton::clicked, this, &UpdaterDlg::slotAboutBtnClicked);
    connect(driver, &UpdateTaskDriver::updateStarted, this, &UpdaterDlg::showUpdateStarted);
    connect(driver, &UpdateTaskDriver::stepStarted, this, &UpdaterDlg::showStep);
    connect(driver, &UpdateTaskDriver::progressChanged, this,
            [this](int value) { ui->progressBar->setValue(value); });
    connect(driver, &UpdateTaskDriver::versionsRead, this, &UpdaterDlg::showVersionsRead);
    connect(driver, &UpdateTaskDriver::notice, ui->label_status, &QLabel::setText);
    connect(driver, &UpdateTaskDriver::waitingForUser, this, &UpdaterDlg::enableStartButton);
    connect(driver, &UpdateTaskDriver::finished, this, &UpdaterDlg::showOutcome);
    // After the connections above: the guards follow the bar as the window has just set it.
    guards = std::make_unique<UpdateWindowGuards>(*this, *driver, *ui->progressBar);

    for (int r = 0; r < UpdateTexts::kAreaRowCount; ++r)
        captionLabel(r)->hide();
    ui->pushButton_start->setEnabled(false);
    ui->label_status->setText(QString());
    ui->progressBar->setValue(0);

    QTimer::singleShot(kStartTaskDelayMs, this, &UpdaterDlg::slotStartTask);
}

UpdaterDlg::~UpdaterDlg()
{
    // The engine goes before the widgets: it closes the port and joins its workers here. The
    // driver goes first, as it speaks to the engine.
    delete driver;
    driver = nullptr;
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
    showWarning(QLatin1String(UpdateTexts::kWaitText));
    // The update went on under the box and may have ended meanwhile.
    return !updating;
}

void UpdaterDlg::showWarning(const QString& text, const QString& details)
{
    if (details.isEmpty()) {
        QMessageBox::warning(this, applicationTitle(), text);
        return;
    }
    // The box the static warning() builds, with the details behind its "Show Details..." button.
    QMessageBox box(QMessageBox::Warning, applicationTitle(), text, QMessageBox::Ok, this);
    box.setDetailedText(details);
    box.exec();
}

QLabel* UpdaterDlg::captionLabel(int row) const
{
    QLabel* const labels[UpdateTexts::kAreaRowCount] = {ui->label_ver1, ui->label_ver2, ui->label_ver3};
    return labels[row];
}

QLabel* UpdaterDlg::valueLabel(int row) const
{
    QLabel* const labels[UpdateTexts::kAreaRowCount] = {ui->label_ver1_2, ui->label_ver2_2, ui->label_ver3_2};
    return labels[row];
}

void UpdaterDlg::slotAboutBtnClicked()
{
    QMessageBox::about(this, QLatin1String("About ") + applicationTitle(), aboutText());
}

void UpdaterDlg::slotStartTask()
{
    driver->start();
}

void UpdaterDlg::slotStartBtnClicked()
{
    driver->startUpdate();
}

void UpdaterDlg::showUpdateStarted()
{
    ui->pushButton_start->setEnabled(false);
    updating = true;
    // Said at once, not only in a failure's box: a kill, a power cut or a forced shutdown opens
    // none, and the next run would not know. After this signal's other slots, so that the guards
    // hold the shutdown off while the box is open; the update goes on beneath it.
    const QString problem = driver->recordProblem();
    if (!problem.isEmpty())
        QTimer::singleShot(0, this, [this, problem] { showWarning(problem); });
}

void UpdaterDlg::slotProgressChanged(int value)
{
    driver->handleProgress(value);
}

void UpdaterDlg::slotCommandRequest(int cmdId)
{
    driver->handleCommandRequest(cmdId);
}

void UpdaterDlg::slotCommandDone(bool error, int reqId, int* result)
{
    driver->handleCommandDone(error, reqId, result);
}

void UpdaterDlg::showStep(UpdateTaskDriver::Step step)
{
    ui->label_status->setText(UpdateTaskDriver::stepText(step));
    switch (step) {
    case UpdateTaskDriver::Step::Starting:
    case UpdateTaskDriver::Step::Rebooting:
        ui->progressBar->setRange(0, 0);
        break;
    case UpdateTaskDriver::Step::Executing:
        // Only the first area sets the range, so the bar runs once over all areas.
        if (ui->progressBar->maximum() == 0) {
            ui->progressBar->setRange(0, driver->progressTotal());
            ui->progressBar->setValue(0);
        }
        showVersions(driver->areaIndexBeingWritten());
        stopBlink();
        blinkTimer = new QTimer(this);
        connect(blinkTimer, &QTimer::timeout, this, &UpdaterDlg::blink);
        blinkTimer->start(kBlinkPeriodMs);
        break;
    case UpdateTaskDriver::Step::UpdateCompleted:
        stopBlink();
        showVersions(driver->areaIndexBeingWritten() + 1);
        break;
    }
}

void UpdaterDlg::showVersionsRead(int task)
{
    if (task == eTask_Restart)
        return; // shown with the outcome
    ui->label_status->setText(QString());
    // A maximum of 0 tells the first area's metadata request to set the real range.
    ui->progressBar->setRange(-1, 0);
    ui->progressBar->setValue(-1);
    resetVersions(false);
}

void UpdaterDlg::enableStartButton()
{
    ui->pushButton_start->setEnabled(true);
    ui->pushButton_start->setFocus(Qt::OtherFocusReason);
}

void UpdaterDlg::showOutcome(UpdateTaskDriver::Outcome outcome, int failedCommand)
{
    const QString text = UpdateTaskDriver::message(outcome);
    switch (outcome) {
    case UpdateTaskDriver::Outcome::Completed:
        ui->label_status->setText(text);
        ui->progressBar->setRange(0, 1);
        ui->progressBar->setValue(1);
        updating = false;
        ui->pushButton_start->setText(QLatin1String(UpdateTexts::kClose));
        disconnect(ui->pushButton_start, &QPushButton::clicked, this, nullptr);
        connect(ui->pushButton_start, &QPushButton::clicked, this, &QWidget::close);
        resetVersions(false);
        // The device is done; only the journal could not forget the update.
        if (!driver->closingProblem().isEmpty())
            showWarning(driver->closingProblem());
        break;
    case UpdateTaskDriver::Outcome::AlreadyUpToDate:
        if (latestNoticeOpen)
            return;
        latestNoticeOpen = true;
        showWarning(text);
        latestNoticeOpen = false;
        updating = false;
        close();
        break;
    case UpdateTaskDriver::Outcome::UpdateFailed:
        qDebug("%s", qPrintable(QStringLiteral("Update failed: ") + driver->failureContext()));
        if (failedCommand == eCmd_VersionNumber)
            resetVersions(true);
        updateFailed(static_cast<CommandId>(failedCommand), nullptr);
        break;
    default: // the update data, the driver or the device were not there: nothing was written
        showWarning(text);
        updating = false;
        close();
        break;
    }
}

void UpdaterDlg::updateFailed(CommandId /*reqId*/, int* retry)
{
    stopBlink();
    clearUpdateMarks();
    ui->label_status->setText(QString());
    ui->progressBar->setRange(0, 1);
    ui->progressBar->setValue(0);
    guards->updateFailed();
    // What failed, whether the journal knows of it, and what to do next, for the user who asks and
    // for support.
    QStringList details{driver->failureContext(), driver->recordProblem(), driver->nextStep()};
    details.removeAll(QString());
    showWarning(QLatin1String(UpdateTexts::kUpdateFailedText), details.join(QLatin1Char('\n')));
    updating = false;
    if (retry)
        *retry = 0;
    QApplication::closeAllWindows();
}

void UpdaterDlg::showVersions(int k)
{
    const VersionRowSet rows = driver->versionRows(k);
    for (int r = 0; r < UpdateTexts::kAreaRowCount; ++r) {
        const VersionRow& row = rows[static_cast<std::size_t>(r)];
        if (!row.shown)
            continue;
        captionLabel(r)->setText(row.caption);
        valueLabel(r)->setText(row.value);
        captionLabel(r)->show();
    }
}

void UpdaterDlg::resetVersions(bool failed)
{
    for (int r = 0; r < UpdateTexts::kAreaRowCount; ++r) {
        captionLabel(r)->clear();
        valueLabel(r)->clear();
    }
    if (!failed)
        showVersions(-1);
}

void UpdaterDlg::clearUpdateMarks()
{
    for (int r = 0; r < UpdateTexts::kAreaRowCount; ++r) {
        QString text = valueLabel(r)->text();
        text.remove(QLatin1String(VersionRows::kMarkUpdating));
        text.remove(QLatin1String(VersionRows::kMarkUpdated));
        valueLabel(r)->setText(text);
    }
}

void UpdaterDlg::blink()
{
    const int a = driver->areaIndexBeingWritten();
    if (a < 0)
        return;
    qDebug("blink %d", a);
    const int row = driver->rowOfSelectedArea(a);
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
    for (int r = 0; r < UpdateTexts::kAreaRowCount; ++r)
        valueLabel(r)->show();
}
