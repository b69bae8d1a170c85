// One whole update by the real vqn-update at the program's own times (about a minute): what it
// prints, the progress lines on a standard error that is not a terminal, and Ctrl-C refused while
// the device is written; and a whole update whose output nobody reads meanwhile.
#include "vqnupdaterunner.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestVqnUpdateComplete : public QObject
{
    Q_OBJECT

private slots:
    void completeUpdate();
    void unreadOutputHoldsNothingUp();
};

void TestVqnUpdateComplete::completeUpdate()
{
    const QByteArray waitText("Please wait until the update process is complete.\n");
    VqnUpdateRunner runner({}, QStringLiteral(""));
    QVERIFY(runner.start());
    QVERIFY(runner.waitForOutput(QProcess::StandardOutput, "Executing...\n"));
    runner.sendInterrupt();
    QVERIFY2(runner.waitForOutput(QProcess::StandardError, waitText),
             runner.sofar().err.right(300).constData());
    runner.sendInterrupt();
    const VqnUpdateRunner::Result result = runner.finish();
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 0);

    const QList<QByteArray> out = result.out.split('\n');
    const QList<QByteArray> expectedStart{"Boot: V1.00", "Main: V1.05 -> V1.50", "Sub: V1.00",
                                          "Starting...", "Executing...",         "Update is completed.",
                                          "Rebooting..."};
    QCOMPARE(out.mid(0, expectedStart.size()), expectedStart);
    // Then the device's new versions, without arrows, and the last word.
    QVERIFY2(result.out.endsWith("Completed!\n"), result.out.constData());
    const QList<QByteArray> after = out.mid(expectedStart.size(), out.size() - expectedStart.size() - 2);
    QVERIFY(after.contains("Main: V1.50"));
    for (const QByteArray& row : after) {
        QVERIFY2(!row.contains(" -> "), row.constData());
    }

    // Standard error: both presses answered with the wait text, and one line per whole percent.
    QList<QByteArray> err = result.err.split('\n');
    QCOMPARE(err.count(waitText.chopped(1)), 2);
    err.removeAll(waitText.chopped(1));
    QCOMPARE(err.takeLast(), QByteArray());
    QCOMPARE(err.size(), 101);
    for (int percent = 0; percent <= 100; ++percent) {
        QCOMPARE(err.at(percent), QByteArray("Progress: ") + QByteArray::number(percent) + '%');
    }
}

// The debug log fills a pipe that nobody reads long before the update ends, as with
// "vqn-update --verbose 2>&1 | (sleep 600; cat)". The device must be written and restarted all the
// same, and what the program must say arrives once the reader reads.
void TestVqnUpdateComplete::unreadOutputHoldsNothingUp()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString pipe = folder.filePath(QStringLiteral("output"));
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Open before the program opens the other end, so that its open does not wait for a reader.
    const int reader = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(reader >= 0);
    const QString trace = folder.filePath(QStringLiteral("trace.txt"));
    VqnUpdateRunner runner({QStringLiteral("--verbose"), QStringLiteral("--trace"), trace},
                           QStringLiteral(""));
    runner.setOutputFile(pipe);
    QVERIFY(runner.start());

    // The trace is a file: it tells how far the update got while the pipe stays unread.
    const auto traced = [&trace] {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QDeadlineTimer deadline(VqnUpdateRunner::kRunLimitMs);
    while (!traced().contains("# outcome Completed") && !deadline.hasExpired())
        QTest::qWait(200);
    QVERIFY2(traced().contains("# outcome Completed"), traced().right(300).constData());

    QByteArray output;
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    char buffer[65536];
    for (ssize_t n; (n = ::read(reader, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        QVERIFY(n > 0);
        output.append(buffer, static_cast<int>(n));
    }
    ::close(reader);
    const VqnUpdateRunner::Result result = runner.finish();
    QVERIFY(result.ended);
    QCOMPARE(result.exitCode, 0);
    for (const QByteArray line : {"Main: V1.05 -> V1.50\n", "Executing...\n", "Completed!\n"})
        QVERIFY2(output.contains(line), line);
}

QTEST_GUILESS_MAIN(TestVqnUpdateComplete)
#include "tst_vqnupdate_complete.moc"
