// System control space model (scs.h).
#include "scs.h"

#include <utility>

#include "format.h"

namespace qln::emu
{

// Keeps the register words of the system control space and works out SysTick on demand instead of
// stepping it. The timer's state is a start cycle, a start value and marks for the zeros already
// dealt with, so each access derives the count from the cycle it is given. Narrow accesses become
// word accesses with a mask, and writeWord holds the special rules of single registers. A CTRL or
// LOAD write to a running timer settles the count under the old settings, then restarts it. Reset
// requests and unmodelled uses are latched until the caller collects them.
void Scs::reset(u64 now)
{
    for (u32 &r : regs_) {
        r = 0;
    }
    regs_[scs::kCpuid / 4] = scs::kCpuidValue;
    regs_[scs::kStCalib / 4] = 0x00002328; // 9000 ticks of HCLK/8: 1 ms at 72 MHz
    resetRequest_ = false;
    fault_.clear();
    tickSince_ = now;
    tickFrom_ = 0;
    countedTo_ = 0;
    raisedTo_ = 0;
    countflag_ = false;
    tickPending_ = false;
}

bool Scs::takeResetRequest()
{
    // Reading the request also clears it, so one request is taken once.
    return std::exchange(resetRequest_, false);
}

void Scs::stop(std::string reason)
{
    // The first reason stays until reset or clearFault, so a later stop cannot hide it.
    if (fault_.empty()) {
        fault_ = std::move(reason) + " is not modelled";
    }
}

void Scs::recordFault(u32 cfsr, u32 hfsr, u32 dfsr, u32 faultAddress)
{
    regs_[scs::kCfsr / 4] |= cfsr;
    regs_[scs::kHfsr / 4] |= hfsr;
    regs_[scs::kDfsr / 4] |= dfsr;
    // BFAR changes only with a valid address; the status bits above pile up until they are cleared
    // by writing 1 or by a reset.
    if ((cfsr & scs::kCfsrBfarvalid) != 0) {
        regs_[scs::kBfar / 4] = faultAddress;
    }
}

u8 Scs::priority(u32 exception) const
{
    if (exception < 4 || exception > 15) {
        return 0;
    }
    // Each word holds four priorities, one per byte: exception 15 gives 0xD18 + 11 / 4 * 4 = 0xD20
    // and a shift of 24.
    const u32 w = word(0xD18 + (exception - 4) / 4 * 4);
    return static_cast<u8>((w >> (8 * (exception % 4))) & 0xF0u);
}

u64 Scs::tickDivider() const
{
    return (word(scs::kStCtrl) & scs::kStCtrlClksource) != 0 ? 1 : 8;
}

u64 Scs::ticksAt(u64 now) const
{
    return (now - tickSince_) / tickDivider();
}

u64 Scs::nextZero(u64 after) const
{
    const u64 load = word(scs::kStLoad) & 0xFFFFFFu;
    const u64 period = load + 1;
    // With LOAD 0 nothing is reloaded: the counter runs down once from tickFrom_ and stays at 0.
    if (load == 0) {
        return tickFrom_ != 0 && after < tickFrom_ ? tickFrom_ : kNever;
    }
    // A start from 0 spends one tick on the reload, so its first zero comes after a whole period.
    const u64 first = tickFrom_ != 0 ? tickFrom_ : period;
    if (after < first) {
        return first;
    }
    // The result lies strictly after `after`: from 5 with LOAD 3 the zeros are at ticks 5, 9 and
    // 13, and after = 5 gives 5 + (0 / 4 + 1) * 4 = 9.
    return first + ((after - first) / period + 1) * period;
}

u32 Scs::valueAt(u64 now) const
{
    if ((word(scs::kStCtrl) & scs::kStCtrlEnable) == 0) {
        return word(scs::kStVal);
    }
    const u64 k = ticksAt(now);
    if (k <= tickFrom_) {
        return static_cast<u32>(tickFrom_ - k);
    }
    const u64 load = word(scs::kStLoad) & 0xFFFFFFu;
    // The tick after a zero shows LOAD itself: from 5 with LOAD 3, tick 5 reads 0, tick 6 reads 3
    // and tick 9 reads 0 again.
    return static_cast<u32>(load - (k - tickFrom_ - 1) % (load + 1));
}

void Scs::startCounting(u64 now, u32 from)
{
    tickSince_ = now;
    tickFrom_ = from;
    countedTo_ = 0;
    raisedTo_ = 0;
}

u64 Scs::tickInterruptAt() const
{
    const u32 ctrl = word(scs::kStCtrl);
    if ((ctrl & scs::kStCtrlEnable) == 0 || (ctrl & scs::kStCtrlTickint) == 0) {
        return kNever;
    }
    const u64 z = nextZero(raisedTo_); // ticks counted from tickSince_
    return z == kNever ? kNever : tickSince_ + z * tickDivider();
}

void Scs::tickRaised(u64 now)
{
    // All zeros up to now are settled together and leave a single pending exception.
    raisedTo_ = ticksAt(now);
    tickPending_ = true;
}

u64 Scs::timerChangesAt(u64 after) const
{
    if ((word(scs::kStCtrl) & scs::kStCtrlEnable) == 0) {
        return kNever;
    }
    // A cycle before the start would wrap in the unsigned subtraction of ticksAt, so it counts as
    // tick 0.
    const u64 z = nextZero(after < tickSince_ ? 0 : ticksAt(after));
    return z == kNever ? kNever : tickSince_ + z * tickDivider();
}

u32 Scs::readWord(u32 offset, u64 now)
{
    switch (offset) {
    case scs::kStCtrl: {
        u32 v = word(offset);
        if ((v & scs::kStCtrlEnable) != 0) {
            const u64 k = ticksAt(now);
            const u64 z = nextZero(countedTo_);
            countflag_ = countflag_ || z <= k;
            // Moving the mark up keeps the next read from reporting the same zero again.
            countedTo_ = k;
        }
        if (countflag_) {
            v |= scs::kStCtrlCountflag;
        }
        countflag_ = false; // cleared by the read
        return v;
    }
    case scs::kStVal:
        return valueAt(now);
    case scs::kIcsr:
        return tickPending_ ? 1u << 26 : 0u;
    case scs::kAircr:
        return 0xFA050000u | (word(offset) & 0x700u);
    case scs::kDhcsr:
        return debugger_ ? scs::kDhcsrCDebugen : 0u;
    default:
        return word(offset);
    }
}

u32 Scs::read(u32 offset, u32 size, u64 now)
{
    // The whole word is read even for one byte, so a byte read of CTRL clears COUNTFLAG too.
    const u32 w = readWord(offset & ~3u, now);
    const u32 shift = 8 * (offset & 3u);
    return size == 4 ? w : (w >> shift) & ((1u << (8 * size)) - 1);
}

void Scs::write(u32 offset, u32 size, u32 value, u64 now)
{
    const u32 shift = 8 * (offset & 3u);
    // Size 4 stands apart because shifting a 32-bit value by 32 is undefined. One byte at offset 2
    // of a word gives the mask 0x00FF0000.
    const u32 mask = size == 4 ? 0xFFFFFFFFu : ((1u << (8 * size)) - 1) << shift;
    writeWord(offset & ~3u, (value << shift) & mask, mask, now);
}

void Scs::writeWord(u32 offset, u32 value, u32 mask, u64 now)
{
    u32 &r = regs_[offset / 4];
    switch (offset) {
    case scs::kStCtrl: {
        // The count so far is kept across the write: CLKSOURCE may change.
        if ((r & scs::kStCtrlEnable) != 0) {
            // This must come before r changes, as ticksAt and valueAt need the old ENABLE and
            // CLKSOURCE.
            countflag_ = countflag_ || nextZero(countedTo_) <= ticksAt(now);
            regs_[scs::kStVal / 4] = valueAt(now);
        }
        r = ((r & ~mask) | (value & mask)) &
            (scs::kStCtrlEnable | scs::kStCtrlTickint | scs::kStCtrlClksource);
        if ((r & scs::kStCtrlEnable) != 0) {
            startCounting(now, regs_[scs::kStVal / 4]);
        }
        return;
    }
    case scs::kStLoad: {
        const bool running = (word(scs::kStCtrl) & scs::kStCtrlEnable) != 0;
        if (running) {
            countflag_ = countflag_ || nextZero(countedTo_) <= ticksAt(now);
        }
        // Taken before LOAD changes, since valueAt computes with the old period.
        const u32 v = running ? valueAt(now) : 0;
        r = ((r & ~mask) | (value & mask)) & 0xFFFFFFu;
        if (running) {
            startCounting(now, v); // the new LOAD counts from the next reload on
        }
        return;
    }
    case scs::kStVal:
        // Any write clears the counter and COUNTFLAG.
        regs_[scs::kStVal / 4] = 0;
        countflag_ = false;
        if ((word(scs::kStCtrl) & scs::kStCtrlEnable) != 0) {
            startCounting(now, 0);
        }
        return;
    case scs::kStCalib:
    case scs::kCpuid:
        return; // read-only
    case scs::kIcsr:
        if ((value & (1u << 31)) != 0) {
            stop("NMI set pending by software (ICSR NMIPENDSET)");
        } else if ((value & (1u << 28)) != 0) {
            stop("PendSV (ICSR PENDSVSET)");
        } else if ((value & (1u << 26)) != 0) {
            tickPending_ = true;
        } else if ((value & (1u << 25)) != 0) {
            tickPending_ = false;
        }
        return;
    case scs::kAircr:
        if (mask != 0xFFFFFFFFu || (value & 0xFFFF0000u) != scs::kAircrVectkey) {
            return; // without VECTKEY the write is ignored
        }
        if ((value & 3u) != 0) {
            stop("VECTRESET or VECTCLRACTIVE, for debuggers only,");
            return;
        }
        r = value & 0x700u;
        if ((value & scs::kAircrSysresetreq) != 0) {
            resetRequest_ = true;
        }
        return;
    case scs::kCfsr:
    case scs::kHfsr:
    case scs::kDfsr:
        r &= ~(value & mask); // write 1 to clear
        return;
    case scs::kDhcsr:
        return; // the debugger's
    default:
        // Writing zeros enables nothing and passes; a set bit stops the model and is not stored.
        if (offset >= scs::kIser && offset < scs::kIser + 0x20 && (value & mask) != 0) {
            stop(fmt("enabling device interrupts (NVIC_ISER%u)", (offset - scs::kIser) / 4));
            return;
        }
        r = (r & ~mask) | (value & mask);
        return;
    }
}

} // namespace qln::emu
