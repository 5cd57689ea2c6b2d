// Cortex-M3 machine over Unicorn: an STM32F100 low-density value line device
// with its main flash at 0x08000000 behind the flash program/erase controller
// (flash_ctl.h, registers at 0x40022000), the flash size register, 4 KiB of
// SRAM and the system control block page, with writes to SRAM and the SCB
// logged in order. Writing SYSRESETREQ to SCB_AIRCR resets the system: the
// core starts again from the vector table at 0x08000000, the controller is
// locked again, SRAM and flash keep their contents.
//
//   qln::emu::Machine m(32);                 // 32 KiB of flash
//   m.loadStub(qln::emu::readFile(QLN_FIRMWARE_BIN));
//   m.loadTop(image);                        // block image ending at flashtop
//   const qln::emu::Result r = m.reset();    // runs until control leaves the stub
//
// Two ways to run:
// - reset() and resume() watch the boot stub: a run stops before the first
//   instruction outside the stub's image, before the stub's own reset entry
//   is reached again (a fresh start through its vector table), at a
//   breakpoint, on a fault or at the instruction limit.
// - powerOn() and run() run the whole device: any program, through flash
//   operations; a run stops at each system reset (already done, so run()
//   goes on from the new vector table), when the program at the start of
//   flash restarts through its reset entry without a reset, at a breakpoint
//   or a bkpt instruction, on a fault, at a planned power cut or at the limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flash_ctl.h"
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
inline constexpr u32 kAircr = 0xE000ED0C;
inline constexpr u64 kDefaultLimit = 2'000'000;
// What SRAM holds after power-on in this model (nothing useful).
inline constexpr u8 kPowerOnSram = 0x5A;

// One logged store.
struct Write {
    u32 addr;
    u32 size;
    u32 value;
    bool masked; // PRIMASK was set when it happened
};

enum class Stop {
    LeftStub,    // next instruction lies outside the stub's image
    Reentered,   // next instruction is the reset entry again, without a reset
    Breakpoint,  // next instruction is at the breakpoint (breakAt)
    Limit,       // instruction limit reached
    Fault,       // bus fault, exception or model stop (see Result::error)
    Halted,      // a bkpt instruction: a debugger halts here (Result::bkpt)
    SystemReset, // SYSRESETREQ: the system has been reset
    PowerCut,    // the planned power cut struck (cutPower)
};

// Name of a stop ("LeftStub").
const char *stopName(Stop s);

struct Result {
    Stop stop;
    u32 pc; // address of the next instruction (of the failing one on a fault), Thumb bit clear
    u32 sp; // main stack pointer
    bool primask;     // interrupts masked
    u64 instructions; // executed in this run
    std::string error;
    u8 bkpt = 0; // Halted: the bkpt instruction's number
};

// Where execution is.
enum class Region : u8 { Flash, Sram, Other };

Region regionOf(u32 addr);

// What the machine reports while it runs the whole device.
class Observer : public FlashListener
{
  public:
    // The core starts from the vector table at 0x08000000.
    virtual void started(bool powerOn, u32 sp, u32 entry)
    {
        (void)powerOn, (void)sp, (void)entry;
    }
    // Execution has moved into another region (flash, SRAM) at pc.
    virtual void crossed(Region to, u32 pc, u32 sp, bool primask)
    {
        (void)to, (void)pc, (void)sp, (void)primask;
    }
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

    // Puts bytes anywhere in memory (into flash as a programmer would).
    void write(u32 addr, const std::vector<u8> &bytes);
    std::vector<u8> read(u32 addr, u32 len) const;
    u32 read32(u32 addr) const;
    void fillSram(u8 value);
    // The whole of main flash.
    std::vector<u8> flash() const;

    // Stops the next run when execution reaches addr (Thumb bit ignored); 0 clears.
    void breakAt(u32 addr);

    // System reset: clears the logs, the registers and PRIMASK, locks the
    // flash controller, loads the stack pointer from the word at 0x08000000
    // and runs from the word after it, watching the stub.
    Result reset(u64 limit = kDefaultLimit);
    // Continues from where the last run stopped, watching the stub; the logs
    // keep growing.
    Result resume(u64 limit = kDefaultLimit);

    // Power-on: SRAM loses its contents (kPowerOnSram), then as reset(), but
    // running the whole device.
    Result powerOn(u64 limit = kDefaultLimit);
    // Continues the whole device from where the last run stopped (after a
    // SystemReset stop: from the new vector table).
    Result run(u64 limit = kDefaultLimit);

    // A fresh device with this flash (all of it): no flash operation yet, the
    // power off until powerOn(). Write protection and worn cells stay.
    void reload(const std::vector<u8> &flash);

    // Cuts the power at flash operation n (1-based, over the machine's life):
    // once it has ended, or while it runs. The machine is then off until
    // powerOn().
    void cutPower(u64 n, CutAt at);

    // Leaves SRAM and SCB writes unlogged (for long runs).
    void setLogging(bool on);

    // Instructions executed over the machine's life.
    u64 instructionsRun() const;

    FlashController &flashController();
    const FlashController &flashController() const;
    // Receives the events of the runs; nullptr for none. Not owned.
    void setObserver(Observer *o);

    const std::vector<Write> &scbWrites() const;
    const std::vector<Write> &sramWrites() const;

  private:
    struct State;
    std::unique_ptr<State> s_;
    Result go(u32 pc, u64 limit, bool device);
    void systemReset();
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
