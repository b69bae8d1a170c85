// Each key and signal the watcher takes reaches the event loop as one signal per delivery and the
// process lives on; a signal that was ignored when the watcher came stays ignored; the old handlers
// come back afterwards. On Windows the console's Ctrl-C and Ctrl-Break are answered by the watcher's
// control handler itself.
#include "interruptwatcher.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>
#include <iterator>

#ifdef _WIN32
#include "ownconsole.h"
#endif

namespace {

// A stated time in which an ignored signal must not be reported: many polls.
constexpr int kAbsenceMs = 10 * InterruptWatcher::kPollIntervalMs;

#ifndef _WIN32
const int kWatched[] = {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGTSTP};
int pressesSeenByOldHandler = 0;
extern "C" void oldHandler(int)
{
    ++pressesSeenByOldHandler;
}
#endif

} // namespace

class TestInterruptWatcher : public QObject
{
    Q_OBJECT

private slots:
#ifndef _WIN32
    void init();
    void cleanup();
    void presses_data();
    void presses();
    void ignoredStaysIgnored_data();
    void ignoredStaysIgnored();
    void oldHandlerReturns();
#else
    void consoleEvents_data();
    void consoleEvents();
    void consoleEventsDelivered_data();
    void consoleEventsDelivered();
#endif

private:
#ifndef _WIN32
    using Handler = void (*)(int);
    Handler saved[std::size(kWatched)] = {};
#endif
};

#ifndef _WIN32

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
    QTest::newRow("terminal closed") << int(SIGHUP) << 1;
    QTest::newRow("terminate, twice") << int(SIGTERM) << 2;
    QTest::newRow("Ctrl-\\, twice") << int(SIGQUIT) << 2;
    QTest::newRow("Ctrl-Z, twice") << int(SIGTSTP) << 2;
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

void TestInterruptWatcher::ignoredStaysIgnored_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGHUP under nohup") << int(SIGHUP);
    QTest::newRow("SIGINT in a background job") << int(SIGINT);
    QTest::newRow("SIGQUIT in a background job") << int(SIGQUIT);
}

void TestInterruptWatcher::ignoredStaysIgnored()
{
    QFETCH(int, signal);
    std::signal(signal, SIG_IGN);
    {
        InterruptWatcher watcher;
        QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
        std::raise(signal);
        // Not reported in many polls, nor when asked at once.
        QTest::qWait(kAbsenceMs);
        watcher.deliverPending();
        QCOMPARE(spy.count(), 0);
        // The others are still watched.
        std::raise(signal == SIGTERM ? SIGINT : SIGTERM);
        QTRY_COMPARE(spy.count(), 1);
    }
    QVERIFY(std::signal(signal, oldHandler) == SIG_IGN);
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

#else

void TestInterruptWatcher::consoleEvents_data()
{
    QTest::addColumn<unsigned long>("event");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("interrupts");
    QTest::newRow("Ctrl-C") << static_cast<unsigned long>(CTRL_C_EVENT) << int(TRUE) << 1;
    QTest::newRow("Ctrl-Break") << static_cast<unsigned long>(CTRL_BREAK_EVENT) << int(TRUE) << 1;
    QTest::newRow("an event it does not know") << 77UL << int(FALSE) << 0;
}

void TestInterruptWatcher::consoleEvents()
{
    // The control handler's answers, as Windows would ask for them: TRUE keeps Windows' default
    // (ending the process) away, and the event is counted as an interrupt, twice in a row as well.
    QFETCH(unsigned long, event);
    QFETCH(int, answer);
    QFETCH(int, interrupts);
    InterruptWatcher watcher;
    QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
    QCOMPARE(InterruptWatcher::answerConsoleEvent(event), answer);
    QCOMPARE(InterruptWatcher::answerConsoleEvent(event), answer);
    watcher.deliverPending();
    QCOMPARE(spy.count(), 2 * interrupts);
}

void TestInterruptWatcher::consoleEventsDelivered_data()
{
    QTest::addColumn<unsigned long>("event");
    QTest::newRow("Ctrl-C") << static_cast<unsigned long>(CTRL_C_EVENT);
    QTest::newRow("Ctrl-Break") << static_cast<unsigned long>(CTRL_BREAK_EVENT);
}

void TestInterruptWatcher::consoleEventsDelivered()
{
    // The same events sent by the console, twice in a row: the process is still here to count them.
    QFETCH(unsigned long, event);
    if (!ownConsole()) {
        QTest::qSkip("no console of the test's own to send the events through", __FILE__, __LINE__);
        return;
    }
    InterruptWatcher watcher;
    QSignalSpy spy(&watcher, &InterruptWatcher::interrupted);
    if (!GenerateConsoleCtrlEvent(event, 0)) {
        // Wine sends Ctrl-C through a console, not Ctrl-Break: consoleEvents checks its answer.
        QTest::qSkip("the console does not send this event", __FILE__, __LINE__);
        return;
    }
    QVERIFY(GenerateConsoleCtrlEvent(event, 0));
    QTRY_COMPARE(spy.count(), 2);
}

#endif

QTEST_GUILESS_MAIN(TestInterruptWatcher)
#include "tst_interruptwatcher.moc"
