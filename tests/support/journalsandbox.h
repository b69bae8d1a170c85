// Points the updater's journal of unfinished updates at a folder of the test's own while the
// sandbox lives, so that no test reads or leaves a record in the computer's folder or another
// test's. Its users link the task driver.
#pragma once

#include "journalfolder.h"
#include "journalrecord.h"
#include "updatejournal.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

class JournalSandbox
{
public:
    JournalSandbox() { UpdateJournal::useFolderForTests(directory.path(), ownDirectory.path()); }
    ~JournalSandbox() { UpdateJournal::useFolderForTests(QString()); }
    JournalSandbox(const JournalSandbox&) = delete;
    JournalSandbox& operator=(const JournalSandbox&) = delete;

    bool isValid() const { return directory.isValid() && ownDirectory.isValid(); }
    QString folder() const { return directory.path(); }
    // This user's own copies, kept while the shared folder is not protected from other users.
    QString ownFolder() const { return ownDirectory.path(); }

    // The record files there now, by name.
    QStringList records() const
    {
        QStringList names;
        QString error;
        JournalFolder(directory.path()).recordNames(&names, &error);
        names.sort();
        return names;
    }
    QByteArray text(const QString& name) const
    {
        QFile file(directory.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A record file as another run, another user or a damaged disk left it.
    bool plant(const QByteArray& text, const QString& name = QStringLiteral("unfinished-planted.txt")) const
    {
        QFile file(directory.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    // The status line for open records whose latest update started then, as the user reads it
    // ("... did not finish (16 Dec 2026). ..."), in this computer's time zone.
    static QString unfinishedText(const QDateTime& started)
    {
        return QStringLiteral(
                   "An update on this computer did not finish (%1). Start writes the whole firmware again.")
            .arg(QLocale::c().toString(started.toLocalTime().date(), QStringLiteral("d MMM yyyy")));
    }
    static QString otherDataText(const QDateTime& started)
    {
        return QStringLiteral(
                   "An update with other firmware on this computer did not finish (%1). Start writes "
                   "the whole firmware again.")
            .arg(QLocale::c().toString(started.toLocalTime().date(), QStringLiteral("d MMM yyyy")));
    }

    // A record of an update that did not finish with the compiled-in update data.
    static JournalRecord compiledInDataRecord()
    {
        JournalRecord record;
        record.modelName = QStringLiteral("VQ44");
        record.dataCrc = 0x20A706EA;
        record.dataVersions = QStringList{"MAIN:V1.50", "MAIN:V1.50", "MAIN:V1.50", "MAIN:V1.50"};
        record.vendorId = 0x0499;
        record.productId = 0x172F;
        record.listIndex = 0;
        record.deviceVersions = QStringList{"BOOT:V1.00", "MAIN:V1.05", "DICE:V1.00"};
        record.started =
            QDateTime(QDate(2026, 12, 16), QTime(1, 0), Qt::UTC); // a fixed time: the same text each time
        return record;
    }

private:
    QTemporaryDir directory;
    QTemporaryDir ownDirectory;
};
