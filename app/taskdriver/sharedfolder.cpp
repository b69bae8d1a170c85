/*
 * Names, examines and makes the folder of the shared journal, with one implementation for Windows
 * and one for other systems. journalPath() gives the place, and stateOf() classifies what is there
 * without following a link. ensure() looks with stateOf(), creates the folder if it is missing,
 * and looks again. A failed creating call is not yet a failure: the second look settles it.
 */
#include "sharedfolder.h"

#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <sddl.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <sys/stat.h>
#endif

namespace {

QString reasonNotAFolder(const QString& path)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(" is not a folder of its own");
}

} // namespace

#ifdef _WIN32

namespace {

const wchar_t kFolderName[] = L"VQ-N Firmware Updater";
// Protected (nothing inherited from above); for the folder and everything in it: SYSTEM and
// Administrators full control, Authenticated Users modify (read, write, create, delete).
const wchar_t kFolderAccess[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;AU)";

QString lastErrorText()
{
    return qt_error_string(static_cast<int>(GetLastError()));
}

} // namespace

const wchar_t* SharedFolder::folderAccessList()
{
    return kFolderAccess;
}

QString SharedFolder::journalPath()
{
    wchar_t common[MAX_PATH] = {};
    // An empty path tells the caller that Windows named no common data folder.
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common)))
        return QString();
    return QDir::fromNativeSeparators(QString::fromWCharArray(common)) + QLatin1Char('/') +
           QString::fromWCharArray(kFolderName);
}

SharedFolder::State SharedFolder::stateOf(const QString& path)
{
    const DWORD attributes =
        GetFileAttributesW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Only these two codes mean that nothing is there. Any other failure, such as denied
        // access, counts as NotAFolder, so ensure() does not try to create something over it.
        const DWORD reason = GetLastError();
        return reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND ? State::Missing
                                                                                : State::NotAFolder;
    }
    // A junction or a directory link carries both attributes, so the directory bit alone would let
    // it through.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return State::NotAFolder;
    return State::Folder;
}

bool SharedFolder::ensure(const QString& path, QString* error)
{
    switch (stateOf(path)) {
    case State::Folder:
        return true;
    case State::NotAFolder:
        *error = reasonNotAFolder(path);
        return false;
    case State::Missing:
        break;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(folderAccessList(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        *error = QStringLiteral("the folder's access list cannot be built: ") + lastErrorText();
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    // CreateDirectoryW makes the last level only, so the parent must exist. The access list goes
    // in with the call, which leaves no moment when the folder exists with inherited rights.
    const bool made = CreateDirectoryW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), &attributes);
    // Taken before LocalFree() and stateOf(), either of which may replace the last error.
    const QString reason = made ? QString() : lastErrorText();
    // The conversion allocated the descriptor and leaves it to the caller to free; the folder
    // keeps its own copy of the access list.
    LocalFree(descriptor);
    // Another updater may have made it meanwhile; it is checked like any folder found there.
    const State state = stateOf(path);
    if (state == State::Folder)
        return true;
    *error = state == State::NotAFolder ? reasonNotAFolder(path)
                                        : QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason;
    return false;
}

#else

QString SharedFolder::journalPath()
{
    const QString chosen = qEnvironmentVariable("VQN_JOURNAL_DIR");
    // A variable that is set but empty counts as not set.
    return chosen.isEmpty() ? QStringLiteral("/var/tmp/vqn-updater") : QDir::cleanPath(chosen);
}

SharedFolder::State SharedFolder::stateOf(const QString& path)
{
    struct stat status = {};
    // lstat() reports on a link itself, so a link to a folder is NotAFolder. So is a path that
    // fails for a reason other than ENOENT, for example when a parent is a plain file.
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? State::Missing : State::NotAFolder;
    return S_ISDIR(status.st_mode) ? State::Folder : State::NotAFolder;
}

bool SharedFolder::ensure(const QString& path, QString* error)
{
    switch (stateOf(path)) {
    case State::Folder:
        return true;
    case State::NotAFolder:
        *error = reasonNotAFolder(path);
        return false;
    case State::Missing:
        break;
    }
    // Missing parents are made with the usual permissions; the shared mode goes to the last folder
    // alone.
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        *error = QStringLiteral("cannot create the folder ") + parent;
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    // Made private first and opened up by chmod, which the umask does not narrow.
    if (mkdir(name.constData(), 0700) == 0 && chmod(name.constData(), 01777) != 0) {
        *error = path + QStringLiteral(": ") + qt_error_string(errno);
        return false;
    }
    // Saved before stateOf() calls lstat(), which may change errno. It is used only if the folder
    // is still missing afterwards.
    const int reason = errno;
    // Another updater may have made it meanwhile; it is checked like any folder found there.
    const State state = stateOf(path);
    if (state == State::Folder)
        return true;
    *error = state == State::NotAFolder ? reasonNotAFolder(path)
                                        : path + QStringLiteral(": ") + qt_error_string(reason);
    return false;
}

#endif
