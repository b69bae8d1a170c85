// The computer's folder for the journal of unfinished updates, shared by every user: the device and
// the one-updater lock belong to the whole computer, so a record kept by one user must reach the
// next run of any other. A folder anyone may write is a folder an attacker may prepare, so it is
// used only as a folder of its own, never through a link.
#pragma once

#include <QString>

namespace SharedFolder {

// On Windows "VQ-N Firmware Updater" in the common application data folder (%ProgramData%).
// Elsewhere the folder that VQN_JOURNAL_DIR names, or /var/tmp/vqn-updater, which outlives a
// restart; empty when VQN_JOURNAL_DIR is not an absolute path.
QString journalPath();
// Why the folder chosen for journalPath() cannot be used at all (VQN_JOURNAL_DIR not absolute: the
// same computer would keep its records and lock in a different place from every working folder);
// empty when it can. Both programs refuse to start while it is not empty.
QString choiceProblem();

enum class State
{
    Missing,
    Folder,     // a folder of its own
    NotAFolder, // a file, a link or a reparse point: not to be used
};
State stateOf(const QString& path);

// Makes the folder where it is missing, so that every user of the computer may add records to it
// and read all, and only a record's owner (or an administrator) removes or changes it: on Windows
// with its own access list (folderAccessList(), nothing inherited from above), elsewhere with the
// sticky mode of a shared temporary folder (1777). An existing folder is used as it is
// (whyNotProtected() tells whether it still protects a record). True when a folder of its own is
// there afterwards; otherwise false and why.
bool ensure(const QString& path, QString* error);

// Why a record this user keeps in the folder is not safe from other users; empty when only this
// user, the administrators (root) or the system could remove it. Whoever makes the folder first
// owns it, and an owner may remove anything in it. On Windows the folder must belong to this
// user, the Administrators or SYSTEM, and carry exactly the access list ensure() gives it;
// elsewhere it must belong to this user or root, and other users may write in it only where the
// sticky mode keeps them to their own files. A missing folder is safe: this user would make it.
QString whyNotProtected(const QString& path);

// The folder where only this user (and the administrators) can remove what it holds, for a copy
// of this user's records when the shared folder is not protected: "vqn-updater/journal" in the
// user's own data folder (XDG_DATA_HOME, %LOCALAPPDATA%); empty when the system names none.
QString privateJournalPath();
// Makes that folder where it is missing, for this user alone (0700 elsewhere than Windows, where
// the user's data folder already is the user's own). True when a folder of its own is there.
bool ensurePrivate(const QString& path, QString* error);

#ifdef _WIN32
// The access list ensure() gives a folder it makes, in the security descriptor language.
const wchar_t* folderAccessList();
#endif

} // namespace SharedFolder
