#include "cpu.h"

#include "qln_types.h"

#if defined(__x86_64__)
#include <cpuid.h>

namespace
{

// One cpuid (leaf 1 is there on every x86-64 processor): in a virtual
// machine each one traps to the host.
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

} // namespace

const bool cpu::Ssse3 = (ecx & bit_SSSE3) != 0;
const bool cpu::Pclmul = (ecx & bit_PCLMUL) != 0;

#else

const bool cpu::Ssse3 = false;
const bool cpu::Pclmul = false;

#endif
