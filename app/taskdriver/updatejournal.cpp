#include "updatejournal.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const char kFolderName[] = "vqn-updater";
const char kFileName[] = "unfinished-update.txt";
const char kFirstLine[] = "# VQ-N Firmware Updater: an update that has not finished";
const char kEndLine[] = "end";

// GUI thread only: set by tests before any journal is made.
QString& testFolder()
{
    static QString folder;
    return folder;
}

} // namespace

QString UpdateJournal::defaultFolder()
{
    if (!testFolder().isEmpty())
        return testFolder();
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + QLatin1String(kFolderName);
}

void UpdateJournal::useFolderForTests(const QString& folder)
{
    testFolder() = folder;
}

UpdateJournal::UpdateJournal(const QString& folder) : folder(folder) {}

QString UpdateJournal::filePath() const
{
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + QLatin1String(kFileName);
}

UpdateJournal::Finding UpdateJournal::find(const QString& modelName, quint32 dataCrc) const
{
    const QString path = filePath();
    if (path.isEmpty() || !QFile::exists(path))
        return Finding::None;
    QFile file(path);
    Record record;
    if (!file.open(QIODevice::ReadOnly) || !parse(file.readAll(), &record))
        return Finding::Damaged;
    return record.modelName == modelName && record.dataCrc == dataCrc ? Finding::ThisData
                                                                      : Finding::OtherData;
}

bool UpdateJournal::write(const Record& record, QString* error)
{
    const QString path = filePath();
    if (path.isEmpty()) {
        *error = QStringLiteral("the system names no folder for application data");
        return false;
    }
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder %1").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    // Written whole or not at all: a half-written record would only read as damaged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(format(record)) < 0 || !file.commit()) {
        *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool UpdateJournal::remove(QString* error)
{
    const QString path = filePath();
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    QFile file(path);
    if (file.remove())
        return true;
    *error = QDir::toNativeSeparators(path) + QStringLiteral(": ") + file.errorString();
    return false;
}

QByteArray UpdateJournal::format(const Record& record)
{
    QByteArray text(kFirstLine);
    text += "\nmodel=" + record.modelName.toUtf8();
    text += "\ncrc=" + QByteArray::number(record.dataCrc, 16).toUpper().rightJustified(8, '0');
    text += "\nstarted=" + record.started.toUTC().toString(Qt::ISODate).toLatin1();
    text += '\n' + QByteArray(kEndLine) + '\n';
    return text;
}

bool UpdateJournal::parse(const QByteArray& text, Record* record)
{
    bool haveModel = false;
    bool haveCrc = false;
    bool haveStarted = false;
    bool ended = false;
    Record parsed;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        if (ended)
            return false; // nothing may follow the end line
        if (line == kEndLine) {
            ended = true;
            continue;
        }
        const int eq = line.indexOf('=');
        if (eq <= 0)
            return false;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        if (key == "model" && !haveModel && !value.isEmpty()) {
            parsed.modelName = QString::fromUtf8(value);
            haveModel = true;
        } else if (key == "crc" && !haveCrc && value.size() == 8) {
            bool ok = false;
            parsed.dataCrc = value.toUInt(&ok, 16);
            if (!ok)
                return false;
            haveCrc = true;
        } else if (key == "started" && !haveStarted) {
            parsed.started = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
            if (!parsed.started.isValid())
                return false;
            haveStarted = true;
        } else {
            return false;
        }
    }
    if (!(ended && haveModel && haveCrc && haveStarted))
        return false;
    *record = parsed;
    return true;
}
