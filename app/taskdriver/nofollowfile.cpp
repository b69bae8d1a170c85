/*
 * Reads, rewrites and creates small files, judging the opened file itself rather than its path.
 * read() and overwrite() open without following a link, check the open handle or descriptor with
 * isPlain(), and touch the contents once that check has passed. create() goes another way: it
 * fills a new file beside the target, syncs it, closes it and renames it over the target. Windows
 * and the other systems have their own helpers under the same names, and create() is written once
 * on top of them. Failures return false with the native path and a reason in *error, which must
 * not be null.
 */
#include "nofollowfile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString failure(const QString& path, const QString& reason)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
}

const char kNotPlain[] = "not a plain file of its own";

// Declared ahead because create() comes before the two platform sections, each of which defines
// its own version.
bool syncToDisk(QFile& file, QString* reason);
bool renameOver(const QString& from, const QString& to, QString* reason);

} // namespace

bool NoFollowFile::create(const QString& path, const QByteArray& text, QString* error)
{
    // Made anew under a fresh name beside it (NewOnly: never opened through anything already
    // there), closed for real before the rename (Windows renames no file that is open), and
    // removed again unless renamed.
    QFile file;
    // Up to eight names are tried, since NewOnly fails when a name is taken. A failure where no
    // such file exists has another cause that a new name would not cure, so the loop ends at once.
    for (int attempt = 0; attempt < 8 && !file.isOpen(); ++attempt) {
        // The random number is padded to eight hex digits: 0xBEEF makes "name.txt.0000beef" from
        // "name.txt". Staying in the same folder keeps the later rename within one file system.
        file.setFileName(path + QStringLiteral(".%1").arg(QRandomGenerator::system()->generate(), 8, 16,
                                                          QLatin1Char('0')));
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) && !file.exists())
            break; // not a name taken: a folder that refuses new files
    }
    if (!file.isOpen()) {
        *error = failure(path, file.errorString());
        return false;
    }
    // Set explicitly because the mode a new file gets depends on the process, such as its umask,
    // and other users' runs have to be able to read the record.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                        QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // A full disk can fail the flush after every write seemed to pass: the bytes are counted on
    // the disk before the rename.
    const bool whole = file.write(text) == text.size() && file.flush() && file.size() == text.size();
    QString reason;
    if (!whole) {
        // A short count need not come with an error from QFile, so the byte counts serve as the
        // reason in that case.
        reason = file.error() != QFileDevice::NoError
                     ? file.errorString()
                     : QStringLiteral("%1 of %2 bytes written").arg(file.size()).arg(text.size());
    }
    // Skipped when the text is not whole, which leaves the reason found above in place. The sync
    // must precede the rename, or a crash could leave the final name on a file whose bytes never
    // reached the disk.
    const bool synced = whole && syncToDisk(file, &reason);
    file.close();
    if (synced && renameOver(file.fileName(), path, &reason))
        return true;
    // Reached when the write, the sync or the rename failed. Only the temporary file goes;
    // whatever was at the path is still there.
    file.remove();
    *error = failure(path, reason);
    return false;
}

#ifdef _WIN32

namespace {

// Call it straight after the failing function: the next system call, CloseHandle() included, may
// replace the thread's last error.
QString lastErrorText()
{
    return qt_error_string(static_cast<int>(GetLastError()));
}

bool syncToDisk(QFile& file, QString* reason)
{
    if (FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))))
        return true;
    *reason = lastErrorText();
    return false;
}

// Replaces a link at the destination, not what it points to.
bool renameOver(const QString& from, const QString& to, QString* reason)
{
    // REPLACE_EXISTING lets the rename take the place of an older file, and WRITE_THROUGH holds
    // the return until the move is on the disk.
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *reason = lastErrorText();
    return false;
}

// Opens the file itself, never what a link or junction there points to.
HANDLE openOwnFile(const QString& path, DWORD access, DWORD share)
{
    return CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), access,
                       share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Asks the open handle, so the answer concerns the very file that is read or written next, even if
// the path is given to another file meanwhile. With single set, a file with a second hard link is
// refused. *size is filled in even when the file is then judged not plain, but stays as it was
// when the query itself fails.
bool isPlain(HANDLE file, bool single, quint64* size)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info))
        return false;
    const DWORD notPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    *size = (quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return (info.dwFileAttributes & notPlain) == 0 && (!single || info.nNumberOfLinks == 1) &&
           GetFileType(file) == FILE_TYPE_DISK;
}

} // namespace

bool NoFollowFile::read(const QString& path, qint64 maxBytes, QByteArray* text, QString* error)
{
    const HANDLE file =
        openOwnFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    if (file == INVALID_HANDLE_VALUE) {
        *error = failure(path, lastErrorText());
        return false;
    }
    quint64 size = 0;
    // The limit is tested before the size is cast to int for the buffer, so maxBytes itself must
    // fit in an int.
    bool ok = isPlain(file, false, &size) && size <= quint64(maxBytes);
    if (!ok)
        *error = failure(path, size > quint64(maxBytes) ? QStringLiteral("too large for a record")
                                                        : QLatin1String(kNotPlain));
    QByteArray bytes(static_cast<int>(ok ? size : 0), '\0');
    DWORD got = 0;
    if (ok && !bytes.isEmpty() &&
        (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr) || got != DWORD(bytes.size()))) {
        *error = failure(path, lastErrorText());
        ok = false;
    }
    CloseHandle(file);
    if (ok)
        *text = bytes;
    return ok;
}

bool NoFollowFile::overwrite(const QString& path, const QByteArray& text, QString* error)
{
    // Sharing for reading alone keeps others from writing, renaming or deleting the file while its
    // contents are replaced.
    const HANDLE file = openOwnFile(path, GENERIC_WRITE, FILE_SHARE_READ);
    if (file == INVALID_HANDLE_VALUE) {
        *error = failure(path, lastErrorText());
        return false;
    }
    quint64 size = 0;
    bool ok = isPlain(file, true, &size);
    if (!ok)
        *error = failure(path, QLatin1String(kNotPlain));
    DWORD written = 0;
    // The order matters: the file pointer is still at 0, so SetEndOfFile() empties the file, and
    // no tail of a longer old text survives the new one. A failure after that step leaves the file
    // empty or partly written, and the caller learns it from the false result.
    if (ok &&
        (!SetEndOfFile(file) || !WriteFile(file, text.constData(), DWORD(text.size()), &written, nullptr) ||
         written != DWORD(text.size()) || !FlushFileBuffers(file))) {
        *error = failure(path, lastErrorText());
        ok = false;
    }
    CloseHandle(file);
    return ok;
}

#else

namespace {

bool syncToDisk(QFile& file, QString* reason)
{
    if (fsync(file.handle()) == 0)
        return true;
    *reason = qt_error_string(errno);
    return false;
}

// rename() replaces a link at the destination, not what it points to.
bool renameOver(const QString& from, const QString& to, QString* reason)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *reason = qt_error_string(errno);
    return false;
}

// Opens the file itself, never what a link there points to, and never waits on a pipe.
int openOwnFile(const QString& path, int flags)
{
    // With O_NOFOLLOW a link at the end of the path makes the open fail instead of leading
    // elsewhere. The result is -1 with errno set, which callers must read before any other call.
    return ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

bool isPlain(int fd, bool single, off_t* size)
{
    // fstat() looks at the descriptor, not the path, so a file swapped in after the open cannot
    // pass in place of the one checked. *size is written only on success; callers start it at 0.
    struct stat status = {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || (single && status.st_nlink != 1))
        return false;
    *size = status.st_size;
    return true;
}

bool writeAll(int fd, const QByteArray& text)
{
    qint64 done = 0;
    while (done < text.size()) {
        // One write may take fewer bytes than asked: if 200 of 300 are taken, the next round
        // starts at offset 200 with 100 left. An interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.constData() + done, static_cast<size_t>(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is supplied for the message that
            // overwrite() builds from it.
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool NoFollowFile::read(const QString& path, qint64 maxBytes, QByteArray* text, QString* error)
{
    const int fd = openOwnFile(path, O_RDONLY);
    if (fd < 0) {
        *error = failure(path, qt_error_string(errno));
        return false;
    }
    off_t size = 0;
    // A directory or pipe leaves size at 0, so the message below tells it apart from a plain file
    // over the limit.
    bool ok = isPlain(fd, false, &size) && size <= maxBytes;
    if (!ok)
        *error = failure(path, size > maxBytes ? QStringLiteral("too large for a record")
                                               : QLatin1String(kNotPlain));
    QByteArray bytes(static_cast<int>(ok ? size : 0), '\0');
    qint64 done = 0;
    // Reads up to the size seen by isPlain(). A file that shrinks meanwhile gives 0 bytes early
    // and is refused as cut short; bytes appended meanwhile are not read.
    while (ok && done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = failure(path, n < 0 ? qt_error_string(errno) : QStringLiteral("cut short while read"));
            ok = false;
            break;
        }
        done += n;
    }
    ::close(fd);
    if (ok)
        *text = bytes;
    return ok;
}

bool NoFollowFile::overwrite(const QString& path, const QByteArray& text, QString* error)
{
    const int fd = openOwnFile(path, O_WRONLY);
    if (fd < 0) {
        *error = failure(path, qt_error_string(errno));
        return false;
    }
    off_t size = 0;
    bool ok = isPlain(fd, true, &size);
    if (!ok)
        *error = failure(path, QLatin1String(kNotPlain));
    // Emptied only after isPlain() has agreed, so a file that is refused keeps its contents. The
    // steps stop at the first failure, which keeps its errno for the message.
    if (ok && (ftruncate(fd, 0) != 0 || !writeAll(fd, text) || fsync(fd) != 0)) {
        *error = failure(path, qt_error_string(errno));
        ok = false;
    }
    // close() stands first in the condition so that it runs on failure too. Its own error is
    // reported only when nothing failed earlier, since the earlier reason says more.
    if (::close(fd) != 0 && ok) {
        *error = failure(path, qt_error_string(errno));
        ok = false;
    }
    return ok;
}

#endif
