/*
 * Reads a text manifest line by line and fills a UdfBuilder from it; making the file is left to
 * the builder. parse() skips blank lines and comments, splits the others into words and hands them
 * to a ManifestReader, which treats them by whether an area block is open. finish() must follow
 * the last line, since only then can an unclosed area be noticed. Reading stops at the first
 * error, and what was read up to then stays in the builder, so a caller should not go on with it
 * after false.
 */
#include "udfmanifest.h"

#include "udfpattern.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <limits>

namespace {

constexpr qint16 kDefaultTime100Ms = 100;

// Decimal, or hexadecimal after "0x"; nothing else, so that "080" is eighty.
bool toNumber(const QString& text, qint64 min, qint64 max, qint64* out)
{
    bool ok = false;
    const qint64 value = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? text.mid(2).toLongLong(&ok, 16)
                             : text.toLongLong(&ok, 10);
    // Both bounds belong to the range, and *out keeps its old value on failure. An empty text
    // fails too, so a numeric key without a value is refused.
    if (!ok || value < min || value > max)
        return false;
    *out = value;
    return true;
}

// Holds what must last from one line to the next: the open area, the line number and the error.
// Call setLine() before each readLine(), so that a message names the right place.
class ManifestReader
{
public:
    // The builder stays the caller's and must outlive the reader. Fields that the manifest does
    // not mention keep the values they have.
    ManifestReader(const QString& name, const QDir& dataDir, UdfBuilder* builder)
        : m_name(name), m_dataDir(dataDir), m_builder(builder)
    {
    }

    bool readLine(const QStringList& words);
    bool finish();
    QString error() const { return m_error; }
    void setLine(int line) { m_line = line; }

private:
    bool fail(const QString& why)
    {
        m_error = QStringLiteral("%1:%2: %3").arg(m_name).arg(m_line).arg(why);
        return false;
    }
    bool number(const QString& text, qint64 min, qint64 max, qint64* out, const QString& what)
    {
        if (toNumber(text, min, max, out))
            return true;
        return fail(QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                        .arg(what)
                        .arg(min)
                        .arg(max)
                        .arg(text));
    }
    bool readTopLevel(const QStringList& words);
    bool readAreaField(const QStringList& words);
    bool readSectors(const QStringList& words);
    bool readData(const QString& source, quint16 sectorNumber, QByteArray* data);
    bool readFileCrc(const QStringList& words);

    QString m_name;
    QDir m_dataDir;
    UdfBuilder* m_builder;
    // Points into the builder's areas vector, which may move its elements when it grows. It stays
    // valid because areas are added only at the top level, while it is null.
    UdfAreaSpec* m_area = nullptr; // the area block being read, or none
    int m_line = 0;
    QString m_error;
};

// words must not be empty, since both branches take the first one; parse() sees to that.
bool ManifestReader::readLine(const QStringList& words)
{
    return m_area ? readAreaField(words) : readTopLevel(words);
}

bool ManifestReader::finish()
{
    if (m_area)
        return fail(QStringLiteral("the last area has no \"end\""));
    return true;
}

bool ManifestReader::readTopLevel(const QStringList& words)
{
    const QString& key = words.first();
    if (key == QLatin1String("area")) {
        if (words.size() != 1)
            return fail(QStringLiteral("\"area\" takes nothing after it"));
        m_builder->areas.emplace_back();
        m_area = &m_builder->areas.back();
        return true;
    }
    if (key == QLatin1String("fileCrc"))
        return readFileCrc(words);
    if (words.size() > 2)
        return fail(QStringLiteral("%1 takes one value (quote texts with spaces)").arg(key));
    // A key without a value gives an empty text, the same as "" after it.
    const QByteArray value = words.value(1).toLocal8Bit();
    if (key == QLatin1String("magic"))
        m_builder->magic = value;
    else if (key == QLatin1String("formatVersion"))
        m_builder->formatVersion = value;
    else
        return fail(QStringLiteral("unknown key \"%1\" outside an area").arg(key));
    return true;
}

bool ManifestReader::readAreaField(const QStringList& words)
{
    const QString& key = words.first();
    if (key == QLatin1String("end")) {
        // Back to the top level. The next area needs this, since inside a block "area" is just an
        // unknown field.
        m_area = nullptr;
        return true;
    }
    if (key == QLatin1String("sector") || key == QLatin1String("sectors"))
        return readSectors(words);
    if (words.size() > 2)
        return fail(QStringLiteral("%1 takes one value (quote texts with spaces)").arg(key));
    const QString value = words.value(1);
    qint64 n = 0;
    if (key == QLatin1String("modelName"))
        m_area->modelName = value.toLocal8Bit();
    else if (key == QLatin1String("areaName"))
        m_area->areaName = value.toLocal8Bit();
    else if (key == QLatin1String("auxText"))
        m_area->auxText = value.toLocal8Bit();
    else if (key == QLatin1String("version"))
        m_area->version = value.toLocal8Bit();
    else if (key == QLatin1String("auxValue")) {
        // Takes the signed and the unsigned spelling of 32 bits: 0xFFFFFFFF is read as 4294967295
        // and stored as -1, the same as -1 itself.
        if (!number(value, std::numeric_limits<qint32>::min(), std::numeric_limits<quint32>::max(), &n, key))
            return false;
        m_area->auxValue = static_cast<qint32>(static_cast<quint32>(n));
    } else if (key == QLatin1String("blockSize")) {
        // Zero passes here because an area without sectors may have it; build() refuses it for an
        // area with sectors.
        if (!number(value, 0, std::numeric_limits<qint32>::max(), &n, key))
            return false;
        m_area->blockSize = static_cast<qint32>(n);
    } else if (key == QLatin1String("auxWord")) {
        if (!number(value, 0, std::numeric_limits<quint16>::max(), &n, key))
            return false;
        m_area->auxWord = static_cast<quint16>(n);
    } else
        return fail(QStringLiteral("unknown area field \"%1\"").arg(key));
    return true;
}

// sector N attributes... | sectors FIRST-LAST attributes...
bool ManifestReader::readSectors(const QStringList& words)
{
    if (words.size() < 2)
        return fail(QStringLiteral("%1 needs a sector number").arg(words.first()));
    qint64 first = 0;
    qint64 last = 0;
    const QStringList range = words.at(1).split(QLatin1Char('-'));
    const bool isRange = words.first() == QLatin1String("sectors");
    if (range.size() != (isRange ? 2 : 1))
        return fail(isRange ? QStringLiteral("\"sectors\" needs a range FIRST-LAST")
                            : QStringLiteral("\"sector\" needs one number (use \"sectors\" for a range)"));
    // For a single sector, first and last are the same text. The first number is the lower bound
    // for the last, so "sectors 7-3" is refused while "sectors 7-7" gives one sector.
    if (!number(range.first(), 0, std::numeric_limits<quint16>::max(), &first,
                QStringLiteral("sector number")) ||
        !number(range.last(), first, std::numeric_limits<quint16>::max(), &last,
                QStringLiteral("last sector number")))
        return false;

    qint64 eraseTime = kDefaultTime100Ms;
    qint64 updateTime = kDefaultTime100Ms;
    std::optional<quint8> checksum;
    QString source;
    for (int i = 2; i < words.size(); ++i) {
        // Splits at the first equals sign, so a path after file= may contain more of them. Without
        // one the index is -1, and the check below refuses the word before name and value are
        // used.
        const int equals = words.at(i).indexOf(QLatin1Char('='));
        const QString name = words.at(i).left(equals);
        const QString value = words.at(i).mid(equals + 1);
        qint64 n = 0;
        if (equals < 0)
            return fail(QStringLiteral("expected name=value, not \"%1\"").arg(words.at(i)));
        if (name == QLatin1String("erase")) {
            if (!number(value, 0, std::numeric_limits<qint16>::max(), &eraseTime, name))
                return false;
        } else if (name == QLatin1String("update")) {
            if (!number(value, 0, std::numeric_limits<qint16>::max(), &updateTime, name))
                return false;
        } else if (name == QLatin1String("checksum")) {
            if (!number(value, 0, std::numeric_limits<quint8>::max(), &n, name))
                return false;
            checksum = static_cast<quint8>(n);
        } else if (name == QLatin1String("random") || name == QLatin1String("fill") ||
                   name == QLatin1String("file")) {
            // source keeps the whole word, such as "fill=16:255", so it is not empty even when
            // nothing follows the equals sign, and a second source is noticed whatever its kind.
            if (!source.isEmpty())
                return fail(QStringLiteral("a sector takes one of random=, fill= and file="));
            source = words.at(i);
        } else
            return fail(QStringLiteral("unknown sector attribute \"%1\"").arg(name));
    }
    if (source.isEmpty())
        return fail(QStringLiteral("a sector needs its data: random=, fill= or file="));

    // The counter is wider than a sector number: a 16-bit one would wrap from 65535 to 0 and never
    // leave a range that ends there. The sectors share their attributes, but the data is made for
    // each one, since it can depend on the sector number.
    for (qint64 number = first; number <= last; ++number) {
        UdfSectorSpec sector;
        sector.sectorNumber = static_cast<quint16>(number);
        sector.eraseTime = static_cast<qint16>(eraseTime);
        sector.updateTime = static_cast<qint16>(updateTime);
        sector.checksum = checksum;
        if (!readData(source, sector.sectorNumber, &sector.data))
            return false;
        m_area->sectors.push_back(sector);
    }
    return true;
}

// random=LENGTH[:SEED] | fill=LENGTH[:BYTE] | file=PATH
bool ManifestReader::readData(const QString& source, quint16 sectorNumber, QByteArray* data)
{
    const int equals = source.indexOf(QLatin1Char('='));
    const QString kind = source.left(equals);
    const QString value = source.mid(equals + 1);
    if (kind == QLatin1String("file")) {
        QFile file(m_dataDir.filePath(value));
        if (!file.open(QIODevice::ReadOnly))
            return fail(
                QStringLiteral("cannot read data file %1: %2").arg(file.fileName(), file.errorString()));
        *data = file.readAll();
        return true;
    }
    const QStringList parts = value.split(QLatin1Char(':'));
    qint64 length = 0;
    qint64 parameter = 0;
    if (parts.size() > 2)
        return fail(QStringLiteral("%1= takes LENGTH or LENGTH:%2")
                        .arg(kind, kind == QLatin1String("fill") ? "BYTE" : "SEED"));
    if (!number(parts.first(), 0, std::numeric_limits<qint32>::max(), &length, QStringLiteral("length")))
        return false;
    if (kind == QLatin1String("fill")) {
        // Without a fill byte the parameter is still 0, so fill=16 gives 16 zero bytes, while
        // fill=16:255 gives 16 bytes of 0xFF.
        if (parts.size() == 2 && !number(parts.last(), 0, std::numeric_limits<quint8>::max(), &parameter,
                                         QStringLiteral("fill byte")))
            return false;
        *data = QByteArray(static_cast<int>(length), static_cast<char>(parameter));
        return true;
    }
    // The sector number is the seed unless one is given: "sectors 5-7 random=100" uses the seeds
    // 5, 6 and 7, while random=100:9 uses 9 for all three.
    parameter = sectorNumber;
    if (parts.size() == 2 &&
        !number(parts.last(), 0, std::numeric_limits<quint32>::max(), &parameter, QStringLiteral("seed")))
        return false;
    *data = UdfPattern::random(static_cast<int>(length), static_cast<quint32>(parameter));
    return true;
}

// fileCrc VALUE area=I sector=J offset=K
bool ManifestReader::readFileCrc(const QStringList& words)
{
    if (words.size() != 5)
        return fail(QStringLiteral("fileCrc takes VALUE area=I sector=J offset=K"));
    UdfForcedCrc forced;
    qint64 n = 0;
    if (!number(words.at(1), 0, std::numeric_limits<quint32>::max(), &n, QStringLiteral("fileCrc")))
        return false;
    forced.fileCrc = static_cast<quint32>(n);
    const char* names[] = {"area", "sector", "offset"};
    int* fields[] = {&forced.areaIndex, &forced.sectorIndex, &forced.offset};
    // The order is fixed: word 2 must be area=, word 3 sector= and word 4 offset=.
    for (int i = 0; i < 3; ++i) {
        const QString prefix = QLatin1String(names[i]) + QLatin1Char('=');
        if (!words.at(2 + i).startsWith(prefix))
            return fail(QStringLiteral("fileCrc takes VALUE area=I sector=J offset=K"));
        if (!number(words.at(2 + i).mid(prefix.size()), 0, std::numeric_limits<qint32>::max(), &n,
                    QLatin1String(names[i])))
            return false;
        *fields[i] = static_cast<int>(n);
    }
    // Only the numbers are checked here. Whether the area and sector exist comes out in build(),
    // so this line may stand before the areas it names.
    m_builder->forcedCrc = forced;
    return true;
}

} // namespace

bool UdfManifest::read(const QString& path, UdfBuilder* builder, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        if (error)
            *error = QStringLiteral("cannot read manifest %1: %2").arg(path, file.errorString());
        return false;
    }
    // Relative file= paths start from the manifest's own folder, not from the current directory.
    return parse(file.readAll(), path, QFileInfo(path).absoluteDir(), builder, error);
}

bool UdfManifest::parse(const QByteArray& text, const QString& name, const QDir& dataDir, UdfBuilder* builder,
                        QString* error)
{
    ManifestReader reader(name, dataDir, builder);
    const QList<QByteArray> lines = text.split('\n');
    bool ok = true;
    for (int i = 0; i < lines.size() && ok; ++i) {
        // Trimming also takes off the carriage return of a Windows line end. A # starts a comment
        // only at the beginning of a line; further on it belongs to the words.
        const QString line = QString::fromLocal8Bit(lines.at(i)).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Skipped lines are counted too, so the number matches what an editor shows.
        reader.setLine(i + 1);
        // Shell-like words, so that a text with spaces can be quoted; "" is an empty text.
        const QStringList words = QProcess::splitCommand(line);
        ok = words.isEmpty() || reader.readLine(words);
    }
    // finish() must not run after an error: with an area still open it would replace the real
    // reason by the missing "end".
    ok = ok && reader.finish();
    if (!ok && error)
        *error = reader.error();
    return ok;
}
