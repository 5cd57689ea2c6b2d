// Flash program/erase controller model; the rules are listed in flash_ctl.h.
#include "flash_ctl.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "format.h"

namespace qln::emu
{

namespace
{

} // namespace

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
    default: {
        char b[24];
        std::snprintf(b, sizeof b, "FLASH+0x%02X", static_cast<unsigned>(offset));
        return b;
    }
    }
}

FlashController::FlashController(u32 flashBase, u32 size)
    : base_(flashBase), cells_(size, 0xFF), stuck_(size / 2, 0)
{
    if (size == 0 || size % kFlashPage != 0) {
        throw std::invalid_argument("flash size must be a multiple of the page size");
    }
}

void FlashController::load(u32 addr, const u8 *bytes, u32 len)
{
    if (!inFlash(addr) || len > size() - (addr - base_)) {
        throw std::out_of_range("load outside main flash");
    }
    store(addr, bytes, len);
}

void FlashController::store(u32 addr, const u8 *bytes, u32 len)
{
    std::copy(bytes, bytes + len, cells_.begin() + (addr - base_));
    if (changed_ != nullptr) {
        changed_(changedUser_, addr, len);
    }
}

void FlashController::reset()
{
    if (busy_) {
        interrupt();
    }
    acr_ = fpec::kAcrReset;
    sr_ = 0;
    cr_ = fpec::kCrLock;
    ar_ = 0;
    keysSeen_ = 0;
    keyLockout_ = false;
    busy_ = false;
    fault_.clear();
}

void FlashController::clearLog()
{
    ops_.clear();
    cutAt_ = 0;
    cutStruck_ = false;
}

void FlashController::planCut(u64 n, CutAt at)
{
    cutAt_ = n;
    cutKind_ = at;
    cutStruck_ = false;
}

void FlashController::setWriteProtection(u32 wrpr)
{
    wrpr_ = wrpr;
}

void FlashController::stickBits(u32 addr, u16 mask)
{
    if (!inFlash(addr) || (addr & 1u) != 0) {
        throw std::out_of_range("stuck bits outside main flash or not on a halfword");
    }
    stuck_[(addr - base_) / 2] = mask;
}

void FlashController::setBusyReads(u32 n)
{
    busyReads_ = n == 0 ? 1 : n;
}

bool FlashController::isProtected(u32 page) const
{
    const u32 bit = (page - base_) / kFlashPage / 4;
    return bit < 32 && (wrpr_ & (1u << bit)) == 0;
}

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

u32 FlashController::readRegister(u32 offset, u32 size, u64 now)
{
    if (size != 4) {
        stop(fpecRegisterName(offset) + " read by " + std::to_string(size) +
             " bytes (the model takes word accesses)");
        return 0;
    }
    switch (offset) {
    case fpec::kAcr:
        return acr_;
    case fpec::kSr:
        if (!busy_) {
            return sr_;
        }
        // BSY rises one cycle after STRT.
        if (startedByStrt_ && now == startedAt_ + 1) {
            return sr_;
        }
        if (busyLeft_ > 0) {
            --busyLeft_;
            return sr_ | fpec::kSrBsy;
        }
        finish();
        return sr_;
    case fpec::kCr:
        return cr_;
    case fpec::kAr:
        return ar_;
    case fpec::kObr:
        return fpec::kObrErased;
    case fpec::kWrpr:
        return wrpr_;
    default: // FLASH_KEYR and FLASH_OPTKEYR are write-only; the rest is reserved
        return 0;
    }
}

void FlashController::writeRegister(u32 offset, u32 size, u32 value, u64 now)
{
    if (size != 4) {
        stop(fpecRegisterName(offset) + " written by " + std::to_string(size) +
             " bytes (the model takes word accesses)");
        return;
    }
    switch (offset) {
    case fpec::kAcr:
        // PRFTBS follows PRFTBE at once.
        acr_ = (value & 0x1Fu) | ((value & 0x10u) << 1);
        return;
    case fpec::kKeyr:
        if (keyLockout_) {
            busFault("FLASH_KEYR written after a wrong key: locked until reset");
            return;
        }
        if (!locked()) {
            stop("FLASH_KEYR written while the controller is unlocked");
            return;
        }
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
        stop("option bytes are not modelled (FLASH_OPTKEYR written)");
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
        if ((value & fpec::kCrStrt) != 0) {
            startErase();
            startedAt_ = now;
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

void FlashController::startErase()
{
    const u32 sel =
        cr_ & (fpec::kCrPg | fpec::kCrPer | fpec::kCrMer | fpec::kCrOptpg | fpec::kCrOpter);
    if ((sel & (fpec::kCrOptpg | fpec::kCrOpter)) != 0) {
        stop("option bytes are not modelled (OPTPG or OPTER set)");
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
        from = base_ + ((ar_ - base_) & ~(kFlashPage - 1));
        len = kFlashPage;
        op.kind = FlashOpKind::PageErase;
        op.result = isProtected(from) ? fpec::kSrWrprterr : fpec::kSrEop;
    } else if (sel == fpec::kCrMer) {
        from = base_;
        len = size();
        op.kind = FlashOpKind::MassErase;
        op.result = fpec::kSrEop;
        for (u32 p = base_; p < base_ + size(); p += kFlashPage) {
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
    keepBefore(from, len);
    if (op.result == fpec::kSrEop) {
        op.stored = true;
        const std::vector<u8> erased(len, 0xFF);
        store(from, erased.data(), len);
    }
    cr_ |= fpec::kCrStrt;
    begin(op, true);
}

void FlashController::writeFlash(u32 addr, u32 size, u32 value, u64)
{
    if (size != 2) {
        busFault(std::to_string(size) + "-byte write to flash at " + Hex8(addr) +
                 " (flash is programmed by halfword)");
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
        finish(); // the bus stalls until the running operation ends
    }
    const u32 off = addr - base_;
    FlashOp op{};
    op.kind = FlashOpKind::Program;
    op.addr = addr;
    op.value = static_cast<u16>(value);
    op.before = static_cast<u16>(cells_[off] | cells_[off + 1] << 8);
    keepBefore(addr, 2);
    if (isProtected(base_ + (off & ~(kFlashPage - 1)))) {
        op.result = fpec::kSrWrprterr;
    } else if (op.before != 0xFFFF && op.value != 0) {
        op.result = fpec::kSrPgerr;
    } else {
        op.result = fpec::kSrEop;
        op.stored = true;
        const u16 now = static_cast<u16>((op.before == 0xFFFF ? op.value : 0) | stuck_[off / 2]);
        const u8 b[2] = {static_cast<u8>(now), static_cast<u8>(now >> 8)};
        store(addr, b, 2);
    }
    ar_ = addr;
    begin(op, false);
}

void FlashController::keepBefore(u32 addr, u32 len)
{
    const auto from = cells_.begin() + (addr - base_);
    before_.assign(from, from + len);
    beforeAddr_ = addr;
}

void FlashController::begin(FlashOp op, bool strt)
{
    op.index = ops_.size() + 1;
    busy_ = true;
    busyLeft_ = busyReads_;
    pendingFlags_ = op.result;
    startedByStrt_ = strt;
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
    sr_ |= pendingFlags_;
    cr_ &= ~fpec::kCrStrt;
}

// The running operation is cut short. An erase leaves the upper half of its
// range as it was; a halfword gets only the zero bits of its low byte.
void FlashController::interrupt()
{
    FlashOp &op = ops_.back();
    op.cut = true;
    busy_ = false;
    cr_ &= ~fpec::kCrStrt;
    if (!op.stored) {
        return;
    }
    const u32 len = static_cast<u32>(before_.size());
    if (op.kind == FlashOpKind::Program) {
        const u16 old = static_cast<u16>(before_[0] | before_[1] << 8);
        const u16 partly = static_cast<u16>(old & (op.value | 0xFF00u));
        const u8 b[2] = {static_cast<u8>(partly), static_cast<u8>(partly >> 8)};
        store(beforeAddr_, b, 2);
    } else {
        store(beforeAddr_ + len / 2, before_.data() + len / 2, len - len / 2);
    }
}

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
