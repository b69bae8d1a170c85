// The rules that choose the areas to rewrite: version parsing and comparison against the
// device's version list.
#include "commandmanager.h"
#include "enginefixture.h"

#include <QTemporaryDir>
#include <QtTest>

// These tests need no device: they write or load an update file, fill the engine's version list by
// hand where one is needed, and look at the selection flags and block totals that follow.
class TestEngineSelection : public QObject
{
    Q_OBJECT

private slots:
    void parseVersion_data();
    void parseVersion();
    void areaNeedsUpdate_data();
    void areaNeedsUpdate();
    void selectionSetsProgressFigures();
    void loadCountsEveryArea();
    void corruptFileIsRefused();
};

void TestEngineSelection::parseVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");

    QTest::newRow("V1.50") << "V1.50" << true << 1 << 50;
    QTest::newRow("1.05") << "1.05" << true << 1 << 5;
    QTest::newRow("one digit before the point") << "V12.3" << true << 2 << 3;
    QTest::newRow("four characters taken") << "V1.234" << true << 1 << 23;
    // Refused for its length alone. The device and file versions written as 1.5 in
    // areaNeedsUpdate_data count as unreadable for this reason.
    QTest::newRow("three characters") << "1.5" << false << 0 << 0;
    QTest::newRow("letter after the minor") << "1.5a" << false << 0 << 0;
    QTest::newRow("no point") << "V150" << false << 0 << 0;
    QTest::newRow("point first") << ".150" << false << 0 << 0;
    QTest::newRow("empty minor") << "ABC1." << false << 0 << 0;
    QTest::newRow("two points") << "1.2.3" << false << 0 << 0;
    QTest::newRow("empty") << "" << false << 0 << 0;
}

void TestEngineSelection::parseVersion()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, major);
    QFETCH(int, minor);

    // No row expects -1, so a parser that reports success without setting a number is caught.
    int gotMajor = -1;
    int gotMinor = -1;
    QCOMPARE(CommandManager::parseVersion(text, &gotMajor, &gotMinor), ok);
    if (ok) {
        QCOMPARE(gotMajor, major);
        QCOMPARE(gotMinor, minor);
    }
}

// An area is needed when the first device entry of its name has other numbers than the file, or no
// version at all. A missing name or a version that cannot be parsed on either side leaves the area
// alone.
void TestEngineSelection::areaNeedsUpdate_data()
{
    QTest::addColumn<QByteArray>("areaName");
    QTest::addColumn<QByteArray>("fileVersion");
    QTest::addColumn<QStringList>("device"); // name=version entries, in reply order
    QTest::addColumn<bool>("needed");

    QTest::newRow("equal versions") << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"MAIN=V1.50"}
                                    << false;
    QTest::newRow("older on the device")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"MAIN=V1.05"} << true;
    // Any difference counts, not only an older device, so the file can also take a device back to
    // a lower version.
    QTest::newRow("newer on the device")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"MAIN=V2.00"} << true;
    QTest::newRow("same numbers, other prefix")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"MAIN=X1.50"} << false;
    QTest::newRow("name not reported")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"BOOT=V1.00", "DICE=V1.00"} << false;
    // An empty version is treated differently from an unreadable one: the area is rewritten.
    QTest::newRow("empty version on the device")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"MAIN="} << true;
    QTest::newRow("names match case-sensitively")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"main=V1.05"} << false;
    QTest::newRow("first entry of a name wins")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"MAIN=V1.50", "MAIN=V1.05"} << false;
    QTest::newRow("device version unreadable")
        << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{"MAIN=1.5"} << false;
    QTest::newRow("file version unreadable")
        << QByteArray("MAIN") << QByteArray("1.5") << QStringList{"MAIN=V1.05"} << false;
    QTest::newRow("empty file version")
        << QByteArray("MAIN") << QByteArray("") << QStringList{"MAIN=V1.05"} << false;
    QTest::newRow("no device entries") << QByteArray("MAIN") << QByteArray("V1.50") << QStringList{} << false;
}

void TestEngineSelection::areaNeedsUpdate()
{
    QFETCH(QByteArray, areaName);
    QFETCH(QByteArray, fileVersion);
    QFETCH(QStringList, device);
    QFETCH(bool, needed);

    QTemporaryDir directory;
    const QString path =
        writeUpdateFile(directory.path(), {{areaName, fileVersion, {{1, patternData(512, 1)}}}});
    QVERIFY(!path.isEmpty());

    CommandManager engine(nullptr, testTiming());
    QVERIFY(engine.loadUpdateData(path));
    {
        const VersionLock lock(engine);
        for (const QString& entry : device) {
            auto* version = new DeviceVersion;
            // Splits at the first equals sign; "MAIN=" gives the name MAIN and an empty version.
            version->name = entry.section(QLatin1Char('='), 0, 0);
            version->version = entry.section(QLatin1Char('='), 1);
            engine.deviceVersions.append(version);
        }
    }
    QCOMPARE(engine.areaNeedsUpdate(0), needed);
    QCOMPARE(engine.areaNeedsUpdate(1), false); // past the last area

    // Loading marks every area as selected, so in the rows that expect false this call has to
    // clear the flag.
    engine.selectAreasByVersion();
    QCOMPARE(engine.hasAreaToUpdate(), needed);
    QCOMPARE(engine.updateFile.fileData.areas[0]->selected, needed);
}

// A block carries up to 256 bytes and a part counts as a whole one: 4096, 1000, 256 and 300 bytes
// make 16, 4, 1 and 2 blocks. BOOT has equal versions and drops out, which brings the total from
// 23 down to 7.
void TestEngineSelection::selectionSetsProgressFigures()
{
    QTemporaryDir directory;
    const QString path = writeUpdateFile(
        directory.path(), {{"BOOT", "V1.50", {{1, patternData(4096, 1)}}},
                           {"MAIN", "V1.50", {{2, patternData(1000, 2)}, {3, patternData(256, 3)}}},
                           {"DICE", "V1.60", {{4, patternData(300, 4)}}}});
    QVERIFY(!path.isEmpty());

    CommandManager engine(nullptr, testTiming());
    QVERIFY(engine.loadUpdateData(path));
    QCOMPARE(engine.totalBlocks, 16 + 4 + 1 + 2);
    {
        const VersionLock lock(engine);
        // make_pair turns the string literals into pointers, so the three pairs share one type and
        // can stand in one initializer list.
        for (const auto& entry : {std::make_pair("BOOT", "V1.50"), std::make_pair("MAIN", "V1.05"),
                                  std::make_pair("DICE", "V1.00")}) {
            auto* version = new DeviceVersion;
            version->name = QString::fromLatin1(entry.first);
            version->version = QString::fromLatin1(entry.second);
            engine.deviceVersions.append(version);
        }
    }
    engine.selectAreasByVersion();
    const auto& areas = engine.updateFile.fileData.areas;
    QCOMPARE(areas[0]->selected, false);
    QCOMPARE(areas[1]->selected, true);
    QCOMPARE(areas[2]->selected, true);
    QCOMPARE(engine.totalBlocks, 4 + 1 + 2);
    QVERIFY(engine.hasAreaToUpdate());

    // Releasing the data empties the area list, so area pointers taken earlier must not be used
    // after this.
    engine.releaseUpdateData();
    QVERIFY(engine.updateFile.fileData.areas.empty());
    QVERIFY(!engine.hasAreaToUpdate());
}

void TestEngineSelection::loadCountsEveryArea()
{
    CommandManager engine(nullptr, testTiming());
    QVERIFY(engine.loadUpdateData(QStringLiteral(":/VQ-N_Z150.udf")));
    QCOMPARE(engine.updateFile.fileData.areas.size(), std::size_t(4));
    // 106 sectors of 16 blocks each make 1696 blocks, the total before any selection.
    QCOMPARE(engine.totalBlocks, (7 + 1 + 97 + 1) * 16);
    for (const UFAreaData* area : engine.updateFile.fileData.areas)
        QVERIFY(area->selected);
}

void TestEngineSelection::corruptFileIsRefused()
{
    QTemporaryDir directory;
    const QString path = writeUpdateFile(directory.path(), {{"MAIN", "V1.50", {{1, patternData(512, 1)}}}});
    QVERIFY(!path.isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // Flips a single bit and keeps the length, so the refusal must come from the contents and not
    // from a short file.
    bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 0x01);
    // readAll left the position at the end; without going back, the write would append a second
    // copy and leave the first intact.
    file.seek(0);
    file.write(bytes);
    file.close();

    CommandManager engine(nullptr, testTiming());
    QVERIFY(!engine.loadUpdateData(path));
    // A refused file must leave no areas behind that an update could start from.
    QVERIFY(engine.updateFile.fileData.areas.empty());
    QVERIFY(!engine.hasAreaToUpdate());
}

QTEST_GUILESS_MAIN(TestEngineSelection)
#include "tst_engineselection.moc"
