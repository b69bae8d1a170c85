// CommandManager core: construction and destruction with the device link, the two time-outs,
// the poll timer, and the hand-over of replies from the receive worker to the GUI thread.
#include "commandmanager.h"

#include "outthread.h"
#include "sysexcodec.h"
#include "usbbulkdriver.h"
#include "usbbulkportobserver.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QTimerEvent>

CommandManager::CommandManager(QObject* parent, const EngineTiming& timing)
    : QObject(parent), timing(timing), parameterChange(std::make_unique<ParameterChange>(this)),
      bulkDump(std::make_unique<BulkDump>(this))
{
    observer = new UsbBulkPortObserver(); // reference count 1: the engine's reference
    CoInitialize(nullptr);
    portDriver = createUsbBulkPortDriver();
    if (portDriver == nullptr)
        return; // driver missing: no receive worker, no time-out hook-up

    observer->attachReceiver(this);
    timeOutTimer1.setSingleShot(true);
    timeOutTimer2.setSingleShot(true);
    connect(&timeOutTimer1, &QTimer::timeout, this, &CommandManager::slotTimeOut1);
    connect(&timeOutTimer2, &QTimer::timeout, this, &CommandManager::slotTimeOut2);
}

CommandManager::~CommandManager()
{
    // The receive worker calls notify, which reaches versionMutex, deviceVersions and this
    // object; it is stopped and joined before any of them goes.
    if (observer != nullptr)
        observer->stopReceiver();

    closePort();
    if (portDriver != nullptr) {
        portDriver->Release();
        portDriver = nullptr;
    }
    CoUninitialize();

    bulkDump.reset();
    parameterChange.reset();

    if (observer != nullptr) {
        observer->Release();
        observer = nullptr;
    }

    const VersionLock lock(*this);
    qDeleteAll(deviceVersions);
    deviceVersions.clear();
}

void CommandManager::startTimeOut1(int cmd, int ms)
{
    qDebug("  startTimeOut1 : id=%d time=%d", currentCommand, ms);
    timeOut1Command = cmd;
    if (timeOutTimer1.isActive())
        timeOutTimer1.stop();
    timeOutTimer1.start(ms);
}

void CommandManager::startTimeOut2(int cmd, int ms)
{
    qDebug("  startTimeOut2 : id=%d time=%d", currentCommand, ms);
    timeOut2Command = cmd;
    if (timeOutTimer2.isActive())
        timeOutTimer2.stop();
    timeOutTimer2.start(ms);
}

void CommandManager::stopTimeOut1()
{
    qDebug("  stopTimeOut1 : id=%d", currentCommand);
    timeOut1Command = eCmd_None;
    timeOutTimer1.stop();
}

void CommandManager::stopTimeOut2()
{
    qDebug("  stopTimeOut2 : id=%d ", currentCommand);
    timeOut2Command = eCmd_None;
    timeOutTimer2.stop();
}

void CommandManager::startPoll(CommandId cmd)
{
    pollCommand = cmd;
    if (pollTimerId != 0)
        killTimer(pollTimerId);
    const bool search = cmd == eCmd_PortSearch;
    retryCount = search ? timing.portSearchAttempts : timing.modelNameRequests;
    pollTimerId = startTimer(search ? timing.portSearchPollMs : timing.modelNamePollMs, Qt::CoarseTimer);
    ++pollGeneration;
}

void CommandManager::endPoll()
{
    pollCommand = eCmd_None;
    if (pollTimerId != 0) {
        killTimer(pollTimerId);
        pollTimerId = 0;
    }
    ++pollGeneration;
}

void CommandManager::stopAllTimers()
{
    timeOutTimer1.stop();
    timeOutTimer2.stop();
    endPoll();
}

void CommandManager::slotTimeOut1()
{
    qDebug("slotTimeOut : %d\n", currentCommand);
    timeOutTimer1.stop();
    timeOutTimer2.stop();
    endPoll();
    switch (timeOut1Command) {
    case eCmd_None:
    case eCmd_UpdateModeEntry:
    case eCmd_PortSearch:
    case eCmd_Restart:
        return; // armed for nothing that waits on a reply
    default:
        if (timeOut1Command > 0 && timeOut1Command < kCommandIdCount)
            handleNotify(timeOut1Command, kStatusTimedOut);
    }
}

void CommandManager::slotTimeOut2()
{
    qDebug("slotTimeOut2 : %d\n", currentCommand);
    timeOutTimer1.stop();
    timeOutTimer2.stop();
    endPoll();
    if (timeOut2Command == eCmd_UpdateModeEntry)
        handleNotify(eCmd_UpdateModeEntry, kStatusTimedOut);
}

void CommandManager::slotTimeOut3()
{
    setProcess(eProcess_PortSearch);
}

void CommandManager::timerEvent(QTimerEvent* event)
{
    if (pollTimerId == 0 || event->timerId() != pollTimerId)
        return;

    const int polled = pollCommand;
    const int generation = pollGeneration;
    if (polled == eCmd_ModelName || polled == eCmd_PortSearch)
        requestCommand(polled, 0, 0, 0);
    if (pollGeneration != generation)
        return; // the request ended the poll (a port search that found the device)

    if (retryCount > 0) {
        --retryCount;
        if (retryCount != 0)
            return;
    }
    timeOutTimer1.stop();
    timeOutTimer2.stop();
    endPoll();
    handleNotify(polled, kStatusTimedOut);
}

void CommandManager::customEvent(QEvent* event)
{
    // Before the first read of the event: the receive worker built it before its release.
    postedReplies.load(std::memory_order_acquire);
    if (event->type() != NotifyEvent::kType)
        return;
    const auto* notifyEvent = static_cast<const NotifyEvent*>(event);

    if (notifyEvent->commandId == eCmd_ModelName)
        endPoll(); // the model name poll is answered
    else if (notifyEvent->commandId == eCmd_UpdateModeEntry)
        stopTimeOut2();
    else
        stopTimeOut1();

    if (timing.replyPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(timing.replyPauseMs));
    handleNotify(notifyEvent->commandId, notifyEvent->status);
}

void CommandManager::notify(CommandId id, const std::uint8_t* bytes, int length)
{
    if (bytes == nullptr || length <= 0 || id < 0 || id >= kCommandIdCount)
        return;
    replyStatus = kStatusAccepted;
    if (!decodeReply(id, bytes, length))
        return; // a command without a reply decoder: nothing is posted
    auto* event = new NotifyEvent(id, replyStatus);
    postedReplies.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
}
