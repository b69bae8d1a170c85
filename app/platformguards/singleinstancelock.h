// One updater at a time on this computer, the window or vqn-update: two of them would speak to the
// same device at once. A second start ends before it looks for the driver.
//
// On Windows the lock is a named mutex in the Global namespace: it spans every user's session on
// the machine (there is one USB device, whoever is logged on), the kernel removes it with its last
// handle when a holder crashes, and no shared writable folder is needed. Another user's mutex
// cannot be opened at all (access denied), which tells as much as finding it. Elsewhere the lock
// is a QLockFile in the temporary folder, freed when its holder ends and taken over when the
// holder died. A lock that can be neither taken nor found held (the name taken by another kind of
// object, a folder that cannot be written) refuses the start as well: without it two updaters could
// meet at the device.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

class SingleInstanceLock
{
public:
    static const char kAlreadyRunningText[];
    static const char kLockFailedText[]; // %1 what went wrong
    static const char kLockName[];       // the mutex's name, and the lock file's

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
    std::unique_ptr<QLockFile> lockFile;
#endif
};
