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
    const u16 count = qlnBootBlocks();
    for (u16 n = 0; n < count; ++n) {
        if (qlnBootBlockPTR(n)->blktyp == typ) {
            return n;
        }
    }
    return qln_NoBlock;
}

// crc16_byte over the low byte of b; the upper bits of b do not matter, so the
// caller can pass a shifted word. c stays below 0x10000.
__attribute__((always_inline)) static inline u32 qlnCrcStep(u32 c, u32 b)
{
    const u32 t = c ^ b;
    const u32 x = (t ^ (t << 4)) & 0xFFu;
    return (c >> 8) ^ (x << 8) ^ (x << 3) ^ (x >> 4);
}

u16 qlnBootCrc16(const u8 *src, u32 size)
{
    u32 c = qln_CrcStart;
    const u8 *const end = src + size;
    u32 h;
    // Two byte steps per halfword read. An odd byte count enters the loop at
    // its second step with the first byte in place of a halfword's upper one.
    if ((size & 1u) != 0) {
        h = u32{*src++} << 8;
        goto upper;
    }
    while (src != end) {
        h = qlnRd16Ptr(src);
        src += 2;
        c = qlnCrcStep(c, h);
    upper:
        c = qlnCrcStep(c, h >> 8);
    }
    return static_cast<u16>(c);
}

u16 qlnBootBlocksGetCRC()
{
    if (qlnBootBlocks() == 0) {
        return 0;
    }
    return qlnBootCrc16(qlnRecBlocksStart, qlnRecBlocksSize);
}

u8 qlnBootCheckNeedFlashing()
{
    if (qlnBootBlocks() == 0) {
        return 0;
    }
    const u16 crc = qlnBootBlocksGetCRC();
    return crc == qlnRd16(qlnMemAddr(qlnRecBlocksStart) - 2) ? 1 : 0;
}
