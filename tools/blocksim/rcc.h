// The reset and clock control (RCC) at 0x40021000, as far as the chip's
// software meets it here: the clock enables (USART1's in APB2ENR gates its
// registers), the reset flags in CSR and the LSI the watchdog turns on. The
// clocks stay as after reset, the 8 MHz HSI for the core and both buses:
// switching to the HSE or the PLL is a model stop.
#pragma once

#include <string>

#include "qln_types.h"

namespace qln::emu
{

namespace rcc
{
inline constexpr u32 kBase = 0x40021000;
inline constexpr u32 kSize = 0x400;
inline constexpr u32 kCr = 0x00;
inline constexpr u32 kCfgr = 0x04;
inline constexpr u32 kApb2enr = 0x18;
inline constexpr u32 kCsr = 0x24;

inline constexpr u32 kApb2enrUsart1 = 1u << 14;
inline constexpr u32 kCsrLsirdy = 1u << 1;
inline constexpr u32 kCsrRmvf = 1u << 24;
inline constexpr u32 kCsrPinrstf = 1u << 26;
inline constexpr u32 kCsrPorrstf = 1u << 27;
inline constexpr u32 kCsrSftrstf = 1u << 28;
inline constexpr u32 kCsrIwdgrstf = 1u << 29;
} // namespace rcc

enum class ResetCause : u8 { PowerOn, Software, Watchdog };

class Rcc
{
  public:
    // Reset values, with the flags of this reset added to those kept since
    // power-on (the flags survive every reset but a power-on).
    void reset(ResetCause cause);

    u32 read(u32 offset) const;
    void write(u32 offset, u32 value);

    bool usart1Clocked() const
    {
        return (regs_[rcc::kApb2enr / 4] & rcc::kApb2enrUsart1) != 0;
    }
    const std::string &fault() const
    {
        return fault_;
    }
    void clearFault()
    {
        fault_.clear();
    }

  private:
    u32 regs_[rcc::kSize / 4] = {};
    u32 flags_ = 0;
    std::string fault_;
};

} // namespace qln::emu
