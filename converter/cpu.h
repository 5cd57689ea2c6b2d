// What the processor offers beyond the build's baseline, asked once, at the
// first question: also right for a question asked while the program starts.
#pragma once

namespace cpu
{
struct Features {
    bool ssse3;
    bool pclmul;
    bool avx2; // with the operating system saving the 256-bit registers
};
const Features &Get();
} // namespace cpu

// SSSE3 on x86-64; false on every other processor.
inline bool HasSsse3()
{
    return cpu::Get().ssse3;
}

// The carry-less multiply (PCLMULQDQ) on x86-64; false on every other
// processor.
inline bool HasPclmul()
{
    return cpu::Get().pclmul;
}

// AVX2 on x86-64, with the operating system saving the 256-bit registers;
// false on every other processor.
inline bool HasAvx2()
{
    return cpu::Get().avx2;
}
