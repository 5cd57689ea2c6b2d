// Flash program/erase controller model; the rules are listed in flash_ctl.h.
#include "flash_ctl.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "format.h"

namespace qln::emu
{

const char *timingName(Timing t)
{
    return t == Timing::Typical ? "typical" : "slowest";
}

// Read protection is bit 1, user starts at bit 2, data0 at 10 and data1 at 18. Unprotected with
// user 0xFF and both data bytes 0 gives 0x3FC.
u32 OptionBytes::obr() const
{
    return (readProtected() ? 1u << 1 : 0u) | u32{user} << 2 | u32{data0} << 10 | u32{data1} << 18;
}

// Each byte is followed by its complement, 16 bytes in all: 0xA5 gives 0xA5, 0x5A. wrp goes in low
// byte first.
std::vector<u8> OptionBytes::bytes() const
{
    const u8 b[8] = {rdp,
                     user,
                     data0,
                     data1,
                     static_cast<u8>(wrp),
                     static_cast<u8>(wrp >> 8),
                     static_cast<u8>(wrp >> 16),
                     static_cast<u8>(wrp >> 24)};
    std::vector<u8> out;
    for (const u8 v : b) {
        out.push_back(v);
        out.push_back(static_cast<u8>(~v));
    }
    return out;
}

std::string fpecRegisterName(u32 offset)
{
    switch (offset) {
    case fpec::kAcr:
        return "FLASH_ACR";
    case fpec::kKeyr:
        return "FLASH_KEYR";
    case fpec::kOptkeyr:
        return "FLASH_OPTKEYR";
    case fpec::kSr:
        return "FLASH_SR";
    case fpec::kCr:
        return "FLASH_CR";
    case fpec::kAr:
        return "FLASH_AR";
    case fpec::kObr:
        return "FLASH_OBR";
    case fpec::kWrpr:
        return "FLASH_WRPR";
    default:
        return fmt("FLASH+0x%02X", offset);
    }
}

FlashController::FlashController(u32 size) : cells_(size, 0xFF), stuck_(size / 2, 0)
{
    if (size == 0 || size % kFlashPage != 0) {
        throw std::invalid_argument("flash size must be a multiple of the page size");
    }
}

void FlashController::load(u32 addr, const u8 *bytes, u32 len)
{
    // Comparing len with the room behind addr avoids a sum that could wrap past 32 bits; the
    // subtraction is reached only for an addr inside flash.
    if (!inFlash(addr) || len > size() - (addr - base())) {
        throw std::out_of_range("load outside main flash");
    }
    store(addr, bytes, len);
}

// Load, erase, program and cut all change cells_ through here, so changed_ is told of each change,
// after the cells hold it.
void FlashController::store(u32 addr, const u8 *bytes, u32 len)
{
    std::copy(bytes, bytes + len, cells_.begin() + (addr - base()));
    if (changed_ != nullptr) {
        changed_(changedUser_, addr, len);
    }
}

void FlashController::setTiming(Timing t)
{
    timing_ = t;
}

void FlashController::reset(u64 now)
{
    // First lets an operation whose time is up finish normally; only one still running at now is
    // cut. A busy time from holdBusy has no entry in ops_, which is why running_ and not busy_
    // decides.
    settle(now);
    if (running_) {
        interrupt();
    }
    options_ = nextOptions_;
    acr_ = fpec::kAcrReset;
    sr_ = 0;
    cr_ = fpec::kCrLock;
    ar_ = 0;
    keysSeen_ = 0;
    keyLockout_ = false;
    busy_ = false;
    running_ = false;
    fault_.clear();
}

// Operations are numbered from the log's length, so after this the next one is number 1 again, and
// a planned cut is dropped.
void FlashController::clearLog()
{
    ops_.clear();
    cutAt_ = 0;
    cutStruck_ = false;
}

// n counts operations from 1 since the log was last cleared, so 0 plans no cut. During leaves the
// operation half done; otherwise it completes at once.
void FlashController::planCut(u64 n, CutAt at)
{
    cutAt_ = n;
    cutKind_ = at;
    cutStruck_ = false;
}

// Takes effect at the next reset, unlike setWriteProtection, which changes the options in force as
// well.
void FlashController::setOptionBytes(const OptionBytes &o)
{
    nextOptions_ = o;
}

void FlashController::setWriteProtection(u32 wrpr)
{
    options_.wrp = wrpr;
    nextOptions_.wrp = wrpr;
}

// Bits set in mask read as 1 after the halfword is programmed; the cells do not change until then.
void FlashController::stickBits(u32 addr, u16 mask)
{
    if (!inFlash(addr) || (addr & 1u) != 0) {
        throw std::out_of_range("stuck bits outside main flash or not on a halfword");
    }
    stuck_[(addr - base()) / 2] = mask;
}

void FlashController::hangOperations(bool on)
{
    hang_ = on;
}

// The nth operation ends with no flag at all, error flags included, while its log entry keeps the
// real result; 0 drops none.
void FlashController::dropEop(u64 n)
{
    dropEop_ = n;
}

// Shows BSY with no operation behind it: nothing is logged and no flag is raised at the end. Does
// nothing when already busy.
void FlashController::holdBusy(u64 now, u64 until)
{
    settle(now);
    if (!busy_) {
        busy_ = true;
        running_ = false;
        startedByStrt_ = false;
        pendingFlags_ = 0;
        endsAt_ = until;
    }
}

bool FlashController::isProtected(u32 page) const
{
    // One bit covers four pages and a 0 bit protects: page 9 belongs to bit 2. Pages from 128 on
    // have no bit and count as unprotected.
    const u32 bit = (page - base()) / kFlashPage / 4;
    return bit < 32 && (options_.wrp & (1u << bit)) == 0;
}

// The first fault is kept and later ones are dropped until reset() clears it; busFault() keeps the
// same rule.
void FlashController::stop(std::string reason)
{
    if (fault_.empty()) {
        fault_ = "flash controller: " + std::move(reason);
    }
}

void FlashController::busFault(std::string reason)
{
    if (fault_.empty()) {
        fault_ = "bus fault: " + std::move(reason);
    }
}

// Time moves only through the now that callers pass in. Calls that depend on the busy state come
// here first, so that an operation whose end has been reached raises its flags before anything is
// read or refused.
void FlashController::settle(u64 now)
{
    if (busy_ && now >= endsAt_) {
        finish();
    }
}

u64 FlashController::busyUntil(u64 now)
{
    settle(now);
    return busy_ ? endsAt_ : 0;
}

bool FlashController::busy(u64 now)
{
    settle(now);
    return busy_;
}

u32 FlashController::readRegister(u32 offset, u32 size, u64 now)
{
    if (size != 4) {
        stop(fmt("%s read by %u bytes (the model takes word accesses)",
                 fpecRegisterName(offset).c_str(), size));
        return 0;
    }
    settle(now);
    switch (offset) {
    case fpec::kAcr:
        return acr_;
    // BSY is worked out here and not kept in sr_. With STRT at cycle 100 and the erase still
    // running, a read at 101 shows no BSY and one at 102 does.
    case fpec::kSr:
        // BSY rises one cycle after STRT.
        if (!busy_ || (startedByStrt_ && now == startedAt_ + 1)) {
            return sr_;
        }
        return sr_ | fpec::kSrBsy;
    case fpec::kCr:
        return cr_;
    case fpec::kAr:
        return ar_;
    case fpec::kObr:
        return options_.obr();
    case fpec::kWrpr:
        return options_.wrp;
    default: // FLASH_KEYR and FLASH_OPTKEYR are write-only; the rest is reserved
        return 0;
    }
}

void FlashController::writeRegister(u32 offset, u32 size, u32 value, u64 now)
{
    if (size != 4) {
        stop(fmt("%s written by %u bytes (the model takes word accesses)",
                 fpecRegisterName(offset).c_str(), size));
        return;
    }
    settle(now);
    switch (offset) {
    // Five bits are writable and bit 5 copies bit 4: writing 0x10 reads back as 0x30.
    case fpec::kAcr:
        // PRFTBS follows PRFTBE at once.
        acr_ = (value & 0x1Fu) | ((value & 0x10u) << 1);
        return;
    case fpec::kKeyr:
        // Tested before locked(), since after a wrong key the controller is still locked and the
        // sequence must not start again before a reset.
        if (keyLockout_) {
            busFault("FLASH_KEYR written after a wrong key: locked until reset");
            return;
        }
        if (!locked()) {
            stop("FLASH_KEYR written while the controller is unlocked");
            return;
        }
        // keysSeen_ says which key is due: kKey1 at 0, kKey2 at 1. Any other value, the right keys
        // in the wrong order included, ends in the lockout.
        if (value == (keysSeen_ == 0 ? fpec::kKey1 : fpec::kKey2)) {
            if (++keysSeen_ == 2) {
                keysSeen_ = 0;
                cr_ &= ~fpec::kCrLock;
                if (listener_ != nullptr) {
                    listener_->flashUnlocked();
                }
            }
            return;
        }
        keysSeen_ = 0;
        keyLockout_ = true;
        busFault("wrong key " + Hex8(value) + " in FLASH_KEYR: locked until reset");
        return;
    case fpec::kOptkeyr:
        stop("programming the option bytes is not modelled (FLASH_OPTKEYR written)");
        return;
    case fpec::kSr:
        sr_ &= ~(value & (fpec::kSrPgerr | fpec::kSrWrprterr | fpec::kSrEop));
        return;
    case fpec::kCr: {
        if (locked()) {
            return; // not writable until unlocked
        }
        if (busy_) {
            stop("FLASH_CR written while BSY is set");
            return;
        }
        if ((value & fpec::kCrStrt) != 0 && (value & fpec::kCrLock) != 0) {
            stop("STRT and LOCK set in one write of FLASH_CR");
            return;
        }
        constexpr u32 kept = fpec::kCrPg | fpec::kCrPer | fpec::kCrMer | fpec::kCrOptpg |
                             fpec::kCrOpter | fpec::kCrErrie | fpec::kCrEopie;
        // OPTWRE is set by the option key sequence only and cleared by writing 0.
        cr_ = (value & kept) | (cr_ & value & fpec::kCrOptwre);
        // cr_ already holds the new bits, as startErase reads PER and MER from it; STRT is not
        // among the kept bits and is set there once the erase is accepted.
        if ((value & fpec::kCrStrt) != 0) {
            startErase(now);
        }
        if ((value & fpec::kCrLock) != 0) {
            cr_ |= fpec::kCrLock;
            if (listener_ != nullptr) {
                listener_->flashLocked();
            }
        }
        return;
    }
    case fpec::kAr:
        if (!busy_) { // blocked while BSY
            ar_ = value;
        }
        return;
    default: // FLASH_OBR and FLASH_WRPR are read-only; the rest is reserved
        return;
    }
}

// Decides the result first, changes the cells at once and then lets begin() run the time. An erase
// refused by write protection changes no cell but still takes its time and its place in the log.
void FlashController::startErase(u64 now)
{
    const u32 sel =
        cr_ & (fpec::kCrPg | fpec::kCrPer | fpec::kCrMer | fpec::kCrOptpg | fpec::kCrOpter);
    if ((sel & (fpec::kCrOptpg | fpec::kCrOpter)) != 0) {
        stop("programming the option bytes is not modelled (OPTPG or OPTER set)");
        return;
    }
    FlashOp op{};
    u32 from = 0;
    u32 len = 0;
    if (sel == fpec::kCrPer) {
        if (!inFlash(ar_)) {
            stop("page erase of FLASH_AR " + Hex8(ar_) + ", which is not in main flash");
            return;
        }
        from = base() + ((ar_ - base()) & ~(kFlashPage - 1));
        len = kFlashPage;
        op.kind = FlashOpKind::PageErase;
        op.result = isProtected(from) ? fpec::kSrWrprterr : fpec::kSrEop;
    } else if (sel == fpec::kCrMer) {
        from = base();
        len = size();
        op.kind = FlashOpKind::MassErase;
        op.result = fpec::kSrEop;
        for (u32 p = base(); p < base() + size(); p += kFlashPage) {
            if (isProtected(p)) {
                op.result = fpec::kSrWrprterr;
            }
        }
    } else if (sel == 0) {
        stop("STRT set without PER or MER");
        return;
    } else {
        stop("STRT set with more than one of PG, PER and MER");
        return;
    }
    op.addr = from;
    // Has to come before store(): interrupt() puts the old content back from this copy.
    keepBefore(from, len);
    if (op.result == fpec::kSrEop) {
        op.stored = true;
        const std::vector<u8> erased(len, 0xFF);
        store(from, erased.data(), len);
    }
    // Set before begin(), because a planned cut ends the operation inside begin() and clears STRT
    // again.
    cr_ |= fpec::kCrStrt;
    begin(op, true, now);
}

void FlashController::writeFlash(u32 addr, u32 size, u32 value, u64 now)
{
    settle(now);
    if (size != 2) {
        busFault(fmt("%u-byte write to flash at %s (flash is programmed by halfword)", size,
                     Hex8(addr).c_str()));
        return;
    }
    if ((addr & 1u) != 0) {
        busFault("unaligned halfword write to flash at " + Hex8(addr));
        return;
    }
    if (locked()) {
        busFault("write to flash at " + Hex8(addr) + " while the controller is locked");
        return;
    }
    if ((cr_ & fpec::kCrPg) == 0) {
        busFault("write to flash at " + Hex8(addr) + " without PG set");
        return;
    }
    if ((cr_ & (fpec::kCrPer | fpec::kCrMer)) != 0) {
        stop("flash written with PG set together with PER or MER");
        return;
    }
    if (busy_) {
        // The bus stalls the store until the running operation ends.
        if (endsAt_ == kNever) {
            stop("flash written while an operation that never ends runs: the bus stalls for good");
            return;
        }
        // A write at 300 during an operation that ends at 500 starts at 500.
        now = endsAt_;
        finish();
    }
    const u32 off = addr - base();
    FlashOp op{};
    op.kind = FlashOpKind::Program;
    op.addr = addr;
    op.value = static_cast<u16>(value);
    op.before = static_cast<u16>(cells_[off] | cells_[off + 1] << 8);
    keepBefore(addr, 2);
    // Protection outranks a programming error. A halfword that is not erased takes only 0: 0x00F0
    // refuses 0x0010, although that would only clear bits.
    if (isProtected(base() + (off & ~(kFlashPage - 1)))) {
        op.result = fpec::kSrWrprterr;
    } else if (op.before != 0xFFFF && op.value != 0) {
        op.result = fpec::kSrPgerr;
    } else {
        op.result = fpec::kSrEop;
        op.stored = true;
        // Stuck bits stay 1: 0x1234 into an erased halfword with mask 0x0001 stores 0x1235.
        const u16 now16 = static_cast<u16>((op.before == 0xFFFF ? op.value : 0) | stuck_[off / 2]);
        const u8 b[2] = {static_cast<u8>(now16), static_cast<u8>(now16 >> 8)};
        store(addr, b, 2);
    }
    ar_ = addr;
    begin(op, false, now);
}

void FlashController::keepBefore(u32 addr, u32 len)
{
    const auto from = cells_.begin() + (addr - base());
    before_.assign(from, from + len);
    beforeAddr_ = addr;
}

void FlashController::begin(FlashOp op, bool strt, u64 now)
{
    const FlashTimes t = flashTimes(timing_);
    op.index = ops_.size() + 1;
    op.start = now;
    op.end = hang_                               ? kNever
             : op.kind == FlashOpKind::Program   ? now + t.program
             : op.kind == FlashOpKind::PageErase ? now + t.pageErase
                                                 : now + t.massErase;
    busy_ = true;
    running_ = true;
    endsAt_ = op.end;
    pendingFlags_ = op.index == dropEop_ ? 0 : op.result;
    startedByStrt_ = strt;
    startedAt_ = now;
    // Logged before the cut is looked at, since interrupt() marks the last entry; the listener
    // comes after it and so sees whether the operation was cut.
    ops_.push_back(op);
    if (op.index == cutAt_) {
        cutAt_ = 0;
        cutStruck_ = true;
        if (cutKind_ == CutAt::During) {
            interrupt();
        } else {
            finish();
        }
    }
    if (listener_ != nullptr) {
        listener_->flashOp(ops_.back());
    }
}

void FlashController::finish()
{
    busy_ = false;
    running_ = false;
    sr_ |= pendingFlags_;
    pendingFlags_ = 0;
    cr_ &= ~fpec::kCrStrt;
}

// The running operation is cut short. An erase leaves the upper half of its
// range as it was; a halfword gets only the zero bits of its low byte.
void FlashController::interrupt()
{
    FlashOp &op = ops_.back();
    op.cut = true;
    busy_ = false;
    running_ = false;
    pendingFlags_ = 0;
    cr_ &= ~fpec::kCrStrt;
    // A refused operation changed nothing, so there is nothing to put back.
    if (!op.stored) {
        return;
    }
    const u32 len = static_cast<u32>(before_.size());
    if (op.kind == FlashOpKind::Program) {
        const u16 old = static_cast<u16>(before_[0] | before_[1] << 8);
        // Old 0xFFFF and value 0x1234 leave 0xFF34: the high byte keeps its old bits.
        const u16 partly = static_cast<u16>(old & (op.value | 0xFF00u));
        const u8 b[2] = {static_cast<u8>(partly), static_cast<u8>(partly >> 8)};
        store(beforeAddr_, b, 2);
    } else {
        store(beforeAddr_ + len / 2, before_.data() + len / 2, len - len / 2);
    }
}

// A refused operation counts under its kind and under refused, and cut ones are counted as well.
FlashStats FlashController::stats() const
{
    FlashStats s;
    for (const FlashOp &op : ops_) {
        switch (op.kind) {
        case FlashOpKind::PageErase:
            ++s.pageErases;
            break;
        case FlashOpKind::MassErase:
            ++s.massErases;
            break;
        case FlashOpKind::Program:
            ++s.programs;
            break;
        }
        if ((op.result & (fpec::kSrPgerr | fpec::kSrWrprterr)) != 0) {
            ++s.refused;
        }
    }
    return s;
}

} // namespace qln::emu
