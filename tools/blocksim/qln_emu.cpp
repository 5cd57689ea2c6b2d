// Unicorn 2.0.1 as a Cortex-M3: opened in plain Thumb mode with the M3 model
// set first (the M-class mode flag selects a Cortex-M33). Flash is the flash
// controller model's own bytes, mapped read-only and executable: every store
// into it reaches the model through the write-protection hook, which either
// programs it or ends the run as a bus fault. The controller's registers are
// MMIO; the flash size register and the SCB are plain memory.
#include "qln_emu.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qln::emu
{

namespace
{

constexpr u32 kPage = 0x1000;
constexpr u32 kSigPage = 0x1FFFF000;
constexpr u32 kExcpBkpt = 7; // Unicorn's number of the bkpt exception

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }
}

std::string hex8(u32 v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(v));
    return b;
}

std::string exceptionName(u32 intno)
{
    switch (intno) {
    case 1:
        return "undefined instruction";
    case 2:
        return "svc";
    case 3:
        return "instruction fetch abort";
    case 4:
        return "data abort";
    case 8:
        return "exception return";
    case 17:
        return "coprocessor instruction";
    case 18:
        return "invalid state (Thumb bit clear)";
    case 22:
        return "unaligned access";
    default:
        return "exception " + std::to_string(intno);
    }
}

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
                                        "Fault",    "Halted",    "SystemReset", "PowerCut"};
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

struct Machine::State {
    uc_engine *uc = nullptr;
    FlashController ctl;
    u32 stubEnd = kFlashBase;
    u32 resetEntry = 0;
    std::string resetFault; // the core cannot start from the vector table
    u32 breakpoint = 0;
    bool device = false; // running the whole device, not watching the stub
    bool first = true;   // first instruction of a run: never a stop
    u64 executed = 0;    // in this run
    u64 clock = 0;       // instructions over the machine's life
    u64 limit = 0;
    Stop stop = Stop::Limit;
    std::string error;
    u32 faultPc = 0;
    u8 bkpt = 0;
    bool resetPending = false;
    bool off = false; // the power is cut
    bool logging = true;
    Region region = Region::Flash;
    std::vector<bool> translated; // flash pages the core has run code from
    uc_hook sramHook = 0;
    bool keeping = false; // a handled flash store: its bytes as the controller left them
    u32 keepAt = 0;
    u8 kept[2] = {};
    Observer *observer = nullptr;
    std::vector<Write> scb;
    std::vector<Write> sram;

    explicit State(u32 flashSize) : ctl(kFlashBase, flashSize) {}

    bool primask() const
    {
        u32 v = 0;
        uc_reg_read(uc, UC_ARM_REG_PRIMASK, &v);
        return (v & 1) != 0;
    }

    u32 reg(int r) const
    {
        u32 v = 0;
        uc_reg_read(uc, r, &v);
        return v;
    }

    void halt(Stop why)
    {
        stop = why;
        uc_emu_stop(uc);
    }

    void fault(std::string why)
    {
        if (error.empty()) {
            error = std::move(why);
            faultPc = reg(UC_ARM_REG_PC);
        }
        halt(Stop::Fault);
    }

    // A controller access may end the run: bus error, model stop, power cut.
    void afterAccess()
    {
        if (!ctl.fault().empty()) {
            fault(ctl.fault());
            ctl.clearFault();
        } else if (ctl.cut()) {
            off = true;
            halt(Stop::PowerCut);
        }
    }

    static void onCode(uc_engine *uc, u64 address, u32, void *user)
    {
        State &s = *static_cast<State *>(user);
        s.keep();
        const u32 pc = static_cast<u32>(address);
        const bool first = s.first;
        s.first = false;
        if (!first) {
            Stop stop = Stop::Limit;
            bool halt = true;
            if (!s.device && (pc < kFlashBase || pc >= s.stubEnd)) {
                stop = Stop::LeftStub;
            } else if (pc == s.resetEntry) {
                stop = Stop::Reentered;
            } else if (pc == s.breakpoint) {
                stop = Stop::Breakpoint;
            } else if (s.executed >= s.limit) {
                stop = Stop::Limit;
            } else {
                halt = false;
            }
            if (halt) {
                s.stop = stop;
                uc_emu_stop(uc);
                return;
            }
        }
        const Region r = regionOf(pc);
        if (r == Region::Flash && pc - kFlashBase < s.ctl.size()) {
            s.translated[(pc - kFlashBase) / kFlashPage] = true;
        }
        if (r != s.region) {
            s.region = r;
            if (s.observer != nullptr) {
                s.observer->crossed(r, pc, s.reg(UC_ARM_REG_SP), s.primask());
            }
        }
        ++s.executed;
        ++s.clock;
    }

    static void onWrite(uc_engine *, uc_mem_type, u64 address, int size, int64_t value, void *user)
    {
        State &s = *static_cast<State *>(user);
        const Write w{static_cast<u32>(address), static_cast<u32>(size), static_cast<u32>(value),
                      s.primask()};
        if (w.addr == kAircr && w.size == 4 && (w.value >> 16) == 0x05FA &&
            (w.value & (1u << 2)) != 0) { // VECTKEY and SYSRESETREQ
            s.resetPending = true;
            s.halt(Stop::SystemReset);
        }
        if (s.logging) {
            (w.addr >= kScbPage ? s.scb : s.sram).push_back(w);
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
        s.ctl.writeFlash(static_cast<u32>(address), static_cast<u32>(size), static_cast<u32>(value),
                         s.clock);
        if (!s.ctl.fault().empty()) {
            s.error = s.ctl.fault();
            s.faultPc = s.reg(UC_ARM_REG_PC);
            s.ctl.clearFault();
            return false;
        }
        if (s.ctl.cut()) {
            s.off = true;
            s.stop = Stop::PowerCut;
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
        if (keeping) {
            keeping = false;
            ctl.cellsData()[keepAt] = kept[0];
            ctl.cellsData()[keepAt + 1] = kept[1];
        }
    }

    static u64 onFpecRead(uc_engine *, u64 offset, unsigned size, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 v = s.ctl.readRegister(static_cast<u32>(offset), size, s.clock);
        s.afterAccess();
        return v;
    }

    static void onFpecWrite(uc_engine *, u64 offset, unsigned size, u64 value, void *user)
    {
        State &s = *static_cast<State *>(user);
        s.ctl.writeRegister(static_cast<u32>(offset), size, static_cast<u32>(value), s.clock);
        s.afterAccess();
    }

    static void onInterrupt(uc_engine *, u32 intno, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 pc = s.reg(UC_ARM_REG_PC);
        if (intno == kExcpBkpt) {
            u8 imm = 0;
            uc_mem_read(s.uc, pc & ~1u, &imm, 1);
            s.bkpt = imm;
            s.halt(Stop::Halted);
            return;
        }
        s.fault(exceptionName(intno) + " at " + hex8(pc & ~1u));
    }

    static bool onUnmapped(uc_engine *, uc_mem_type type, u64 address, int size, int64_t,
                           void *user)
    {
        State &s = *static_cast<State *>(user);
        const char *what = type == UC_MEM_FETCH_UNMAPPED  ? "instruction fetch from"
                           : type == UC_MEM_READ_UNMAPPED ? "read of"
                                                          : "write to";
        s.error = std::string("bus fault: ") + what + " unmapped " +
                  hex8(static_cast<u32>(address)) + " (" + std::to_string(size) + " bytes)";
        s.faultPc = s.reg(UC_ARM_REG_PC);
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
};

Machine::Machine(u32 flashKiB)
{
    if (flashKiB == 0 || flashKiB % 4 != 0) {
        throw std::invalid_argument("flash size must be a multiple of 4 KiB");
    }
    s_ = std::make_unique<State>(flashKiB * 1024);
    State &s = *s_;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &s.uc), "uc_open");
    check(uc_ctl_set_cpu_model(s.uc, UC_CPU_ARM_CORTEX_M3), "cpu model");
    // The core reads the controller's own flash bytes.
    check(uc_mem_map_ptr(s.uc, kFlashBase, s.ctl.size(), UC_PROT_READ | UC_PROT_EXEC,
                         s.ctl.cellsData()),
          "map flash");
    check(uc_mem_map(s.uc, kSigPage, kPage, UC_PROT_READ), "map signature");
    check(uc_mem_map(s.uc, kSramBase, kSramSize, UC_PROT_ALL), "map sram");
    check(uc_mem_map(s.uc, kScbPage, kPage, UC_PROT_READ | UC_PROT_WRITE), "map scb");
    check(uc_mmio_map(s.uc, fpec::kBase, fpec::kSize, &State::onFpecRead, &s, &State::onFpecWrite,
                      &s),
          "map flash controller");
    s.translated.assign(s.ctl.size() / kFlashPage, false);
    s.ctl.setChangeHook(&State::onFlashChange, &s);

    const u16 fsize = static_cast<u16>(flashKiB);
    check(uc_mem_write(s.uc, kFSize, &fsize, sizeof fsize), "write F_SIZE");
    eraseAboveStub();

    uc_hook h;
    check(uc_hook_add(s.uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&State::onCode), &s, 1, 0),
          "code hook");
    check(uc_hook_add(s.uc, &s.sramHook, UC_HOOK_MEM_WRITE,
                      reinterpret_cast<void *>(&State::onWrite), &s, kSramBase,
                      kSramBase + kSramSize - 1),
          "sram hook");
    check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&State::onWrite), &s,
                      kScbPage, kScbPage + kPage - 1),
          "scb hook");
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
    return kFlashBase + s_->ctl.size();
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
    write(kSramBase, std::vector<u8>(kSramSize, value));
}

std::vector<u8> Machine::flash() const
{
    return s_->ctl.cells();
}

void Machine::breakAt(u32 addr)
{
    s_->breakpoint = addr & ~1u;
}

void Machine::reload(const std::vector<u8> &flash)
{
    State &s = *s_;
    if (flash.size() != s.ctl.size()) {
        throw std::invalid_argument("reload takes the whole flash");
    }
    s.ctl.reset();
    s.ctl.clearLog();
    s.ctl.load(kFlashBase, flash.data(), s.ctl.size());
    s.off = true;
    s.keeping = false;
    s.resetPending = false;
    s.scb.clear();
    s.sram.clear();
}

void Machine::cutPower(u64 n, CutAt at)
{
    s_->ctl.planCut(n, at);
}

void Machine::setLogging(bool on)
{
    State &s = *s_;
    if (on == s.logging) {
        return;
    }
    s.logging = on;
    if (on) {
        check(uc_hook_add(s.uc, &s.sramHook, UC_HOOK_MEM_WRITE,
                          reinterpret_cast<void *>(&State::onWrite), &s, kSramBase,
                          kSramBase + kSramSize - 1),
              "sram hook");
    } else {
        check(uc_hook_del(s.uc, s.sramHook), "sram hook");
    }
}

u64 Machine::instructionsRun() const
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

// Core, system control block and flash controller to their reset state; the
// core fetches its stack pointer and entry from the vector table at the start
// of flash. SRAM and flash keep their contents.
void Machine::systemReset()
{
    State &s = *s_;
    s.ctl.reset();
    s.resetPending = false;
    s.scb.clear();
    s.sram.clear();
    check(uc_mem_write(s.uc, kScbPage, std::vector<u8>(kPage, 0).data(), kPage), "reset scb");
    const u32 zero = 0;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        check(uc_reg_write(s.uc, r, &zero), "clear register");
    }
    const u32 lr = 0xFFFFFFFF;
    check(uc_reg_write(s.uc, UC_ARM_REG_LR, &lr), "reset lr");
    for (int r :
         {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL}) {
        check(uc_reg_write(s.uc, r, &zero), "reset special register");
    }
    const u32 sp = read32(kFlashBase);
    check(uc_reg_write(s.uc, UC_ARM_REG_SP, &sp), "reset sp");
    const u32 entry = read32(kFlashBase + 4);
    s.resetEntry = entry & ~1u;
    s.region = regionOf(s.resetEntry);
    s.resetFault.clear();
    if ((entry & 1u) == 0) {
        s.resetFault = "reset vector " + hex8(entry) + " lacks the Thumb bit: the core faults";
    } else if (s.region == Region::Other || (s.region == Region::Flash && entry >= flashTop())) {
        s.resetFault = "reset vector " + hex8(entry) + " leads nowhere: no program starts";
    }
    const u32 pc = entry | 1u;
    check(uc_reg_write(s.uc, UC_ARM_REG_PC, &pc), "reset pc");
    // Code translated before the reset goes: the next program may differ, and
    // stores into pages that hold translated code take Unicorn's slow path.
    check(uc_ctl_remove_cache(s.uc, kFlashBase, flashTop()), "flush translations");
    check(uc_ctl_remove_cache(s.uc, kSramBase, kSramBase + kSramSize), "flush translations");
    s.translated.assign(s.translated.size(), false);
}

Result Machine::reset(u64 limit)
{
    systemReset();
    if (s_->observer != nullptr) {
        s_->observer->started(false, read32(kFlashBase), read32(kFlashBase + 4));
    }
    return go(read32(kFlashBase + 4), limit, false);
}

Result Machine::resume(u64 limit)
{
    u32 pc = 0;
    check(uc_reg_read(s_->uc, UC_ARM_REG_PC, &pc), "read pc");
    return go(pc | 1u, limit, false);
}

Result Machine::powerOn(u64 limit)
{
    State &s = *s_;
    s.off = false;
    s.ctl.clearCut();
    fillSram(kPowerOnSram);
    systemReset();
    if (s.observer != nullptr) {
        s.observer->started(true, read32(kFlashBase), read32(kFlashBase + 4));
    }
    return go(read32(kFlashBase + 4), limit, true);
}

Result Machine::run(u64 limit)
{
    u32 pc = 0;
    check(uc_reg_read(s_->uc, UC_ARM_REG_PC, &pc), "read pc");
    return go(pc | 1u, limit, true);
}

Result Machine::go(u32 pc, u64 limit, bool device)
{
    State &s = *s_;
    Result r{};
    if (s.off) {
        r.stop = Stop::PowerCut;
        r.error = "the power is off";
        return r;
    }
    s.device = device;
    s.first = true;
    s.executed = 0;
    s.limit = limit;
    s.stop = Stop::Limit;
    s.error.clear();
    s.bkpt = 0;
    uc_err err = UC_ERR_OK;
    if (!s.resetFault.empty()) {
        s.error = s.resetFault;
        s.faultPc = pc & ~1u;
    } else {
        err = uc_emu_start(s.uc, pc, 0, 0, 0);
        s.keep();
    }

    check(uc_reg_read(s.uc, UC_ARM_REG_PC, &r.pc), "read pc");
    r.pc &= ~1u;
    r.primask = s.primask();
    r.instructions = s.executed;
    if (s.resetPending) {
        systemReset();
        r.stop = Stop::SystemReset;
        r.pc = s.resetEntry;
        r.primask = false;
        if (s.observer != nullptr) {
            s.observer->started(false, read32(kFlashBase), read32(kFlashBase + 4));
        }
    } else if (s.off) {
        r.stop = Stop::PowerCut;
    } else if (!s.error.empty()) {
        r.stop = Stop::Fault;
        r.error = s.error;
        r.pc = s.faultPc & ~1u;
    } else if (err != UC_ERR_OK) {
        r.stop = Stop::Fault;
        r.error = uc_strerror(err);
    } else {
        r.stop = s.stop;
        r.bkpt = s.bkpt;
    }
    check(uc_reg_read(s.uc, UC_ARM_REG_SP, &r.sp), "read sp");
    return r;
}

const std::vector<Write> &Machine::scbWrites() const
{
    return s_->scb;
}

const std::vector<Write> &Machine::sramWrites() const
{
    return s_->sram;
}

std::vector<u8> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

u32 elfSymbol(const std::string &elfPath, const std::string &name)
{
    const std::vector<u8> f = readFile(elfPath);
    auto u16at = [&](size_t o) -> u32 { return o + 2 <= f.size() ? f[o] | f[o + 1] << 8 : 0; };
    auto u32at = [&](size_t o) -> u32 {
        return o + 4 <= f.size()
                   ? u32{f[o]} | u32{f[o + 1]} << 8 | u32{f[o + 2]} << 16 | u32{f[o + 3]} << 24
                   : 0;
    };
    if (f.size() < 52 || std::memcmp(f.data(),
                                     "\x7F"
                                     "ELF\x01\x01",
                                     6) != 0) {
        return 0;
    }
    const u32 shoff = u32at(0x20);
    const u32 shentsize = u16at(0x2E);
    const u32 shnum = u16at(0x30);
    for (u32 i = 0; i < shnum; ++i) {
        const size_t sh = shoff + size_t{i} * shentsize;
        if (u32at(sh + 4) != 2) { // SHT_SYMTAB
            continue;
        }
        const u32 symoff = u32at(sh + 16);
        const u32 symsize = u32at(sh + 20);
        const size_t strsh = shoff + size_t{u32at(sh + 24)} * shentsize;
        const u32 stroff = u32at(strsh + 16);
        const u32 strsize = u32at(strsh + 20);
        for (u32 o = 0; o + 16 <= symsize; o += 16) {
            const u32 n = u32at(symoff + o);
            if (n >= strsize || stroff + n >= f.size()) {
                continue;
            }
            const char *sym = reinterpret_cast<const char *>(f.data() + stroff + n);
            if (strnlen(sym, f.size() - stroff - n) == name.size() && name == sym) {
                return u32at(symoff + o + 4);
            }
        }
    }
    return 0;
}

} // namespace qln::emu
