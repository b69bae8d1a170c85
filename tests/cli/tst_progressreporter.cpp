// Progress on standard error: whole-percent lines for logs, a bar redrawn in place on a terminal.
#include "progressreporter.h"

#include <QBuffer>
#include <QtTest>

// Drives a ProgressReporter that writes into a memory buffer and compares the exact bytes, control
// characters included. The reporter's second argument picks the form: false gives lines, true the
// bar. The tests share output and buffer, which init() empties and reopens before each of them,
// while each test makes a reporter of its own, so no earlier percent or bar carries over.
class TestProgressReporter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lines_data();
    void lines();
    void everyBlockOfTheCompiledInFile();
    void barRedrawsInPlace();
    void barMakesWayForOtherOutput();
    void barPadsOverALongerOne();
    void finishWithoutBarWritesNothing();

private:
    QByteArray output;
    QBuffer buffer;
};

void TestProgressReporter::init()
{
    // Closed first because QBuffer does not take a new array while it is open; opening it again
    // also puts the write position back to 0.
    buffer.close();
    output.clear();
    buffer.setBuffer(&output);
    buffer.open(QIODevice::WriteOnly);
}

void TestProgressReporter::lines_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QByteArray>("expected");

    // Percents round down and a repeated one is silent: of 200, value 1 gives 0%, 2 and 3 both
    // give 1%, 199 gives 99%.
    QTest::newRow("one line per whole percent")
        << 200 << QList<int>{1, 2, 3, 4, 199, 200}
        << QByteArray("Progress: 0%\nProgress: 1%\nProgress: 2%\nProgress: 99%\nProgress: 100%\n");
    QTest::newRow("small total skips percents")
        << 3 << QList<int>{1, 2, 3} << QByteArray("Progress: 33%\nProgress: 66%\nProgress: 100%\n");
    // After 60%, the values 2 and 3 print nothing; output goes on only at 70%, above the highest
    // percent printed.
    QTest::newRow("going back repeats nothing")
        << 10 << QList<int>{5, 6, 2, 3, 7} << QByteArray("Progress: 50%\nProgress: 60%\nProgress: 70%\n");
    QTest::newRow("values past the total count as full")
        << 4 << QList<int>{4, 5} << QByteArray("Progress: 100%\n");
    QTest::newRow("negative value counts as none") << 4 << QList<int>{-3} << QByteArray("Progress: 0%\n");
    QTest::newRow("no total yet") << 0 << QList<int>{1, 2} << QByteArray();
}

void TestProgressReporter::lines()
{
    QFETCH(int, total);
    QFETCH(QList<int>, values);
    QFETCH(QByteArray, expected);

    ProgressReporter progress(buffer, false);
    for (int value : values) {
        progress.update(value, total);
    }
    progress.finish();
    QCOMPARE(output, expected);
}

void TestProgressReporter::everyBlockOfTheCompiledInFile()
{
    // With more than 100 blocks no step spans a whole percent, so none is skipped: block 16 is
    // still 0%, block 17 is 1%.
    constexpr int kBlocks = 1696;
    ProgressReporter progress(buffer, false);
    for (int value = 1; value <= kBlocks; ++value) {
        progress.update(value, kBlocks);
    }
    const QList<QByteArray> lines = output.split('\n');
    QCOMPARE(lines.size(), 102); // 0% to 100%, then the empty rest after the last newline
    for (int percent = 0; percent <= 100; ++percent) {
        QCOMPARE(lines.at(percent), QByteArray("Progress: ") + QByteArray::number(percent) + '%');
    }
}

void TestProgressReporter::barRedrawsInPlace()
{
    ProgressReporter progress(buffer, true);
    progress.update(1, 4);
    // A quarter fills 10 of the 40 cells, and the percent is padded to three places so the counts
    // stay in one column.
    QCOMPARE(output, QByteArray("\r[##########------------------------------]  25% 1/4"));
    output.clear();
    // Clearing the array does not move the buffer's write position; without the seek the next bar
    // would land behind a gap.
    buffer.seek(0);
    progress.update(4, 4);
    // The full bar ends its line, so what follows starts below it.
    QCOMPARE(output, QByteArray("\r[########################################] 100% 4/4\n"));
    QVERIFY(!output.contains("Progress:"));
}

void TestProgressReporter::barMakesWayForOtherOutput()
{
    ProgressReporter progress(buffer, true);
    progress.update(2, 4);
    const QByteArray bar("\r[####################--------------------]  50% 2/4");
    QCOMPARE(output, bar);
    progress.hide();
    buffer.write("Executing...\n");
    // The reporter remembers its last values, so the same bar returns without another update.
    progress.show();
    // Wide enough for the bar and the "^C" a terminal echoes after it.
    const QByteArray blank = '\r' + QByteArray(bar.size() - 1 + 2, ' ') + '\r';
    QCOMPARE(output, bar + blank + "Executing...\n" + bar);
    // An unfinished bar has no newline yet; finish() adds it.
    progress.finish();
    QVERIFY(output.endsWith(bar + '\n'));
}

void TestProgressReporter::barPadsOverALongerOne()
{
    ProgressReporter progress(buffer, true);
    progress.update(10, 20);
    output.clear();
    buffer.seek(0);
    progress.update(5, 9); // shorter counts: the old tail must not stay on screen
    // "5/9" is two characters shorter than "10/20", hence the two trailing spaces. Cells and
    // percent round down: 22 of 40, and 55%.
    QCOMPARE(output, QByteArray("\r[######################------------------]  55% 5/9  "));
}

void TestProgressReporter::finishWithoutBarWritesNothing()
{
    ProgressReporter progress(buffer, true);
    // With no update before them, hide() has no bar to blank, show() none to redraw and finish()
    // no line to end.
    progress.hide();
    progress.show();
    progress.finish();
    QCOMPARE(output, QByteArray());
}

QTEST_GUILESS_MAIN(TestProgressReporter)
#include "tst_progressreporter.moc"
