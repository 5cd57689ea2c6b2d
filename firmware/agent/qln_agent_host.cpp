// Host side of qln_flash.h, for qln_agent_host: a flash buffer with the
// chip's rules. An erase sets the page's bytes to 0xFF; a program needs the
// controller unlocked and an erased halfword (or writes 0x0000), as on the
// chip, where anything else ends with PGERR.
#include "qln_agent_host.h"

#include "qln_device.h"
#include "qln_flash.h"
#include "qln_fpec.h"
#include "qln_host.h"

namespace
{

u8 *flashBytes;
u32 flashSize;
bool unlocked;
u32 failAt;
u32 failStatus;
std::vector<QlnFlashOp> log;

// Status of operation n: the planned failure, or 0.
u32 planned()
{
    return log.size() == failAt ? failStatus : 0;
}

} // namespace

void qlnAgentHostSetFlash(u8 *flash, u32 size, u32 ownEnd)
{
    qlnHostSetFlash(flash, size, ownEnd - QLN_FLASH_BASE);
    flashBytes = flash;
    flashSize = size;
    unlocked = false;
    failAt = 0;
    failStatus = 0;
    log.clear();
}

const std::vector<QlnFlashOp> &qlnAgentHostLog()
{
    return log;
}

void qlnAgentHostFailAt(u32 n, u32 status)
{
    failAt = n;
    failStatus = status;
}

bool qlnAgentHostUnlocked()
{
    return unlocked;
}

bool qlnFlashUnlock()
{
    unlocked = true;
    return true;
}

void qlnFlashLock()
{
    unlocked = false;
}

u32 qlnFlashErase(u32 page)
{
    log.push_back({true, page, 0});
    const u32 at = page - QLN_FLASH_BASE;
    if (!unlocked || page % QLN_FLASH_PAGE != 0 || at >= flashSize) {
        return FLASH_SR_WRPRTERR;
    }
    if (const u32 s = planned(); s != 0) {
        return s;
    }
    for (u32 i = 0; i < QLN_FLASH_PAGE; ++i) {
        flashBytes[at + i] = 0xFF;
    }
    return 0;
}

u32 qlnFlashProgram(u32 addr, u16 value)
{
    log.push_back({false, addr, value});
    const u32 at = addr - QLN_FLASH_BASE;
    if (!unlocked || addr % 2 != 0 || at >= flashSize) {
        return FLASH_SR_WRPRTERR;
    }
    if (const u32 s = planned(); s != 0) {
        return s;
    }
    const u16 was = static_cast<u16>(flashBytes[at] | flashBytes[at + 1] << 8);
    if (was != 0xFFFF && value != 0) {
        return FLASH_SR_PGERR;
    }
    flashBytes[at] = static_cast<u8>(value);
    flashBytes[at + 1] = static_cast<u8>(value >> 8);
    return 0;
}
