// A recording as the device's script: what it reads from both trace kinds (the device's own and
// the program's), when it comes and goes, and how it answers or reports a divergence.
#include "hexbytes.h"
#include "replayscript.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Renders an action as its kind, an @ and its delay, so that a table row can state a whole
// expected script as text. An output shows just its byte count: "out 3@2" is three bytes after 2
// ms, so two outputs of equal length and delay look the same here.
QString describe(const vdev::ReplayAction& action)
{
    QString kind;
    switch (action.kind) {
    case vdev::ReplayAction::Kind::Output:
        kind = QStringLiteral("out ") + QString::number(action.bytes.size());
        break;
    case vdev::ReplayAction::Kind::Detach:
        kind = QStringLiteral("detach");
        break;
    case vdev::ReplayAction::Kind::Attach:
        // The mode is spelled out when updateMode is set; a bare "attach" stands for an attach
        // without that flag.
        kind = action.updateMode ? QStringLiteral("attach update") : QStringLiteral("attach");
        break;
    }
    return kind + QLatin1Char('@') + QString::number(action.delayMs);
}

// "lead-in: a, b | line 3: c | line 5: -"
QString describe(const vdev::ReplayScript& script)
{
    QStringList parts;
    QStringList actions;
    for (const vdev::ReplayAction& action : script.leadIn())
        actions << describe(action);
    // An empty list is written as "-", so a part without actions keeps its place in the text
    // instead of vanishing.
    parts << QStringLiteral("lead-in: ") + (actions.isEmpty() ? QStringLiteral("-") : actions.join(", "));
    for (const vdev::ReplayStep& step : script.steps()) {
        actions.clear();
        for (const vdev::ReplayAction& action : step.actions)
            actions << describe(action);
        // The number is the step's line in the recording's text, with notes and blank lines
        // counted too.
        parts << QStringLiteral("line %1: ").arg(step.lineNumber) +
                     (actions.isEmpty() ? QStringLiteral("-") : actions.join(", "));
    }
    return parts.join(QStringLiteral(" | "));
}

// The two requests differ in the byte before F7 alone. play() builds its recording from these
// texts and play_data() sends the same ones, so the recorded and the sent side cannot drift apart.
const char kVersionRequest[] = "F0 43 30 3E 14 00 70 02 F7";
const char kModelRequest[] = "F0 43 30 3E 14 00 70 01 F7";

} // namespace

// Four table-driven tests, each fed by the _data method of its name. parse() and refused() hand
// text straight to ReplayScript::parse() and check the resulting steps or the start of the error.
// play() puts a parsed script into a ReplayPlayer and feeds it messages in order, while settings()
// takes the longer way through a settings text and a file on disk. The rows share no state: each
// builds its own script, player or folder.
class TestReplayScript : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void refused_data();
    void refused();
    void play_data();
    void play();
    void settings_data();
    void settings();
};

void TestReplayScript::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("attachedAtStart");
    QTest::addColumn<QString>("script");

    // Delays count from the host message that owns the step. The answer at 14 to the message at 12
    // gives @2; for the message at 20, the detach at 21, the attach at 71 and the bytes at 90 give
    // @1, @51 and @70. The attach at 0 yields no lead-in action, as the script already starts
    // attached.
    QTest::newRow("the device's own trace")
        << "0 # attach (normal mode)\n"
           "12 > F0 01 F7\n"
           "14 < F0 02 F7\n"
           "20 > F0 03 F7\n"
           "21 # detach\n"
           "71 # attach (update mode)\n"
           "90 < F0 04 F7\n"
        << true
        << "lead-in: - | line 2: out 3@2 | line 4: detach@1, attach update@51, "
           "out 3@70";
    // A failed search tells that the device was away by then, not when it left. The detach is
    // therefore set at the last sign of it, the message at 6, which gives @0. The attach is set at
    // the last miss, 2006, which gives @2000, and not at the hit at 3006. The outcome note adds no
    // action.
    QTest::newRow("the program's trace: gone right after its last sign, back right after the last miss")
        << "5 # port search: found\n"
           "6 > F0 01 F7\n"
           "1006 # port search: not found\n"
           "2006 # port search: not found\n"
           "3006 # port search: found\n"
           "3007 > F0 02 F7\n"
           "3010 < F0 03 F7\n"
           "3020 # outcome Completed\n"
        << true << "lead-in: - | line 2: detach@0, attach@2000 | line 6: out 3@3";
    // The first search misses, so the script starts detached, and with no host message before it
    // the attach goes into the lead-in. Its delay comes from the last miss at 3000, not from the
    // hit at 6000.
    QTest::newRow("not there at first, then plugged in") << "0 # port search: not found\n"
                                                            "3000 # port search: not found\n"
                                                            "6000 # port search: found\n"
                                                            "6001 > F0 01 F7\n"
                                                         << false << "lead-in: attach@3000 | line 4: -";
    // The time-out note gives no action, so the first request keeps an empty step and no detach is
    // made up for it. The answer at 5003 belongs to the second request at 5002, hence @1.
    QTest::newRow("silence and time-outs are the program's own")
        << "0 # port search: found\n"
           "1 > F0 01 F7\n"
           "5001 # timeout eCmd_VersionNumber\n"
           "5002 > F0 01 F7\n"
           "5003 < F0 05 F7\n"
        << true << "lead-in: - | line 2: - | line 4: out 3@1";
    QTest::newRow("a late answer belongs after the host message before it")
        << "0 > F0 01 F7\n"
           "100 > F0 01 F7\n"
           "150 < F0 05 F7\n"
           "151 < F0 06 F7\n"
        << true << "lead-in: - | line 1: - | line 2: out 3@50, out 3@51";
    QTest::newRow("the program's repeated model name requests are one request")
        << "0 > F0 43 30 3E 14 00 70 01 F7\n"
           "600 > F0 43 30 3E 14 00 70 01 F7\n"
           "650 < F0 01 F7\n"
           "660 > F0 43 30 3E 14 00 70 02 F7\n"
           "661 > F0 43 30 3E 14 00 70 02 F7\n"
        << true << "lead-in: - | line 1: out 3@650 | line 4: - | line 5: -";
    // Device bytes need not form a whole F0 to F7 message. Two loose bytes and a message without
    // its end each become an output of their own.
    QTest::newRow("stray bytes are sent as they were recorded")
        << "0 > F0 01 F7\n"
           "3 < 55 66\n"
           "4 < F0 02\n"
        << true << "lead-in: - | line 1: out 2@3, out 2@4";
    QTest::newRow("notes, blank lines and CRLF") << "# trimmed by hand: the first search\r\n"
                                                    "\r\n"
                                                    "7 > F0 01 F7\r\n"
                                                    "9 < F0 02 F7\r\n"
                                                 << true << "lead-in: - | line 3: out 3@2";
}

void TestReplayScript::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, attachedAtStart);
    QFETCH(QString, script);

    vdev::ReplayScript parsed;
    std::string error;
    QVERIFY2(vdev::ReplayScript::parse(text.toStdString(), &parsed, &error), error.c_str());
    QCOMPARE(parsed.attachedAtStart(), attachedAtStart);
    QCOMPARE(describe(parsed), script);
}

void TestReplayScript::refused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");

    QTest::newRow("no time") << "> F0 01 F7\n"
                             << "line 1: expected";
    QTest::newRow("unknown marker") << "0 > F0 01 F7\n5 ? F0\n"
                                    << "line 2: expected";
    // A single digit between spaces is refused and not read as 01.
    QTest::newRow("odd hex") << "0 > F0 1 F7\n"
                             << "line 1: bad hex bytes";
    QTest::newRow("not hex") << "0 > F0 GG F7\n"
                             << "line 1: bad hex bytes";
    // A marker with nothing behind it is an error of the same kind as unreadable hex, not an empty
    // message.
    QTest::newRow("no bytes") << "0 # attach\n4 <\n"
                              << "line 2: bad hex bytes";
}

void TestReplayScript::refused()
{
    QFETCH(QString, text);
    QFETCH(QString, error);

    vdev::ReplayScript parsed;
    std::string reason;
    QVERIFY(!vdev::ReplayScript::parse(text.toStdString(), &parsed, &reason));
    // Only the start is compared, so the reason may go on with details that the rows need not
    // repeat.
    QVERIFY2(QString::fromStdString(reason).startsWith(error), reason.c_str());
}

void TestReplayScript::play_data()
{
    QTest::addColumn<bool>("withoutDelays");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("answers"); // per message sent: its actions, or the divergence

    const QString model = QLatin1String(kModelRequest);
    const QString version = QLatin1String(kVersionRequest);
    // Against the recording in play(): the answer at 12 follows the request at 10, @2. The second
    // request has no answer, "-". The model request at 30 is answered at 35 and 39, @5 and @9.
    QTest::newRow("as recorded") << false << QStringList{version, version, model}
                                 << QStringList{"out 3@2", "-", "out 3@5, out 4@9"};
    // Dropping the delays sets them to 0 but keeps the order of the answers and the request they
    // belong to.
    QTest::newRow("without delays") << true << QStringList{version, version, model}
                                    << QStringList{"out 3@0", "-", "out 3@0, out 4@0"};
    QTest::newRow("a changed request")
        << false << QStringList{version, model, version}
        << QStringList{
               "out 3@2",
               "recording line 4: expected F0 43 30 3E 14 00 70 02 F7, got F0 43 30 3E 14 00 70 01 F7",
               "silent"};
    QTest::newRow("more than the recording has")
        << false << QStringList{version, version, model, version}
        << QStringList{"out 3@2", "-", "out 3@5, out 4@9",
                       "recording line 7: the recording ends; expected nothing more, got F0 43 30 3E 14 00 "
                       "70 02 F7"};
    // Repeats of the model request just matched are accepted with no actions although the
    // recording is used up, in keeping with the folding that parse() does.
    QTest::newRow("the model name poll's repeats get no answer")
        << false << QStringList{version, version, model, model, model}
        << QStringList{"out 3@2", "-", "out 3@5, out 4@9", "-", "-"};
    QTest::newRow("a repeated version request is more than the recording has")
        << false << QStringList{version, version, version}
        << QStringList{
               "out 3@2", "-",
               "recording line 5: expected F0 43 30 3E 14 00 70 01 F7, got F0 43 30 3E 14 00 70 02 F7"};
}

void TestReplayScript::play()
{
    QFETCH(bool, withoutDelays);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, answers);

    const std::string text = std::string("0 # port search: found\n"
                                         "10 > ") +
                             kVersionRequest +
                             "\n"
                             "12 < F0 02 F7\n"
                             "20 > " +
                             kVersionRequest +
                             "\n"
                             "30 > " +
                             kModelRequest +
                             "\n"
                             "35 < F0 01 F7\n"
                             "39 < F0 0A 00 F7\n";
    auto script = std::make_shared<vdev::ReplayScript>();
    std::string error;
    QVERIFY2(vdev::ReplayScript::parse(text, script.get(), &error), error.c_str());
    vdev::ReplayPlayer player(script, withoutDelays);
    // Checked before the loop, since a failed QCOMPARE leaves the method and so keeps
    // answers.at(i) in range.
    QCOMPARE(sent.size(), answers.size());
    for (int i = 0; i < sent.size(); ++i) {
        std::vector<vdev::ReplayAction> actions;
        std::string divergence;
        // The player keeps its place in the recording between calls, so the messages have to go to
        // the same player in order.
        const bool answered = player.receive(hexBytes(sent.at(i)), &actions, &divergence);
        QString got;
        if (answered) {
            QStringList parts;
            for (const vdev::ReplayAction& action : actions)
                parts << describe(action);
            got = parts.isEmpty() ? QStringLiteral("-") : parts.join(", ");
        } else {
            // A refusal without a text is what follows once the divergence has been reported.
            got = divergence.empty() ? QStringLiteral("silent") : QString::fromStdString(divergence);
        }
        QCOMPARE(got, answers.at(i));
        // Checked after each message, so the flag has to stay false up to the first divergence and
        // true from then on.
        QCOMPARE(player.diverged(), !answered);
    }
}

void TestReplayScript::settings_data()
{
    QTest::addColumn<QString>("recording"); // written to the file the settings name; null: no file
    QTest::addColumn<QString>("extra");     // more settings lines
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("withoutDelays");
    QTest::addColumn<QString>("error"); // the start of the reason

    const QString good = QStringLiteral("0 # port search: found\n1 > F0 01 F7\n");
    QTest::newRow("recorded delays") << good << QString() << true << false << QString();
    QTest::newRow("timing=fast drops them") << good << "timing=fast" << true << true << QString();
    QTest::newRow("realistic keeps them") << good << "timing=realistic" << true << false << QString();
    QTest::newRow("no such file") << QString() << QString() << false << false << "cannot read the recording";
    // The file can be read but its second line cannot be parsed, so the parser's own reason has to
    // come through loadReplay().
    QTest::newRow("a bad line") << "0 > F0 01 F7\n1 < XY\n"
                                << QString() << false << false << "line 2: bad hex";
}

void TestReplayScript::settings()
{
    QFETCH(QString, recording);
    QFETCH(QString, extra);
    QFETCH(bool, loaded);
    QFETCH(bool, withoutDelays);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("run.trace"));
    // A null text differs from an empty one: it leaves the path named in the settings with no file
    // behind it.
    if (!recording.isNull()) {
        // The QFile ends with this block, which flushes and closes it before loadReplay() reads
        // the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(recording.toLatin1());
    }
    vdev::DeviceSettings settings;
    std::string reason;
    // This has to succeed in every row, even with a missing or damaged recording; such faults are
    // to show up in loadReplay() below.
    QVERIFY2(vdev::DeviceSettings::parse(("replay=" + path + "\n" + extra).toStdString(), &settings, &reason),
             reason.c_str());
    QCOMPARE(settings.replayWithoutDelays, withoutDelays);
    QCOMPARE(settings.loadReplay(&reason), loaded);
    // The pointer is set exactly when the load worked, so a failed load leaves no half-read script
    // behind.
    QCOMPARE(settings.replay != nullptr, loaded);
    if (!loaded)
        QVERIFY2(QString::fromStdString(reason).contains(error), reason.c_str());
}

// Runs the slots under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestReplayScript)
#include "tst_replayscript.moc"
