// Host side of qln_mem.h and of the hand-overs, for qln_bootreader_host.
#include "qln_host.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include "qln_device.h"
#include "qln_mem.h"

namespace
{

const u8 *hostFlash;
u32 hostSize;
u32 hostStubBytes;
u8 hostFSize[2]; // the flash size register, little-endian KiB

std::jmp_buf *handover;
QlnHostBoot outcome;

[[noreturn]] void fail(const char *what, u32 addr, u32 len)
{
    std::fprintf(stderr, "qln_bootreader_host: %s (address 0x%08X, %u bytes)\n", what,
                 static_cast<unsigned>(addr), static_cast<unsigned>(len));
    std::abort();
}

[[noreturn]] void handOver(const QlnHostBoot &boot)
{
    if (handover == nullptr) {
        fail("hand-over outside qlnHostBoot", 0, 0);
    }
    outcome = boot;
    std::longjmp(*handover, 1);
}

} // namespace

void qlnHostSetFlash(const u8 *flash, u32 size, u32 stubBytes)
{
    if (flash == nullptr || size % 1024 != 0 || size < 2048 || size > (0xFFFFu << 10) ||
        stubBytes > size - 1024) {
        fail("qlnHostSetFlash: flash size or stub length out of range", size, stubBytes);
    }
    hostFlash = flash;
    hostSize = size;
    hostStubBytes = stubBytes;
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
    std::jmp_buf jb;
    outcome = {};
    if (setjmp(jb) == 0) {
        handover = &jb;
        qlnBootDecide();
    }
    handover = nullptr;
    return outcome;
}

const u8 *qlnMem(u32 addr, u32 len)
{
    if (hostFlash == nullptr) {
        fail("read before qlnHostSetFlash", addr, len);
    }
    if (addr == QLN_F_SIZE && len == 2) {
        return hostFSize;
    }
    const u32 offset = addr - QLN_FLASH_BASE;
    if (addr < QLN_FLASH_BASE || offset > hostSize || len > hostSize - offset) {
        fail("read outside flash", addr, len);
    }
    return hostFlash + offset;
}

u32 qlnMemAddr(const void *p)
{
    const u8 *b = static_cast<const u8 *>(p);
    if (hostFlash == nullptr || b < hostFlash || b > hostFlash + hostSize) {
        fail("pointer outside flash", 0, 0);
    }
    return QLN_FLASH_BASE + static_cast<u32>(b - hostFlash);
}

u32 qlnStubEnd()
{
    return QLN_FLASH_BASE + hostStubBytes;
}

void qlnBootExtremalCopyExec(u32 dst, const u8 *src, u32 count)
{
    // The stub would copy these bytes: they must all be flash.
    qlnMem(qlnMemAddr(src), count);
    handOver({true, dst, qlnMemAddr(src), count});
}

void qlnBootExtremalExecFlash()
{
    handOver({false, 0, 0, 0});
}
