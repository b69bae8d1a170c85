#include "singleinstancelock.h"

#include "sharedfolder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const char SingleInstanceLock::kAlreadyRunningText[] = "The VQ-N Firmware Updater is already running.";
const char SingleInstanceLock::kHeldLockText[] = "(It holds %1.)";
const char SingleInstanceLock::kLockFailedText[] =
    "The VQ-N Firmware Updater cannot make sure that no other updater is running (%1). Restart the "
    "computer, then start the updater again.";
#ifdef _WIN32
const char SingleInstanceLock::kLockName[] = "Global\\VQN-Firmware-Updater";
#else
const char SingleInstanceLock::kLockName[] = "vqn-firmware-updater.lock";
#endif

SingleInstanceLock::SingleInstanceLock() = default;

namespace {

QString alreadyRunning()
{
    return QLatin1String(SingleInstanceLock::kAlreadyRunningText) + QLatin1Char(' ') +
           QString::fromLatin1(SingleInstanceLock::kHeldLockText).arg(SingleInstanceLock::lockPath());
}

} // namespace

#ifdef _WIN32

QString SingleInstanceLock::lockPath()
{
    return QLatin1String(kLockName);
}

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
        refusalText = alreadyRunning();
        return false;
    }
    // Anything else, such as another kind of object under the name (ERROR_INVALID_HANDLE): whether
    // another updater runs cannot be known.
    refusalText = QString::fromLatin1(kLockFailedText)
                      .arg(QStringLiteral("%1, error %2: %3")
                               .arg(lockPath())
                               .arg(static_cast<unsigned long>(error))
                               .arg(qt_error_string(static_cast<int>(error))));
    return false;
}

#else

namespace {

// The lock file itself, never what a link there points to; a FIFO does not block the open. Made
// readable by every user, so that every user's updater can lock it (flock needs no write access).
int openLockFile(const QByteArray& name)
{
    constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int existing = ::open(name.constData(), kFlags);
        if (existing >= 0 || errno != ENOENT)
            return existing;
        // Made anew only where nothing is; another updater may make it in between, then opened again.
        const int made = ::open(name.constData(), kFlags | O_CREAT | O_EXCL, 0644);
        if (made >= 0) {
            fchmod(made, 0644); // whatever the umask
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

QString SingleInstanceLock::lockPath()
{
    const QString folder = SharedFolder::journalPath();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kLockName);
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (lockFile >= 0)
        ::close(lockFile); // frees the flock
}

bool SingleInstanceLock::tryLock()
{
    if (lockFile >= 0)
        return true;
    const QString failed = QString::fromLatin1(kLockFailedText);
    const QString folder = SharedFolder::journalPath();
    QString error;
    if (folder.isEmpty()) {
        refusalText = failed.arg(QStringLiteral("the system names no folder for its lock"));
        return false;
    }
    if (!SharedFolder::ensure(folder, &error)) {
        refusalText = failed.arg(error);
        return false;
    }
    const QString path = lockPath();
    const int fd = openLockFile(QFile::encodeName(path));
    if (fd < 0) {
        refusalText = failed.arg(path + QStringLiteral(": ") + qt_error_string(errno));
        return false;
    }
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        refusalText = failed.arg(path + QStringLiteral(" is not a plain file"));
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lockFile = fd;
        return true;
    }
    const int reason = errno;
    ::close(fd);
    refusalText = reason == EWOULDBLOCK ? alreadyRunning()
                                        : failed.arg(path + QStringLiteral(": ") + qt_error_string(reason));
    return false;
}

#endif
