// vqn-update: the firmware update from a script or a terminal, with no window. Same engine, same
// texts as the updater window; the exit status tells the outcome.
#include "buildfacts.h"
#include "clioptions.h"
#include "consoleview.h"
#include "consolewriter.h"
#include "debugfilter.h"
#include "forgetunfinished.h"
#include "interruptwatcher.h"
#include "sharedfolder.h"
#include "singleinstancelock.h"
#include "tracerecorder.h"
#include "updatefile.h"
#include "updateflow.h"

#ifndef _WIN32
#include "virtualdevice.h"
#endif

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsageError = 2;

int descriptorOf(std::FILE* stream)
{
#ifdef _WIN32
    return _fileno(stream);
#else
    return fileno(stream);
#endif
}

bool isTerminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(descriptorOf(stream)) != 0;
#else
    return isatty(descriptorOf(stream)) != 0;
#endif
}

// Parses the command line; false when the program ends here, with its exit status.
bool readOptions(CliOptions& options, QIODevice& out, QIODevice& err, int* exitStatus)
{
    *exitStatus = 0;
    if (!options.parse(QCoreApplication::arguments())) {
        err.write((QCoreApplication::applicationName() + QStringLiteral(": ") + options.errorText() +
                   QLatin1Char('\n') + options.helpText())
                      .toLocal8Bit());
        *exitStatus = kExitUsageError;
        return false;
    }
    switch (options.action()) {
    case CliOptions::Action::ShowHelp:
        out.write(options.helpText().toLocal8Bit());
        return false;
    case CliOptions::Action::ShowVersion: {
        // The data the update would write, read as the update reads it; a damaged copy names none.
        UpdateFile data;
        const bool loaded = data.load(UpdateFlow::kUpdateDataPath);
        const QString dataVersions = loaded ? CliOptions::dataVersions(data.fileData.areas) : QString();
        out.write(options.versionText(QLatin1String(BuildFacts::kCommit), dataVersions).toLocal8Bit());
        return false;
    }
    case CliOptions::Action::Run:
    case CliOptions::Action::ForgetUnfinished:
        break;
    }
    return true;
}

// With --trace: the recorder writes to the file from now on; false when it cannot be written.
bool openTrace(const CliOptions& options, TraceRecorder& recorder, QIODevice& err)
{
    if (options.traceFile().isEmpty())
        return true;
    QString error;
    if (recorder.open(options.traceFile(), &error))
        return true;
    err.write((QCoreApplication::applicationName() + QStringLiteral(": ") + error + QLatin1Char('\n'))
                  .toLocal8Bit());
    return false;
}

// One updater at a time, before anything is written or the driver is looked for; false (and why, on
// standard error) when another one runs, that cannot be known, or the folder of the lock and the
// journal is chosen so that it cannot be used.
bool lockOut(SingleInstanceLock& soleUpdater, QIODevice& err)
{
    QString refusal = SharedFolder::choiceProblem();
    if (refusal.isEmpty()) {
        if (soleUpdater.tryLock())
            return true;
        refusal = soleUpdater.refusal();
    }
    err.write((QCoreApplication::applicationName() + QStringLiteral(": ") + refusal + QLatin1Char('\n'))
                  .toLocal8Bit());
    return false;
}

// The check and, unless told otherwise, the update, shown on the console; the exit status.
int runUpdate(const CliOptions& options, TraceRecorder& recorder, ConsoleWriter& console)
{
    // Interrupts are watched until the engine has closed the port, after the flow is gone.
    InterruptWatcher interrupts;
    UpdateFlow flow(options.checkOnly() ? UpdateFlow::Mode::CheckOnly : UpdateFlow::Mode::Update);
    flow.setTraceRecorder(&recorder);
    flow.setReinstall(options.reinstall());
    flow.setAllowOlder(options.allowOlder());
    flow.watchInterrupts(interrupts);
    ConsoleView view(flow, console.channel(ConsoleWriter::Stream::Out, ConsoleWriter::Kind::Kept),
                     console.channel(ConsoleWriter::Stream::Err, ConsoleWriter::Kind::Kept),
                     console.channel(ConsoleWriter::Stream::Err, ConsoleWriter::Kind::Droppable),
                     isTerminal(stderr));
    QObject::connect(
        &flow, &UpdateFlow::finished, QCoreApplication::instance(),
        [](UpdateFlow::Outcome outcome) { QCoreApplication::exit(UpdateFlow::exitStatus(outcome)); });
    // Start inside the loop, so that an outcome reported at once still ends it.
    QTimer::singleShot(0, &flow, &UpdateFlow::start);
    return QCoreApplication::exec();
}

// Everything after the console is set up; the exit status.
int runProgram(ConsoleWriter& console)
{
    QIODevice& out = console.channel(ConsoleWriter::Stream::Out, ConsoleWriter::Kind::Kept);
    QIODevice& err = console.channel(ConsoleWriter::Stream::Err, ConsoleWriter::Kind::Kept);
    CliOptions options;
    int exitStatus = 0;
    if (!readOptions(options, out, err, &exitStatus))
        return exitStatus;
    // Held until the engine has closed the port.
    SingleInstanceLock soleUpdater;
    if (!lockOut(soleUpdater, err))
        return kExitFailure;
    if (options.action() == CliOptions::Action::ForgetUnfinished)
        return ForgetUnfinished::run(out, err);

    // Before the device and the engine exist, so that its times count from the start. Only this
    // program records a trace.
    TraceRecorder recorder;
    if (!openTrace(options, recorder, err))
        return kExitFailure;

    DebugFilter::install(options.verbose());
    DebugFilter::writeTo(&console);
#ifndef _WIN32
    // Here the virtual device stands in for the USB driver; it explains a bad settings file itself.
    if (!vdev::installVirtualDriverFromEnvironment())
        return kExitFailure;
#endif
    return runUpdate(options, recorder, console);
}

} // namespace

int main(int argc, char* argv[])
{
#ifndef _WIN32
    // A reader that goes away (vqn-update | head) must not kill the program in the middle of a
    // firmware write; the lost output is only lost.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor may a terminal stop it for writing from the background (stty tostop) or reading.
    std::signal(SIGTTOU, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vqn-update"));
    QCoreApplication::setApplicationVersion(QLatin1String(BuildFacts::kVersion));

    // On the descriptors, unbuffered: each line reaches a pipe or a log the moment it happens, not
    // when a stdio buffer fills. Only the console writer's thread writes to them.
    QFile out;
    QFile err;
    out.open(descriptorOf(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(descriptorOf(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
    ConsoleWriter console(out, err);
    const int exitStatus = runProgram(console);
    // Every thread that logs has ended; the writer writes what it holds before it goes.
    DebugFilter::writeTo(nullptr);
    return exitStatus;
}
