// The journal's record files in a folder on disk (by default the computer's shared folder,
// SharedFolder, or the user's own copy of it): one file per record, named unfinished-*.txt. A record
// is written whole or not at all, and only counts as written when every byte reached the disk; a
// record is read and written over only as a plain file of its own, and a new one replaces whatever
// was planted under its name.
#pragma once

#include "journalstorage.h"

class JournalFolder : public JournalStorage
{
public:
    // No record is larger; a larger file there is not one of ours.
    static constexpr qint64 kMaxRecordBytes = 64 * 1024;

    enum class Sharing
    {
        AllUsers, // made as the computer's shared folder (SharedFolder::ensure)
        ThisUser, // made for this user alone (SharedFolder::ensurePrivate)
    };

    explicit JournalFolder(const QString& path, Sharing sharing = Sharing::AllUsers);

    static bool isRecordName(const QString& name);

    QString location() const override;
    bool recordNames(QStringList* names, QString* error) const override;
    bool read(const QString& name, QByteArray* text, QString* error) const override;
    bool write(const QString& name, const QByteArray& text, QString* error) override;
    bool remove(const QString& name, QString* error) override;
    bool overwrite(const QString& name, const QByteArray& text, QString* error) override;
    QString whyNotProtected() const override;

private:
    QString pathOf(const QString& name) const;

    const QString path;
    const Sharing sharing;
};
