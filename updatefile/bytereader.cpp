/*
 * Each read checks its whole range first and only then touches the bytes, which also makes the
 * narrowing to int in at() harmless. Integers are put together by shifts, so the host's byte order
 * does not matter: bytes 34 12 read as 0x1234.
 */
#include "bytereader.h"

#include <cstring>

bool ByteReader::u8(qint64 offset, quint8* out) const
{
    if (!contains(offset, 1))
        return false;
    *out = at(offset);
    return true;
}

bool ByteReader::u16(qint64 offset, quint16* out) const
{
    if (!contains(offset, 2))
        return false;
    *out = static_cast<quint16>(at(offset) | (at(offset + 1) << 8));
    return true;
}

bool ByteReader::u32(qint64 offset, quint32* out) const
{
    if (!contains(offset, 4))
        return false;
    *out = static_cast<quint32>(at(offset)) | (static_cast<quint32>(at(offset + 1)) << 8) |
           (static_cast<quint32>(at(offset + 2)) << 16) | (static_cast<quint32>(at(offset + 3)) << 24);
    return true;
}

bool ByteReader::text(qint64 offset, int width, QString* out) const
{
    if (!contains(offset, width))
        return false;
    const char* field = m_bytes.constData() + offset;
    // The search stops at width, so a field without a NUL never runs into the next one.
    const void* nul = std::memchr(field, '\0', static_cast<size_t>(width));
    const int length = nul ? static_cast<int>(static_cast<const char*>(nul) - field) : width;
    *out = QString::fromLocal8Bit(field, length);
    return true;
}

bool ByteReader::copy(qint64 offset, qint64 count, std::vector<quint8>* out) const
{
    // A count of 0 passes even at the very end of the bytes and leaves *out empty.
    if (!contains(offset, count))
        return false;
    const auto* first = reinterpret_cast<const quint8*>(m_bytes.constData()) + offset;
    out->assign(first, first + count);
    return true;
}
