// Just enough of a VNC (RFB 3.3) client to press keys in a program that runs on Qt's "vnc"
// platform: the test's way to answer the real program's message boxes and buttons.
#pragma once

#include <QTcpSocket>

class VncClient
{
public:
    // X11 key symbols, as RFB sends them.
    static constexpr quint32 kKeyReturn = 0xff0d;
    static constexpr quint32 kKeyEscape = 0xff1b;

    // Connects and completes the handshake; false if the server does not answer in time.
    bool connectTo(quint16 port, int timeoutMs);
    // Presses and releases one key.
    bool pressKey(quint32 keysym);

private:
    bool readExactly(int count, QByteArray* bytes, int timeoutMs);

    QTcpSocket socket;
};
