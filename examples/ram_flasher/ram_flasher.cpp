// Example RAM flasher: runs at 0x20000000 from its own vector table, started
// by the boot stub with interrupts masked. It installs the application blocks
// (type 2) of the block image at the top of flash:
//
// 1. takes over the exceptions (VTOR to its own table: a fault ends in its
//    failure stop with the report, not in whatever the start of flash holds
//    by then) and starts SysTick as its clock for timeouts;
// 2. reads the image with the boot stub's own directory reader and refuses,
//    before it erases anything, an image whose application blocks would not
//    lie in flash below the image's first page, overlap each other, or leave
//    no program the core can start (common/installed.h);
// 3. erases and programs every flash page that holds application bytes, from
//    the top down, so that the page at 0x08000000 (the stub's) comes last, and
//    in that page the vector pair last of all: until the very last halfword
//    the core finds no program at the start of flash but the stub or nothing;
// 4. waits for BSY to clear before each operation, takes only EOP as success,
//    reads back every halfword and page, and reloads the watchdog meanwhile;
// 5. retires the image: the last word of flash becomes qln_RetiredWord, which
//    every reader rejects at the first word it reads; locks the controller
//    and resets.
//
// Any failure leaves the image valid, so the next power-on (or reset) starts
// the RAM flasher again; it writes the install report and stops at qlnExFail,
// which halts at a bkpt for a debugger and otherwise waits, keeping the
// watchdog from resetting the chip.
#include "blockimage.h"
#include "installed.h"
#include "placement.h"
#include "qln_boot_reader.h"
#include "qln_device.h"
#include "qln_fpec.h"
#include "qln_mem.h"
#include "qln_reader_blocks.h"
#include "qln_timers.h"
#include "report.h"

extern "C" {

__attribute__((noreturn, used)) void qlnExRamFlasherMain(u32 sp, u32 primask, u32 pc);
__attribute__((noreturn, used)) void qlnExFlasherFaultReport(const u32 *frame);
void qlnExFlasherFault(void);

QLN_EX_ENTRY(qlnExRamFlasherEntry, qlnExRamFlasherMain)

// The core's part of a vector table, at the start of the program; its first
// two words are the vector pair the boot stub starts it through.
struct qln_ex_vectors {
    char *initial_sp;
    void (*exception[15])(void); // reset to SysTick
};

extern const qln_ex_vectors qlnExVectorPair;
__attribute__((section(".vectors"), used)) const qln_ex_vectors qlnExVectorPair = {
    __stack_top,
    {
        qlnExRamFlasherEntry,
        qlnExFlasherFault,
        qlnExFlasherFault,
        qlnExFlasherFault,
        qlnExFlasherFault,
        qlnExFlasherFault,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        qlnExFlasherFault,
        qlnExFlasherFault,
        nullptr,
        qlnExFlasherFault,
        qlnExFlasherFault,
    },
};

volatile qln_ex_report qlnExInstallReport __attribute__((section(".report")));

// Every exception: the frame the core stacked is passed on, whichever stack.
__attribute__((naked)) void qlnExFlasherFault(void)
{
    __asm volatile("tst lr, #4\n"
                   "ite eq\n"
                   "mrseq r0, msp\n"
                   "mrsne r0, psp\n"
                   "b qlnExFlasherFaultReport\n");
}
}

namespace
{

constexpr u32 kHung = 0xFFFFFFFFu;
constexpr u32 kFlags = FLASH_SR_EOP | FLASH_SR_PGERR | FLASH_SR_WRPRTERR;
// Longest waits in ms: the datasheet's longest erase is 40 ms, a halfword 70 us.
constexpr u32 kEraseMs = 100;
constexpr u32 kProgramMs = 2;
constexpr u32 kIdleMs = 100;
constexpr u32 kMsCycles = 8000; // the 8 MHz the chip runs on after reset

void report(u32 status, u32 addr, u32 detail)
{
    qlnExInstallReport.status = status;
    qlnExInstallReport.addr = addr;
    qlnExInstallReport.detail = detail;
    qlnExInstallReport.signature = QLN_EX_SIG_REPORT;
}

// The defined stop of a failed install: the image not retired, the
// controller locked (unless an operation hangs), the report written.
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
        if (isApplication(r) && qlnOverlap(r->blkadr, r->blksiz, page, QLN_FLASH_PAGE).any()) {
            return true;
        }
    }
    return false;
}

void kickWatchdog()
{
    qlnWatchdogRefresh();
}

// Waits at most ms for BSY to clear, reloading the watchdog; returns
// FLASH_SR then, or kHung.
u32 waitBusy(u32 ms)
{
    (void)SYST_CSR; // COUNTFLAG from now on
    for (u32 left = ms + 1;;) {
        const u32 sr = FLASH_SR;
        if ((sr & FLASH_SR_BSY) == 0) {
            return sr;
        }
        kickWatchdog();
        if ((SYST_CSR & SYST_CSR_COUNTFLAG) != 0 && --left == 0) {
            return kHung;
        }
    }
}

// The controller idle before an operation on addr: an operation this
// program did not start may still run.
void waitIdle(u32 addr)
{
    const u32 sr = waitBusy(kIdleMs);
    if (sr == kHung) {
        fail(QLN_EX_INSTALL_CONTROLLER_BUSY, addr, FLASH_SR);
    }
}

// Waits for the operation it has started and clears its flags; returns
// FLASH_SR as it ended, or kHung.
u32 flashDone(u32 ms)
{
    // BSY rises one cycle after STRT: one read before polling.
    (void)FLASH_SR;
    const u32 sr = waitBusy(ms);
    if (sr != kHung) {
        FLASH_SR = kFlags; // write 1 to clear
    }
    return sr;
}

// Success is EOP alone: no error flag, and not a status without any flag.
bool succeeded(u32 sr)
{
    return sr != kHung && (sr & kFlags) == FLASH_SR_EOP;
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
    waitIdle(page);
    FLASH_CR = FLASH_CR_PER;
    FLASH_AR = page;
    FLASH_CR = FLASH_CR_PER | FLASH_CR_STRT;
    const u32 sr = flashDone(kEraseMs);
    if (!succeeded(sr)) {
        fail(QLN_EX_INSTALL_ERASE, page, sr);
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
    waitIdle(addr);
    FLASH_CR = FLASH_CR_PG;
    *reinterpret_cast<volatile u16 *>(addr) = value;
    const u32 sr = flashDone(kProgramMs);
    if (!succeeded(sr)) {
        fail(QLN_EX_INSTALL_PROGRAM, addr, sr);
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
    kickWatchdog();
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

// The last word of flash to qln_RetiredWord: no reader accepts the image any
// more, at its first directory word.
void retire(u32 top)
{
    program(top - 4, static_cast<u16>(qln_RetiredWord));
    program(top - 2, static_cast<u16>(qln_RetiredWord >> 16));
    if (qlnBootBlocks() != 0) {
        fail(QLN_EX_INSTALL_STILL_VALID, top - 4, *reinterpret_cast<const volatile u32 *>(top - 4));
    }
}

// The address the refusal of the installed program is about.
u32 appFaultAddress(const t_qln_AppCheck &c)
{
    switch (c.fault) {
    case QLN_APP_STACK:
        return c.sp;
    case QLN_APP_NOT_THUMB:
    case QLN_APP_ENTRY_OUTSIDE:
        return c.entry;
    default:
        return c.lowest;
    }
}

} // namespace

void qlnExFlasherFaultReport(const u32 *frame)
{
    // The stacked PC, and the fault status: CFSR (0 for a bkpt, a debug event).
    report(QLN_EX_INSTALL_FAULT, frame[6], QLN_MMIO32(0xE000ED28u));
    qlnExFail();
}

void qlnExRamFlasherMain(u32 sp, u32 primask, u32 pc)
{
    SCB_VTOR = reinterpret_cast<u32>(&qlnExVectorPair);
    __asm volatile("dsb\nisb" ::: "memory");
    SYST_RVR = kMsCycles - 1;
    SYST_CVR = 0;
    SYST_CSR = SYST_CSR_CLKSOURCE | SYST_CSR_ENABLE;
    kickWatchdog();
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
            if (isApplication(q) && qlnOverlap(r->blkadr, r->blksiz, q->blkadr, q->blksiz).any()) {
                fail(QLN_EX_INSTALL_OVERLAP, r->blkadr, q->blkadr);
            }
        }
    }
    if (blocks == 0) {
        fail(QLN_EX_INSTALL_NOTHING, 0, 0);
    }
    // The program the core will start once the install is done.
    const t_qln_AppCheck app = qlnCheckInstalled(QlnReaderBlocks{}, nullptr, 0);
    if (app.fault != QLN_APP_OK) {
        fail(QLN_EX_INSTALL_APPLICATION, app.fault, appFaultAddress(app));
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
    retire(top);
    FLASH_CR = FLASH_CR_LOCK;
    report(QLN_EX_INSTALL_DONE, pages, halfwords);

    // Every store done before the reset request, and nothing after it.
    __asm volatile("dsb" ::: "memory");
    SCB_AIRCR = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    __asm volatile("dsb" ::: "memory");
    for (;;) {
    }
}
