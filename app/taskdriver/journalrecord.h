// One record of the journal of unfinished updates, and its file's text: which update data was being
// written, to which unit as far as the driver tells it, what the unit reported before, and when.
// The same file can also hold the finished mark, which a run writes over its own record when the
// record cannot be removed: it reads as no record.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

struct JournalRecord
{
    // The update data: its model name, its file CRC and its areas' versions ("MAIN:V1.50", in file
    // order).
    QString modelName;
    quint32 dataCrc = 0;
    QStringList dataVersions;
    // The unit: its USB identifiers and its place in the driver's list, as the check found them.
    // They tell a kind of unit, not one unit: two units of a kind look the same, and a unit in
    // update mode may be listed otherwise.
    quint16 vendorId = 0;
    quint16 productId = 0;
    int listIndex = -1;
    QStringList deviceVersions; // what the unit reported before the write ("MAIN:V1.05")
    QDateTime started;          // UTC

    // The file's text.
    QByteArray format() const;

    enum class Reading
    {
        Record,   // a whole record, now in *record
        Finished, // the finished mark: no record
        Damaged,  // anything else
    };
    static Reading parse(const QByteArray& text, JournalRecord* record);
    static QByteArray finishedMark();
};
