// Host side of qln_mem.h, for qln_bootreader_host.
#include "qln_host.h"

#include <cstdio>
#include <cstdlib>

#include "qln_device.h"
#include "qln_mem.h"

namespace
{

// Null until qlnHostSetFlash runs; qlnMem and qlnMemAddr test for this before translating.
const u8 *hostFlash;
u32 hostSize;
u32 hostStubBytes;
u8 hostFSize[2]; // the flash size register, little-endian KiB

[[noreturn]] void fail(const char *what, u32 addr, u32 len)
{
    std::fprintf(stderr, "qln_bootreader_host: %s (address 0x%08X, %u bytes)\n", what,
                 static_cast<unsigned>(addr), static_cast<unsigned>(len));
    std::abort();
}

} // namespace

void qlnHostSetFlash(const u8 *flash, u32 size, u32 stubBytes)
{
    // size >= 2048 is settled before size - 1024 is formed, so the subtraction cannot wrap.
    if (flash == nullptr || size % 1024 != 0 || size < 2048 || size > (0xFFFFu << 10) ||
        stubBytes > size - 1024) {
        fail("qlnHostSetFlash: flash size or stub length out of range", size, stubBytes);
    }
    hostFlash = flash;
    hostSize = size;
    hostStubBytes = stubBytes;
    // 256 KiB is 0x40000 bytes: the low byte gets 0x00 and the high byte 0x01, together 0x0100
    // KiB.
    hostFSize[0] = static_cast<u8>(size >> 10);
    hostFSize[1] = static_cast<u8>(size >> 18);
    qlnRecBlocksStart = nullptr;
    qlnRecBlocksSize = 0;
    qlnRecBlocksNum = 0;
}

u32 qlnHostAddr(const void *p)
{
    return qlnMemAddr(p);
}

QlnHostBoot qlnHostBoot()
{
    // The decision has to come first, because qlnBootBlockPTR below looks up bnum in its last
    // scan.
    QlnHostBoot boot{false, 0, 0, 0, qlnBootDecide()};
    if (boot.decision.reason == QLN_BOOT_RAM_FLASHER) {
        // The hand-over main takes: the block's data copied to its blkadr.
        const t_qln_BlockRec *r = qlnBootBlockPTR(boot.decision.bnum);
        boot.ram = true;
        boot.dst = r->blkadr;
        boot.src = qlnMemAddr(r->data);
        boot.count = r->blksiz;
        qlnMem(boot.src, boot.count); // the stub would copy these bytes: all flash
    }
    return boot;
}

const u8 *qlnMem(u32 addr, u32 len)
{
    if (hostFlash == nullptr) {
        fail("read before qlnHostSetFlash", addr, len);
    }
    // Tested ahead of the range check because this register lies outside flash; only an exact
    // two-byte read matches.
    if (addr == QLN_F_SIZE && len == 2) {
        return hostFSize;
    }
    const u32 offset = addr - QLN_FLASH_BASE;
    // Comparing len with the space left avoids a sum that could wrap. In 32 KiB of flash a 4-byte
    // read at 0x08007FFE has offset 0x7FFE, which leaves 2 bytes, so it fails.
    if (addr < QLN_FLASH_BASE || offset > hostSize || len > hostSize - offset) {
        fail("read outside flash", addr, len);
    }
    return hostFlash + offset;
}

u32 qlnMemAddr(const void *p)
{
    const u8 *b = static_cast<const u8 *>(p);
    // One past the last byte is accepted, so flashtop still has an address.
    if (hostFlash == nullptr || b < hostFlash || b > hostFlash + hostSize) {
        fail("pointer outside flash", 0, 0);
    }
    return QLN_FLASH_BASE + static_cast<u32>(b - hostFlash);
}

u32 qlnStubEnd()
{
    return QLN_FLASH_BASE + hostStubBytes;
}
