// The Linux build's installation of the virtual driver from the file named by VQN_VIRTUAL_DEVICE.
// The installation lasts for the whole process, so the refusals run before the one success.
#include "hostside.h"
#include "protocolbytes.h"
#include "virtualdevice.h"

#include <QtTest>

using namespace testbytes;

// Writes a settings file into a temporary folder, points VQN_VIRTUAL_DEVICE at it and asks for the
// installation, then checks the effect through createUsbBulkPortDriver(), which gives null until
// an installation has succeeded. Qt Test runs the slots in the order of their declaration, so the
// slot with the good file has to stay last. That one also talks to the installed device through a
// host and reads the trace file back.
class VirtualDeviceEnvironmentTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir directory;

    // Returns the full path, or a null string if the file cannot be opened. The QFile closes on
    // return, so the whole text is on disk before anyone reads the path.
    QString writeFile(const QString& name, const QByteArray& text)
    {
        QFile file(directory.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(text);
        return file.fileName();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(directory.isValid());
        QCOMPARE(CoInitialize(nullptr), S_OK);
    }
    void cleanupTestCase() { CoUninitialize(); }

    void badFilesInstallNothing_data()
    {
        QTest::addColumn<QByteArray>("text");
        // The first line is good, so this row also shows that one bad key refuses the whole file.
        QTest::newRow("unknown key") << QByteArray("versions=MAIN:V1.05\nspeed=11\n");
        QTest::newRow("bad fault") << QByteArray("faults=fail:DataBlock@x\n");
        QTest::newRow("trace in a missing folder") << QByteArray("trace=/nonexistent-folder/trace.txt\n");
        QTest::newRow("state in a missing folder") << QByteArray("state=/nonexistent-folder/device.state\n");
        // The row needs a real path, so the file is written while the table is built;
        // initTestCase() has checked the folder by then.
        const QString damaged = writeFile("damaged.state", "mode=normal\nsector=80:0011\n"); // no end line
        QTest::newRow("damaged state file") << "state=" + damaged.toLocal8Bit() + "\n";
    }
    void badFilesInstallNothing()
    {
        QFETCH(QByteArray, text);
        const QString path = writeFile("bad.txt", text);
        qputenv("VQN_VIRTUAL_DEVICE", path.toLocal8Bit());
        QVERIFY(!vdev::installVirtualDriverFromEnvironment());
        // A false result is not enough: the factory must also have no driver to hand out.
        QVERIFY(createUsbBulkPortDriver() == nullptr);
    }

    void missingFileInstallsNothing()
    {
        qputenv("VQN_VIRTUAL_DEVICE", directory.filePath("absent.txt").toLocal8Bit());
        QVERIFY(!vdev::installVirtualDriverFromEnvironment());
        QVERIFY(createUsbBulkPortDriver() == nullptr);
    }

    void goodFileInstallsTheConfiguredDevice()
    {
        const QString trace = directory.filePath("trace.txt");
        const QString path =
            writeFile("good.txt", "# a device with one area\nversions=MAIN:V0.99\nchunking=whole\n"
                                  "trace=" +
                                      trace.toLocal8Bit() + "\n");
        qputenv("VQN_VIRTUAL_DEVICE", path.toLocal8Bit());
        QVERIFY(vdev::installVirtualDriverFromEnvironment());
        testhost::Host host;
        QVERIFY(host.create());
        QVERIFY(host.open());
        host.send(versionRequest());
        // With chunking=whole a reply arrives in one callback, so one event is the complete
        // answer.
        QVERIFY(host.receiver.waitFor([](const auto& events) { return events.size() == 1; }));
        // The reply carries the area and version given in the file, which shows that the settings
        // reached the device.
        const Bytes expected = change(cat({{0x02, 0x00}, text("MAIN", 8), text("V0.99", 8)}));
        QVERIFY(host.receiver.snapshot()[0].data == expected);
        QFile file(trace);
        // The file is read while the device is still installed, so its lines must be written as
        // they happen, not at the end of the process.
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text)); // CRLF on Windows
        QVERIFY(file.readAll().contains("> F0 43 30 3E 14 00 70 02 F7\n"));
    }
};

// Q_OBJECT in a .cpp file needs the .moc include below, or the class's meta-object is not defined.
QTEST_GUILESS_MAIN(VirtualDeviceEnvironmentTest)
#include "tst_virtualdeviceenv.moc"
