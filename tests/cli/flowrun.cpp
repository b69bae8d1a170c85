/*
 * Takes an update flow from start to outcome on a virtual device and gathers what it reported.
 * run() parses the settings, registers the device, copies its flash, connects the flow's signals
 * to the Result and waits in an event loop for the outcome. The device's final state is copied
 * once the flow is gone. ShortData makes small update data by sending a text manifest through
 * parser and builder.
 */
#include "flowrun.h"

#include "flashsectors.h"
#include "testtimings.h"
#include "udfbuilder.h"
#include "udfmanifest.h"

#include <QDir>
#include <QtTest>

namespace flowrun {

namespace {

const int kFinishWaitMs = TestTimings::hangBoundMs(120000); // a bound for a hung run, not a speed requirement

// 1024 bytes in blocks of 256 make four blocks a sector: sectors 80-82 give 12 blocks, and all 10
// sectors give the 40 of kShortDataBlocks.
const char kShortData[] = R"(magic MMPFUPDD
formatVersion V1.00
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sectors 80-82 erase=100 update=100 random=1024
end
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sector 110 erase=100 update=100 random=1024
end
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sectors 112-116 erase=100 update=100 random=1024
end
area
    modelName VQ44
    areaName MAIN
    blockSize 256
    version V1.50
    sector 382 erase=100 update=100 random=1024
end
)";

} // namespace

bool ShortData::write(QString* error)
{
    if (!folder.isValid()) {
        *error = QStringLiteral("no temporary folder: %1").arg(folder.errorString());
        return false;
    }
    UdfBuilder builder;
    if (!UdfManifest::parse(QByteArray(kShortData), QStringLiteral("short data"), QDir(), &builder, error))
        return false;
    path = QDir(folder.path()).filePath(QStringLiteral("short.udf"));
    if (!builder.writeFile(path, error))
        return false;
    // Read back from the written file, so sectors is filled only when every step before succeeded.
    sectors = testflash::sectorsOf(path);
    return true;
}

QString Result::violationText() const
{
    QStringList lines;
    for (const std::string& line : violations)
        lines << QString::fromStdString(line);
    return lines.join(QStringLiteral("; "));
}

Result run(const QString& updateData, const QString& deviceSettings, const Choices& choices)
{
    Result result;
    vdev::DeviceSettings settings;
    std::string error;
    // The state is loaded only into settings that parsed. After either failure the Result goes
    // back without an outcome, as it does when a run never ends.
    if (!vdev::DeviceSettings::parse(deviceSettings.toStdString(), &settings, &error) ||
        !settings.loadState(&error)) {
        qWarning("device settings: %s", error.c_str());
        return result;
    }
    vdev::VirtualDriverRegistration driver(settings);
    result.flashBefore = driver.device().flash();
    {
        // The inner scope destroys the flow before the device's final state is read, while the
        // driver outlives it.
        UpdateFlow flow(choices.checkOnly ? UpdateFlow::Mode::CheckOnly : UpdateFlow::Mode::Update,
                        TestTimings::flow(), updateData);
        flow.setReinstall(choices.reinstall);
        flow.setAllowOlder(choices.allowOlder);
        QObject::connect(&flow, &UpdateFlow::statusChanged, [&](const QString& s) { result.statuses << s; });
        QObject::connect(&flow, &UpdateFlow::warning, [&](const QString& w) { result.warnings << w; });
        QObject::connect(&flow, &UpdateFlow::versionsRead, [&](const QStringList& r) { result.rows << r; });
        QObject::connect(&flow, &UpdateFlow::progressChanged,
                         [&](int, int total) { result.progressTotal = total; });
        QObject::connect(&flow, &UpdateFlow::finished, [&](UpdateFlow::Outcome o) {
            result.outcome = o;
            // Copied here because the flow does not outlive the scope.
            result.failureContext = flow.failureContext();
            result.nextStep = flow.nextStep();
        });
        // Slots that setUp connects to these signals run after the ones above, so they find the
        // Result already updated.
        if (choices.setUp)
            choices.setUp(flow);
        flow.start();
        if (!QTest::qWaitFor([&] { return result.outcome.has_value(); }, kFinishWaitMs))
            qWarning("the run did not end");
    }
    result.flash = driver.device().flash();
    result.updateMode = driver.device().inUpdateMode();
    result.violations = driver.device().violations();
    return result;
}

} // namespace flowrun
