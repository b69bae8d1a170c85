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

    timeOutTimer1.setSingleShot(true);
    timeOutTimer2.setSingleShot(true);
    connect(&timeOutTimer1, &QTimer::timeout, this, &CommandManager::slotTimeOut1);
    connect(&timeOutTimer2, &QTimer::timeout, this, &CommandManager::slotTimeOut2);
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

void CommandManager::startTimeOut1(CommandId cmd, int ms)
{
    qDebug("  startTimeOut1 : id=%d time=%d", currentCommand, ms);
    timeOut1Command = cmd;
    if (timeOutTimer1.isActive())
        timeOutTimer1.stop();
    timeOutTimer1.start(ms);
}

void CommandManager::startTimeOut2(CommandId cmd, int ms)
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
    pollRequests = 0;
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
    forgetAwaitedReply(timeOut1Command); // a late answer must not move a failed step on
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
    qDebug("slotTimeOut2 : %d\n", currentCommand);
    timeOutTimer1.stop();
    timeOutTimer2.stop();
    endPoll();
    forgetAwaitedReply(timeOut2Command);
    if (timeOut2Command == eCmd_UpdateModeEntry) {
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
    if (pollTimerId == 0 || event->timerId() != pollTimerId)
        return;

    const CommandId polled = pollCommand;
    const int generation = pollGeneration;
    if (polled == eCmd_ModelName || polled == eCmd_PortSearch) {
        ++pollRequests;
        requestCommand(polled, 0, 0, 0);
    }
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
    forgetAwaitedReply(polled);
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
        endPoll(); // the model name poll is answered
    else if (notifyEvent->commandId == eCmd_UpdateModeEntry)
        stopTimeOut2();
    else
        stopTimeOut1();

    if (timing.replyPauseMs > 0)
        QThread::msleep(static_cast<unsigned long>(timing.replyPauseMs));
    handleNotify(notifyEvent->commandId, notifyEvent->status);
}

void CommandManager::awaitReply(CommandId cmd)
{
    if (!CommandTable::isCommand(cmd))
        return;
    // A poll sends the same request again while the answer to an earlier one may be on its way:
    // an answer to any of them counts.
    AwaitedReply& awaited = awaitedReplies[static_cast<std::size_t>(cmd)];
    if (!awaited.awaited)
        awaited = {true, requestCount.load(std::memory_order_relaxed)};
}

void CommandManager::forgetAwaitedReply(CommandId cmd)
{
    if (CommandTable::isCommand(cmd))
        awaitedReplies[static_cast<std::size_t>(cmd)].awaited = false;
}

bool CommandManager::takeAwaitedReply(const NotifyEvent& reply)
{
    const CommandId cmd = reply.commandId;
    if (!CommandTable::isCommand(cmd) || !processTakes(cmd))
        return false;
    if (process == eProcess_None || process == eProcess_UpdateModeEntryRequest)
        return true; // these steps await nothing; they only log what comes
    AwaitedReply& awaited = awaitedReplies[static_cast<std::size_t>(cmd)];
    // Received before its request was handed over: an answer to something earlier.
    if (!awaited.awaited || reply.receivedAfter < awaited.since)
        return false;
    awaited.awaited = false;
    return true;
}

RequestSerial CommandManager::requestsSent() const
{
    return requestCount.load(std::memory_order_acquire);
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
    requestCount.fetch_add(1, std::memory_order_release);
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

void CommandManager::setTraceRecorder(TraceRecorder* recorder)
{
    connection.setTraceRecorder(recorder);
}

void CommandManager::recordTimeOut(CommandId cmd)
{
    connection.trace().recordEvent(std::string("timeout ") + CommandTable::name(cmd));
}
