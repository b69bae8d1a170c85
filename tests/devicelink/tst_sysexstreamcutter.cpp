// The stream cutter: the messages and drops it reports for a stream handed over in chunks,
// and that they do not depend on where the chunks are cut.
#include "enginelink.h"
#include "hexbytes.h"
#include "sysexstreamcutter.h"

#include <QtTest>

namespace {

// Each report as text: the message in hex, or "dropped N".
QStringList cutAll(SysExStreamCutter& cutter, const QList<ByteMessage>& chunks)
{
    // Both handlers append to the same list, so a comparison with an expected list also checks the
    // order in which messages and drops are reported.
    QStringList reports;
    const auto onMessage = [&](ByteMessage&& message) { reports << toHex(message); };
    const auto onDropped = [&](std::size_t bytes) { reports << QString("dropped %1").arg(bytes); };
    for (const ByteMessage& chunk : chunks)
        cutter.push(chunk.data(), chunk.size(), onMessage, onDropped);
    return reports;
}

// Builds a new cutter for the call, so no unfinished message is carried from one data row into the
// next. Within the call the same cutter takes all chunks in order.
QStringList cutAll(const QStringList& hexChunks, int limit)
{
    SysExStreamCutter cutter(static_cast<std::size_t>(limit));
    QList<ByteMessage> chunks;
    for (const QString& chunk : hexChunks)
        chunks << hexBytes(chunk);
    return cutAll(cutter, chunks);
}

} // namespace

class TestSysExStreamCutter : public QObject
{
    Q_OBJECT

private slots:
    void reports_data();
    void reports();
    void sameReportsForEveryCut_data();
    void sameReportsForEveryCut();
    void nullBytesChangeNothing();
    void handlersMayBeEmpty();
};

void TestSysExStreamCutter::reports_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    // Larger than the stream of any row that uses it, so in those rows only an early F0 can cause
    // a drop.
    constexpr int kNoLimit = 1000;
    QTest::newRow("one message") << QStringList{"F0 01 02 F7"} << kNoLimit << QStringList{"F0 01 02 F7"};
    QTest::newRow("empty message") << QStringList{"F0 F7"} << kNoLimit << QStringList{"F0 F7"};
    QTest::newRow("outside bytes and stray F7s")
        << QStringList{"01 F7 02", "F7 F0 03 F7 04"} << kNoLimit << QStringList{"F0 03 F7"};
    // The count covers what was held from the earlier chunks too: F0 01, 02 03 and 04 make 5
    // bytes. The F0 that causes the drop isn't counted, as it already begins the next message.
    QTest::newRow("F0 drops the unfinished message, its earlier chunks counted")
        << QStringList{"F0 01", "02 03", "04 F0 05 F7"} << kNoLimit << QStringList{"dropped 5", "F0 05 F7"};
    QTest::newRow("F0 right after F0")
        << QStringList{"F0 F0 F7"} << kNoLimit << QStringList{"dropped 1", "F0 F7"};
    // The second F0 has to survive the end of its chunk as the start of a new message. Only F0 01
    // is dropped, hence 2.
    QTest::newRow("F0 at a chunk's end, after an unfinished message")
        << QStringList{"F0 01 F0", "02 F7"} << kNoLimit << QStringList{"dropped 2", "F0 02 F7"};
    // The limit counts the bytes before the closing F7. F0 01 02 03 fills a limit of 4, and the F7
    // still completes the message, which is then 5 bytes long.
    QTest::newRow("unfinished at the limit, then F7")
        << QStringList{"F0 01 02", "03", "F7"} << 4 << QStringList{"F0 01 02 03 F7"};
    // The byte that goes over the limit is part of the count: F0 01 02 03 are the 4 allowed, 04
    // makes it 5. The F7 that follows belongs to nothing and gives no second report.
    QTest::newRow("one over the limit within one chunk")
        << QStringList{"F0 01 02 03 04 F7"} << 4 << QStringList{"dropped 5"};
    QTest::newRow("one over the limit across chunks")
        << QStringList{"F0 01", "02 03", "04", "F7"} << 4 << QStringList{"dropped 5"};
    // After the drop at 04 the cutter skips 05 F7 06 without reporting them, then starts again at
    // the F0.
    QTest::newRow("after the limit, nothing up to the next F0")
        << QStringList{"F0 01 02 03 04 05 F7 06 F0 07 F7"} << 4 << QStringList{"dropped 5", "F0 07 F7"};
    // F0 alone is 1 byte and within the limit, so F0 F7 passes. F0 01 is 2 bytes and is dropped
    // before its F7 comes.
    QTest::newRow("limit 1 keeps only empty messages")
        << QStringList{"F0 F7 F0 01 F7"} << 1 << QStringList{"F0 F7", "dropped 2"};
    QTest::newRow("limit 0 taken as 1") << QStringList{"F0 F7"} << 0 << QStringList{"F0 F7"};
}

void TestSysExStreamCutter::reports()
{
    QFETCH(QStringList, chunks);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);

    QCOMPARE(cutAll(chunks, limit), expected);
}

void TestSysExStreamCutter::sameReportsForEveryCut_data()
{
    QTest::addColumn<QString>("stream");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");

    // One stream with a stray byte at the start, an unfinished message, stray bytes between
    // messages and a last F0 that stays open. That last F0 leads to no report, since neither an F7
    // nor another F0 follows it.
    const QString stream = "11 F0 01 F0 02 03 F7 04 F7 F0 05 06 07 F7 F0";
    QTest::newRow("no limit in reach")
        << stream << 100 << QStringList{"dropped 2", "F0 02 03 F7", "F0 05 06 07 F7"};
    // F0 02 03 just fits the limit of 3. F0 05 06 07 is one byte over, so it becomes a drop of 4
    // instead of a message.
    QTest::newRow("limit 3") << stream << 3 << QStringList{"dropped 2", "F0 02 03 F7", "dropped 4"};
}

// Every way of cutting the stream into chunks, empty chunks between them included.
void TestSysExStreamCutter::sameReportsForEveryCut()
{
    QFETCH(QString, stream);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);

    const ByteMessage bytes = hexBytes(stream);
    const int gaps = static_cast<int>(bytes.size()) - 1;
    // Bit i of the number decides whether the stream is cut after byte i. The 15 bytes have 14
    // gaps, which gives 16384 ways: 0 leaves the stream whole, 5 (bits 0 and 2) cuts it into 11,
    // F0 01 and the remaining bytes.
    for (int cuts = 0; cuts < (1 << gaps); ++cuts) {
        QList<ByteMessage> chunks;
        ByteMessage chunk;
        for (int i = 0; i <= gaps; ++i) {
            chunk.push_back(bytes[static_cast<std::size_t>(i)]);
            // The last byte has no gap after it and so no bit; it must close its chunk in any
            // case, or the tail would never be pushed.
            if (i == gaps || (cuts & (1 << i)) != 0) {
                chunks << chunk << ByteMessage{};
                chunk.clear();
            }
        }
        // A new cutter for each way of cutting, because the last F0 of the stream leaves the old
        // one inside a message.
        SysExStreamCutter cutter(static_cast<std::size_t>(limit));
        const QStringList reports = cutAll(cutter, chunks);
        // The number printed on failure gives back the exact cut through its bits.
        QVERIFY2(reports == expected, qPrintable(QString("cuts %1: %2").arg(cuts).arg(reports.join(", "))));
    }
}

void TestSysExStreamCutter::nullBytesChangeNothing()
{
    SysExStreamCutter cutter(100);
    QStringList reports;
    const auto onMessage = [&](ByteMessage&& message) { reports << toHex(message); };
    const auto onDropped = [&](std::size_t bytes) { reports << QString("dropped %1").arg(bytes); };
    const ByteMessage head = hexBytes("F0 01"), rest = hexBytes("02 F7");
    cutter.push(head.data(), head.size(), onMessage, onDropped);
    // Pushed in the middle of a message with a length that isn't zero: the cutter must neither
    // read from the null pointer nor lose the F0 01 it holds.
    cutter.push(nullptr, 5, onMessage, onDropped);
    cutter.push(rest.data(), rest.size(), onMessage, onDropped);
    QCOMPARE(reports, QStringList{"F0 01 02 F7"});
}

// Without handlers the stream is still cut: what follows comes out right.
void TestSysExStreamCutter::handlersMayBeEmpty()
{
    SysExStreamCutter cutter(100);
    const ByteMessage first = hexBytes("F0 01 F0 02 F7 F0 03");
    // Here F0 01 is dropped and F0 02 F7 completed with nobody to tell, and F0 03 stays open. The
    // next push has handlers and must report the message that began in this one.
    cutter.push(first.data(), first.size(), nullptr, nullptr);
    QCOMPARE(cutAll(cutter, {hexBytes("04 F7 F0 05 F7")}), (QStringList{"F0 03 04 F7", "F0 05 F7"}));
}

QTEST_GUILESS_MAIN(TestSysExStreamCutter)
#include "tst_sysexstreamcutter.moc"
