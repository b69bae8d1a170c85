// The interval worker every device-link thread is built on: one cycle at start, one per
// signal, and a stop that wakes and joins a worker waiting without limit.
#include "intervalthread.h"

#include <QtTest>

#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

namespace {

class CountingWorker : public IntervalThread
{
public:
    CountingWorker() : IntervalThread(kWaitForSignalOnly, "Counting") {}
    ~CountingWorker() override { stop(); }

    void wake() { signal(); }
    std::set<std::thread::id> threads() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }

    void waitForCycles(int count) const
    {
        while (cyclesRun() < count)
            QThread::yieldCurrentThread();
    }

protected:
    void onInterval() override
    {
        std::lock_guard<std::mutex> guard(mutex);
        seen.insert(std::this_thread::get_id());
    }

private:
    mutable std::mutex mutex;
    std::set<std::thread::id> seen; // worker thread; under mutex
};

} // namespace

class TestIntervalThread : public QObject
{
    Q_OBJECT

private slots:
    void oneWorkerRunsEveryCycle();
    void stopJoinsWorkerWaitingForSignal();
    void stopWithoutStart();
    void eventNameBelongsToThisProcess();
};

void TestIntervalThread::oneWorkerRunsEveryCycle()
{
    CountingWorker worker;
    QCOMPARE(worker.cyclesRun(), 0);
    worker.start();
    worker.start();
    worker.waitForCycles(1);
    worker.wake();
    worker.waitForCycles(2);
    worker.stop();
    const auto threads = worker.threads();
    QCOMPARE(threads.size(), std::size_t(1));
    QVERIFY(*threads.begin() != std::this_thread::get_id());
}

// Without interval the worker sleeps until signalled; stop must wake it, and once joined
// nothing runs any more.
void TestIntervalThread::stopJoinsWorkerWaitingForSignal()
{
    CountingWorker worker;
    worker.start();
    worker.waitForCycles(1);
    worker.stop();
    const int cycles = worker.cyclesRun();
    worker.wake();
    worker.stop();
    QCOMPARE(worker.cyclesRun(), cycles);
}

void TestIntervalThread::stopWithoutStart()
{
    CountingWorker worker;
    worker.stop();
    QCOMPARE(worker.cyclesRun(), 0);
    QVERIFY(worker.threads().empty());
}

// Named events are session-wide on Windows: a worker's event answers to a name carrying this
// process's id, and the bare label and address, which a worker of another process at the same
// address would also have, name nothing.
void TestIntervalThread::eventNameBelongsToThisProcess()
{
    CountingWorker worker;
    worker.start();
    worker.waitForCycles(1);
    char name[256];
    std::snprintf(name, sizeof name, "Counting-%p", static_cast<void*>(&worker));
    HANDLE shared = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    if (shared != nullptr)
        CloseHandle(shared);
    QVERIFY(shared == nullptr);

    std::snprintf(name, sizeof name, "Counting-%lu-%p", static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<void*>(&worker));
    HANDLE own = OpenEventA(EVENT_ALL_ACCESS, FALSE, name);
    QVERIFY(own != nullptr);
    QVERIFY(SetEvent(own));
    CloseHandle(own);
    worker.waitForCycles(2);
    worker.stop();
}

QTEST_GUILESS_MAIN(TestIntervalThread)
#include "tst_intervalthread.moc"
