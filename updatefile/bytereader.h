// Little-endian reads from a byte array that come with their own bounds check, so that no
// count or size taken from a file can lead a read outside the file's bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

class ByteReader
{
public:
    explicit ByteReader(const QByteArray& bytes) : m_bytes(bytes) {}

    qint64 size() const { return m_bytes.size(); }
    // True when [offset, offset + count) lies inside the bytes.
    bool contains(qint64 offset, qint64 count) const
    {
        return offset >= 0 && count >= 0 && offset <= size() && count <= size() - offset;
    }

    // Each read below returns false, leaving *out alone, when its range is outside the bytes.
    bool u8(qint64 offset, quint8* out) const;
    bool u16(qint64 offset, quint16* out) const;
    bool u32(qint64 offset, quint32* out) const;
    // A fixed-width text: up to its first NUL or the whole field, in the local 8-bit code page.
    bool text(qint64 offset, int width, QString* out) const;
    bool copy(qint64 offset, qint64 count, std::vector<quint8>* out) const;

private:
    quint8 at(qint64 offset) const { return static_cast<quint8>(m_bytes.at(static_cast<int>(offset))); }

    const QByteArray& m_bytes;
};
