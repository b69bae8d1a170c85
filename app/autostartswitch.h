// The command line's one switch: "-r" starts the update by itself once the check allows it.
#pragma once

#include <QStringList>

// True when any argument, the program path included, is "-r" in any case. Every other
// argument is ignored.
bool hasAutoStartSwitch(const QStringList& arguments);
