// The bytes on the wire of a whole update of the compiled-in data, against a fingerprint taken
// from a recording of the program before its task driver and command tables were reworked: a
// change of design must not change one byte the device receives.
#include "commandmanager.h"
#include "enginefixture.h"
#include "virtualdevice.h"

#include <QCryptographicHash>
#include <QtTest>

namespace {

// SHA-256 over the host's messages as upper-case hex, one line each, consecutive repeats
// folded (a poll may ask once more on a slow machine), recorded with vqn-update against the
// fault-free virtual device.
const QByteArray kRecordedFingerprint = "b6c8b3eaeae4523bd92a1e76aa8a18386415d6f2c79f7ff110f953bdd16d03ab";
constexpr int kRecordedMessages = 1923;

} // namespace

class TestEngineWireBytes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { quietDebugOutput(); }
    void fullUpdateSendsTheRecordedBytes();
};

void TestEngineWireBytes::fullUpdateSendsTheRecordedBytes()
{
    vdev::VirtualDriverRegistration registration;
    CommandManager engine(nullptr, testTiming());
    EngineRun run(&engine);
    QVERIFY(run.runAll(QStringLiteral(":/VQ-N_Z150.udf"), 120000));
    QVERIFY2(run.finished, qPrintable(run.describe()));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray previous;
    int messages = 0;
    for (const QByteArray& message : tracedMessages(registration.device(), true)) {
        if (message == previous)
            continue;
        previous = message;
        hash.addData(message.toHex(' ').toUpper() + '\n');
        ++messages;
    }
    QCOMPARE(messages, kRecordedMessages);
    QCOMPARE(hash.result().toHex(), kRecordedFingerprint);
}

QTEST_GUILESS_MAIN(TestEngineWireBytes)
#include "tst_enginewirebytes.moc"
