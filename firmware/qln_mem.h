// Access to device memory for the directory reader. On the device an address
// is the pointer itself; the host build (QLN_HOST) maps the addresses onto a
// flash buffer instead (qln_host.h), so the same reader runs in host tests.
#pragma once

#include "qln_types.h"

#if defined(QLN_HOST)

// Host pointer to the len bytes at the device address addr; stops the program
// when they are not all inside the mapped flash or the flash size register.
const u8 *qlnMem(u32 addr, u32 len);

// Device address of a host pointer returned by qlnMem.
u32 qlnMemAddr(const void *p);

// First flash address above the boot stub's own image.
u32 qlnStubEnd();

#else

// Always inline, as everything the boot check calls: an application's boot
// check lies in page 0 and must not call a shared copy outside it.
[[gnu::always_inline]] inline const u8 *qlnMem(u32 addr, u32)
{
    return reinterpret_cast<const u8 *>(addr);
}

[[gnu::always_inline]] inline u32 qlnMemAddr(const void *p)
{
    return reinterpret_cast<u32>(p);
}

// From the linker script: end of the stub's image in flash (code and data).
extern "C" const u8 _stub_end[];

[[gnu::always_inline]] inline u32 qlnStubEnd()
{
    return reinterpret_cast<u32>(_stub_end);
}

#endif

// Unaligned little-endian loads; single loads on the Cortex-M3.
[[gnu::always_inline]] inline u32 qlnRd32(u32 addr)
{
    u32 v;
    __builtin_memcpy(&v, qlnMem(addr, 4), 4);
    return v;
}

[[gnu::always_inline]] inline u16 qlnRd16(u32 addr)
{
    u16 v;
    __builtin_memcpy(&v, qlnMem(addr, 2), 2);
    return v;
}
