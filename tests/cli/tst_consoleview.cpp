// What vqn-update writes on each stream for what the flow reports: rows and statuses on standard
// output, failures and warnings on standard error, and the progress bar out of their way.
#include "consoleview.h"
#include "updateflow.h"

#include <QBuffer>
#include <QtTest>

// Each test emits the flow's signals by hand and compares the bytes that reach two in-memory
// streams. init() and cleanup() run around every test and every data row, so each starts with a
// new flow and empty streams. The view is a local of the test and is gone before cleanup() closes
// the buffers and destroys the flow.
class TestConsoleView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void outcomes_data();
    void outcomes();
    void rowsAndStatuses();
    void barMakesWayOnATerminal();
    void progressLinesInALog();

private:
    // The flow reports to the view through its signals; no device is needed for that.
    std::unique_ptr<UpdateFlow> flow;
    // The arrays come before the buffers that write into them and are therefore destroyed after
    // them.
    QByteArray outBytes;
    QByteArray errBytes;
    QBuffer out;
    QBuffer err;
};

void TestConsoleView::init()
{
    flow = std::make_unique<UpdateFlow>(UpdateFlow::Mode::Update);
    outBytes.clear();
    errBytes.clear();
    // setBuffer() has an effect only on a closed buffer, which is why cleanup() has to close both
    // between tests.
    out.setBuffer(&outBytes);
    err.setBuffer(&errBytes);
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
}

void TestConsoleView::cleanup()
{
    out.close();
    err.close();
    flow.reset();
}

// Each outcome writes to one stream and must leave the other empty. A refused older version counts
// as a normal answer and goes to standard output, while an interrupted run goes to standard error.
void TestConsoleView::outcomes_data()
{
    QTest::addColumn<UpdateFlow::Outcome>("outcome");
    QTest::addColumn<QByteArray>("expectedOut");
    QTest::addColumn<QByteArray>("expectedErr");
    using O = UpdateFlow::Outcome;
    QTest::newRow("completed") << O::Completed << QByteArray("Completed!\n") << QByteArray();
    QTest::newRow("up to date") << O::AlreadyUpToDate
                                << QByteArray("The latest firmware is already installed.\n") << QByteArray();
    QTest::newRow("update available")
        << O::UpdateAvailable << QByteArray("An update is available.\n") << QByteArray();
    QTest::newRow("corrupt data") << O::DataCorrupted << QByteArray()
                                  << QByteArray("Error: Update data is corrupted.\n");
    QTest::newRow("driver missing") << O::DriverMissing << QByteArray()
                                    << QByteArray("Please install Tavrel Quillmark USB Driver.\n");
    QTest::newRow("device not found")
        << O::DeviceNotFound << QByteArray()
        << QByteArray("Error: VQ is not detected.\nPlease check the connection and reboot this software.\n");
    QTest::newRow("update failed") << O::UpdateFailed << QByteArray()
                                   << QByteArray(
                                          "Error: Update failed.\nPlease check the connection and reboot "
                                          "this software,\nThen try again.\n"
                                          // the flow never started: the device was not touched
                                          "Nothing was written to the device.\n");
    QTest::newRow("interrupted") << O::Interrupted << QByteArray()
                                 << QByteArray("Interrupted. Nothing was written to the device.\n");
    QTest::newRow("older refused") << O::OlderRefused
                                   << QByteArray("Nothing was written to the device. To install this older "
                                                 "firmware, run again with --allow-older.\n")
                                   << QByteArray();
}

void TestConsoleView::outcomes()
{
    QFETCH(UpdateFlow::Outcome, outcome);
    QFETCH(QByteArray, expectedOut);
    QFETCH(QByteArray, expectedErr);

    // err is passed twice, so messages and progress end up in one array and their order can be
    // compared.
    ConsoleView view(*flow, out, err, err, false);
    // The view writes during the emit, so the bytes can be compared right after it without an
    // event loop.
    emit flow->finished(outcome);
    QCOMPARE(outBytes, expectedOut);
    QCOMPARE(errBytes, expectedErr);
}

void TestConsoleView::rowsAndStatuses()
{
    ConsoleView view(*flow, out, err, err, false);
    emit flow->versionsRead({"Boot: V1.00", "Main: V1.05 -> V1.50"});
    emit flow->statusChanged(QStringLiteral("Starting..."));
    emit flow->warning(UpdateFlow::kWaitText);
    // An empty list of rows must add nothing, not even a line break.
    emit flow->versionsRead({});
    QCOMPARE(outBytes, QByteArray("Boot: V1.00\nMain: V1.05 -> V1.50\nStarting...\n"));
    QCOMPARE(errBytes, QByteArray("Please wait until the update process is complete.\n"));
}

void TestConsoleView::barMakesWayOnATerminal()
{
    ConsoleView view(*flow, out, err, err, true);
    emit flow->progressChanged(1, 4);
    // 1 of 4 fills 10 of the 40 cells and reads 25%.
    const QByteArray bar("\r[##########------------------------------]  25% 1/4");
    // Spaces cover the bar's visible characters, hence the -1 for its leading return, and
    // kEchoRoomChars more. The final return puts the next text at the start of the line.
    const QByteArray blank = '\r' + QByteArray(bar.size() - 1 + ProgressReporter::kEchoRoomChars, ' ') + '\r';
    QCOMPARE(errBytes, bar);

    emit flow->warning(UpdateFlow::kWaitText);
    // The bar is drawn, wiped for the warning, then drawn again below it with the same value.
    QCOMPARE(errBytes, bar + blank + "Please wait until the update process is complete.\n" + bar);

    // A failure ends the bar's line and stands on a line of its own.
    errBytes.clear();
    // Clearing the array does not move the buffer's write position; without this the next bytes
    // would land at the old offset.
    err.seek(0);
    emit flow->finished(UpdateFlow::Outcome::UpdateFailed);
    QCOMPARE(errBytes, QByteArray("\nError: Update failed.\nPlease check the connection and reboot this "
                                  "software,\nThen try again.\nNothing was written to the device.\n"));
    QCOMPARE(outBytes, QByteArray());
}

void TestConsoleView::progressLinesInALog()
{
    ConsoleView view(*flow, out, err, err, false);
    // Percentages are rounded down: 1 of 8 is 12.5 and shows as 12%, 7 of 8 is 87.5 and shows as
    // 87%.
    for (int value = 1; value <= 8; ++value) {
        emit flow->progressChanged(value, 8);
    }
    emit flow->statusChanged(QStringLiteral("Update is completed."));
    QCOMPARE(errBytes, QByteArray("Progress: 12%\nProgress: 25%\nProgress: 37%\nProgress: 50%\n"
                                  "Progress: 62%\nProgress: 75%\nProgress: 87%\nProgress: 100%\n"));
    // The status goes to standard output, so the progress lines stay by themselves on the other
    // stream.
    QCOMPARE(outBytes, QByteArray("Update is completed.\n"));
}

QTEST_GUILESS_MAIN(TestConsoleView)
#include "tst_consoleview.moc"
