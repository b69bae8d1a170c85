// No stall, as a property: whatever the device does wrong, every update reaches an outcome
// (completed, or a failure report) within a bound computed from the timing table for the steps
// of the update, and a completed update left the update data in the device's flash.
// Each seed draws a random fault plan over every command; a failing seed is named in its row
// ("seed N") and can be replayed alone: tst_enginenostall "faultPlans:seed N".
// VQN_FAULT_SEEDS sets how many seeds run (the sanitizer builds run fewer).
#include "commandmanager.h"
#include "enginefixture.h"
#include "testtimings.h"
#include "virtualdevice.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <random>

namespace {

constexpr int kDefaultSeeds = 300;
constexpr int kStepAttempts = 3; // the first sending and two repeats
constexpr int kAreaStatusRepeats = 2;

// Short enough for hundreds of runs; the pause before each reply stays as the program keeps it.
EngineTiming sweepTiming()
{
    return TestTimings::sweep();
}

int seedCount()
{
    bool ok = false;
    const int seeds = qEnvironmentVariableIntValue("VQN_FAULT_SEEDS", &ok);
    return ok && seeds > 0 ? seeds : kDefaultSeeds;
}

const char* const kFaultKinds[] = {"fail",     "noreply", "delay", "duplicate",
                                   "truncate", "corrupt", "stray", "unplug"};
struct CommandSpan
{
    const char* name;
    int occurrences; // how often the device sees it in one run of the fixture's update
};
const CommandSpan kCommands[] = {
    {"ModelName", 3},      {"VersionNumber", 3},        {"UpdateModeEntry", 1}, {"Restart", 1},
    {"MetaData", 2},       {"CompoundMetaData", 1},     {"AreaSetting", 2},     {"DataBlock", 5},
    {"AreaStatus", 2},     {"SectorEraseAndUpdate", 1}, {"SectorErase", 1},     {"SectorUpdate", 1},
    {"ChecksumNotify", 2},
};

// One to three faults, each on a random occurrence of a random command.
QString randomFaultPlan(unsigned seed, int* delaysMs)
{
    std::mt19937 random(seed);
    auto pick = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    QStringList faults;
    *delaysMs = 0;
    const int count = pick(1, 3);
    for (int i = 0; i < count; ++i) {
        const QString kind = QLatin1String(kFaultKinds[pick(0, std::size(kFaultKinds) - 1)]);
        const CommandSpan& command = kCommands[pick(0, std::size(kCommands) - 1)];
        const int repeats = pick(1, 3);
        QString fault = QStringLiteral("%1:%2@%3*%4")
                            .arg(kind, QLatin1String(command.name))
                            .arg(pick(1, command.occurrences))
                            .arg(repeats);
        if (kind == QLatin1String("delay")) {
            const int delayMs = pick(1, 2 * sweepTiming().commandTimeOutMs);
            fault += QStringLiteral("+%1").arg(delayMs);
            *delaysMs += delayMs * repeats;
        }
        faults << fault;
    }
    return faults.join(QLatin1Char(','));
}

// The longest a whole run may take if every step uses its every repeat and time-out: the
// check, the entry into update mode, every area and sector as the update data has them, the
// repeats after failed area statuses, and the restart.
int runBoundMs(const EngineTiming& t, const UpdateFile& file, int faultDelaysMs)
{
    const int portSearchMs = t.portSearchPollMs * t.portSearchAttempts;
    int bound = t.commandTimeOutMs; // the check's version request
    bound += portSearchMs + std::max(t.modelNamePollMs * t.modelNameRequests, t.updateModeEntryTimeOutMs);
    bound += t.commandTimeOutMs; // version request in update mode
    bound += t.commandTimeOutMs; // compound metadata
    int longestSectorMs = 0;
    int messages = 0;
    for (const UFAreaData* area : file.fileData.areas) {
        bound += t.commandTimeOutMs + t.checksumTimeOutMs;
        const bool separateErase = area->areaName.compare(QLatin1String("dice"), Qt::CaseInsensitive) == 0;
        for (const UFSector* sector : area->sectors) {
            const int writeMs = kStepAttempts * (sector->eraseTime + sector->updateTime) * t.sectorTimeUnitMs;
            const int sectorMs = kStepAttempts * t.commandTimeOutMs * (1 + sector->blockCount) +
                                 t.areaStatusTimeOutMs + writeMs * (separateErase ? 2 : 1);
            bound += sectorMs;
            longestSectorMs = std::max(longestSectorMs, sectorMs);
            messages += kStepAttempts * (3 + sector->blockCount);
        }
    }
    bound += kAreaStatusRepeats * longestSectorMs;
    bound += t.restartDelayMs + portSearchMs + t.commandTimeOutMs;
    // Work on either side of the wire: the pause before each reply, the device's two reboots
    // and the delays of the fault plan, with room for a slow (sanitized) build.
    constexpr int kDeviceRebootsMs = 2 * 50;
    constexpr int kPerMessageMs = 30;
    constexpr int kSlackMs = 3000;
    bound += messages * (t.replyPauseMs + kPerMessageMs) + kDeviceRebootsMs + faultDelaysMs;
    return bound + bound / 4 + kSlackMs;
}

} // namespace

class TestEngineNoStall : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faultPlans_data();
    void faultPlans();

private:
    QTemporaryDir directory;
    QString updateFile; // MAIN: one sector of three blocks; DICE (separate erase): one of two
};

void TestEngineNoStall::initTestCase()
{
    quietDebugOutput();
    QVERIFY(directory.isValid());
    updateFile = writeUpdateFile(directory.path(), {{"MAIN", "V1.50", {{0x10, patternData(600, 1)}}},
                                                    {"DICE", "V1.60", {{0x20, patternData(300, 2)}}}});
    QVERIFY(!updateFile.isEmpty());
}

void TestEngineNoStall::faultPlans_data()
{
    QTest::addColumn<unsigned>("seed");
    const int seeds = seedCount();
    for (int seed = 1; seed <= seeds; ++seed)
        QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << unsigned(seed);
}

void TestEngineNoStall::faultPlans()
{
    QFETCH(unsigned, seed);
    int faultDelaysMs = 0;
    const QString faults = randomFaultPlan(seed, &faultDelaysMs);

    vdev::DeviceSettings settings;
    settings.seed = seed; // the driver's chunk cuts vary with the seed too
    std::string error;
    QVERIFY2(vdev::DeviceSettings::parse("faults=" + faults.toStdString(), &settings, &error), error.c_str());
    vdev::VirtualDriverRegistration registration(settings);
    const EngineTiming timing = sweepTiming();
    CommandManager engine(nullptr, timing);
    EngineRun run(&engine);
    QVERIFY(engine.loadUpdateData(updateFile));
    const int boundMs = runBoundMs(timing, engine.updateFile, faultDelaysMs);

    QElapsedTimer elapsed;
    elapsed.start();
    engine.startTask(eTask_Check);
    const bool over = run.waitUntilOver(boundMs);
    const QString context = QStringLiteral("faults=%1; bound %2 ms, %3 ms elapsed; outcomes %4")
                                .arg(faults)
                                .arg(boundMs)
                                .arg(elapsed.elapsed())
                                .arg(run.describe());
    QVERIFY2(over, qPrintable("no outcome within the bound: " + context));
    QVERIFY2(run.finished != run.failed, qPrintable(context));
    if (run.finished) {
        const QString mismatch = flashMismatch(registration.device(), engine.updateFile);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch + "; " + context));
        QVERIFY2(engine.deviceRunsUpdateData(), qPrintable(context));
    }
}

QTEST_GUILESS_MAIN(TestEngineNoStall)
#include "tst_enginenostall.moc"
