/*
 * Takes a CommandManager through a complete update against a virtual device and collects what a
 * test needs to judge the result. EngineRun listens to the engine's signals and answers each
 * outcome with the next task: check, then update, then restart. It leaves its wait loop once the
 * run has finished, failed or found nothing to update. The free functions build update files with
 * repeatable contents, pick messages out of the device's trace and compare the device's flash with
 * the sectors of the file.
 */
#include "enginefixture.h"
#include "testtimings.h"

#include "udfbuilder.h"

#include <QDir>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

// Only the start of a message, meant for prefix tests. The two requests below are whole messages
// up to their F7.
const QByteArray kBulkDumpStart = QByteArray::fromHex("F043003E");
const QByteArray kModelNameRequest = QByteArray::fromHex("F043303E14007001F7");
const QByteArray kVersionRequest = QByteArray::fromHex("F043303E14007002F7");

namespace {
QtMessageHandler testHandler = nullptr; // set once, before any worker thread runs

void dropDebugLines(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtDebugMsg && testHandler != nullptr)
        testHandler(type, context, message);
}
} // namespace

void quietDebugOutput()
{
    // Installs only once. A second installation would return dropDebugLines itself as the previous
    // handler, and it would then call itself without end.
    if (testHandler == nullptr)
        testHandler = qInstallMessageHandler(&dropDebugLines);
}

EngineTiming testTiming()
{
    return TestTimings::engine();
}

EngineRun::EngineRun(CommandManager* engine) : engine(engine)
{
    connect(engine, &CommandManager::commandRequest, this, [this](int cmdId) {
        requested.append(cmdId);
        if (onRequest)
            onRequest(cmdId);
    });
    connect(engine, &CommandManager::progressValueChanged, this,
            [this](int value) { progress.append(value); });
    connect(engine, &CommandManager::updateDataTransmitted, this,
            [this](int, int, int) { ++blocksAcknowledged; });
    // The outcome is stored before it is handled, because handling may start the next task. The
    // loop is left only afterwards, when the three flags are up to date.
    connect(engine, &CommandManager::commandDone, this, [this](bool error, int reqId, int* result) {
        outcomes.append({error, reqId});
        handleOutcome(error, reqId, result);
        if (waitLoop != nullptr && (finished || failed || upToDate))
            waitLoop->quit();
    });
}

void EngineRun::handleOutcome(bool error, int reqId, int* result)
{
    if (error) {
        // Writing 1 through result answers the engine while its signal is still running, and the
        // run goes on. With retriesLeft at 2, the first two errors of retryCommand are answered
        // this way and the third fails the run. An error without a result pointer fails it at
        // once.
        if (reqId == retryCommand && retriesLeft > 0 && result != nullptr) {
            --retriesLeft;
            *result = 1;
            return;
        }
        failed = true;
        return;
    }
    // Without proceed, successes are only recorded and no next task is started; errors have
    // already been dealt with above.
    if (!proceed)
        return;
    // The version reply comes in the check and again after the restart, so the engine's task has
    // to tell the two apart. Areas must be selected before asking whether any is left to update.
    if (reqId == eCmd_VersionNumber && engine->task == eTask_Check) {
        engine->selectAreasByVersion();
        if (!engine->hasAreaToUpdate()) {
            upToDate = true;
            return;
        }
        // The window starts the update from its own event, not inside this signal.
        QTimer::singleShot(0, engine, [this] { engine->startTask(eTask_Update); });
    } else if (reqId == eCmd_ChecksumNotify) {
        engine->startTask(eTask_Restart);
    } else if (reqId == eCmd_VersionNumber && engine->task == eTask_Restart) {
        // A version reply after the restart shows that the device answers again, which is the last
        // step of a run.
        finished = true;
    }
}

// True means only that the run came to an end, a failed or needless update included; the caller
// has to look at the flags. False means that the file didn't load, in which case nothing was
// started, or that time ran out.
bool EngineRun::runAll(const QString& path, int timeoutMs)
{
    if (!engine->loadUpdateData(path))
        return false;
    engine->startTask(eTask_Check);
    return waitUntilOver(timeoutMs);
}

// Returns at once if the run is already over: no later signal might come to leave the loop, and
// the wait would last until the limit. False means the limit passed with none of the three flags
// set.
bool EngineRun::waitUntilOver(int timeoutMs)
{
    // A plain event loop: QTest::qWaitFor sleeps between its rounds, which would add its own
    // delay to every reply.
    if (finished || failed || upToDate)
        return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(TestTimings::hangBoundMs(timeoutMs));
    // Set only while the loop runs. The loop is a local object, so an outcome that arrives later
    // must not find a pointer to it.
    waitLoop = &loop;
    loop.exec();
    waitLoop = nullptr;
    return finished || failed || upToDate;
}

// Gives the outcomes in order as one line for failure messages, in the form "ok:1 error:2".
QString EngineRun::describe() const
{
    QStringList parts;
    for (const Outcome& outcome : outcomes)
        parts.append(QStringLiteral("%1:%2").arg(outcome.error ? "error" : "ok").arg(outcome.reqId));
    return parts.join(QLatin1Char(' '));
}

// Counts errors that were answered with a retry as well, since each outcome is stored before it is
// handled.
int EngineRun::failures() const
{
    int n = 0;
    for (const Outcome& outcome : outcomes)
        n += outcome.error ? 1 : 0;
    return n;
}

int EngineRun::failures(int reqId) const
{
    int n = 0;
    for (const Outcome& outcome : outcomes)
        n += outcome.error && outcome.reqId == reqId ? 1 : 0;
    return n;
}

int EngineRun::successes(int reqId) const
{
    int n = 0;
    for (const Outcome& outcome : outcomes)
        n += !outcome.error && outcome.reqId == reqId ? 1 : 0;
    return n;
}

int EngineRun::requests(int cmdId) const
{
    return static_cast<int>(requested.count(cmdId));
}

EngineUnderTest::EngineUnderTest(const vdev::DeviceSettings& settings, const EngineTiming& timing)
    : registration(settings), engine(nullptr, timing), run(&engine)
{
}

QString EngineUnderTest::selectedAreasMismatch()
{
    return flashMismatch(registration.device(), engine.updateFile, FlashCheck::SelectedAreas);
}

QString writeUpdateFile(const QString& directory, const std::vector<AreaShape>& areas)
{
    UdfBuilder builder;
    for (const AreaShape& shape : areas) {
        // The reference is used only within this round, before the next addArea call.
        UdfAreaSpec& area = builder.addArea(shape.name, shape.version);
        for (const SectorShape& sector : shape.sectors) {
            UdfSectorSpec sectorEntry;
            sectorEntry.sectorNumber = sector.sectorNumber;
            sectorEntry.data = sector.data;
            area.sectors.push_back(sectorEntry);
        }
    }
    // Counts on across all calls in the process, so several files in one folder get different
    // names: update1.udf, update2.udf and so on.
    static int serial = 0;
    const QString path = QDir(directory).filePath(QStringLiteral("update%1.udf").arg(++serial));
    QString error;
    if (!builder.writeFile(path, &error)) {
        qWarning("update file not built: %s", qPrintable(error));
        return QString();
    }
    return path;
}

// The same length and seed give the same bytes on every run, so expected data needs no storing. A
// shorter result is the beginning of a longer one with the same seed.
QByteArray patternData(int length, int seed)
{
    QByteArray data(length, '\0');
    quint32 state = 2166136261u ^ static_cast<quint32>(seed);
    for (int i = 0; i < length; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, so the sequence doesn't depend on
        // the platform. The byte is taken from the top of the state.
        state = state * 16777619u + 0x9E3779B9u;
        data[i] = static_cast<char>(state >> 24);
    }
    return data;
}

// Picks one direction out of the device's trace, in trace order. The hex text after the marker
// becomes the message; entries without the marker, those of the other direction among them, are
// skipped.
QList<QByteArray> tracedMessages(const vdev::VirtualDevice& device, bool fromHost)
{
    QList<QByteArray> messages;
    const QString marker = fromHost ? QStringLiteral(" > ") : QStringLiteral(" < ");
    for (const std::string& entry : device.trace()) {
        const QString line = QString::fromStdString(entry);
        const int at = static_cast<int>(line.indexOf(marker));
        if (at < 0)
            continue;
        QString hex = line.mid(at + marker.size());
        hex.remove(QLatin1Char(' '));
        messages.append(QByteArray::fromHex(hex.toLatin1()));
    }
    return messages;
}

// Describes the first difference found, or returns an empty string if there is none. It goes
// through the sectors of the file only, so a sector that was written but isn't in the file goes
// unnoticed.
QString flashMismatch(const vdev::VirtualDevice& device, const UpdateFile& file, FlashCheck areas)
{
    const std::map<int, vdev::Bytes> flash = device.flash();
    for (const UFAreaData* area : file.fileData.areas) {
        if (areas == FlashCheck::SelectedAreas && !area->selected)
            continue;
        for (const UFSector* sector : area->sectors) {
            const auto written = flash.find(sector->sectorNumber);
            if (written == flash.end())
                return QStringLiteral("sector %1 of %2 not written")
                    .arg(sector->sectorNumber)
                    .arg(area->areaName);
            if (written->second != vdev::Bytes(sector->data.begin(), sector->data.end()))
                return QStringLiteral("sector %1 of %2 differs")
                    .arg(sector->sectorNumber)
                    .arg(area->areaName);
        }
    }
    return QString();
}

int countMessages(const QList<QByteArray>& messages, const QByteArray& prefix)
{
    int n = 0;
    for (const QByteArray& message : messages)
        n += message.startsWith(prefix) ? 1 : 0;
    return n;
}

// The size is tested before the tenth byte is read, so a shorter message gives false instead of an
// access past its end.
bool isDataBlock(const QByteArray& message)
{
    return message.startsWith(kBulkDumpStart) && message.size() > 9 &&
           static_cast<quint8>(message[9]) == 0x05;
}

bool SmallUpdateFiles::write()
{
    if (!directory.isValid())
        return false;
    // Each sector gets its own seed, so data that lands in the wrong sector shows up as a
    // difference.
    twoAreas = writeUpdateFile(directory.path(), {{"MAIN", "V1.50", {{0x10, patternData(1000, 1)}}},
                                                  {"DICE", "V1.60", {{0x20, patternData(700, 2)}}}});
    oneArea = writeUpdateFile(
        directory.path(), {{"MAIN", "V1.50", {{0x30, patternData(1000, 3)}, {0x31, patternData(1024, 4)}}}});
    // writeUpdateFile returns an empty path on failure, so both paths must be filled before a test
    // may use them.
    return !twoAreas.isEmpty() && !oneArea.isEmpty();
}
