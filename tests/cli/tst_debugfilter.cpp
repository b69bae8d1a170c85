// The engine's debug log is dropped unless asked for; warnings always pass.
#include "debugfilter.h"

#include <QtTest>

namespace {
QStringList received; // main thread only
void capture(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // The type's number goes in front of the text, so a message that arrives at the wrong level
    // fails the comparison too: a warning is stored as "1 a warning".
    received << QString::number(type) + QLatin1Char(' ') + message;
}
} // namespace

class TestDebugFilter : public QObject
{
    Q_OBJECT

private slots:
    void filter_data();
    void filter();
};

void TestDebugFilter::filter_data()
{
    QTest::addColumn<bool>("showDebug");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("quiet") << false
                           << QStringList{QString::number(QtWarningMsg) + " a warning",
                                          QString::number(QtCriticalMsg) + " a critical"};
    QTest::newRow("verbose") << true
                             << QStringList{QString::number(QtDebugMsg) +
                                                " ---> request -- eCmd_VersionNumber",
                                            QString::number(QtWarningMsg) + " a warning",
                                            QString::number(QtCriticalMsg) + " a critical"};
}

void TestDebugFilter::filter()
{
    QFETCH(bool, showDebug);
    QFETCH(QStringList, expected);

    received.clear();
    // capture goes in before the filter, so what the filter lets through ends up in received. The
    // handler it replaces, which belongs to the test run, is kept to be put back.
    const QtMessageHandler testHandler = qInstallMessageHandler(capture);
    DebugFilter::install(showDebug);
    qDebug("---> request -- eCmd_VersionNumber");
    qWarning("a warning");
    qCritical("a critical");
    // Put back before the comparison: a failing QCOMPARE returns at once and would leave capture
    // installed for the next row.
    qInstallMessageHandler(testHandler);
    QCOMPARE(received, expected);
}

QTEST_GUILESS_MAIN(TestDebugFilter)
#include "tst_debugfilter.moc"
