// Deterministic filler data for update data files, so that a manifest can name a sector's
// bytes with a length and a seed instead of carrying them. The generator is part of the
// manifest format and must never change: committed files are rebuilt from it byte for byte.
#pragma once

#include <QByteArray>

namespace UdfPattern {

// xorshift32 (13, 17, 5) started from seed * 0x9E3779B9 + 0x7F4A7C15 (mod 2^32, 1 if that
// is 0); each byte is the top 8 bits of the next state.
QByteArray random(int length, quint32 seed);

} // namespace UdfPattern
