// The event and lock primitives the workers sleep on and guard their members with.
#include "criticalsection.h"
#include "pjevent.h"

#include <QtTest>

#include <atomic>
#include <thread>

namespace {
// Waits expected to succeed return at once; only an expected timeout costs the full 20 ms.
constexpr DWORD kShortWaitMs = 20;
}

class TestEventPrimitives : public QObject
{
    Q_OBJECT

private slots:
    void infiniteWaitReturnsOnlyAfterSet();
    void twoSetsWakeOneWait();
    void waitSignalled_data();
    void waitSignalled();
    void createReplacesHandle();
    void closedEventFails();
    void scopedLockExcludesOtherThreads();
    void scopedLockOnNullSection();
};

// The waiter notes whether setCalled was already true when its wait returned. The flag is stored
// before Set, so a wait ended by that Set must read true.
void TestEventPrimitives::infiniteWaitReturnsOnlyAfterSet()
{
    CPJEvent event;
    QVERIFY(event.Create("primitives-infinite", false));
    std::atomic<bool> setCalled{false};
    std::atomic<bool> setSeenOnReturn{false};
    // A plain variable is enough: the join orders the waiter's write before the comparison.
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        result = event.Wait(INFINITE);
        setSeenOnReturn = setCalled.load();
    });
    setCalled = true;
    // It does not matter whether the waiter sleeps yet: an auto-reset event stays set until a wait
    // takes it.
    event.Set();
    waiter.join();
    QCOMPARE(result, WAIT_OBJECT_0);
    QVERIFY(setSeenOnReturn);
}

void TestEventPrimitives::twoSetsWakeOneWait()
{
    CPJEvent event;
    QVERIFY(event.Create("primitives-auto-reset", false));
    QVERIFY(event.Set() != 0);
    // An event keeps no count, so this Set on an already set event adds nothing: the first wait
    // takes the signal and the second times out.
    QVERIFY(event.Set() != 0);
    QCOMPARE(event.Wait(kShortWaitMs), WAIT_OBJECT_0);
    QCOMPARE(event.Wait(kShortWaitMs), WAIT_TIMEOUT);
}

void TestEventPrimitives::waitSignalled_data()
{
    QTest::addColumn<bool>("manualReset");
    QTest::addColumn<int>("sets");
    QTest::addColumn<bool>("firstResult");
    QTest::addColumn<bool>("secondResult");

    // The two results come from consecutive waits. With auto reset the first wait uses up the
    // signal, so one set gives true, then false; with manual reset the event stays set and both
    // give true.
    QTest::newRow("auto reset, not set") << false << 0 << false << false;
    QTest::newRow("auto reset, set once") << false << 1 << true << false;
    QTest::newRow("manual reset, set once") << true << 1 << true << true;
}

void TestEventPrimitives::waitSignalled()
{
    QFETCH(bool, manualReset);
    QFETCH(int, sets);
    QFETCH(bool, firstResult);
    QFETCH(bool, secondResult);

    CPJEvent event;
    QVERIFY(event.Create(nullptr, manualReset));
    for (int i = 0; i < sets; ++i)
        event.Signal();
    QCOMPARE(event.WaitSignalled(kShortWaitMs), firstResult);
    QCOMPARE(event.WaitSignalled(kShortWaitMs), secondResult);
    // Only the manual event is still set here, so only there does Reset have a visible effect; the
    // wait of 0 ms polls without sleeping.
    if (manualReset) {
        QVERIFY(event.Reset() != 0);
        QVERIFY(!event.WaitSignalled(0));
    }
}

// Open shares the named event; a second Create on the same object drops the old handle.
void TestEventPrimitives::createReplacesHandle()
{
    CPJEvent owner;
    QVERIFY(owner.Create("primitives-shared", false));
    CPJEvent opener;
    QVERIFY(opener.Open("primitives-shared"));
    owner.Set();
    // This wait also consumes the signal, leaving the shared event unset for the next part.
    QVERIFY(opener.WaitSignalled(kShortWaitMs));

    QVERIFY(opener.Create("primitives-other", false));
    owner.Set();
    // Polled before the owner: if the opener still held the shared event, this wait would take the
    // signal and succeed.
    QVERIFY(!opener.WaitSignalled(0));
    QVERIFY(owner.WaitSignalled(0));
    QVERIFY(!opener.Open("primitives-no-such-event"));
}

// Covers both ways of having no handle: never created, and closed after a successful Create. Calls
// then fail at once instead of blocking.
void TestEventPrimitives::closedEventFails()
{
    CPJEvent event;
    QCOMPARE(event.Set(), DWORD(0));
    QCOMPARE(event.Wait(0), WAIT_FAILED);
    QVERIFY(!event.WaitSignalled(0));
    QVERIFY(event.Create(nullptr, false));
    event.Close();
    QCOMPARE(event.Set(), DWORD(0));
}

// The second thread enters only after the first left: it sees every write made under the lock.
void TestEventPrimitives::scopedLockExcludesOtherThreads()
{
    CRITICAL_SECTION section;
    initCriticalSection(&section);
    int value = 0;
    // Declared outside the block so that it can be joined after the guard is gone; a join under
    // the guard would deadlock, as the thread waits for the same section.
    std::thread other;
    {
        ScopedLock guard(&section);
        other = std::thread([&] {
            ScopedLock inner(&section);
            value *= 10;
        });
        value = 1;
        // Invites the other thread in between the two writes. Without exclusion it could make 1
        // into 10, which the next write would turn into 2.
        QThread::yieldCurrentThread();
        value = 2;
    }
    other.join();
    // Only multiplying after the last write gives 2 * 10 = 20; multiplying first would leave 0 and
    // end at 2.
    QCOMPARE(value, 20);
    // Deleted only after the join, when no thread can still use the section.
    deleteCriticalSection(&section);
}

// A null section is neither entered nor left: a real section is untouched by it, so another
// thread can take that section while the null guard is alive.
void TestEventPrimitives::scopedLockOnNullSection()
{
    CRITICAL_SECTION section;
    initCriticalSection(&section);
    bool entered = false;
    {
        ScopedLock none(nullptr);
        std::thread other([&] {
            ScopedLock inner(&section);
            entered = true;
        });
        // Joined inside the block, so the other thread enters and leaves the section while the
        // null guard still exists.
        other.join();
    }
    QVERIFY(entered);
    deleteCriticalSection(&section);
}

QTEST_GUILESS_MAIN(TestEventPrimitives)
#include "tst_eventprimitives.moc"
