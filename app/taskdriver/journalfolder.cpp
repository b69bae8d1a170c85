/*
 * Stores each journal record as a file of its own, leaving the checks on the folder to
 * SharedFolder and the opening of files for reading and writing to NoFollowFile. Only write()
 * makes the folder; listing treats a missing one as holding no records. The sharing mode decides
 * how the folder is made and whether whyNotProtected() examines it.
 */
#include "journalfolder.h"

#include "nofollowfile.h"
#include "sharedfolder.h"

#include <QDir>
#include <QFileInfo>

namespace {

const char kNamePrefix[] = "unfinished-";
const char kNameSuffix[] = ".txt";

} // namespace

JournalFolder::JournalFolder(const QString& path, Sharing sharing) : path(path), sharing(sharing) {}

bool JournalFolder::isRecordName(const QString& name)
{
    // Case-sensitive, and nothing is required between the two parts: "unfinished-.txt" passes.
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
    // Cleared first, so that a failure never leaves names from an earlier call.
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
    // entryList() would return an empty list for an unreadable folder, which would look the same
    // as having no unfinished updates.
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
    // Without this check pathOf() would turn an empty path into "/" and the name, a file in the
    // root folder.
    if (path.isEmpty()) {
        *error = QStringLiteral("the system names no folder for it");
        return false;
    }
    const bool made = sharing == Sharing::AllUsers ? SharedFolder::ensure(path, error)
                                                   : SharedFolder::ensurePrivate(path, error);
    // The file is tried only once the folder is there; error comes from whichever step failed.
    return made && NoFollowFile::create(pathOf(name), text, error);
}

bool JournalFolder::remove(const QString& name, QString* error)
{
    QFile file(pathOf(name));
    if (file.remove())
        return true;
    const QFileInfo info(file.fileName());
    // exists() follows links and is false for a link whose target is gone, so isSymLink() is asked
    // too: such a link still occupies the name and counts as not removed.
    if (!info.exists() && !info.isSymLink())
        return true; // gone already
    *error = QDir::toNativeSeparators(file.fileName()) + QStringLiteral(": ") + file.errorString();
    return false;
}

bool JournalFolder::overwrite(const QString& name, const QByteArray& text, QString* error)
{
    return NoFollowFile::overwrite(pathOf(name), text, error);
}

QString JournalFolder::whyNotProtected() const
{
    return sharing == Sharing::AllUsers ? SharedFolder::whyNotProtected(path) : QString();
}
