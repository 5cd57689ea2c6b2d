// Reset and clock control model (rcc.h).
#include "rcc.h"

namespace qln::emu
{

void Rcc::reset(ResetCause cause)
{
    for (u32 &r : regs_) {
        r = 0;
    }
    regs_[rcc::kCr / 4] = 0x00000083; // HSION, HSIRDY, HSITRIM 16
    regs_[0x14 / 4] = 0x00000014;     // AHBENR: SRAM and flash interface clocked
    // The NRST pin flag comes with every reset: the chip drives the pin itself.
    switch (cause) {
    case ResetCause::PowerOn:
        flags_ = rcc::kCsrPorrstf | rcc::kCsrPinrstf;
        break;
    case ResetCause::Software:
        flags_ |= rcc::kCsrSftrstf | rcc::kCsrPinrstf;
        break;
    case ResetCause::Watchdog:
        flags_ |= rcc::kCsrIwdgrstf | rcc::kCsrPinrstf;
        break;
    }
}

u32 Rcc::read(u32 offset) const
{
    if (offset == rcc::kCsr) {
        return regs_[offset / 4] | flags_;
    }
    return offset < rcc::kSize ? regs_[offset / 4] : 0;
}

void Rcc::write(u32 offset, u32 value)
{
    switch (offset) {
    case rcc::kCr:
        // HSEON (16), PLLON (24): the clocks would change.
        if ((value & ((1u << 16) | (1u << 24))) != 0) {
            fault_ = "a clock other than the 8 MHz HSI (RCC_CR HSEON or PLLON) is not modelled";
            return;
        }
        regs_[0] = (value & 0x000800F9u) | 0x2u; // HSIRDY stays set
        return;
    case rcc::kCfgr:
        if ((value & 0x3u) != 0 || (value & 0xFF0u) != 0) {
            fault_ = "a system clock or bus prescaler other than the reset ones (RCC_CFGR) is not "
                     "modelled";
            return;
        }
        regs_[1] = value;
        return;
    case rcc::kCsr:
        if ((value & rcc::kCsrRmvf) != 0) {
            flags_ = 0;
        }
        // LSION: the LSI is ready at once.
        regs_[offset / 4] = (value & 1u) != 0 ? 1u | rcc::kCsrLsirdy : 0u;
        return;
    default:
        if (offset < rcc::kSize) {
            regs_[offset / 4] = value;
        }
        return;
    }
}

} // namespace qln::emu
