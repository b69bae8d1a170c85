// vqn-update --trace at the program's own times: a run against the virtual device with faults is
// recorded, then the recording replaces the device for a second run, which must send the same
// messages and end the same way.
#include "vqnupdaterunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The text after "<ms> " of every line with the marker: "> F0 ...", or "# outcome ...".
QStringList withMarker(const QStringList& lines, const QString& marker)
{
    QStringList found;
    for (const QString& line : lines) {
        const int space = line.indexOf(QLatin1Char(' '));
        if (space > 0 && line.mid(space + 1).startsWith(marker))
            found << line.mid(space + 1);
    }
    return found;
}

} // namespace

class TestVqnUpdateTrace : public QObject
{
    Q_OBJECT

private slots:
    void recordedRunReplays_data();
    void recordedRunReplays();
};

void TestVqnUpdateTrace::recordedRunReplays_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("check with a slow answer") << QStringList{"--check"} << "delay:VersionNumber+300" << 3;
    QTest::newRow("update with refused, lost, stray and cut answers")
        << QStringList{}
        << "fail:DataBlock@3*2,noreply:DataBlock@10,stray:DataBlock@40,truncate:AreaSetting@3" << 0;
}

void TestVqnUpdateTrace::recordedRunReplays()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, faults);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString recorded = dir.filePath(QStringLiteral("recorded.trace"));
    const QString replayed = dir.filePath(QStringLiteral("replayed.trace"));
    const QString deviceTrace = dir.filePath(QStringLiteral("device.trace"));

    const VqnUpdateRunner::Result first =
        VqnUpdateRunner::run(arguments + QStringList{QStringLiteral("--trace"), recorded},
                             QStringLiteral("faults=%1\n").arg(faults));
    QVERIFY(first.ended);
    QCOMPARE(first.exitCode, exitCode);
    const QStringList recordedLines = linesOf(recorded);
    QVERIFY(!withMarker(recordedLines, QStringLiteral("> ")).isEmpty());

    const VqnUpdateRunner::Result second =
        VqnUpdateRunner::run(arguments + QStringList{QStringLiteral("--trace"), replayed},
                             QStringLiteral("replay=%1\ntrace=%2\n").arg(recorded, deviceTrace));
    QVERIFY(second.ended);
    QVERIFY2(!second.err.contains("replay diverged"), second.err.constData());
    QCOMPARE(second.exitCode, exitCode);
    QCOMPARE(second.out, first.out);
    const QStringList replayedLines = linesOf(replayed);
    // What the program sent, as it recorded it and as the replaying device received it.
    QCOMPARE(withMarker(replayedLines, QStringLiteral("> ")),
             withMarker(recordedLines, QStringLiteral("> ")));
    QCOMPARE(withMarker(linesOf(deviceTrace), QStringLiteral("> ")),
             withMarker(recordedLines, QStringLiteral("> ")));
    QCOMPARE(withMarker(replayedLines, QStringLiteral("# outcome")),
             withMarker(recordedLines, QStringLiteral("# outcome")));
}

QTEST_GUILESS_MAIN(TestVqnUpdateTrace)
#include "tst_vqnupdate_trace.moc"
