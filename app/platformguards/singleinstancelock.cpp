#include "singleinstancelock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QDir>
#include <QLockFile>
#endif

const char SingleInstanceLock::kAlreadyRunningText[] = "The VQ-N Firmware Updater is already running.";
const char SingleInstanceLock::kLockFailedText[] =
    "The VQ-N Firmware Updater cannot make sure that no other updater is running (%1). Restart the "
    "computer, then start the updater again.";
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
    if (handle != nullptr || error == ERROR_ACCESS_DENIED) {
        refusalText = QLatin1String(kAlreadyRunningText);
        return false;
    }
    // Anything else, such as another kind of object under the name (ERROR_INVALID_HANDLE): whether
    // another updater runs cannot be known.
    refusalText = QString::fromLatin1(kLockFailedText)
                      .arg(QStringLiteral("error %1: %2")
                               .arg(static_cast<unsigned long>(error))
                               .arg(qt_error_string(static_cast<int>(error))));
    return false;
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
    if (file->error() == QLockFile::LockFailedError) {
        refusalText = QLatin1String(kAlreadyRunningText);
        return false;
    }
    refusalText = QString::fromLatin1(kLockFailedText)
                      .arg(QStringLiteral("the lock file cannot be made in ") +
                           QDir::toNativeSeparators(QDir::tempPath()));
    return false;
}

#endif
