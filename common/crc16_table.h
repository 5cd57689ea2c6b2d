// The block checksum of crc16.h sixteen bytes at a time through tables, for
// the host programs: the same value as crc16_blk for every input, in a
// fraction of its steps. The boot stub keeps crc16_blk's table-free loop.
#pragma once

#include "crc16.h"
#include "qln_types.h"

// entry[0][i]: the checksum step of the low byte i with nothing above it.
// The byte step depends on the checksum's low byte only through
// (c ^ b) & 0xFF, so crc16_step(c, b) = (c >> 8) ^ entry[0][(c ^ b) & 0xFF].
// entry[k][i]: the same byte followed by k zero bytes, so that sixteen bytes
// take one lookup each and the checksum so far waits for one step in
// sixteen bytes, not in eight.
struct t_qln_CrcTable {
    u16 entry[16][256];
};

inline constexpr t_qln_CrcTable qln_CrcTable = [] {
    t_qln_CrcTable t{};
    for (u32 i = 0; i < 256; ++i) {
        t.entry[0][i] = static_cast<u16>(crc16_step(0, i));
    }
    for (u32 k = 1; k < 16; ++k) {
        for (u32 i = 0; i < 256; ++i) {
            const u32 c = t.entry[k - 1][i];
            t.entry[k][i] = static_cast<u16>((c >> 8) ^ t.entry[0][c & 0xFFu]);
        }
    }
    return t;
}();

constexpr u16 crc16_blk_table(const u8 *src, u32 size, u16 start)
{
    const auto &e = qln_CrcTable.entry;
    u32 c = start;
    for (; size >= 16; size -= 16, src += 16) {
        // The checksum so far enters through the first two bytes.
        c = e[15][(c ^ src[0]) & 0xFFu] ^ e[14][(c >> 8) ^ src[1]] ^ e[13][src[2]] ^ e[12][src[3]] ^
            e[11][src[4]] ^ e[10][src[5]] ^ e[9][src[6]] ^ e[8][src[7]] ^ e[7][src[8]] ^
            e[6][src[9]] ^ e[5][src[10]] ^ e[4][src[11]] ^ e[3][src[12]] ^ e[2][src[13]] ^
            e[1][src[14]] ^ e[0][src[15]];
    }
    for (; size != 0; --size, ++src) {
        c = (c >> 8) ^ e[0][(c ^ *src) & 0xFFu];
    }
    return static_cast<u16>(c);
}

namespace qln_crc16_table_checks
{
constexpr u8 Digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc16_blk_table(Digits, 9, qln_CrcStart) == crc16_blk(Digits, 9, qln_CrcStart));
static_assert(crc16_blk_table(Digits, 9, 0xFFFF) == 0x6F91); // CRC-16/MCRF4XX
static_assert(crc16_blk_table(nullptr, 0, qln_CrcStart) == qln_CrcStart);
} // namespace qln_crc16_table_checks
