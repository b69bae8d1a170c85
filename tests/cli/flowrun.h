// One run of vqn-update's flow against a virtual device made from settings text, with the flow's
// shortened times, and what it told the console and left on the device; and update data of the
// compiled-in data's shape with short sectors. Shared by the tests that run an update more than
// once on the same device (its flash, versions and mode kept in a state file).
#pragma once

#include "updateflow.h"
#include "virtualdevice.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace flowrun {

// Four areas as in the compiled-in data, all named MAIN, 40 blocks in all: the first (sectors
// 80-82, blocks 1-12), the second (110, blocks 13-16), the third (112-116, blocks 17-36) and the
// fourth (382, 37-40). The device reports MAIN V1.50 from the first area's accepted checksum on.
constexpr int kShortDataBlocks = 40;
constexpr int kShortDataSectors = 10;
// That data in a temporary folder of its own, with its sectors as a whole update leaves them on the
// device's flash: what a suite that runs it writes once, before its first test.
struct ShortData
{
    QTemporaryDir folder;
    QString path;
    std::map<int, vdev::Bytes> sectors;

    // Writes the file and reads its sectors; false, with the reason in `error`, when it cannot.
    bool write(QString* error);
};

struct Choices
{
    bool reinstall = false;
    bool allowOlder = false;
    bool checkOnly = false;
    std::function<void(UpdateFlow&)> setUp; // called before the flow starts
};

struct Result
{
    std::optional<UpdateFlow::Outcome> outcome;
    QStringList statuses;
    QStringList warnings;
    QList<QStringList> rows;
    int progressTotal = -1; // the progress maximum the update ran over; -1: none was written
    QString failureContext;
    QString nextStep;
    std::map<int, vdev::Bytes> flashBefore;
    std::map<int, vdev::Bytes> flash;
    bool updateMode = false;
    std::vector<std::string> violations;

    QString violationText() const;
};

Result run(const QString& updateData, const QString& deviceSettings, const Choices& choices = Choices());

} // namespace flowrun
