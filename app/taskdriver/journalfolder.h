// The journal's record files in a folder on disk (by default the computer's shared folder,
// SharedFolder): one file per record, named unfinished-*.txt. A record is written whole or not at
// all, and only counts as written when every byte reached the disk; a record is read and written
// over only as a plain file of its own.
#pragma once

#include "journalstorage.h"

class JournalFolder : public JournalStorage
{
public:
    // No record is larger; a larger file there is not one of ours.
    static constexpr qint64 kMaxRecordBytes = 64 * 1024;

    explicit JournalFolder(const QString& path);

    static bool isRecordName(const QString& name);

    QString location() const override;
    bool recordNames(QStringList* names, QString* error) const override;
    bool read(const QString& name, QByteArray* text, QString* error) const override;
    bool write(const QString& name, const QByteArray& text, QString* error) override;
    bool remove(const QString& name, QString* error) override;
    bool overwrite(const QString& name, const QByteArray& text, QString* error) override;

private:
    QString pathOf(const QString& name) const;

    const QString path;
};
