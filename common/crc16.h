// Block checksum: reflected CRC-16 over 0x1021 (0x8408 reflected), table-free,
// no final XOR. The one implementation, shared by the converter, blockcheck
// and the boot stub.
#pragma once

#include "qln_types.h"

// Start value of the block image checksum.
inline constexpr u16 qln_CrcStart = 0x15AE;

// The byte step on a 32-bit working value: the checksum after the low byte
// of b, given the checksum c (below 0x10000) so far. The upper bits of b do
// not matter, so a halfword h can be fed as h and then h >> 8. Always inline:
// the boot stub's check of the image runs this step for every byte.
[[gnu::always_inline]] constexpr u32 crc16_step(u32 c, u32 b)
{
    const u32 t = c ^ b;
    const u32 x = (t ^ (t << 4)) & 0xFFu;
    return (c >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4);
}

// One byte step: the checksum after byte b, given the checksum c16 so far.
constexpr u16 crc16_byte(u8 b, u16 c16)
{
    return static_cast<u16>(crc16_step(c16, b));
}

// Checksum over size bytes from src, starting from start. Two byte steps per
// halfword read: on the Cortex-M3 one load serves two bytes, which keeps the
// boot stub's check of the image below 9.5 instructions a byte. Always
// inline, like the two below: the boot check in an application's page 0
// must not call a shared copy that the linker may place outside that page.
[[gnu::always_inline]] constexpr u16 crc16_blk(const u8 *src, u32 size, u16 start)
{
    u32 c = start;
    const u8 *const end = src + size;
    if ((size & 1u) != 0) {
        c = crc16_step(c, *src++);
    }
    while (src != end) {
        const u32 h = u32{src[0]} | u32{src[1]} << 8;
        src += 2;
        c = crc16_step(crc16_step(c, h), h >> 8);
    }
    return static_cast<u16>(c);
}

// The one checksum of the block image.
[[gnu::always_inline]] constexpr u16 crc16_blk_CCITT(const u8 *src, u32 size)
{
    return crc16_blk(src, size, qln_CrcStart);
}

namespace qln_crc16_checks
{
constexpr u8 Digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
static_assert(crc16_blk(Digits, 9, 0x15AE) == 0x05AB);
static_assert(crc16_blk(Digits, 9, 0xFFFF) == 0x6F91); // CRC-16/MCRF4XX
static_assert(crc16_blk(Digits, 9, 0x0000) == 0x2189); // CRC-16/KERMIT
static_assert(crc16_blk(Digits, 8, 0x15AE) == crc16_byte('8', crc16_blk(Digits, 7, 0x15AE)));
static_assert(crc16_blk_CCITT(nullptr, 0) == qln_CrcStart);
} // namespace qln_crc16_checks
