// Byte messages written as hex text ("F0 43 ...") in test tables.
#pragma once

#include "enginelink.h"

#include <QByteArray>
#include <QString>

inline ByteMessage hexBytes(const QString& text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return ByteMessage(raw.begin(), raw.end());
}

inline QString toHex(const ByteMessage& bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
    return QString::fromLatin1(raw.toHex(' ').toUpper());
}
