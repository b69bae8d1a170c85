// Shared fixture of the engine tests: short times, a capture of the debug output, a recorder
// of the engine's signals that plays the window's part of the procedure, update files built to
// measure, and readers of what reached the device.
#pragma once

#include "commandmanager.h"
#include "logcapture.h"
#include "progressvalues.h"
#include "virtualdevice.h"

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

// Device commands and fault kinds as columns of the test tables.
Q_DECLARE_METATYPE(vdev::DeviceCommand)
Q_DECLARE_METATYPE(vdev::Fault::Kind)

// Polls and time-outs shortened so that every path runs in well under a second; the reply
// pause is dropped.
EngineTiming testTiming();

// Drops the engine's debug lines (thousands per update) and passes on everything else.
void quietDebugOutput();

// Records the engine's signals in order and, like the window, moves from the check to the
// update and from the update to the restart.
class EngineRun : public QObject
{
    Q_OBJECT

public:
    struct Outcome
    {
        bool error;
        int reqId;
    };

    explicit EngineRun(CommandManager* engine);

    // Loads the file, starts the check and waits until the run has finished or failed.
    bool runAll(const QString& path, int timeoutMs = 60000);
    bool waitUntilOver(int timeoutMs = 60000);

    // "error:reqId" for every outcome so far, for failure messages.
    QString describe() const;
    int failures() const; // of every command
    int failures(int reqId) const;
    int successes(int reqId) const;
    int requests(int cmdId) const;

    CommandManager* engine;
    QList<Outcome> outcomes;
    QList<int> requested;
    QList<int> progress;
    int blocksAcknowledged = 0;
    bool proceed = true;   // start the update after the check, the restart after the update
    bool finished = false; // versions read after the restart
    bool failed = false;
    bool upToDate = false;        // the check found nothing to update
    int retryCommand = eCmd_None; // failures of this command are answered with *result = 1
    int retriesLeft = 0;
    std::function<void(int cmdId)> onRequest; // test hook, called after recording

private:
    void handleOutcome(bool error, int reqId, int* result);

    QEventLoop* waitLoop = nullptr; // while waitUntilOver runs
};

// One test's device on the virtual driver, the engine that talks to it and the recorder of its
// signals. Made in this order and destroyed in reverse: the capture is in place before the
// engine's threads first log and is taken out only after the engine has stopped them; the device
// outlives the engine, which still closes its port on the way out. Made inside a test function,
// as the capture must be.
class EngineUnderTest
{
public:
    explicit EngineUnderTest(const vdev::DeviceSettings& settings = vdev::DeviceSettings(),
                             const EngineTiming& timing = testTiming());
    EngineUnderTest(const EngineUnderTest&) = delete;
    EngineUnderTest& operator=(const EngineUnderTest&) = delete;

    // The sector of the areas the engine chose that the device's flash does not hold as the
    // loaded data has it; empty when every one is there.
    QString selectedAreasMismatch();

    vdev::VirtualDriverRegistration registration;
    LogCapture log;
    CommandManager engine;
    EngineRun run;
};

// Builds an update data file into the directory and returns its path (empty on failure).
struct SectorShape
{
    quint16 sectorNumber;
    QByteArray data;
};
struct AreaShape
{
    QByteArray name;
    QByteArray version;
    std::vector<SectorShape> sectors;
};
QString writeUpdateFile(const QString& directory, const std::vector<AreaShape>& areas);

// Data of the given length that differs from sector to sector.
QByteArray patternData(int length, int seed);

// The two small files most update tests run, written into a folder of their own that lives as
// long as the object.
class SmallUpdateFiles
{
public:
    bool write(); // false when a file could not be written

    QString oneArea;  // MAIN only, two sectors of four blocks
    QString twoAreas; // MAIN (combined erase and update) and DICE (separate erase), both older

private:
    QTemporaryDir directory;
};

using testprogress::oneTo;

enum class FlashCheck
{
    EveryArea,
    SelectedAreas, // the areas the engine chose to update
};
// Which sector of the update data, if any, the device's flash does not hold exactly as the data
// has it; empty when every sector of the checked areas is there.
QString flashMismatch(const vdev::VirtualDevice& device, const UpdateFile& file,
                      FlashCheck areas = FlashCheck::EveryArea);

// The messages in the device's trace, in order: sent by the host (true) or by the device.
QList<QByteArray> tracedMessages(const vdev::VirtualDevice& device, bool fromHost);
int countMessages(const QList<QByteArray>& messages, const QByteArray& prefix);
// A bulk dump that carries one block of update data.
bool isDataBlock(const QByteArray& message);

// Whole messages and message starts as the device receives them, written out by hand.
extern const QByteArray kBulkDumpStart;
extern const QByteArray kModelNameRequest;
extern const QByteArray kVersionRequest;
