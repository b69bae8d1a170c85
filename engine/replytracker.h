// Which replies the engine awaits, and for how long: the awaited reply per command with the
// request count it must come after, time-out 1 and time-out 2, and the poll that repeats the
// port search or the model name request.
#pragma once

#include "commandids.h"
#include "enginelink.h"
#include "enginetiming.h"

#include <QTimer>

#include <array>
#include <atomic>

class QObject;

// Everything runs on the GUI thread, except requestsSent, which the driver's thread reads.
class ReplyTracker
{
public:
    // The poll timer is a timer of owner, which receives its timerEvent.
    ReplyTracker(QObject& owner, const EngineTiming& timing);
    ReplyTracker(const ReplyTracker&) = delete;
    ReplyTracker& operator=(const ReplyTracker&) = delete;

    // Single-shot, not started; the engine connects them to its time-out slots.
    QTimer& timeOutTimer1() { return timer1; }
    QTimer& timeOutTimer2() { return timer2; }

    // The command named in the time-out log lines: the latest request, or the polled one.
    CommandId currentCommand() const { return current; }
    void setCurrentCommand(CommandId cmd) { current = cmd; }

    void startTimeOut1(CommandId cmd, int ms);
    void startTimeOut2(CommandId cmd, int ms);
    void stopTimeOut1();
    void stopTimeOut2();
    // Stops both time-out timers; the commands they were armed for are kept.
    void stopTimeOuts();
    CommandId timeOut1Command() const { return timeOut1; }
    CommandId timeOut2Command() const { return timeOut2; }
    bool isTimeOut2Running() const { return timer2.isActive(); }

    void startPoll(CommandId cmd);
    void endPoll();
    void stopAllTimers(); // both time-outs and the poll
    bool isPollTimer(int timerId) const { return pollTimerId != 0 && timerId == pollTimerId; }
    CommandId pollCommand() const { return polled; }
    // Changes whenever the poll starts or ends, so that a poll tick sees its request end it.
    int pollGeneration() const { return generation; }
    void countPollRequest() { ++requestsOfPoll; }
    int pollRequests() const { return requestsOfPoll; }
    // One tick of the poll used: true when it was the last one.
    bool spendPollAttempt();

    // Before each message goes to the send worker.
    void countRequest() { requestCount.fetch_add(1, std::memory_order_release); }
    // Any thread: the messages handed to the send worker so far.
    RequestSerial requestsSent() const { return requestCount.load(std::memory_order_acquire); }
    void awaitReply(CommandId cmd);
    void forgetAwaitedReply(CommandId cmd);
    // True once for the awaited reply of cmd received after its request went out.
    bool takeAwaitedReply(CommandId cmd, RequestSerial receivedAfter);

private:
    QObject& owner;
    const EngineTiming& timing;
    QTimer timer1;
    QTimer timer2;
    CommandId current = eCmd_None;
    CommandId timeOut1 = eCmd_None; // the command time-out 1 is armed for; eCmd_None: disarmed
    CommandId timeOut2 = eCmd_None;
    CommandId polled = eCmd_None; // eCmd_PortSearch or eCmd_ModelName while a poll runs
    int pollTimerId = 0;
    int generation = 0;
    int pollsLeft = -1; // the poll's remaining requests
    int requestsOfPoll = 0;
    // Messages handed to the send worker so far: incremented on the GUI thread before each
    // hand-over (release), read by the driver's thread as each received message completes
    // (acquire), so a reply caused by a request always carries that request's count.
    std::atomic<RequestSerial> requestCount{0};
    // Per command: whether a reply is awaited, and the request count it must have been
    // received at or after. A reply counts once; any other is stray and changes nothing.
    struct AwaitedReply
    {
        bool awaited = false;
        RequestSerial since = 0;
    };
    std::array<AwaitedReply, kCommandIdCount> awaitedReplies{};
};
