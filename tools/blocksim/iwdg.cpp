// Independent watchdog model (iwdg.h).
#include "iwdg.h"

#include <initializer_list>

namespace qln::emu
{

// Keeps the watchdog as deadlines in core cycles instead of a ticking counter: start and reload
// set expiresAt_, writes to PR and RLR set the end of their update, and reads compare these with
// the caller's cycle. LSI periods are converted with timing_, so reset sets that before it
// computes a timeout.
u64 Iwdg::lsiPeriods(u64 n) const
{
    return static_cast<u64>(static_cast<double>(n) * static_cast<double>(kCoreHz) / lsiHz(timing_));
}

u64 Iwdg::timeout() const
{
    // After reset, PR 0 and RLR 0xFFF give 4096 * 4 = 16384 periods, about 410 ms at 40 kHz.
    return lsiPeriods((u64{rlr_} + 1) * (4u << pr_));
}

void Iwdg::reset(u64 now, bool hardware, Timing timing)
{
    timing_ = timing;
    access_ = false;
    pr_ = 0;
    rlr_ = 0xFFF;
    pvuUntil_ = 0;
    rvuUntil_ = 0;
    running_ = hardware;
    expiresAt_ = hardware ? now + timeout() : kNever;
}

u32 Iwdg::read(u32 offset, u64 now) const
{
    switch (offset) {
    case iwdg::kPr:
        return pr_;
    case iwdg::kRlr:
        return rlr_;
    case iwdg::kSr:
        return (now < pvuUntil_ ? iwdg::kSrPvu : 0u) | (now < rvuUntil_ ? iwdg::kSrRvu : 0u);
    default: // KR is write-only
        return 0;
    }
}

u64 Iwdg::statusChangesAt(u64 after) const
{
    u64 at = kNever;
    for (const u64 t : {pvuUntil_, rvuUntil_}) {
        if (t > after && t < at) {
            at = t;
        }
    }
    return at;
}

void Iwdg::write(u32 offset, u32 value, u64 now)
{
    switch (offset) {
    case iwdg::kKr:
        // Any other key, reload included, closes PR and RLR again.
        access_ = (value & 0xFFFF) == iwdg::kKeyAccess;
        if ((value & 0xFFFF) == iwdg::kKeyStart && !running_) {
            running_ = true;
            expiresAt_ = now + timeout();
        } else if ((value & 0xFFFF) == iwdg::kKeyReload && running_) {
            expiresAt_ = now + timeout();
        }
        return;
    case iwdg::kPr:
        if (access_) {
            // The running deadline stays; the new value counts from the next reload.
            pr_ = value & 7u;
            pvuUntil_ = now + lsiPeriods(5);
        }
        return;
    case iwdg::kRlr:
        if (access_) {
            rlr_ = value & 0xFFFu;
            rvuUntil_ = now + lsiPeriods(5);
        }
        return;
    default:
        return;
    }
}

} // namespace qln::emu
