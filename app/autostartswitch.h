// The command line's switches: "-r" starts the update by itself once the check allows it;
// "--reinstall" writes every area whatever the versions say.
#pragma once

#include <QStringList>

// True when any argument, the program path included, is "-r" in any case. Every other
// argument is ignored.
bool hasAutoStartSwitch(const QStringList& arguments);

// True when any argument is "--reinstall" in any case. Every other argument is ignored.
bool hasReinstallSwitch(const QStringList& arguments);
