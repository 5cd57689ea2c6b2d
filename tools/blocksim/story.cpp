// Lines of the device story.
#include "story.h"
#include "format.h"

#include <vector>

#include "format.h"
#include "placement.h"
#include "qln_example.h"
#include "qln_host.h"
#include "ramblock.h"

namespace qln::sim
{

using emu::FlashOp;
using emu::FlashOpKind;
using emu::kFlashBase;

namespace
{

u32 le32(const std::vector<u8> &b, size_t at)
{
    return u32{b[at]} | u32{b[at + 1]} << 8 | u32{b[at + 2]} << 16 | u32{b[at + 3]} << 24;
}

std::string ramFaultText(u8 fault)
{
    switch (fault) {
    case QLN_RAM_TOO_SHORT:
        return "shorter than its vector pair";
    case QLN_RAM_OUTSIDE_SRAM:
        return "reaches outside SRAM";
    case QLN_RAM_NOT_THUMB:
        return "entry without the Thumb bit";
    default:
        return fmt("fault %u", fault);
    }
}

std::string placeFaultText(u32 fault)
{
    switch (fault) {
    case QLN_PLACE_OUTSIDE_FLASH:
        return "not inside main flash";
    case QLN_PLACE_IMAGE_PAGE:
        return "reaches into a flash page of the image";
    default:
        return fmt("fault %u", fault);
    }
}

std::string decisionText(const QlnHostBoot &boot)
{
    const t_qln_BootDecision &d = boot.decision;
    switch (d.reason) {
    case QLN_BOOT_RAM_FLASHER:
        return fmt("starts the RAM flasher, block %u: %u bytes to 0x%08X", d.bnum, boot.count,
                   boot.dst);
    case QLN_BOOT_NO_IMAGE:
        return "takes the flash path: no image at the top of flash";
    case QLN_BOOT_BAD_CHECKSUM:
        return "takes the flash path: the image's checksum does not match";
    case QLN_BOOT_NO_RAM_FLASHER:
        return "takes the flash path: the image holds no RAM flasher block";
    default:
        return fmt("takes the flash path: RAM flasher block %u refused (%s)", d.bnum,
                   ramFaultText(d.ramFault).c_str());
    }
}

std::string imageText(const t_qln_BootDecision &d)
{
    switch (d.reason) {
    case QLN_BOOT_NO_IMAGE:
        return "none";
    case QLN_BOOT_BAD_CHECKSUM:
        return fmt("invalid, the checksum does not match (%u blocks)", qlnRecBlocksNum);
    default:
        return fmt("valid (%u blocks)", qlnRecBlocksNum);
    }
}

std::string reportText(const qln_ex_report &r)
{
    switch (r.status) {
    case QLN_EX_INSTALL_DONE:
        return fmt("installed: %u pages, %u halfwords", r.addr, r.detail);
    case QLN_EX_INSTALL_BUSY:
        return "started, not finished";
    case QLN_EX_INSTALL_NO_IMAGE:
        return "no valid image at the top of flash";
    case QLN_EX_INSTALL_NOTHING:
        return "the image holds no application block";
    case QLN_EX_INSTALL_REFUSED:
        return fmt("refused, the block at 0x%08X %s", r.addr, placeFaultText(r.detail).c_str());
    case QLN_EX_INSTALL_OVERLAP:
        return fmt("refused, the blocks at 0x%08X and 0x%08X overlap", r.addr, r.detail);
    case QLN_EX_INSTALL_LOCKED:
        return fmt("the flash controller stayed locked (FLASH_CR 0x%08X)", r.detail);
    case QLN_EX_INSTALL_ERASE:
        return r.detail == 0xFFFFFFFFu
                   ? fmt("erase of page 0x%08X never ended (BSY stays set)", r.addr)
                   : fmt("erase of page 0x%08X failed (FLASH_SR 0x%08X)", r.addr, r.detail);
    case QLN_EX_INSTALL_NOT_ERASED:
        return fmt("0x%08X reads 0x%08X after its page was erased", r.addr, r.detail);
    case QLN_EX_INSTALL_PROGRAM:
        return r.detail == 0xFFFFFFFFu
                   ? fmt("programming 0x%08X never ended (BSY stays set)", r.addr)
                   : fmt("programming 0x%08X failed (FLASH_SR 0x%08X)", r.addr, r.detail);
    case QLN_EX_INSTALL_VERIFY:
        return fmt("0x%08X reads back 0x%04X", r.addr, r.detail);
    case QLN_EX_INSTALL_STILL_VALID:
        return "the image still reads valid after its invalidation";
    default:
        return fmt("status %u", r.status);
    }
}

} // namespace

Story::Story(std::FILE *out, const emu::Machine &m, bool instructions)
    : out_(out), m_(m), instructions_(instructions)
{
}

void Story::line(const std::string &text)
{
    flushRun();
    if (instructions_) {
        std::fprintf(out_, "[%10llu] ", static_cast<unsigned long long>(m_.instructionsRun()));
    }
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
}

void Story::flushRun()
{
    if (run_.count == 0) {
        return;
    }
    Run r = run_;
    run_ = Run{};
    const std::string ops = r.first == r.last
                                ? fmt("op %llu", static_cast<unsigned long long>(r.first))
                                : fmt("op %llu-%llu", static_cast<unsigned long long>(r.first),
                                      static_cast<unsigned long long>(r.last));
    if (r.count == 1) {
        line(fmt("  %s: program page 0x%08X, 1 halfword (0x%08X)", ops.c_str(), r.page, r.low));
    } else {
        line(fmt("  %s: program page 0x%08X, %u halfwords (0x%08X to 0x%08X)", ops.c_str(), r.page,
                 r.count, r.low, r.high));
    }
}

// What the core finds at the start of flash and at its top.
void Story::analyse()
{
    const std::vector<u8> flash = m_.flash();
    const u32 size = static_cast<u32>(flash.size());
    // The image's boot stub block, when it is what flash holds at its address.
    qlnHostSetFlash(flash.data(), size, 0);
    const u16 stubBlock = qlnBootFindByType(BLOCK_TYPES_BOOT_FLASH);
    u32 stubBytes = 0;
    if (stubBlock != qln_NoBlock) {
        const t_qln_BlockRec *r = qlnBootBlockPTR(stubBlock);
        if (r->blkadr == kFlashBase && r->blksiz > 0 && r->blksiz <= size - 1024 &&
            std::equal(r->data, r->data + r->blksiz, flash.begin())) {
            stubBytes = r->blksiz;
        }
    }
    if (stubBytes != 0) {
        qlnHostSetFlash(flash.data(), size, stubBytes);
        const QlnHostBoot boot = qlnHostBoot();
        line(fmt("  boot stub at 0x%08X (block %u of the image, %u bytes): %s", kFlashBase,
                 stubBlock, stubBytes, decisionText(boot).c_str()));
    } else {
        qlnHostSetFlash(flash.data(), size, 0);
        const t_qln_BootDecision d = qlnBootDecide();
        line(fmt("  no boot stub of the image at 0x%08X; image at the top of flash: %s", kFlashBase,
                 imageText(d).c_str()));
    }
}

void Story::started(bool powerOn, u32 sp, u32 entry)
{
    line(fmt("%s: SP 0x%08X, entry 0x%08X", powerOn ? "power on" : "system reset (SYSRESETREQ)", sp,
             entry));
    analyse();
}

void Story::crossed(emu::Region to, u32 pc, u32 sp, bool primask)
{
    const char *mask = primask ? "masked" : "unmasked";
    switch (to) {
    case emu::Region::Sram:
        line(fmt("hand-over to SRAM at 0x%08X: SP 0x%08X, interrupts %s", pc, sp, mask));
        break;
    case emu::Region::Flash:
        line(fmt("hand-over to flash at 0x%08X: SP 0x%08X, interrupts %s", pc, sp, mask));
        break;
    case emu::Region::Other:
        line(fmt("execution leaves flash and SRAM at 0x%08X", pc));
        break;
    }
}

void Story::flashOp(const FlashOp &op)
{
    const unsigned long long n = op.index;
    const u32 page = qlnFlashPageOf(op.addr);
    if (op.kind == FlashOpKind::Program && op.stored && !op.cut && run_.count != 0 &&
        run_.page == page && run_.last + 1 == op.index) {
        run_.last = op.index;
        run_.low = std::min(run_.low, op.addr);
        run_.high = std::max(run_.high, op.addr + 1);
        ++run_.count;
        return;
    }
    flushRun();
    const char *cut = op.cut ? ", cut short: partly erased" : "";
    if (op.kind == FlashOpKind::Program) {
        if (op.stored && !op.cut) {
            run_ = Run{op.index, op.index, page, op.addr, op.addr + 1, 1};
            return;
        }
        const bool pgerr = (op.result & emu::fpec::kSrPgerr) != 0;
        const char *what = op.stored ? "cut short, partly programmed"
                           : pgerr   ? "PGERR, left as it was"
                                     : "WRPRTERR, left as it was";
        line(fmt("  op %llu: program 0x%08X with 0x%04X over 0x%04X: %s", n, op.addr, op.value,
                 op.before, what));
        return;
    }
    const std::string what = op.kind == FlashOpKind::PageErase ? fmt("erase page 0x%08X", op.addr)
                                                               : std::string("mass erase");
    if (op.stored) {
        line(fmt("  op %llu: %s%s", n, what.c_str(), cut));
    } else {
        line(fmt("  op %llu: %s: WRPRTERR, nothing erased", n, what.c_str()));
    }
}

void Story::flashUnlocked()
{
    line("  flash controller unlocked");
}

void Story::flashLocked()
{
    line("  flash controller locked");
}

void Story::powerCut(u64 op, emu::CutAt at)
{
    line(fmt("power cut %s op %llu", at == emu::CutAt::After ? "after" : "during",
             static_cast<unsigned long long>(op)));
}

void Story::tooManyResets(u32 resets)
{
    line(fmt("stop: %u system resets (--max-resets)", resets));
}

void Story::stopped(const emu::Result &r, u64 limit)
{
    switch (r.stop) {
    case emu::Stop::Halted:
        line(fmt("stop: bkpt 0x%02X at 0x%08X", r.bkpt, r.pc));
        break;
    case emu::Stop::Breakpoint:
        line(fmt("stop: at 0x%08X (--stop-at)", r.pc));
        break;
    case emu::Stop::Limit:
        line(fmt("stop: %llu instructions run (--max-instructions), next at 0x%08X",
                 static_cast<unsigned long long>(limit), r.pc));
        break;
    case emu::Stop::Reentered:
        line(fmt("stop: the program at 0x%08X enters its reset entry 0x%08X again without a "
                 "reset; it repeats without end",
                 kFlashBase, r.pc));
        break;
    case emu::Stop::Fault:
        line(fmt("stop: fault at 0x%08X: %s", r.pc, r.error.c_str()));
        break;
    default:
        line(fmt("stop: %s", emu::stopName(r.stop)));
        break;
    }
}

void Story::summary()
{
    const std::vector<u8> b = m_.read(QLN_EX_REPORT_ADDR, 32);
    const qln_ex_report rep{le32(b, 0), le32(b, 4), le32(b, 8), le32(b, 12)};
    const qln_ex_record rec{le32(b, 16), le32(b, 20), le32(b, 24), le32(b, 28)};
    if (rec.signature == QLN_EX_SIG_APPLICATION || rec.signature == QLN_EX_SIG_RAM_FLASHER) {
        line(fmt("SRAM 0x%08X: %s record: SP 0x%08X, PRIMASK %u, entry code at 0x%08X",
                 QLN_EX_RECORD_ADDR,
                 rec.signature == QLN_EX_SIG_APPLICATION ? "application" : "RAM flasher", rec.sp,
                 rec.primask & 1u, rec.pc));
    }
    if (rep.signature == QLN_EX_SIG_REPORT) {
        line(fmt("SRAM 0x%08X: RAM flasher report: %s", QLN_EX_REPORT_ADDR,
                 reportText(rep).c_str()));
    }
    const emu::FlashStats s = m_.flashController().stats();
    std::string ops = fmt("%llu page erases, %llu halfword programs",
                          static_cast<unsigned long long>(s.pageErases),
                          static_cast<unsigned long long>(s.programs));
    if (s.massErases != 0) {
        ops += fmt(", %llu mass erases", static_cast<unsigned long long>(s.massErases));
    }
    if (s.refused != 0) {
        ops += fmt(" (%llu refused)", static_cast<unsigned long long>(s.refused));
    }
    line(fmt("flash operations: %s, about %.1f ms on the chip (datasheet typical: page erase "
             "%.0f ms, halfword %.1f us)",
             ops.c_str(), s.milliseconds(), emu::kPageEraseMs, emu::kHalfwordProgramMs * 1000));
}

} // namespace qln::sim
