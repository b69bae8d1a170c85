#include "singleinstancelock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QDir>
#include <QLockFile>
#endif

#include <QtDebug>

const char SingleInstanceLock::kAlreadyRunningText[] = "The VQ-N Firmware Updater is already running.";
#ifdef _WIN32
const char SingleInstanceLock::kLockName[] = "Global\\VQN-Firmware-Updater";
#else
const char SingleInstanceLock::kLockName[] = "vqn-firmware-updater.lock";
#endif

SingleInstanceLock::SingleInstanceLock() = default;

#ifdef _WIN32

SingleInstanceLock::~SingleInstanceLock()
{
    if (mutex != nullptr)
        CloseHandle(static_cast<HANDLE>(mutex));
}

bool SingleInstanceLock::tryLock()
{
    if (mutex != nullptr)
        return true;
    const HANDLE handle = CreateMutexA(nullptr, FALSE, kLockName);
    const DWORD error = GetLastError();
    if (handle != nullptr && error != ERROR_ALREADY_EXISTS) {
        mutex = handle;
        return true;
    }
    if (handle != nullptr)
        CloseHandle(handle);
    // Found, or made by another user whose mutex this one may not open.
    if (handle != nullptr || error == ERROR_ACCESS_DENIED)
        return false;
    // Nothing tells of another updater; a check that cannot be made must not stop the update.
    qWarning("The single-instance lock could not be made (error %lu).", static_cast<unsigned long>(error));
    return true;
}

#else

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::tryLock()
{
    if (lockFile)
        return true;
    auto file = std::make_unique<QLockFile>(QDir::temp().filePath(QLatin1String(kLockName)));
    // A lock whose holder lives is never stale, however long the update takes; one whose holder
    // died is taken over.
    file->setStaleLockTime(0);
    if (file->tryLock(0)) {
        lockFile = std::move(file);
        return true;
    }
    if (file->error() == QLockFile::LockFailedError)
        return false;
    qWarning("The single-instance lock could not be made in %s.", qPrintable(QDir::tempPath()));
    return true;
}

#endif
