// Boot decision. Policy only: reads the image through the directory reader
// and the shared rule for RAM flasher blocks; hands over nothing.
#include "qln_boot.h"

#include "qln_boot_reader.h"
#include "ramblock.h"

t_qln_BootDecision qlnBootDecide()
{
    t_qln_BootDecision d{QLN_BOOT_NO_IMAGE, QLN_RAM_STARTABLE, qln_NoBlock};
    if (qlnBootCheckNeedFlashing() != 1) {
        // The check's last scan tells an empty directory from a bad checksum.
        if (qlnRecBlocksNum != 0) {
            d.reason = QLN_BOOT_BAD_CHECKSUM;
        }
        return d;
    }
    d.bnum = qlnBootFindByType(BLOCK_TYPES_BOOT_STATIC);
    if (d.bnum == qln_NoBlock) {
        d.reason = QLN_BOOT_NO_RAM_FLASHER;
        return d;
    }
    // The scan has kept the record's data inside flash.
    const t_qln_BlockRec *r = qlnBootBlockPTR(d.bnum);
    d.ramFault = qlnRamBlockFault(r->blkadr, r->blksiz, r->data);
    d.reason = d.ramFault == QLN_RAM_STARTABLE ? QLN_BOOT_RAM_FLASHER : QLN_BOOT_RAM_REFUSED;
    return d;
}
