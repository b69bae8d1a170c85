// Damaged copies of the update data, for the window's corrupt-data tests. The build writes
// each one into a resource bundle of its own (damagedbundles.cpp); the test swaps a bundle in
// and checks that it reads exactly what this function makes of the good file.
#pragma once

#include <QByteArray>
#include <array>

enum class UpdateDataDamage
{
    Emptied,
    LastByteCut,
    DataByteChanged,
    ByteAdded
};

struct DamagedBundle
{
    UpdateDataDamage damage;
    const char* name;        // <name>.rcc in the build folder
    const char* description; // the test's row
};

inline constexpr std::array<DamagedBundle, 4> kDamagedBundles{{
    {UpdateDataDamage::Emptied, "emptied", "empty file"},
    {UpdateDataDamage::LastByteCut, "lastbytecut", "last byte cut"},
    {UpdateDataDamage::DataByteChanged, "databytechanged", "a data byte changed"},
    {UpdateDataDamage::ByteAdded, "byteadded", "a byte added"},
}};

inline QByteArray damagedUpdateData(QByteArray bytes, UpdateDataDamage damage)
{
    switch (damage) {
    case UpdateDataDamage::Emptied:
        bytes.clear();
        break;
    case UpdateDataDamage::LastByteCut:
        bytes.chop(1);
        break;
    case UpdateDataDamage::DataByteChanged:
        if (!bytes.isEmpty())
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
        break;
    case UpdateDataDamage::ByteAdded:
        bytes.append('\0');
        break;
    }
    return bytes;
}
