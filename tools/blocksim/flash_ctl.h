// Model of the STM32F10x flash program/erase controller (FPEC) and the main
// flash it drives, strict where the chip is strict and stopping where its
// behaviour is undefined, so that a RAM flasher that passes here passes on
// the chip. No emulator inside: qln_emu.h connects it to the core's bus.
//
// Rules, from the reference manual of the family:
// - After reset the controller is locked: FLASH_CR cannot be written. KEY1
//   then KEY2 written to FLASH_KEYR unlock it; any other value locks it until
//   the next reset and is a bus error. Setting LOCK in FLASH_CR locks it again.
// - Main flash is programmed by halfword only, and only while PG is set; any
//   other write to flash is a bus error. A halfword that is not erased
//   (0xFFFF) is left as it is and sets PGERR, except that 0x0000 may always
//   be programmed. A write-protected page sets WRPRTERR and is left alone.
// - PER with FLASH_AR and STRT erases the 1 KiB page that holds FLASH_AR; MER
//   with STRT erases all of main flash.
// - BSY is set while an operation runs, for the datasheet's time of it
//   (timing.h); EOP is set when one ends without an error. PGERR, WRPRTERR
//   and EOP are cleared by writing 1 to them. BSY rises one cycle after STRT,
//   so a read of FLASH_SR in the very next instruction does not see it yet.
// - FLASH_OBR and FLASH_WRPR show the option bytes as they were at reset.
//
// Where the chip's behaviour is not defined (FLASH_CR written while BSY, two
// operations selected at once, STRT without PER or MER, FLASH_AR outside
// main flash, programming or erasing the option bytes, register accesses
// that are not words), the model stops with a reason instead of guessing.
//
// Time is the cycle count of the caller (timing.h), passed with every
// access. An operation takes effect when it starts and ends busyUntil()
// later; the caller stalls the bus until then when the core fetches from
// flash or writes to it meanwhile, as the chip does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qln_device.h"
#include "qln_types.h"
#include "timing.h"

namespace qln::emu
{

// Controller registers: base, offsets, keys and bits.
namespace fpec
{
inline constexpr u32 kBase = 0x40022000;
inline constexpr u32 kSize = 0x400;
inline constexpr u32 kAcr = 0x00;
inline constexpr u32 kKeyr = 0x04;
inline constexpr u32 kOptkeyr = 0x08;
inline constexpr u32 kSr = 0x0C;
inline constexpr u32 kCr = 0x10;
inline constexpr u32 kAr = 0x14;
inline constexpr u32 kObr = 0x1C;
inline constexpr u32 kWrpr = 0x20;

inline constexpr u32 kKey1 = 0x45670123;
inline constexpr u32 kKey2 = 0xCDEF89AB;

inline constexpr u32 kSrBsy = 1u << 0;
inline constexpr u32 kSrPgerr = 1u << 2;
inline constexpr u32 kSrWrprterr = 1u << 4;
inline constexpr u32 kSrEop = 1u << 5;

inline constexpr u32 kCrPg = 1u << 0;
inline constexpr u32 kCrPer = 1u << 1;
inline constexpr u32 kCrMer = 1u << 2;
inline constexpr u32 kCrOptpg = 1u << 4;
inline constexpr u32 kCrOpter = 1u << 5;
inline constexpr u32 kCrStrt = 1u << 6;
inline constexpr u32 kCrLock = 1u << 7;
inline constexpr u32 kCrOptwre = 1u << 9;
inline constexpr u32 kCrErrie = 1u << 10;
inline constexpr u32 kCrEopie = 1u << 12;

inline constexpr u32 kAcrReset = 0x30; // prefetch buffer enabled, and its status
} // namespace fpec

inline constexpr u32 kFlashPage = QLN_FLASH_PAGE;

// The option bytes at 0x1FFFF800 as the controller loads them at reset.
struct OptionBytes {
    static constexpr u8 kRdpOff = 0xA5;       // RDP value of a chip without read protection
    static constexpr u8 kUserWdgSw = 1u << 0; // clear: the watchdog starts at every reset

    u8 rdp = kRdpOff;
    u8 user = 0xFF;
    u8 data0 = 0xFF;
    u8 data1 = 0xFF;
    u32 wrp = 0xFFFFFFFF; // WRP0 to WRP3; bit i clear protects pages 4i to 4i + 3

    bool readProtected() const
    {
        return rdp != kRdpOff;
    }
    bool hardwareWatchdog() const
    {
        return (user & kUserWdgSw) == 0;
    }
    // FLASH_OBR: RDPRT, USER and the two data bytes.
    u32 obr() const;
    // The 16 bytes at 0x1FFFF800: each byte followed by its complement.
    std::vector<u8> bytes() const;
};

enum class FlashOpKind : u8 { PageErase, MassErase, Program };

// One flash operation, as the controller started it.
struct FlashOp {
    u64 index; // 1, 2, ... over the controller's life
    FlashOpKind kind;
    u32 addr;    // first byte of the page (erase), or the halfword (program)
    u16 value;   // program: the halfword written
    u16 before;  // program: the halfword found
    u32 result;  // FLASH_SR flags it ends with: EOP, or PGERR / WRPRTERR
    bool cut;    // the power went off (or a reset came) while it ran
    bool stored; // it changed flash (the result is EOP)
    u64 start;   // cycle it started
    u64 end;     // cycle BSY clears (kNever for an operation that hangs)
};

struct FlashStats {
    u64 pageErases = 0;
    u64 massErases = 0;
    u64 programs = 0;
    u64 refused = 0; // operations that ended with PGERR or WRPRTERR

    u64 operations() const
    {
        return pageErases + massErases + programs;
    }
};

// What the controller reports to whoever shows a run.
class FlashListener
{
  public:
    virtual ~FlashListener() = default;
    virtual void flashOp(const FlashOp &) {}
    virtual void flashUnlocked() {}
    virtual void flashLocked() {}
};

// When a planned power cut strikes: once operation n has ended, or while it runs.
enum class CutAt : u8 { After, During };

class FlashController
{
  public:
    // Main flash of size bytes (a multiple of the page size) at QLN_FLASH_BASE, erased.
    explicit FlashController(u32 size);

    u32 base() const
    {
        return QLN_FLASH_BASE;
    }
    u32 size() const
    {
        return static_cast<u32>(cells_.size());
    }
    const std::vector<u8> &cells() const
    {
        return cells_;
    }
    // The flash bytes, for an emulator to map as the flash the core reads.
    u8 *cellsData()
    {
        return cells_.data();
    }
    // Puts bytes into flash as a programmer would, outside any operation.
    void load(u32 addr, const u8 *bytes, u32 len);

    // Datasheet times the operations take (default Typical).
    void setTiming(Timing t);
    Timing timing() const
    {
        return timing_;
    }

    // Reset (system reset or power-on) at cycle now: locked, no flags, no
    // operation, the option bytes loaded. An operation still running is cut
    // short, as by a power cut.
    void reset(u64 now);

    // Register access at offset from fpec::kBase at cycle now. A bus error
    // or a model stop leaves fault() set.
    u32 readRegister(u32 offset, u32 size, u64 now);
    void writeRegister(u32 offset, u32 size, u32 value, u64 now);
    // A store of size bytes into main flash; the caller has stalled it until
    // busyUntil().
    void writeFlash(u32 addr, u32 size, u32 value, u64 now);

    // Cycle at which BSY clears: 0 when no operation runs, kNever when it
    // never clears.
    u64 busyUntil(u64 now);

    // Reason of the last bus error or model stop; empty when there was none.
    const std::string &fault() const
    {
        return fault_;
    }
    void clearFault()
    {
        fault_.clear();
    }

    // Forgets all operations: numbering starts from 1 again, no cut planned.
    void clearLog();

    // Plans a power cut at operation n (1-based, over the controller's life).
    void planCut(u64 n, CutAt at);
    // The planned cut has struck (until clearCut, at the next power-on).
    bool cut() const
    {
        return cutStruck_;
    }
    void clearCut()
    {
        cutStruck_ = false;
    }

    // The option bytes the next reset loads; options() are those in effect.
    void setOptionBytes(const OptionBytes &o);
    const OptionBytes &options() const
    {
        return options_;
    }
    const OptionBytes &nextOptions() const
    {
        return nextOptions_;
    }
    // Write protection of WRP0 to WRP3 (bit i clear protects pages 4i to
    // 4i + 3), in effect at once and from the next reset on.
    void setWriteProtection(u32 wrpr);

    // Faults of a worn or failing chip, for the tests of the programs that
    // drive the controller:
    // a worn cell: the bits of mask stay 1 whatever is programmed;
    void stickBits(u32 addr, u16 mask);
    // every operation from now on keeps BSY set for good;
    void hangOperations(bool on);
    // operation n ends with no flag at all, neither EOP nor an error;
    void dropEop(u64 n);
    // BSY reads as set until cycle until, as while an operation runs that
    // this program did not start;
    void holdBusy(u64 now, u64 until);
    // a wrong key has been written since the reset: FLASH_KEYR is a bus
    // error until the next one.
    void lockOut()
    {
        keyLockout_ = true;
    }

    bool locked() const
    {
        return (cr_ & fpec::kCrLock) != 0;
    }
    // An operation runs at cycle now.
    bool busy(u64 now);
    const std::vector<FlashOp> &ops() const
    {
        return ops_;
    }
    FlashStats stats() const;

    void setListener(FlashListener *l)
    {
        listener_ = l;
    }
    // Called with every range of flash whose bytes changed. The bytes live in
    // cells(), which never moves: an emulator may map it as the flash itself.
    void setChangeHook(void (*hook)(void *user, u32 addr, u32 len), void *user)
    {
        changed_ = hook;
        changedUser_ = user;
    }

  private:
    std::vector<u8> cells_;
    std::vector<u16> stuck_; // per halfword
    Timing timing_ = Timing::Typical;
    OptionBytes options_;
    OptionBytes nextOptions_;
    bool hang_ = false;
    u64 dropEop_ = 0;

    u32 acr_ = fpec::kAcrReset;
    u32 sr_ = 0; // PGERR, WRPRTERR, EOP
    u32 cr_ = fpec::kCrLock;
    u32 ar_ = 0;
    int keysSeen_ = 0;        // 1 after KEY1
    bool keyLockout_ = false; // a wrong key: locked until reset

    bool busy_ = false;
    bool running_ = false; // busy_ with an operation of the log (not holdBusy)
    u64 endsAt_ = 0;
    u32 pendingFlags_ = 0;
    bool startedByStrt_ = false;
    u64 startedAt_ = 0;
    std::vector<u8> before_; // the bytes the running operation changed, as they were
    u32 beforeAddr_ = 0;

    std::vector<FlashOp> ops_;
    u64 cutAt_ = 0;
    CutAt cutKind_ = CutAt::After;
    bool cutStruck_ = false;

    std::string fault_;
    FlashListener *listener_ = nullptr;
    void (*changed_)(void *, u32, u32) = nullptr;
    void *changedUser_ = nullptr;

    bool inFlash(u32 addr) const
    {
        return addr - base() < size();
    }
    bool isProtected(u32 page) const;
    void stop(std::string reason);
    void busFault(std::string reason);
    void startErase(u64 now);
    // Keeps the bytes an operation is about to change, for a cut short.
    void keepBefore(u32 addr, u32 len);
    void begin(FlashOp op, bool strt, u64 now);
    // Ends the running operation once its time has come.
    void settle(u64 now);
    void finish();
    void interrupt();
    void store(u32 addr, const u8 *bytes, u32 len);
};

// Name of a register offset ("FLASH_SR"), or "FLASH+0xNN".
std::string fpecRegisterName(u32 offset);

} // namespace qln::emu
