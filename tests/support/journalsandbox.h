// Points the updater's journal of unfinished updates at a folder of the test's own while the
// sandbox lives, so that no test reads or leaves a record in the computer's folder or another
// test's. Its users link the task driver.
#pragma once

#include "journalfolder.h"
#include "journalrecord.h"
#include "updatejournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

class JournalSandbox
{
public:
    JournalSandbox() { UpdateJournal::useFolderForTests(directory.path()); }
    ~JournalSandbox() { UpdateJournal::useFolderForTests(QString()); }
    JournalSandbox(const JournalSandbox&) = delete;
    JournalSandbox& operator=(const JournalSandbox&) = delete;

    bool isValid() const { return directory.isValid(); }
    QString folder() const { return directory.path(); }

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
};
