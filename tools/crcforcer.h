// Chooses bytes of a message so that its CRC-32 (zlib's) takes a given value.
// CRC-32 is affine over GF(2): flipping one bit of a message of fixed length flips a fixed
// pattern of CRC bits that depends only on where the bit is. The 32 bits of four
// consecutive bytes give 32 independent patterns, so they can reach any CRC.
#pragma once

#include <QByteArray>

#include <array>
#include <map>

class CrcForcer
{
public:
    // The message is read, never changed; it must outlive the forcer and keep its length.
    explicit CrcForcer(const QByteArray& message);

    static quint32 crcOf(const QByteArray& bytes);
    quint32 baseCrc() const { return m_baseCrc; }

    // How the CRC changes when `value` is XOR-ed into the byte at `position`.
    quint32 byteEffect(qint64 position, quint8 value);
    // The value to XOR into the four bytes at `position` (the first byte in the low 8 bits)
    // to change the CRC by `delta`. False if those bytes cannot reach it or lie outside.
    bool wordFor(qint64 position, quint32 delta, quint32* xorWord);

private:
    const std::array<quint32, 8>& bitEffects(qint64 position);

    const QByteArray& m_message;
    quint32 m_baseCrc = 0;
    std::map<qint64, std::array<quint32, 8>> m_bitEffects; // per byte position, per bit
};
