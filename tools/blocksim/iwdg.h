// The independent watchdog (IWDG) at 0x40003000, clocked by the LSI. Once
// started (key 0xCCCC, or at every reset when the option bytes select the
// hardware watchdog) it counts down from its reload value and resets the
// system when it reaches 0, unless software reloads it (key 0xAAAA) first.
// PR and RLR take writes after key 0x5555 only; a write sets PVU or RVU for
// the five LSI periods the update takes. A system reset stops it.
#pragma once

#include "qln_types.h"
#include "timing.h"

namespace qln::emu
{

namespace iwdg
{
inline constexpr u32 kBase = 0x40003000;
inline constexpr u32 kSize = 0x400;
inline constexpr u32 kKr = 0x00;
inline constexpr u32 kPr = 0x04;
inline constexpr u32 kRlr = 0x08;
inline constexpr u32 kSr = 0x0C;

inline constexpr u32 kKeyStart = 0xCCCC;
inline constexpr u32 kKeyReload = 0xAAAA;
inline constexpr u32 kKeyAccess = 0x5555;

inline constexpr u32 kSrPvu = 1u << 0;
inline constexpr u32 kSrRvu = 1u << 1;
} // namespace iwdg

class Iwdg
{
  public:
    // A system reset at cycle now; the hardware watchdog starts at once.
    void reset(u64 now, bool hardware, Timing timing);

    u32 read(u32 offset, u64 now) const;
    void write(u32 offset, u32 value, u64 now);

    bool running() const
    {
        return running_;
    }
    // Cycle of the reset it causes; kNever while stopped.
    u64 expiresAt() const
    {
        return running_ ? expiresAt_ : kNever;
    }
    // First cycle after `after` at which a read of SR changes; kNever for none.
    u64 statusChangesAt(u64 after) const;
    // Cycles from a reload to the reset with the present PR and RLR.
    u64 timeout() const;
    // The last reload moved later by cycles (time skipped while software
    // reloaded it in a loop).
    void postpone(u64 cycles)
    {
        expiresAt_ += cycles;
    }

  private:
    Timing timing_ = Timing::Typical;
    bool running_ = false;
    bool access_ = false; // PR and RLR writable
    u32 pr_ = 0;
    u32 rlr_ = 0xFFF;
    u64 expiresAt_ = kNever;
    u64 pvuUntil_ = 0;
    u64 rvuUntil_ = 0;

    u64 lsiPeriods(u64 n) const;
};

} // namespace qln::emu
