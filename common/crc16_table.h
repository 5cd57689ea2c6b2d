// The block checksum of crc16.h a byte at a time through a table, for the
// host programs: the same value as crc16_blk for every input, in a third of
// its steps. The boot stub keeps crc16_blk's table-free loop.
#pragma once

#include "crc16.h"
#include "qln_types.h"

// Entry i: the checksum step of the low byte i with nothing above it. The
// byte step depends on the checksum's low byte only through (c ^ b) & 0xFF,
// so crc16_step(c, b) = (c >> 8) ^ Entry[(c ^ b) & 0xFF].
struct t_qln_CrcTable {
    u16 entry[256];
};

inline constexpr t_qln_CrcTable qln_CrcTable = [] {
    t_qln_CrcTable t{};
    for (u32 i = 0; i < 256; ++i) {
        t.entry[i] = static_cast<u16>(crc16_step(0, i));
    }
    return t;
}();

constexpr u16 crc16_blk_table(const u8 *src, u32 size, u16 start)
{
    u32 c = start;
    for (const u8 *const end = src + size; src != end; ++src) {
        c = (c >> 8) ^ qln_CrcTable.entry[(c ^ *src) & 0xFFu];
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
