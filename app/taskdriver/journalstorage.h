// Where the journal's record files are kept, as the journal needs it: list them, read one, write one
// whole, remove one, or write over one that cannot be removed. The computer's folder is
// JournalFolder; tests put a storage of their own in its place to make any of these fail.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class JournalStorage
{
public:
    virtual ~JournalStorage() = default;

    // Where the records are, as a user reads it in a message.
    virtual QString location() const = 0;
    // The record files' names, in any order; false (and why) when the folder cannot be listed.
    // A folder that does not exist holds none.
    virtual bool recordNames(QStringList* names, QString* error) const = 0;
    virtual bool read(const QString& name, QByteArray* text, QString* error) const = 0;
    // A new record file, written whole or not at all.
    virtual bool write(const QString& name, const QByteArray& text, QString* error) = 0;
    virtual bool remove(const QString& name, QString* error) = 0;
    // Replaces the contents of an existing record file in place.
    virtual bool overwrite(const QString& name, const QByteArray& text, QString* error) = 0;
    // Why a record this user keeps here is not safe from other users; empty when it is.
    virtual QString whyNotProtected() const { return QString(); }
};
