// The command line of vqn-update: what the user asked for, or why the line is not understood.
#pragma once

#include "updatefile.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <vector>

class CliOptions
{
public:
    enum class Action
    {
        Run,
        ShowHelp,
        ShowVersion,
        ForgetUnfinished, // remove the journal's open records, speak to no device
    };

    CliOptions();

    // False when the line is not understood; errorText() then says why, in one line.
    bool parse(const QStringList& arguments);

    Action action() const { return chosenAction; }
    bool checkOnly() const { return checkRequested; }
    bool verbose() const { return verboseRequested; }
    bool reinstall() const { return reinstallRequested; }
    bool allowOlder() const { return allowOlderRequested; }
    // Where to record the field trace; empty when none was asked for.
    QString traceFile() const { return tracePath; }
    QString errorText() const { return error; }
    QString helpText() const;
    // What --version prints, for a support call to tell one download from another: the program
    // and its version, the commit it was built from (empty for a development build) and the
    // update data it carries, as dataVersions() names it.
    QString versionText(const QString& commit, const QString& dataVersions) const;
    // The update data's areas by name and version, each distinct pair once in file order
    // ("MAIN V1.50"; "BOOT V1.00, MAIN V1.50" when they differ), so that data with several
    // records of one area reads as one and data with different versions per area still says so.
    static QString dataVersions(const std::vector<UFAreaData*>& areas);
    static const char kNoCommitText[];
    static const char kNoDataText[];

private:
    QCommandLineParser parser;
    QCommandLineOption checkOption;
    QCommandLineOption verboseOption;
    QCommandLineOption traceOption;
    QCommandLineOption reinstallOption;
    QCommandLineOption allowOlderOption;
    QCommandLineOption forgetOption;
    QCommandLineOption helpOption;
    QCommandLineOption versionOption;
    Action chosenAction = Action::Run;
    bool checkRequested = false;
    bool verboseRequested = false;
    bool reinstallRequested = false;
    bool allowOlderRequested = false;
    QString tracePath;
    QString error;
};
