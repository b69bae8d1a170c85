#include "updatejournal.h"

#include "journalfolder.h"
#include "nofollowfile.h"
#include "sharedfolder.h"

#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtDebug>

namespace {

// GUI thread only: set by tests before any journal is made.
QString& testFolder()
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

UpdateJournal::Finding classify(const QByteArray& text, const QString& modelName, quint32 dataCrc)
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
    return record.modelName == modelName && record.dataCrc == dataCrc ? UpdateJournal::Finding::ThisData
                                                                      : UpdateJournal::Finding::OtherData;
}

// Unique on this computer: the time, and a random part for two runs in one second.
QString newRecordName()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'hhmmss'Z'"));
    const quint32 random = QRandomGenerator::system()->generate();
    return QStringLiteral("unfinished-%1-%2.txt")
        .arg(stamp, QString::number(random, 16).rightJustified(8, QLatin1Char('0')));
}

} // namespace

QString UpdateJournal::defaultFolder()
{
    return testFolder().isEmpty() ? SharedFolder::journalPath() : testFolder();
}

void UpdateJournal::useFolderForTests(const QString& folder)
{
    testFolder() = folder;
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
}

UpdateJournal::UpdateJournal(std::unique_ptr<JournalStorage> storage) : storage(std::move(storage)) {}

UpdateJournal::~UpdateJournal() = default;

UpdateJournal::Finding UpdateJournal::find(const QString& modelName, quint32 dataCrc) const
{
    Finding found = Finding::None;
    const auto note = [&found](Finding finding) {
        if (rank(finding) > rank(found))
            found = finding;
    };
    QStringList names;
    QString error;
    if (!storage->recordNames(&names, &error)) {
        qDebug("--- the journal of unfinished updates cannot be read: %s", qPrintable(error));
        note(Finding::Unreadable);
    }
    for (const QString& name : names) {
        QByteArray text;
        if (storage->read(name, &text, &error)) {
            note(classify(text, modelName, dataCrc));
        } else {
            qDebug("--- a record of an unfinished update cannot be read: %s", qPrintable(error));
            note(Finding::Unreadable);
        }
    }
    // Tests keep to their own records.
    const QString legacy = testsChoseStorage() ? QString() : legacyRecordPath();
    if (!legacy.isEmpty() && SharedFolder::stateOf(legacy) != SharedFolder::State::Missing) {
        QByteArray text;
        note(NoFollowFile::read(legacy, JournalFolder::kMaxRecordBytes, &text, &error)
                 ? classify(text, modelName, dataCrc)
                 : Finding::Unreadable);
    }
    return found;
}

bool UpdateJournal::open(const JournalRecord& record, QString* error)
{
    const QString name = newRecordName();
    if (!storage->write(name, record.format(), error))
        return false;
    ownName = name;
    return true;
}

UpdateJournal::Closing UpdateJournal::close(QString* error)
{
    if (ownName.isEmpty())
        return Closing::Removed;
    if (storage->remove(ownName, error)) {
        ownName.clear();
        return Closing::Removed;
    }
    // A mark in its place reads as no record, so later runs go by the versions again.
    QString markError;
    if (storage->overwrite(ownName, JournalRecord::finishedMark(), &markError)) {
        ownName.clear();
        return Closing::MarkedFinished;
    }
    *error += QStringLiteral("; ") + markError;
    return Closing::Left;
}
