/*
 * Runs the vqn-update program as a child process and gathers what it prints and how it ends.
 * Settings for the virtual device go into a file whose path the child gets through its
 * environment. Output piles up in one shared result, which waiting for a text searches and
 * finishing returns. Setters count only before the start, and a run must be started before it is
 * waited for, interrupted or finished.
 */
#include "vqnupdaterunner.h"

#include "programstart.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>

#include <sys/types.h>

VqnUpdateRunner::VqnUpdateRunner(const QStringList& arguments, const QString& settings)
    : arguments(arguments), settings(settings)
{
}

bool VqnUpdateRunner::start()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Drops an inherited value, so that with null settings the child sees no such variable; empty
    // but non-null settings still write a file.
    environment.remove(QStringLiteral("VQN_VIRTUAL_DEVICE"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       dataHome.isEmpty() ? directory.filePath(QStringLiteral("data")) : dataHome);
    environment.insert(QStringLiteral("VQN_JOURNAL_DIR"), journalFolder.isEmpty()
                                                              ? directory.filePath(QStringLiteral("journal"))
                                                              : journalFolder);
    if (!settings.isNull()) {
        const QString path = directory.filePath(QStringLiteral("device.conf"));
        QFile file(path);
        if (!directory.isValid() || !file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write(settings.toUtf8());
        file.close();
        environment.insert(QStringLiteral("VQN_VIRTUAL_DEVICE"), path);
    }
    if (!outputFile.isEmpty()) {
        // Append on both channels keeps the second opening from truncating the file and the two
        // streams from overwriting each other.
        process.setStandardOutputFile(outputFile, QIODevice::Append);
        process.setStandardErrorFile(outputFile, QIODevice::Append);
    }
    process.setProcessEnvironment(environment);
    process.setProgram(QStringLiteral(VQN_UPDATE_EXE));
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    return waitUntilStarted(process);
}

bool VqnUpdateRunner::waitForOutput(QProcess::ProcessChannel channel, const QByteArray& text)
{
    const QDeadlineTimer deadline(kRunLimitMs);
    for (;;) {
        collect();
        // Searches everything since the start, so a text that was already printed matches at once.
        if ((channel == QProcess::StandardOutput ? result.out : result.err).contains(text)) {
            return true;
        }
        if (process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            return false;
        }
        // Short waits let the loop pick up standard error, which does not end this wait, and
        // notice the deadline.
        process.waitForReadyRead(100);
    }
}

void VqnUpdateRunner::sendInterrupt(int signal)
{
    ::kill(static_cast<pid_t>(process.processId()), signal);
}

VqnUpdateRunner::Result VqnUpdateRunner::finish()
{
    result.ended = process.waitForFinished(kRunLimitMs);
    if (!result.ended) {
        process.kill();
        process.waitForFinished();
    }
    collect();
    // A run ended by a signal, including the kill above, gives -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

VqnUpdateRunner::Result VqnUpdateRunner::run(const QStringList& arguments, const QString& settings,
                                             const QString& journalFolder, const QString& dataHome)
{
    VqnUpdateRunner runner(arguments, settings);
    runner.setJournalFolder(journalFolder);
    runner.setDataHome(dataHome);
    if (!runner.start()) {
        return Result();
    }
    return runner.finish();
}

void VqnUpdateRunner::collect()
{
    if (!outputFile.isEmpty())
        return; // the program writes to the file, not to the runner
    result.out += process.readAllStandardOutput();
    result.err += process.readAllStandardError();
}
