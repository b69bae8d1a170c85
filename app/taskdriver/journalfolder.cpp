#include "journalfolder.h"

#include "nofollowfile.h"
#include "sharedfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const char kNamePrefix[] = "unfinished-";
const char kNameSuffix[] = ".txt";

} // namespace

JournalFolder::JournalFolder(const QString& path) : path(path) {}

bool JournalFolder::isRecordName(const QString& name)
{
    return name.startsWith(QLatin1String(kNamePrefix)) && name.endsWith(QLatin1String(kNameSuffix));
}

QString JournalFolder::location() const
{
    return QDir::toNativeSeparators(path);
}

QString JournalFolder::pathOf(const QString& name) const
{
    return path + QLatin1Char('/') + name;
}

bool JournalFolder::recordNames(QStringList* names, QString* error) const
{
    names->clear();
    if (path.isEmpty()) {
        *error = QStringLiteral("the system names no folder for it");
        return false;
    }
    switch (SharedFolder::stateOf(path)) {
    case SharedFolder::State::Missing:
        return true;
    case SharedFolder::State::NotAFolder:
        *error = location() + QStringLiteral(" is not a folder of its own");
        return false;
    case SharedFolder::State::Folder:
        break;
    }
    const QDir dir(path);
    if (!dir.isReadable()) {
        *error = location() + QStringLiteral(" cannot be read");
        return false;
    }
    // Everything with a record's name, links and pipes too: reading tells what they are.
    const QString pattern = QLatin1String(kNamePrefix) + QLatin1Char('*') + QLatin1String(kNameSuffix);
    *names = dir.entryList({pattern}, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    return true;
}

bool JournalFolder::read(const QString& name, QByteArray* text, QString* error) const
{
    return NoFollowFile::read(pathOf(name), kMaxRecordBytes, text, error);
}

bool JournalFolder::write(const QString& name, const QByteArray& text, QString* error)
{
    if (path.isEmpty()) {
        *error = QStringLiteral("the system names no folder for it");
        return false;
    }
    if (!SharedFolder::ensure(path, error))
        return false;
    // Written beside its place and renamed into it: a link planted under the name is replaced, not
    // followed.
    QSaveFile file(pathOf(name));
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QDir::toNativeSeparators(file.fileName()) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // Every user's runs read it, whatever this user's umask.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                        QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // A full disk can fail the flush, and QSaveFile then still commits what reached the file: an
    // empty record. So the bytes are counted on the disk before the rename.
    const bool whole = file.write(text) == text.size() && file.flush() && file.size() == text.size();
    if (!whole) {
        const QString reason =
            file.error() != QFileDevice::NoError
                ? file.errorString()
                : QStringLiteral("%1 of %2 bytes written").arg(file.size()).arg(text.size());
        file.cancelWriting();
        *error = QDir::toNativeSeparators(file.fileName()) + QStringLiteral(": ") + reason;
        return false;
    }
    if (!file.commit()) {
        *error = QDir::toNativeSeparators(file.fileName()) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool JournalFolder::remove(const QString& name, QString* error)
{
    QFile file(pathOf(name));
    if (file.remove())
        return true;
    const QFileInfo info(file.fileName());
    if (!info.exists() && !info.isSymLink())
        return true; // gone already
    *error = QDir::toNativeSeparators(file.fileName()) + QStringLiteral(": ") + file.errorString();
    return false;
}

bool JournalFolder::overwrite(const QString& name, const QByteArray& text, QString* error)
{
    return NoFollowFile::overwrite(pathOf(name), text, error);
}
