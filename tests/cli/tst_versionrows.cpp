// The version rows of vqn-update read as the window's: caption, device version, and the update
// data's version after an arrow where that area is selected.
#include "versionrows.h"

#include <QtTest>

#include <memory>

namespace {

// Feeds VersionRows::compose with areas of an update file and versions from a device, and compares
// the text rows it returns. The tables hold both sides as plain values; the test slot builds the
// real objects from them, keeps ownership and passes bare pointers. Expected rows come in the
// order Boot, Main, Sub, whatever order the input has.
struct FileArea
{
    QString name;
    QString version;
    bool selected;
};
using FileAreas = QList<FileArea>;
using DeviceAreas = QList<QPair<QString, QString>>;

} // namespace

// Needed for values kept in Qt Test's columns. The aliases matter to the macro as well: the comma
// inside QPair<QString, QString> would split its argument in two.
Q_DECLARE_METATYPE(FileArea)
Q_DECLARE_METATYPE(FileAreas)
Q_DECLARE_METATYPE(DeviceAreas)

class TestVersionRows : public QObject
{
    Q_OBJECT

private slots:
    void compose_data();
    void compose();
};

void TestVersionRows::compose_data()
{
    QTest::addColumn<FileAreas>("file");
    QTest::addColumn<DeviceAreas>("device");
    QTest::addColumn<QStringList>("rows");

    const DeviceAreas defaultDevice{{"BOOT", "V1.00"}, {"MAIN", "V1.05"}, {"DICE", "V1.00"}};

    // Two file areas named MAIN still make one Main row, and DICE is shown under the caption Sub.
    QTest::newRow("compiled-in file, all selected")
        << FileAreas{{"MAIN", "V1.50", true}, {"MAIN", "V1.50", true}} << defaultDevice
        << QStringList{"Boot: V1.00", "Main: V1.05 -> V1.50", "Sub: V1.00"};
    QTest::newRow("not selected: no arrow") << FileAreas{{"MAIN", "V1.50", false}} << defaultDevice
                                            << QStringList{"Boot: V1.00", "Main: V1.05", "Sub: V1.00"};
    QTest::newRow("no update data: the device alone")
        << FileAreas{} << defaultDevice << QStringList{"Boot: V1.00", "Main: V1.05", "Sub: V1.00"};
    QTest::newRow("device order does not matter")
        << FileAreas{{"dice", "V2.00", true}}
        << DeviceAreas{{"dice", "V1.00"}, {"main", "V1.05"}, {"boot", "V1.00"}}
        << QStringList{"Boot: V1.00", "Main: V1.05", "Sub: V1.00 -> V2.00"};
    // One device entry gives one row; Main and Sub are not filled in as blanks.
    QTest::newRow("names in any case") << FileAreas{{"bOoT", "V1.10", true}} << DeviceAreas{{"Boot", "V1.00"}}
                                       << QStringList{"Boot: V1.00 -> V1.10"};
    // MAINX is not taken for MAIN, and an empty name matches no row, so the list stays empty.
    QTest::newRow("unknown names never shown")
        << FileAreas{{"DSP", "V9.99", true}}
        << DeviceAreas{{"DSP", "V1.00"}, {"MAINX", "V1.00"}, {"", "V1.00"}} << QStringList{};
    // The device's entries decide which rows exist: BOOT is selected in the file, yet no Boot row
    // appears.
    QTest::newRow("area the device does not report")
        << FileAreas{{"BOOT", "V1.10", true}} << DeviceAreas{{"MAIN", "V1.05"}} << QStringList{"Main: V1.05"};
    QTest::newRow("empty file version: no arrow") << FileAreas{{"MAIN", "", true}} << defaultDevice
                                                  << QStringList{"Boot: V1.00", "Main: V1.05", "Sub: V1.00"};
    // The two spaces after the colon are meant: the empty version stands between them, and the
    // arrow still follows.
    QTest::newRow("empty device version")
        << FileAreas{{"MAIN", "V1.50", true}} << DeviceAreas{{"MAIN", ""}} << QStringList{"Main:  -> V1.50"};
    // V1.50 replaces V1.40 on the Main row, while V1.60 comes last but is not selected and so does
    // not count.
    QTest::newRow("several areas on one row: the last wins")
        << FileAreas{{"MAIN", "V1.40", true}, {"main", "V1.50", true}, {"MAIN", "V1.60", false}}
        << DeviceAreas{{"MAIN", "V1.05"}} << QStringList{"Main: V1.05 -> V1.50"};
    QTest::newRow("device reports a row twice: the last wins")
        << FileAreas{} << DeviceAreas{{"MAIN", "V1.05"}, {"main", "V1.07"}} << QStringList{"Main: V1.07"};
    QTest::newRow("no version entries")
        << FileAreas{{"MAIN", "V1.50", true}} << DeviceAreas{} << QStringList{};
}

void TestVersionRows::compose()
{
    QFETCH(FileAreas, file);
    QFETCH(DeviceAreas, device);
    QFETCH(QStringList, rows);

    // The owners must outlive the call to VersionRows::compose, which gets bare pointers. Each
    // area is allocated on its own, so the pointers in areas stay valid when ownedAreas grows and
    // moves its elements.
    std::vector<std::unique_ptr<UFAreaData>> ownedAreas;
    std::vector<UFAreaData*> areas;
    for (const FileArea& fileArea : file) {
        ownedAreas.push_back(std::make_unique<UFAreaData>());
        ownedAreas.back()->areaName = fileArea.name;
        ownedAreas.back()->version = fileArea.version;
        ownedAreas.back()->selected = fileArea.selected;
        areas.push_back(ownedAreas.back().get());
    }
    std::vector<std::unique_ptr<DeviceVersion>> ownedEntries;
    QList<DeviceVersion*> entries;
    for (const auto& entry : device) {
        // The pair's first is the area name and its second the version, in the order DeviceVersion
        // takes them.
        ownedEntries.push_back(std::make_unique<DeviceVersion>(DeviceVersion{entry.first, entry.second}));
        entries << ownedEntries.back().get();
    }

    QCOMPARE(VersionRows::compose(areas, entries), rows);
}

QTEST_GUILESS_MAIN(TestVersionRows)
#include "tst_versionrows.moc"
