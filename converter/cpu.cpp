#include "cpu.h"

#include "qln_types.h"

#if defined(__x86_64__)
#include <cpuid.h>

namespace
{

// Leaf 1 is there on every x86-64 processor. Each cpuid is asked once: in a
// virtual machine each one traps to the host.
u32 Leaf1Ecx()
{
    u32 a = 0;
    u32 b = 0;
    u32 c = 0;
    u32 d = 0;
    __cpuid(1, a, b, c, d);
    return c;
}

const u32 ecx = Leaf1Ecx();

// AVX2 needs the processor's bit and the operating system saving the XMM
// and YMM state (XCR0 bits 1 and 2), which it shows through OSXSAVE.
bool DetectAvx2()
{
    if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) {
        return false;
    }
    u32 lo = 0;
    u32 hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) {
        return false;
    }
    u32 a = 0;
    u32 b = 0;
    u32 c = 0;
    u32 d = 0;
    // Leaf 7 is there on every processor with AVX.
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
}

} // namespace

const bool cpu::Ssse3 = (ecx & bit_SSSE3) != 0;
const bool cpu::Pclmul = (ecx & bit_PCLMUL) != 0;
const bool cpu::Avx2 = DetectAvx2();

#else

const bool cpu::Ssse3 = false;
const bool cpu::Pclmul = false;
const bool cpu::Avx2 = false;

#endif
