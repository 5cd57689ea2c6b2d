// The simulated STM32F100 low-density value line device: a Cortex-M3 over
// Unicorn with the chip's memory map, behaving as the firmware meets the
// chip without a debugger:
// - main flash at 0x08000000 behind the flash program/erase controller
//   (flash_ctl.h), the flash size register and the option bytes in system
//   memory, 4 KiB of SRAM, GPIO and AFIO as plain registers;
// - emulated time (timing.h): one instruction per cycle of the 8 MHz reset
//   clock, flash operations taking their datasheet times with BSY set, and
//   instruction fetches from flash stalled while one runs;
// - exceptions as the core takes them (stacking, the vector table VTOR
//   names, exception return): bkpt and every fault escalate to HardFault, a
//   fault at HardFault priority locks the core up, SVCall and the SysTick
//   interrupt run their handlers; Unicorn's own M-profile exception entry
//   is not used, the machine does it;
// - the system control space (scs.h), RCC (rcc.h), the independent
//   watchdog (iwdg.h), started by the option bytes or by software, USART1
//   (usart.h) on a serial line to a host end (serial.h);
// - BOOT0: high at reset, the chip runs its system memory loader on USART1
//   (rom_loader.h) instead of flash;
// - SYSRESETREQ and the watchdog reset the system: the core starts again
//   from the vector table at 0x08000000 (or the loader), the peripherals
//   reset, SRAM and flash keep their contents. A debugger can be attached:
//   bkpt then halts, and a fault halts at HardFault entry (vector catch).
//
//   qln::emu::Machine m(32);                 // 32 KiB of flash
//   m.loadStub(stub);                        // the boot stub's binary at 0x08000000
//   m.loadTop(image);                        // block image ending at flashtop
//   const qln::emu::Result r = m.reset();    // runs until control leaves the stub
//
// Ways to run:
// - reset() and resume() watch the boot stub: a run stops before the first
//   instruction outside the stub's image, before the stub's own reset entry
//   is reached again (a fresh start through its vector table), at a
//   breakpoint, on a fault or at the instruction limit.
// - powerOn() and run() run the whole device: any program, through flash
//   operations; a run stops at each system reset (already done, so run()
//   goes on from the new vector table), when the program at the start of
//   flash restarts through its reset entry without a reset, at a
//   breakpoint, on a lock-up, at a watched store, when the core waits in a
//   loop that nothing can end, at a planned power cut or at the limit.
// - runFor() runs the whole device for a slice of emulated time, for a
//   caller that feeds the serial line between slices.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flash_ctl.h"
#include "qln_device.h"
#include "qln_types.h"
#include "rcc.h"
#include "rom_loader.h"
#include "serial.h"
#include "timing.h"

struct uc_struct;

namespace qln::emu
{

inline constexpr u32 kFlashBase = QLN_FLASH_BASE;
inline constexpr u32 kSramBase = QLN_SRAM_BASE;
inline constexpr u32 kSramSize = QLN_SRAM_SIZE;
inline constexpr u32 kAircr = 0xE000ED0C;
inline constexpr u64 kDefaultLimit = 50'000'000; // instructions: 6.25 s of emulated time
// What SRAM holds after power-on in this model (nothing useful).
inline constexpr u8 kPowerOnSram = 0x5A;

// Exception numbers of the core.
inline constexpr u32 kExcNmi = 2;
inline constexpr u32 kExcHardFault = 3;
inline constexpr u32 kExcSvcall = 11;
inline constexpr u32 kExcSystick = 15;

// One store into SRAM or the system control space.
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
    Fault,       // a model stop, or a fault a debugger halts at (Result::error)
    Halted,      // a bkpt instruction a debugger halts at (Result::bkpt)
    SystemReset, // the system has been reset (Result::cause)
    PowerCut,    // the planned power cut struck (cutPower)
    LockUp,      // the core has locked up and nothing resets it (Result::error)
    TimeUp,      // the slice of emulated time has run out (runFor)
    Watch,       // the watched word has been stored (watchWord)
    Idle,        // the core (or the loader) waits for what cannot come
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
    u8 bkpt = 0;                            // Halted: the bkpt instruction's number
    ResetCause cause = ResetCause::PowerOn; // SystemReset: which reset
    u64 cycles = 0;                         // emulated time since power-on at the stop
};

// Where execution is.
enum class Region : u8 { Flash, Sram, Other };

Region regionOf(u32 addr);

// An exception the core has taken.
struct Exception {
    u32 number;  // kExcHardFault, ...
    u32 pc;      // where it came: the faulting instruction, or the one it preempted
    u32 handler; // the handler's address from the vector table
    u32 vtor;    // the vector table's address
    std::string why;
};

// What the machine reports while it runs the whole device.
class Observer : public FlashListener
{
  public:
    // The core starts from the vector table at 0x08000000.
    virtual void started(ResetCause cause, u32 sp, u32 entry)
    {
        (void)cause, (void)sp, (void)entry;
    }
    // BOOT0 is high: the system memory loader runs instead.
    virtual void loaderStarted(ResetCause cause)
    {
        (void)cause;
    }
    virtual void loaderCommand(const LoaderCommand &c)
    {
        (void)c;
    }
    // The loader's Go: the core starts from the vector pair at addr.
    virtual void loaderGo(u32 addr, u32 sp, u32 entry)
    {
        (void)addr, (void)sp, (void)entry;
    }
    // Execution has moved into another region (flash, SRAM) at pc.
    virtual void crossed(Region to, u32 pc, u32 sp, bool primask)
    {
        (void)to, (void)pc, (void)sp, (void)primask;
    }
    virtual void exception(const Exception &e)
    {
        (void)e;
    }
    // The core has locked up at pc.
    virtual void lockedUp(u32 pc, const std::string &why)
    {
        (void)pc, (void)why;
    }
};

// Receives every store into SRAM and the system control space.
class StoreListener
{
  public:
    virtual ~StoreListener() = default;
    virtual void stored(const Write &w) = 0;
};

class Machine
{
  public:
    // Flash of flashKiB KiB (1 to 1024), erased to 0xFF; SRAM zero.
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

    // The chip: datasheet timing (default Typical), the hardware watchdog in
    // the option bytes (from the next reset), BOOT0 (read at every reset),
    // a debugger attached (default none).
    void setTiming(Timing t);
    void setHardwareWatchdog(bool on);
    void setBoot0(bool high);
    void attachDebugger(bool attached);
    // The host end of USART1's line; nullptr for none. Not owned.
    void attachSerial(SerialHost *host);

    // Stops the next run when execution reaches addr (Thumb bit ignored); 0 clears.
    void breakAt(u32 addr);
    // Stops a run once a 4-byte store of value to addr is done; addr 0 clears.
    void watchWord(u32 addr, u32 value);

    // System reset: clears the registers and PRIMASK, resets the
    // peripherals, loads the stack pointer from the word at 0x08000000 and
    // runs from the word after it, watching the stub.
    Result reset(u64 limit = kDefaultLimit);
    // Continues from where the last run stopped, watching the stub.
    Result resume(u64 limit = kDefaultLimit);

    // Power-on: SRAM loses its contents (kPowerOnSram), then as reset(), but
    // running the whole device.
    Result powerOn(u64 limit = kDefaultLimit);
    // The same without running: the device waits at its first instruction
    // (or in the loader) for run() or runFor().
    void switchOn();
    // Continues the whole device from where the last run stopped (after a
    // SystemReset stop: from the new vector table).
    Result run(u64 limit = kDefaultLimit);
    // Runs the whole device for at most cycles of emulated time (TimeUp when
    // they have passed) and limit instructions. The serial line's host end is
    // read at the start of the slice.
    Result runFor(u64 cycles, u64 limit = ~u64{0});

    // A fresh device with this flash (all of it): no flash operation yet, the
    // power off until powerOn(). Write protection and worn cells stay.
    void reload(const std::vector<u8> &flash);

    // Cuts the power at flash operation n (1-based, over the machine's life):
    // once it has ended, or while it runs. The machine is then off until
    // powerOn().
    void cutPower(u64 n, CutAt at);

    // Receives the SRAM and system control space stores of the runs from
    // now on; nullptr for none. Not owned.
    void setStoreListener(StoreListener *l);

    // Instructions executed, and emulated time in cycles, over the machine's
    // life (every power-on included).
    u64 instructionsRun() const;
    u64 timeRun() const;
    // Emulated time since the last power-on, in cycles of kCoreHz.
    u64 now() const;

    FlashController &flashController();
    const FlashController &flashController() const;
    // Receives the events of the runs; nullptr for none. Not owned.
    void setObserver(Observer *o);

  private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace qln::emu
