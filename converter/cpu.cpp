#include "cpu.h"

#include "qln_types.h"

#if defined(__x86_64__)
#include <cpuid.h>

namespace
{

// Leaf 1 is there on every x86-64 processor, leaf 7 on every one with AVX.
// Each is asked once: in a virtual machine every cpuid traps to the host.
cpu::Features Detect()
{
    u32 a = 0;
    u32 b = 0;
    u32 c = 0;
    u32 d = 0;
    __cpuid(1, a, b, c, d);
    cpu::Features f{(c & bit_SSSE3) != 0, (c & bit_PCLMUL) != 0, false};
    // AVX2 needs the processor's bit and the operating system saving the XMM
    // and YMM state (XCR0 bits 1 and 2), which it shows through OSXSAVE.
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) {
        return f;
    }
    u32 lo = 0;
    u32 hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) {
        return f;
    }
    __cpuid_count(7, 0, a, b, c, d);
    f.avx2 = (b & bit_AVX2) != 0;
    return f;
}

} // namespace

#else

namespace
{

cpu::Features Detect()
{
    return {false, false, false};
}

} // namespace

#endif

namespace
{

// Zero before the program starts, without code: no order among the
// program's start-up steps matters. The converter runs on one thread.
cpu::Features features;
bool known;

} // namespace

const cpu::Features &cpu::Get()
{
    if (!known) {
        features = Detect();
        known = true;
    }
    return features;
}
