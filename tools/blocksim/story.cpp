// Lines of the device story.
#include "story.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "format.h"
#include "installed.h"
#include "le.h"
#include "placement.h"
#include "qln_device.h"
#include "qln_example.h"
#include "qln_host.h"
#include "qln_reader_blocks.h"
#include "ramblock.h"

namespace qln::sim
{

using emu::FlashOp;
using emu::FlashOpKind;

namespace
{

// Turns the events of an emulated run into lines of text. Most events go through line(), which
// first prints what is still being gathered, so the lines keep their order. Successive halfword
// programs collect in run_, and loader reads and writes in reads_ and writes_, so that a long
// sequence becomes one line. While loading_ is set, flash events are left out because the loader's
// commands already tell them. At a start, analyse() reads the flash contents to say what the boot
// code will do, and keeps a text in application_ that summary() may use later.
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
    char room[160];
    // The text is built in a local array and copied into the returned string, so nothing points at
    // the array afterwards.
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPutPlaceFault(t, static_cast<u8>(fault));
    return room;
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
        // Any other reason is told as a refused RAM flasher block, with d.ramFault giving the
        // cause.
        return fmt("takes the flash path: RAM flasher block %u refused (%s)", d.bnum,
                   ramFaultText(d.ramFault).c_str());
    }
}

std::string imageText(const t_qln_BootDecision &d, u32 lastWord)
{
    switch (d.reason) {
    case QLN_BOOT_NO_IMAGE:
        // Without an image, the last word of flash tells a retired image from one that was not
        // there; lastWord is not used for the other reasons.
        return lastWord == qln_RetiredWord
                   ? fmt("retired, the last word of flash is 0x%08X", qln_RetiredWord)
                   : "none";
    case QLN_BOOT_BAD_CHECKSUM:
        return fmt("invalid, the checksum does not match (%u blocks)", qlnRecBlocksNum);
    default:
        // The block count is not part of d, so d and qlnRecBlocksNum must belong to the same
        // image.
        return fmt("valid (%u blocks)", qlnRecBlocksNum);
    }
}

std::string plural(u32 n, const char *one, const char *many)
{
    // Only 1 takes the singular: 0 gives "0 pages" and 1 gives "1 page".
    return fmt("%u %s", n, n == 1 ? one : many);
}

// What FLASH_SR says when an operation did not end with EOP alone.
std::string srText(u32 sr)
{
    // All ones is a marker for an operation that did not end, so it is caught before the value is
    // printed as register bits.
    if (sr == 0xFFFFFFFFu) {
        return "never ended (BSY stays set)";
    }
    return fmt("failed (FLASH_SR 0x%08X%s)", sr, sr == 0 ? ": no flag at all, no EOP" : "");
}

std::string reportText(const qln_ex_report &r, const std::string &application)
{
    // The meaning of addr and detail depends on the status: they can be counts, two block
    // addresses, or an address with a register or memory value. A new status needs its own case
    // here, or only its number is shown.
    switch (r.status) {
    case QLN_EX_INSTALL_DONE:
        // Here both fields are counts: addr 3 and detail 1 give "installed: 3 pages, 1 halfword".
        return "installed: " + plural(r.addr, "page", "pages") + ", " +
               plural(r.detail, "halfword", "halfwords");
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
        return fmt("erase of page 0x%08X %s", r.addr, srText(r.detail).c_str());
    case QLN_EX_INSTALL_NOT_ERASED:
        return fmt("0x%08X reads 0x%08X after its page was erased", r.addr, r.detail);
    case QLN_EX_INSTALL_PROGRAM:
        return fmt("programming 0x%08X %s", r.addr, srText(r.detail).c_str());
    case QLN_EX_INSTALL_VERIFY:
        return fmt("0x%08X reads back 0x%04X", r.addr, r.detail);
    case QLN_EX_INSTALL_STILL_VALID:
        return fmt("a reader still finds the image after the last word of flash became 0x%08X",
                   r.detail);
    case QLN_EX_INSTALL_CONTROLLER_BUSY:
        return fmt("the flash controller stayed busy before the operation at 0x%08X (FLASH_SR "
                   "0x%08X)",
                   r.addr, r.detail);
    case QLN_EX_INSTALL_FAULT:
        return fmt("an exception at 0x%08X (CFSR 0x%08X)", r.addr, r.detail);
    case QLN_EX_INSTALL_APPLICATION:
        // The text analyse() found is preferred, as it says more; without it the raw fault number
        // in addr and the address in detail are shown.
        return "refused, " + (application.empty() ? fmt("the installed program (fault %u at "
                                                        "0x%08X)",
                                                        r.addr, r.detail)
                                                  : application);
    default:
        return fmt("status %u", r.status);
    }
}

const char *causeText(emu::ResetCause c)
{
    switch (c) {
    case emu::ResetCause::PowerOn:
        return "power on";
    case emu::ResetCause::Software:
        return "system reset (SYSRESETREQ)";
    case emu::ResetCause::Watchdog:
        return "watchdog reset";
    }
    // Reached only by a value that matches none of the enumerators.
    return "reset";
}

} // namespace

Story::Story(std::FILE *out, const emu::Machine &m, bool instructions, bool times)
    : out_(out), m_(m), instructions_(instructions), times_(times)
{
}

void Story::put(const std::string &text)
{
    // After the first failed write nothing more is written, so errno_ keeps the cause of that
    // first failure.
    if (failed_) {
        return;
    }
    // Flushing after each write brings an output error to light at the line that met it, and lets
    // a reader follow the run.
    if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0) {
        failed_ = true;
        errno_ = errno;
    }
}

void Story::line(const std::string &text)
{
    // Gathered operations happened before this event, so they are printed first.
    flushRun();
    flushTransfer();
    emit(text);
}

void Story::emit(const std::string &text)
{
    std::string l;
    // Both prefixes are read when the line is printed. A gathered run or transfer therefore
    // carries the count and time of its flush, not those of its first operation.
    if (instructions_) {
        l += fmt("[%10llu] ", static_cast<unsigned long long>(m_.instructionsRun()));
    }
    if (times_) {
        l += fmt("[%10.3f ms] ", emu::msOfCycles(m_.timeRun()));
    }
    put(l + text + "\n");
}

void Story::flushRun()
{
    if (run_.count == 0) {
        return;
    }
    Run r = run_;
    // Emptied before printing, so that the run is not printed twice. The output goes through emit,
    // because line() would call back into this method.
    run_ = Run{};
    // The operation numbers in a run have no gaps, so equal first and last means a single
    // halfword.
    const std::string ops = r.first == r.last
                                ? fmt("op %llu", static_cast<unsigned long long>(r.first))
                                : fmt("op %llu-%llu", static_cast<unsigned long long>(r.first),
                                      static_cast<unsigned long long>(r.last));
    if (r.count == 1) {
        emit(fmt("  %s: program page 0x%08X, 1 halfword (0x%08X)", ops.c_str(), r.page, r.low));
    } else {
        // The high address is that of the last byte: halfwords at 0x08000400 and 0x08000402 print
        // as 0x08000400 to 0x08000403.
        emit(fmt("  %s: program page 0x%08X, %u halfwords (0x%08X to 0x%08X)", ops.c_str(), r.page,
                 r.count, r.low, r.high));
    }
}

void Story::flushTransfer(Transfer &t)
{
    if (t.commands == 0) {
        return;
    }
    const Transfer done = t;
    // The command code stays, as it names the transfer; the range and the count start afresh.
    t = Transfer{t.code};
    emit(fmt("  loader: %s 0x%08X to 0x%08X (%s)", emu::RomLoader::commandName(done.code),
             done.from, done.to, plural(done.commands, "command", "commands").c_str()));
}

void Story::flushTransfer()
{
    // Writes are printed before reads, whichever began first.
    flushTransfer(writes_);
    flushTransfer(reads_);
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
        // The block must be meant for the start of flash and match the bytes there. The size is
        // checked before the comparison, which keeps it inside flash, and a size of 0 is refused
        // because an empty comparison would succeed.
        if (r->blkadr == QLN_FLASH_BASE && r->blksiz > 0 && r->blksiz <= size - QLN_FLASH_PAGE &&
            std::equal(r->data, r->data + r->blksiz, flash.begin())) {
            stubBytes = r->blksiz;
        }
    }
    if (stubBytes == 0) {
        qlnHostSetFlash(flash.data(), size, 0);
        const t_qln_BootDecision d = qlnBootDecide();
        // Without a matching stub, the line tells only the state of the image, since the image's
        // boot code is not what would run.
        line(fmt("  no boot stub of the image at 0x%08X; image at the top of flash: %s",
                 QLN_FLASH_BASE, imageText(d, GetLe32(&flash[size - 4])).c_str()));
        return;
    }
    // The flash is set again, now with the stub's length, before the boot decision is made.
    qlnHostSetFlash(flash.data(), size, stubBytes);
    const QlnHostBoot boot = qlnHostBoot();
    line(fmt("  boot stub at 0x%08X (block %u of the image, %u bytes): %s", QLN_FLASH_BASE,
             stubBlock, stubBytes, decisionText(boot).c_str()));
    // Unless the RAM flasher starts, nothing gets installed, so there is no resulting program to
    // check.
    if (!boot.ram) {
        return;
    }
    // What the core will start once the RAM flasher has installed the image.
    qlnBootBlocks();
    const t_qln_AppCheck c = qlnCheckInstalled(QlnReaderBlocks{}, flash.data(), stubBytes);
    char room[320];
    // Cleared only on this path; a start that returns earlier leaves the text of the last check in
    // place.
    application_.clear();
    if (c.fault != QLN_APP_OK) {
        t_qln_Text t = qlnText(room, sizeof room);
        qlnPutAppFault(t, c);
        // Copied out at once because room is used again for the warnings below.
        application_ = room;
        line("  the program the install leaves cannot run: " + application_);
    }
    // The warnings are separate bits, so none, one or both may be printed, with or without a
    // fault.
    for (const u8 w : {QLN_APP_WARN_NMI, QLN_APP_WARN_HARDFAULT}) {
        if ((c.warnings & w) != 0) {
            t_qln_Text t = qlnText(room, sizeof room);
            qlnPutAppWarning(t, c, w);
            line(std::string("  warning: ") + room);
        }
    }
}

void Story::started(emu::ResetCause cause, u32 sp, u32 entry)
{
    // Flash operations are told one by one again from here on.
    loading_ = false;
    line(fmt("%s: SP 0x%08X, entry 0x%08X", causeText(cause), sp, entry));
    analyse();
}

void Story::loaderStarted(emu::ResetCause cause)
{
    // From here until a start or a Go, flashOp, flashUnlocked and flashLocked print nothing.
    loading_ = true;
    line(fmt("%s: BOOT0 high: the system memory loader waits on USART1", causeText(cause)));
}

void Story::loaderCommand(const emu::LoaderCommand &c)
{
    // Writes and reads have a range each, so a client that reads back after every write still gets
    // one line for each kind. Other commands have no range and are printed singly.
    Transfer *t = c.code == 0x31 ? &writes_ : c.code == 0x11 ? &reads_ : nullptr;
    if (t != nullptr && c.ack) {
        // A command extends the range only if it starts right behind it: 256 bytes at 0x08000000
        // end at 0x080000FF, so the next must start at 0x08000100 and moves the end to 0x080001FF.
        // A gap or a step back starts a new range.
        if (t->commands != 0 && t->to + 1 == c.addr) {
            t->to = c.addr + c.count - 1;
            ++t->commands;
        } else {
            // Only this kind is printed; the other range goes on gathering.
            flushTransfer(*t);
            *t = {c.code, c.addr, c.addr + c.count - 1, 1};
        }
        return;
    }
    // A refused Go is not skipped, since no start follows it; it is printed below with its reason.
    if (c.code == 0x21 && c.ack) {
        return; // loaderGo tells it
    }
    std::string text = emu::RomLoader::commandName(c.code);
    if (c.code == 0x43 && c.ack) {
        // A count of 0 stands for the whole flash, not for no pages.
        text += c.count == 0
                    ? " of all flash"
                    : fmt(" of %s from 0x%08X", plural(c.count, "page", "pages").c_str(), c.addr);
    }
    // A refused read or write also ends up here, and its line closes both ranges first.
    if (!c.ack) {
        text += ": NACK, " + c.refusal;
    }
    line("  loader: " + text);
}

void Story::loaderGo(u32 addr, u32 sp, u32 entry)
{
    loading_ = false;
    line(fmt("  loader: Go 0x%08X: SP 0x%08X, entry 0x%08X", addr, sp, entry));
    // Only a start at the beginning of flash runs what analyse() describes; a Go to another
    // address gets no such lines.
    if (addr == QLN_FLASH_BASE) {
        analyse();
    }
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
        // No stack pointer or mask is given here, as execution has left the two regions the story
        // follows.
        line(fmt("execution leaves flash and SRAM at 0x%08X", pc));
        break;
    }
}

void Story::exception(const emu::Exception &e)
{
    static const char *const names[16] = {
        "", "", "NMI", "HardFault", "MemManage", "BusFault", "UsageFault", "",
        "", "", "",    "SVCall",    "",          "",         "PendSV",     "SysTick"};
    // The mask keeps the index within the 16 names.
    line(fmt("  %s at 0x%08X: %s; handler 0x%08X from the vector table at 0x%08X",
             names[e.number & 15], e.pc, e.why.c_str(), e.handler, e.vtor));
}

void Story::lockedUp(u32 pc, const std::string &why)
{
    line(fmt("  lock-up at 0x%08X: %s", pc, why.c_str()));
}

void Story::flashOp(const FlashOp &op)
{
    if (loading_) {
        return;
    }
    // Loader ranges came before this operation and are printed now, because a halfword that starts
    // or extends a run does not go through line().
    flushTransfer();
    const unsigned long long n = op.index;
    const u32 page = qlnFlashPageOf(op.addr);
    // A halfword joins the run only if it was stored whole, lies in the same page and has the next
    // operation number. An erase or a refused operation in between uses up a number and so ends
    // the run.
    if (op.kind == FlashOpKind::Program && op.stored && !op.cut && run_.count != 0 &&
        run_.page == page && run_.last + 1 == op.index) {
        run_.last = op.index;
        // The order of addresses within a page is not checked, so both ends are tracked by minimum
        // and maximum.
        run_.low = std::min(run_.low, op.addr);
        run_.high = std::max(run_.high, op.addr + 1);
        ++run_.count;
        return;
    }
    flushRun();
    const char *cut = op.cut ? ", cut short: partly erased" : "";
    if (op.kind == FlashOpKind::Program) {
        if (op.stored && !op.cut) {
            // Nothing is printed yet: the halfword waits in run_ for others to join it.
            run_ = Run{op.index, op.index, page, op.addr, op.addr + 1, 1};
            return;
        }
        const bool pgerr = (op.result & emu::fpec::kSrPgerr) != 0;
        // Whole stored halfwords have returned above, so one that was stored here must have been
        // cut short. Of those not stored, the PGERR flag tells a programming error from write
        // protection.
        const char *what = op.stored ? "cut short, partly programmed"
                           : pgerr   ? "PGERR, left as it was"
                                     : "WRPRTERR, left as it was";
        line(fmt("  op %llu: program 0x%08X with 0x%04X over 0x%04X: %s", n, op.addr, op.value,
                 op.before, what));
        return;
    }
    const std::string what = op.kind == FlashOpKind::PageErase ? fmt("erase page 0x%08X", op.addr)
                                                               : std::string("mass erase");
    // An erase has no flag to test: if it was not stored, it was refused by write protection.
    if (op.stored) {
        line(fmt("  op %llu: %s%s", n, what.c_str(), cut));
    } else {
        line(fmt("  op %llu: %s: WRPRTERR, nothing erased", n, what.c_str()));
    }
}

void Story::flashUnlocked()
{
    if (!loading_) {
        line("  flash controller unlocked");
    }
}

void Story::flashLocked()
{
    if (!loading_) {
        line("  flash controller locked");
    }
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
    // Only some fields matter for each kind of stop: error serves Fault and Idle, cycles serves
    // TimeUp, and the limit argument serves Limit alone.
    switch (r.stop) {
    case emu::Stop::Halted:
        line(fmt("stop: bkpt 0x%02X at 0x%08X (a debugger halts there)", r.bkpt, r.pc));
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
                 QLN_FLASH_BASE, r.pc));
        break;
    case emu::Stop::Fault:
        line(fmt("stop: fault at 0x%08X: %s", r.pc, r.error.c_str()));
        break;
    case emu::Stop::LockUp:
        line(fmt("stop: the core is locked up at 0x%08X and nothing resets it", r.pc));
        break;
    case emu::Stop::Watch:
        line(fmt("stop: the application has written its record at 0x%08X", QLN_EX_RECORD_ADDR));
        break;
    case emu::Stop::Idle:
        line("stop: idle: " + r.error);
        break;
    case emu::Stop::TimeUp:
        line(fmt("stop: %.1f ms of emulated time run (--run-ms)", emu::msOfCycles(r.cycles)));
        break;
    default:
        line(fmt("stop: %s", emu::stopName(r.stop)));
        break;
    }
}

void Story::summary()
{
    // One read covers both structures: the report is the first 16 bytes and the record the next
    // 16, each made of four little-endian words. The two must stay next to each other in SRAM for
    // this to hold.
    const std::vector<u8> b = m_.read(QLN_EX_REPORT_ADDR, 32);
    const qln_ex_report rep{GetLe32(&b[0]), GetLe32(&b[4]), GetLe32(&b[8]), GetLe32(&b[12])};
    const qln_ex_record rec{GetLe32(&b[16]), GetLe32(&b[20]), GetLe32(&b[24]), GetLe32(&b[28])};
    // The signature shows whether a program has written the record; with any other value nothing
    // is printed about it. Its top byte is the letter printed after QLN.
    if (rec.signature == QLN_EX_SIG_APPLICATION || rec.signature == QLN_EX_SIG_RAM_FLASHER) {
        line(fmt("SRAM 0x%08X: the %s's record (QLN%c): SP 0x%08X, PRIMASK %u, entry code at "
                 "0x%08X",
                 QLN_EX_RECORD_ADDR,
                 rec.signature == QLN_EX_SIG_APPLICATION ? "application" : "RAM flasher",
                 static_cast<char>(rec.signature >> 24), rec.sp, rec.primask & 1u, rec.pc));
    }
    if (rep.signature == QLN_EX_SIG_REPORT) {
        // An application fault found by the last check in analyse() is passed along, to explain a
        // refusal of the installed program.
        line(fmt("SRAM 0x%08X: the RAM flasher's install report (QLNI): %s", QLN_EX_REPORT_ADDR,
                 reportText(rep, application_).c_str()));
    }
    const emu::FlashStats s = m_.flashController().stats();
    std::string ops = plural(static_cast<u32>(s.pageErases), "page erase", "page erases") + ", " +
                      plural(static_cast<u32>(s.programs), "halfword program", "halfword programs");
    // Mass erases and refusals are named only when there were some, while page erases and programs
    // are shown even at 0.
    if (s.massErases != 0) {
        ops += ", " + plural(static_cast<u32>(s.massErases), "mass erase", "mass erases");
    }
    if (s.refused != 0) {
        ops += fmt(" (%llu refused)", static_cast<unsigned long long>(s.refused));
    }
    line("flash operations: " + ops);
    line(fmt("emulated time: %.1f ms at 8 MHz, %s flash timing, %llu instructions",
             emu::msOfCycles(m_.timeRun()), emu::timingName(m_.flashController().timing()),
             static_cast<unsigned long long>(m_.instructionsRun())));
}

void Story::dump(u32 addr, u32 size)
{
    const std::vector<u8> b = m_.read(addr, size);
    for (u32 i = 0; i < size; i += 16) {
        std::string l = fmt("SRAM 0x%08X:", addr + i);
        // Both limits are needed: 20 bytes give one row of 16 and one of 4, and a size of 0 prints
        // no row.
        for (u32 k = i; k < size && k < i + 16; ++k) {
            l += fmt(" %02X", b[k]);
        }
        line(l);
    }
}

} // namespace qln::sim
