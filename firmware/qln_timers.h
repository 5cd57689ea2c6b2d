/* The timers the firmware uses, each register by its address: the core's
   SysTick, the time base of timeouts, and the independent watchdog's key
   register. A watchdog refresh is harmless while the watchdog does not run;
   once the option bytes or software have started it, nothing stops it, and
   it resets the device unless refreshed in time. For C and C++. */
#ifndef QLN_TIMERS_H
#define QLN_TIMERS_H

#include <stdint.h>

#define QLN_TIMER_REG(addr) (*(volatile uint32_t *)(addr))

#define SYST_CSR QLN_TIMER_REG(0xE000E010u) /* SysTick control and status */
#define SYST_RVR QLN_TIMER_REG(0xE000E014u) /* SysTick reload value */
#define SYST_CVR QLN_TIMER_REG(0xE000E018u) /* SysTick current value */

#define SYST_CSR_ENABLE (1u << 0)
#define SYST_CSR_CLKSOURCE (1u << 2)  /* the core clock */
#define SYST_CSR_COUNTFLAG (1u << 16) /* reached 0 since the last read */

#define IWDG_KR QLN_TIMER_REG(0x40003000u) /* watchdog key */
#define IWDG_KR_RELOAD 0xAAAAu             /* reloads the counter */

static inline void qlnWatchdogRefresh(void)
{
    IWDG_KR = IWDG_KR_RELOAD;
}

#endif
