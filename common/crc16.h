// Block checksum: reflected CRC-16 over 0x1021 (0x8408 reflected), table-free,
// no final XOR. Shared by the converter and the boot stub.
#pragma once

#include "qln_types.h"

// Start value of the block image checksum.
inline constexpr u16 qln_CrcStart = 0x15AE;

// One byte step: the checksum after byte b, given the checksum c16 so far.
constexpr u16 crc16_byte(u8 b, u16 c16)
{
    const u16 t = static_cast<u16>(c16 ^ b);
    const u16 x = static_cast<u16>((t ^ (t << 4)) & 0xFFu);
    return static_cast<u16>((t >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4));
}

// Checksum over size bytes from src, starting from start.
constexpr u16 crc16_blk(const u8 *src, u32 size, u16 start)
{
    u16 c16 = start;
    for (u32 i = 0; i < size; ++i) {
        c16 = crc16_byte(src[i], c16);
    }
    return c16;
}

// The one checksum of the block image.
constexpr u16 crc16_blk_CCITT(const u8 *src, u32 size)
{
    return crc16_blk(src, size, qln_CrcStart);
}
