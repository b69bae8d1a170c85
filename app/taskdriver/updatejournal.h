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
#pragma once

#include "journalrecord.h"
#include "journalstorage.h"

#include <functional>
#include <memory>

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

    // The computer's folder (SharedFolder::journalPath), unless a test chose another.
    static QString defaultFolder();
    // For tests: every journal made afterwards with the default storage keeps its records in this
    // folder; an empty folder goes back to the computer's.
    static void useFolderForTests(const QString& folder);
    // For tests: every journal made afterwards takes its storage from this maker; an empty one goes
    // back to the folder.
    using StorageMaker = std::function<std::unique_ptr<JournalStorage>()>;
    static void useStorageForTests(StorageMaker maker);

    UpdateJournal();
    explicit UpdateJournal(std::unique_ptr<JournalStorage> storage);
    ~UpdateJournal();

    QString location() const { return storage->location(); }
    // Over every open record: the records of every run and user, and the record an earlier version
    // of the updater kept for this user.
    Finding find(const QString& modelName, quint32 dataCrc) const;
    // Writes this run's record; false (and why) when it cannot be written whole.
    bool open(const JournalRecord& record, QString* error);
    bool isOpen() const { return !ownName.isEmpty(); }
    // After "Completed!": this run's record goes; *error tells why it could not, if so.
    Closing close(QString* error);

    // Where earlier versions kept the user's record: read, never written or removed.
    static QString legacyRecordPath();

private:
    std::unique_ptr<JournalStorage> storage;
    QString ownName; // this run's record file; empty while none is written
};
