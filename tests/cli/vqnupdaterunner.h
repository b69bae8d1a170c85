// Runs the real vqn-update against the virtual device configured by a settings text, and keeps what
// it printed and how it ended.
#pragma once

#include "testtimings.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <functional>

class VqnUpdateRunner
{
public:
    static inline const int kRunLimitMs =
        TestTimings::hangBoundMs(300000); // a bound for a hung program, not a speed requirement

    struct Result
    {
        bool ended = false; // false: it had to be killed
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // settings: the virtual device's settings file; a null string runs without one.
    VqnUpdateRunner(const QStringList& arguments, const QString& settings);

    // Before start: the computer's journal of unfinished updates (VQN_JOURNAL_DIR) and the user's
    // data folder (XDG_DATA_HOME, where earlier versions kept the user's record); by default
    // folders of this run's own, so each run is a new computer and a new user.
    void setJournalFolder(const QString& folder) { journalFolder = folder; }
    void setDataHome(const QString& folder) { dataHome = folder; }
    // Before start: both streams go to this file (a FIFO, say) instead of to the runner.
    void setOutputFile(const QString& path) { outputFile = path; }

    // Starts the program; false when it cannot be started.
    bool start();
    // Waits until what the program printed on one stream contains the text.
    bool waitForOutput(QProcess::ProcessChannel channel, const QByteArray& text);
    // SIGINT by default, as Ctrl-C sends it.
    void sendInterrupt(int signal = SIGINT);
    Result finish();
    // What it printed so far, for failure messages.
    const Result& sofar() const { return result; }

    // All in one for runs that need no interaction.
    static Result run(const QStringList& arguments, const QString& settings,
                      const QString& journalFolder = QString(), const QString& dataHome = QString());

private:
    void collect();

    QStringList arguments;
    QString settings;
    QString journalFolder;
    QString dataHome;
    QString outputFile;
    QTemporaryDir directory;
    QProcess process;
    Result result;
};
