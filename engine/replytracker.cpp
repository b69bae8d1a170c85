// The reply tracker: the two time-outs with their log lines, the poll timer, and the matching
// of each reply to a request that awaits it.
#include "replytracker.h"
#include "commandtable.h"

#include <QDebug>
#include <QObject>

ReplyTracker::ReplyTracker(QObject& owner, const EngineTiming& timing) : owner(owner), timing(timing) {}

void ReplyTracker::startTimeOut1(CommandId cmd, int ms)
{
    qDebug("  startTimeOut1 : id=%d time=%d", current, ms);
    timeOut1 = cmd;
    if (timer1.isActive())
        timer1.stop();
    timer1.start(ms);
}

void ReplyTracker::startTimeOut2(CommandId cmd, int ms)
{
    qDebug("  startTimeOut2 : id=%d time=%d", current, ms);
    timeOut2 = cmd;
    if (timer2.isActive())
        timer2.stop();
    timer2.start(ms);
}

void ReplyTracker::stopTimeOut1()
{
    qDebug("  stopTimeOut1 : id=%d", current);
    timeOut1 = eCmd_None;
    timer1.stop();
}

void ReplyTracker::stopTimeOut2()
{
    qDebug("  stopTimeOut2 : id=%d ", current);
    timeOut2 = eCmd_None;
    timer2.stop();
}

void ReplyTracker::stopTimeOuts()
{
    timer1.stop();
    timer2.stop();
}

void ReplyTracker::startPoll(CommandId cmd)
{
    polled = cmd;
    if (pollTimerId != 0)
        owner.killTimer(pollTimerId);
    const bool search = cmd == eCmd_PortSearch;
    pollsLeft = search ? timing.portSearchAttempts : timing.modelNameRequests;
    requestsOfPoll = 0;
    pollTimerId =
        owner.startTimer(search ? timing.portSearchPollMs : timing.modelNamePollMs, Qt::CoarseTimer);
    ++generation;
}

void ReplyTracker::endPoll()
{
    polled = eCmd_None;
    if (pollTimerId != 0) {
        owner.killTimer(pollTimerId);
        pollTimerId = 0;
    }
    ++generation;
}

void ReplyTracker::stopAllTimers()
{
    stopTimeOuts();
    endPoll();
}

bool ReplyTracker::spendPollAttempt()
{
    // A count of exactly 0 before the tick also counts as spent.
    if (pollsLeft > 0) {
        --pollsLeft;
        if (pollsLeft != 0)
            return false;
    }
    return true;
}

void ReplyTracker::awaitReply(CommandId cmd)
{
    if (!CommandTable::isCommand(cmd))
        return;
    // A poll sends the same request again while the answer to an earlier one may be on its way:
    // an answer to any of them counts.
    AwaitedReply& awaited = awaitedReplies[static_cast<std::size_t>(cmd)];
    if (!awaited.awaited)
        awaited = {true, requestCount.load(std::memory_order_relaxed)};
}

void ReplyTracker::forgetAwaitedReply(CommandId cmd)
{
    if (CommandTable::isCommand(cmd))
        awaitedReplies[static_cast<std::size_t>(cmd)].awaited = false;
}

bool ReplyTracker::takeAwaitedReply(CommandId cmd, RequestSerial receivedAfter)
{
    if (!CommandTable::isCommand(cmd))
        return false;
    AwaitedReply& awaited = awaitedReplies[static_cast<std::size_t>(cmd)];
    // Received before its request was handed over: an answer to something earlier.
    if (!awaited.awaited || receivedAfter < awaited.since)
        return false;
    awaited.awaited = false;
    return true;
}
