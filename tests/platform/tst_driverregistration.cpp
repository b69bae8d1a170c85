// A driver registered only for programs of the other bitness: the registry stand-in's two
// views, the probe that reads them, and what the programs then say.
#include "driverbitnesstexts.h"
#include "driverregistration.h"
#include "updatetaskdriver.h"
#include "updatetexts.h"

#include <winreg.h>

#include <QtTest>

namespace {

// The server key lies below the class key, so a class can exist without a server, and deleting the
// class key takes the server with it.
const wchar_t kClassKey[] = L"CLSID\\{909CF5D1-593F-4919-A9EA-9B4E1C0A9D84}";
const wchar_t kServerKey[] = L"CLSID\\{909CF5D1-593F-4919-A9EA-9B4E1C0A9D84}\\InprocServer32";
// Differs from the real class in the first group alone, so it catches a probe that does not
// compare the whole class identifier.
const wchar_t kOtherServerKey[] = L"CLSID\\{00000000-593F-4919-A9EA-9B4E1C0A9D84}\\InprocServer32";

// The views are named relative to this build. In a 64-bit build this view is the 64-bit one and
// the other the 32-bit one; in a 32-bit build they swap, so the same rows hold for both.
constexpr REGSAM kThisView = kProgramBits == 64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = kProgramBits == 64 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// Clears both views from the CLSID key down, since a key left by one test would change what the
// next one probes.
void clearRegistry()
{
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
        RegStandInDeleteClassesKey(L"CLSID", view);
    }
}

// Makes a probe result directly, so that the message rows need no registry keys.
DriverRegistration registration(bool forThisProgram, bool forOtherBitness)
{
    DriverRegistration result;
    result.forThisProgram = forThisProgram;
    result.forOtherBitness = forOtherBitness;
    return result;
}

} // namespace

class DriverRegistrationTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { clearRegistry(); }
    void cleanup() { clearRegistry(); }

    void registryViewsAreSeparate()
    {
        RegStandInAddClassesKey(kServerKey, KEY_WOW64_32KEY);
        HKEY key = nullptr;
        QCOMPARE(RegOpenKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key),
                 static_cast<LSTATUS>(ERROR_SUCCESS));
        QVERIFY(key != nullptr);
        QCOMPARE(RegCloseKey(key), static_cast<LSTATUS>(ERROR_SUCCESS));
        // A parent key exists, in any case of letters; the other view stays empty.
        QCOMPARE(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"clsid", 0, KEY_WOW64_32KEY, &key),
                 static_cast<LSTATUS>(ERROR_SUCCESS));
        QCOMPARE(RegOpenKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
                 static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
        // The variable still held the handle of the successful open before, so null here shows
        // that a failed open clears its output.
        QCOMPARE(key, static_cast<HKEY>(nullptr));
        // No view named: this process's own.
        QCOMPARE(RegOpenKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_QUERY_VALUE, &key),
                 static_cast<LSTATUS>(kThisView == KEY_WOW64_32KEY ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND));
        // Only the class key is named, yet the server key below it must be gone too: the deletion
        // takes the whole subtree.
        RegStandInDeleteClassesKey(kClassKey, KEY_WOW64_32KEY);
        QCOMPARE(RegOpenKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, KEY_WOW64_32KEY, &key),
                 static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    }

    // Each row lists the keys to create in either view and the three answers expected from the
    // probe.
    void probe_data()
    {
        QTest::addColumn<QStringList>("thisView");
        QTest::addColumn<QStringList>("otherView");
        QTest::addColumn<bool>("forThisProgram");
        QTest::addColumn<bool>("forOtherBitness");
        QTest::addColumn<bool>("onlyForOther");
        const QString server = QString::fromWCharArray(kServerKey);
        const QString classOnly = QString::fromWCharArray(kClassKey);
        const QString otherClass = QString::fromWCharArray(kOtherServerKey);
        QTest::newRow("nowhere") << QStringList() << QStringList() << false << false << false;
        QTest::newRow("this view") << QStringList{server} << QStringList() << true << false << false;
        // The one row where onlyForOtherBitness() holds: the server is found in the other view and
        // not in this one.
        QTest::newRow("other view only") << QStringList() << QStringList{server} << false << true << true;
        QTest::newRow("both views") << QStringList{server} << QStringList{server} << true << true << false;
        // A class key without InprocServer32 names no server to load, so it does not count as a
        // registration.
        QTest::newRow("class without server, other view")
            << QStringList() << QStringList{classOnly} << false << false << false;
        QTest::newRow("another class, other view")
            << QStringList() << QStringList{otherClass} << false << false << false;
    }

    void probe()
    {
        QFETCH(QStringList, thisView);
        QFETCH(QStringList, otherView);
        for (const QString& key : thisView)
            RegStandInAddClassesKey(key.toStdWString().c_str(), kThisView);
        for (const QString& key : otherView)
            RegStandInAddClassesKey(key.toStdWString().c_str(), kOtherView);
        const DriverRegistration found = probeDriverRegistration();
        // QTEST compares with the named column of the current row, so the names must match those
        // in probe_data().
        QTEST(found.forThisProgram, "forThisProgram");
        QTEST(found.forOtherBitness, "forOtherBitness");
        QTEST(found.onlyForOtherBitness(), "onlyForOther");
    }

    // The bitness is passed as a number instead of being taken from the build, so either build
    // checks the texts of both. The rows expect the 64-bit program in an x64 folder below the
    // 32-bit one: 32 bits point down into x64, 64 bits point to the folder above.
    void message_data()
    {
        QTest::addColumn<bool>("forThisProgram");
        QTest::addColumn<bool>("forOtherBitness");
        QTest::addColumn<int>("programBits");
        QTest::addColumn<QString>("programName");
        QTest::addColumn<QString>("expected");
        const QString missing = QStringLiteral("Please install Tavrel Quillmark USB Driver.");
        QTest::newRow("32-bit window, driver for 64-bit only")
            << false << true << 32 << "vqn-updater.exe"
            << "Tavrel Quillmark USB Driver is installed for 64-bit programs only. Start "
               "x64\\vqn-updater.exe.";
        QTest::newRow("32-bit command line, driver for 64-bit only")
            << false << true << 32 << "vqn-update.exe"
            << "Tavrel Quillmark USB Driver is installed for 64-bit programs only. Start "
               "x64\\vqn-update.exe.";
        QTest::newRow("64-bit window, driver for 32-bit only")
            << false << true << 64 << "vqn-updater.exe"
            << "Tavrel Quillmark USB Driver is installed for 32-bit programs only. Start vqn-updater.exe in "
               "the "
               "folder above this one.";
        QTest::newRow("64-bit command line, driver for 32-bit only")
            << false << true << 64 << "vqn-update.exe"
            << "Tavrel Quillmark USB Driver is installed for 32-bit programs only. Start vqn-update.exe in "
               "the "
               "folder above this one.";
        // With no registration in either view there is no other program to point to, so the
        // general text stays.
        QTest::newRow("not installed") << false << false << 32 << "vqn-updater.exe" << missing;
        // Registered for this program too: its creation failed for another reason.
        QTest::newRow("both views") << true << true << 64 << "vqn-updater.exe" << missing;
        QTest::newRow("this view only") << true << false << 32 << "vqn-updater.exe" << missing;
    }

    void message()
    {
        QFETCH(bool, forThisProgram);
        QFETCH(bool, forOtherBitness);
        QFETCH(int, programBits);
        QFETCH(QString, programName);
        QTEST(UpdateTexts::driverMissingMessage(registration(forThisProgram, forOtherBitness), programBits,
                                                programName),
              "expected");
    }

    // What both front ends show for a missing driver comes from the task driver's outcome text.
    void outcomeTextNamesTheOtherProgram()
    {
        // init() has emptied both views, so the general text is expected first.
        QCOMPARE(UpdateTaskDriver::message(UpdateTaskDriver::Outcome::DriverMissing),
                 QLatin1String(UpdateTexts::kDriverMissingText));
        RegStandInAddClassesKey(kServerKey, kOtherView);
        // The hint names the running executable, which here is the test program itself, so the
        // name cannot be written into the expected text.
        const QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        const QString expected =
            kProgramBits == 64
                ? QStringLiteral(
                      "Tavrel Quillmark USB Driver is installed for 32-bit programs only. Start %1 in "
                      "the folder above this one.")
                      .arg(name)
                : QStringLiteral(
                      "Tavrel Quillmark USB Driver is installed for 64-bit programs only. Start x64\\%1.")
                      .arg(name);
        QCOMPARE(UpdateTaskDriver::message(UpdateTaskDriver::Outcome::DriverMissing), expected);
        // Once this view has the server too, the general text returns. It also shows that the
        // registration is read anew between calls and not remembered.
        RegStandInAddClassesKey(kServerKey, kThisView);
        QCOMPARE(UpdateTaskDriver::message(UpdateTaskDriver::Outcome::DriverMissing),
                 QLatin1String(UpdateTexts::kDriverMissingText));
    }
};

QTEST_GUILESS_MAIN(DriverRegistrationTest)
#include "tst_driverregistration.moc"
