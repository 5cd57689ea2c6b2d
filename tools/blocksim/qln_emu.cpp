// Unicorn 2.0.1 as a Cortex-M3: opened in plain Thumb mode with the M3 model
// set first (the M-class mode flag selects a Cortex-M33). Unicorn reports
// bkpt, undefined instructions, invalid state and branches into the
// execute-never region but does not take them as the core would; the
// machine does: it stacks the frame, reads the handler from the table VTOR
// names, and unstacks on a branch to an EXC_RETURN value.
//
// Flash is the flash controller model's own bytes, mapped read-only and
// executable: every store into it reaches the model through the
// write-protection hook, which either programs it or ends in a bus fault.
// SRAM and system memory are the machine's own buffers. The peripherals and
// the system control space are MMIO.
//
// Time: the code hook counts one cycle per instruction and looks at the
// clock only when it reaches eventAt (a watchdog reset, SysTick, the end of
// a slice). A loop that waits for a device register, or a branch to itself,
// is found when two of its passes leave the core, SRAM and the devices alike;
// the time up to the next change any device can make is then skipped at
// once, with the instructions it would have taken.
#include "qln_emu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "format.h"
#include "iwdg.h"
#include "scs.h"
#include "usart.h"

namespace qln::emu
{

namespace
{

constexpr u32 kSysPage = 0x1FFFF000; // system memory: F_SIZE, unique ID, option bytes
constexpr u32 kSysSize = 0x1000;
constexpr u32 kGpioBase = 0x40010000; // AFIO, EXTI, GPIOA to GPIOE
constexpr u32 kGpioSize = 0x1C00;
constexpr u32 kExcpSwi = 2; // Unicorn's exception numbers
constexpr u32 kExcpPrefetch = 3;
constexpr u32 kExcpDataAbort = 4;
constexpr u32 kExcpBkpt = 7;
constexpr u32 kExcpExit = 8;
constexpr u64 kEntryCycles = 12; // exception entry and return on the Cortex-M3
constexpr u64 kNoLimit = ~u64{0};

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }
}

// Length of the Thumb instruction whose first halfword is hw.
u32 thumbLength(u16 hw)
{
    return (hw >> 11) >= 0x1D ? 4 : 2;
}

// The registers a pass of a waiting loop must leave as they were.
constexpr int kSpinRegs[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                             UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                             UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                             UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};
constexpr int kSpinRegCount = sizeof kSpinRegs / sizeof kSpinRegs[0];

} // namespace

#if defined(__SANITIZE_ADDRESS__)
// Unicorn 2.0.1 keeps a bitmap per flash page it has translated code from
// once that page is written, and never frees it; not a leak of this code.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:tb_invalidate_phys_page_fast\n";
}

extern "C" const char *__lsan_default_options()
{
    return "print_suppressions=0";
}
#endif

const char *stopName(Stop s)
{
    static const char *const names[] = {"LeftStub", "Reentered", "Breakpoint",  "Limit",
                                        "Fault",    "Halted",    "SystemReset", "PowerCut",
                                        "LockUp",   "TimeUp",    "Watch",       "Idle"};
    return names[static_cast<int>(s)];
}

Region regionOf(u32 addr)
{
    if (addr >= kFlashBase && addr < kSramBase) {
        return addr < 0x1FFF0000 ? Region::Flash : Region::Other;
    }
    if (addr >= kSramBase && addr - kSramBase < kSramSize) {
        return Region::Sram;
    }
    return Region::Other;
}

struct Machine::State : LoaderPort {
    uc_engine *uc = nullptr;
    FlashController ctl;
    Scs scs;
    Rcc rcc;
    Iwdg wdg;
    Usart usart;
    RomLoader loader;
    std::vector<u8> sram = std::vector<u8>(kSramSize, 0);
    std::vector<u8> sys = std::vector<u8>(kSysSize, 0);
    std::vector<u8> gpio = std::vector<u8>(kGpioSize, 0);

    // The chip.
    Timing timing = Timing::Typical;
    bool boot0 = false;
    bool inLoader = false;

    // The program.
    u32 stubEnd = kFlashBase;
    u32 resetEntry = 0;
    std::string resetFault; // the core cannot start from the vector table
    u32 breakpoint = 0;
    u32 watchAddr = 0;
    u32 watchValue = 0;
    uc_hook watchHook = 0;
    StoreListener *stores = nullptr;
    uc_hook storeHook = 0;
    Observer *observer = nullptr;

    // The run.
    bool device = false; // running the whole device, not watching the stub
    bool first = true;   // first instruction of a run: never a stop
    u64 executed = 0;    // in this run
    u64 life = 0;        // instructions over the machine's life
    u64 limit = 0;
    u64 clock = 0;      // cycles since power-on
    u64 lifeCycles = 0; // cycles of the power-ons before
    u64 eventAt = kNever;
    u64 deadline = kNever;
    bool off = false; // the power is cut (cutPower, reload)
    u32 winLo = 0;    // instructions in [winLo, winLo + winSpan) need no look
    u32 winSpan = 0;
    Region region = Region::Flash;
    u32 lastPc = 0;
    u64 flashBusyUntil = 0;

    // Exceptions.
    u32 ipsr = 0;
    bool locked = false;
    u32 lockPc = 0;
    std::string lockWhy;

    // What a hook asks go() to do once Unicorn has stopped.
    enum class Pend : u8 { None, Stop, Fault, Return, Reset, Event };
    Pend pend = Pend::None;
    Stop stop = Stop::Limit;
    bool afterAccess = false; // the instruction at PC has done its access: go on after it
    std::string why;
    u32 faultCfsr = 0; // 0: a bkpt, a debug event
    u32 faultAddr = 0;
    bool svc = false;
    u8 bkpt = 0;
    std::string error;

    // Waiting loops.
    struct Pass {
        bool valid = false;
        u32 pc = 0, key = 0, value = 0;
        u32 regs[kSpinRegCount] = {};
        // life, not executed: a loop may straddle two runs, and each run
        // counts its own instructions from 0.
        u64 clock = 0, life = 0, effects = 0, wdgExpires = 0;
        bool sramKept = false;
        std::vector<u8> sram;
    };
    Pass passes[4];
    u32 nextPass = 0;
    u64 effects = 0; // stores and reads with an effect the loop check cannot see

    std::vector<bool> translated; // flash pages the core has run code from
    bool keeping = false;         // a handled flash store: its bytes as the controller left them
    u32 keepAt = 0;
    u8 kept[2] = {};

    u32 goAddr = 0;

    explicit State(u32 flashSize) : ctl(flashSize) {}

    void resetSystem(ResetCause cause);
    bool events(Result &r);
    bool runLoader(Result &r);
    Result go(u64 lim, bool dev, u64 dl);

    u32 reg(int r) const
    {
        u32 v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }

    void setReg(int r, u32 v)
    {
        check(uc_reg_write(uc, r, &v), "write register");
    }

    bool primask() const
    {
        return (reg(UC_ARM_REG_PRIMASK) & 1) != 0;
    }

    u32 flashTop() const
    {
        return kFlashBase + ctl.size();
    }

    bool inFlash(u32 pc) const
    {
        return pc - kFlashBase < ctl.size();
    }

    // Ends the run: Unicorn stops before the next instruction.
    void halt(Pend p, Stop s = Stop::Limit)
    {
        if (pend == Pend::None) {
            pend = p;
            stop = s;
        }
        uc_emu_stop(uc);
    }

    void haltAfterAccess(Pend p, Stop s = Stop::Limit)
    {
        if (pend == Pend::None) {
            afterAccess = true;
        }
        halt(p, s);
    }

    // A bus error of a device access: HardFault (imprecise, as the write
    // buffer makes it on the chip), taken once the access is done.
    void busError(const std::string &text)
    {
        if (pend == Pend::None) {
            why = text;
            faultCfsr = scs::kCfsrImpreciserr;
        }
        haltAfterAccess(Pend::Fault);
    }

    void modelStop(const std::string &text)
    {
        if (pend == Pend::None) {
            error = text;
        }
        haltAfterAccess(Pend::Stop, Stop::Fault);
    }

    // The clock at which the code hook must look next.
    void updateEventAt()
    {
        u64 at = std::min({deadline, wdg.expiresAt(), scs.tickInterruptAt()});
        if (scs.tickPending()) {
            at = clock; // look at every instruction until it can be taken
        }
        eventAt = at;
    }

    void updateWindow(u32 pc)
    {
        region = regionOf(pc);
        if (!device) {
            winLo = kFlashBase;
            winSpan = stubEnd - kFlashBase;
            if (pc - winLo >= winSpan) {
                winSpan = 0;
            }
        } else if (region == Region::Flash) {
            winLo = kFlashBase;
            winSpan = ctl.size();
        } else if (region == Region::Sram) {
            winLo = kSramBase;
            winSpan = kSramSize;
        } else {
            winLo = pc;
            winSpan = 0;
        }
    }

    // ---- waiting loops

    // The devices a loop may read, and the cycle each was read last.
    enum Device : u8 { kDevFpec, kDevIwdg, kDevUsart, kDevRcc, kDevScs, kDevices };
    u64 readAt[kDevices] = {};

    bool readSince(Device d, u64 since) const
    {
        return readAt[d] >= since;
    }

    // Earliest cycle after `since` at which something changes for a loop that
    // has read since then the devices it read, the end of the slice aside:
    // what it reads, an exception or reset that comes unread, or a frame
    // that reaches the host. A change at or before the clock means the loop
    // may not be skipped at all: its next read differs.
    u64 nextChange(u64 since, bool wdgReloaded)
    {
        usart.advance(clock);
        flashBusyUntil = ctl.busyUntil(clock);
        u64 at = std::min(scs.tickInterruptAt(), usart.nextSent());
        if (!wdgReloaded) {
            at = std::min(at, wdg.expiresAt());
        }
        if (readSince(kDevUsart, since)) {
            at = std::min(
                {at, usart.nextChange(), usart.lastChange() > since ? usart.lastChange() : kNever});
        }
        if (readSince(kDevScs, since)) {
            at = std::min(at, scs.timerChangesAt(since));
        }
        if (readSince(kDevIwdg, since)) {
            at = std::min(at, wdg.statusChangesAt(since));
        }
        if (readSince(kDevFpec, since) && !ctl.ops().empty() && ctl.ops().back().end > since) {
            at = std::min(at, ctl.ops().back().end);
        }
        return at;
    }

    // The core passes a checkpoint: a device access (key, value) or a branch
    // to itself at pc. Two passes alike in everything mean a loop that
    // repeats until a device changes: the passes up to then are skipped.
    void checkpoint(u32 pc, u32 key, u32 value, bool access = true)
    {
        u32 regs[kSpinRegCount];
        void *ptrs[kSpinRegCount];
        for (int i = 0; i < kSpinRegCount; ++i) {
            ptrs[i] = &regs[i];
        }
        uc_reg_read_batch(uc, const_cast<int *>(kSpinRegs), ptrs, kSpinRegCount);
        Pass *same = nullptr;
        for (Pass &p : passes) {
            if (p.valid && p.pc == pc && p.key == key) {
                same = &p;
            }
        }
        const bool alike = same != nullptr && same->value == value && same->effects == effects &&
                           std::equal(regs, regs + kSpinRegCount, same->regs) &&
                           clock > same->clock;
        // SRAM is kept only once the core has come round alike: a loop with a
        // counter never gets that far.
        if (alike && same->sramKept && same->sram == sram) {
            skipPasses(*same, access);
            return;
        }
        Pass &p = same != nullptr ? *same : passes[nextPass++ % 4];
        p.valid = true;
        p.pc = pc;
        p.key = key;
        p.value = value;
        std::copy(regs, regs + kSpinRegCount, p.regs);
        p.clock = clock;
        p.life = life;
        p.effects = effects;
        p.wdgExpires = wdg.expiresAt();
        p.sramKept = alike;
        if (alike) {
            p.sram = sram;
        }
    }

    // Passes alike in everything since p: the core waits in a loop. The
    // passes up to the next change are skipped; with none to come (and no
    // host whose bytes the loop could be waiting for) the core is idle.
    void skipPasses(Pass &p, bool access)
    {
        const u64 period = clock - p.clock;
        const u64 insns = life - p.life;
        const bool reloads = wdg.expiresAt() != p.wdgExpires;
        const u64 change = nextChange(p.clock, reloads);
        const bool hostMatters = usart.host() != nullptr && readSince(kDevUsart, p.clock);
        if (change == kNever && !hostMatters) {
            why = "it waits in a loop at " + Hex8(pc()) + " that nothing can end";
            if (access) {
                haltAfterAccess(Pend::Stop, Stop::Idle);
            } else {
                halt(Pend::Stop, Stop::Idle);
            }
            return;
        }
        const u64 until = std::min(change, deadline);
        u64 n = until != kNever && until > clock ? (until - clock) / period : 0;
        n = n > 0 ? n - 1 : 0; // the last pass runs, and sees the change
        if (limit != kNoLimit && insns != 0) {
            n = std::min(n, (limit - std::min(limit, executed)) / insns);
        }
        clock += n * period;
        executed += n * insns;
        life += n * insns;
        if (reloads) {
            wdg.postpone(n * period);
        }
        p.clock = clock;
        p.life = life;
        p.wdgExpires = wdg.expiresAt();
    }

    u32 pc() const
    {
        return reg(UC_ARM_REG_PC) & ~1u;
    }

    // ---- hooks

    __attribute__((no_sanitize("address", "undefined"))) static void
    onCode(uc_engine *, u64 address, u32, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 pc = static_cast<u32>(address);
        if (s.keeping) {
            s.keep();
        }
        if (s.first) {
            s.first = false;
        } else if (pc - s.winLo >= s.winSpan || pc == s.resetEntry || pc == s.breakpoint ||
                   pc == s.lastPc || s.executed >= s.limit || s.clock >= s.eventAt) {
            if (s.look(pc)) {
                return;
            }
        }
        if (s.flashBusyUntil > s.clock && pc - kFlashBase < s.ctl.size()) {
            s.stallFetch();
        }
        s.lastPc = pc;
        ++s.clock;
        ++s.executed;
        ++s.life;
    }

    // The instruction at pc needs a look before it runs; true when the run
    // stops before it.
    bool look(u32 pc)
    {
        if (pc - winLo >= winSpan) {
            if (!device && (pc < kFlashBase || pc >= stubEnd)) {
                halt(Pend::Stop, Stop::LeftStub);
                return true;
            }
            const Region r = regionOf(pc);
            if (r != region && observer != nullptr) {
                observer->crossed(r, pc, reg(UC_ARM_REG_SP), primask());
            }
            updateWindow(pc);
        }
        if (pc == resetEntry) {
            halt(Pend::Stop, Stop::Reentered);
            return true;
        }
        if (pc == breakpoint) {
            halt(Pend::Stop, Stop::Breakpoint);
            return true;
        }
        if (executed >= limit) {
            halt(Pend::Stop, Stop::Limit);
            return true;
        }
        if (clock >= eventAt) {
            halt(Pend::Event);
            return true;
        }
        if (pc == lastPc) {
            u16 hw = 0;
            uc_mem_read(uc, pc, &hw, 2);
            if (hw == 0xE7FE) { // b . : a branch to itself
                checkpoint(pc, 0xB0B0, 0, false);
                return pend != Pend::None;
            }
        }
        return false;
    }

    // A fetch from flash while an operation runs waits for its end.
    void stallFetch()
    {
        if (flashBusyUntil == kNever) {
            why = "it fetches from flash while an operation that never ends runs: the bus "
                  "stalls for good";
            lockPc = pc();
            halt(Pend::Stop, Stop::Idle);
            return;
        }
        clock = flashBusyUntil;
        flashBusyUntil = ctl.busyUntil(clock);
    }

    static void onStore(uc_engine *, uc_mem_type, u64 address, int size, int64_t value, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 addr = static_cast<u32>(address);
        if (s.stores != nullptr) {
            s.stores->stored({addr, static_cast<u32>(size), static_cast<u32>(value), s.primask()});
        }
        if (s.watchAddr != 0 && addr == s.watchAddr && size == 4 &&
            static_cast<u32>(value) == s.watchValue) {
            s.haltAfterAccess(Pend::Stop, Stop::Watch);
        }
    }

    // Every store into flash: the controller programs it or calls it a bus
    // fault. Unicorn may still write the store's own value into the mapped
    // flash once the hook has handled it, so the controller's bytes are put
    // back before the next instruction (keep). A store that ends the run
    // fails instead, which leaves flash as the controller made it.
    static bool onFlashWrite(uc_engine *, uc_mem_type, u64 address, int size, int64_t value,
                             void *user)
    {
        State &s = *static_cast<State *>(user);
        ++s.effects;
        if (s.flashBusyUntil > s.clock) {
            if (s.flashBusyUntil == kNever) {
                s.why = "it writes to flash while an operation that never ends runs: the bus "
                        "stalls for good";
                s.halt(Pend::Stop, Stop::Idle);
                return false;
            }
            s.clock = s.flashBusyUntil; // the bus stalls the store
        }
        s.ctl.writeFlash(static_cast<u32>(address), static_cast<u32>(size), static_cast<u32>(value),
                         s.clock);
        s.flashBusyUntil = s.ctl.busyUntil(s.clock);
        if (!s.ctl.fault().empty()) {
            const std::string f = s.ctl.fault();
            s.ctl.clearFault();
            if (f.rfind("bus fault", 0) == 0) {
                // Imprecise, as the write buffer makes it: taken after the store.
                s.why = f;
                s.faultCfsr = scs::kCfsrImpreciserr;
                s.afterAccess = true;
                s.halt(Pend::Fault);
            } else {
                s.error = f;
                s.halt(Pend::Stop, Stop::Fault);
            }
            return false;
        }
        if (s.ctl.cut()) {
            s.off = true;
            s.halt(Pend::Stop, Stop::PowerCut);
            return false;
        }
        s.keepAt = static_cast<u32>(address) - kFlashBase;
        s.kept[0] = s.ctl.cells()[s.keepAt];
        s.kept[1] = s.ctl.cells()[s.keepAt + 1];
        s.keeping = true;
        return true;
    }

    // The controller's bytes of the last store back in place.
    void keep()
    {
        keeping = false;
        ctl.cellsData()[keepAt] = kept[0];
        ctl.cellsData()[keepAt + 1] = kept[1];
    }

    // After a flash controller access: a bus error, a model stop or a cut.
    void afterFlashAccess()
    {
        flashBusyUntil = ctl.busyUntil(clock);
        if (!ctl.fault().empty()) {
            const std::string f = ctl.fault();
            ctl.clearFault();
            if (f.rfind("bus fault", 0) == 0) {
                busError(f);
            } else {
                modelStop(f);
            }
        } else if (ctl.cut()) {
            off = true;
            haltAfterAccess(Pend::Stop, Stop::PowerCut);
        }
    }

    static u64 onFpecRead(uc_engine *, u64 offset, unsigned size, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 v = s.ctl.readRegister(static_cast<u32>(offset), size, s.clock);
        s.readAt[kDevFpec] = s.clock;
        s.afterFlashAccess();
        s.checkpoint(s.pc(), fpec::kBase + static_cast<u32>(offset), v);
        return v;
    }

    static void onFpecWrite(uc_engine *, u64 offset, unsigned size, u64 value, void *user)
    {
        State &s = *static_cast<State *>(user);
        ++s.effects;
        s.ctl.writeRegister(static_cast<u32>(offset), size, static_cast<u32>(value), s.clock);
        s.afterFlashAccess();
    }

    static u64 onIwdgRead(uc_engine *, u64 offset, unsigned, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 v = s.wdg.read(static_cast<u32>(offset), s.clock);
        s.readAt[kDevIwdg] = s.clock;
        s.checkpoint(s.pc(), iwdg::kBase + static_cast<u32>(offset), v);
        return v;
    }

    static void onIwdgWrite(uc_engine *, u64 offset, unsigned, u64 value, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 off = static_cast<u32>(offset);
        const u32 v = static_cast<u32>(value);
        s.wdg.write(off, v, s.clock);
        s.updateEventAt();
        if (off == iwdg::kKr && (v & 0xFFFF) == iwdg::kKeyReload) {
            s.checkpoint(s.pc(), iwdg::kBase + off, v); // a reload repeats harmlessly
        } else {
            ++s.effects;
        }
    }

    static u64 onUsartRead(uc_engine *, u64 offset, unsigned, void *user)
    {
        State &s = *static_cast<State *>(user);
        if (!s.rcc.usart1Clocked()) {
            return 0; // no clock: the registers read 0
        }
        const u32 off = static_cast<u32>(offset);
        const u32 v = s.usart.read(off, s.clock);
        s.readAt[kDevUsart] = s.clock;
        if (off == usart::kDr) {
            ++s.effects;
        } else {
            s.checkpoint(s.pc(), usart::kBase + off, v);
        }
        return v;
    }

    static void onUsartWrite(uc_engine *, u64 offset, unsigned, u64 value, void *user)
    {
        State &s = *static_cast<State *>(user);
        ++s.effects;
        if (s.rcc.usart1Clocked()) {
            s.usart.write(static_cast<u32>(offset), static_cast<u32>(value), s.clock);
        }
    }

    static u64 onRccRead(uc_engine *, u64 offset, unsigned, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 v = s.rcc.read(static_cast<u32>(offset));
        s.readAt[kDevRcc] = s.clock;
        s.checkpoint(s.pc(), rcc::kBase + static_cast<u32>(offset), v);
        return v;
    }

    static void onRccWrite(uc_engine *, u64 offset, unsigned, u64 value, void *user)
    {
        State &s = *static_cast<State *>(user);
        ++s.effects;
        s.rcc.write(static_cast<u32>(offset), static_cast<u32>(value));
        if (!s.rcc.fault().empty()) {
            s.modelStop(s.rcc.fault());
            s.rcc.clearFault();
        }
    }

    static u64 onGpioRead(uc_engine *, u64 offset, unsigned size, void *user)
    {
        State &s = *static_cast<State *>(user);
        u32 v = 0;
        std::memcpy(&v, s.gpio.data() + offset, size);
        return v;
    }

    static void onGpioWrite(uc_engine *, u64 offset, unsigned size, u64 value, void *user)
    {
        State &s = *static_cast<State *>(user);
        ++s.effects;
        const u32 v = static_cast<u32>(value);
        std::memcpy(s.gpio.data() + offset, &v, size);
    }

    static u64 onScsRead(uc_engine *, u64 offset, unsigned size, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 v = s.scs.read(static_cast<u32>(offset), size, s.clock);
        s.readAt[kDevScs] = s.clock;
        s.checkpoint(s.pc(), scs::kBase + static_cast<u32>(offset), v);
        return v;
    }

    static void onScsWrite(uc_engine *, u64 offset, unsigned size, u64 value, void *user)
    {
        State &s = *static_cast<State *>(user);
        ++s.effects;
        const u32 off = static_cast<u32>(offset);
        if (s.stores != nullptr) {
            s.stores->stored({scs::kBase + off, size, static_cast<u32>(value), s.primask()});
        }
        s.scs.write(off, size, static_cast<u32>(value), s.clock);
        s.updateEventAt();
        if (!s.scs.fault().empty()) {
            s.modelStop(s.scs.fault());
            s.scs.clearFault();
        } else if (s.scs.takeResetRequest()) {
            s.haltAfterAccess(Pend::Reset);
        }
    }

    static void onInterrupt(uc_engine *, u32 intno, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 pc = s.pc();
        if (intno == kExcpBkpt) {
            uc_mem_read(s.uc, pc, &s.bkpt, 1);
            if (s.scs.debugger()) {
                s.halt(Pend::Stop, Stop::Halted);
            } else {
                s.why = fmt("bkpt 0x%02X at %s without a debugger", s.bkpt, Hex8(pc).c_str());
                s.faultCfsr = 0;
                s.halt(Pend::Fault);
            }
            return;
        }
        if ((intno == kExcpPrefetch || intno == kExcpExit) && pc >= 0xFFFFFFF0u && s.ipsr != 0) {
            s.halt(Pend::Return);
            return;
        }
        if (intno == kExcpSwi) {
            s.svc = true;
            s.halt(Pend::Fault);
            return;
        }
        s.faultCfsr = intno == kExcpPrefetch ? scs::kCfsrIaccviol : scs::kCfsrPreciserr;
        s.why = intno == kExcpPrefetch
                    ? "instruction fetch from " + Hex8(pc) + ", which is execute-never"
                : intno == kExcpDataAbort ? "data abort at " + Hex8(pc)
                                          : fmt("exception %u at %s", intno, Hex8(pc).c_str());
        s.halt(Pend::Fault);
    }

    static bool onUnmapped(uc_engine *, uc_mem_type type, u64 address, int size, int64_t,
                           void *user)
    {
        State &s = *static_cast<State *>(user);
        const char *what = type == UC_MEM_FETCH_UNMAPPED  ? "instruction fetch from"
                           : type == UC_MEM_READ_UNMAPPED ? "read of"
                                                          : "write to";
        s.why = fmt("bus fault: %s unmapped %s (%d bytes)", what,
                    Hex8(static_cast<u32>(address)).c_str(), size);
        s.faultCfsr = type == UC_MEM_FETCH_UNMAPPED  ? scs::kCfsrIbuserr
                      : type == UC_MEM_READ_UNMAPPED ? scs::kCfsrPreciserr | scs::kCfsrBfarvalid
                                                     : scs::kCfsrImpreciserr;
        s.faultAddr = static_cast<u32>(address);
        s.pend = Pend::Fault;
        return false;
    }

    // The changed bytes are the mapped flash already; only code translated
    // from them is stale.
    static void onFlashChange(void *user, u32 addr, u32 len)
    {
        State &s = *static_cast<State *>(user);
        for (u32 p = (addr - kFlashBase) / kFlashPage;
             p <= (addr + len - 1 - kFlashBase) / kFlashPage; ++p) {
            if (s.translated[p]) {
                s.translated[p] = false;
                const u32 page = kFlashBase + p * kFlashPage;
                check(uc_ctl_remove_cache(s.uc, page, page + kFlashPage), "flush translations");
            }
        }
    }

    static void onBlock(uc_engine *, u64 address, u32, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 pc = static_cast<u32>(address);
        if (pc - kFlashBase < s.ctl.size()) {
            s.translated[(pc - kFlashBase) / kFlashPage] = true;
        }
    }

    // ---- the loader's port

    FlashController &flash() override
    {
        return ctl;
    }
    u64 now() override
    {
        return clock;
    }
    void waitUntil(u64 cycle) override
    {
        clock = std::max(clock, cycle);
    }
    bool readMemory(u32 addr, u8 *to, u32 n) override
    {
        const bool ok = (addr - kFlashBase < ctl.size() && n <= flashTop() - addr) ||
                        (addr - kSramBase < kSramSize && n <= kSramBase + kSramSize - addr) ||
                        (addr - kSysPage < 0x810 && n <= kSysPage + 0x810 - addr);
        return ok && uc_mem_read(uc, addr, to, n) == UC_ERR_OK;
    }
    void writeSram(u32 addr, const u8 *from, u32 n) override
    {
        std::copy(from, from + n, sram.begin() + (addr - kSramBase));
    }

    // ---- exceptions

    u32 readVector(u32 n, bool &ok)
    {
        u32 at = scs.vtor() + 4 * n;
        // Address 0 aliases the memory BOOT0 boots from.
        if (at < ctl.size()) {
            if (boot0) {
                ok = false;
                return 0;
            }
            at += kFlashBase;
        }
        u32 v = 0;
        ok = uc_mem_read(uc, at, &v, 4) == UC_ERR_OK;
        return v;
    }

    void lockUp(u32 at, const std::string &text)
    {
        locked = true;
        lockPc = at;
        lockWhy = text;
        if (observer != nullptr) {
            observer->lockedUp(at, text);
        }
    }

    // Takes exception n at the instruction boundary before returnPc.
    // Returns false when the core locks up instead (or a model stop).
    bool enter(u32 n, u32 returnPc, u32 at, const std::string &text)
    {
        if (n == kExcHardFault && (ipsr == kExcHardFault || ipsr == kExcNmi)) {
            lockUp(at, text + ", in the HardFault handler");
            return false;
        }
        bool ok = false;
        const u32 handler = readVector(n, ok);
        if (!ok) {
            if (boot0 && scs.vtor() < ctl.size()) {
                error = "an exception with VTOR 0 while BOOT0 is high: the vector table of the "
                        "system memory is not modelled";
                return false;
            }
            lockUp(at, text + "; the vector table at " + Hex8(scs.vtor()) + " cannot be read");
            return false;
        }
        const u32 control = reg(UC_ARM_REG_CONTROL);
        const bool psp = ipsr == 0 && (control & 2u) != 0;
        u32 sp = psp ? reg(UC_ARM_REG_PSP) : reg(UC_ARM_REG_MSP);
        u32 xpsr = (reg(UC_ARM_REG_XPSR) & 0xF8000000u) | 1u << 24 | ipsr;
        if (scs.stackAlign() && (sp & 4u) != 0) {
            sp -= 4;
            xpsr |= 1u << 9;
        }
        sp -= 32;
        const u32 frame[8] = {
            reg(UC_ARM_REG_R0),  reg(UC_ARM_REG_R1), reg(UC_ARM_REG_R2), reg(UC_ARM_REG_R3),
            reg(UC_ARM_REG_R12), reg(UC_ARM_REG_LR), returnPc,           xpsr};
        if (sp - kSramBase > kSramSize - 32 || uc_mem_write(uc, sp, frame, sizeof frame) != 0) {
            scs.recordFault(scs::kCfsrStkerr, scs::kHfsrForced, 0, 0);
        }
        if (psp) {
            setReg(UC_ARM_REG_PSP, sp);
            setReg(UC_ARM_REG_CONTROL, control & ~2u);
        } else {
            setReg(UC_ARM_REG_MSP, sp);
        }
        setReg(UC_ARM_REG_SP, sp);
        setReg(UC_ARM_REG_LR, ipsr != 0 ? 0xFFFFFFF1u : psp ? 0xFFFFFFFDu : 0xFFFFFFF9u);
        ipsr = n;
        setReg(UC_ARM_REG_IPSR, n);
        clock += kEntryCycles;
        if (observer != nullptr) {
            observer->exception({n, at, handler & ~1u, scs.vtor(), text});
        }
        if ((handler & 1u) == 0) {
            lockUp(handler,
                   text + "; the handler's address " + Hex8(handler) + " lacks the Thumb bit");
            return false;
        }
        setReg(UC_ARM_REG_PC, handler);
        return true;
    }

    // A branch to an EXC_RETURN value in a handler: unstacks the frame.
    bool exceptionReturn(u32 excReturn)
    {
        if (excReturn != 0xFFFFFFF1u && excReturn != 0xFFFFFFF9u && excReturn != 0xFFFFFFFDu) {
            return fault(scs::kCfsrInvpc, false, 0, pc(),
                         "exception return to " + Hex8(excReturn) + ", no EXC_RETURN value", pc());
        }
        const bool psp = excReturn == 0xFFFFFFFDu;
        u32 sp = psp ? reg(UC_ARM_REG_PSP) : reg(UC_ARM_REG_MSP);
        u32 frame[8] = {};
        uc_mem_read(uc, sp, frame, sizeof frame);
        sp += 32 + ((frame[7] & (1u << 9)) != 0 ? 4 : 0);
        const int regs[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1,  UC_ARM_REG_R2,
                             UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
        for (int i = 0; i < 6; ++i) {
            setReg(regs[i], frame[i]);
        }
        ipsr = excReturn == 0xFFFFFFF1u ? frame[7] & 0x1FFu : 0;
        setReg(UC_ARM_REG_IPSR, ipsr);
        setReg(UC_ARM_REG_APSR, frame[7] & 0xF8000000u);
        if (psp) {
            setReg(UC_ARM_REG_PSP, sp);
            setReg(UC_ARM_REG_CONTROL, reg(UC_ARM_REG_CONTROL) | 2u);
        } else {
            setReg(UC_ARM_REG_MSP, sp);
        }
        setReg(UC_ARM_REG_SP, sp);
        setReg(UC_ARM_REG_PC, frame[6] | 1u);
        clock += kEntryCycles;
        return true;
    }

    // A fault of the instruction at pcAt: HardFault (every configurable
    // fault escalates, none being enabled; a bkpt without a debugger is a
    // debug event that does the same), or a halt with a debugger.
    bool fault(u32 cfsr, bool debugEvent, u32 addr, u32 pcAt, const std::string &text, u32 returnPc)
    {
        if (scs.debugger()) {
            error = text;
            return false;
        }
        scs.recordFault(cfsr, debugEvent ? scs::kHfsrDebugevt : scs::kHfsrForced,
                        debugEvent ? scs::kDfsrBkpt : 0, addr);
        return enter(kExcHardFault, returnPc, pcAt, text + ": HardFault");
    }

    // ---- the loader

    void drainLoader()
    {
        std::deque<u8> &out = loader.output();
        while (!out.empty()) {
            clock = std::max(clock, usart.txFreeAt(clock));
            usart.write(usart::kDr, out.front(), clock);
            out.pop_front();
        }
    }

    void reportLoader()
    {
        for (const LoaderCommand &c : loader.takeCommands()) {
            if (observer != nullptr) {
                observer->loaderCommand(c);
            }
        }
    }

    // Sets USART1 up as the loader does: its clock, the host's baud rate
    // (what autobauding on 0x7F finds), 8 data bits and even parity.
    void loaderUsart()
    {
        const u32 baud =
            usart.host() != nullptr && usart.host()->baud() != 0 ? usart.host()->baud() : 115200;
        rcc.write(rcc::kApb2enr, rcc.read(rcc::kApb2enr) | rcc::kApb2enrUsart1);
        usart.write(usart::kBrr, static_cast<u32>((kCoreHz + baud / 2) / baud), clock);
        usart.write(usart::kCr1,
                    usart::kCr1Ue | usart::kCr1M | (1u << 10) | usart::kCr1Te | usart::kCr1Re,
                    clock);
    }
};

Machine::Machine(u32 flashKiB)
{
    if (flashKiB == 0 || flashKiB > 1024) {
        throw std::invalid_argument("flash size must be 1 to 1024 KiB");
    }
    s_ = std::make_unique<State>(flashKiB * 1024);
    State &s = *s_;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &s.uc), "uc_open");
    check(uc_ctl_set_cpu_model(s.uc, UC_CPU_ARM_CORTEX_M3), "cpu model");
    // The core reads the controller's own flash bytes.
    check(uc_mem_map_ptr(s.uc, kFlashBase, s.ctl.size(), UC_PROT_READ | UC_PROT_EXEC,
                         s.ctl.cellsData()),
          "map flash");
    check(uc_mem_map_ptr(s.uc, kSysPage, kSysSize, UC_PROT_READ, s.sys.data()),
          "map system memory");
    check(uc_mem_map_ptr(s.uc, kSramBase, kSramSize, UC_PROT_ALL, s.sram.data()), "map sram");
    check(uc_mmio_map(s.uc, scs::kBase, scs::kSize, &State::onScsRead, &s, &State::onScsWrite, &s),
          "map system control space");
    check(uc_mmio_map(s.uc, fpec::kBase, fpec::kSize, &State::onFpecRead, &s, &State::onFpecWrite,
                      &s),
          "map flash controller");
    check(uc_mmio_map(s.uc, iwdg::kBase, iwdg::kSize, &State::onIwdgRead, &s, &State::onIwdgWrite,
                      &s),
          "map watchdog");
    check(uc_mmio_map(s.uc, usart::kBase, usart::kSize, &State::onUsartRead, &s,
                      &State::onUsartWrite, &s),
          "map usart1");
    check(uc_mmio_map(s.uc, rcc::kBase, rcc::kSize, &State::onRccRead, &s, &State::onRccWrite, &s),
          "map rcc");
    check(uc_mmio_map(s.uc, kGpioBase, kGpioSize, &State::onGpioRead, &s, &State::onGpioWrite, &s),
          "map gpio");
    s.translated.assign(s.ctl.size() / kFlashPage, false);
    s.ctl.setChangeHook(&State::onFlashChange, &s);

    const u16 fsize = static_cast<u16>(flashKiB);
    std::memcpy(s.sys.data() + (QLN_F_SIZE - kSysPage), &fsize, sizeof fsize);
    for (u32 i = 0; i < 12; ++i) { // the unique device ID
        s.sys[0x7E8 + i] = static_cast<u8>(0x30 + i);
    }
    eraseAboveStub();

    uc_hook h;
    check(uc_hook_add(s.uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&State::onCode), &s, 1, 0),
          "code hook");
    check(uc_hook_add(s.uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&State::onBlock), &s,
                      kFlashBase, kFlashBase + s.ctl.size() - 1),
          "block hook");
    check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_WRITE_PROT,
                      reinterpret_cast<void *>(&State::onFlashWrite), &s, kFlashBase,
                      kFlashBase + s.ctl.size() - 1),
          "flash hook");
    check(uc_hook_add(s.uc, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&State::onInterrupt), &s, 1,
                      0),
          "exception hook");
    check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(&State::onUnmapped),
                      &s, 1, 0),
          "unmapped hook");
}

Machine::~Machine()
{
    uc_close(s_->uc);
}

u32 Machine::flashTop() const
{
    return s_->flashTop();
}

void Machine::loadStub(const std::vector<u8> &bin)
{
    if (bin.size() < 8 || bin.size() > s_->ctl.size()) {
        throw std::invalid_argument("stub binary missing or too large");
    }
    write(kFlashBase, bin);
    s_->stubEnd = kFlashBase + static_cast<u32>(bin.size());
}

void Machine::loadTop(const std::vector<u8> &image)
{
    if (image.size() > flashTop() - s_->stubEnd) {
        throw std::invalid_argument("image does not fit above the stub");
    }
    write(flashTop() - static_cast<u32>(image.size()), image);
}

void Machine::eraseAboveStub()
{
    write(s_->stubEnd, std::vector<u8>(flashTop() - s_->stubEnd, 0xFF));
}

void Machine::write(u32 addr, const std::vector<u8> &bytes)
{
    if (regionOf(addr) == Region::Flash && addr < flashTop()) {
        s_->ctl.load(addr, bytes.data(), static_cast<u32>(bytes.size()));
        return;
    }
    check(uc_mem_write(s_->uc, addr, bytes.data(), bytes.size()), "uc_mem_write");
}

std::vector<u8> Machine::read(u32 addr, u32 len) const
{
    std::vector<u8> out(len);
    check(uc_mem_read(s_->uc, addr, out.data(), len), "uc_mem_read");
    return out;
}

u32 Machine::read32(u32 addr) const
{
    const std::vector<u8> b = read(addr, 4);
    return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
}

void Machine::fillSram(u8 value)
{
    std::fill(s_->sram.begin(), s_->sram.end(), value);
}

std::vector<u8> Machine::flash() const
{
    return s_->ctl.cells();
}

void Machine::setTiming(Timing t)
{
    s_->timing = t;
    s_->ctl.setTiming(t);
}

void Machine::setHardwareWatchdog(bool on)
{
    OptionBytes o = s_->ctl.nextOptions();
    o.user = on ? o.user & ~OptionBytes::kUserWdgSw : o.user | OptionBytes::kUserWdgSw;
    s_->ctl.setOptionBytes(o);
}

void Machine::setBoot0(bool high)
{
    s_->boot0 = high;
}

void Machine::attachDebugger(bool attached)
{
    s_->scs.setDebugger(attached);
}

void Machine::attachSerial(SerialHost *host)
{
    s_->usart.attach(host);
}

void Machine::breakAt(u32 addr)
{
    s_->breakpoint = addr & ~1u;
}

void Machine::watchWord(u32 addr, u32 value)
{
    State &s = *s_;
    if (s.watchHook != 0) {
        check(uc_hook_del(s.uc, s.watchHook), "watch hook");
        s.watchHook = 0;
    }
    s.watchAddr = addr;
    s.watchValue = value;
    if (addr != 0 && s.stores == nullptr) {
        check(uc_hook_add(s.uc, &s.watchHook, UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void *>(&State::onStore), &s, addr, addr + 3),
              "watch hook");
    }
}

void Machine::setStoreListener(StoreListener *l)
{
    State &s = *s_;
    s.stores = l;
    if (s.storeHook != 0) {
        check(uc_hook_del(s.uc, s.storeHook), "store hook");
        s.storeHook = 0;
    }
    if (l != nullptr) {
        check(uc_hook_add(s.uc, &s.storeHook, UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void *>(&State::onStore), &s, kSramBase,
                          kSramBase + kSramSize - 1),
              "store hook");
    }
    watchWord(s.watchAddr, s.watchValue);
}

void Machine::reload(const std::vector<u8> &flash)
{
    State &s = *s_;
    if (flash.size() != s.ctl.size()) {
        throw std::invalid_argument("reload takes the whole flash");
    }
    s.ctl.reset(s.clock);
    s.ctl.clearLog();
    s.ctl.load(kFlashBase, flash.data(), s.ctl.size());
    s.off = true;
    s.keeping = false;
}

void Machine::cutPower(u64 n, CutAt at)
{
    s_->ctl.planCut(n, at);
}

u64 Machine::instructionsRun() const
{
    return s_->life;
}

u64 Machine::timeRun() const
{
    return s_->lifeCycles + s_->clock;
}

u64 Machine::now() const
{
    return s_->clock;
}

FlashController &Machine::flashController()
{
    return s_->ctl;
}

const FlashController &Machine::flashController() const
{
    return s_->ctl;
}

void Machine::setObserver(Observer *o)
{
    s_->observer = o;
    s_->ctl.setListener(o);
}

// Core, devices and the system control block to their reset state; the core
// fetches its stack pointer and entry from the vector table at the start of
// flash, or the loader runs when BOOT0 is high. SRAM and flash keep their
// contents.
void Machine::State::resetSystem(ResetCause cause)
{
    State &s = *this;
    s.ctl.reset(s.clock);
    s.flashBusyUntil = 0;
    s.scs.reset(s.clock);
    s.rcc.reset(cause);
    s.wdg.reset(s.clock, s.ctl.options().hardwareWatchdog(), s.timing);
    s.usart.reset(s.clock);
    s.loader.reset();
    const std::vector<u8> ob = s.ctl.options().bytes();
    std::copy(ob.begin(), ob.end(), s.sys.begin() + (loader::kOptionBytes - kSysPage));
    s.ipsr = 0;
    s.locked = false;
    for (Pass &p : s.passes) {
        p.valid = false;
    }
    const u32 zero = 0;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        check(uc_reg_write(s.uc, r, &zero), "clear register");
    }
    s.setReg(UC_ARM_REG_LR, 0xFFFFFFFF);
    for (int r : {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
                  UC_ARM_REG_IPSR}) {
        check(uc_reg_write(s.uc, r, &zero), "reset special register");
    }
    // Code translated before the reset goes: the next program may differ.
    check(uc_ctl_remove_cache(s.uc, kFlashBase, s.flashTop()), "flush translations");
    check(uc_ctl_remove_cache(s.uc, kSramBase, kSramBase + kSramSize), "flush translations");
    s.translated.assign(s.translated.size(), false);
    s.resetFault.clear();
    s.inLoader = s.boot0;
    if (s.inLoader) {
        // The core runs the loader from system memory.
        s.resetEntry = 0;
        s.setReg(UC_ARM_REG_PC, kSysPage | 1u);
        s.loaderUsart();
        if (s.observer != nullptr) {
            s.observer->loaderStarted(cause);
        }
        return;
    }
    u32 sp = 0;
    u32 entry = 0;
    check(uc_mem_read(s.uc, kFlashBase, &sp, 4), "read vector table");
    check(uc_mem_read(s.uc, kFlashBase + 4, &entry, 4), "read vector table");
    s.setReg(UC_ARM_REG_MSP, sp);
    s.setReg(UC_ARM_REG_SP, sp);
    s.resetEntry = entry & ~1u;
    const Region r = regionOf(s.resetEntry);
    if ((entry & 1u) == 0) {
        s.resetFault = "reset vector " + Hex8(entry) + " lacks the Thumb bit: the core faults";
    } else if (r == Region::Other || (r == Region::Flash && entry >= s.flashTop())) {
        s.resetFault = "reset vector " + Hex8(entry) + " leads nowhere: no program starts";
    }
    s.setReg(UC_ARM_REG_PC, entry | 1u);
    if (s.observer != nullptr) {
        s.observer->started(cause, sp, entry);
    }
}

// The events whose time has come: a watchdog reset, SysTick, the end of the
// slice. True when the run stops (r says how).
bool Machine::State::events(Result &r)
{
    if (wdg.expiresAt() <= clock) {
        resetSystem(ResetCause::Watchdog);
        r.stop = Stop::SystemReset;
        r.cause = ResetCause::Watchdog;
        return true;
    }
    if (scs.tickInterruptAt() <= clock) {
        scs.tickRaised(clock);
    }
    if (scs.tickPending() && ipsr == 0 && !primask() && (reg(UC_ARM_REG_FAULTMASK) & 1) == 0) {
        const u32 basepri = reg(UC_ARM_REG_BASEPRI) & 0xF0u;
        if (basepri == 0 || scs.priority(kExcSystick) < basepri) {
            scs.setTickPending(false);
            const u32 at = pc();
            enter(kExcSystick, at, at, "SysTick");
        }
    }
    if (deadline <= clock) {
        r.stop = Stop::TimeUp;
        return true;
    }
    return false;
}

// The loader until it hands over to the core (true) or the run stops.
bool Machine::State::runLoader(Result &r)
{
    for (;;) {
        drainLoader();
        const bool go = loader.takeGo(goAddr);
        const bool again = !go && loader.takeReset();
        if (go || again) {
            while (usart.sending()) { // the last answer goes out first
                clock = std::max(clock, usart.nextChange());
                usart.advance(clock);
            }
        }
        if (again) {
            resetSystem(ResetCause::Software);
            r.stop = Stop::SystemReset;
            r.cause = ResetCause::Software;
            return false;
        }
        if (go) {
            // The loader puts its devices back to their reset state, then
            // starts the vector pair.
            usart.reset(clock);
            rcc.write(rcc::kApb2enr, rcc.read(rcc::kApb2enr) & ~rcc::kApb2enrUsart1);
            u32 sp = 0;
            u32 entry = 0;
            uc_mem_read(uc, goAddr, &sp, 4);
            uc_mem_read(uc, goAddr + 4, &entry, 4);
            setReg(UC_ARM_REG_MSP, sp);
            setReg(UC_ARM_REG_SP, sp);
            setReg(UC_ARM_REG_PC, entry);
            resetEntry = goAddr == kFlashBase ? entry & ~1u : 0;
            inLoader = false;
            if (observer != nullptr) {
                observer->loaderGo(goAddr, sp, entry);
            }
            return true;
        }
        if (wdg.running()) {
            wdg.write(iwdg::kKr, iwdg::kKeyReload, clock); // the loader keeps it from firing
        }
        if (!loader.synced()) {
            loaderUsart(); // the host may have set its rate since
        }
        const u64 next = usart.nextChange();
        if (next == kNever || next > deadline) {
            SerialHost *host = usart.host();
            if (host == nullptr || host->hungUp() || deadline == kNever) {
                r.stop = Stop::Idle;
                r.error = host == nullptr      ? "the system memory loader waits on USART1, and no "
                                                 "host is attached"
                          : deadline == kNever ? "the system memory loader waits on USART1"
                                               : "the system memory loader waits on USART1, "
                                                 "and the host has hung up";
                return false;
            }
            clock = std::max(clock, deadline);
            r.stop = Stop::TimeUp;
            return false;
        }
        clock = std::max(clock, next);
        usart.advance(clock);
        if ((usart.read(usart::kSr, clock) & usart::kSrRxne) != 0) {
            loader.onByte(static_cast<u8>(usart.read(usart::kDr, clock)), *this);
            reportLoader();
        }
    }
}

Result Machine::State::go(u64 lim, bool dev, u64 dl)
{
    Result r{};
    if (off) {
        r.stop = Stop::PowerCut;
        r.error = "the power is off";
        return r;
    }
    device = dev;
    first = true;
    executed = 0;
    limit = lim;
    deadline = dl;
    error.clear();
    bkpt = 0;
    lastPc = ~0u;
    if (!inLoader) {
        updateWindow(pc());
    }
    bool done = false;
    while (!done) {
        pend = Pend::None;
        afterAccess = false;
        why.clear();
        faultCfsr = 0;
        faultAddr = 0;
        svc = false;
        if (!resetFault.empty() && !inLoader) {
            lockUp(pc(), resetFault);
            resetFault.clear();
        }
        if (locked) {
            // Only a reset ends a lock-up.
            const u64 t = std::min(wdg.expiresAt(), deadline);
            if (t == kNever) {
                r.stop = Stop::LockUp;
                r.error = lockWhy;
                break;
            }
            clock = std::max(clock, t);
            done = events(r);
            continue;
        }
        if (inLoader) {
            if (!runLoader(r)) {
                break;
            }
            updateWindow(pc());
            lastPc = ~0u;
        }
        updateEventAt();
        if (clock >= eventAt) {
            done = events(r);
            updateEventAt();
            first = true;
            continue;
        }
        const uc_err err = uc_emu_start(uc, pc() | 1u, 0, 0, 0);
        if (keeping) {
            keep();
        }
        const u32 at = pc();
        if (pend == Pend::None && err != UC_ERR_OK) {
            if (err == UC_ERR_EXCEPTION || err == UC_ERR_INSN_INVALID) {
                const bool thumb = (reg(UC_ARM_REG_XPSR) & (1u << 24)) != 0;
                why = thumb ? "undefined instruction at " + Hex8(at)
                            : "branch to " + Hex8(at) + " without the Thumb bit (invalid state)";
                faultCfsr = thumb ? scs::kCfsrUndefinstr : scs::kCfsrInvstate;
                pend = Pend::Fault;
            } else {
                r.stop = Stop::Fault;
                r.error = uc_strerror(err);
                break;
            }
        }
        u32 next = at;
        if (afterAccess) {
            u16 hw = 0;
            uc_mem_read(uc, at, &hw, 2);
            next = at + thumbLength(hw);
            setReg(UC_ARM_REG_PC, next | 1u);
        }
        switch (pend) {
        case Pend::None:
            r.stop = Stop::Fault;
            r.error = "the core stopped for no reason";
            done = true;
            break;
        case Pend::Stop:
            r.stop = stop;
            r.error = error.empty() ? why : error;
            if (stop == Stop::Fault) {
                setReg(UC_ARM_REG_PC, at | 1u);
            }
            done = true;
            break;
        case Pend::Fault: {
            bool taken = false;
            if (svc) { // SVCall, unless it cannot preempt
                taken = ipsr == 0 && !primask()
                            ? enter(kExcSvcall, at, at, "svc")
                            : fault(0, false, 0, at, "svc where SVCall cannot run", at);
            } else {
                taken = fault(faultCfsr, faultCfsr == 0, faultAddr, at, why, next);
            }
            if (!taken && !locked) {
                r.stop = Stop::Fault;
                r.error = error.empty() ? why : error;
                setReg(UC_ARM_REG_PC, at | 1u);
                done = true;
            }
            lastPc = ~0u;
            break;
        }
        case Pend::Return:
            exceptionReturn(reg(UC_ARM_REG_PC) | 1u); // the branch cleared bit 0
            lastPc = ~0u;
            break;
        case Pend::Reset:
            resetSystem(ResetCause::Software);
            r.stop = Stop::SystemReset;
            r.cause = ResetCause::Software;
            done = true;
            break;
        case Pend::Event:
            done = events(r);
            first = true;
            break;
        }
    }
    usart.advance(clock); // frames that have ended by now reach the host
    r.pc = r.stop == Stop::LockUp ? lockPc : pc();
    r.sp = reg(UC_ARM_REG_SP);
    r.primask = primask();
    r.instructions = executed;
    r.bkpt = bkpt;
    r.cycles = clock;
    return r;
}

Result Machine::reset(u64 limit)
{
    s_->resetSystem(ResetCause::Software);
    return s_->go(limit, false, kNever);
}

Result Machine::resume(u64 limit)
{
    return s_->go(limit, false, kNever);
}

void Machine::switchOn()
{
    State &s = *s_;
    s.off = false;
    s.lifeCycles += s.clock;
    s.clock = 0;
    s.ctl.clearCut();
    fillSram(kPowerOnSram);
    s.resetSystem(ResetCause::PowerOn);
}

Result Machine::powerOn(u64 limit)
{
    switchOn();
    return s_->go(limit, true, kNever);
}

Result Machine::run(u64 limit)
{
    return s_->go(limit, true, kNever);
}

Result Machine::runFor(u64 cycles, u64 limit)
{
    s_->usart.pullFromHost(s_->clock);
    return s_->go(limit, true, cycles >= kNever - s_->clock ? kNever : s_->clock + cycles);
}

} // namespace qln::emu
