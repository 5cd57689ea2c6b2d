// Example RAM flasher: runs at 0x20000000 from its own vector pair, started
// by the boot stub with interrupts masked. It installs the application blocks
// (type 2) of the block image at the top of flash:
//
// 1. reads the image with the boot stub's own directory reader and refuses,
//    before it erases anything, an image whose application blocks would not
//    lie in flash below the image's first page, or overlap each other;
// 2. erases and programs every flash page that holds application bytes, from
//    the top down, so that the page at 0x08000000 (the stub's) comes last, and
//    in that page the vector pair last of all: until the very last halfword
//    the core finds no program at the start of flash but the stub or nothing;
// 3. checks every operation's flags and reads back every halfword and page;
// 4. invalidates the image (its stored checksum programmed to 0x0000, or the
//    last directory word when that is not enough), so that no boot stub
//    starts this RAM flasher again, locks the controller and resets.
//
// Any failure leaves the image valid, so the next reset starts the RAM
// flasher again, writes the install report and stops at qlnExFail.
#include "blockimage.h"
#include "placement.h"
#include "qln_boot_reader.h"
#include "qln_device.h"
#include "qln_fpec.h"
#include "qln_mem.h"
#include "report.h"

extern "C" {

struct qln_ex_vector_pair {
    char *initial_sp;
    void (*entry)(void);
};

__attribute__((noreturn, used)) void qlnExRamFlasherMain(u32 sp, u32 primask, u32 pc);

QLN_EX_ENTRY(qlnExRamFlasherEntry, qlnExRamFlasherMain)

// The first 8 bytes of the program: what the boot stub starts it through.
extern const qln_ex_vector_pair qlnExVectorPair;
__attribute__((section(".vectors"), used)) const qln_ex_vector_pair qlnExVectorPair = {
    __stack_top,
    qlnExRamFlasherEntry,
};

volatile qln_ex_report qlnExInstallReport __attribute__((section(".report")));
}

namespace
{

// Polls of FLASH_SR before an operation counts as hung: far beyond the
// longest erase of the datasheet (40 ms) at the reset clock of 8 MHz.
constexpr u32 kPollLimit = 4000000;
constexpr u32 kHung = 0xFFFFFFFFu;
constexpr u32 kFlags = FLASH_SR_EOP | FLASH_SR_PGERR | FLASH_SR_WRPRTERR;

void report(u32 status, u32 addr, u32 detail)
{
    qlnExInstallReport.status = status;
    qlnExInstallReport.addr = addr;
    qlnExInstallReport.detail = detail;
    qlnExInstallReport.signature = QLN_EX_SIG_REPORT;
}

// The defined stop of a failed install: the image untouched by invalidation,
// the controller locked (unless an operation hangs), the report written.
[[noreturn]] void fail(u32 status, u32 addr, u32 detail)
{
    if ((FLASH_SR & FLASH_SR_BSY) == 0) {
        FLASH_CR = FLASH_CR_LOCK;
    }
    report(status, addr, detail);
    qlnExFail();
}

u16 read16(u32 addr)
{
    return *reinterpret_cast<const volatile u16 *>(addr);
}

bool isApplication(const t_qln_BlockRec *r)
{
    return r->blktyp == BLOCK_TYPES_DATA_FLASH && r->blksiz != 0;
}

// Whether [a, a + n) and [b, b + m) share a byte.
bool overlaps(u32 a, u32 n, u32 b, u32 m)
{
    return a < b + m && b < a + n;
}

// The flash contents the install is to leave: the application's bytes where
// its blocks lie, erased (0xFF) everywhere else in the pages it writes. The
// blocks are those of the last directory scan; hit remembers the last block
// found, as consecutive addresses mostly lie in the same one.
struct Wanted {
    const t_qln_BlockRec *hit = nullptr;

    u8 byteAt(u32 addr)
    {
        if (hit != nullptr && addr - hit->blkadr < hit->blksiz) {
            return hit->data[addr - hit->blkadr];
        }
        for (u16 n = 0; n < qlnRecBlocksNum; ++n) {
            const t_qln_BlockRec *r = qlnBootBlockPTR(n);
            if (isApplication(r) && addr - r->blkadr < r->blksiz) {
                hit = r;
                return r->data[addr - r->blkadr];
            }
        }
        return 0xFF;
    }

    u16 halfwordAt(u32 addr)
    {
        const u32 lo = byteAt(addr);
        return static_cast<u16>(lo | u32{byteAt(addr + 1)} << 8);
    }
};

bool pageHoldsApplication(u32 page)
{
    for (u16 n = 0; n < qlnRecBlocksNum; ++n) {
        const t_qln_BlockRec *r = qlnBootBlockPTR(n);
        if (isApplication(r) && overlaps(r->blkadr, r->blksiz, page, QLN_FLASH_PAGE)) {
            return true;
        }
    }
    return false;
}

// Waits for the running operation to end, clears its flags and returns them
// when it did not end with EOP alone, else 0.
u32 flashDone()
{
    // BSY rises one cycle after STRT: one read before polling.
    (void)FLASH_SR;
    u32 sr = kHung;
    for (u32 i = 0; i < kPollLimit; ++i) {
        const u32 now = FLASH_SR;
        if ((now & FLASH_SR_BSY) == 0) {
            sr = now;
            break;
        }
    }
    if (sr == kHung) {
        return kHung;
    }
    FLASH_SR = kFlags; // write 1 to clear
    return (sr & kFlags) == FLASH_SR_EOP ? 0 : sr;
}

void unlock()
{
    if ((FLASH_CR & FLASH_CR_LOCK) != 0) {
        FLASH_KEYR = FLASH_KEY1;
        FLASH_KEYR = FLASH_KEY2;
    }
    if ((FLASH_CR & FLASH_CR_LOCK) != 0) {
        fail(QLN_EX_INSTALL_LOCKED, 0, FLASH_CR);
    }
    FLASH_SR = kFlags;
}

void erasePage(u32 page)
{
    FLASH_CR = FLASH_CR_PER;
    FLASH_AR = page;
    FLASH_CR = FLASH_CR_PER | FLASH_CR_STRT;
    const u32 err = flashDone();
    if (err != 0) {
        fail(QLN_EX_INSTALL_ERASE, page, err);
    }
    FLASH_CR = 0;
    for (u32 a = page; a < page + QLN_FLASH_PAGE; a += 4) {
        const u32 w = *reinterpret_cast<const volatile u32 *>(a);
        if (w != 0xFFFFFFFFu) {
            fail(QLN_EX_INSTALL_NOT_ERASED, a, w);
        }
    }
}

void program(u32 addr, u16 value)
{
    FLASH_CR = FLASH_CR_PG;
    *reinterpret_cast<volatile u16 *>(addr) = value;
    const u32 err = flashDone();
    if (err != 0) {
        fail(QLN_EX_INSTALL_PROGRAM, addr, err);
    }
    FLASH_CR = 0;
    const u16 got = read16(addr);
    if (got != value) {
        fail(QLN_EX_INSTALL_VERIFY, addr, got);
    }
}

// Programs the halfwords of [from, to) that are not to stay erased; returns
// how many.
u32 programRange(u32 from, u32 to, Wanted &want)
{
    u32 n = 0;
    for (u32 a = from; a < to; a += 2) {
        const u16 v = want.halfwordAt(a);
        if (v != 0xFFFF) {
            program(a, v);
            ++n;
        }
    }
    return n;
}

void verifyRange(u32 from, u32 to, Wanted &want)
{
    for (u32 a = from; a < to; a += 2) {
        const u16 got = read16(a);
        if (got != want.halfwordAt(a)) {
            fail(QLN_EX_INSTALL_VERIFY, a, got);
        }
    }
}

// One page: erase, program, read it all back. In the page at the start of
// flash the vector pair comes last, once the rest has been read back.
u32 installPage(u32 page, Wanted &want)
{
    const u32 end = page + QLN_FLASH_PAGE;
    const u32 rest = page == QLN_FLASH_BASE ? page + 8 : page;
    erasePage(page);
    u32 n = programRange(rest, end, want);
    verifyRange(rest, end, want);
    n += programRange(page, rest, want);
    verifyRange(page, end, want);
    return n;
}

// Makes the image invalid to every boot stub's reader.
void invalidate(u32 top, u32 checksum)
{
    if ((checksum & 1u) == 0) {
        program(checksum, 0x0000);
    }
    // A stored checksum that was 0x0000 already, or one on an odd address:
    // the last directory word to 0, a back-offset no reader accepts.
    if (qlnBootCheckNeedFlashing() == 1) {
        program(top - 4, 0x0000);
        program(top - 2, 0x0000);
    }
    if (qlnBootCheckNeedFlashing() == 1) {
        fail(QLN_EX_INSTALL_STILL_VALID, checksum, 0);
    }
}

} // namespace

void qlnExRamFlasherMain(u32 sp, u32 primask, u32 pc)
{
    qlnExRecordStart(QLN_EX_SIG_RAM_FLASHER, sp, primask, pc);
    report(QLN_EX_INSTALL_BUSY, 0, 0);

    if (qlnBootCheckNeedFlashing() != 1) {
        fail(QLN_EX_INSTALL_NO_IMAGE, 0, 0);
    }
    const u32 top = flashtop();
    const u32 checksum = qlnMemAddr(qlnRecBlocksStart) - 2;

    // Every application block where it may go, before anything is erased.
    u32 blocks = 0;
    for (u16 n = 0; n < qlnRecBlocksNum; ++n) {
        const t_qln_BlockRec *r = qlnBootBlockPTR(n);
        if (!isApplication(r)) {
            continue;
        }
        ++blocks;
        const u8 fault = qlnFlashBlockFault(r->blkadr, r->blksiz, top, checksum);
        if (fault != QLN_PLACE_OK) {
            fail(QLN_EX_INSTALL_REFUSED, r->blkadr, fault);
        }
        for (u16 m = 0; m < n; ++m) {
            const t_qln_BlockRec *q = qlnBootBlockPTR(m);
            if (isApplication(q) && overlaps(r->blkadr, r->blksiz, q->blkadr, q->blksiz)) {
                fail(QLN_EX_INSTALL_OVERLAP, r->blkadr, q->blkadr);
            }
        }
    }
    if (blocks == 0) {
        fail(QLN_EX_INSTALL_NOTHING, 0, 0);
    }

    unlock();
    Wanted want;
    u32 pages = 0;
    u32 halfwords = 0;
    for (u32 page = qlnFlashPageOf(checksum); page != QLN_FLASH_BASE;) {
        page -= QLN_FLASH_PAGE;
        if (pageHoldsApplication(page)) {
            halfwords += installPage(page, want);
            ++pages;
        }
    }
    invalidate(top, checksum);
    FLASH_CR = FLASH_CR_LOCK;
    report(QLN_EX_INSTALL_DONE, pages, halfwords);

    SCB_AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    __asm volatile("dsb" ::: "memory");
    for (;;) {
    }
}
