// What the processor offers beyond the build's baseline, asked once.
#pragma once

namespace cpu
{
extern const bool Ssse3;
}

// SSSE3 on x86-64; false on every other processor.
inline bool HasSsse3()
{
    return cpu::Ssse3;
}
