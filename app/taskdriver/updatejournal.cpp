/*
 * Keeps account of firmware updates that were begun and not finished, as record files in one or
 * two storages plus a single record at an older per-user path. open() writes a record under a
 * fresh name and remembers it in ownName; close() removes that record or marks it finished. When
 * the shared storage reports that it is not protected, open() also writes a copy to ownCopies, and
 * ownCopyWritten tells close() to clear that too. entries() gathers what the places hold, and
 * find(), openRecordCount() and forgetAll() work from its list, using classify() to pass over
 * finished marks.
 */
#include "updatejournal.h"

#include "journalfolder.h"
#include "nofollowfile.h"
#include "sharedfolder.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <QSet>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// GUI thread only: set by tests before any journal is made.
QString& testFolder()
{
    static QString folder;
    return folder;
}

QString& testOwnFolder()
{
    static QString folder;
    return folder;
}

UpdateJournal::StorageMaker& testStorageMaker()
{
    static UpdateJournal::StorageMaker maker;
    return maker;
}

bool testsChoseStorage()
{
    return !testFolder().isEmpty() || testStorageMaker();
}

// Orders the findings for find(): a record of the same data (3) outweighs one of other data (2),
// which outweighs an unreadable one (1). The numbers are spelled out so that the order does not
// hang on how the enum is declared.
int rank(UpdateJournal::Finding finding)
{
    switch (finding) {
    case UpdateJournal::Finding::None:
        return 0;
    case UpdateJournal::Finding::Unreadable:
        return 1;
    case UpdateJournal::Finding::OtherData:
        return 2;
    case UpdateJournal::Finding::ThisData:
        return 3;
    }
    return 0;
}

// *started is set only for a whole record and otherwise stays as the caller made it. Both the
// model name and the CRC must match for ThisData. Callers that pass an empty name and 0 care only
// whether the result is None.
UpdateJournal::Finding classify(const QByteArray& text, const QString& modelName, quint32 dataCrc,
                                QDateTime* started)
{
    JournalRecord record;
    switch (JournalRecord::parse(text, &record)) {
    case JournalRecord::Reading::Finished:
        return UpdateJournal::Finding::None;
    case JournalRecord::Reading::Damaged:
        return UpdateJournal::Finding::Unreadable;
    case JournalRecord::Reading::Record:
        break;
    }
    *started = record.started;
    return record.modelName == modelName && record.dataCrc == dataCrc ? UpdateJournal::Finding::ThisData
                                                                      : UpdateJournal::Finding::OtherData;
}

// What a user reads of a record in a list: its update data and when it started.
QString summaryOf(const QByteArray& text)
{
    JournalRecord record;
    if (JournalRecord::parse(text, &record) != JournalRecord::Reading::Record)
        return QStringLiteral("cannot be read as a record");
    // Areas with the same version text are named once: model X with "MAIN:V1.50" listed twice
    // reads "X MAIN V1.50, started ...".
    QStringList versions = record.dataVersions;
    versions.removeDuplicates();
    QString update = record.modelName;
    if (!versions.isEmpty())
        update += QLatin1Char(' ') +
                  versions.join(QStringLiteral(", ")).replace(QLatin1Char(':'), QLatin1Char(' '));
    return update + QStringLiteral(", started ") +
           QLocale::c().toString(record.started.toLocalTime(), QStringLiteral("d MMM yyyy hh:mm"));
}

// Unique on this computer: the time, and a random part for two runs in one second.
QString newRecordName()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss'Z'"));
    const quint32 random = QRandomGenerator::system()->generate();
    // The random part is padded to eight digits, so 0xBEEF becomes "0000beef" and the names keep
    // one length.
    return QStringLiteral("unfinished-%1-%2.txt")
        .arg(stamp, QString::number(random, 16).rightJustified(8, QLatin1Char('0')));
}

} // namespace

QString UpdateJournal::defaultFolder()
{
    return testFolder().isEmpty() ? SharedFolder::journalPath() : testFolder();
}

void UpdateJournal::useFolderForTests(const QString& folder, const QString& ownFolder)
{
    testFolder() = folder;
    testOwnFolder() = ownFolder;
}

void UpdateJournal::useStorageForTests(StorageMaker maker)
{
    testStorageMaker() = std::move(maker);
}

QString UpdateJournal::legacyRecordPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QStringLiteral("/vqn-updater/unfinished-update.txt");
}

UpdateJournal::UpdateJournal()
    : UpdateJournal(testStorageMaker() ? testStorageMaker()()
                                       : std::make_unique<JournalFolder>(defaultFolder()))
{
    // The storages are in place by now, because the other constructor ran first. Storage made by a
    // test gets no second place for copies.
    if (testStorageMaker())
        return;
    // With a test folder set, the copies go to the test's own folder or, if that is empty,
    // nowhere, so a test never reaches the user's real copies.
    const QString own = testFolder().isEmpty() ? SharedFolder::privateJournalPath() : testOwnFolder();
    if (!own.isEmpty())
        ownCopies = std::make_unique<JournalFolder>(own, JournalFolder::Sharing::ThisUser);
}

// ownCopies may be null, meaning that no copies are kept. storage must not be, since open() and
// close() use it unchecked.
UpdateJournal::UpdateJournal(std::unique_ptr<JournalStorage> storage,
                             std::unique_ptr<JournalStorage> ownCopies)
    : storage(std::move(storage)), ownCopies(std::move(ownCopies))
{
}

UpdateJournal::~UpdateJournal() = default;

// Returns a fresh snapshot read from the disk at each call. The entries point to the storages
// without owning them, so they must not outlive this journal. A record and its own copy appear as
// two entries with the same name.
std::vector<UpdateJournal::Entry> UpdateJournal::entries() const
{
    std::vector<Entry> found;
    for (JournalStorage* place : {storage.get(), ownCopies.get()}) {
        if (place == nullptr)
            continue;
        QStringList names;
        QString error;
        if (!place->recordNames(&names, &error)) {
            qDebug("--- the journal of unfinished updates cannot be read: %s", qPrintable(error));
            // The empty name marks a folder that could not be listed, as opposed to a record.
            // openRecordCount() and forgetAll() rely on it, while find() takes the entry as
            // Unreadable.
            found.push_back({place, QString(), place->location(), false, QByteArray(), error});
        }
        for (const QString& name : names) {
            Entry entry{place, name,         place->location() + QDir::separator() + name,
                        false, QByteArray(), QString()};
            entry.readable = place->read(name, &entry.text, &entry.error);
            if (!entry.readable)
                qDebug("--- a record of an unfinished update cannot be read: %s", qPrintable(entry.error));
            found.push_back(entry);
        }
    }
    // Tests keep to their own records.
    const QString legacy = testsChoseStorage() ? QString() : legacyRecordPath();
    if (!legacy.isEmpty() && SharedFolder::stateOf(legacy) != SharedFolder::State::Missing) {
        // This entry has no storage, and its name is the full path; forgetAll() recognises it by
        // the null pointer and deletes the file itself.
        Entry entry{nullptr, legacy, QDir::toNativeSeparators(legacy), false, QByteArray(), QString()};
        entry.readable =
            NoFollowFile::read(legacy, JournalFolder::kMaxRecordBytes, &entry.text, &entry.error);
        found.push_back(entry);
    }
    return found;
}

UpdateJournal::Finding UpdateJournal::find(const QString& modelName, quint32 dataCrc,
                                           QDateTime* started) const
{
    Finding found = Finding::None;
    QDateTime latest;
    for (const Entry& entry : entries()) {
        QDateTime when;
        const Finding finding =
            entry.readable ? classify(entry.text, modelName, dataCrc, &when) : Finding::Unreadable;
        // A stronger finding brings its own time along, even an earlier one: other data from 10:00
        // followed by this data from 09:00 gives ThisData and 09:00. Between equal findings the
        // later time wins. With nothing but unreadable entries the time stays invalid.
        if (rank(finding) > rank(found)) {
            found = finding;
            latest = when;
        } else if (finding == found && when > latest) {
            latest = when;
        }
    }
    if (started != nullptr)
        *started = latest;
    return found;
}

int UpdateJournal::openRecordCount() const
{
    // A record and its own copy share a name. A folder that cannot be listed holds none known.
    QSet<QString> open;
    // The set counts names, so a shared record, its own copy and the older per-user record make 2,
    // not 3. An unreadable record counts as open, because nothing shows that its update finished.
    for (const Entry& entry : entries()) {
        QDateTime when;
        if (!entry.name.isEmpty() &&
            (!entry.readable || classify(entry.text, QString(), 0, &when) != Finding::None))
            open.insert(entry.name);
    }
    return open.size();
}

bool UpdateJournal::open(const JournalRecord& record, QString* error)
{
    const QString name = newRecordName();
    const QByteArray text = record.format();
    const QString weakness = storage->whyNotProtected();
    QString sharedError;
    const bool shared = storage->write(name, text, &sharedError);
    // The shared record is enough when it is protected or when there is no place for a copy; its
    // result is then the result of open().
    if (weakness.isEmpty() || ownCopies == nullptr) {
        if (shared)
            ownName = name;
        *error = sharedError;
        return shared;
    }
    // Another user could remove the shared record: the copy is the one that counts.
    QString copyError;
    ownCopyWritten = ownCopies->write(name, text, &copyError);
    // Remembered even when open() is about to return false because the copy failed: the shared
    // record does exist then, and close() needs the name to clear it.
    if (shared || ownCopyWritten)
        ownName = name;
    if (ownCopyWritten)
        return true;
    *error = copyError + QStringLiteral("; ") + (shared ? weakness : sharedError);
    return false;
}

// Tries removal first and the finished mark second. After MarkedFinished *error is still as
// remove() left it; after Left it holds both reasons.
UpdateJournal::Closing UpdateJournal::closeIn(JournalStorage& place, const QString& name, QString* error)
{
    if (place.remove(name, error))
        return Closing::Removed;
    // A mark in its place reads as no record, so later runs go by the versions again.
    QString markError;
    if (place.overwrite(name, JournalRecord::finishedMark(), &markError))
        return Closing::MarkedFinished;
    *error += QStringLiteral("; ") + markError;
    return Closing::Left;
}

UpdateJournal::Closing UpdateJournal::close(QString* error)
{
    // Nothing was opened, or an earlier close() has already dealt with it, so a repeated call does
    // no harm.
    if (ownName.isEmpty())
        return Closing::Removed;
    Closing closing = closeIn(*storage, ownName, error);
    if (ownCopyWritten) {
        QString copyError;
        const Closing copy = closeIn(*ownCopies, ownName, &copyError);
        // Reports the worse of the two outcomes, with its reason. The comparison depends on
        // Closing listing its values from best to worst, so keep that order when adding one.
        if (copy > closing) {
            closing = copy;
            *error = copyError;
        }
    }
    // While a record is left behind, the name is kept so that close() can be called again to
    // retry.
    if (closing != Closing::Left) {
        ownName.clear();
        ownCopyWritten = false;
    }
    return closing;
}

// Removes the records found in every place, whichever run wrote them, and reports on each one.
// Unlike close(), it does not fall back to a finished mark: a record that cannot be removed is
// returned with removed false and the reason.
std::vector<UpdateJournal::Forgotten> UpdateJournal::forgetAll()
{
    std::vector<Forgotten> done;
    for (const Entry& entry : entries()) {
        QDateTime when;
        if (entry.name.isEmpty()) {
            // There are no names to remove here, but the folder is still reported, so that the
            // caller does not take the journal for empty.
            done.push_back({entry.location, QStringLiteral("the folder cannot be read"), false, entry.error});
            continue;
        }
        // Damaged and unreadable records do not stop here; they are removed like whole ones, with
        // the read error or a fixed phrase as their summary.
        if (entry.readable && classify(entry.text, QString(), 0, &when) == Finding::None)
            continue; // a finished mark
        Forgotten forgotten{entry.location, entry.readable ? summaryOf(entry.text) : entry.error, false,
                            QString()};
        if (entry.storage == nullptr) {
            QFile legacy(entry.name);
            forgotten.removed = legacy.remove();
            if (!forgotten.removed)
                forgotten.error = legacy.errorString();
        } else {
            forgotten.removed = entry.storage->remove(entry.name, &forgotten.error);
        }
        done.push_back(forgotten);
    }
    return done;
}
