// Reading and rewriting a file in a folder that other users may write: the file is opened only when
// it is a plain file of its own (not a link, a pipe or a device, and for a rewrite not a second
// name of another file), so that a file planted there cannot redirect what the program reads or
// writes.
#pragma once

#include <QByteArray>
#include <QString>

namespace NoFollowFile {

// The whole file when it is a plain file of at most maxBytes; otherwise false and why.
bool read(const QString& path, qint64 maxBytes, QByteArray* text, QString* error);
// Replaces the contents of an existing plain file, flushed to the disk; false and why when the file
// is missing, is not a plain file of its own, or cannot be written whole.
bool overwrite(const QString& path, const QByteArray& text, QString* error);
// Puts a new file with the text at the path, whole or not at all: written and flushed to the disk
// under a fresh name beside it, then renamed into place. Whatever a user planted at the path (a
// link included) is replaced, never followed. Readable by every user, writable by its owner.
bool create(const QString& path, const QByteArray& text, QString* error);

} // namespace NoFollowFile
