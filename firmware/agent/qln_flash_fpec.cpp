// Flash operations on the device, through the flash program/erase
// controller. Each waits for a running operation first, succeeds only on EOP
// without an error flag, and refreshes the watchdog while it waits. Never
// qln_FlashHung: see waitIdle.
#include "qln_flash.h"
#include "qln_fpec.h"
#include "qln_timers.h"

namespace
{

constexpr u32 kFlags = FLASH_SR_EOP | FLASH_SR_PGERR | FLASH_SR_WRPRTERR;

// Waits while an operation runs. Code in flash stalls on its next fetch until
// the operation ends, so the loop runs at most a pass or two there, and an
// operation that never ends stops the core for good: only the watchdog
// resets it then. The loop has no counter, so every pass is the same.
void waitIdle()
{
    while ((FLASH_SR & FLASH_SR_BSY) != 0) {
        qlnWatchdogRefresh();
    }
}

// Waits for the operation started, clears its flags and returns 0 for EOP
// alone, else the status.
u32 done()
{
    // BSY rises one cycle after the start: one read before polling.
    (void)FLASH_SR;
    waitIdle();
    const u32 sr = FLASH_SR;
    FLASH_SR = kFlags; // write 1 to clear
    FLASH_CR = 0;
    return (sr & kFlags) == FLASH_SR_EOP ? 0 : sr;
}

} // namespace

bool qlnFlashUnlock()
{
    if ((FLASH_CR & FLASH_CR_LOCK) != 0) {
        FLASH_KEYR = FLASH_KEY1;
        FLASH_KEYR = FLASH_KEY2;
    }
    if ((FLASH_CR & FLASH_CR_LOCK) != 0) {
        return false;
    }
    FLASH_SR = kFlags;
    return true;
}

void qlnFlashLock()
{
    waitIdle();
    FLASH_CR = FLASH_CR_LOCK;
}

u32 qlnFlashErase(u32 page)
{
    waitIdle();
    FLASH_CR = FLASH_CR_PER;
    FLASH_AR = page;
    FLASH_CR = FLASH_CR_PER | FLASH_CR_STRT;
    return done();
}

u32 qlnFlashProgram(u32 addr, u16 value)
{
    waitIdle();
    FLASH_CR = FLASH_CR_PG;
    *reinterpret_cast<volatile u16 *>(addr) = value;
    return done();
}
