// Directory reader. Only reads flash (through qln_mem.h) and writes nothing but
// its three globals; every bound is checked before the bytes behind it are read.
#include "qln_boot_reader.h"

#include "crc16.h"
#include "qln_device.h"
#include "qln_mem.h"

const u8 *qlnRecBlocksStart;
u32 qlnRecBlocksSize;
u32 qlnRecBlocksNum;

u32 flashsize()
{
    return u32{qlnRd16(QLN_F_SIZE)} << 10;
}

u32 flashtop()
{
    return QLN_FLASH_BASE + flashsize();
}

u16 qlnBootBlocks()
{
    const u32 top = flashtop();
    // A record must lie whole below its own directory word and no lower than
    // this, so that the checksum in front of the first one is clear of the stub.
    const u32 lowest = qlnStubEnd() + 2;
    u32 size = 0;
    u32 n = 0;
    for (u32 p = top - 4;; p -= 4, ++n) {
        const u32 a = qlnRd32(p);
        if (a == qln_Terminator) {
            break;
        }
        // The header must be in flash before blksiz is read from it.
        const u32 rec = p - a;
        if (n == qln_BlocksMax || rec < lowest || rec > p - qln_RecHeaderBytes ||
            qlnRd32(rec + offsetof(t_qln_BlockRec, blksiz)) > a - qln_RecHeaderBytes) {
            n = 0;
            size = 0;
            break;
        }
        if (size < top - rec) {
            size = top - rec;
        }
    }
    qlnRecBlocksNum = n;
    qlnRecBlocksSize = size;
    qlnRecBlocksStart = qlnMem(top - size, size);
    return static_cast<u16>(n);
}

u32 qlnBootBlockAddr(u16 bnum)
{
    if (bnum >= qlnRecBlocksNum) {
        return 0;
    }
    // The last scan left qlnRecBlocksStart + qlnRecBlocksSize at flashtop.
    const u32 w = qlnMemAddr(qlnRecBlocksStart) + qlnRecBlocksSize - 4 - 4 * u32{bnum};
    return w - qlnRd32(w);
}

const t_qln_BlockRec *qlnBootBlockPTR(u16 bnum)
{
    const u32 addr = qlnBootBlockAddr(bnum);
    if (addr == 0) {
        return nullptr;
    }
    return reinterpret_cast<const t_qln_BlockRec *>(qlnMem(addr, sizeof(t_qln_BlockRec)));
}

u16 qlnBootFindByType(u16 typ)
{
    const u32 count = qlnBootBlocks();
    for (u32 n = 0; n < count; ++n) {
        if (qlnBootBlockPTR(static_cast<u16>(n))->blktyp == typ) {
            return static_cast<u16>(n);
        }
    }
    return qln_NoBlock;
}

u16 qlnBootBlocksGetCRC()
{
    if (qlnBootBlocks() == 0) {
        return 0;
    }
    return crc16_blk_CCITT(qlnRecBlocksStart, qlnRecBlocksSize);
}

u8 qlnBootCheckNeedFlashing()
{
    // The checksum's own scan tells whether there are blocks at all.
    const u16 crc = qlnBootBlocksGetCRC();
    if (qlnRecBlocksNum == 0) {
        return 0;
    }
    return crc == qlnRd16(qlnMemAddr(qlnRecBlocksStart) - 2) ? 1 : 0;
}
