// The timers the RAM flasher uses, each register as its base plus offset:
// the core's SysTick, its time base for timeouts, and the independent
// watchdog (IWDG), which it reloads while it works in case the option bytes
// or an earlier program started it.
#pragma once

#include "qln_scb.h" // QLN_MMIO32

#define SYST_CSR QLN_MMIO32(0xE000E010u) // SysTick control and status
#define SYST_RVR QLN_MMIO32(0xE000E014u) // SysTick reload value
#define SYST_CVR QLN_MMIO32(0xE000E018u) // SysTick current value

#define SYST_CSR_ENABLE (1u << 0)
#define SYST_CSR_CLKSOURCE (1u << 2)  // the core clock
#define SYST_CSR_COUNTFLAG (1u << 16) // reached 0 since the last read

#define IWDG_KR QLN_MMIO32(0x40003000u) // watchdog key
#define IWDG_KR_RELOAD 0xAAAAu
