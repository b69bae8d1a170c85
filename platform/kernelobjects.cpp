// Kernel objects of the Win32 stand-in: named events, threads and critical sections.
// A HANDLE points to a heap cell holding one shared reference to its object, so that
// several handles (CreateEventA of an existing name, OpenEventA) share one event and the
// object lives until its last handle is closed, as on Windows.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Win32-style events, threads and critical sections built on the C++ standard library. Create and
// open calls wrap a shared object in a heap cell and return its address as the handle. Later calls
// turn the handle back into the object, checking its kind with dynamic_cast where that matters,
// and waiting goes through the virtual wait. Named events are also found through one process-wide
// map. Failures are reported through this per-thread error value, so one thread's error does not
// overwrite another's.
thread_local DWORD lastError = ERROR_SUCCESS;

class KernelObject
{
public:
    virtual ~KernelObject() = default;
    // Blocks until the object is signalled or the time has passed; consumes an auto-reset signal.
    virtual DWORD wait(DWORD milliseconds) = 0;
};

class EventObject : public KernelObject
{
public:
    explicit EventObject(bool manualReset, bool initialState)
        : manualReset(manualReset), signalled(initialState)
    {
    }

    // The flag changes under the mutex so that a waiter cannot check it, miss the change and then
    // sleep through the notification. A manual-reset event wakes every waiter; an auto-reset one
    // wakes a single waiter, since only one may consume the signal.
    void set()
    {
        {
            std::lock_guard<std::mutex> guard(mutex);
            signalled = true;
        }
        if (manualReset)
            changed.notify_all();
        else
            changed.notify_one();
    }

    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex);
        signalled = false;
    }

    // An event set before the call satisfies the wait at once, and a time of 0 only polls. The
    // predicate makes a spurious wake-up go back to waiting.
    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        auto isSignalled = [this] { return signalled; };
        // INFINITE is a marker, not a duration, so it takes the untimed wait.
        if (milliseconds == INFINITE) {
            changed.wait(lock, isSignalled);
        } else if (!changed.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignalled)) {
            return WAIT_TIMEOUT;
        }
        // Still under the lock, so one signal releases one waiter: with two threads waiting and
        // one SetEvent, the first clears the flag and the second finds it false and keeps waiting.
        if (!manualReset)
            signalled = false;
        return WAIT_OBJECT_0;
    }

private:
    // Fixed at construction, which is why set() may read it after releasing the mutex.
    const bool manualReset;
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled;
};

// What the thread itself and its handles share: the thread may outlive every handle.
struct ThreadState
{
    // Guards done and exitCode; exitCode means something only once done is true.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    DWORD exitCode = 0;
};

class ThreadObject : public KernelObject
{
public:
    ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter) : state(std::make_shared<ThreadState>())
    {
        // The thread captures its own reference to the state instead of this, because the
        // ThreadObject may be destroyed while the routine still runs.
        std::shared_ptr<ThreadState> shared = state;
        thread = std::thread([shared, routine, parameter] {
            // The routine runs before the lock is taken; holding the mutex here would block timed
            // waits and exit code queries until the thread ended.
            const DWORD code = routine(parameter);
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->exitCode = code;
            shared->done = true;
            shared->finished.notify_all();
        });
    }

    ~ThreadObject() override
    {
        // Closing the last handle does not end a thread on Windows; a finished one is joined here.
        if (!thread.joinable())
            return;
        bool done;
        {
            std::lock_guard<std::mutex> guard(state->mutex);
            done = state->done;
        }
        // A std::thread destroyed while joinable terminates the program, so one branch must be
        // taken. Joining a finished thread is brief, a running one is detached so that closing its
        // handle does not block, and a thread must not join itself.
        if (done && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach();
    }

    // The done flag is never cleared, so once the thread has finished every later wait succeeds
    // immediately.
    DWORD wait(DWORD milliseconds) override
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        auto isDone = [this] { return state->done; };
        if (milliseconds == INFINITE)
            state->finished.wait(lock, isDone);
        else if (!state->finished.wait_for(lock, std::chrono::milliseconds(milliseconds), isDone))
            return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }

    // Does not wait. A routine that itself returns 259 cannot be told apart from one still
    // running; WaitForSingleObject settles that.
    bool exitCode(DWORD& code)
    {
        std::lock_guard<std::mutex> guard(state->mutex);
        code = state->done ? state->exitCode : 259; // STILL_ACTIVE
        return true;
    }

private:
    std::shared_ptr<ThreadState> state;
    std::thread thread;
};

struct HandleCell
{
    std::shared_ptr<KernelObject> object;
};

// Named events live in one namespace per process; the map holds weak references so that a
// name is free again once every handle to its event is closed.
class EventNamespace
{
public:
    static EventNamespace& instance()
    {
        static EventNamespace names;
        return names;
    }

    // Lookup and insertion share one lock, so two threads creating the same name get the same
    // event. When the event already exists, manualReset and initialState are ignored and its
    // present state is kept.
    std::shared_ptr<EventObject> createOrOpen(const std::string& name, bool manualReset, bool initialState,
                                              bool& existed)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // For a new name the index operator inserts an empty weak reference, whose lock() is null
        // just like that of a closed event, so both cases lead to creation.
        std::shared_ptr<EventObject> event = events[name].lock();
        existed = static_cast<bool>(event);
        if (!event) {
            event = std::make_shared<EventObject>(manualReset, initialState);
            events[name] = event;
        }
        return event;
    }

    std::shared_ptr<EventObject> open(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(mutex);
        auto found = events.find(name);
        if (found == events.end())
            return nullptr;
        std::shared_ptr<EventObject> event = found->second.lock();
        // The last handle was closed, leaving only a dead entry, which is dropped here.
        if (!event)
            events.erase(found);
        return event;
    }

private:
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<EventObject>> events;
};

// The caller owns the new cell and must release it with CloseHandle; until then it keeps the
// object alive.
HANDLE makeHandle(std::shared_ptr<KernelObject> object)
{
    return new HandleCell{std::move(object)};
}

KernelObject* objectOf(HANDLE handle)
{
    if (handle == nullptr)
        return nullptr;
    // The cast is unchecked: the handle must come from makeHandle and must not have been closed.
    return static_cast<HandleCell*>(handle)->object.get();
}

// Null for a null handle and for a thread's handle, which SetEvent and ResetEvent report as
// ERROR_INVALID_HANDLE.
EventObject* eventOf(HANDLE handle)
{
    return dynamic_cast<EventObject*>(objectOf(handle));
}

} // namespace

DWORD GetLastError()
{
    return lastError;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    // Cleared first because a valid handle is returned whether the event is new or not; only
    // ERROR_ALREADY_EXISTS tells the caller which.
    lastError = ERROR_SUCCESS;
    // Unnamed events never enter the map, so OpenEventA cannot find them.
    if (name == nullptr || *name == '\0')
        return makeHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
    bool existed = false;
    auto event =
        EventNamespace::instance().createOrOpen(name, manualReset != FALSE, initialState != FALSE, existed);
    if (existed)
        lastError = ERROR_ALREADY_EXISTS;
    return makeHandle(event);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name)
{
    if (name == nullptr) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    auto event = EventNamespace::instance().open(name);
    if (!event) {
        lastError = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    lastError = ERROR_SUCCESS;
    return makeHandle(event);
}

BOOL SetEvent(HANDLE handle)
{
    EventObject* event = eventOf(handle);
    if (event == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    event->set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle)
{
    EventObject* event = eventOf(handle);
    if (event == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    event->reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    KernelObject* object = objectOf(handle);
    if (object == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return WAIT_FAILED;
    }
    // A timeout is told by the return value alone and leaves the last error untouched.
    return object->wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle)
{
    if (handle == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    // Drops this handle's reference only; the object goes when no other reference remains.
    delete static_cast<HandleCell*>(handle);
    return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE startAddress, LPVOID parameter,
                    DWORD, LPDWORD threadId)
{
    if (startAddress == nullptr) {
        lastError = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    static std::mutex idMutex;
    static DWORD nextId = 1000;
    // The counter moves only when the caller asks for an id: 1000 first, then 1001.
    if (threadId != nullptr) {
        std::lock_guard<std::mutex> guard(idMutex);
        *threadId = nextId++;
    }
    return makeHandle(std::make_shared<ThreadObject>(startAddress, parameter));
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    auto* thread = dynamic_cast<ThreadObject*>(objectOf(handle));
    if (thread == nullptr || exitCode == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    return thread->exitCode(*exitCode) ? TRUE : FALSE;
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

DWORD GetCurrentThreadId()
{
    return static_cast<DWORD>(std::hash<std::thread::id>()(std::this_thread::get_id()));
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void InitializeCriticalSection(LPCRITICAL_SECTION section)
{
    // Recursive because the owning thread may enter a critical section again; each entry needs its
    // own leave. This must run before the first enter.
    section->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section)
{
    delete static_cast<std::recursive_mutex*>(section->impl);
    // With the pointer null, a repeated delete does nothing.
    section->impl = nullptr;
}

void EnterCriticalSection(LPCRITICAL_SECTION section)
{
    static_cast<std::recursive_mutex*>(section->impl)->lock();
}

void LeaveCriticalSection(LPCRITICAL_SECTION section)
{
    static_cast<std::recursive_mutex*>(section->impl)->unlock();
}
