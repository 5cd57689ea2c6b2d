// Emulated time of the simulated STM32F100: cycles of the 8 MHz internal RC
// oscillator (HSI) that clocks the core and both peripheral buses after every
// reset. The core executes one instruction per cycle; flash operations take
// the datasheet's times, and the independent watchdog counts the low-speed
// internal oscillator (LSI).
//
// Figures of the STM32F100x4/6/8/B datasheet, flash memory characteristics
// and LSI oscillator characteristics:
//   16-bit programming time   40 min, 52.5 typical, 70 max  (us)
//   page (1 KiB) erase time   20 min, 40 max                 (ms)
//   mass erase time           20 min, 40 max                 (ms)
//   LSI frequency             30 min, 40 typical, 60 max     (kHz)
// The datasheet gives no typical erase time; the typical timing takes its
// minimum, as the chips mostly erase at the short end of the range.
#pragma once

#include <cstdint>

namespace qln::emu
{

using u64 = std::uint64_t;

inline constexpr u64 kCoreHz = 8'000'000;

inline constexpr double kProgramUsTypical = 52.5;
inline constexpr double kProgramUsMax = 70.0;
inline constexpr double kPageEraseMsTypical = 20.0;
inline constexpr double kPageEraseMsMax = 40.0;
inline constexpr double kMassEraseMsTypical = 20.0;
inline constexpr double kMassEraseMsMax = 40.0;
inline constexpr double kLsiHzTypical = 40'000;
inline constexpr double kLsiHzMax = 60'000;

// Which end of the datasheet's ranges the chip runs at: Typical, or Slowest,
// where flash operations take their longest and the watchdog, clocked by
// the fastest LSI, expires soonest.
enum class Timing : std::uint8_t { Typical, Slowest };

const char *timingName(Timing t);

constexpr u64 cyclesOfUs(double us)
{
    return static_cast<u64>(us * (kCoreHz / 1'000'000.0) + 0.5);
}

constexpr u64 cyclesOfMs(double ms)
{
    return cyclesOfUs(ms * 1000.0);
}

constexpr double msOfCycles(u64 cycles)
{
    return static_cast<double>(cycles) * 1000.0 / static_cast<double>(kCoreHz);
}

struct FlashTimes {
    u64 program;   // one halfword
    u64 pageErase; // one 1 KiB page
    u64 massErase;
};

constexpr FlashTimes flashTimes(Timing t)
{
    return t == Timing::Typical
               ? FlashTimes{cyclesOfUs(kProgramUsTypical), cyclesOfMs(kPageEraseMsTypical),
                            cyclesOfMs(kMassEraseMsTypical)}
               : FlashTimes{cyclesOfUs(kProgramUsMax), cyclesOfMs(kPageEraseMsMax),
                            cyclesOfMs(kMassEraseMsMax)};
}

constexpr double lsiHz(Timing t)
{
    return t == Timing::Typical ? kLsiHzTypical : kLsiHzMax;
}

// A time that never comes.
inline constexpr u64 kNever = ~u64{0};

} // namespace qln::emu
