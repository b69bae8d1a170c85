#include "sharedfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef _WIN32
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

QString reasonNotAFolder(const QString& path)
{
    return QDir::toNativeSeparators(path) + QStringLiteral(" is not a folder of its own");
}

// Before a folder is made: Missing when it is to be made, Folder when one of its own is already
// there, NotAFolder when something else is in the way (and *error says so).
SharedFolder::State stateBeforeMaking(const QString& path, QString* error)
{
    const SharedFolder::State state = SharedFolder::stateOf(path);
    if (state == SharedFolder::State::NotAFolder)
        *error = reasonNotAFolder(path);
    return state;
}

} // namespace

QString SharedFolder::privateJournalPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/vqn-updater/journal");
}

#ifdef _WIN32

namespace {

const wchar_t kFolderName[] = L"VQ-N Firmware Updater";
// Protected (nothing inherited from above). SYSTEM and Administrators: full control of the folder
// and everything in it. Authenticated Users: the folder listed and files added to it (0x1200ab),
// every file in it read (0x120089). A file's creator (CREATOR OWNER): its own file modified and
// deleted (0x1301bf). So every user adds records and reads all, and only a record's owner or an
// administrator removes or changes it, as the sticky mode of a shared temporary folder has it.
const wchar_t kFolderAccess[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;AU)(A;OIIO;0x120089;;;AU)(A;OIIO;0x1301bf;;;CO)";

QString lastErrorText()
{
    return qt_error_string(static_cast<int>(GetLastError()));
}

} // namespace

const wchar_t* SharedFolder::folderAccessList()
{
    return kFolderAccess;
}

namespace {

bool isThisUser(PSID sid)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(static_cast<int>(size), '\0');
    const bool same = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                      EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid);
    CloseHandle(token);
    return same;
}

// Whose rights over this user's records do not matter: the system, the administrators, this user,
// and a file's creator (who is this user for this user's records).
bool isTrusted(PSID sid, bool creatorToo)
{
    return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           (creatorToo && IsWellKnownSid(sid, WinCreatorOwnerSid)) || isThisUser(sid);
}

QString sidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("another account");
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

// What lets a holder remove, rename or change a record in the folder, or the folder itself.
constexpr DWORD kFolderRights = DELETE | WRITE_DAC | WRITE_OWNER | FILE_DELETE_CHILD | GENERIC_ALL;
constexpr DWORD kRecordRights = DELETE | WRITE_DAC | WRITE_OWNER | FILE_WRITE_DATA | FILE_APPEND_DATA |
                                GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// The first account other than a trusted one that the access list lets remove or change a record.
QString untrustedHolder(const ACL* accessList)
{
    if (accessList == nullptr)
        return QStringLiteral("Everyone (no access list)");
    for (DWORD i = 0; i < accessList->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(accessList), i, &entry))
            continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue; // a deny entry takes rights away
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const bool onFolder = (header->AceFlags & INHERIT_ONLY_ACE) == 0;
        const bool onRecords = (header->AceFlags & OBJECT_INHERIT_ACE) != 0;
        const bool dangerous = (onFolder && (allowed->Mask & kFolderRights) != 0) ||
                               (onRecords && (allowed->Mask & kRecordRights) != 0);
        // CREATOR OWNER on the folder itself is no one; on a record it is the record's own creator.
        if (dangerous && !isTrusted(sid, !onFolder))
            return sidText(sid);
    }
    return QString();
}

} // namespace

QString SharedFolder::whyNotProtected(const QString& path)
{
    if (stateOf(path) != State::Folder)
        return QString(); // missing: this user makes it; anything else fails where it is used
    const QString folder = QDir::toNativeSeparators(path);
    PSID owner = nullptr;
    PACL accessList = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        GetNamedSecurityInfoW(reinterpret_cast<const wchar_t*>(folder.utf16()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                              &accessList, nullptr, &descriptor);
    if (status != ERROR_SUCCESS)
        return folder + QStringLiteral(": its owner and access list cannot be read (") +
               qt_error_string(static_cast<int>(status)) + QLatin1Char(')');
    QString why;
    // An owner may always change the access list, and so remove anything in the folder.
    if (owner == nullptr || !isTrusted(owner, false)) {
        why = folder + QStringLiteral(" belongs to ") + (owner ? sidText(owner) : QStringLiteral("no one")) +
              QStringLiteral(", who may remove any record in it");
    } else {
        const QString holder = untrustedHolder(accessList);
        if (!holder.isEmpty())
            why = folder + QStringLiteral(" lets ") + holder +
                  QStringLiteral(" remove or change any record in it");
    }
    LocalFree(descriptor);
    return why;
}

bool SharedFolder::ensurePrivate(const QString& path, QString* error)
{
    const State before = stateBeforeMaking(path, error);
    if (before != State::Missing)
        return before == State::Folder;
    // Inside the user's own data folder, whose access list it inherits.
    if (!QDir().mkpath(path) || stateOf(path) != State::Folder) {
        *error = QStringLiteral("cannot create the folder ") + QDir::toNativeSeparators(path);
        return false;
    }
    return true;
}

QString SharedFolder::choiceProblem()
{
    return QString();
}

QString SharedFolder::journalPath()
{
    wchar_t common[MAX_PATH] = {};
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
        const DWORD reason = GetLastError();
        return reason == ERROR_FILE_NOT_FOUND || reason == ERROR_PATH_NOT_FOUND ? State::Missing
                                                                                : State::NotAFolder;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return State::NotAFolder;
    return State::Folder;
}

bool SharedFolder::ensure(const QString& path, QString* error)
{
    const State before = stateBeforeMaking(path, error);
    if (before != State::Missing)
        return before == State::Folder;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(folderAccessList(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        *error = QStringLiteral("the folder's access list cannot be built: ") + lastErrorText();
        return false;
    }
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    const bool made = CreateDirectoryW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), &attributes);
    const QString reason = made ? QString() : lastErrorText();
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

QString SharedFolder::choiceProblem()
{
    const QString chosen = qEnvironmentVariable("VQN_JOURNAL_DIR");
    if (chosen.isEmpty() || QDir::isAbsolutePath(chosen))
        return QString();
    return QStringLiteral("VQN_JOURNAL_DIR must name a folder by its absolute path, not \"%1\".").arg(chosen);
}

QString SharedFolder::journalPath()
{
    const QString chosen = qEnvironmentVariable("VQN_JOURNAL_DIR");
    if (chosen.isEmpty())
        return QStringLiteral("/var/tmp/vqn-updater");
    // No folder rather than one that moves with the working folder (choiceProblem() says why).
    return QDir::isAbsolutePath(chosen) ? QDir::cleanPath(chosen) : QString();
}

SharedFolder::State SharedFolder::stateOf(const QString& path)
{
    struct stat status = {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0)
        return errno == ENOENT ? State::Missing : State::NotAFolder;
    return S_ISDIR(status.st_mode) ? State::Folder : State::NotAFolder;
}

QString SharedFolder::whyNotProtected(const QString& path)
{
    struct stat status = {};
    if (lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QString(); // missing: this user makes it; anything else fails where it is used
    const QString folder = QDir::toNativeSeparators(path);
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return QStringLiteral("%1 belongs to another user (uid %2), who may remove any record in it")
            .arg(folder)
            .arg(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0)
        return QStringLiteral("%1 lets other users remove any record in it (mode %2)")
            .arg(folder)
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return QString();
}

namespace {

// Makes the folder where it is missing, with exactly this mode: made private first and opened up by
// chmod, which the umask does not narrow. True when a folder of its own is there afterwards.
bool makeFolder(const QString& path, mode_t mode, QString* error)
{
    const SharedFolder::State before = stateBeforeMaking(path, error);
    if (before != SharedFolder::State::Missing)
        return before == SharedFolder::State::Folder;
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        *error = QStringLiteral("cannot create the folder ") + parent;
        return false;
    }
    const QByteArray name = QFile::encodeName(path);
    if (mkdir(name.constData(), 0700) == 0 && mode != 0700 && chmod(name.constData(), mode) != 0) {
        *error = path + QStringLiteral(": ") + qt_error_string(errno);
        return false;
    }
    const int reason = errno;
    // Another updater may have made it meanwhile; it is checked like any folder found there.
    const SharedFolder::State state = SharedFolder::stateOf(path);
    if (state == SharedFolder::State::Folder)
        return true;
    *error = state == SharedFolder::State::NotAFolder ? reasonNotAFolder(path)
                                                      : path + QStringLiteral(": ") + qt_error_string(reason);
    return false;
}

} // namespace

bool SharedFolder::ensurePrivate(const QString& path, QString* error)
{
    return makeFolder(path, 0700, error);
}

bool SharedFolder::ensure(const QString& path, QString* error)
{
    return makeFolder(path, 01777, error);
}

#endif
