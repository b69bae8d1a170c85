/*
 * Speaks the client's side of RFB over a TCP socket with bounded waits: connectTo() reads each
 * server reply whole through readExactly() before it goes on, and has to succeed before pressKey()
 * is of use.
 */
#include "vncclient.h"

#include <QDeadlineTimer>
#include <QtEndian>

namespace {

constexpr int kVersionBytes = 12;
constexpr int kServerInitBytes = 24; // width, height, pixel format, name length
constexpr quint32 kSecurityNone = 1;
constexpr char kKeyEventType = 4;

} // namespace

bool VncClient::connectTo(quint16 port, int timeoutMs)
{
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray bytes;
    if (!readExactly(kVersionBytes, &bytes, timeoutMs) || !bytes.startsWith("RFB "))
        return false;
    // The 3.3 handshake: the server picks the security type.
    socket.write("RFB 003.003\n");
    if (!readExactly(4, &bytes, timeoutMs) || qFromBigEndian<quint32>(bytes.constData()) != kSecurityNone)
        return false;
    socket.write("\x01", 1); // share the desktop
    if (!readExactly(kServerInitBytes, &bytes, timeoutMs))
        return false;
    // The last four of the 24 bytes, from offset 20. The name that follows is read just to take it
    // off the stream.
    const quint32 nameLength = qFromBigEndian<quint32>(bytes.constData() + 20);
    return readExactly(int(nameLength), &bytes, timeoutMs);
}

bool VncClient::pressKey(quint32 keysym)
{
    for (char down : {char(1), char(0)}) {
        // Eight bytes: type, down flag, two of padding, then the key symbol in big-endian order
        // from byte 4.
        char message[8] = {kKeyEventType, down, 0, 0};
        qToBigEndian(keysym, message + 4);
        socket.write(message, sizeof(message));
    }
    socket.flush();
    return socket.state() == QAbstractSocket::ConnectedState;
}

bool VncClient::readExactly(int count, QByteArray* bytes, int timeoutMs)
{
    // One deadline covers all the waits, so data arriving in small pieces cannot stretch the
    // timeout.
    QDeadlineTimer deadline(timeoutMs);
    while (socket.bytesAvailable() < count) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    *bytes = socket.read(count);
    return true;
}
