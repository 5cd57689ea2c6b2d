// Boot decision. Policy only: reads the image through the directory reader
// and leaves through one of the hand-overs in qln_handover.cpp.
#include "qln_boot.h"

#include "qln_boot_reader.h"
#include "qln_device.h"
#include "qln_mem.h"

void qlnBootDecide()
{
    if (qlnBootCheckNeedFlashing() == 1) {
        qlnBootExtremalExecuteBlockType(BLOCK_TYPES_BOOT_STATIC);
    }
    qlnBootExtremalExecFlash();
}

void qlnBootExtremalExecuteBlockType(u16 typ)
{
    const u16 n = qlnBootFindByType(typ);
    if (n == qln_NoBlock) {
        return;
    }
    qlnBootExtremalExecuteBlock(n);
}

u8 qlnBootBlockRunnable(const t_qln_BlockRec *r)
{
    // The scan has kept the record's data inside flash.
    const u32 size = r->blksiz;
    const u32 offset = r->blkadr - QLN_SRAM_BASE;
    if (size < 8 || offset > QLN_SRAM_SIZE || size > QLN_SRAM_SIZE - offset) {
        return 0;
    }
    return qlnRd32(qlnMemAddr(r->data) + 4) & 1u;
}

void qlnBootExtremalExecuteBlock(u16 bnum)
{
    const t_qln_BlockRec *r = qlnBootBlockPTR(bnum);
    if (r != nullptr && qlnBootBlockRunnable(r) == 1) {
        qlnBootExtremalCopyExec(r->blkadr, r->data, r->blksiz);
    }
    qlnBootExtremalExecFlash();
}
