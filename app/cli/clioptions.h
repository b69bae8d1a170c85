// The command line of vqn-update: what the user asked for, or why the line is not understood.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

class CliOptions
{
public:
    enum class Action
    {
        Run,
        ShowHelp,
        ShowVersion,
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
    QString versionText() const;

private:
    QCommandLineParser parser;
    QCommandLineOption checkOption;
    QCommandLineOption verboseOption;
    QCommandLineOption traceOption;
    QCommandLineOption reinstallOption;
    QCommandLineOption allowOlderOption;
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
