// One updater at a time on this computer, the window or vqn-update: two of them would speak to the
// same device at once. A second start ends before it looks for the driver.
//
// On Windows the lock is a named mutex in the Global namespace: it spans every user's session on
// the machine (there is one USB device, whoever is logged on), the kernel removes it with its last
// handle when a holder crashes, and no shared writable folder is needed. Another user's mutex
// cannot be opened at all (access denied), which tells as much as finding it. Elsewhere the lock
// is a QLockFile in the temporary folder, freed when its holder ends and taken over when the
// holder died.
#pragma once

#include <QtGlobal>

#include <memory>

class QLockFile;

class SingleInstanceLock
{
public:
    static const char kAlreadyRunningText[];
    static const char kLockName[]; // the mutex's name, and the lock file's

    SingleInstanceLock();
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // True when no other updater runs: this one holds the lock until the object goes.
    bool tryLock();

private:
#ifdef _WIN32
    void* mutex = nullptr; // HANDLE; held, never owned: its existence is the lock
#else
    std::unique_ptr<QLockFile> lockFile;
#endif
};
