// A journal whose record files fail as a disk, an access list or another program holding the file
// would make them fail: while a JournalFaults lives, every journal made keeps its records in the
// given folder through a storage that refuses the chosen operations. Its users link the task driver.
#pragma once

#include "journalfolder.h"
#include "updatejournal.h"

#include <memory>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

struct JournalFaultPlan
{
    bool list = false;      // the folder cannot be listed
    bool write = false;     // no record can be written
    bool remove = false;    // no record can be removed
    bool overwrite = false; // no record can be written over
};

class FaultyJournalStorage : public JournalStorage
{
public:
    FaultyJournalStorage(const QString& folder, const JournalFaultPlan& plan) : folder(folder), plan(plan) {}

    QString location() const override { return folder.location(); }
    bool recordNames(QStringList* names, QString* error) const override
    {
        return plan.list ? refuse(error) : folder.recordNames(names, error);
    }
    bool read(const QString& name, QByteArray* text, QString* error) const override
    {
        return folder.read(name, text, error);
    }
    bool write(const QString& name, const QByteArray& text, QString* error) override
    {
        return plan.write ? refuse(error) : folder.write(name, text, error);
    }
    bool remove(const QString& name, QString* error) override
    {
        return plan.remove ? refuse(error) : folder.remove(name, error);
    }
    bool overwrite(const QString& name, const QByteArray& text, QString* error) override
    {
        return plan.overwrite ? refuse(error) : folder.overwrite(name, text, error);
    }

    static constexpr const char* kReason = "refused by the test";

private:
    static bool refuse(QString* error)
    {
        *error = QLatin1String(kReason);
        return false;
    }

    JournalFolder folder;
    const JournalFaultPlan plan;
};

class JournalFaults
{
public:
    JournalFaults(const QString& folder, const JournalFaultPlan& plan)
    {
        UpdateJournal::useStorageForTests(
            [folder, plan] { return std::make_unique<FaultyJournalStorage>(folder, plan); });
    }
    ~JournalFaults() { UpdateJournal::useStorageForTests({}); }
    JournalFaults(const JournalFaults&) = delete;
    JournalFaults& operator=(const JournalFaults&) = delete;
};

#ifndef _WIN32
// While it lives, no file this process writes can grow past `bytes`, as on a full disk. The write
// that would pass it fails (EFBIG) instead of ending the process with SIGXFSZ.
class FullDisk
{
public:
    explicit FullDisk(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &saved);
        previousAction = std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FullDisk()
    {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousAction);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    rlimit saved = {};
    void (*previousAction)(int) = SIG_DFL;
};
#endif
