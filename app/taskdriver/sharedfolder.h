// The computer's folder for the journal of unfinished updates, shared by every user: the device and
// the one-updater lock belong to the whole computer, so a record kept by one user must reach the
// next run of any other. A folder anyone may write is a folder an attacker may prepare, so it is
// used only as a folder of its own, never through a link.
#pragma once

#include <QString>

namespace SharedFolder {

// On Windows "VQ-N Firmware Updater" in the common application data folder (%ProgramData%).
// Elsewhere the folder that VQN_JOURNAL_DIR names, or /var/tmp/vqn-updater, which outlives a
// restart.
QString journalPath();

enum class State
{
    Missing,
    Folder,     // a folder of its own
    NotAFolder, // a file, a link or a reparse point: not to be used
};
State stateOf(const QString& path);

// Makes the folder where it is missing, so that every user of the computer may add records to it:
// on Windows with its own access list (SYSTEM and Administrators full control, Authenticated Users
// modify, nothing inherited from above), elsewhere with the sticky mode of a shared temporary
// folder (1777: everyone adds, only a file's owner removes it). An existing folder is used as it
// is. True when a folder of its own is there afterwards; otherwise false and why.
bool ensure(const QString& path, QString* error);

#ifdef _WIN32
// The access list ensure() gives a folder it makes, in the security descriptor language.
const wchar_t* folderAccessList();
#endif

} // namespace SharedFolder
