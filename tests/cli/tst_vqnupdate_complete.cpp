// One whole update by the real vqn-update at the program's own times (about a minute): what it
// prints, the progress lines on a standard error that is not a terminal, and Ctrl-C refused while
// the device is written.
#include "vqnupdaterunner.h"

#include <QtTest>

class TestVqnUpdateComplete : public QObject
{
    Q_OBJECT

private slots:
    void completeUpdate();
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

QTEST_GUILESS_MAIN(TestVqnUpdateComplete)
#include "tst_vqnupdate_complete.moc"
