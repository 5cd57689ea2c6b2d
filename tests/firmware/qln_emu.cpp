// Unicorn 2.0.1 as a Cortex-M3: opened in plain Thumb mode with the M3 model
// set first (the M-class mode flag selects a Cortex-M33). The flash size
// register and the SCB are plain memory here, mapped by this harness.
#include "qln_emu.h"

#include <unicorn/unicorn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qln::emu
{

namespace
{

// Emulates the stub's microcontroller with a Unicorn engine and records how a run ends. The
// constructor maps flash, the size register page, SRAM and the SCB page and installs hooks;
// loadStub and then loadTop fill the flash. reset and resume both go through run, which starts the
// engine and lets onCode decide before each instruction whether to halt. The hooks and run
// communicate through the shared State, from which run builds the Result. elfSymbol stands apart
// and looks up addresses in the stub's ELF file.
constexpr u32 kPage = 0x1000;
constexpr u32 kSigPage = 0x1FFFF000;

void check(uc_err err, const char *what)
{
    if (err != UC_ERR_OK) {
        // Errors in setting up or accessing the engine throw, whereas an error during emulation is
        // reported by run as Stop::Fault.
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }
}

} // namespace

// The hooks receive the address of this object as their user pointer, so it must stay in place for
// as long as the engine lives; Machine holds it through a unique_ptr.
struct Machine::State {
    uc_engine *uc = nullptr;
    u32 flashSize = 0;
    // First address past the stub. Until loadStub moves it, it equals the flash base, so the
    // constructor's erase covers the whole flash.
    u32 stubEnd = kFlashBase;
    u32 resetEntry = 0;
    u32 breakpoint = 0;
    bool first = true; // first instruction of a run: never a stop
    u64 executed = 0;
    u64 limit = 0;
    Stop stop = Stop::Limit;
    std::vector<Write> scb;
    std::vector<Write> sram;

    bool primask() const
    {
        u32 v = 0;
        uc_reg_read(uc, UC_ARM_REG_PRIMASK, &v);
        return (v & 1) != 0;
    }

    // Called before the instruction at address executes, so a halt leaves that instruction undone
    // and uncounted.
    static void onCode(uc_engine *uc, u64 address, u32, void *user)
    {
        State &s = *static_cast<State *>(user);
        const u32 pc = static_cast<u32>(address);
        // A run may begin on the very address that ended the last one, or on the reset entry.
        // Without this exemption it would halt again at once.
        const bool first = s.first;
        s.first = false;
        if (!first) {
            Stop stop = Stop::Limit;
            bool halt = true;
            // The order sets the priority: a breakpoint outside the stub is reported as LeftStub,
            // and one on the reset entry as Reentered.
            if (pc < kFlashBase || pc >= s.stubEnd) {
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
        // With a limit of 5, five instructions run and the sixth call halts. A limit of 0 still
        // lets one run, since the first is exempt.
        ++s.executed;
    }

    static void onWrite(uc_engine *, uc_mem_type, u64 address, int size, int64_t value, void *user)
    {
        State &s = *static_cast<State *>(user);
        // PRIMASK is sampled at the moment of the store, which lets the tests tell the stores
        // before masking from those after it.
        const Write w{static_cast<u32>(address), static_cast<u32>(size), static_cast<u32>(value),
                      s.primask()};
        (w.addr >= kScbPage ? s.scb : s.sram).push_back(w);
    }
};

Machine::Machine(u32 flashKiB) : s_(std::make_unique<State>())
{
    // Unicorn maps memory in units of 4 KiB, so 6 KiB, for instance, is refused here.
    if (flashKiB == 0 || flashKiB % 4 != 0) {
        throw std::invalid_argument("flash size must be a multiple of 4 KiB");
    }
    State &s = *s_;
    s.flashSize = flashKiB * 1024;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &s.uc), "uc_open");
    // Has to come before the mappings and register accesses, which initialise the engine with
    // whatever model is set by then.
    check(uc_ctl_set_cpu_model(s.uc, UC_CPU_ARM_CORTEX_M3), "cpu model");
    // Not writable for emulated code: a store by the stub into flash ends the run as a fault. The
    // harness can still change it through uc_mem_write.
    check(uc_mem_map(s.uc, kFlashBase, s.flashSize, UC_PROT_READ | UC_PROT_EXEC), "map flash");
    check(uc_mem_map(s.uc, kSigPage, kPage, UC_PROT_READ), "map signature");
    check(uc_mem_map(s.uc, kSramBase, kSramSize, UC_PROT_ALL), "map sram");
    check(uc_mem_map(s.uc, kScbPage, kPage, UC_PROT_READ | UC_PROT_WRITE), "map scb");

    // The register is a 16-bit count of KiB, so 32 KiB of flash is stored as 0x0020.
    const u16 fsize = static_cast<u16>(flashKiB);
    check(uc_mem_write(s.uc, kFSize, &fsize, sizeof fsize), "write F_SIZE");
    eraseAboveStub();

    uc_hook h;
    // A begin address above the end address (1, 0) makes Unicorn call the hook for all addresses.
    // The two store hooks below give inclusive ranges, hence the - 1.
    check(uc_hook_add(s.uc, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&State::onCode), &s, 1, 0),
          "code hook");
    check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&State::onWrite), &s,
                      kSramBase, kSramBase + kSramSize - 1),
          "sram hook");
    check(uc_hook_add(s.uc, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&State::onWrite), &s,
                      kScbPage, kScbPage + kPage - 1),
          "scb hook");
}

Machine::~Machine()
{
    uc_close(s_->uc);
}

u32 Machine::flashTop() const
{
    return kFlashBase + s_->flashSize;
}

void Machine::loadStub(const std::vector<u8> &bin)
{
    // reset reads the stack pointer and the entry from the first 8 bytes.
    if (bin.size() < 8 || bin.size() > s_->flashSize) {
        throw std::invalid_argument("stub binary missing or too large");
    }
    write(kFlashBase, bin);
    s_->stubEnd = kFlashBase + static_cast<u32>(bin.size());
}

void Machine::loadTop(const std::vector<u8> &image)
{
    // An image that fills the space exactly is accepted. The check uses the current end of the
    // stub, so the stub has to be loaded first.
    if (image.size() > flashTop() - s_->stubEnd) {
        throw std::invalid_argument("image does not fit above the stub");
    }
    // The last image byte is the last byte of flash. Loading a shorter image over a longer one
    // leaves the start of the old one below it unless eraseAboveStub is called in between.
    write(flashTop() - static_cast<u32>(image.size()), image);
}

void Machine::eraseAboveStub()
{
    write(s_->stubEnd, std::vector<u8>(flashTop() - s_->stubEnd, 0xFF));
}

void Machine::write(u32 addr, const std::vector<u8> &bytes)
{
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
    // Little-endian, widened before shifting so that a top byte of 0x80 or more does not overflow
    // an int: 10 04 00 20 gives 0x20000410.
    return u32{b[0]} | u32{b[1]} << 8 | u32{b[2]} << 16 | u32{b[3]} << 24;
}

void Machine::fillSram(u8 value)
{
    write(kSramBase, std::vector<u8>(kSramSize, value));
}

void Machine::breakAt(u32 addr)
{
    // The code hook sees even addresses, while Thumb function symbols have bit 0 set.
    s_->breakpoint = addr & ~1u;
}

Result Machine::reset(u64 limit)
{
    State &s = *s_;
    // The store lists cover everything since the last reset; resume adds to them. Memory is left
    // as it is, so SRAM keeps its contents across a reset.
    s.scb.clear();
    s.sram.clear();
    const u32 zero = 0;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        check(uc_reg_write(s.uc, r, &zero), "clear register");
    }
    const u32 lr = 0xFFFFFFFF;
    check(uc_reg_write(s.uc, UC_ARM_REG_LR, &lr), "reset lr");
    check(uc_reg_write(s.uc, UC_ARM_REG_PRIMASK, &zero), "reset primask");
    const u32 sp = read32(kFlashBase);
    check(uc_reg_write(s.uc, UC_ARM_REG_SP, &sp), "reset sp");
    const u32 entry = read32(kFlashBase + 4);
    // Stripped for comparison in onCode, while run gets the entry with its Thumb bit, which
    // Unicorn needs to start in Thumb state.
    s.resetEntry = entry & ~1u;
    return run(entry, limit);
}

Result Machine::resume(u64 limit)
{
    u32 pc = 0;
    check(uc_reg_read(s_->uc, UC_ARM_REG_PC, &pc), "read pc");
    // The program counter reads back without the Thumb bit, so it is set again.
    return run(pc | 1u, limit);
}

Result Machine::run(u32 pc, u64 limit)
{
    State &s = *s_;
    s.first = true;
    s.executed = 0;
    s.limit = limit;
    s.stop = Stop::Limit;
    // Time and instruction count are unlimited here, so the limit is enforced by onCode.
    const uc_err err = uc_emu_start(s.uc, pc, 0, 0, 0);

    Result r{};
    r.stop = err == UC_ERR_OK ? s.stop : Stop::Fault;
    if (err != UC_ERR_OK) {
        r.error = uc_strerror(err);
    }
    check(uc_reg_read(s.uc, UC_ARM_REG_PC, &r.pc), "read pc");
    check(uc_reg_read(s.uc, UC_ARM_REG_SP, &r.sp), "read sp");
    r.pc &= ~1u;
    r.primask = s.primask();
    r.instructions = s.executed;
    return r;
}

const std::vector<Write> &Machine::scbWrites() const
{
    // A reference to the live list: the next reset empties it, so copy it to compare two runs.
    return s_->scb;
}

const std::vector<Write> &Machine::sramWrites() const
{
    return s_->sram;
}

std::vector<u8> readFile(const std::string &path)
{
    // A file that cannot be opened gives an empty vector, which elfSymbol turns into 0.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

u32 elfSymbol(const std::string &elfPath, const std::string &name)
{
    const std::vector<u8> f = readFile(elfPath);
    // Both readers return 0 beyond the end of the file, so a truncated file leads to a failed
    // lookup instead of a read out of bounds.
    auto u16at = [&](size_t o) -> u32 { return o + 2 <= f.size() ? f[o] | f[o + 1] << 8 : 0; };
    auto u32at = [&](size_t o) -> u32 {
        return o + 4 <= f.size()
                   ? u32{f[o]} | u32{f[o + 1]} << 8 | u32{f[o + 2]} << 16 | u32{f[o + 3]} << 24
                   : 0;
    };
    // 52 bytes is the ELF32 header; the two 01 bytes mean 32-bit and little-endian. The literal is
    // split because the E would otherwise be read as another hex digit of \x7F.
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
        // The word at offset 24 of the symbol table's section header is the index of the section
        // holding its names.
        const size_t strsh = shoff + size_t{u32at(sh + 24)} * shentsize;
        const u32 stroff = u32at(strsh + 16);
        const u32 strsize = u32at(strsh + 20);
        for (u32 o = 0; o + 16 <= symsize; o += 16) {
            const u32 n = u32at(symoff + o);
            if (n >= strsize || stroff + n >= f.size()) {
                continue;
            }
            const char *sym = reinterpret_cast<const char *>(f.data() + stroff + n);
            // The lengths must agree, so main does not match a longer name that begins with it.
            if (strnlen(sym, f.size() - stroff - n) == name.size() && name == sym) {
                // The value of a Thumb function includes bit 0. A symbol whose value is 0 looks
                // the same to the caller as one not found.
                return u32at(symoff + o + 4);
            }
        }
    }
    return 0;
}

} // namespace qln::emu
