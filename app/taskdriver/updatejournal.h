// The computer's journal of updates that started writing a unit and have not shown "Completed!".
// A unit can report the new version of an area while later areas still hold old sectors, so its
// versions alone cannot tell a finished update from an interrupted one; this journal can.
//
// Nothing the driver's list or the protocol offers names one unit among several of a kind, so a
// record cannot be matched to the unit a later run finds. Hence the rules:
// - every open record counts for every unit: while one is open, a run writes the whole firmware,
//   whatever the record's update data, user or unit;
// - a run removes only the record it wrote itself, when its own update completed; the records of
//   other runs stay open. A unit written whole costs a minute; a half-written one called up to
//   date costs the unit.
// Records are kept in one file each, so that no run rewrites another's.
//
// The computer's folder is shared by every user. Where another user could remove this user's
// records there (SharedFolder::whyNotProtected), a run also keeps its record in a folder of this
// user's own, and every run reads both: no record counts for less than where the folder is safe.
#pragma once

#include "journalrecord.h"
#include "journalstorage.h"

#include <QDateTime>

#include <functional>
#include <memory>
#include <vector>

class UpdateJournal
{
public:
    // What the journal holds for a run, the most telling first.
    enum class Finding
    {
        None,       // no open record: the versions decide
        ThisData,   // an update with this update data did not finish
        OtherData,  // an update with other update data did not finish
        Unreadable, // a record, or the journal, cannot be read: counted as an unfinished update
    };

    // How this run's record went after its update completed.
    enum class Closing
    {
        Removed,        // or none was written
        MarkedFinished, // it could not be removed; the finished mark now stands in its place
        Left,           // it could not be removed or marked: later runs write the whole firmware
    };

    // What forgetAll() did with one open record.
    struct Forgotten
    {
        QString location; // the record's file, as a user reads it
        QString summary;  // what the record tells of its update, or why it cannot be read
        bool removed = false;
        QString error; // why it could not be removed
    };

    // The computer's folder (SharedFolder::journalPath), unless a test chose another.
    static QString defaultFolder();
    // For tests: every journal made afterwards with the default storage keeps its records in this
    // folder, and this user's own copies in the second; an empty folder goes back to the computer's
    // (and an empty second one keeps no copies).
    static void useFolderForTests(const QString& folder, const QString& ownFolder = QString());
    // For tests: every journal made afterwards takes its storage from this maker; an empty one goes
    // back to the folder.
    using StorageMaker = std::function<std::unique_ptr<JournalStorage>()>;
    static void useStorageForTests(StorageMaker maker);

    UpdateJournal();
    // ownCopies: this user's own folder, for copies of this user's records while the shared storage
    // is not protected; none keeps no copies.
    explicit UpdateJournal(std::unique_ptr<JournalStorage> storage,
                           std::unique_ptr<JournalStorage> ownCopies = nullptr);
    ~UpdateJournal();

    QString location() const { return storage->location(); }
    // Why the shared storage does not keep this user's records safe from other users; empty when it
    // does. Checked again at each use.
    QString whyNotProtected() const { return storage->whyNotProtected(); }
    // Over every open record: the records of every run and user, this user's own copies, and the
    // record an earlier version of the updater kept for this user. *started, when given: when the
    // latest update of the finding's kind started (invalid when no record tells).
    Finding find(const QString& modelName, quint32 dataCrc, QDateTime* started = nullptr) const;
    // The open record files, readable or not, each counted once wherever it is kept.
    int openRecordCount() const;
    // Writes this run's record, and where the shared storage is not protected this user's own copy
    // too; false (and why) when it is not kept where only this user or the administrators can
    // remove it.
    bool open(const JournalRecord& record, QString* error);
    bool isOpen() const { return !ownName.isEmpty(); }
    // After "Completed!": this run's record goes; *error tells why it could not, if so.
    Closing close(QString* error);
    // Removes every open record (for whoever knows that every unit here has been written whole
    // since), each tried where it can be; what became of each, in no particular order.
    std::vector<Forgotten> forgetAll();

    // Where earlier versions kept the user's record: read, never written or removed.
    static QString legacyRecordPath();

private:
    // One record file found in one place.
    struct Entry
    {
        JournalStorage* storage = nullptr; // null: the earlier version's record of this user
        QString name;                      // in the storage; for the earlier version's, its path
        QString location;
        bool readable = false;
        QByteArray text;
        QString error; // why it cannot be read, or why the folder cannot be listed (name empty)
    };
    std::vector<Entry> entries() const;
    static Closing closeIn(JournalStorage& place, const QString& name, QString* error);

    std::unique_ptr<JournalStorage> storage;
    std::unique_ptr<JournalStorage> ownCopies;
    QString ownName; // this run's record file; empty while none is written
    bool ownCopyWritten = false;
};
