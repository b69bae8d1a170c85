// udftool trace: what a support person reads from a field trace. Each row is a trace and lines
// the summary must hold, each pointing to its trace line.
#include "tracereport.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>
#include <QtTest>

namespace {

// Messages as hex text, each running from F0 to F7 as a MIDI System Exclusive message does. They
// are plain char arrays, so a row joins one to a time stamp through a QString: two C strings
// cannot be added.
const char kVersionRequest[] = "F0 43 30 3E 14 00 70 02 F7";
const char kVersionReply[] = "F0 43 10 3E 14 00 70 02 00 F7";
const char kEntryRequest[] = "F0 43 30 3E 14 00 70 0A 01 F7";
const char kModelRequest[] = "F0 43 30 3E 14 00 70 01 F7";
const char kMetaData[] = "F0 43 00 3E 00 05 14 00 70 01 00 0A F7";
// Hex 50 here is decimal 80, the sector number the expected lines name.
const char kAreaSetting80[] = "F0 43 30 3E 14 00 70 03 00 00 50 00 F7";
const char kBlock1[] = "F0 43 00 3E 00 07 14 00 70 05 00 00 01 00 F7";
const char kBlockRefused[] = "F0 43 00 3E 00 07 14 00 70 06 7F 00 00 F7";
const char kRestart[] = "F0 43 30 3E 14 00 70 0A 02 F7";

// Ends the last line too, as a written file would. The summary must not count the empty piece
// after it: four entries have to give "4 lines".
QString trace(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

// Qt Test runs a slot once for each row of the slot named after it with _data. The summary rows
// call TraceReport in this process; the tool slots start the built udftool and judge its exit code
// and output.
class TestTraceReport : public QObject
{
    Q_OBJECT

private slots:
    void summary_data();
    void summary();
    void toolSummarisesARecording();
    void toolRefusesAMissingFile();
    void toolRefusesAFileWithoutTraceLines_data();
    void toolRefusesAFileWithoutTraceLines();
};

void TestTraceReport::summary_data()
{
    // The names and types given here must match the QFETCH lines in summary(), or the row fails at
    // run time.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected"); // each must be a line of the summary, spaces collapsed

    const QString v = QLatin1String(kVersionRequest);
    QTest::newRow("check with an answer")
        << trace({"3 # port search: found", "3 > " + v, QStringLiteral("8 < ") + kVersionReply,
                  "20 # outcome UpdateAvailable"})
        << QStringList{"Trace t: 4 lines over 0.0 s",
                       "line 1 0.0 s check: the device's versions are read, device found (0.0 s)",
                       "Repeats, refusals, time-outs and other events",
                       "(none)",
                       "line 4 0.0 s outcome UpdateAvailable",
                       "last message to the device: line 2, version request"};
    QTest::newRow("lost answer, repeat, time-out")
        << trace({"0 # port search: found", "0 > " + v, "5000 # timeout eCmd_VersionNumber",
                  "5000 # outcome UpdateFailed"})
        << QStringList{
               "line 3 5.0 s time-out: no answer to the version request (timeout eCmd_VersionNumber) (sent "
               "at line 2)",
               "line 4 5.0 s outcome UpdateFailed, after: no answer to the version request (timeout "
               "eCmd_VersionNumber) (line 3)"};
    // The program's own failure line ends with a full stop; the summary goes on after it.
    QTest::newRow("outcome with the program's failure line")
        << trace({"0 # port search: found", "0 > " + v, "5000 # timeout eCmd_VersionNumber",
                  "5000 # outcome UpdateFailed: Version request: no answer after 1 attempt."})
        << QStringList{
               "line 4 5.0 s outcome UpdateFailed: Version request: no answer after 1 attempt, after: no "
               "answer to the version request (timeout eCmd_VersionNumber) (line 3)"};
    QTest::newRow("a block refused and sent again")
        << trace({"0 # port search: found", "0 > " + v, QStringLiteral("1 < ") + kVersionReply,
                  QStringLiteral("2 > ") + kEntryRequest, "3100 # port search: found",
                  QStringLiteral("3100 > ") + kModelRequest, QStringLiteral("3200 > ") + kMetaData,
                  QStringLiteral("3210 > ") + kAreaSetting80, QStringLiteral("3220 > ") + kBlock1,
                  QStringLiteral("3230 < ") + kBlockRefused, QStringLiteral("3240 > ") + kBlock1,
                  QStringLiteral("3250 < ") + kBlockRefused, QStringLiteral("3260 > ") + kBlock1,
                  QStringLiteral("3270 < ") + kBlockRefused, "3280 # outcome UpdateFailed"})
        << QStringList{
               "line 4 0.0 s entering update mode: the device reboots and is found again (3.2 s)",
               "line 7 3.2 s writing: area 0 (0.1 s)",
               "line 10 3.2 s data block 0 of sector 80 refused by the device (status 7F)",
               "line 11 3.2 s data block 0 of sector 80 sent again (attempt 2)",
               "line 13 3.3 s data block 0 of sector 80 sent again (attempt 3)",
               "line 15 3.3 s outcome UpdateFailed, after: data block 0 of sector 80 refused by the device "
               "(status 7F) (line 14)",
               "last message to the device: line 13, data block 0 of sector 80"};
    QTest::newRow("the device does not come back after the restart")
        << trace({"0 # port search: found", QStringLiteral("10 > ") + kRestart,
                  "5010 # port search: not found", "8010 # port search: not found",
                  "8010 # timeout eCmd_PortSearch", "8010 # outcome UpdateFailed"})
        << QStringList{"line 2 0.0 s restart: the device reboots and its new versions are read (8.0 s)",
                       "line 3 5.0 s device not found at 2 port searches (to line 4)",
                       "line 6 8.0 s outcome UpdateFailed, after: the device was not found again (timeout "
                       "eCmd_PortSearch) (line 5)"};
    QTest::newRow("cut off: no outcome, stray bytes, notes")
        << trace({"# sent in by a user", "0 # attach (normal mode)", "4 > " + v, "9 < 55 66", "9 < F0 43 10"})
        << QStringList{
               "line 4 0.0 s bytes from the device that are no complete message",
               "line 5 0.0 s the trace ends without an outcome: the program was stopped, or the machine or "
               "the cable went away",
               "last message to the device: line 3, version request"};
    // The driver's side of a failure, as the program writes it: a refused send after the message
    // it refused, a failed driver call in place of the port search's result.
    const QString refused =
        QStringLiteral("the driver refused to send the version request (HRESULT 0x80004005)");
    QTest::newRow("a send the driver refuses")
        << trace({"10 # port search: found", "10 > " + v, "10 # send refused (HRESULT 0x80004005)",
                  "5263 # timeout eCmd_VersionNumber", "5263 # port search: found",
                  "5263 # outcome UpdateFailed: Version request: the driver refused the message (HRESULT "
                  "0x80004005)."})
        << QStringList{"line 3 0.0 s " + refused,
                       "line 4 5.3 s time-out: no answer to the version request, which the driver refused to "
                       "send (timeout eCmd_VersionNumber) (sent at line 2)",
                       "line 6 5.3 s outcome UpdateFailed: Version request: the driver refused the message "
                       "(HRESULT 0x80004005), after: " +
                           refused + " (line 3)"};
    QTest::newRow("a refused send sent again and lost")
        << trace({"0 # port search: found", "0 > " + v, "0 # send refused (HRESULT 0x80004005)",
                  "5000 # timeout eCmd_VersionNumber", "5000 > " + v, "10000 # timeout eCmd_VersionNumber",
                  "10000 # outcome UpdateFailed"})
        << QStringList{
               "line 3 0.0 s " + refused, "line 5 5.0 s version request sent again (attempt 2)",
               "line 6 10.0 s time-out: no answer to the version request (timeout eCmd_VersionNumber) "
               "(sent at line 5)",
               "line 7 10.0 s outcome UpdateFailed, after: no answer to the version request (timeout "
               "eCmd_VersionNumber) (line 6)"};
    // One row for each driver call, with the call in the row's name so that a failing row tells
    // which one it was.
    for (const QString call : {"GetDeviceList", "GetDevice", "GetPortCount", "GetPort", "SetObserver"}) {
        // A single failed search reads "at the port search"; several in a row are counted instead,
        // as the next row expects.
        const QString failed =
            QStringLiteral("the driver's %1 call failed at the port search (HRESULT 0x8007001F)").arg(call);
        QTest::newRow(qPrintable("the port search's " + call + " fails"))
            << trace({"13 # port search: " + call + " failed (HRESULT 0x8007001F)",
                      "13 # outcome DeviceNotFound: Device search: the driver's " + call +
                          " call failed (HRESULT 0x8007001F)."})
            << QStringList{"line 1 0.0 s " + failed,
                           "line 2 0.0 s outcome DeviceNotFound: Device search: the driver's " + call +
                               " call failed (HRESULT 0x8007001F), after: " + failed + " (line 1)"};
    }
    QTest::newRow("a driver call fails at every search after the entry")
        << trace({"0 # port search: found", QStringLiteral("2 > ") + kEntryRequest,
                  "100 # port search: GetDevice failed (HRESULT 0x80004005)",
                  "200 # port search: GetDevice failed (HRESULT 0x80004005)",
                  "300 # port search: GetDevice failed (HRESULT 0x80004005)",
                  "8000 # timeout eCmd_PortSearch", "8000 # outcome UpdateFailed"})
        << QStringList{
               "line 3 0.1 s the driver's GetDevice call failed at 3 port searches (HRESULT 0x80004005) "
               "(to line 5)",
               "line 6 8.0 s time-out: the device was not found again (timeout eCmd_PortSearch) (sent at "
               "line 2)",
               "line 7 8.0 s outcome UpdateFailed, after: the driver's GetDevice call failed at the port "
               "search (HRESULT 0x80004005) (line 5)"};
    // One unreadable line must not spoil the trace: summary() still requires a valid report, and
    // the line is quoted under its own number, 2.
    QTest::newRow("a line that is no trace line")
        << trace({"0 # port search: found", "garbage here", "4 > " + v})
        << QStringList{"Lines not understood", "line 2 not a trace line: garbage here"};
}

// Looks for each expected line anywhere in the summary. Order, section and further lines go
// unchecked, so a row lists just the lines it is about.
void TestTraceReport::summary()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    // The name given here is the "t" in the expected "Trace t: 4 lines over 0.0 s".
    const TraceReport report = TraceReport::fromText(text, QStringLiteral("t"));
    QVERIFY(report.valid());
    QStringList lines;
    // simplified() trims the line and turns each run of spaces into one, so changing the column
    // widths breaks no row. Expected lines must therefore be written with single spaces.
    for (const QString& line : report.summary().split(QLatin1Char('\n')))
        lines << line.simplified();
    // Whole lines are compared, not parts of them. The first missing one ends the row and prints
    // the full summary beside it.
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line), qPrintable(QStringLiteral("missing: ") + line +
                                                  QStringLiteral("\nin:\n") + report.summary()));
}

void TestTraceReport::toolSummarisesARecording()
{
    QProcess tool;
    // Both macros must be defined by the build as string literals: QStringLiteral takes nothing
    // else, and the path is joined to the source folder at compile time.
    tool.start(QStringLiteral(VQN_UDFTOOL),
               {QStringLiteral("trace"),
                QStringLiteral(VQN_SOURCE_DIR "/tests/recordings/update-answer-lost.trace")});
    // Also false when the tool never started, so a missing program fails here and not at the exit
    // code.
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    // A Windows program's text output ends its lines with CR LF; made equal here so that the text
    // reads the same on every platform.
    const QString out =
        QString::fromLatin1(tool.readAllStandardOutput()).replace(QStringLiteral("\r\n"), "\n");
    // Parts of lines are enough here, without times or line numbers. Together the two checks say
    // that an answer was lost and the update still completed.
    QVERIFY2(out.contains(QStringLiteral("time-out: no answer to the data block")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("outcome Completed")), qPrintable(out));
}

// Relies on the temporary folder holding no file of that name. The reason must come on standard
// error, with exit code 1.
void TestTraceReport::toolRefusesAMissingFile()
{
    QProcess tool;
    tool.start(QStringLiteral(VQN_UDFTOOL),
               {QStringLiteral("trace"), QDir::temp().filePath("no-such.trace")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(
        QString::fromLatin1(tool.readAllStandardError()).contains(QStringLiteral("cannot read the trace")));
}

void TestTraceReport::toolRefusesAFileWithoutTraceLines_data()
{
    QTest::addColumn<QByteArray>("content");
    // The first line starts with "#", just as a note without a time stamp does in a real trace.
    // Such a line alone must not make a file pass as a trace.
    QTest::newRow("a README") << QByteArray(
        "# VQ-N Firmware Updater\n\nA desktop program that rewrites...\n");
    QTest::newRow("empty") << QByteArray();
}

void TestTraceReport::toolRefusesAFileWithoutTraceLines()
{
    QFETCH(QByteArray, content);
    QTemporaryFile file;
    // Opening creates the file and gives it its name; fileName() is empty before that.
    QVERIFY(file.open());
    file.write(content);
    // Closing writes out the buffered content before the tool reads it. The file itself stays
    // until `file` goes out of scope, after the tool has ended.
    file.close();
    QProcess tool;
    tool.start(QStringLiteral(VQN_UDFTOOL), {QStringLiteral("trace"), file.fileName()});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 1);
    // Nothing may reach standard output, so a refused file cannot be taken for one with an empty
    // summary.
    QCOMPARE(tool.readAllStandardOutput(), QByteArray());
    QVERIFY(QString::fromLatin1(tool.readAllStandardError()).contains(QStringLiteral("holds no trace line")));
}

// Gives the test a QCoreApplication without a GUI, so it runs where there is no display.
QTEST_GUILESS_MAIN(TestTraceReport)
#include "tst_tracereport.moc"
