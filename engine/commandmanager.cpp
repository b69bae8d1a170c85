// CommandManager core: construction and destruction with the device link, the two time-outs,
// the poll timer, and the hand-over of replies from the receive worker to the GUI thread.
#include "commandmanager.h"
#include "commandtable.h"

#include "sysexcodec.h"
#include "tracerecorder.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>
#include <QTimerEvent>

CommandManager::CommandManager(QObject* parent, const EngineTiming& timing)
    : QObject(parent), timing(timing), parameterChange(std::make_unique<ParameterChange>(this)),
      bulkDump(std::make_unique<BulkDump>(this))
{
    if (!connection.connectDriver(this))
        return; // driver missing: no receive worker, no time-out hook-up

    replies.timeOutTimer1().setSingleShot(true);
    replies.timeOutTimer2().setSingleShot(true);
    connect(&replies.timeOutTimer1(), &QTimer::timeout, this, &CommandManager::slotTimeOut1);
    connect(&replies.timeOutTimer2(), &QTimer::timeout, this, &CommandManager::slotTimeOut2);
}

CommandManager::~CommandManager()
{
    // The receive worker calls notify, which reaches versionMutex, deviceVersions and this
    // object; it is stopped and joined before any of them goes.
    connection.stopReceiver();
    connection.disconnectDriver();

    bulkDump.reset();
    parameterChange.reset();
    connection.releaseObserver();

    const VersionLock lock(*this);
    qDeleteAll(deviceVersions);
    deviceVersions.clear();
}

void CommandManager::slotTimeOut1()
{
    qDebug("slotTimeOut : %d\n", replies.currentCommand());
    replies.stopAllTimers();
    const CommandId timeOut1Command = replies.timeOut1Command();
    replies.forgetAwaitedReply(timeOut1Command); // a late answer must not move a failed step on
    switch (timeOut1Command) {
    case eCmd_None:
    case eCmd_UpdateModeEntry:
    case eCmd_PortSearch:
    case eCmd_Restart:
        return; // armed for nothing that waits on a reply
    default:
        if (timeOut1Command > 0 && timeOut1Command < kCommandIdCount) {
            recordTimeOut(timeOut1Command);
            handleNotify(timeOut1Command, kStatusTimedOut);
        }
    }
}

void CommandManager::slotTimeOut2()
{
    qDebug("slotTimeOut2 : %d\n", replies.currentCommand());
    replies.stopAllTimers();
    replies.forgetAwaitedReply(replies.timeOut2Command());
    if (replies.timeOut2Command() == eCmd_UpdateModeEntry) {
        recordTimeOut(eCmd_UpdateModeEntry);
        handleNotify(eCmd_UpdateModeEntry, kStatusTimedOut);
    }
}

void CommandManager::slotTimeOut3()
{
    setProcess(eProcess_PortSearch);
}

void CommandManager::timerEvent(QTimerEvent* event)
{
    if (!replies.isPollTimer(event->timerId()))
        return;

    const CommandId polled = replies.pollCommand();
    const int generation = replies.pollGeneration();
    if (polled == eCmd_ModelName || polled == eCmd_PortSearch) {
        replies.countPollRequest();
        requestCommand(polled, 0, 0, 0);
    }
    if (replies.pollGeneration() != generation)
        return; // the request ended the poll (a port search that found the device)
    if (!replies.spendPollAttempt())
        return;

    replies.stopAllTimers();
    replies.forgetAwaitedReply(polled);
    recordTimeOut(polled);
    handleNotify(polled, kStatusTimedOut);
}

void CommandManager::customEvent(QEvent* event)
{
    // Before the first read of the event: the receive worker built it before its release.
    postedReplies.load(std::memory_order_acquire);
    if (event->type() != NotifyEvent::kType)
        return;
    const auto* notifyEvent = static_cast<const NotifyEvent*>(event);
    if (!takeAwaitedReply(*notifyEvent)) {
        // A duplicate, a late answer to a repeated or failed step, or a reply to nothing:
        // taking it would stop the time-out of the request in flight or shift every later answer.
        qDebug("<--- stray reply -- %s", CommandTable::name(notifyEvent->commandId));
        return;
    }

    if (notifyEvent->commandId == eCmd_ModelName)
        replies.endPoll(); // the model name poll is answered
    else if (notifyEvent->commandId == eCmd_UpdateModeEntry)
        replies.stopTimeOut2();
    else
        replies.stopTimeOut1();

    if (timing.replyPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(timing.replyPauseMs));
    handleNotify(notifyEvent->commandId, notifyEvent->status);
}

bool CommandManager::takeAwaitedReply(const NotifyEvent& reply)
{
    const CommandId cmd = reply.commandId;
    if (!CommandTable::isCommand(cmd) || !processTakes(cmd))
        return false;
    if (process == eProcess_None || process == eProcess_UpdateModeEntryRequest)
        return true; // these steps await nothing; they only log what comes
    return replies.takeAwaitedReply(cmd, reply.receivedAfter);
}

RequestSerial CommandManager::requestsSent() const
{
    return replies.requestsSent();
}

void CommandManager::notify(CommandId id, const std::uint8_t* bytes, int length, RequestSerial receivedAfter)
{
    if (bytes == nullptr || length <= 0 || id < 0 || id >= kCommandIdCount)
        return;
    replyStatus = kStatusAccepted;
    if (!decodeReply(id, bytes, length))
        return; // no reply decoder, or a reply too short to carry its status: nothing is posted
    auto* event = new NotifyEvent(id, replyStatus, receivedAfter);
    postedReplies.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(this, event, Qt::NormalEventPriority);
}

bool CommandManager::sendMessage(const ByteMessage& message)
{
    if (!connection.isOpen())
        return false;
    // Counted before the hand-over: any reply to this message arrives after the count.
    replies.countRequest();
    return connection.post(message);
}

bool CommandManager::isDriverAvailable() const
{
    return connection.isDriverAvailable();
}

bool CommandManager::foundSeveralDevices() const
{
    return connection.foundSeveralDevices();
}

bool CommandManager::isDeviceListed()
{
    return connection.isDeviceListed();
}

ListedUnit CommandManager::connectedUnit() const
{
    return connection.openedUnit();
}

void CommandManager::setTraceRecorder(TraceRecorder* recorder)
{
    connection.setTraceRecorder(recorder);
}

void CommandManager::recordTimeOut(CommandId cmd)
{
    connection.trace().recordEvent(std::string("timeout ") + CommandTable::name(cmd));
}
