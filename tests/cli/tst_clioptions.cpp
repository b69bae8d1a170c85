// The command line of vqn-update: what each line asks for and which lines are refused.
#include "clioptions.h"

#include <QCoreApplication>
#include <QtTest>

class TestCliOptions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void traceFile_data();
    void traceFile();
    void helpNamesEveryOption();
    void versionText();
};

void TestCliOptions::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("vqn-update"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.4"));
}

void TestCliOptions::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<int>("action");
    QTest::addColumn<bool>("checkOnly");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("error");

    const int run = static_cast<int>(CliOptions::Action::Run);
    const int help = static_cast<int>(CliOptions::Action::ShowHelp);
    const int version = static_cast<int>(CliOptions::Action::ShowVersion);
    const QString none;

    QTest::newRow("nothing") << QStringList{} << true << run << false << false << none;
    QTest::newRow("check") << QStringList{"--check"} << true << run << true << false << none;
    QTest::newRow("verbose") << QStringList{"--verbose"} << true << run << false << true << none;
    QTest::newRow("check and verbose")
        << QStringList{"--verbose", "--check"} << true << run << true << true << none;
    QTest::newRow("help long") << QStringList{"--help"} << true << help << false << false << none;
    QTest::newRow("help with Qt's options")
        << QStringList{"--help-all"} << true << help << false << false << none;
    QTest::newRow("help short") << QStringList{"-h"} << true << help << false << false << none;
    QTest::newRow("version long") << QStringList{"--version"} << true << version << false << false << none;
    QTest::newRow("version short") << QStringList{"-v"} << true << version << false << false << none;
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << true << help << false << false << none;
    QTest::newRow("unknown long") << QStringList{"--bogus"} << false << run << false << false
                                  << QStringLiteral("Unknown option 'bogus'.");
    QTest::newRow("unknown short") << QStringList{"-x"} << false << run << false << false
                                   << QStringLiteral("Unknown option 'x'.");
    QTest::newRow("window's switch") << QStringList{"-r"} << false << run << false << false
                                     << QStringLiteral("Unknown option 'r'.");
    QTest::newRow("unknown beside help") << QStringList{"--help", "--bogus"} << false << run << false << false
                                         << QStringLiteral("Unknown option 'bogus'.");
    QTest::newRow("option with a value") << QStringList{"--check=yes"} << false << run << false << false
                                         << QStringLiteral("Unexpected value after '--check'.");
    QTest::newRow("stray argument") << QStringList{"firmware.udf"} << false << run << false << false
                                    << QStringLiteral("Unexpected argument 'firmware.udf'.");
}

void TestCliOptions::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, understood);
    QFETCH(int, action);
    QFETCH(bool, checkOnly);
    QFETCH(bool, verbose);
    QFETCH(QString, error);

    CliOptions options;
    QCOMPARE(options.parse(QStringList{"vqn-update"} + arguments), understood);
    QCOMPARE(options.errorText(), error);
    QVERIFY(!options.errorText().contains(QLatin1Char('\n')));
    if (understood) {
        QCOMPARE(static_cast<int>(options.action()), action);
        QCOMPARE(options.checkOnly(), checkOnly);
        QCOMPARE(options.verbose(), verbose);
    }
}

void TestCliOptions::traceFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<QString>("traceFile");
    QTest::addColumn<QString>("error");

    const QString none;
    QTest::newRow("no trace") << QStringList{"--check"} << true << none << none;
    QTest::newRow("separate value") << QStringList{"--trace", "run.trace"} << true << "run.trace" << none;
    QTest::newRow("joined value") << QStringList{"--trace=/tmp/a b.trace", "--check"} << true
                                  << "/tmp/a b.trace" << none;
    QTest::newRow("empty value") << QStringList{"--trace="} << false << none
                                 << QStringLiteral("The trace needs a file name.");
    QTest::newRow("value missing") << QStringList{"--trace"} << false << none
                                   << QStringLiteral("Missing value after '--trace'.");
}

void TestCliOptions::traceFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, understood);
    QFETCH(QString, traceFile);
    QFETCH(QString, error);

    CliOptions options;
    QCOMPARE(options.parse(QStringList{"vqn-update"} + arguments), understood);
    QCOMPARE(options.errorText(), error);
    if (understood)
        QCOMPARE(options.traceFile(), traceFile);
}

void TestCliOptions::helpNamesEveryOption()
{
    CliOptions options;
    QVERIFY(options.parse({"vqn-update", "--help"}));
    const QString help = options.helpText();
    QVERIFY2(help.startsWith(QStringLiteral("Usage: ")), qPrintable(help));
    for (const char* option : {"--check", "--verbose", "--trace", "--help", "--version"}) {
        QVERIFY2(help.contains(QLatin1String(option)), option);
    }
    QVERIFY(help.contains(QStringLiteral("3 (--check) an update is available")));
}

void TestCliOptions::versionText()
{
    CliOptions options;
    QVERIFY(options.parse({"vqn-update", "--version"}));
    QCOMPARE(options.versionText(), QStringLiteral("vqn-update 1.0.4\n"));
}

QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_clioptions.moc"
