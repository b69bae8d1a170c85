// The command line of vqn-update: what each line asks for and which lines are refused.
#include "clioptions.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Area records as the loader builds them, from "NAME VERSION" pairs.
struct Areas
{
    // The records live in owned, and records holds plain pointers to them in the same order.
    // Growing owned moves just the smart pointers, so the plain ones stay valid.
    explicit Areas(const QStringList& pairs)
    {
        for (const QString& pair : pairs) {
            owned.push_back(std::make_unique<UFAreaData>());
            // "MAIN V1.50" is cut at its first space: the name is "MAIN", and the version is
            // everything after it.
            owned.back()->areaName = pair.section(QLatin1Char(' '), 0, 0);
            owned.back()->version = pair.section(QLatin1Char(' '), 1);
            records.push_back(owned.back().get());
        }
    }
    std::vector<std::unique_ptr<UFAreaData>> owned;
    std::vector<UFAreaData*> records;
};

} // namespace

// QtTest calls each slot once for every row that the slot of the same name ending in _data adds.
// Tests that parse a command line make their own CliOptions, so no result carries over from one
// row to the next.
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
    void versionText_data();
    void versionText();
    void dataVersions_data();
    void dataVersions();
};

void TestCliOptions::initTestCase()
{
    // Both values are application-wide and set before the first test. The rows of
    // versionText_data() expect them in the first line of the text.
    QCoreApplication::setApplicationName(QStringLiteral("vqn-update"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.4"));
}

// In rows with understood false, the action and the two flags are mere fillers: parse() compares
// them only for lines that are accepted. The action travels as an int, which a test column takes
// as it is.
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
    const int forget = static_cast<int>(CliOptions::Action::ForgetUnfinished);
    const QString none;
    const QString forgetAlone = QStringLiteral(
        "--forget-unfinished speaks to no device: it goes with no other option but --verbose.");

    // No arguments at all ask for a full update run, not for the help.
    QTest::newRow("nothing") << QStringList{} << true << run << false << false << none;
    QTest::newRow("check") << QStringList{"--check"} << true << run << true << false << none;
    QTest::newRow("verbose") << QStringList{"--verbose"} << true << run << false << true << none;
    QTest::newRow("check and verbose")
        << QStringList{"--verbose", "--check"} << true << run << true << true << none;
    QTest::newRow("help long") << QStringList{"--help"} << true << help << false << false << none;
    // Asks for the same action as plain --help.
    QTest::newRow("help with Qt's options")
        << QStringList{"--help-all"} << true << help << false << false << none;
    QTest::newRow("help short") << QStringList{"-h"} << true << help << false << false << none;
    QTest::newRow("version long") << QStringList{"--version"} << true << version << false << false << none;
    QTest::newRow("version short") << QStringList{"-v"} << true << version << false << false << none;
    // --version comes first here, so the row shows that rank decides and not position.
    QTest::newRow("help wins over version")
        << QStringList{"--version", "--help"} << true << help << false << false << none;
    // The message names the option without its dashes, for long and short ones alike.
    QTest::newRow("unknown long") << QStringList{"--bogus"} << false << run << false << false
                                  << QStringLiteral("Unknown option 'bogus'.");
    QTest::newRow("unknown short") << QStringList{"-x"} << false << run << false << false
                                   << QStringLiteral("Unknown option 'x'.");
    QTest::newRow("window's switch") << QStringList{"-r"} << false << run << false << false
                                     << QStringLiteral("Unknown option 'r'.");
    // An unknown option outranks even a request for help that stands before it.
    QTest::newRow("unknown beside help") << QStringList{"--help", "--bogus"} << false << run << false << false
                                         << QStringLiteral("Unknown option 'bogus'.");
    // A switch given a value is refused as a whole; it is not read as a plain --check.
    QTest::newRow("option with a value") << QStringList{"--check=yes"} << false << run << false << false
                                         << QStringLiteral("Unexpected value after '--check'.");
    QTest::newRow("forget unfinished")
        << QStringList{"--forget-unfinished"} << true << forget << false << false << none;
    // The one companion that is accepted, and it still has to arrive in the verbose flag.
    QTest::newRow("forget unfinished, verbose")
        << QStringList{"--forget-unfinished", "--verbose"} << true << forget << false << true << none;
    // Each of these would speak to a device, which forgetting does not.
    for (const char* other : {"--check", "--reinstall", "--allow-older", "--trace=run.trace"}) {
        // The option becomes part of the row's name, so that a failure tells which of the four it
        // was. The text is a temporary, which is enough because newRow() keeps its own copy of the
        // name. The trace uses the joined form to remain a single argument.
        QTest::newRow(qPrintable(QStringLiteral("forget unfinished and %1").arg(QLatin1String(other))))
            << QStringList{"--forget-unfinished", QLatin1String(other)} << false << run << false << false
            << forgetAlone;
    }
    // The program takes options only; a bare file name is not understood as update data.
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
    // parse() wants the program's name as the first entry, as in QCoreApplication::arguments().
    // The rows hold just what follows it.
    QCOMPARE(options.parse(QStringList{"vqn-update"} + arguments), understood);
    QCOMPARE(options.errorText(), error);
    // Checked for every row: an error has to fit on a single line.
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
    // The argument after --trace becomes its value.
    QTest::newRow("separate value") << QStringList{"--trace", "run.trace"} << true << "run.trace" << none;
    // All that follows the '=' belongs to the value, the space included, and --check behind it is
    // still read as an option.
    QTest::newRow("joined value") << QStringList{"--trace=/tmp/a b.trace", "--check"} << true
                                  << "/tmp/a b.trace" << none;
    // An empty value and a missing one are told apart: "--trace=" passes a value with nothing in
    // it, while a lone "--trace" has no argument left to take. Each has its own message.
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
    // For a refused line only the error counts, so the file name is left uncompared.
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
        // The option itself is the failure message, which names the one the help lacks.
        QVERIFY2(help.contains(QLatin1String(option)), option);
    }
    // Holds the help to the exit code that scripts using --check depend on.
    QVERIFY(help.contains(QStringLiteral("3 (--check) an update is available")));
}

void TestCliOptions::versionText_data()
{
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("dataVersions");
    QTest::addColumn<QString>("text");

    // The commit is passed to versionText() as an argument, so it need not match the build under
    // test.
    const QString commit = QStringLiteral("c822a21ad6b0b1c4f1e05e7a8f3c5d2e9b7a6f01");
    QTest::newRow("release") << commit << "MAIN V1.50"
                             << "vqn-update 1.0.4\ncommit: " + commit + "\nfirmware data: MAIN V1.50\n";
    // Without a commit the line stays and says so in words. The last row expects the same of the
    // firmware data line when there are no versions to show.
    QTest::newRow("development build") << QString() << "MAIN V1.50"
                                       << "vqn-update 1.0.4\ncommit: none (development build)\n"
                                          "firmware data: MAIN V1.50\n";
    // The versions arrive as one finished text and appear unchanged; dataVersions() does the
    // joining.
    QTest::newRow("several versions")
        << commit << "BOOT V1.00, MAIN V1.50"
        << "vqn-update 1.0.4\ncommit: " + commit + "\nfirmware data: BOOT V1.00, MAIN V1.50\n";
    QTest::newRow("data unreadable") << commit << QString()
                                     << "vqn-update 1.0.4\ncommit: " + commit +
                                            "\nfirmware data: none readable\n";
}

void TestCliOptions::versionText()
{
    QFETCH(QString, commit);
    QFETCH(QString, dataVersions);
    QFETCH(QString, text);

    CliOptions options;
    QVERIFY(options.parse({"vqn-update", "--version"}));
    QCOMPARE(options.versionText(commit, dataVersions), text);
}

// Together the rows fix one rule: each pair of name and version is listed once, at the place where
// it first appears, with a comma and a space between pairs.
void TestCliOptions::dataVersions_data()
{
    QTest::addColumn<QStringList>("areas");
    QTest::addColumn<QString>("text");

    QTest::newRow("one area") << QStringList{"MAIN V1.50"} << "MAIN V1.50";
    QTest::newRow("records of one area, one version")
        << QStringList{"MAIN V1.50", "MAIN V1.50", "MAIN V1.50", "MAIN V1.50"} << "MAIN V1.50";
    // The order is that of the records, not of the alphabet: DICE stays behind MAIN.
    QTest::newRow("areas at different versions")
        << QStringList{"BOOT V1.00", "MAIN V1.50", "DICE V1.02"} << "BOOT V1.00, MAIN V1.50, DICE V1.02";
    // The name alone does not make a repeat. V1.51 gets its own entry, while the second V1.50 adds
    // nothing.
    QTest::newRow("one area at two versions")
        << QStringList{"MAIN V1.50", "MAIN V1.51", "MAIN V1.50"} << "MAIN V1.50, MAIN V1.51";
    // The repeats are not neighbours here. Comparing each record with just the one before it would
    // list four entries where two are expected.
    QTest::newRow("repeats kept in file order")
        << QStringList{"MAIN V1.50", "BOOT V1.00", "MAIN V1.50", "BOOT V1.00"} << "MAIN V1.50, BOOT V1.00";
    // The version alone does not make a repeat either; otherwise DICE would be lost.
    QTest::newRow("same version, other area")
        << QStringList{"MAIN V1.50", "DICE V1.50"} << "MAIN V1.50, DICE V1.50";
    QTest::newRow("no areas") << QStringList{} << QString();
}

void TestCliOptions::dataVersions()
{
    QFETCH(QStringList, areas);
    QFETCH(QString, text);

    // Needs a name of its own, since the pointers handed over are valid only while this object
    // lives.
    const Areas records(areas);
    QCOMPARE(CliOptions::dataVersions(records.records), text);
}

// Runs on a QCoreApplication, so the test needs no display. The include that follows brings in the
// meta-object code, required because the class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCliOptions)
#include "tst_clioptions.moc"
