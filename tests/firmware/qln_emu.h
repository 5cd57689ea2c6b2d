// Cortex-M3 machine over Unicorn for running the real boot stub binary: flash
// at 0x08000000, the flash size register, 4 KiB of SRAM and the system control
// block page, with writes to SRAM and the SCB logged in order.
//
//   qln::emu::Machine m(32);                 // 32 KiB of flash
//   m.loadStub(qln::emu::readFile(QLN_FIRMWARE_BIN));
//   m.loadTop(image);                        // block image ending at flashtop
//   const qln::emu::Result r = m.reset();       // runs until control leaves the stub
//
// A run stops before the first instruction outside the stub's image, before
// the stub's own reset entry is reached again (a fresh start through its
// vector table), at a breakpoint, on a fault or at the instruction limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qln_types.h"

struct uc_struct;

namespace qln::emu
{

using u64 = std::uint64_t;

inline constexpr u32 kFlashBase = 0x08000000;
inline constexpr u32 kFSize = 0x1FFFF7E0; // u16 flash size in KiB
inline constexpr u32 kSramBase = 0x20000000;
inline constexpr u32 kSramSize = 0x1000;
inline constexpr u32 kScbPage = 0xE000E000; // holds the SCB at 0xE000ED00
inline constexpr u64 kDefaultLimit = 2'000'000;

// One logged store.
struct Write {
    u32 addr;
    u32 size;
    u32 value;
    bool masked; // PRIMASK was set when it happened
};

enum class Stop {
    LeftStub,   // next instruction lies outside the stub's image
    Reentered,  // next instruction is the stub's reset entry again
    Breakpoint, // next instruction is at the breakpoint
    Limit,      // instruction limit reached
    Fault,      // Unicorn stopped with an error (see Result::error)
};

struct Result {
    Stop stop;
    u32 pc;           // address of the next instruction, Thumb bit clear
    u32 sp;           // main stack pointer
    bool primask;     // interrupts masked
    u64 instructions; // executed in this run
    std::string error;
};

class Machine
{
  public:
    // Flash of flashKiB KiB (a multiple of 4), erased to 0xFF; SRAM zero.
    explicit Machine(u32 flashKiB);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    u32 flashTop() const;

    // Places the stub's binary at 0x08000000; its length is the stub's extent.
    void loadStub(const std::vector<u8> &bin);
    // Places an image so that its last byte is the last byte of flash.
    void loadTop(const std::vector<u8> &image);
    // Erases all flash above the stub.
    void eraseAboveStub();

    void write(u32 addr, const std::vector<u8> &bytes);
    std::vector<u8> read(u32 addr, u32 len) const;
    u32 read32(u32 addr) const;
    void fillSram(u8 value);

    // Stops the next run when execution reaches addr (Thumb bit ignored); 0 clears.
    void breakAt(u32 addr);

    // Core reset: clears the logs, PRIMASK and the registers, loads the stack
    // pointer from the word at 0x08000000 and runs from the word after it.
    Result reset(u64 limit = kDefaultLimit);
    // Continues from where the last run stopped; the logs keep growing.
    Result resume(u64 limit = kDefaultLimit);

    const std::vector<Write> &scbWrites() const;
    const std::vector<Write> &sramWrites() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
    Result run(u32 pc, u64 limit);
};

// Whole file; empty when it cannot be read.
std::vector<u8> readFile(const std::string &path);

// Value of a symbol in a 32-bit little-endian ELF file (Thumb functions have
// bit 0 set); 0 when the file or the symbol is missing.
u32 elfSymbol(const std::string &elfPath, const std::string &name);

// The system control block writes the flash path makes, address and value,
// in the order they must happen.
inline const std::vector<std::pair<u32, u32>> kFlashPathScbWrites = {
    {0xE000ED04, 0x0A000000}, {0xE000ED08, 0},          {0xE000ED0C, 0x05FA0000},
    {0xE000ED10, 0},          {0xE000ED14, 0},          {0xE000ED18, 0},
    {0xE000ED1C, 0},          {0xE000ED20, 0},          {0xE000ED24, 0},
    {0xE000ED28, 0xFFFFFFFF}, {0xE000ED2C, 0xFFFFFFFF}, {0xE000ED30, 0xFFFFFFFF},
};

} // namespace qln::emu
