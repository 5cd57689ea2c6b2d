// The Cortex-M3 system control space at 0xE000E000 as the core's software
// meets it: SysTick, the system control block (CPUID, ICSR, VTOR, AIRCR,
// SCR, CCR, the handler priorities, SHCSR and the fault status registers)
// and DHCSR, which shows whether a debugger is attached. Other words hold
// what is written to them. Device interrupts (the NVIC's set-enable
// registers), PendSV and NMI set by software, and VECTRESET are not
// modelled: using them is a model stop.
#pragma once

#include <string>

#include "qln_types.h"
#include "timing.h"

namespace qln::emu
{

namespace scs
{
inline constexpr u32 kBase = 0xE000E000;
inline constexpr u32 kSize = 0x1000;

inline constexpr u32 kStCtrl = 0x010;
inline constexpr u32 kStLoad = 0x014;
inline constexpr u32 kStVal = 0x018;
inline constexpr u32 kStCalib = 0x01C;
inline constexpr u32 kIser = 0x100; // to 0x11C
inline constexpr u32 kCpuid = 0xD00;
inline constexpr u32 kIcsr = 0xD04;
inline constexpr u32 kVtor = 0xD08;
inline constexpr u32 kAircr = 0xD0C;
inline constexpr u32 kCcr = 0xD14;
inline constexpr u32 kShpr2 = 0xD1C;
inline constexpr u32 kShpr3 = 0xD20;
inline constexpr u32 kCfsr = 0xD28;
inline constexpr u32 kHfsr = 0xD2C;
inline constexpr u32 kDfsr = 0xD30;
inline constexpr u32 kMmfar = 0xD34;
inline constexpr u32 kBfar = 0xD38;
inline constexpr u32 kDhcsr = 0xDF0;

inline constexpr u32 kStCtrlEnable = 1u << 0;
inline constexpr u32 kStCtrlTickint = 1u << 1;
inline constexpr u32 kStCtrlClksource = 1u << 2;
inline constexpr u32 kStCtrlCountflag = 1u << 16;

inline constexpr u32 kAircrVectkey = 0x05FAu << 16;
inline constexpr u32 kAircrSysresetreq = 1u << 2;
inline constexpr u32 kCcrStkalign = 1u << 9;
inline constexpr u32 kDhcsrCDebugen = 1u << 0;

// Fault status bits the core sets when it takes a fault.
inline constexpr u32 kCfsrIbuserr = 1u << 8;
inline constexpr u32 kCfsrPreciserr = 1u << 9;
inline constexpr u32 kCfsrImpreciserr = 1u << 10;
inline constexpr u32 kCfsrStkerr = 1u << 12;
inline constexpr u32 kCfsrBfarvalid = 1u << 15;
inline constexpr u32 kCfsrUndefinstr = 1u << 16;
inline constexpr u32 kCfsrInvstate = 1u << 17;
inline constexpr u32 kCfsrInvpc = 1u << 18;
inline constexpr u32 kCfsrIaccviol = 1u << 0;
inline constexpr u32 kHfsrForced = 1u << 30;
inline constexpr u32 kHfsrDebugevt = 1u << 31;
inline constexpr u32 kDfsrBkpt = 1u << 1;

// The Cortex-M3 r1p1 of the STM32F100.
inline constexpr u32 kCpuidValue = 0x411FC231;
} // namespace scs

class Scs
{
  public:
    // System reset at cycle now; a debugger stays attached through it.
    void reset(u64 now);
    void setDebugger(bool attached)
    {
        debugger_ = attached;
    }
    bool debugger() const
    {
        return debugger_;
    }

    u32 read(u32 offset, u32 size, u64 now);
    void write(u32 offset, u32 size, u32 value, u64 now);

    // What the last write asked for: a system reset (SYSRESETREQ), or a
    // model stop with its reason.
    bool takeResetRequest();
    const std::string &fault() const
    {
        return fault_;
    }
    void clearFault()
    {
        fault_.clear();
    }

    u32 vtor() const
    {
        return word(scs::kVtor);
    }
    bool stackAlign() const
    {
        return (word(scs::kCcr) & scs::kCcrStkalign) != 0;
    }
    // Fault status the core records with a fault it takes.
    void recordFault(u32 cfsr, u32 hfsr, u32 dfsr, u32 faultAddress);

    // SysTick: the cycle its counter next reaches 0 with TICKINT set (its
    // exception then becomes pending); kNever when it does not.
    u64 tickInterruptAt() const;
    // First cycle after `after` at which CTRL's COUNTFLAG sets; kNever when
    // it does not. (A loop that reads VAL sees it change at every tick anyway.)
    u64 timerChangesAt(u64 after) const;
    // SysTick's exception pending (set at tickInterruptAt or by ICSR).
    bool tickPending() const
    {
        return tickPending_;
    }
    void setTickPending(bool p)
    {
        tickPending_ = p;
    }
    // The counter reached 0 at tickInterruptAt(): the exception is pending.
    void tickRaised(u64 now);
    // Priority of a system handler (4 to 15), upper four bits as the chip has them.
    u8 priority(u32 exception) const;

  private:
    u32 regs_[scs::kSize / 4] = {};
    bool debugger_ = false;
    bool resetRequest_ = false;
    std::string fault_;
    // SysTick counting: from VAL v at cycle since, while enabled.
    u64 tickSince_ = 0;
    u32 tickFrom_ = 0;
    u64 countedTo_ = 0; // COUNTFLAG covers reaching 0 up to this tick
    bool countflag_ = false;
    u64 raisedTo_ = 0; // the exception has been raised for zeros up to this tick
    bool tickPending_ = false;

    u32 word(u32 offset) const
    {
        return regs_[offset / 4];
    }
    u64 tickDivider() const;
    u64 ticksAt(u64 now) const;
    u32 valueAt(u64 now) const;
    // The first tick after `after` at which the counter reaches 0; kNever for none.
    u64 nextZero(u64 after) const;
    void startCounting(u64 now, u32 from);
    void stop(std::string reason);
    u32 readWord(u32 offset, u64 now);
    void writeWord(u32 offset, u32 value, u32 bytes, u64 now);
};

} // namespace qln::emu
