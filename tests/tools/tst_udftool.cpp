// The update data tool: the builder and its forced CRC, the manifest, and the udftool
// program's info, verify and build, down to rebuilding the compiled-in file byte for byte.
#include "udfbuilder.h"
#include "udfmanifest.h"
#include "updatefile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <zlib.h>

namespace {

// Both macros have to expand to string literals, since QStringLiteral cannot wrap a string that is
// known only at run time.
const QString kSourceDir = QStringLiteral(VQN_SOURCE_DIR);
const QString kUdftool = QStringLiteral(VQN_UDFTOOL);

// Returns an empty array when the file cannot be opened, so a missing file looks like an empty
// one. Check a size or the tool's exit code before comparing contents.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A short or failed write counts as failure, because write() then returns a smaller count or -1.
// The QFile destructor closes the file on return, so the tool started afterwards reads the full
// content.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The cast narrows zlib's result, whose type is 64 bits wide on some platforms although the value
// fits in 32.
quint32 crcOf(const QByteArray& bytes)
{
    return static_cast<quint32>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

// Reads the last four bytes as a little-endian number by taking the highest byte first: the stored
// bytes EA 06 A7 20 give 0x20A706EA. The file must hold at least four bytes, or at() is called out
// of range.
quint32 storedCrc(const QByteArray& file)
{
    quint32 value = 0;
    for (int b = 3; b >= 0; --b)
        value = (value << 8) | static_cast<quint8>(file.at(file.size() - 4 + b));
    return value;
}

struct ToolRun
{
    // Stays -1 when the tool did not end normally. The tests expect 0, 1 or 2, so such a run fails
    // their exit code comparison.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the tool to its end and keeps its two output streams apart, so that a test can check which
// of them a message went to. A run that did not end normally comes back with empty texts.
ToolRun runTool(const QStringList& arguments)
{
    QProcess process;
    // Text mode turns CRLF into LF while reading, so the expected strings can use a plain \n on
    // each platform.
    process.start(kUdftool, arguments, QIODevice::ReadOnly | QIODevice::Text); // CRLF on Windows
    ToolRun run;
    // waitForFinished() gives false when the tool did not start or is still running after 60000
    // ms. A crash does end the process, so it takes exitStatus() to catch it. After a timeout the
    // QProcess destructor kills the tool.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        // The exit code alone (-1) would not say whether the tool did not start, hung or crashed.
        qWarning("udftool did not end normally: %s; exit code 0x%x; its error output: %s",
                 qPrintable(process.errorString()), static_cast<unsigned>(process.exitCode()),
                 process.readAllStandardError().constData());
        return run;
    }
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Area 0 has sectors of 600 and 300 bytes, area 1 one of 256. The file then has 20 + (84 + 32 +
// 900) + (84 + 16 + 256) + 4 = 1396 bytes. The offsets in the forced CRC tables depend on these
// lengths.
UdfBuilder twoAreaBuilder()
{
    UdfBuilder builder;
    UdfAreaSpec& main = builder.addArea("MAIN", "V1.50");
    // The empty last member leaves the checksum to the builder; forcedCrcWithFixedChecksum() fills
    // it in instead.
    main.sectors.push_back(UdfSectorSpec{80, 100, 100, QByteArray(600, '\x11'), {}});
    main.sectors.push_back(UdfSectorSpec{81, 100, 100, QByteArray(300, '\x22'), {}});
    // main is not used after this call, so it does not matter whether adding an area moves the
    // earlier one in memory.
    UdfAreaSpec& dice = builder.addArea("DICE", "V1.60");
    dice.sectors.push_back(UdfSectorSpec{382, 300, 300, QByteArray(256, '\x33'), {}});
    return builder;
}

} // namespace

// Qt Test calls the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test itself: it fills the table for the slot of the same name without the suffix,
// which then runs once per row. Rename such a pair together.
class TestUdfTool : public QObject
{
    Q_OBJECT

private slots:
    void manifestReproducesCompiledInFile();
    void toolBuildReproducesCompiledInFile();
    void forcedCrc_data();
    void forcedCrc();
    void forcedCrcWithFixedChecksum();
    void forcedCrcRefused_data();
    void forcedCrcRefused();
    void builderRefuses_data();
    void builderRefuses();
    void manifestFields();
    void manifestErrors_data();
    void manifestErrors();
    void toolInfoOnCompiledInFile();
    void toolInfoOnDamagedFile();
    void toolVerify_data();
    void toolVerify();
    void toolUsage_data();
    void toolUsage();
};

void TestUdfTool::manifestReproducesCompiledInFile()
{
    UdfBuilder builder;
    QString error;
    QVERIFY2(
        UdfManifest::read(kSourceDir + QStringLiteral("/resources/VQ-N_Z150.manifest"), &builder, &error),
        qPrintable(error));
    QByteArray built;
    QVERIFY2(builder.build(&built, &error), qPrintable(error));
    const QByteArray committed = readFile(kSourceDir + QStringLiteral("/resources/VQ-N_Z150.udf"));
    // The size comes first because readFile() gives an empty array for a file it cannot open. That
    // failure then shows up as size 0 rather than as a difference in content.
    QCOMPARE(committed.size(), 436232);
    QCOMPARE(built.size(), committed.size());
    QVERIFY(built == committed);
    // built equals the committed file by now, so this pins the stored CRC of both. A deliberate
    // change of the update data needs a new value here and in the tests of the tool's output.
    QCOMPARE(storedCrc(built), quint32(0x20A706EA));
}

// Goes through the separate program, so it also covers the arguments, the writing of the output
// file and the summary line. The output lands in a temporary directory that is removed together
// with dir.
void TestUdfTool::toolBuildReproducesCompiledInFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString out = dir.filePath(QStringLiteral("rebuilt.udf"));
    const ToolRun run =
        runTool({QStringLiteral("build"), kSourceDir + QStringLiteral("/resources/VQ-N_Z150.manifest"), out});
    QCOMPARE(run.exitCode, 0);
    // The comparison is exact, final newline included. The figures hang together: 106 sectors of
    // 4096 bytes in blocks of 256 give 106 * 16 = 1696 blocks.
    QCOMPARE(run.out,
             QStringLiteral("valid: 436232 bytes, 4 areas, 106 sectors, 1696 blocks, fileCrc 0x20A706EA\n"));
    QVERIFY(readFile(out) == readFile(kSourceDir + QStringLiteral("/resources/VQ-N_Z150.udf")));
}

// The offset counts within the sector's data. Offset 1 is the lowest allowed, as one byte must
// come before it, and 252 is the highest in the 256-byte sector, as 252 + 4 = 256.
void TestUdfTool::forcedCrc_data()
{
    QTest::addColumn<quint32>("wanted");
    QTest::addColumn<int>("areaIndex");
    QTest::addColumn<int>("sectorIndex");
    QTest::addColumn<int>("offset");
    QTest::newRow("zero") << quint32(0) << 0 << 0 << 100;
    QTest::newRow("all ones") << quint32(0xFFFFFFFF) << 0 << 1 << 1;
    QTest::newRow("release value") << quint32(0x20A706EA) << 1 << 0 << 252;
    QTest::newRow("mid-sector") << quint32(0x12345678) << 0 << 0 << 300;
}

// A sector's checksum is stored in the sector table, which the file CRC covers, so a patch of the
// data has to satisfy both at once. The test checks the CRC, then the checksum, then that the
// remaining data of the sector did not change.
void TestUdfTool::forcedCrc()
{
    QFETCH(quint32, wanted);
    QFETCH(int, areaIndex);
    QFETCH(int, sectorIndex);
    QFETCH(int, offset);
    UdfBuilder builder = twoAreaBuilder();
    // Copied before forcedCrc is set, so it describes the same file without the patch and serves
    // as the reference below.
    const UdfBuilder plain = builder;
    builder.forcedCrc = UdfForcedCrc{wanted, areaIndex, sectorIndex, offset};
    QByteArray file;
    QString error;
    QVERIFY2(builder.build(&file, &error), qPrintable(error));
    QCOMPARE(storedCrc(file), wanted);
    // Recomputing the CRC over all but the last four bytes proves that the content was adjusted.
    // Writing the wanted value into the CRC field alone would pass the line above but not this
    // one.
    QCOMPARE(crcOf(file.left(file.size() - 4)), wanted);

    UpdateFile model;
    QVERIFY(model.loadFromBytes(file));
    const UFSector& sector = *model.fileData.areas.at(size_t(areaIndex))->sectors.at(size_t(sectorIndex));
    // The checksum is the value that brings the 8-bit sum of the data to 0, so starting from it
    // and adding each byte with wraparound has to end at 0.
    quint8 sum = sector.checksum;
    for (quint8 byte : sector.data)
        sum = static_cast<quint8>(sum + byte);
    QCOMPARE(sum, quint8(0));
    // Only the five bytes before and at the offset may differ from the plain build.
    QByteArray plainFile;
    QVERIFY(plain.build(&plainFile));
    const QByteArray original = plain.areas[size_t(areaIndex)].sectors[size_t(sectorIndex)].data;
    for (int k = 0; k < original.size(); ++k) {
        // Skips positions offset - 1 to offset + 3; for offset 100 these are 99 to 103.
        if (k < offset - 1 || k >= offset + 4)
            QCOMPARE(sector.data[size_t(k)], static_cast<quint8>(original.at(k)));
    }
}

// The unpatched sector is 256 bytes of 0x33, which sum to 0x3300, so a checksum computed from them
// would be 0. The builder has to keep the given 0x42 and still reach the wanted CRC.
void TestUdfTool::forcedCrcWithFixedChecksum()
{
    UdfBuilder builder = twoAreaBuilder();
    builder.areas[1].sectors[0].checksum = quint8(0x42);
    builder.forcedCrc = UdfForcedCrc{0xCAFEF00D, 1, 0, 10};
    QByteArray file;
    QVERIFY(builder.build(&file));
    QCOMPARE(storedCrc(file), quint32(0xCAFEF00D));
    UpdateFile model;
    QVERIFY(model.loadFromBytes(file));
    QCOMPARE(model.fileData.areas[1]->sectors[0]->checksum, quint8(0x42));
}

// MAIN has the sector indexes 0 and 1, so 2 is the first one missing. In the 256-byte DICE sector
// offset 253 is the first that is too high, as 253 + 4 = 257.
void TestUdfTool::forcedCrcRefused_data()
{
    QTest::addColumn<int>("areaIndex");
    QTest::addColumn<int>("sectorIndex");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such area") << 5 << 0 << 10 << QStringLiteral("no such sector");
    QTest::newRow("no such sector") << 0 << 2 << 10 << QStringLiteral("no such sector");
    QTest::newRow("offset 0") << 0 << 0 << 0 << QStringLiteral("needs 1 byte before");
    QTest::newRow("past the sector") << 1 << 0 << 253 << QStringLiteral("needs 1 byte before");
}

void TestUdfTool::forcedCrcRefused()
{
    QFETCH(int, areaIndex);
    QFETCH(int, sectorIndex);
    QFETCH(int, offset);
    QFETCH(QString, reason);
    UdfBuilder builder = twoAreaBuilder();
    builder.forcedCrc = UdfForcedCrc{1, areaIndex, sectorIndex, offset};
    // Starts with known content so that the last check can show that a refused build leaves its
    // output alone.
    QByteArray file("untouched");
    QString error;
    QVERIFY(!builder.build(&file, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(file, QByteArray("untouched"));
}

// Each text is one byte longer than its field: 17 letters for 16 bytes, 9 for 8. A text that fills
// its field exactly is allowed, as textsFillingTheirField() in the loader's test shows.
void TestUdfTool::builderRefuses_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("reason");
    QTest::newRow("modelName of 17") << "modelName"
                                     << "modelName \"ABCDEFGHIJKLMNOPQ\" is longer than its 16 bytes";
    QTest::newRow("areaName of 9") << "areaName"
                                   << "areaName \"ABCDEFGHI\" is longer than its 8 bytes";
    QTest::newRow("version of 9") << "version"
                                  << "version \"ABCDEFGHI\" is longer than its 8 bytes";
    QTest::newRow("magic of 9") << "magic"
                                << "magic \"ABCDEFGHI\" is longer than its 8 bytes";
    QTest::newRow("blockSize 0") << "blockSize"
                                 << "area 0: blockSize must be above 0 in an area with sectors";
}

void TestUdfTool::builderRefuses()
{
    QFETCH(QString, field);
    QFETCH(QString, reason);
    UdfBuilder builder = twoAreaBuilder();
    // The field column only selects a branch. blockSize takes the final else, so a row with a new
    // field name needs its own branch, or it would test blockSize again.
    if (field == QLatin1String("modelName"))
        builder.areas[0].modelName = "ABCDEFGHIJKLMNOPQ";
    else if (field == QLatin1String("areaName"))
        builder.areas[0].areaName = "ABCDEFGHI";
    else if (field == QLatin1String("version"))
        builder.areas[1].version = "ABCDEFGHI";
    else if (field == QLatin1String("magic"))
        builder.magic = "ABCDEFGHI";
    else
        builder.areas[0].blockSize = 0;
    QByteArray file;
    QString error;
    QVERIFY(!builder.build(&file, &error));
    QCOMPARE(error, reason);
}

void TestUdfTool::manifestFields()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(QStringLiteral("boot.bin")), QByteArray("\x01\x02\x03\x04\x05", 5)));
    // The first area sets each field, the second only auxText and so shows the defaults. 080
    // checks that a leading zero does not mean octal, and 0xFFFFFFFF that a hexadecimal value may
    // use all 32 bits of a signed field.
    const QByteArray manifest = "# a test manifest\n"
                                "magic OTHERMAG\n"
                                "formatVersion V2.00\n"
                                "area\n"
                                "    modelName  \"VQ 44 X\"\n"
                                "    areaName   boot\n"
                                "    auxValue   0xFFFFFFFF\n"
                                "    auxText    \"two words\"\n"
                                "    blockSize  2\n"
                                "    version    V0.99\n"
                                "    auxWord    0x1234\n"
                                "    sector     080 erase=7 update=0x10 file=boot.bin checksum=0x99\n"
                                "    sectors    9-10 fill=3:0xAB\n"
                                "end\n"
                                "area\n"
                                "    auxText    \"\"\n"
                                "    sector 5 random=8:77\n"
                                "    sector 6 random=8\n"
                                "end\n";
    UdfBuilder builder;
    QString error;
    // The QDir is where file=boot.bin is looked up, so it has to be the directory the data file
    // was written to.
    QVERIFY2(
        UdfManifest::parse(manifest, QStringLiteral("test.manifest"), QDir(dir.path()), &builder, &error),
        qPrintable(error));
    QByteArray bytes;
    QVERIFY2(builder.build(&bytes, &error), qPrintable(error));
    // Both texts take 8 bytes, the shorter one padded with NULs. The length is passed explicitly
    // because the literal contains NULs.
    QCOMPARE(bytes.left(16), QByteArray("OTHERMAGV2.00\0\0\0", 16));

    UpdateFile file;
    QVERIFY(file.loadFromBytes(bytes));
    QCOMPARE(file.fileData.areas.size(), size_t(2));
    const UFAreaData& boot = *file.fileData.areas[0];
    QCOMPARE(boot.modelName, QStringLiteral("VQ 44 X"));
    QCOMPARE(boot.areaName, QStringLiteral("boot"));
    QCOMPARE(boot.auxValue, -1);
    QCOMPARE(boot.auxText, QStringLiteral("two words"));
    QCOMPARE(boot.blockSize, 2);
    QCOMPARE(boot.version, QStringLiteral("V0.99"));
    QCOMPARE(boot.auxWord, quint16(0x1234));
    QCOMPARE(boot.sectors.size(), size_t(3));
    QCOMPARE(boot.sectors[0]->sectorNumber, quint16(80));
    QCOMPARE(boot.sectors[0]->eraseTime, qint16(7));
    QCOMPARE(boot.sectors[0]->updateTime, qint16(16));
    QCOMPARE(boot.sectors[0]->data, (std::vector<quint8>{1, 2, 3, 4, 5}));
    // The data sums to 15, which would give a checksum of 0xF1. 0x99 therefore shows that a
    // checksum from the manifest is stored unchanged.
    QCOMPARE(boot.sectors[0]->checksum, quint8(0x99));
    // Five bytes in blocks of 2 make 3 blocks, the last one holding a single byte.
    QCOMPARE(boot.sectors[0]->blockCount, 3);
    QCOMPARE(boot.sectors[1]->sectorNumber, quint16(9));
    QCOMPARE(boot.sectors[2]->sectorNumber, quint16(10));
    QCOMPARE(boot.sectors[2]->data, (std::vector<quint8>{0xAB, 0xAB, 0xAB}));
    // 3 * 0xAB = 513, and -513 modulo 256 is 0xFF.
    QCOMPARE(boot.sectors[2]->checksum, static_cast<quint8>(-(3 * 0xAB)));
    QCOMPARE(boot.sectors[2]->eraseTime, qint16(100));

    const UFAreaData& second = *file.fileData.areas[1];
    QCOMPARE(second.auxText, QString());
    QCOMPARE(second.areaName, QStringLiteral("MAIN"));
    QCOMPARE(second.sectors[0]->data.size(), size_t(8));
    // Without a seed the sector number is the seed; with one, the number plays no part.
    UdfBuilder seeded;
    // Sector 77 without a seed has to equal sector 5 with seed 77 above, and sector 6 with seed 6
    // has to equal sector 6 without one.
    QVERIFY(UdfManifest::parse("area\nsector 77 random=8\nsector 6 random=8:6\nend\n", QStringLiteral("m"),
                               QDir(dir.path()), &seeded, &error));
    QCOMPARE(seeded.areas[0].sectors[0].data, builder.areas[1].sectors[0].data);
    QCOMPARE(seeded.areas[0].sectors[1].data, builder.areas[1].sectors[1].data);
    // A generator that ignored its seed would pass the two lines above, so seeds 77 and 6 must
    // also give different bytes.
    QVERIFY(builder.areas[1].sectors[0].data != builder.areas[1].sectors[1].data);
}

// The messages start with the name given to parse(), here m, and a line number counted from 1.
// Their limits follow the storage: 65535 for an unsigned 16-bit sector number, 32767 for a signed
// 16-bit time, 2147483647 for a signed 32-bit blockSize.
void TestUdfTool::manifestErrors_data()
{
    QTest::addColumn<QByteArray>("manifest");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown top-level key")
        << QByteArray("magic X\nsize 4\n") << "m:2: unknown key \"size\" outside an area";
    QTest::newRow("unknown area field")
        << QByteArray("area\n  colour red\nend\n") << "m:2: unknown area field \"colour\"";
    QTest::newRow("missing end") << QByteArray("area\n  areaName MAIN\n")
                                 << "m:2: the last area has no \"end\"";
    QTest::newRow("sector without data") << QByteArray("area\n  sector 1 erase=5\nend\n")
                                         << "m:2: a sector needs its data: random=, fill= or file=";
    QTest::newRow("two data sources") << QByteArray("area\n  sector 1 fill=4 random=4\nend\n")
                                      << "m:2: a sector takes one of random=, fill= and file=";
    QTest::newRow("sector number too big")
        << QByteArray("area\n  sector 65536 fill=4\nend\n")
        << "m:2: sector number must be a number from 0 to 65535, not \"65536\"";
    QTest::newRow("erase time negative") << QByteArray("area\n  sector 1 erase=-1 fill=4\nend\n")
                                         << "m:2: erase must be a number from 0 to 32767, not \"-1\"";
    // The first number of a range is the lower limit for the second, so 3 is reported against 9
    // and not against 0.
    QTest::newRow("range backwards") << QByteArray("area\n  sectors 9-3 fill=4\nend\n")
                                     << "m:2: last sector number must be a number from 9 to 65535, not \"3\"";
    QTest::newRow("range with sector") << QByteArray("area\n  sector 1-3 fill=4\nend\n")
                                       << "m:2: \"sector\" needs one number (use \"sectors\" for a range)";
    QTest::newRow("not a number") << QByteArray("area\n  blockSize big\nend\n")
                                  << "m:2: blockSize must be a number from 0 to 2147483647, not \"big\"";
    QTest::newRow("unknown sector attribute") << QByteArray("area\n  sector 1 fill=4 colour=red\nend\n")
                                              << "m:2: unknown sector attribute \"colour\"";
    QTest::newRow("missing data file")
        << QByteArray("area\n  sector 1 file=nothing.bin\nend\n") << "m:2: cannot read data file";
    QTest::newRow("fileCrc incomplete")
        << QByteArray("fileCrc 0x1234 area=0\n") << "m:1: fileCrc takes VALUE area=I sector=J offset=K";
    QTest::newRow("text with spaces unquoted") << QByteArray("area\n  auxText two words\nend\n")
                                               << "m:2: auxText takes one value (quote texts with spaces)";
}

void TestUdfTool::manifestErrors()
{
    QFETCH(QByteArray, manifest);
    QFETCH(QString, error);
    QTemporaryDir dir;
    UdfBuilder builder;
    QString reason;
    QVERIFY(!UdfManifest::parse(manifest, QStringLiteral("m"), QDir(dir.path()), &builder, &reason));
    // Only the beginning is compared, so a row may give just the start of its message, as the one
    // for the missing data file does.
    QVERIFY2(reason.startsWith(error), qPrintable(reason));
}

void TestUdfTool::toolInfoOnCompiledInFile()
{
    const ToolRun run =
        runTool({QStringLiteral("info"), kSourceDir + QStringLiteral("/resources/VQ-N_Z150.udf")});
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split(QLatin1Char('\n'));
    // Each area offset is the previous one plus its headerSize and dataSize: 28888 + 100 + 4096 =
    // 33084. For the 97 sectors of area 2, headerSize is 84 + 97 * 16 = 1636 and dataSize 97 *
    // 4096 = 397312.
    const QStringList expected{
        QStringLiteral("size           436232 bytes"),
        QStringLiteral("magic          MMPFUPDD"),
        QStringLiteral("formatVersion  V1.00"),
        QStringLiteral("areaCount      4"),
        QStringLiteral("area 0 at offset 20"),
        QStringLiteral("area 1 at offset 28888"),
        QStringLiteral("area 2 at offset 33084"),
        QStringLiteral("area 3 at offset 432032"),
        QStringLiteral("  sectors      97 (1552 blocks)"),
        QStringLiteral("  headerSize   1636"),
        QStringLiteral("  dataSize     397312"),
        QStringLiteral("  auxWord      900"),
        QStringLiteral("total          4 areas, 106 sectors, 1696 blocks"),
        QStringLiteral("size rule      holds: 20 + 436208 + 4 = 436232 bytes"),
        QStringLiteral("CRC rule       holds: fileCrc 0x20A706EA at offset 436228"),
    };
    for (const QString& line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line));
    QCOMPARE(lines.filter(QStringLiteral("  areaName     MAIN")).size(), 4);
    QCOMPARE(lines.filter(QStringLiteral("  version      V1.50")).size(), 4);
    QCOMPARE(lines.filter(QStringLiteral("  blockSize    256")).size(), 4);
    // Sector 86 is the one with times of 300, so exactly one line may match. The pattern leaves
    // the checksum open as two hex digits.
    QCOMPARE(
        lines.filter(QRegularExpression(QStringLiteral("^ +86 +300 +300 +4096 +16 +0x[0-9a-f]{2}$"))).size(),
        1);
    QCOMPARE(lines.filter(QStringLiteral("data sums to another")).size(), 0);
}

void TestUdfTool::toolInfoOnDamagedFile()
{
    QTemporaryDir dir;
    QByteArray bytes = readFile(kSourceDir + QStringLiteral("/resources/VQ-N_Z150.udf"));
    // Byte 100000 lies in the sector data of area 2. Changing one bit there moves the sector's
    // byte sum by 64 and breaks the CRC, but leaves the sizes as they were.
    bytes[100000] = static_cast<char>(bytes.at(100000) ^ 0x40);
    const QString path = dir.filePath(QStringLiteral("damaged.udf"));
    QVERIFY(writeFile(path, bytes));
    const ToolRun run = runTool({QStringLiteral("info"), path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains(QStringLiteral("size rule      holds: 20 + 436208 + 4 = 436232 bytes\n")));
    QVERIFY(run.out.contains(QStringLiteral(
        "CRC rule       fails: fileCrc is 0x20A706EA, the CRC-32 of the bytes before it is 0x")));
    QVERIFY(run.out.contains(QStringLiteral("(data sums to another)")));
}

void TestUdfTool::toolVerify_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("line");

    const QByteArray release = readFile(kSourceDir + QStringLiteral("/resources/VQ-N_Z150.udf"));
    QByteArray small;
    QVERIFY(twoAreaBuilder().build(&small));
    QByteArray flipped = release;
    // 436228 holds the lowest byte of the little-endian CRC, so EB in place of EA makes the stored
    // value 0x20A706EB.
    flipped[436228] = static_cast<char>(0xEB);
    QByteArray badBlockSize = small;
    // blockSize is at offset 68 of the first area record, which follows the 20 header bytes. Four
    // bytes replace four, so nothing behind them moves.
    badBlockSize.replace(20 + 68, 4, QByteArray(4, '\0'));
    // Without a fresh CRC the file would break two rules, and the row could not show that
    // blockSize alone gets it refused.
    UdfBuilder::refreshFileCrc(&badBlockSize);

    QTest::newRow("release") << release << 0
                             << "valid: 436232 bytes, 4 areas, 106 sectors, 1696 blocks, fileCrc 0x20A706EA";
    QTest::newRow("small")
        << small << 0
        << QStringLiteral("valid: %1 bytes, 2 areas, 3 sectors, 6 blocks, fileCrc 0x%2")
               .arg(small.size())
               .arg(QString::number(storedCrc(small), 16).toUpper().rightJustified(8, QLatin1Char('0')));
    QTest::newRow("cut by one byte")
        << release.left(436231) << 1
        << "corrupt: size rule fails: the file is 436231 bytes, its areas describe 436232";
    QTest::newRow("fileCrc changed")
        << flipped << 1
        << "corrupt: CRC rule fails: fileCrc is 0x20A706EB, the CRC-32 of the bytes "
           "before it is 0x20A706EA";
    QTest::newRow("empty")
        << QByteArray() << 1
        << "corrupt: a header, area record, sector table or sector data reaches beyond the end "
           "of the file";
    QTest::newRow("blockSize 0") << badBlockSize << 1
                                 << "corrupt: an area with sectors has a blockSize of 0 or below";
}

void TestUdfTool::toolVerify()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("file.udf"));
    QVERIFY(writeFile(path, bytes));
    const ToolRun run = runTool({QStringLiteral("verify"), path});
    QCOMPARE(run.exitCode, exitCode);
    // The line belongs on standard output for a valid file and on standard error for a corrupt
    // one. The next check wants the other stream empty.
    QCOMPARE(exitCode == 0 ? run.out : run.err, line + QLatin1Char('\n'));
    QCOMPARE(exitCode == 0 ? run.err : run.out, QString());
}

// Exit code 2 stands for wrong arguments, 1 for a well-formed call that failed on its files.
void TestUdfTool::toolUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errorStart");
    QTest::newRow("no command") << QStringList() << 2 << "usage: udftool info FILE";
    QTest::newRow("unknown command") << QStringList{"check", "x"} << 2 << "usage: udftool info FILE";
    QTest::newRow("verify without file") << QStringList{"verify"} << 2 << "usage: udftool info FILE";
    QTest::newRow("verify missing file")
        << QStringList{"verify", "/nonexistent/x.udf"} << 1 << "corrupt: cannot open /nonexistent/x.udf";
    QTest::newRow("build missing manifest") << QStringList{"build", "/nonexistent/m", "/nonexistent/o"} << 1
                                            << "udftool: cannot read manifest /nonexistent/m";
}

void TestUdfTool::toolUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, errorStart);
    const ToolRun run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.startsWith(errorStart), qPrintable(run.err));
}

// The generated main() creates a QCoreApplication, so the tests run without a display. The moc
// output is included below it because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_GUILESS_MAIN(TestUdfTool)
#include "tst_udftool.moc"
