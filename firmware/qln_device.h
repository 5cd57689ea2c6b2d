// Addresses of the STM32F10x low-density value line that the boot stub uses:
// the memory map and the Cortex-M3 system control block registers it resets.
#pragma once

#include "qln_types.h"

// Memory map.
#define QLN_FLASH_BASE 0x08000000u // main flash, the stub runs in place here
#define QLN_SRAM_BASE 0x20000000u  // SRAM
#define QLN_SRAM_SIZE 0x1000u      // 4 KiB on every device of the line
#define QLN_F_SIZE 0x1FFFF7E0u     // u16 flash size in KiB (electronic signature)

// System control block: the registers from 0xE000ED00, one word each.
#define SCB_BASE 0xE000ED00u

struct t_qln_Scb {
    u32 cpuid; // 0x00 CPU id, read only
    u32 icsr;  // 0x04 interrupt control and state
    u32 vtor;  // 0x08 vector table offset
    u32 aircr; // 0x0C application interrupt and reset control
    u32 scr;   // 0x10 system control
    u32 ccr;   // 0x14 configuration and control
    u32 shpr1; // 0x18 system handler priority 4-7
    u32 shpr2; // 0x1C system handler priority 8-11
    u32 shpr3; // 0x20 system handler priority 12-15
    u32 shcsr; // 0x24 system handler control and state
    u32 cfsr;  // 0x28 configurable fault status
    u32 hfsr;  // 0x2C hard fault status
    u32 dfsr;  // 0x30 debug fault status
};

static_assert(__builtin_offsetof(t_qln_Scb, dfsr) == 0x30);

// One base pointer for all of them lets the stores use short offsets.
#define SCB (reinterpret_cast<volatile t_qln_Scb *>(SCB_BASE))
#define SCB_ICSR (SCB->icsr)
#define SCB_VTOR (SCB->vtor)
#define SCB_AIRCR (SCB->aircr)
#define SCB_SCR (SCB->scr)
#define SCB_CCR (SCB->ccr)
#define SCB_SHPR1 (SCB->shpr1)
#define SCB_SHPR2 (SCB->shpr2)
#define SCB_SHPR3 (SCB->shpr3)
#define SCB_SHCSR (SCB->shcsr)
#define SCB_CFSR (SCB->cfsr)
#define SCB_HFSR (SCB->hfsr)
#define SCB_DFSR (SCB->dfsr)

#define SCB_ICSR_PENDSVCLR (1u << 27)
#define SCB_ICSR_PENDSTCLR (1u << 25)
#define SCB_AIRCR_VECTKEY (0x05FAu << 16)
