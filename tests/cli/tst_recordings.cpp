// Recorded field traces as regression tests: every recording in tests/recordings is played back by
// the virtual device against the update flow, which must send exactly the recorded bytes, in the
// recorded order, and end the same way (how often the model name poll repeats its request is the
// host's own timing, not the recording's). Fresh recordings against the virtual device with faults must
// replay the same, and a changed request must be reported at its line.
//
// Adding a recording is one row in recordings_data. The update recordings here come from the rows of
// recordAndReplay_data: run this test with VQN_RECORDINGS_OUT set to a folder, and each recording
// made there is also copied into it under its name.
#include "journalsandbox.h"
#include "testtimings.h"
#include "tracerecorder.h"
#include "udfbuilder.h"
#include "udfmanifest.h"
#include "updateflow.h"
#include "virtualdevice.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

Q_DECLARE_METATYPE(vdev::DeviceSettings)

namespace {

const int kFinishWaitMs = TestTimings::hangBoundMs(120000); // a bound for a hung run, not a speed requirement
const QString kRecordings = QStringLiteral(VQN_RECORDINGS_DIR);
const QString kBuiltIn = QStringLiteral("built-in");
const QString kSmall = QStringLiteral("small"); // tests/recordings/small.manifest

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
}

// The host's messages of a trace, in order: the text after "<ms> > ".
QStringList hostMessages(const QStringList& lines)
{
    QStringList messages;
    for (const QString& line : lines) {
        const int marker = line.indexOf(QStringLiteral(" > "));
        if (marker > 0 && !line.startsWith(QLatin1Char('#')))
            messages << line.mid(marker + 3).trimmed();
    }
    return messages;
}

QStringList hostMessages(const std::vector<std::string>& trace)
{
    QStringList lines;
    for (const std::string& line : trace)
        lines << QString::fromStdString(line);
    return hostMessages(lines);
}

// The host's messages with each run of model name requests as one: the program repeats that request
// on its own poll timer until it has handled an answer, as often as its host's speed makes it. The
// replaying device holds the rest of the order and every byte.
QStringList withPollRunsAsOne(const QStringList& messages)
{
    static const QString modelNameRequest = QStringLiteral("F0 43 30 3E 14 00 70 01 F7");
    QStringList result;
    for (const QString& message : messages) {
        if (message != modelNameRequest || result.isEmpty() || result.last() != modelNameRequest)
            result << message;
    }
    return result;
}

struct Run
{
    std::optional<UpdateFlow::Outcome> outcome;
    QStringList deviceHostMessages; // what reached the device
    std::vector<std::string> violations;
};

// One run of the flow against a device made from the settings; records to tracePath when given.
Run runFlow(const vdev::DeviceSettings& settings, const QString& updateData, bool checkOnly,
            const QString& tracePath = QString())
{
    Run run;
    TraceRecorder recorder;
    if (!tracePath.isEmpty() && !recorder.open(tracePath, nullptr))
        return run;
    vdev::VirtualDriverRegistration registration(settings);
    {
        UpdateFlow flow(checkOnly ? UpdateFlow::Mode::CheckOnly : UpdateFlow::Mode::Update,
                        TestTimings::recording(), updateData);
        flow.setTraceRecorder(&recorder);
        QEventLoop loop;
        QObject::connect(&flow, &UpdateFlow::finished, &loop, [&](UpdateFlow::Outcome outcome) {
            run.outcome = outcome;
            loop.quit();
        });
        QTimer::singleShot(0, &flow, &UpdateFlow::start);
        QTimer::singleShot(kFinishWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    run.deviceHostMessages = hostMessages(registration.device().trace());
    run.violations = registration.device().violations();
    return run;
}

vdev::DeviceSettings replaying(const QString& recording, bool withoutDelays)
{
    vdev::DeviceSettings settings;
    settings.replayPath = recording.toStdString();
    settings.replayWithoutDelays = withoutDelays;
    std::string error;
    if (!settings.loadReplay(&error))
        qWarning("recording not loaded: %s", error.c_str());
    return settings;
}

vdev::DeviceSettings withFaults(const std::string& faults, bool refuseReattach = false)
{
    vdev::DeviceSettings settings;
    std::string error;
    if (!vdev::DeviceSettings::parse("faults=" + faults, &settings, &error))
        qWarning("bad faults: %s", error.c_str());
    settings.refuseReattach = refuseReattach;
    return settings;
}

QString joined(const std::vector<std::string>& lines)
{
    QStringList all;
    for (const std::string& line : lines)
        all << QString::fromStdString(line);
    return all.join(QLatin1Char('\n'));
}

} // namespace

class TestRecordings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordings_data();
    void recordings();
    void recordAndReplay_data();
    void recordAndReplay();
    void changedRequestReported_data();
    void changedRequestReported();

private:
    QString updateDataPath(const QString& name) const;

    QTemporaryDir dir;
    QString smallUpdateData;
    std::unique_ptr<JournalSandbox> journal; // each case with a journal of its own
};

void TestRecordings::init()
{
    journal = std::make_unique<JournalSandbox>();
    QVERIFY(journal->isValid());
}

void TestRecordings::cleanup()
{
    journal.reset();
}

void TestRecordings::initTestCase()
{
    // The engine's log of every block would drown the test's own report.
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    QVERIFY(dir.isValid());
    UdfBuilder builder;
    QString error;
    QVERIFY2(
        UdfManifest::read(QDir(kRecordings).filePath(QStringLiteral("small.manifest")), &builder, &error),
        qPrintable(error));
    smallUpdateData = dir.filePath(QStringLiteral("small.udf"));
    QVERIFY2(builder.writeFile(smallUpdateData, &error), qPrintable(error));
}

QString TestRecordings::updateDataPath(const QString& name) const
{
    return name == kSmall ? smallUpdateData : UpdateFlow::kUpdateDataPath;
}

void TestRecordings::recordings_data()
{
    QTest::addColumn<QString>("recording");  // in tests/recordings
    QTest::addColumn<QString>("updateData"); // built-in or small
    QTest::addColumn<bool>("checkOnly");
    QTest::addColumn<bool>("withoutDelays");
    QTest::addColumn<UpdateFlow::Outcome>("outcome");

    using O = UpdateFlow::Outcome;
    QTest::newRow("check finds an update")
        << "check-update-available.trace" << kBuiltIn << true << false << O::UpdateAvailable;
    QTest::newRow("check: version answer lost")
        << "check-version-lost.trace" << kBuiltIn << true << false << O::UpdateFailed;
    QTest::newRow("check: device not plugged in")
        << "check-not-found.trace" << kBuiltIn << true << true << O::DeviceNotFound;
    QTest::newRow("full update") << "update.trace" << kSmall << false << false << O::Completed;
    QTest::newRow("full update, without delays") << "update.trace" << kSmall << false << true << O::Completed;
    QTest::newRow("refused block sent again")
        << "update-block-refused-twice.trace" << kSmall << false << false << O::Completed;
    QTest::newRow("block refused three times")
        << "update-block-refused-three-times.trace" << kSmall << false << true << O::UpdateFailed;
    QTest::newRow("lost answer") << "update-answer-lost.trace" << kSmall << false << false << O::Completed;
    QTest::newRow("slow, stray and doubled answers")
        << "update-slow-stray-doubled.trace" << kSmall << false << false << O::Completed;
    QTest::newRow("lost in the reboot into update mode")
        << "update-mode-entry-lost.trace" << kSmall << false << false << O::UpdateFailed;
    QTest::newRow("failed restart") << "update-restart-failed.trace" << kSmall << false << true
                                    << O::UpdateFailed;
}

void TestRecordings::recordings()
{
    QFETCH(QString, recording);
    QFETCH(QString, updateData);
    QFETCH(bool, checkOnly);
    QFETCH(bool, withoutDelays);
    QFETCH(UpdateFlow::Outcome, outcome);

    const QString path = QDir(kRecordings).filePath(recording);
    const QStringList recorded = hostMessages(readLines(path));
    const Run run = runFlow(replaying(path, withoutDelays), updateDataPath(updateData), checkOnly);
    QVERIFY2(run.violations.empty(), qPrintable(joined(run.violations)));
    QVERIFY(run.outcome.has_value());
    QCOMPARE(*run.outcome, outcome);
    QCOMPARE(withPollRunsAsOne(run.deviceHostMessages), withPollRunsAsOne(recorded));
}

void TestRecordings::recordAndReplay_data()
{
    QTest::addColumn<vdev::DeviceSettings>("device");
    QTest::addColumn<QString>("updateData");
    QTest::addColumn<bool>("checkOnly");
    QTest::addColumn<UpdateFlow::Outcome>("outcome");
    QTest::addColumn<QString>("keepAs"); // the name under VQN_RECORDINGS_OUT

    using O = UpdateFlow::Outcome;
    vdev::DeviceSettings unplugged;
    unplugged.attachedAtStart = false;
    // The check recordings in tests/recordings were made with vqn-update --check --trace itself.
    QTest::newRow("check") << vdev::DeviceSettings() << kBuiltIn << true << O::UpdateAvailable << QString();
    QTest::newRow("check: version answer lost")
        << withFaults("noreply:VersionNumber") << kBuiltIn << true << O::UpdateFailed << QString();
    QTest::newRow("check: not plugged in") << unplugged << kBuiltIn << true << O::DeviceNotFound << QString();
    QTest::newRow("update") << vdev::DeviceSettings() << kSmall << false << O::Completed << "update.trace";
    QTest::newRow("block refused twice") << withFaults("fail:DataBlock@2*2") << kSmall << false
                                         << O::Completed << "update-block-refused-twice.trace";
    QTest::newRow("block refused three times") << withFaults("fail:DataBlock@4*3") << kSmall << false
                                               << O::UpdateFailed << "update-block-refused-three-times.trace";
    QTest::newRow("answer lost") << withFaults("noreply:DataBlock@3,noreply:AreaSetting@2") << kSmall << false
                                 << O::Completed << "update-answer-lost.trace";
    QTest::newRow("slow, stray and doubled answers")
        << withFaults("delay:DataBlock@2+300,stray:DataBlock@4,duplicate:AreaSetting@1,truncate:DataBlock@5")
        << kSmall << false << O::Completed << "update-slow-stray-doubled.trace";
    QTest::newRow("a slow model name answer: the poll asks again")
        << withFaults("delay:ModelName@1+1500") << kSmall << false << O::Completed << QString();
    QTest::newRow("update mode: the device never comes back")
        << withFaults("", true) << kSmall << false << O::UpdateFailed << "update-mode-entry-lost.trace";
    QTest::newRow("restart: the device never comes back") << withFaults("unplug:Restart") << kSmall << false
                                                          << O::UpdateFailed << "update-restart-failed.trace";
    QTest::newRow("whole built-in update with faults")
        << withFaults("fail:DataBlock@3*2,noreply:DataBlock@700,stray:SectorEraseAndUpdate@2") << kBuiltIn
        << false << O::Completed << QString();
}

void TestRecordings::recordAndReplay()
{
    QFETCH(vdev::DeviceSettings, device);
    QFETCH(QString, updateData);
    QFETCH(bool, checkOnly);
    QFETCH(UpdateFlow::Outcome, outcome);
    QFETCH(QString, keepAs);

    const QString tracePath = dir.filePath(QStringLiteral("recorded.trace"));
    const Run recorded = runFlow(device, updateDataPath(updateData), checkOnly, tracePath);
    QVERIFY(recorded.outcome.has_value());
    QCOMPARE(*recorded.outcome, outcome);
    const QStringList lines = readLines(tracePath);
    // The recorder saw what reached the device, and the outcome as its last line.
    QCOMPARE(hostMessages(lines), recorded.deviceHostMessages);
    QVERIFY2(lines.size() >= 2 && lines.at(lines.size() - 2).contains(QStringLiteral(" # outcome ")),
             qPrintable(lines.mid(lines.size() - 3).join(QLatin1Char('\n'))));

    const Run replayed = runFlow(replaying(tracePath, false), updateDataPath(updateData), checkOnly);
    QVERIFY2(replayed.violations.empty(), qPrintable(joined(replayed.violations)));
    QVERIFY(replayed.outcome.has_value());
    QCOMPARE(*replayed.outcome, outcome);
    QCOMPARE(withPollRunsAsOne(replayed.deviceHostMessages), withPollRunsAsOne(hostMessages(lines)));

    const QByteArray keepIn = qgetenv("VQN_RECORDINGS_OUT");
    if (!keepIn.isEmpty() && !keepAs.isEmpty()) {
        const QString kept = QDir(QString::fromLocal8Bit(keepIn)).filePath(keepAs);
        QFile::remove(kept);
        QVERIFY(QFile::copy(tracePath, kept));
    }
}

void TestRecordings::changedRequestReported_data()
{
    QTest::addColumn<QString>("recording");
    QTest::addColumn<QString>("updateData");
    QTest::addColumn<int>("hostMessage"); // which host message of the recording is changed, from 0

    QTest::newRow("the version request") << "check-update-available.trace" << kBuiltIn << 0;
    QTest::newRow("the version request in update mode") << "update.trace" << kSmall << 3;
    QTest::newRow("the metadata") << "update.trace" << kSmall << 4;
    QTest::newRow("a data block") << "update.trace" << kSmall << 6;
}

void TestRecordings::changedRequestReported()
{
    QFETCH(QString, recording);
    QFETCH(QString, updateData);
    QFETCH(int, hostMessage);

    QStringList lines = readLines(QDir(kRecordings).filePath(recording));
    int changedLine = -1;
    for (int i = 0, seen = 0; i < lines.size() && changedLine < 0; ++i) {
        if (lines.at(i).contains(QStringLiteral(" > ")) && seen++ == hostMessage)
            changedLine = i;
    }
    QVERIFY(changedLine >= 0);
    // One byte before the F7 changed, as a slip in the program would.
    const QString original = lines.at(changedLine);
    const int marker = original.indexOf(QStringLiteral(" > "));
    QString changed = original;
    const int lastByte = changed.size() - 5; // "... XX F7"
    // 7F names no request of the protocol, so the changed line cannot turn into another request
    // (a version request changed into a model name request would read as the poll asking again).
    changed.replace(lastByte, 2, changed.mid(lastByte, 2) == QLatin1String("7F") ? "7E" : "7F");
    lines[changedLine] = changed;
    const QString path = dir.filePath(QStringLiteral("changed.trace"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    file.write(lines.join(QLatin1Char('\n')).toLatin1());
    file.close();

    const Run run = runFlow(replaying(path, true), updateDataPath(updateData), recording.startsWith("check"));
    const QString expected = QStringLiteral("replay: recording line %1: expected %2, got %3")
                                 .arg(changedLine + 1)
                                 .arg(changed.mid(marker + 3), original.mid(marker + 3));
    QCOMPARE(joined(run.violations), expected);
    // Everything up to the changed request reached the device as recorded, then the program's own.
    const QStringList recordedHost = hostMessages(readLines(QDir(kRecordings).filePath(recording)));
    QCOMPARE(withPollRunsAsOne(run.deviceHostMessages).mid(0, hostMessage + 1),
             withPollRunsAsOne(recordedHost).mid(0, hostMessage + 1));
    QVERIFY(run.outcome.has_value());
    QVERIFY(UpdateFlow::isFailure(*run.outcome));
}

QTEST_GUILESS_MAIN(TestRecordings)
#include "tst_recordings.moc"
