// The Cortex-M3 system control block registers the boot stub writes, each as
// its base plus offset.
#pragma once

#include "qln_types.h"

#define QLN_MMIO32(addr) (*reinterpret_cast<volatile u32 *>(addr))

// The base is passed through an empty asm, which the compiler then treats as
// one value: the stores share a base register and reach each register by a
// short offset instead of a 32-bit one from 0xE000E000.
inline u32 qlnScbBase()
{
    u32 base = 0xE000ED00u;
    __asm("" : "+r"(base));
    return base;
}

#define SCB_BASE qlnScbBase()

#define SCB_ICSR QLN_MMIO32(SCB_BASE + 0x04u)  // interrupt control and state
#define SCB_VTOR QLN_MMIO32(SCB_BASE + 0x08u)  // vector table offset
#define SCB_AIRCR QLN_MMIO32(SCB_BASE + 0x0Cu) // application interrupt and reset control
#define SCB_SCR QLN_MMIO32(SCB_BASE + 0x10u)   // system control
#define SCB_CCR QLN_MMIO32(SCB_BASE + 0x14u)   // configuration and control
#define SCB_SHPR1 QLN_MMIO32(SCB_BASE + 0x18u) // system handler priority 4-7
#define SCB_SHPR2 QLN_MMIO32(SCB_BASE + 0x1Cu) // system handler priority 8-11
#define SCB_SHPR3 QLN_MMIO32(SCB_BASE + 0x20u) // system handler priority 12-15
#define SCB_SHCSR QLN_MMIO32(SCB_BASE + 0x24u) // system handler control and state
#define SCB_CFSR QLN_MMIO32(SCB_BASE + 0x28u)  // configurable fault status
#define SCB_HFSR QLN_MMIO32(SCB_BASE + 0x2Cu)  // hard fault status
#define SCB_DFSR QLN_MMIO32(SCB_BASE + 0x30u)  // debug fault status

#define SCB_ICSR_PENDSVCLR (1u << 27)
#define SCB_ICSR_PENDSTCLR (1u << 25)
#define SCB_AIRCR_VECTKEY (0x05FAu << 16)
#define SCB_AIRCR_SYSRESETREQ (1u << 2)
