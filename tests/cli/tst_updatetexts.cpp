// The line a failed update adds for support: the step, where the update stood, and why.
#include "commandmanager.h"
#include "updatetexts.h"

#include <QtTest>

// Checks the texts of UpdateTexts from tables: each slot ending in _data fills rows, and Qt Test
// runs the slot of the same name without that ending once per row. Two of the pairs build a
// StepFailure from a row and compare the whole line that describeFailure returns; the third looks
// up the row of an area name. The macro lets StepFailure::Reason travel in a QVariant, which is
// how Qt Test keeps column values.
Q_DECLARE_METATYPE(StepFailure::Reason)

class TestUpdateTexts : public QObject
{
    Q_OBJECT

private slots:
    void describeFailure_data();
    void describeFailure();
    void describeDriverFailure_data();
    void describeDriverFailure();
    void rowOfArea_data();
    void rowOfArea();
};

void TestUpdateTexts::describeFailure_data()
{
    // Values are streamed into a row in the order of these columns, and QFETCH later finds each by
    // its name and exact type, so a column added here needs a value in every row and a matching
    // QFETCH.
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("area");
    QTest::addColumn<int>("sector");
    QTest::addColumn<int>("block");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<StepFailure::Reason>("reason");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("areaName");
    QTest::addColumn<int>("sectorNumber"); // the device's number of the sector; -1 unknown
    QTest::addColumn<QString>("line");

    using R = StepFailure::Reason;
    // With the sector's number at -1 the line gives the index alone, "sector 14". The status 255
    // leaves no trace, as an unanswered step has no status to tell.
    QTest::newRow("block unanswered")
        << int(eCmd_UpdateDataTransmit) << 2 << 14 << 3 << 3 << R::NoAnswer << 255 << "MAIN" << -1
        << "Data block (area 2 MAIN, sector 14, block 3): no answer after 3 attempts.";
    QTest::newRow("block unanswered, with the sector's number")
        << int(eCmd_UpdateDataTransmit) << 2 << 85 << 3 << 3 << R::NoAnswer << 255 << "MAIN" << 197
        << "Data block (area 2 MAIN, sector 85 (number 197), block 3): no answer after 3 attempts.";
    // Block -1 drops the block from the place, while index 5 and number 85 both appear.
    QTest::newRow("sector setting refused")
        << int(eCmd_UpdateAreaSetting) << 0 << 5 << -1 << 3 << R::Refused << 0x7F << "MAIN" << 85
        << "Sector setting (area 0 MAIN, sector 5 (number 85)): refused by the device (status 0x7F) after 3 "
           "attempts.";
    // Status 1 is padded to two hex digits, 0x01, and a single attempt takes the singular word.
    QTest::newRow("checksum refused once")
        << int(eCmd_ChecksumNotify) << 3 << -1 << -1 << 1 << R::Refused << 1 << "DICE" << -1
        << "Area checksum (area 3 DICE): refused by the device (status 0x01) "
           "after 1 attempt.";
    // With area, sector and block all -1 the parentheses go too. The search words its NoAnswer as
    // "device not found" instead of "no answer".
    QTest::newRow("device not found") << int(eCmd_PortSearch) << -1 << -1 << -1 << 5 << R::NoAnswer << 255
                                      << "" << -1 << "Device search: device not found after 5 attempts.";
    QTest::newRow("confirmed before the model name")
        << int(eCmd_ModelName) << -1 << -1 << -1 << 1 << R::ConfirmedFirst << 0 << "" << -1
        << "Model name request: the device confirmed the update mode without naming its model.";
    QTest::newRow("old firmware after the restart")
        << int(eCmd_VersionNumber) << -1 << -1 << -1 << 1 << R::OldFirmwareRunning << 0 << "" << -1
        << "Version request: after the restart the device still reports other firmware versions.";
    // eCmd_None gives an empty line even though the reason is NoAnswer: the command decides
    // whether there is anything to tell.
    QTest::newRow("nothing failed") << int(eCmd_None) << -1 << -1 << -1 << 0 << R::NoAnswer << 0 << "" << -1
                                    << "";
}

void TestUpdateTexts::describeFailure()
{
    QFETCH(int, command);
    QFETCH(int, area);
    QFETCH(int, sector);
    QFETCH(int, block);
    QFETCH(int, attempts);
    QFETCH(StepFailure::Reason, reason);
    QFETCH(int, status);
    QFETCH(QString, areaName);
    QFETCH(int, sectorNumber);
    QFETCH(QString, line);

    StepFailure failure;
    // The table holds the command as a plain int, so no metatype is needed for CommandId; the cast
    // turns it back.
    failure.command = static_cast<CommandId>(command);
    failure.areaIndex = area;
    failure.sector = sector;
    failure.block = block;
    failure.attempts = attempts;
    failure.reason = reason;
    failure.status = static_cast<unsigned char>(status);
    QCOMPARE(UpdateTexts::describeFailure(failure, areaName, sectorNumber), line);
}

void TestUpdateTexts::describeDriverFailure_data()
{
    // No place columns here: the driver's failures are told without area, sector or block.
    QTest::addColumn<int>("command");
    QTest::addColumn<StepFailure::Reason>("reason");
    QTest::addColumn<QString>("call");
    QTest::addColumn<uint>("hresult");
    QTest::addColumn<QString>("line");

    using R = StepFailure::Reason;
    QTest::newRow("send refused") << int(eCmd_VersionNumber) << R::DriverRefused << QString() << 0x80004005u
                                  << "Version request: the driver refused the message (HRESULT 0x80004005).";
    // The HRESULT keeps all eight digits, so 0xFFFF reads 0x0000FFFF.
    QTest::newRow("send refused, leading zeros kept")
        << int(eCmd_ModelName) << R::DriverRefused << QString() << 0x0000FFFFu
        << "Model name request: the driver refused the message (HRESULT 0x0000FFFF).";
    QTest::newRow("driver call failed")
        << int(eCmd_PortSearch) << R::DriverCallFailed << "GetDeviceList" << 0x8007001Fu
        << "Device search: the driver's GetDeviceList call failed (HRESULT 0x8007001F).";
    // Nothing reached the driver, so the line carries no HRESULT; the 0 is a filler.
    QTest::newRow("no open port")
        << int(eCmd_Restart) << R::NotSent << QString() << 0u
        << "Restart: the message could not be handed to the driver, as no port was open.";
}

void TestUpdateTexts::describeDriverFailure()
{
    QFETCH(int, command);
    QFETCH(StepFailure::Reason, reason);
    QFETCH(QString, call);
    QFETCH(uint, hresult);
    QFETCH(QString, line);

    // Held in a local because driverCall is given a pointer into these bytes, which must stay
    // valid until describeFailure has returned.
    const QByteArray callName = call.toLatin1();
    StepFailure failure;
    failure.command = static_cast<CommandId>(command);
    failure.attempts = 1;
    failure.reason = reason;
    failure.hresult = hresult;
    // A null QString, as QString() gives, means no call is named and becomes nullptr. An empty but
    // non-null one would pass a pointer to an empty text instead.
    failure.driverCall = call.isNull() ? nullptr : callName.constData();
    QCOMPARE(UpdateTexts::describeFailure(failure, QString()), line);
}

void TestUpdateTexts::rowOfArea_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::newRow("boot") << "BOOT" << 0;
    QTest::newRow("main, any case") << "mAiN" << 1;
    QTest::newRow("dice is the Sub row") << "dice" << 2;
    // The whole name must match: MAIN2 begins with MAIN but gets -1, not row 1.
    QTest::newRow("unknown") << "MAIN2" << -1;
}

void TestUpdateTexts::rowOfArea()
{
    QFETCH(QString, name);
    QFETCH(int, row);
    QCOMPARE(UpdateTexts::rowOfArea(name), row);
}

QTEST_GUILESS_MAIN(TestUpdateTexts)
#include "tst_updatetexts.moc"
