// Points the updater's journal of unfinished updates at a folder of the test's own while the
// sandbox lives, so that no test reads or leaves a record in the user's folder or another test's.
// Its users link the task driver.
#pragma once

#include "updatejournal.h"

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
    QString recordPath() const { return UpdateJournal(directory.path()).filePath(); }

private:
    QTemporaryDir directory;
};
