/*
 * Turns a journal record into the text of its file and back. format() writes key=value lines
 * between a comment line and a closing end line. parse() drops comments and empty lines, tests for
 * the finished mark, insists on the end line, then hands the remaining lines one by one to
 * parseItem(), which fills a local record and notes in Seen the keys that may come once. One bad
 * line spoils the whole text, so a caller gets a complete record or none.
 */
#include "journalrecord.h"

namespace {

const char kFirstLine[] = "# VQ-N Firmware Updater: an update that has not finished";
const char kFinishedFirstLine[] = "# VQ-N Firmware Updater: an update that has finished";
const char kFinishedLine[] = "finished";
const char kEndLine[] = "end";

// A version text comes from the device; a line break in it must not end its line.
QByteArray oneLine(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    for (char& c : bytes) {
        if (c == '\n' || c == '\r')
            c = '?';
    }
    return bytes;
}

QByteArray hex4(quint16 value)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(4, '0');
}

// The items a record holds once each.
struct Seen
{
    bool model = false;
    bool crc = false;
    bool unit = false;
    bool started = false;
};

// The length test makes the field width part of the format: "499" is a valid number but fails for
// four digits, while "0499" passes. *value is written even on failure, so look at the result
// first.
bool parseHex(const QByteArray& text, int digits, quint32* value)
{
    bool ok = false;
    *value = text.toUInt(&ok, 16);
    return ok && text.size() == digits;
}

bool parseUnit(const QByteArray& value, JournalRecord* record)
{
    // "0499:172F #0": vendor, product, place in the list
    const QList<QByteArray> parts = value.split(' ');
    // value(0) and value(1) give an empty array when a part is missing, so a malformed text gets
    // as far as the size checks below without an index out of range.
    const QList<QByteArray> ids = parts.value(0).split(':');
    quint32 vendor = 0;
    quint32 product = 0;
    bool indexOk = false;
    // mid(1) skips the '#', so "#0" gives 0. "#-1" passes as well, because -1 is the value
    // listIndex has when nobody set it.
    const int index = parts.value(1).mid(1).toInt(&indexOk);
    if (parts.size() != 2 || ids.size() != 2 || !parts[1].startsWith('#') || !indexOk || index < -1 ||
        !parseHex(ids[0], 4, &vendor) || !parseHex(ids[1], 4, &product))
        return false;
    record->vendorId = static_cast<quint16>(vendor);
    record->productId = static_cast<quint16>(product);
    record->listIndex = index;
    return true;
}

// One key=value line into the record; false for an unknown, repeated or bad one.
bool parseItem(const QByteArray& key, const QByteArray& value, JournalRecord* record, Seen* seen)
{
    // Points at the flag of a key that may come once. It stays null for "data" and "device", which
    // repeat with one line per version, and for unknown keys, which the last branch below refuses.
    bool* once = key == "model"     ? &seen->model
                 : key == "crc"     ? &seen->crc
                 : key == "unit"    ? &seen->unit
                 : key == "started" ? &seen->started
                                    : nullptr;
    if (once != nullptr && *once)
        return false;
    bool ok = true;
    if (key == "model") {
        record->modelName = QString::fromUtf8(value);
        ok = !value.isEmpty();
    } else if (key == "crc") {
        ok = parseHex(value, 8, &record->dataCrc);
    } else if (key == "unit") {
        ok = parseUnit(value, record);
    } else if (key == "started") {
        record->started = QDateTime::fromString(QString::fromLatin1(value), Qt::ISODate);
        ok = record->started.isValid();
    } else if (key == "data") {
        record->dataVersions << QString::fromUtf8(value);
    } else if (key == "device") {
        record->deviceVersions << QString::fromUtf8(value);
    } else {
        ok = false;
    }
    if (once != nullptr)
        *once = ok;
    return ok;
}

// The lines that are neither empty nor comments, without their line ends.
QList<QByteArray> contentLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    for (QByteArray line : text.split('\n')) {
        // A file saved with Windows line ends reads the same; otherwise the '\r' would become part
        // of the value and "end\r" would not match the end line.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty() && !line.startsWith('#'))
            lines << line;
    }
    return lines;
}

} // namespace

QByteArray JournalRecord::format() const
{
    QByteArray text(kFirstLine);
    text += "\nmodel=" + oneLine(modelName);
    // Padded to the eight digits parseItem() demands: a CRC of 0x1A2B is written as 00001A2B.
    text += "\ncrc=" + QByteArray::number(dataCrc, 16).toUpper().rightJustified(8, '0');
    for (const QString& version : dataVersions)
        text += "\ndata=" + oneLine(version);
    // With vendor 0x0499, product 0x172F and index 0 this gives "unit=0499:172F #0", the form
    // parseUnit() takes apart.
    text += "\nunit=" + hex4(vendorId) + ':' + hex4(productId) + " #" + QByteArray::number(listIndex);
    for (const QString& version : deviceVersions)
        text += "\ndevice=" + oneLine(version);
    text += "\nstarted=" + started.toUTC().toString(Qt::ISODate).toLatin1();
    text += '\n' + QByteArray(kEndLine) + '\n';
    return text;
}

QByteArray JournalRecord::finishedMark()
{
    return QByteArray(kFinishedFirstLine) + '\n' + kFinishedLine + '\n';
}

JournalRecord::Reading JournalRecord::parse(const QByteArray& text, JournalRecord* record)
{
    const QList<QByteArray> lines = contentLines(text);
    // Tested before the end line, which the mark does not have. Its first line starts with '#', so
    // contentLines() has already dropped it and "finished" is the only line left.
    if (lines == QList<QByteArray>{kFinishedLine})
        return Reading::Finished;
    // Whole or nothing: the end line last, nothing after it.
    if (lines.isEmpty() || lines.last() != kEndLine)
        return Reading::Damaged;
    // Filled apart from *record, so the caller's record stays as it was when a later line turns
    // out damaged.
    JournalRecord parsed;
    Seen seen;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const int eq = lines[i].indexOf('=');
        // Refuses a line without '=' (-1) and one with an empty key (0). The split is at the first
        // '=', so "data=A=B" keeps "A=B" as its value.
        if (eq <= 0 || !parseItem(lines[i].left(eq), lines[i].mid(eq + 1), &parsed, &seen))
            return Reading::Damaged;
    }
    // A record of the per-user journal of earlier versions names no unit; it still counts.
    if (!(seen.model && seen.crc && seen.started))
        return Reading::Damaged;
    *record = parsed;
    return Reading::Record;
}
