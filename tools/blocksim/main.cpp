// blocksim: runs an emulated STM32F100 from reset over a flash image and
// prints what happens, step by step.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "flash_input.h"
#include "qln_emu.h"
#include "story.h"

namespace
{

using namespace qln;
using emu::u64;

const char Help[] = R"(Usage: blocksim [options] FLASH.bin|FLASH.hex
       blocksim [options] --stub STUB.bin ALL.BLK

Runs an emulated STM32F100 (Cortex-M3, 4 KiB of SRAM, main flash behind the
flash program/erase controller) from power-on over the given flash, and
prints each step as it happens: what the boot stub decides and where it
hands over, every page the RAM flasher erases and programs, each system
reset, where the next program starts, and the records the example programs
leave in SRAM.

The flash is one of:
  FLASH.bin         a raw binary from 0x08000000 (blockcheck --bin-out)
  FLASH.hex         Intel HEX of it (blockcheck --hex-out)
  --stub STUB.bin ALL.BLK
                    the boot stub's binary at 0x08000000 and the block image
                    ending at the last byte of flash

Options:
  --flash-kib N         flash size in KiB, a multiple of 4 (default 32)
  --max-instructions N  stop after N instructions in all (default 100000000)
  --stop-at ADDR        stop when execution reaches ADDR (hex with 0x)
  --cut-after K         cut the power once flash operation K has ended, then
                        power on again
  --cut-during K        cut the power while flash operation K runs (an erase
                        leaves its page partly erased), then power on again
  --max-resets N        stop at the N+1st system reset (default 16)
  --flash-out FILE      write the final flash as a raw binary
  --instructions        begin each line with the instructions run so far
  --help                this text

Flash operations are numbered from 1 in the order the controller starts them.
Times are estimated from the datasheet's typical page erase and halfword
programming times.

Exit code:
  0  the run ended at a bkpt instruction or at --stop-at
  1  it ended on a fault, on a restart without reset or at --max-resets
  2  it ended at --max-instructions
  3  usage or file error
)";

enum Exit { Done = 0, Failed = 1, Limit = 2, Usage = 3 };

bool number(const char *s, unsigned long long &out)
{
    errno = 0;
    char *end = nullptr;
    out = std::strtoull(s, &end, 0);
    return errno == 0 && end != s && *end == '\0';
}

int usage(const std::string &why)
{
    std::fprintf(stderr, "blocksim: %s\n(blocksim --help tells the options)\n", why.c_str());
    return Usage;
}

bool writeFile(const std::string &path, const std::vector<u8> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long long kib = 32;
    unsigned long long maxInstructions = 100'000'000;
    unsigned long long stopAt = 0;
    unsigned long long cutOp = 0;
    unsigned long long maxResets = 16;
    emu::CutAt cutAt = emu::CutAt::After;
    std::string stub;
    std::string flashOut;
    std::string input;
    bool instructions = false;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&](unsigned long long &v) { return hasValue && number(argv[++i], v); };
        if (a == "--help") {
            std::fputs(Help, stdout);
            return Done;
        } else if (a == "--flash-kib") {
            if (!value(kib) || kib == 0 || kib % 4 != 0 || kib > 1024) {
                return usage("--flash-kib takes a multiple of 4 up to 1024");
            }
        } else if (a == "--max-instructions") {
            if (!value(maxInstructions) || maxInstructions == 0) {
                return usage("--max-instructions takes a count");
            }
        } else if (a == "--stop-at") {
            if (!value(stopAt) || stopAt > 0xFFFFFFFFull) {
                return usage("--stop-at takes an address");
            }
        } else if (a == "--cut-after" || a == "--cut-during") {
            if (!value(cutOp) || cutOp == 0) {
                return usage(a + " takes an operation number from 1");
            }
            cutAt = a == "--cut-after" ? emu::CutAt::After : emu::CutAt::During;
        } else if (a == "--max-resets") {
            if (!value(maxResets)) {
                return usage("--max-resets takes a count");
            }
        } else if (a == "--stub") {
            if (!hasValue) {
                return usage("--stub takes a file");
            }
            stub = argv[++i];
        } else if (a == "--flash-out") {
            if (!hasValue) {
                return usage("--flash-out takes a file");
            }
            flashOut = argv[++i];
        } else if (a == "--instructions") {
            instructions = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else if (input.empty()) {
            input = a;
        } else {
            return usage("one flash file only");
        }
    }
    if (input.empty()) {
        return usage("no flash file");
    }

    const u32 flashSize = static_cast<u32>(kib) * 1024;
    sim::FlashInput in;
    std::string error;
    const bool loaded = stub.empty() ? sim::loadFlashFile(input, flashSize, in, error)
                                     : sim::loadStubAndImage(stub, input, flashSize, in, error);
    if (!loaded) {
        std::fprintf(stderr, "blocksim: %s\n", error.c_str());
        return Usage;
    }

    emu::Machine m(static_cast<u32>(kib));
    m.write(emu::kFlashBase, in.flash);
    m.setLogging(false);
    sim::Story story(stdout, m, instructions);
    m.setObserver(&story);
    if (stopAt != 0) {
        m.breakAt(static_cast<u32>(stopAt));
    }
    if (cutOp != 0) {
        m.cutPower(cutOp, cutAt);
    }

    story.line("blocksim: STM32F100, " + std::to_string(kib) +
               " KiB flash at 0x08000000, 4 KiB SRAM at 0x20000000");
    story.line("flash: " + in.description);

    u64 used = 0;
    unsigned long long resets = 0;
    int code = Done;
    emu::Result r = m.powerOn(maxInstructions);
    for (;;) {
        used += r.instructions;
        if (r.stop == emu::Stop::SystemReset) {
            if (++resets > maxResets) {
                story.tooManyResets(static_cast<u32>(resets));
                code = Failed;
                break;
            }
        } else if (r.stop == emu::Stop::PowerCut) {
            story.powerCut(cutOp, cutAt);
        } else {
            story.stopped(r, maxInstructions);
            code = r.stop == emu::Stop::Halted || r.stop == emu::Stop::Breakpoint ? Done
                   : r.stop == emu::Stop::Limit                                   ? Limit
                                                                                  : Failed;
            break;
        }
        if (used >= maxInstructions) {
            story.stopped(emu::Result{emu::Stop::Limit, r.pc, r.sp, r.primask, 0, "", 0},
                          maxInstructions);
            code = Limit;
            break;
        }
        r = r.stop == emu::Stop::PowerCut ? m.powerOn(maxInstructions - used)
                                          : m.run(maxInstructions - used);
    }
    story.summary();
    if (!flashOut.empty()) {
        if (!writeFile(flashOut, m.flash())) {
            std::fprintf(stderr, "blocksim: cannot write %s\n", flashOut.c_str());
            return Usage;
        }
        story.line("final flash written to " + flashOut);
    }
    return code;
}
