// Refused steps and their repeat budgets: what is sent again, what the progress counts, when
// the update gives up, and an area written again after the window answers a refused checksum.
// Times are shortened.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

using vdev::DeviceCommand;
using vdev::Fault;

namespace {

// Counts what really went out to the device, repeats included, so a test can set it against the
// progress figures, which leave repeats out.
int dataBlocksSent(const QList<QByteArray>& messages)
{
    int n = 0;
    for (const QByteArray& message : messages)
        n += isDataBlock(message) ? 1 : 0;
    return n;
}

} // namespace

// Each test plants faults in a virtual device's settings, runs check and update through
// EngineUnderTest, then compares requests, reported outcomes and progress. Faults are numbered by
// request of one command, counting from 1 and including the repeats, so an expected figure has to
// be traced request by request.
class TestEngineRepeats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void repeatBudgets_data();
    void repeatBudgets();
    void blockFailingTwiceAdvancesProgressOnce();
    void repeatsCarryOverToNextSector();
    void areaStatusFailureResendsSectorWithoutProgress();
    void checksumRetryRestartsTheArea();

private:
    // Written once by initTestCase and only read afterwards. If writing fails, Qt Test runs none
    // of the test functions.
    SmallUpdateFiles files;
};

void TestEngineRepeats::initTestCase()
{
    quietDebugOutput();
    QVERIFY(files.write());
}

// A step may be sent three times in all: the first request and two repeats. With blocks refused
// from the second request on, two refusals give 8 + 2 = 10 requests and a complete update, while
// three end it at request 4. The int() casts are needed because a streamed value must have exactly
// the type of its column.
void TestEngineRepeats::repeatBudgets_data()
{
    QTest::addColumn<QString>("file"); // "one" or "two"
    QTest::addColumn<DeviceCommand>("command");
    QTest::addColumn<int>("occurrence");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("occurrence2"); // a second run of failures of the same command; 0 none
    QTest::addColumn<int>("count2");
    QTest::addColumn<int>("requested"); // requests of the command over the whole run
    QTest::addColumn<int>("failure");   // the reported failure; eCmd_None when the update completes

    // "one": MAIN, sectors of 4 blocks each. "two": MAIN and DICE, one sector each.
    QTest::newRow("block fails twice")
        << "one" << DeviceCommand::DataBlock << 2 << 2 << 0 << 0 << 10 << int(eCmd_None);
    QTest::newRow("block fails three times")
        << "one" << DeviceCommand::DataBlock << 2 << 3 << 0 << 0 << 4 << int(eCmd_UpdateDataTransmit);
    // Block 2 takes requests 2 to 4 and block 6 takes requests 8 to 10, which gives 8 + 4 = 12.
    // The repeats spent on a block in sector 0 are not held against a block in sector 1.
    QTest::newRow("blocks of two sectors fail twice each")
        << "one" << DeviceCommand::DataBlock << 2 << 2 << 8 << 2 << 12 << int(eCmd_None);
    QTest::newRow("area setting fails twice")
        << "one" << DeviceCommand::AreaSetting << 2 << 2 << 0 << 0 << 4 << int(eCmd_None);
    QTest::newRow("area setting fails three times")
        << "one" << DeviceCommand::AreaSetting << 1 << 3 << 0 << 0 << 3 << int(eCmd_UpdateAreaSetting);
    QTest::newRow("erase and update fails twice")
        << "one" << DeviceCommand::SectorEraseAndUpdate << 1 << 2 << 0 << 0 << 4 << int(eCmd_None);
    QTest::newRow("erase and update fails three times") << "one" << DeviceCommand::SectorEraseAndUpdate << 2
                                                        << 3 << 0 << 0 << 4 << int(eCmd_SectorEraseAndUpdate);
    // Three requests with two refused leave one accepted, so the run over both areas asks for a
    // single erase.
    QTest::newRow("erase fails twice")
        << "two" << DeviceCommand::SectorErase << 1 << 2 << 0 << 0 << 3 << int(eCmd_None);
    QTest::newRow("erase fails three times")
        << "two" << DeviceCommand::SectorErase << 1 << 3 << 0 << 0 << 3 << int(eCmd_SectorErase);
    QTest::newRow("update fails twice")
        << "two" << DeviceCommand::SectorUpdate << 1 << 2 << 0 << 0 << 3 << int(eCmd_None);
    QTest::newRow("update fails three times")
        << "two" << DeviceCommand::SectorUpdate << 1 << 3 << 0 << 0 << 3 << int(eCmd_SectorUpdate);
    // Requests 1 and 2 are refused for sector 0, request 3 is accepted and request 4 belongs to
    // sector 1.
    QTest::newRow("area status fails twice")
        << "one" << DeviceCommand::AreaStatus << 1 << 2 << 0 << 0 << 4 << int(eCmd_None);
    QTest::newRow("area status fails three times")
        << "one" << DeviceCommand::AreaStatus << 1 << 3 << 0 << 0 << 3 << int(eCmd_UpdateAreaStatus);
    // The area status budget is the whole update's: one failure in each sector and a second in
    // the last one exhaust it.
    QTest::newRow("area status budget spans sectors")
        << "one" << DeviceCommand::AreaStatus << 1 << 1 << 3 << 2 << 4 << int(eCmd_UpdateAreaStatus);
    QTest::newRow("metadata is not repeated")
        << "one" << DeviceCommand::MetaData << 1 << 1 << 0 << 0 << 1 << int(eCmd_MetaDataTransmit);
    QTest::newRow("compound metadata is not repeated") << "two" << DeviceCommand::CompoundMetaData << 1 << 1
                                                       << 0 << 0 << 1 << int(eCmd_CompoundMetaDataTransmit);
    // The engine does not send the checksum again by itself. A second attempt needs the run's
    // retryCommand, as in checksumRetryRestartsTheArea.
    QTest::newRow("checksum is not repeated")
        << "one" << DeviceCommand::ChecksumNotify << 1 << 1 << 0 << 0 << 1 << int(eCmd_ChecksumNotify);
    QTest::newRow("version in the check is not repeated")
        << "one" << DeviceCommand::VersionNumber << 1 << 1 << 0 << 0 << 1 << int(eCmd_VersionNumber);
}

// One body serves both endings: the request count is checked for every row, then the failure
// column decides whether a complete update or a reported failure is expected.
void TestEngineRepeats::repeatBudgets()
{
    QFETCH(QString, file);
    QFETCH(DeviceCommand, command);
    QFETCH(int, occurrence);
    QFETCH(int, count);
    QFETCH(int, occurrence2);
    QFETCH(int, count2);
    QFETCH(int, requested);
    QFETCH(int, failure);

    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, command, occurrence, count, 0});
    if (occurrence2 > 0)
        settings.faults.push_back({Fault::Kind::FailStatus, command, occurrence2, count2, 0});
    EngineUnderTest t(settings);

    // A true result does not mean that the update succeeded, since the rows that expect a failure
    // pass here too.
    QVERIFY(t.run.runAll(file == QLatin1String("one") ? files.oneArea : files.twoAreas));
    // Faults are planted by device command but requests are counted by the engine's command id. A
    // row for another command needs its pair here, because value() returns 0 for a missing key and
    // the count would be taken for the wrong id.
    static const QMap<DeviceCommand, int> commandIds{
        {DeviceCommand::DataBlock, eCmd_UpdateDataTransmit},
        {DeviceCommand::AreaSetting, eCmd_UpdateAreaSetting},
        {DeviceCommand::SectorEraseAndUpdate, eCmd_SectorEraseAndUpdate},
        {DeviceCommand::SectorErase, eCmd_SectorErase},
        {DeviceCommand::SectorUpdate, eCmd_SectorUpdate},
        {DeviceCommand::AreaStatus, eCmd_UpdateAreaStatus},
        {DeviceCommand::MetaData, eCmd_MetaDataTransmit},
        {DeviceCommand::CompoundMetaData, eCmd_CompoundMetaDataTransmit},
        {DeviceCommand::ChecksumNotify, eCmd_ChecksumNotify},
        {DeviceCommand::VersionNumber, eCmd_VersionNumber}};
    QCOMPARE(t.run.requests(commandIds.value(command)), requested);

    if (failure == eCmd_None) {
        QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
        // Refusals that a repeat made good are not reported as failures.
        QCOMPARE(t.run.failures(), 0);
        // Every block count must appear exactly once and in order, so a repeated block that
        // advanced the progress again would show here.
        QCOMPARE(t.run.progress, oneTo(t.engine.totalBlocks));
        const QString mismatch = t.selectedAreasMismatch();
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    } else {
        QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
        // The refusals before the last one stay unreported; only giving up produces a failure, and
        // it is the last outcome.
        QCOMPARE(t.run.failures(), 1);
        QCOMPARE(t.run.outcomes.last().error, true);
        QCOMPARE(t.run.outcomes.last().reqId, failure);
    }
}

// The third block is refused at data requests 3 and 4 and accepted at 5. That makes 10 blocks sent
// for 8 acknowledged, with the progress still running from 1 to 8.
void TestEngineRepeats::blockFailingTwiceAdvancesProgressOnce()
{
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::DataBlock, 3, 2, 0});
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
    QCOMPARE(t.run.progress, oneTo(8));
    QCOMPARE(t.run.blocksAcknowledged, 8);
    QCOMPARE(dataBlocksSent(tracedMessages(t.registration.device(), true)), 10);
    // The log numbers blocks from 0, so the third block is block=2. These counts depend on the
    // exact wording of the engine's log lines.
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_UpdateDataTransmit area=0 sector=0 block=2")),
             3);
    QCOMPARE(t.log.count(QStringLiteral("         --- NG")), 2);
}

void TestEngineRepeats::repeatsCarryOverToNextSector()
{
    // Sector 0's erase and update uses up both repeats; sector 1's setting then has none.
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::SectorEraseAndUpdate, 1, 2, 0});
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::AreaSetting, 2, 1, 0});
    EngineUnderTest t(settings);

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.failed, qPrintable(t.run.describe()));
    QCOMPARE(t.run.outcomes.last().reqId, int(eCmd_UpdateAreaSetting));
    // Two refused requests and the accepted third all belong to sector 0; sector 1 ends at its
    // setting and never gets this far.
    QCOMPARE(t.run.requests(eCmd_SectorEraseAndUpdate), 3);
    QCOMPARE(t.run.requests(eCmd_UpdateAreaSetting), 2);
    // Only the four blocks of sector 0 were counted before the update gave up.
    QCOMPARE(t.run.progress, oneTo(4));
}

// A refused area status sends the whole sector again, from its setting on. The hook copies the
// progress at the moment of the resend, because the final list alone could not show that sector 0
// had already been counted in full.
void TestEngineRepeats::areaStatusFailureResendsSectorWithoutProgress()
{
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::AreaStatus, 1, 1, 0});
    EngineUnderTest t(settings);
    QList<int> progressAtResend;
    int settings_ = 0;
    t.run.onRequest = [&](int cmd) {
        // The command is tested first, so the counter moves on setting requests only.
        if (cmd == eCmd_UpdateAreaSetting && ++settings_ == 2)
            progressAtResend = t.run.progress;
    };

    QVERIFY(t.run.runAll(files.oneArea));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
    QCOMPARE(progressAtResend, oneTo(4)); // the second setting request is the resend of sector 0
    QCOMPARE(t.run.progress, oneTo(8));   // the resent blocks did not count
    // Four blocks of sector 0, the same four again and four of sector 1: acknowledgements include
    // the resent blocks, unlike the progress.
    QCOMPARE(t.run.blocksAcknowledged, 12);
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_UpdateAreaSetting area=0 sector=0")), 2);
    QCOMPARE(t.log.count(QStringLiteral("---> request -- eCmd_UpdateAreaSetting area=0 sector=1")), 1);
    const QString mismatch = t.selectedAreasMismatch();
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

// Every sector of 1000 bytes makes 4 blocks, so BOOT holds blocks 1 to 8 and MAIN 9 to 12. The
// second checksum request is MAIN's, and its refusal is answered with one retry.
void TestEngineRepeats::checksumRetryRestartsTheArea()
{
    // Declared before the engine so that the directory, which is deleted by its destructor,
    // outlasts it.
    QTemporaryDir local;
    const QString path = writeUpdateFile(
        local.path(), {{"BOOT", "V1.50", {{0x50, patternData(1000, 11)}, {0x51, patternData(1000, 12)}}},
                       {"MAIN", "V1.50", {{0x52, patternData(1000, 13)}}}});
    vdev::DeviceSettings settings;
    settings.faults.push_back({Fault::Kind::FailStatus, DeviceCommand::ChecksumNotify, 2, 1, 0});
    EngineUnderTest t(settings);
    t.run.retryCommand = eCmd_ChecksumNotify;
    t.run.retriesLeft = 1;

    QVERIFY(t.run.runAll(path));
    QVERIFY2(t.run.finished, qPrintable(t.run.describe()));
    QCOMPARE(t.run.failures(eCmd_ChecksumNotify), 1);
    // The second area (blocks 9 to 12) is counted again from where it began.
    QCOMPARE(t.run.progress, oneTo(12) + (QList<int>{9, 10, 11, 12}));
    // A checksum success is reported once in the run, not once for each area.
    QCOMPARE(t.run.successes(eCmd_ChecksumNotify), 1);
    const QString mismatch = t.selectedAreasMismatch();
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_GUILESS_MAIN(TestEngineRepeats)
#include "tst_enginerepeats.moc"
