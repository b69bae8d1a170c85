// The user's record of an update that has started writing and has not shown "Completed!" yet.
// A device can report the new version of an area while later areas still hold old sectors, so
// its versions alone cannot tell a finished update from an interrupted one; this record can.
#pragma once

#include <QDateTime>
#include <QString>

class UpdateJournal
{
public:
    // Which update data the record is for: the data's model name and its file CRC.
    struct Record
    {
        QString modelName;
        quint32 dataCrc = 0;
        QDateTime started; // UTC
    };

    enum class Finding
    {
        None,      // no record: the last update finished, or none was started here
        ThisData,  // an update with this data did not finish
        OtherData, // an update with other data did not finish
        Damaged,   // a record that cannot be read: counted as an unfinished update
    };

    // The folder in Qt's standard place for the user's application data ("vqn-updater" under
    // the generic data location: %LOCALAPPDATA% on Windows, $XDG_DATA_HOME on Linux). Empty when
    // the system has none.
    static QString defaultFolder();
    // For tests: every journal made afterwards with the default folder uses this one instead;
    // an empty folder goes back to the user's.
    static void useFolderForTests(const QString& folder);

    explicit UpdateJournal(const QString& folder = defaultFolder());

    QString filePath() const;
    Finding find(const QString& modelName, quint32 dataCrc) const;
    // Replaces any record with this one; false (and why, in *error) when it cannot be written.
    bool write(const Record& record, QString* error);
    // Removes the record; true when there is none afterwards.
    bool remove(QString* error);

    // The file's text and back; parse is false for anything but a whole record.
    static QByteArray format(const Record& record);
    static bool parse(const QByteArray& text, Record* record);

private:
    QString folder;
};
