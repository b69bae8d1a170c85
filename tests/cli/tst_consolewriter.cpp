// vqn-update's console writer: a reader that stops reading holds up no one who posts; what must be
// said arrives whole and in order once the reader reads again; what only shows progress gives way.
#include "consolewriter.h"
#include "debugfilter.h"

#include <QBuffer>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A standard output or error whose reader can stop reading: a write waits while it is stopped.
class StalledReader : public QIODevice
{
public:
    StalledReader() { open(QIODevice::WriteOnly | QIODevice::Unbuffered); }

    void stop()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopped = true;
    }
    void resume()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopped = false;
        }
        changed.notify_all();
    }
    // Waits until a write is held up, so that what is posted now can only wait in the queue.
    void waitUntilAWriteWaits()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return writesWaiting > 0; });
    }
    QByteArray received() const
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return bytes;
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++writesWaiting;
        changed.notify_all();
        changed.wait(lock, [this] { return !stopped; });
        --writesWaiting;
        bytes.append(data, static_cast<int>(size));
        return size;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    int writesWaiting = 0;
    QByteArray bytes;
};

} // namespace

class TestConsoleWriter : public QObject
{
    Q_OBJECT

private slots:
    void keptLinesArriveWholeAndInOrder();
    void progressGivesWayToAStalledReader();
    void logLinesGoThroughTheWriter();
};

void TestConsoleWriter::keptLinesArriveWholeAndInOrder()
{
    // Four threads post while the reader is stopped; none of them waits for it.
    StalledReader out;
    StalledReader err;
    out.stop();
    std::vector<QByteArray> expected(4);
    {
        ConsoleWriter writer(out, err);
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&writer, &expected, t] {
                for (int i = 0; i < 500; ++i) {
                    const QByteArray line =
                        "thread " + QByteArray::number(t) + " line " + QByteArray::number(i) + '\n';
                    writer.post(ConsoleWriter::Stream::Out, line, ConsoleWriter::Kind::Kept);
                    expected[static_cast<std::size_t>(t)] += line;
                }
            });
        }
        for (std::thread& poster : posters)
            poster.join(); // all posted while nothing was read
        out.resume();
    } // the writer writes everything kept before it goes
    // Each thread's lines in its own order, none lost, none torn.
    const QList<QByteArray> lines = out.received().split('\n');
    QCOMPARE(lines.size(), 4 * 500 + 1);
    for (int t = 0; t < 4; ++t) {
        QByteArray mine;
        for (const QByteArray& line : lines) {
            if (line.startsWith("thread " + QByteArray::number(t) + ' '))
                mine += line + '\n';
        }
        QCOMPARE(mine, expected[static_cast<std::size_t>(t)]);
    }
    QCOMPARE(err.received(), QByteArray());
}

void TestConsoleWriter::progressGivesWayToAStalledReader()
{
    StalledReader out;
    StalledReader err;
    const QByteArray progress(1024, '#');
    const int progressPosts = 2 * ConsoleWriter::kDroppableLimitBytes / progress.size();
    {
        ConsoleWriter writer(out, err);
        err.stop();
        writer.post(ConsoleWriter::Stream::Err, "first\n", ConsoleWriter::Kind::Kept);
        err.waitUntilAWriteWaits();
        for (int i = 0; i < progressPosts; ++i)
            writer.post(ConsoleWriter::Stream::Err, progress, ConsoleWriter::Kind::Droppable);
        writer.post(ConsoleWriter::Stream::Err, "Error: Update failed.\n", ConsoleWriter::Kind::Kept);
        writer.post(ConsoleWriter::Stream::Out, "rows\n", ConsoleWriter::Kind::Kept);
        err.resume();
    }
    const QByteArray received = err.received();
    // What fit waited and came; the rest was dropped, and one line says how much.
    const int kept = static_cast<int>(ConsoleWriter::kDroppableLimitBytes / progress.size());
    QCOMPARE(received.count('#'), kept * progress.size());
    QVERIFY(received.startsWith("first\n" + progress));
    QVERIFY2(
        received.endsWith("Error: Update failed.\n(" + QByteArray::number(progressPosts - kept) +
                          " pieces of progress or log output were dropped: the reader did not keep up.)\n"),
        received.right(200).constData());
    QCOMPARE(out.received(), QByteArray("rows\n"));
}

void TestConsoleWriter::logLinesGoThroughTheWriter()
{
    // Not through Qt's own handler, which writes on the thread that logs.
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    {
        ConsoleWriter writer(out, err);
        DebugFilter::install(true);
        DebugFilter::writeTo(&writer);
        qDebug("a debug line");
        qWarning("a warning");
        DebugFilter::writeTo(nullptr);
    }
    QCOMPARE(err.data(), QByteArray("a debug line\na warning\n"));
    QCOMPARE(out.data(), QByteArray());
}

QTEST_GUILESS_MAIN(TestConsoleWriter)
#include "tst_consolewriter.moc"
