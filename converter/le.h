// Little-endian stores into byte buffers.
#pragma once

#include "qln_types.h"

// Storing byte by byte makes the result independent of host byte order and p's alignment.
inline void PutLe16(u8 *p, u16 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

// 0x11223344 is stored as 44 33 22 11.
inline void PutLe32(u8 *p, u32 v)
{
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
    p[2] = static_cast<u8>(v >> 16);
    p[3] = static_cast<u8>(v >> 24);
}
