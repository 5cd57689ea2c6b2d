// What the processor offers beyond the build's baseline, asked once.
#pragma once

namespace cpu
{
// From cpuid leaf 1 and, for AVX2, leaf 7 with the operating system's
// word on the vector registers (xgetbv).
extern const bool Ssse3;
extern const bool Pclmul;
extern const bool Avx2;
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

// AVX2 on x86-64, with the operating system saving the 256-bit registers;
// false on every other processor.
inline bool HasAvx2()
{
    return cpu::Avx2;
}
