/*
 * Fills a byte array from a seeded xorshift generator, so equal arguments give equal bytes and a
 * longer result starts with the shorter one.
 */
#include "udfpattern.h"

namespace UdfPattern {

QByteArray random(int length, quint32 seed)
{
    quint32 state = seed * 0x9E3779B9u + 0x7F4A7C15u;
    if (state == 0)
        state = 1; // xorshift never leaves 0
    QByteArray bytes(length, '\0');
    for (int i = 0; i < length; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace UdfPattern
