// What the processor offers beyond the build's baseline, asked once.
#pragma once

namespace cpu
{
// Both from one cpuid.
extern const bool Ssse3;
extern const bool Pclmul;
} // namespace cpu

// SSSE3 on x86-64; false on every other processor.
inline bool HasSsse3()
{
    return cpu::Ssse3;
}

// The carry-less multiply (PCLMULQDQ) on x86-64; false on every other
// processor.
inline bool HasPclmul()
{
    return cpu::Pclmul;
}
