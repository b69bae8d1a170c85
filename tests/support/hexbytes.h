// Byte messages written as hex text ("F0 43 ...") in test tables, and read back the same way.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> hexBytes(const QString& text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return std::vector<std::uint8_t>(raw.begin(), raw.end());
}

inline QString toHex(const std::vector<std::uint8_t>& bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    return QString::fromLatin1(raw.toHex(' ').toUpper());
}
