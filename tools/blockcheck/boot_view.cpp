/*
 * Loads a flash into the host build of the boot stub's reader and copies its answers into a
 * BootView; the flash must be set before the queries, which take no flash argument.
 */
#include "boot_view.h"

#include "blockimage.h"

BootView ReadAsTheBootStub(std::span<const uint8_t> flash, uint32_t stubBytes)
{
    BootView v;
    qlnHostSetFlash(flash.data(), static_cast<u32>(flash.size()), stubBytes);
    v.blocks = qlnBootBlocks();
    if (v.blocks != 0) {
        // The 2-byte stored checksum lies directly before the first record.
        v.imageStart = qlnHostAddr(qlnRecBlocksStart) - 2;
        const u16 b = qlnBootFindByType(BLOCK_TYPES_BOOT_STATIC);
        if (b != qln_NoBlock) {
            v.ramRecordAt = qlnHostAddr(qlnBootBlockPTR(b));
        }
    }
    v.boot = qlnHostBoot();
    return v;
}
