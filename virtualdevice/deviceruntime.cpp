/*
 * Bytes the host sends become timed tasks that the device thread runs in order of their due time.
 * It assembles them into messages, asks the model or the replay player for effects, and queues
 * those effects as further tasks that answer, detach or attach. A second thread reports send
 * completions. One lock guards the shared state and is dropped around calls into host observers,
 * so `running` records who is inside a callback and a withdrawal or close can wait for it. Each
 * attachment raises `epoch`, which makes ports and input of an earlier attachment stale.
 */
#include "deviceruntime.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace vdev {

namespace {

// HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED): what a port of a detached device answers.
constexpr HRESULT kDeviceNotConnected = static_cast<HRESULT>(0x8007048Fu);

} // namespace

DeviceRuntime::DeviceRuntime(const DeviceSettings& settings)
    : settings(settings), model(settings), traceLog(settings.tracePath), random(settings.seed)
{
    // No thread runs yet: no lock needed below.
    if (settings.replay) {
        player = std::make_unique<ReplayPlayer>(settings.replay, settings.replayWithoutDelays);
        if (settings.replay->attachedAtStart())
            attachLocked(model.inUpdateMode());
        // The lead-in plays without waiting for a host message. The attach above has to come
        // first, because output() drops whatever falls due while the device is detached.
        schedule(effectsOf(player->leadIn()));
    } else if (settings.attachedAtStart) {
        attachLocked(model.inUpdateMode());
    }
    // The threads start last: they use the queues, the model and the attach state at once, so all
    // of it must be set up by now.
    deviceThread = std::thread(&DeviceRuntime::runDevice, this);
    completionThread = std::thread(&DeviceRuntime::runCompletions, this);
}

DeviceRuntime::~DeviceRuntime()
{
    shutdown();
}

// A second call finds no joinable thread and empty queues and so changes nothing; the destructor
// relies on this after an explicit shutdown.
void DeviceRuntime::shutdown()
{
    {
        std::lock_guard<std::mutex> held(lock);
        // Set under the lock so that a thread which has just found `stopping` false is already
        // asleep when the notification comes, and cannot miss it.
        stopping = true;
    }
    deviceWake.notify_all();
    completionWake.notify_all();
    for (std::thread* thread : {&deviceThread, &completionThread}) {
        if (!thread->joinable())
            continue;
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach(); // the host dropped its last reference inside a callback
        else
            thread->join();
    }
    // References are collected under the lock and released after it, since Release may run host
    // code. Only entries in `completions` can carry one: reportLate sets lateObserver after a
    // block has left `withheld`.
    std::vector<IUsbBulkPortObserver*> released;
    {
        std::lock_guard<std::mutex> held(lock);
        for (std::deque<Completion>* queue : {&completions, &withheld}) {
            for (const Completion& completion : *queue) {
                ++blockCounts.dropped;
                if (completion.lateObserver != nullptr)
                    released.push_back(completion.lateObserver);
            }
            queue->clear();
        }
        deviceTasks.clear();
        outgoing.clear();
    }
    // The blocks stay the host's; only the references taken for late reports go back.
    for (IUsbBulkPortObserver* observer : released)
        observer->Release();
}

std::map<int, Bytes> DeviceRuntime::flash() const
{
    std::lock_guard<std::mutex> held(lock);
    // The model returns a reference to its own map. The copy for the caller is made before the
    // lock is dropped, so the device thread may go on writing sectors while the caller reads.
    return model.flash();
}

std::vector<AreaVersion> DeviceRuntime::reportedVersions() const
{
    std::lock_guard<std::mutex> held(lock);
    return model.reportedVersions();
}

bool DeviceRuntime::attached() const
{
    std::lock_guard<std::mutex> held(lock);
    return isAttached;
}

bool DeviceRuntime::inUpdateMode() const
{
    std::lock_guard<std::mutex> held(lock);
    return model.inUpdateMode();
}

std::vector<std::string> DeviceRuntime::trace() const
{
    std::lock_guard<std::mutex> held(lock);
    return traceLog.lines();
}

std::vector<std::string> DeviceRuntime::violations() const
{
    std::lock_guard<std::mutex> held(lock);
    return model.violations();
}

void DeviceRuntime::plug()
{
    std::lock_guard<std::mutex> held(lock);
    unplugged = false;
    // Comes back in the mode the model holds. On an attached device this does nothing, so the
    // epoch and the open ports stay valid. If a reboot's attach is still queued, it later finds
    // the device attached and is ignored.
    attachLocked(model.inUpdateMode());
}

void DeviceRuntime::unplug()
{
    std::lock_guard<std::mutex> held(lock);
    // Must be set before detachLocked, which reads it to discard queued attaches. If the device is
    // already down for a reboot, detachLocked returns early and runDevice checks this flag when
    // the attach falls due.
    unplugged = true;
    detachLocked();
}

SendBlockCounts DeviceRuntime::sendBlocks() const
{
    std::lock_guard<std::mutex> held(lock);
    return blockCounts;
}

void DeviceRuntime::waitForCompletions()
{
    std::unique_lock<std::mutex> held(lock);
    // A completion is outstanding while it is queued, while a late report runs, or while its
    // observer is in `running`. Withheld blocks do not count, as they move only on a withdrawal or
    // close, and neither do data callbacks. A completion callback must not wait here: its own
    // entry would keep the condition false.
    callbackDone.wait(held, [this] {
        return stopping || (completions.empty() && lateRunning == 0 &&
                            std::none_of(running.begin(), running.end(),
                                         [](const RunningCallback& entry) { return entry.isCompletion; }));
    });
}

int DeviceRuntime::currentEpoch() const
{
    std::lock_guard<std::mutex> held(lock);
    return isAttached ? epoch : -1;
}

std::shared_ptr<PortState> DeviceRuntime::openPort(int portEpoch)
{
    std::lock_guard<std::mutex> held(lock);
    // Refuses a port from an outdated device list: if the list showed epoch 1 and the device has
    // since rebooted into epoch 2, opening with 1 gives null.
    if (!isAttached || portEpoch != epoch || stopping)
        return nullptr;
    auto port = std::make_shared<PortState>();
    port->epoch = portEpoch;
    ports.push_back(port);
    return port;
}

void DeviceRuntime::closePort(const std::shared_ptr<PortState>& port)
{
    // The late reports must be moved while the observer is still in its slot, because reportLate
    // compares the two and does nothing if they differ. It takes the lock itself, so the lock
    // cannot be held across the call.
    IUsbBulkPortObserver* registered = nullptr;
    {
        std::lock_guard<std::mutex> held(lock);
        registered = port->completion;
    }
    // The slot's reference, released below, keeps the observer alive meanwhile.
    reportLate(port, registered);
    IUsbBulkPortObserver* receiver = nullptr;
    IUsbBulkPortObserver* completion = nullptr;
    {
        std::unique_lock<std::mutex> held(lock);
        // Closing and emptying the slots happen under one hold of the lock, so setObserver cannot
        // install an observer that nobody would release.
        port->closed = true;
        receiver = std::exchange(port->receiver, nullptr);
        completion = std::exchange(port->completion, nullptr);
        ports.erase(std::remove(ports.begin(), ports.end(), port), ports.end());
        // With the slots empty no new callback can start, so waiting for the running ones is
        // enough before the references are released. The order is empty, wait, release.
        waitForCallbacks(held, receiver);
        waitForCallbacks(held, completion);
    }
    if (receiver != nullptr)
        receiver->Release();
    if (completion != nullptr)
        completion->Release();
}

HRESULT DeviceRuntime::setObserver(const std::shared_ptr<PortState>& port, DWORD mask,
                                   IUsbBulkPortObserver* observer)
{
    if (observer == nullptr)
        return E_POINTER;
    // Exactly one of the three values is accepted, not a combination of them.
    if (mask != UsbBulk::kObserverReceive && mask != UsbBulk::kObserverSendCompletion &&
        mask != UsbBulk::kObserverWithdraw)
        return E_INVALIDARG;
    std::vector<IUsbBulkPortObserver*> released;
    HRESULT result = S_OK;
    if (mask == UsbBulk::kObserverWithdraw) {
        // The caller's reference keeps the observer alive while the late reports take theirs.
        reportLate(port, observer);
        std::unique_lock<std::mutex> held(lock);
        // One observer may sit in both slots; each slot held its own reference, so it is then
        // listed and released twice.
        for (IUsbBulkPortObserver** slot : {&port->receiver, &port->completion}) {
            if (*slot == observer)
                released.push_back(std::exchange(*slot, nullptr));
        }
        // The observer was in neither slot. The wait below still runs, as a callback to it may
        // have begun before another thread took it out.
        if (released.empty())
            result = S_FALSE;
        // Withdrawal is synchronous: once it returns, no callback to the observer runs or will run.
        waitForCallbacks(held, observer);
    } else {
        // This reference becomes the slot's. It is taken before the lock because AddRef is a call
        // into the host, and it is given back if the port turns out to be closed.
        observer->AddRef();
        std::unique_lock<std::mutex> held(lock);
        if (port->closed) {
            held.unlock();
            observer->Release();
            return E_UNEXPECTED;
        }
        IUsbBulkPortObserver** slot = mask == UsbBulk::kObserverReceive ? &port->receiver : &port->completion;
        // The new observer is in place before the wait, so later callbacks go to it while those to
        // the old one run out. Setting the same observer again leaves one reference: the new one
        // stays and the old one is released. Blocks withheld in Late mode stay withheld on a
        // replacement.
        IUsbBulkPortObserver* old = std::exchange(*slot, observer);
        if (old != nullptr) {
            released.push_back(old);
            waitForCallbacks(held, old);
        }
    }
    for (IUsbBulkPortObserver* old : released)
        old->Release();
    return result;
}

HRESULT DeviceRuntime::send(const std::shared_ptr<PortState>& port, DWORD mode, DWORD size, BYTE* bytes,
                            ULONG_PTR context)
{
    if (mode != UsbBulk::kSendModeAsync || size == 0 || size > UsbBulk::kMaxSendBytes)
        return E_INVALIDARG;
    if (bytes == nullptr)
        return E_POINTER;
    // The device works on its own copy, so the host may reuse or free the block once it is
    // reported, even if the input task has not run yet.
    Bytes copy(bytes, bytes + size);
    std::lock_guard<std::mutex> held(lock);
    // Every path below leaves the block where it is: refused, it is still the host's; accepted,
    // the host gets it back by a completion or frees it when it gives up on one. Never freed here.
    if (stopping || settings.refuseSends)
        return E_FAIL;
    // A port opened before a detach stays dead after the device returns, since its epoch no longer
    // matches.
    if (port->closed || !isAttached || port->epoch != epoch)
        return kDeviceNotConnected;
    const Clock::time_point now = Clock::now();
    DeviceTask task;
    task.kind = DeviceTask::Kind::Input;
    task.bytes = std::move(copy);
    task.epoch = epoch;
    // Equal keys in a multimap keep their insertion order, so two sends with the same clock
    // reading still reach the device in the order sent.
    deviceTasks.emplace(now, std::move(task));
    // Each accepted block is later counted once more, as reported, reportedLate or dropped.
    ++blockCounts.accepted;
    Completion completion;
    completion.due = now;
    completion.port = port;
    completion.size = size;
    completion.context = context;
    switch (settings.completions) {
    case CompletionMode::Reported:
        completions.push_back(std::move(completion));
        break;
    case CompletionMode::Late:
        withheld.push_back(std::move(completion));
        break;
    case CompletionMode::None:
        ++blockCounts.dropped;
        break;
    }
    deviceWake.notify_one();
    completionWake.notify_one();
    // Both answers mean "accepted"; a host must treat them alike.
    return (sendCount++ % 2 == 0) ? S_OK : E_PENDING;
}

void DeviceRuntime::runDevice()
{
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        if (deviceTasks.empty()) {
            deviceWake.wait(held);
            continue;
        }
        auto first = deviceTasks.begin();
        // The map is sorted by due time, so the first task decides how long to sleep. Input
        // arriving meanwhile wakes the thread, and the loop looks at the front again. Tasks the
        // thread queues itself need no wake-up for the same reason.
        if (first->first > Clock::now()) {
            deviceWake.wait_until(held, first->first);
            continue;
        }
        // Taken out before it runs, because running it can add tasks, erase queued attaches or
        // drop the lock, during which the host may queue more.
        DeviceTask task = std::move(first->second);
        deviceTasks.erase(first);
        switch (task.kind) {
        case DeviceTask::Kind::Input:
            if (isAttached && task.epoch == epoch) // sent before a detach: lost with the device
                process(task.bytes);
            break;
        case DeviceTask::Kind::Output: {
            output(task.bytes);
            // Answers due together go out together, so that one chunk may span several.
            const auto next = deviceTasks.begin();
            // With three answers due now, the first two only collect in `outgoing` and the third
            // delivers them all. An input, detach or attach next in line ends the group, so the
            // answers go out before it runs.
            const bool moreDue = next != deviceTasks.end() && next->second.kind == DeviceTask::Kind::Output &&
                                 next->first <= Clock::now();
            if (!moreDue)
                deliverPending(held);
            break;
        }
        case DeviceTask::Kind::Detach:
            // The flag goes first here too, so that detachLocked removes the attaches still
            // queued.
            if (task.lasting)
                unplugged = true;
            detachLocked();
            break;
        case DeviceTask::Kind::Attach:
            // Catches an unplug that came while the device was already down for a reboot.
            if (!unplugged)
                attachLocked(task.updateMode);
            break;
        }
    }
}

void DeviceRuntime::runCompletions()
{
    std::unique_lock<std::mutex> held(lock);
    while (!stopping) {
        if (completions.empty()) {
            completionWake.wait(held);
            continue;
        }
        if (completions.front().due > Clock::now()) {
            completionWake.wait_until(held, completions.front().due);
            continue;
        }
        Completion completion = std::move(completions.front());
        completions.pop_front();
        if (completion.lateObserver != nullptr) {
            // After the withdrawal returned, as a driver thread that was already on its way may do.
            ++blockCounts.reportedLate;
            // A late report is not entered in `running`, so a withdrawal does not wait for it;
            // only waitForCompletions sees it, through this counter. The observer stays alive by
            // the reference the completion holds.
            ++lateRunning;
            held.unlock();
            completion.lateObserver->OnPortEvent(0, UsbBulk::kEventSendCompleted, completion.size,
                                                 completion.context);
            completion.lateObserver->Release();
            held.lock();
            --lateRunning;
            callbackDone.notify_all();
            continue;
        }
        // Read when the block is reported, not when it was sent: after a replacement, the new
        // observer also gets the completions of earlier sends.
        IUsbBulkPortObserver* observer = completion.port->completion;
        if (observer == nullptr) {
            // Nobody to report to: the block stays with the host, which must free it itself.
            ++blockCounts.dropped;
            callbackDone.notify_all();
            continue;
        }
        ++blockCounts.reported;
        // Entered under the same hold of the lock that read the slot. A withdrawal therefore
        // either empties the slot first or finds this entry and waits, which keeps the slot's
        // reference alive during the callback.
        running.push_back({observer, std::this_thread::get_id(), true});
        held.unlock();
        observer->OnPortEvent(0, UsbBulk::kEventSendCompleted, completion.size, completion.context);
        held.lock();
        // Searched anew, since the device thread may have changed the vector meanwhile. The thread
        // is compared as well because the same observer may also be receiving data there.
        running.erase(std::find_if(running.begin(), running.end(), [&](const RunningCallback& entry) {
            return entry.observer == observer && entry.thread == std::this_thread::get_id();
        }));
        callbackDone.notify_all();
    }
}

void DeviceRuntime::process(const Bytes& bytes)
{
    std::vector<Bytes> messages;
    std::vector<std::string> problems;
    // One send may yield no message or several. Its problems are all noted before its first
    // message is handled.
    assembler.push(bytes.data(), bytes.size(), &messages, &problems);
    for (const std::string& problem : problems)
        model.noteViolation(problem);
    for (const Bytes& message : messages) {
        traceLog.fromHost(message);
        // In a replay the player decides the answers and the model receives no message. The model
        // still holds the mode and the violations.
        if (player) {
            replay(message);
            continue;
        }
        std::vector<Effect> effects;
        model.receive(message, &effects);
        // Saved before the answers are queued, so the state file is written by the time the host
        // can see an answer that depends on it.
        saveStateLocked();
        schedule(effects);
    }
}

void DeviceRuntime::replay(const Bytes& message)
{
    std::vector<ReplayAction> actions;
    std::string divergence;
    if (player->receive(message, &actions, &divergence)) {
        schedule(effectsOf(actions));
        return;
    }
    if (divergence.empty())
        return; // diverged earlier: the device stays silent
    model.noteViolation("replay: " + divergence);
    traceLog.event("replay diverged: " + divergence);
    std::fprintf(stderr, "VQN_VIRTUAL_DEVICE: replay diverged: %s\n", divergence.c_str());
}

// Delays are copied unchanged; schedule counts all of them from one moment, not each from the
// previous action. A recorded detach maps to Detach rather than Reboot, so no attach is added
// beyond the recorded one.
std::vector<Effect> DeviceRuntime::effectsOf(const std::vector<ReplayAction>& actions)
{
    std::vector<Effect> effects;
    for (const ReplayAction& action : actions) {
        Effect effect;
        effect.delayMs = action.delayMs;
        effect.updateMode = action.updateMode;
        switch (action.kind) {
        case ReplayAction::Kind::Output:
            effect.kind = Effect::Kind::Reply;
            effect.bytes = action.bytes;
            break;
        case ReplayAction::Kind::Detach:
            effect.kind = Effect::Kind::Detach;
            break;
        case ReplayAction::Kind::Attach:
            effect.kind = Effect::Kind::Attach;
            break;
        }
        effects.push_back(std::move(effect));
    }
    return effects;
}

void DeviceRuntime::schedule(const std::vector<Effect>& effects)
{
    const Clock::time_point now = Clock::now();
    for (const Effect& effect : effects) {
        // Nothing overtakes an earlier answer. If a reply is due at 50 ms and another, scheduled
        // at 10 ms with a delay of 5, would be due at 15, it is moved to 50 and runs second, as
        // equal times keep their order.
        const Clock::time_point due = std::max(now + std::chrono::milliseconds(effect.delayMs), lastReplyDue);
        DeviceTask task;
        switch (effect.kind) {
        case Effect::Kind::Reply:
            lastReplyDue = due;
            task.kind = DeviceTask::Kind::Output;
            task.bytes = effect.bytes;
            deviceTasks.emplace(due, std::move(task));
            break;
        case Effect::Kind::Reboot:
            task.kind = DeviceTask::Kind::Detach;
            deviceTasks.emplace(due, task);
            // The attach counts from the detach: with the detach due at 60 ms and rebootMs 2000 it
            // falls at 2060. With refuseReattach only the detach is queued, and plug() can still
            // bring the device back.
            if (!settings.refuseReattach) {
                task.kind = DeviceTask::Kind::Attach;
                task.updateMode = effect.updateMode;
                deviceTasks.emplace(due + std::chrono::milliseconds(settings.timing.rebootMs), task);
            }
            break;
        case Effect::Kind::Unplug:
            task.kind = DeviceTask::Kind::Detach;
            task.lasting = true;
            // Uses `now` rather than `due`, so an unplug does not wait for earlier answers. Those
            // due later find the device detached and are dropped in output().
            deviceTasks.emplace(now, task);
            break;
        case Effect::Kind::Detach:
        case Effect::Kind::Attach:
            // In line with the answers: a recording's order is kept even without its delays.
            lastReplyDue = due;
            task.kind =
                effect.kind == Effect::Kind::Detach ? DeviceTask::Kind::Detach : DeviceTask::Kind::Attach;
            task.updateMode = effect.updateMode;
            deviceTasks.emplace(due, task);
            break;
        }
    }
}

void DeviceRuntime::output(const Bytes& message)
{
    if (!isAttached)
        return; // the device went down before it could answer
    // Traced here as a whole message, so the trace looks the same whatever the chunking and even
    // if no receiver is registered.
    traceLog.toHost(message);
    outgoing.push_back(message);
}

void DeviceRuntime::deliverPending(std::unique_lock<std::mutex>& held)
{
    // Checked again for every chunk, because the lock was free during the callbacks: a detach may
    // have emptied `outgoing`, or a shutdown may have begun. The receivers are gathered anew for
    // the same reason.
    while (!outgoing.empty() && !stopping) {
        std::vector<IUsbBulkPortObserver*> receivers;
        for (const auto& port : ports) {
            if (isAttached && port->epoch == epoch && port->receiver != nullptr)
                receivers.push_back(port->receiver);
        }
        if (receivers.empty()) {
            outgoing.clear(); // nobody reads the port: the bytes are lost, as on the wire
            return;
        }
        Bytes chunk;
        switch (settings.chunking) {
        case ChunkMode::WholeMessages:
            chunk = std::move(outgoing.front());
            outgoing.pop_front();
            break;
        case ChunkMode::OneByte:
            // One callback per byte, so a message of three bytes takes three rounds. This mode and
            // the random one need every message in `outgoing` to be non-empty.
            chunk.push_back(outgoing.front().front());
            outgoing.front().erase(outgoing.front().begin());
            if (outgoing.front().empty())
                outgoing.pop_front();
            break;
        case ChunkMode::Random: {
            std::size_t total = 0;
            for (const Bytes& message : outgoing)
                total += message.size();
            // The cut ignores message borders. With 10 and 6 bytes waiting and 12 drawn, the chunk
            // takes the whole first message and 2 bytes of the second, leaving 4 for the next
            // round.
            std::size_t take = std::uniform_int_distribution<std::size_t>(1, total)(random);
            while (take > 0) {
                Bytes& front = outgoing.front();
                const std::size_t part = std::min(take, front.size());
                chunk.insert(chunk.end(), front.begin(), front.begin() + static_cast<std::ptrdiff_t>(part));
                front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(part));
                if (front.empty())
                    outgoing.pop_front();
                take -= part;
            }
            break;
        }
        }
        // All receivers of the round are entered before the lock is dropped, so one that is
        // withdrawn before its turn is still waited for and not yet released.
        for (IUsbBulkPortObserver* receiver : receivers)
            running.push_back({receiver, std::this_thread::get_id(), false});
        held.unlock();
        for (IUsbBulkPortObserver* receiver : receivers) {
            // The buffer points into the local chunk, so the bytes are valid only during the
            // callback; a receiver that needs them longer must copy them.
            PortDataBuffer buffer{static_cast<DWORD>(chunk.size()), chunk.data()};
            receiver->OnPortEvent(0, UsbBulk::kEventDataReceived, reinterpret_cast<ULONG_PTR>(&buffer), 0);
        }
        held.lock();
        // The entries go only after the last receiver returned, so withdrawing one receiver from
        // another thread waits for the whole round.
        for (IUsbBulkPortObserver* receiver : receivers) {
            running.erase(std::find_if(running.begin(), running.end(), [&](const RunningCallback& entry) {
                return entry.observer == receiver && entry.thread == std::this_thread::get_id();
            }));
        }
        callbackDone.notify_all();
    }
}

void DeviceRuntime::detachLocked()
{
    if (!isAttached)
        return;
    // The epoch stays as it is until the next attach; until then this flag alone makes sends fail
    // and keeps data from the ports. The ports remain listed until the host closes them.
    isAttached = false;
    outgoing.clear();
    // Drops a half-received message, so that its start is not joined to the first bytes of the
    // next attachment.
    assembler.reset();
    // A reboot that was on its way must not bring an unplugged device back.
    if (unplugged) {
        for (auto it = deviceTasks.begin(); it != deviceTasks.end();) {
            if (it->second.kind == DeviceTask::Kind::Attach)
                it = deviceTasks.erase(it);
            else
                ++it;
        }
    }
    traceLog.event("detach");
}

void DeviceRuntime::attachLocked(bool updateMode)
{
    if (isAttached)
        return;
    isAttached = true;
    // From here on ports opened earlier no longer match, and input still queued from them is
    // skipped.
    ++epoch;
    assembler.reset();
    model.powerOn(updateMode);
    // Follows powerOn, so a change of the kept state made there is written as well.
    saveStateLocked();
    traceLog.event(updateMode ? "attach (update mode)" : "attach (normal mode)");
}

void DeviceRuntime::saveStateLocked()
{
    // takeStateChange clears its flag as it answers, and it is asked first, so the flag is cleared
    // even without a state path. After a failed write the next attempt comes with the next change.
    if (!model.takeStateChange() || settings.statePath.empty())
        return;
    std::string error;
    if (!writeDeviceState(settings.statePath, model.keptState(), &error)) {
        // Told where a user looks, once per failed write; the device itself goes on.
        traceLog.event("state not saved: " + error);
        std::fprintf(stderr, "VQN_VIRTUAL_DEVICE: cannot write the state file %s: %s\n",
                     settings.statePath.c_str(), error.c_str());
    }
}

void DeviceRuntime::reportLate(const std::shared_ptr<PortState>& port, IUsbBulkPortObserver* observer)
{
    if (settings.completions != CompletionMode::Late || observer == nullptr)
        return;
    std::deque<Completion> moved;
    {
        std::lock_guard<std::mutex> held(lock);
        // Withdrawing an observer that only receives data leaves the withheld blocks alone.
        if (port->completion != observer)
            return;
        for (auto it = withheld.begin(); it != withheld.end();) {
            // Blocks of other ports stay withheld until their own observer is withdrawn or their
            // port closed.
            if (it->port == port) {
                moved.push_back(std::move(*it));
                it = withheld.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Taken outside the lock: no call into the host runs while it is held.
    for (Completion& completion : moved) {
        // One reference per block: three blocks take three, and each is released after its own
        // report, so the observer outlives the slot's reference.
        observer->AddRef();
        completion.lateObserver = observer;
    }
    bool accepted = false;
    {
        std::lock_guard<std::mutex> held(lock);
        // A shutdown may have begun while the lock was free, and its clearing of the queues may
        // already be over. The blocks are then counted as dropped here and their references
        // returned below.
        accepted = !stopping;
        for (Completion& completion : moved) {
            if (accepted)
                completions.push_back(std::move(completion));
            else
                ++blockCounts.dropped;
        }
    }
    if (!accepted) {
        for (Completion& completion : moved)
            completion.lateObserver->Release();
    }
    completionWake.notify_one();
}

// The observer must already be out of its slot, or new callbacks to it could start during the
// wait, which releases the lock while it sleeps.
void DeviceRuntime::waitForCallbacks(std::unique_lock<std::mutex>& held, IUsbBulkPortObserver* observer)
{
    if (observer == nullptr)
        return;
    const std::thread::id self = std::this_thread::get_id();
    callbackDone.wait(held, [&] {
        return std::none_of(running.begin(), running.end(), [&](const RunningCallback& entry) {
            // A callback on the calling thread is not waited for: an observer withdrawing itself
            // from inside its callback would otherwise wait for its own return.
            return entry.observer == observer && entry.thread != self;
        });
    });
}

} // namespace vdev
