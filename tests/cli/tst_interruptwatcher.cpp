// Ctrl-C reaches the event loop as one signal per press, and the old handler comes back afterwards.
#include "interruptwatcher.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {
int pressesSeenByOldHandler = 0;
extern "C" void oldHandler(int)
{
    ++pressesSeenByOldHandler;
}
} // namespace

class TestInterruptWatcher : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void presses_data();
    void presses();
    void oldHandlerReturns();

private:
    using Handler = void (*)(int);
    Handler saved = SIG_DFL;
};

void TestInterruptWatcher::init()
{
    pressesSeenByOldHandler = 0;
    saved = std::signal(SIGINT, oldHandler);
}

void TestInterruptWatcher::cleanup()
{
    std::signal(SIGINT, saved);
}

void TestInterruptWatcher::presses_data()
{
    QTest::addColumn<int>("presses");
    QTest::newRow("one") << 1;
    QTest::newRow("three") << 3;
}

void TestInterruptWatcher::presses()
{
    QFETCH(int, presses);
    InterruptWatcher watcher;
    QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
    for (int i = 0; i < presses; ++i) {
        std::raise(SIGINT);
    }
    QTRY_COMPARE(spy.count(), presses);
    QCOMPARE(pressesSeenByOldHandler, 0); // the watcher took them all, and the process lives on
}

void TestInterruptWatcher::oldHandlerReturns()
{
    {
        InterruptWatcher watcher;
        QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
        std::raise(SIGINT);
        QTRY_COMPARE(spy.count(), 1);
    }
    std::raise(SIGINT);
    QCOMPARE(pressesSeenByOldHandler, 1);
}

QTEST_GUILESS_MAIN(TestInterruptWatcher)
#include "tst_interruptwatcher.moc"
