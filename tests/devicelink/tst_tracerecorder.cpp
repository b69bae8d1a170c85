// The field trace: how bytes become lines, the line form, that each line is in the file the
// moment it happens, and that the send worker and the port observer record what passes them.
#include "fakeenginelink.h"
#include "fakeusbbulkport.h"
#include "hexbytes.h"
#include "outthread.h"
#include "tracerecorder.h"
#include "usbbulkportobserver.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// The file's lines without their times: "> F0 ...", "< ...", "# ...".
QStringList linesWithoutTimes(const QString& path)
{
    // A file that can't be opened gives a single marker line instead of an empty list, so it can't
    // pass for a trace without lines.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {QStringLiteral("<unreadable>")};
    QStringList lines;
    // A line is digits, a space, one of the three signs, a space and the text. A line of another
    // form is kept with a mark in front, so that broken or mixed lines make the comparison fail
    // instead of vanishing.
    const QRegularExpression form(QStringLiteral("^(\\d+) ([<>#] .*)$"));
    for (const QString& line :
         QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = form.match(line);
        lines << (match.hasMatch() ? match.captured(2) : QStringLiteral("<bad line> ") + line);
    }
    return lines;
}

// Reads the number in front of each line's first space, in file order. An unreadable file gives an
// empty list, which also counts as sorted, so a test has to check the number of lines as well.
QList<qint64> timesOf(const QString& path)
{
    QFile file(path);
    QList<qint64> times;
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return times;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            times << line.left(line.indexOf(' ')).toLongLong();
    }
    return times;
}

void recordReceived(TraceRecorder& recorder, const QString& hex)
{
    const ByteMessage bytes = hexBytes(hex);
    recorder.recordReceived(bytes.data(), bytes.size());
}

} // namespace

class TestTraceRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void receivedLines_data();
    void receivedLines();
    void sentAndEvents();
    void eachLineIsInTheFileAtOnce();
    void unfinishedMessageWrittenAtTheEnd();
    void nullRecorderRecordsNothing();
    void unwritableFileRefused();
    void twoThreadsKeepWholeLines();
    void sendWorkerRecordsPostedMessages();
    void observerRecordsBeforeParsing();

private:
    std::unique_ptr<QTemporaryDir> dir;
    QString path;
};

// Qt Test calls this before each test function and each data row. Every run therefore gets a new
// folder, and the trace path never names a file left by an earlier run. Replacing the old
// QTemporaryDir removes its folder.
void TestTraceRecorder::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    path = dir->filePath(QStringLiteral("run.trace"));
}

void TestTraceRecorder::receivedLines_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("one message in one chunk")
        << QStringList{"F0 43 10 01 F7"} << QStringList{"< F0 43 10 01 F7"};
    QTest::newRow("two messages in one chunk")
        << QStringList{"F0 01 F7 F0 02 F7"} << QStringList{"< F0 01 F7", "< F0 02 F7"};
    // Pieces are held until the F7 arrives, so three chunks make one line and not three.
    QTest::newRow("one message over three chunks")
        << QStringList{"F0 43", "10 01", "02 F7"} << QStringList{"< F0 43 10 01 02 F7"};
    QTest::newRow("one and a half, then the rest")
        << QStringList{"F0 01 F7 F0 02", "03 F7"} << QStringList{"< F0 01 F7", "< F0 02 03 F7"};
    // Bytes outside a message are recorded too, on a line of their own that ends where the next F0
    // begins.
    QTest::newRow("stray bytes before a message")
        << QStringList{"11 22 F0 01 F7"} << QStringList{"< 11 22", "< F0 01 F7"};
    QTest::newRow("stray bytes after a message")
        << QStringList{"F0 01 F7 33"} << QStringList{"< F0 01 F7", "< 33"};
    // An F0 inside an unfinished message closes the line there. What had arrived is written
    // without an F7, so the loss can be seen in the trace.
    QTest::newRow("a message that lost its F7")
        << QStringList{"F0 01 02 F0 03 F7"} << QStringList{"< F0 01 02", "< F0 03 F7"};
    // An F7 with no message open counts as a stray byte and doesn't join the message that follows.
    QTest::newRow("a lone F7") << QStringList{"F7", "F0 01 F7"} << QStringList{"< F7", "< F0 01 F7"};
    QTest::newRow("one byte per chunk")
        << QStringList{"F0", "43", "F7", "F0", "F7"} << QStringList{"< F0 43 F7", "< F0 F7"};
    QTest::newRow("an empty chunk changes nothing")
        << QStringList{"F0 01", "", "F7"} << QStringList{"< F0 01 F7"};
}

void TestTraceRecorder::receivedLines()
{
    QFETCH(QStringList, chunks);
    QFETCH(QStringList, lines);
    {
        // The recorder lives in its own scope because its end writes out bytes still held. The
        // file is read only after that.
        TraceRecorder recorder;
        QVERIFY(recorder.open(path, nullptr));
        for (const QString& chunk : chunks)
            recordReceived(recorder, chunk);
    }
    QCOMPARE(linesWithoutTimes(path), lines);
}

void TestTraceRecorder::sentAndEvents()
{
    {
        TraceRecorder recorder;
        QVERIFY(recorder.open(path, nullptr));
        QVERIFY(recorder.isRecording());
        recorder.recordEvent("port search: found");
        const ByteMessage request = hexBytes(QStringLiteral("F0 43 30 3E 14 00 70 02 F7"));
        recorder.recordSent(request.data(), request.size());
        recordReceived(recorder, QStringLiteral("F0 43 10 3E 14 00 70 02 00 F7"));
        recorder.recordEvent("outcome Completed");
    }
    QCOMPARE(linesWithoutTimes(path),
             (QStringList{"# port search: found", "> F0 43 30 3E 14 00 70 02 F7",
                          "< F0 43 10 3E 14 00 70 02 00 F7", "# outcome Completed"}));
    // Equal times are allowed, since several lines can fall within one tick; only a step back
    // would fail. The count of 4 comes first, because a shorter list could be sorted as well.
    const QList<qint64> times = timesOf(path);
    QCOMPARE(times.size(), 4);
    QVERIFY(std::is_sorted(times.begin(), times.end()));
}

void TestTraceRecorder::eachLineIsInTheFileAtOnce()
{
    TraceRecorder recorder;
    QVERIFY(recorder.open(path, nullptr));
    recorder.recordEvent("port search: found");
    // Read while the recorder still holds the file: a crash now would leave this much.
    QCOMPARE(linesWithoutTimes(path), QStringList{"# port search: found"});
    // The chunk holds one whole message and the start of another. Only the whole one may be in the
    // file now, as F0 02 still waits for its F7.
    recordReceived(recorder, QStringLiteral("F0 01 F7 F0 02"));
    QCOMPARE(linesWithoutTimes(path), (QStringList{"# port search: found", "< F0 01 F7"}));
}

void TestTraceRecorder::unfinishedMessageWrittenAtTheEnd()
{
    {
        TraceRecorder recorder;
        QVERIFY(recorder.open(path, nullptr));
        recordReceived(recorder, QStringLiteral("F0 01 F7 F0 02 03"));
        // Read once while the recorder is alive, to show that F0 02 03 isn't there yet. The line
        // in the second read therefore comes from the destructor.
        QCOMPARE(linesWithoutTimes(path), QStringList{"< F0 01 F7"});
    }
    QCOMPARE(linesWithoutTimes(path), (QStringList{"< F0 01 F7", "< F0 02 03"}));
}

// The shared recorder from none() takes the same calls as a real one but can't be switched on:
// open fails with an error text, and events go nowhere. The last check makes sure that not even an
// empty file was created.
void TestTraceRecorder::nullRecorderRecordsNothing()
{
    TraceRecorder& none = TraceRecorder::none();
    QVERIFY(!none.isRecording());
    QString error;
    QVERIFY(!none.open(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!none.isRecording());
    none.recordEvent("nothing");
    QVERIFY(!QFile::exists(path));
}

void TestTraceRecorder::unwritableFileRefused()
{
    TraceRecorder recorder;
    QString error;
    // Opening a file for writing doesn't create its parent folder, so this path can't be opened.
    // The message must name the path, and the recorder must stay off after the failure.
    const QString inMissingFolder = dir->filePath(QStringLiteral("missing/run.trace"));
    QVERIFY(!recorder.open(inMissingFolder, &error));
    QVERIFY2(error.contains(inMissingFolder), qPrintable(error));
    QVERIFY(!recorder.isRecording());
}

void TestTraceRecorder::twoThreadsKeepWholeLines()
{
    constexpr int kMessages = 300;
    const ByteMessage request = hexBytes(QStringLiteral("F0 43 30 3E 14 00 70 02 F7"));
    // Together the two pieces make one reply of 10 bytes. Sent lines may be recorded between them,
    // and the reply must still come out as one line.
    const ByteMessage first = hexBytes(QStringLiteral("F0 43 10 3E"));
    const ByteMessage second = hexBytes(QStringLiteral("14 00 70 02 00 F7"));
    {
        TraceRecorder recorder;
        QVERIFY(recorder.open(path, nullptr));
        // As in the program: the GUI thread sends while a driver thread delivers in pieces.
        std::thread sender([&] {
            for (int i = 0; i < kMessages; ++i)
                recorder.recordSent(request.data(), request.size());
        });
        std::thread driver([&] {
            for (int i = 0; i < kMessages; ++i) {
                recorder.recordReceived(first.data(), first.size());
                recorder.recordReceived(second.data(), second.size());
            }
        });
        // Both threads use the recorder by reference, so they must be joined before the scope ends
        // and destroys it. A std::thread destroyed while still joinable would also end the
        // program.
        sender.join();
        driver.join();
    }
    const QStringList lines = linesWithoutTimes(path);
    QCOMPARE(lines.count(QStringLiteral("> F0 43 30 3E 14 00 70 02 F7")), kMessages);
    QCOMPARE(lines.count(QStringLiteral("< F0 43 10 3E 14 00 70 02 00 F7")), kMessages);
    // The two counts above find the good lines; this one rules out extra ones. With 300 messages
    // from each thread the file must have exactly 600 lines, so a torn line can't hide.
    QCOMPARE(lines.size(), 2 * kMessages);
    const QList<qint64> times = timesOf(path);
    // Holds across both threads only if taking the time and writing the line happen as one step.
    // Otherwise a later time could reach the file first.
    QVERIFY(std::is_sorted(times.begin(), times.end()));
}

void TestTraceRecorder::sendWorkerRecordsPostedMessages()
{
    TraceRecorder recorder;
    QVERIFY(recorder.open(path, nullptr));
    FakeUsbBulkPort port;
    {
        // The worker is given the port and the recorder by pointer, so both are declared outside
        // this scope and outlive it. Leaving the scope destroys the worker, and by then both
        // posted messages must be in the file, in the order of the posts.
        OutThread out(&port, OutThread::kIntervalMs, &recorder);
        QVERIFY(out.post(hexBytes(QStringLiteral("F0 43 30 3E 14 00 70 01 F7"))));
        QVERIFY(out.post(hexBytes(QStringLiteral("F0 43 30 3E 14 00 70 02 F7"))));
    }
    QCOMPARE(linesWithoutTimes(path),
             (QStringList{"> F0 43 30 3E 14 00 70 01 F7", "> F0 43 30 3E 14 00 70 02 F7"}));
}

void TestTraceRecorder::observerRecordsBeforeParsing()
{
    TraceRecorder recorder;
    QVERIFY(recorder.open(path, nullptr));
    FakeEngineLink engine;
    // A COM object counted by references: it is created with new and given up through Release, not
    // deleted.
    auto* observer = new UsbBulkPortObserver();
    observer->setTraceRecorder(&recorder);
    observer->attachReceiver(&engine);
    // A reply the parsers drop (unknown manufacturer) and stray bytes: both are evidence.
    const ByteMessage bytes = hexBytes(QStringLiteral("F0 41 10 01 F7 55 F0 43 10 3E 14 00 70 02 00 F7"));
    // The event hands over the address of this buffer as an integer, and the buffer points into
    // bytes. Both have to stay alive for the call. The cast is needed because the structure has no
    // const pointer.
    PortDataBuffer buffer{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
    QCOMPARE(observer->OnPortEvent(0, UsbBulk::kEventDataReceived, reinterpret_cast<ULONG_PTR>(&buffer), 0),
             S_OK);
    // Of the three pieces only the last reaches the engine, so one notification is enough to wait
    // for. The trace below must show all three.
    QVERIFY(engine.waitForNotified(1));
    observer->Release();
    QCOMPARE(linesWithoutTimes(path),
             (QStringList{"< F0 41 10 01 F7", "< 55", "< F0 43 10 3E 14 00 70 02 00 F7"}));
}

QTEST_GUILESS_MAIN(TestTraceRecorder)
#include "tst_tracerecorder.moc"
