// Message bytes for the device tests, built by hand after the protocol's tables: written apart
// from both the updater's codecs and the device's own, and checked against the worked examples.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testbytes {

using Bytes = std::vector<std::uint8_t>;

// Joins the parts in the order given and is what the framed builders below rest on; empty parts
// add nothing.
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Puts the inner bytes in unchanged, so callers must already have split values with n8, n16 or
// n32: a byte of 80 or above would not be legal data between F0 and F7.
inline Bytes request(const Bytes& inner)
{
    return cat({{0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x70}, inner, {0xF7}});
}

// Differs from request only in the third byte, 10 instead of 30.
inline Bytes change(const Bytes& inner)
{
    return cat({{0xF0, 0x43, 0x10, 0x3E, 0x14, 0x00, 0x70}, inner, {0xF7}});
}

inline Bytes reply(const Bytes& inner)
{
    return change(inner);
}

// The body must already be seven-bit. The count is the body size plus two and travels as two
// seven-bit halves, so a body over 16381 bytes would silently lose its top count bits.
inline Bytes bulk(const Bytes& body)
{
    const unsigned count = static_cast<unsigned>(body.size()) + 2;
    unsigned sum = 0x00 + 0x70;
    for (std::uint8_t byte : body)
        sum += byte;
    // Makes the low seven bits of 00, 70, the body and the checksum add up to zero. A body of just
    // 01 sums to 71, which gives 8F and, masked, 0F.
    const std::uint8_t checksum = static_cast<std::uint8_t>((256 - (sum % 256)) % 256) & 0x7F;
    return cat({{0xF0, 0x43, 0x00, 0x3E, static_cast<std::uint8_t>((count >> 7) & 0x7F),
                 static_cast<std::uint8_t>(count & 0x7F), 0x14, 0x00, 0x70},
                body,
                {checksum, 0xF7}});
}

// Most significant part first, with only 16 bits kept: 200 becomes 00 01 48.
inline Bytes n16(unsigned v)
{
    return {static_cast<std::uint8_t>((v >> 14) & 0x03), static_cast<std::uint8_t>((v >> 7) & 0x7F),
            static_cast<std::uint8_t>(v & 0x7F)};
}

// The first byte holds just the top four bits, so it needs no mask; 4096 becomes 00 00 00 20 00.
inline Bytes n32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v >> 28), static_cast<std::uint8_t>((v >> 21) & 0x7F),
            static_cast<std::uint8_t>((v >> 14) & 0x7F), static_cast<std::uint8_t>((v >> 7) & 0x7F),
            static_cast<std::uint8_t>(v & 0x7F)};
}

inline Bytes n8(unsigned v)
{
    return {static_cast<std::uint8_t>((v >> 7) & 0x01), static_cast<std::uint8_t>(v & 0x7F)};
}

// 7 bytes become their low seven bits plus one byte of their top bits (bit 6 - i for byte i).
inline Bytes packed(const Bytes& data)
{
    Bytes out;
    for (std::size_t group = 0; group < data.size(); group += 7) {
        unsigned top = 0;
        for (std::size_t i = 0; i < 7; ++i) {
            // A short last group is filled with zeros, so the output is a multiple of eight bytes
            // and doesn't show the original length: 80 01 becomes 00 01 00 00 00 00 00 40.
            const unsigned byte = group + i < data.size() ? data[group + i] : 0;
            out.push_back(static_cast<std::uint8_t>(byte & 0x7F));
            top |= (byte >> 7) << (6 - i);
        }
        out.push_back(static_cast<std::uint8_t>(top));
    }
    return out;
}

// Longer values are cut and shorter ones zero-filled; a value that fills the width has no
// terminator.
inline Bytes text(const std::string& value, std::size_t width)
{
    Bytes out(width, 0);
    for (std::size_t i = 0; i < value.size() && i < width; ++i)
        out[i] = static_cast<std::uint8_t>(value[i]);
    return out;
}

// Low byte first. The caller must have sized the vector to at least at + bytes, and bytes may not
// exceed 4, the width of value.
inline void putLe(Bytes* out, std::size_t at, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        (*out)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Sector
{
    unsigned number;
    Bytes data;
    std::uint8_t checksum() const
    {
        // The data and its checksum add up to zero modulo 256. Unlike in bulk, all eight bits are
        // kept, which is why areaSetting sends it through n8.
        unsigned sum = 0;
        for (std::uint8_t byte : data)
            sum += byte;
        return static_cast<std::uint8_t>((256 - sum % 256) % 256);
    }
};

// Sector data that is not all alike, with bytes above 7F so that the top-bit byte matters.
inline Bytes pattern(std::size_t length, unsigned seed)
{
    Bytes out(length);
    // The i >> 3 term shifts each run of 256 bytes, so the data repeats only after 2048.
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::uint8_t>((i * 37 + seed * 101 + (i >> 3)) & 0xFF);
    return out;
}

// An area header as the update data file holds it (84 bytes plus 16 per sector).
inline Bytes areaHeader(const std::string& area, const std::string& version, std::uint32_t blockSize,
                        const std::vector<Sector>& sectors, const std::string& model = "VQ44")
{
    // Zero-filled first, so gaps between the fields below stay zero.
    Bytes header(84 + 16 * sectors.size(), 0);
    std::uint32_t dataSize = 0;
    for (const Sector& sector : sectors)
        dataSize += static_cast<std::uint32_t>(sector.data.size());
    putLe(&header, 0, static_cast<std::uint32_t>(header.size()), 4);
    putLe(&header, 4, dataSize, 4);
    const Bytes modelText = text(model, 16);
    std::copy(modelText.begin(), modelText.end(), header.begin() + 8);
    const Bytes areaText = text(area, 8);
    std::copy(areaText.begin(), areaText.end(), header.begin() + 24);
    putLe(&header, 68, blockSize, 4);
    const Bytes versionText = text(version, 8);
    std::copy(versionText.begin(), versionText.end(), header.begin() + 72);
    putLe(&header, 80, static_cast<std::uint32_t>(sectors.size()), 2);
    putLe(&header, 82, 200, 2);
    for (std::size_t i = 0; i < sectors.size(); ++i) {
        // Sector entries follow the fixed 84 bytes, 16 bytes each, with the checksum in the last
        // one.
        const std::size_t at = 84 + 16 * i;
        putLe(&header, at, sectors[i].number, 2);
        putLe(&header, at + 4, 100, 2);
        putLe(&header, at + 6, 100, 2);
        putLe(&header, at + 8, static_cast<std::uint32_t>(sectors[i].data.size()), 4);
        header[at + 15] = sectors[i].checksum();
    }
    return header;
}

// The messages of the command tables, from the host's side.
inline Bytes versionRequest()
{
    return {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x70, 0x02, 0xF7};
}
inline Bytes modelNameRequest()
{
    return {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x70, 0x01, 0xF7};
}
inline Bytes updateModeEntry()
{
    return {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x70, 0x0A, 0x01, 0xF7};
}
inline Bytes restart()
{
    return {0xF0, 0x43, 0x30, 0x3E, 0x14, 0x00, 0x70, 0x0A, 0x02, 0xF7};
}
// A one-sector header of 100 bytes packs to 120, so the count in the frame is 123.
inline Bytes metadata(const Bytes& header)
{
    return bulk(cat({{0x01}, packed(header)}));
}
inline Bytes areaSetting(const Sector& sector)
{
    return request(cat({{0x03},
                        n16(sector.number),
                        n32(static_cast<std::uint32_t>(sector.data.size())),
                        n8(sector.checksum())}));
}
// Only the data is packed; the number is already seven-bit. A 4096-byte block packs to 4688 bytes,
// giving a count of 4694, sent as 24 56.
inline Bytes dataBlock(unsigned number, const Bytes& data)
{
    return bulk(cat({{0x05}, n16(number), packed(data)}));
}
inline Bytes eraseAndUpdate(unsigned sector)
{
    return request(cat({{0x07}, n16(sector)}));
}
// dataBlock also starts with 05; the third byte of the frame, 30 here and 00 there, tells them
// apart.
inline Bytes erase(unsigned sector)
{
    return request(cat({{0x05}, n16(sector)}));
}
inline Bytes update(unsigned sector)
{
    return request(cat({{0x06}, n16(sector)}));
}
// Only the low eight bits of the checksum are sent.
inline Bytes checksumNotify(unsigned checksum)
{
    return change(cat({{0x08, 0x00}, n8(checksum)}));
}

// The version reply of a device with the default areas BOOT V1.00, MAIN V1.05 and DICE V1.00.
inline Bytes defaultVersionReply()
{
    // Names and versions alternate in eight-byte fields with no count before them.
    return reply(cat({{0x02, 0x00},
                      text("BOOT", 8),
                      text("V1.00", 8),
                      text("MAIN", 8),
                      text("V1.05", 8),
                      text("DICE", 8),
                      text("V1.00", 8)}));
}

} // namespace testbytes
