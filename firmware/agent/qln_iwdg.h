/* The independent watchdog's key register. A refresh is harmless while the
   watchdog does not run; once the option bytes or software have started it,
   nothing stops it, and it resets the device unless refreshed in time. C and
   C++. */
#pragma once

#include <stdint.h>

#define IWDG_KR (*(volatile uint32_t *)0x40003000u) /* key register */
#define IWDG_KEY_REFRESH 0xAAAAu                    /* reloads the counter */

static inline void qlnWatchdogRefresh(void)
{
    IWDG_KR = IWDG_KEY_REFRESH;
}
