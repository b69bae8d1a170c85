/*
 * Measures how a message bit moves the CRC by flipping it and recomputing, then combines such
 * effects by XOR. bitEffects() does the measuring and caches it per position; byteEffect() adds it
 * up for one byte, and wordFor() solves the reverse question for four.
 */
#include "crcforcer.h"

#include <zlib.h>

CrcForcer::CrcForcer(const QByteArray& message) : m_message(message), m_baseCrc(crcOf(message)) {}

quint32 CrcForcer::crcOf(const QByteArray& bytes)
{
    return static_cast<quint32>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

const std::array<quint32, 8>& CrcForcer::bitEffects(qint64 position)
{
    // The first visit to a position costs eight CRC passes over the message. Later ones use the
    // map, whose entries stay in place as it grows, so references handed out earlier remain valid.
    auto found = m_bitEffects.find(position);
    if (found != m_bitEffects.end())
        return found->second;
    std::array<quint32, 8> effects{};
    QByteArray flipped = m_message;
    for (int bit = 0; bit < 8; ++bit) {
        // Starts from the message's own byte each time, so the previous bit's flip is undone.
        flipped[static_cast<int>(position)] =
            static_cast<char>(m_message.at(static_cast<int>(position)) ^ (1 << bit));
        effects[static_cast<size_t>(bit)] = crcOf(flipped) ^ m_baseCrc;
    }
    return m_bitEffects.emplace(position, effects).first->second;
}

quint32 CrcForcer::byteEffect(qint64 position, quint8 value)
{
    if (value == 0)
        return 0;
    const auto& effects = bitEffects(position);
    quint32 effect = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (value & (1 << bit))
            effect ^= effects[static_cast<size_t>(bit)];
    }
    return effect;
}

bool CrcForcer::wordFor(qint64 position, quint32 delta, quint32* xorWord)
{
    if (position < 0 || position + 4 > m_message.size())
        return false;
    // Gaussian elimination over GF(2): each basis row pairs a CRC change with the word bits
    // that produce it, filed under its highest set bit.
    struct Row
    {
        quint32 effect = 0;
        quint32 word = 0;
    };
    std::array<Row, 32> basis{};
    for (int i = 0; i < 32; ++i) {
        // Bit 9, for example, is bit 1 of the second byte and 1 << 9 in the word.
        Row row{bitEffects(position + i / 8)[static_cast<size_t>(i % 8)], 1u << i};
        for (int b = 31; b >= 0 && row.effect != 0; --b) {
            if (!(row.effect & (1u << b)))
                continue;
            if (basis[static_cast<size_t>(b)].effect == 0) {
                basis[static_cast<size_t>(b)] = row;
                break;
            }
            row.effect ^= basis[static_cast<size_t>(b)].effect;
            row.word ^= basis[static_cast<size_t>(b)].word;
        }
    }
    // Clearing delta from the top down works because a row filed under b has no higher bit set. A
    // delta of 0 gives word 0.
    quint32 word = 0;
    for (int b = 31; b >= 0; --b) {
        if (!(delta & (1u << b)))
            continue;
        if (basis[static_cast<size_t>(b)].effect == 0)
            return false;
        delta ^= basis[static_cast<size_t>(b)].effect;
        word ^= basis[static_cast<size_t>(b)].word;
    }
    *xorWord = word;
    return true;
}
