// Ctrl-C, a hang-up and a termination request each reach the event loop as one signal per
// delivery, the process lives on, and the old handlers come back afterwards.
#include "interruptwatcher.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <iterator>

namespace {
#ifdef _WIN32
const int kWatched[] = {SIGINT};
#else
const int kWatched[] = {SIGINT, SIGHUP, SIGTERM};
#endif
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
    Handler saved[std::size(kWatched)] = {};
};

void TestInterruptWatcher::init()
{
    pressesSeenByOldHandler = 0;
    for (std::size_t i = 0; i < std::size(kWatched); ++i)
        saved[i] = std::signal(kWatched[i], oldHandler);
}

void TestInterruptWatcher::cleanup()
{
    for (std::size_t i = 0; i < std::size(kWatched); ++i)
        std::signal(kWatched[i], saved[i]);
}

void TestInterruptWatcher::presses_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("presses");
    QTest::newRow("Ctrl-C once") << int(SIGINT) << 1;
    QTest::newRow("Ctrl-C three times") << int(SIGINT) << 3;
#ifndef _WIN32
    QTest::newRow("terminal closed") << int(SIGHUP) << 1;
    QTest::newRow("terminate, twice") << int(SIGTERM) << 2;
#endif
}

void TestInterruptWatcher::presses()
{
    QFETCH(int, signal);
    QFETCH(int, presses);
    InterruptWatcher watcher;
    QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
    for (int i = 0; i < presses; ++i) {
        std::raise(signal);
    }
    QTRY_COMPARE(spy.count(), presses);
    QCOMPARE(pressesSeenByOldHandler, 0); // the watcher took them all, and the process lives on
}

void TestInterruptWatcher::oldHandlerReturns()
{
    {
        InterruptWatcher watcher;
        QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
        for (int signal : kWatched)
            std::raise(signal);
        QTRY_COMPARE(spy.count(), static_cast<int>(std::size(kWatched)));
    }
    for (int signal : kWatched)
        std::raise(signal);
    QCOMPARE(pressesSeenByOldHandler, static_cast<int>(std::size(kWatched)));
}

QTEST_GUILESS_MAIN(TestInterruptWatcher)
#include "tst_interruptwatcher.moc"
