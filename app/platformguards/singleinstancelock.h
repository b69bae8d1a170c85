// One updater at a time on this computer, the window or vqn-update: two of them would speak to the
// same device at once. A second start ends before it looks for the driver.
//
// On Windows the lock is a named mutex in the Global namespace: it spans every user's session on
// the machine (there is one USB device, whoever is logged on), the kernel removes it with its last
// handle when a holder crashes, and no shared writable folder is needed. Another user's mutex
// cannot be opened at all (access denied), which tells as much as finding it. Any program may take
// the name first, and Windows offers no way to stop that: the refusal names the object, so that an
// administrator can find who holds it.
// Elsewhere the lock is a kernel lock (flock) on a file in the computer's shared folder
// (SharedFolder), which the kernel frees when its holder ends, however it ends. The file is opened
// without following a link, without waiting on a pipe and without reading a byte of it, so that
// nothing planted under its name can hang the start, fake a holder or exhaust memory; the refusal
// names the file.
// A lock that can be neither taken nor found held (the name taken by another kind of object, a
// folder that cannot be written, something other than a plain file under the name) refuses the
// start as well: without it two updaters could meet at the device.
#pragma once

#include <QString>

class SingleInstanceLock
{
public:
    static const char kAlreadyRunningText[];
    static const char kHeldLockText[];   // %1 the lock's name: follows kAlreadyRunningText
    static const char kLockFailedText[]; // %1 what went wrong
    static const char kLockName[];       // the mutex's name, and the lock file's

    // The lock's full name: the mutex, or the file in the shared folder.
    static QString lockPath();

    SingleInstanceLock();
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when no other updater runs: this one holds the lock until the object goes. False when
    // another one runs, or when that cannot be known; refusal() then tells which.
    bool tryLock();
    QString refusal() const { return refusalText; }

private:
    QString refusalText;
#ifdef _WIN32
    void* mutex = nullptr; // HANDLE; held, never owned: its existence is the lock
#else
    int lockFile = -1; // descriptor; its flock is the lock
#endif
};
