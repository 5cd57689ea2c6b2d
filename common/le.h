// Little-endian loads and stores on byte buffers: every multi-byte field of
// the block image is little-endian and packed.
#pragma once

#include "qln_types.h"

constexpr u16 GetLe16(const u8 *p)
{
    return static_cast<u16>(p[0] | p[1] << 8);
}

constexpr u32 GetLe32(const u8 *p)
{
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

constexpr void PutLe16(u8 *p, u16 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

constexpr void PutLe32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
