// blocksim: runs an emulated STM32F100 from power-on over a flash image and
// prints what happens, step by step.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "flash_input.h"
#include "format.h"
#include "qln_device.h"
#include "qln_emu.h"
#include "qln_example.h"
#include "serial_hosts.h"
#include "story.h"

namespace
{

using namespace qln;
using emu::u64;

// Runs one simulation from the command line. parse fills Options or ends the program, the flash
// image comes from the input files or is left blank, and a Machine is loaded with it and switched
// on. The loop in main then runs the machine piece by piece and looks at the reason of each stop:
// a system reset, a power cut or the end of a time slice lets it go on, anything else settles the
// exit code. Story observes the machine and prints as it runs; whether its output could be written
// is checked once, at the very end.
const char Help[] = R"(Usage: blocksim [options] FLASH.bin|FLASH.hex
       blocksim [options] --stub STUB.bin|STUB.hex ALL.BLK|ALL.TXT
       blocksim [options] --blank

Runs an emulated STM32F100 (Cortex-M3, 4 KiB of SRAM, main flash behind the
flash program/erase controller) from power-on over the given flash, in
emulated time, as the chip runs without a debugger, and prints each step as
it happens: what the boot stub decides and where it hands over, every page
the RAM flasher erases and programs, each exception, lock-up and reset,
where the next program starts, and the records the example programs leave
in SRAM.

The flash is one of:
  FLASH.bin         a raw binary from 0x08000000 (blockcheck --bin-out)
  FLASH.hex         Intel HEX of it (blockcheck --hex-out)
  --stub STUB.bin|STUB.hex ALL.BLK|ALL.TXT
                    the boot stub (binary or Intel HEX) at 0x08000000 and the
                    block image ending at the last byte of flash (ALL.BLK, or
                    the text transfer file that carries it)
  --blank           all of it erased, as a new chip's (for --boot0)

The chip:
  --flash-kib N         flash size in KiB: 16, 32, 64 or 128 (default 32)
  --timing T            typical (default) or slowest: flash operations take
                        the datasheet's typical or longest times, and the
                        watchdog's LSI runs at its typical 40 kHz or its
                        fastest 60 kHz
  --watchdog            the option bytes start the independent watchdog at
                        every reset (hardware watchdog)
  --boot0               BOOT0 high: the chip runs its system memory loader on
                        USART1 instead of flash (needs --serial)
  --serial pty          USART1's line on a new pseudo-terminal, named in the
                        story, for a client such as stm32flash (-m 8n1 there:
                        the terminal carries no parity); emulated time then
                        runs no faster than real time
  --debugger            a debugger is attached: bkpt halts the core, and a
                        fault halts it at HardFault entry

The run:
  --run-ms N            run N ms of emulated time, then stop; without it the
                        run stops once the application has written its record
                        (the example's, at 0x20000FF0), or when the device
                        waits for what cannot come
  --max-instructions N  stop after N instructions in all (default 100000000)
  --stop-at ADDR        stop when execution reaches ADDR
  --cut-after K         cut the power once flash operation K has ended, then
                        power on again
  --cut-during K        cut the power while flash operation K runs (an erase
                        leaves its page partly erased), then power on again
  --max-resets N        stop at the N+1st system reset (default 16)

Output:
  --flash-out FILE      write the final flash as a raw binary (not over an input)
  --dump-sram ADDR,LEN  print LEN bytes of SRAM from ADDR at the end
  --instructions        begin each line with the instructions run so far
  --times               begin each line with the emulated time
  --help                this text

Numbers are decimal; hexadecimal takes 0x. Flash operations are numbered
from 1 in the order the controller starts them.

Exit code:
  0  the application wrote its record, --run-ms or --stop-at was reached, a
     debugger halted at a bkpt, or the device waits in flash (or in the
     loader) for what cannot come
  1  a fault, a lock-up, a restart without reset, --max-resets, or the device
     waits in SRAM (a RAM flasher's failure stop)
  2  --max-instructions was reached
  3  usage or file error
)";

// The values are the exit codes the help text promises. parse returns -1 for "go on", so none of
// them may be negative.
enum Exit { Done = 0, Failed = 1, Limit = 2, Usage = 3 };

// Decimal digits, or hexadecimal ones after 0x; no sign.
bool number(const char *s, u64 &out)
{
    const bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char *p = hex ? s + 2 : s;
    // Refuses an empty string and a bare "0x", which would otherwise read as 0.
    if (*p == '\0') {
        return false;
    }
    out = 0;
    for (; *p != '\0'; ++p) {
        const char c = *p;
        u64 d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<u64>(c - '0');
        } else if (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            // Setting bit 0x20 makes a capital letter small, so one formula serves both: 'B'
            // becomes 'b', and 'b' - 'a' + 10 is 11.
            d = static_cast<u64>((c | 0x20) - 'a' + 10);
        } else {
            return false;
        }
        const u64 base = hex ? 16 : 10;
        // Tests before multiplying, as the product itself could wrap. In decimal,
        // 1844674407370955161 may still take the digit 5, which gives the largest 64-bit value,
        // but not 6.
        if (out > (~u64{0} - d) / base) {
            return false;
        }
        out = out * base + d;
    }
    return true;
}

// Returns the exit code, so that a caller can report and leave in one statement.
int usage(const std::string &why)
{
    std::fprintf(stderr, "blocksim: %s\n(blocksim --help tells the options)\n", why.c_str());
    return Usage;
}

// For trouble with a file rather than with the options: the same exit code, without the pointer to
// --help.
int fileError(const std::string &why)
{
    std::fprintf(stderr, "blocksim: %s\n", why.c_str());
    return Usage;
}

bool writeFile(const std::string &path, const std::vector<u8> &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the expression so that the file is closed even after a short write.
    // Its result counts too, because buffered bytes may reach the disk, and fail to, only then.
    return std::fclose(f) == 0 && written;
}

std::string flashKibSizes()
{
    char room[64];
    t_qln_Text t = qlnText(room, sizeof room);
    qlnPutFlashKibSizes(t);
    // The text is copied into the returned string, so nothing refers to room once the function
    // ends.
    return room;
}

// The defaults here are also stated in the help text, so the two must change together. Where 0
// stands for "not asked for", as in stopAt, cutOp and dumpLen, main tests for it before using the
// value.
struct Options {
    u64 kib = 32;
    u64 maxInstructions = 100'000'000;
    u64 stopAt = 0;
    u64 cutOp = 0;
    emu::CutAt cutAt = emu::CutAt::After;
    // 0 is allowed and ends the run at the first system reset.
    u64 maxResets = 16;
    u64 runMs = 0;
    // Besides limiting the time, this keeps main from watching for the application's record.
    bool runForTime = false;
    u64 dumpAddr = 0;
    u64 dumpLen = 0;
    emu::Timing timing = emu::Timing::Typical;
    bool watchdog = false;
    bool boot0 = false;
    bool serial = false;
    bool debugger = false;
    bool instructions = false;
    bool times = false;
    bool blank = false;
    std::string stub;
    std::string flashOut;
    std::string input;
};

// Parses the command line; returns -1 to go on, else the exit code.
int parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // The order matters: without a following argument, argv is not touched and i stays. With
        // one, i moves past it even if it is no number, which does no harm since every caller then
        // returns.
        auto value = [&](u64 &v) { return hasValue && number(argv[++i], v); };
        if (a == "--help") {
            // Takes effect as soon as it is met: later arguments are not looked at, while an error
            // in an earlier one has already ended the parse. The flush brings out a write error
            // that buffering would hide.
            return std::fputs(Help, stdout) < 0 || std::fflush(stdout) != 0 ? Usage : Done;
        } else if (a == "--flash-kib") {
            // The range is tested before the cast, which would turn 4294967328 into a valid 32.
            if (!value(o.kib) || o.kib > 0xFFFFFFFFu || !qlnIsFlashKib(static_cast<u32>(o.kib))) {
                return usage("--flash-kib takes " + flashKibSizes());
            }
        } else if (a == "--max-instructions") {
            if (!value(o.maxInstructions) || o.maxInstructions == 0) {
                return usage("--max-instructions takes a count from 1");
            }
        } else if (a == "--stop-at") {
            if (!value(o.stopAt) || o.stopAt > 0xFFFFFFFFull) {
                return usage("--stop-at takes an address");
            }
        } else if (a == "--cut-after" || a == "--cut-during") {
            if (!value(o.cutOp) || o.cutOp == 0) {
                return usage(a + " takes an operation number from 1");
            }
            // Both options share cutOp and cutAt, so a run has one planned cut and the last option
            // given wins.
            o.cutAt = a == "--cut-after" ? emu::CutAt::After : emu::CutAt::During;
        } else if (a == "--max-resets") {
            if (!value(o.maxResets)) {
                return usage("--max-resets takes a count");
            }
        } else if (a == "--run-ms") {
            if (!value(o.runMs) || o.runMs == 0 || o.runMs > 1'000'000'000) {
                return usage("--run-ms takes a count of milliseconds from 1");
            }
            o.runForTime = true;
        } else if (a == "--dump-sram") {
            const std::string v = hasValue ? argv[++i] : "";
            const size_t comma = v.find(',');
            // The address is bounded before it is subtracted, so the room left cannot wrap. From
            // 0x20000FF0, 16 bytes fit and 17 do not; the address just past SRAM leaves no room,
            // and a length of 0 is refused anyway.
            if (comma == std::string::npos || !number(v.substr(0, comma).c_str(), o.dumpAddr) ||
                !number(v.substr(comma + 1).c_str(), o.dumpLen) || o.dumpLen == 0 ||
                o.dumpAddr < QLN_SRAM_BASE || o.dumpAddr > QLN_SRAM_BASE + QLN_SRAM_SIZE ||
                o.dumpLen > QLN_SRAM_BASE + QLN_SRAM_SIZE - o.dumpAddr) {
                return usage("--dump-sram takes ADDR,LEN of a range inside SRAM (0x20000000 to "
                             "0x20000FFF)");
            }
        } else if (a == "--timing") {
            const std::string v = hasValue ? argv[++i] : "";
            if (v != "typical" && v != "slowest") {
                return usage("--timing takes typical or slowest");
            }
            o.timing = v == "typical" ? emu::Timing::Typical : emu::Timing::Slowest;
        } else if (a == "--serial") {
            if (!hasValue || std::string(argv[++i]) != "pty") {
                return usage("--serial takes pty");
            }
            o.serial = true;
        } else if (a == "--watchdog") {
            o.watchdog = true;
        } else if (a == "--boot0") {
            o.boot0 = true;
        } else if (a == "--debugger") {
            o.debugger = true;
        } else if (a == "--stub") {
            if (!hasValue) {
                return usage("--stub takes a file");
            }
            o.stub = argv[++i];
        } else if (a == "--flash-out") {
            if (!hasValue) {
                return usage("--flash-out takes a file");
            }
            o.flashOut = argv[++i];
        } else if (a == "--instructions") {
            o.instructions = true;
        } else if (a == "--times") {
            o.times = true;
        } else if (a == "--blank") {
            o.blank = true;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not get here; it is taken as a file name.
            return usage("unknown option " + a);
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            return usage("one flash file only");
        }
    }
    // Exactly one of a flash file and --blank must be given. The comparison is true when both or
    // neither are there; the second part also refuses --blank with a stub but no file.
    if (o.input.empty() == !o.blank || (o.blank && !o.stub.empty())) {
        return usage(o.blank ? "--blank takes no flash file" : "no flash file");
    }
    if (o.boot0 && !o.serial) {
        return usage("--boot0 needs --serial pty: the system memory loader talks over USART1");
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    const int parsed = parse(argc, argv, o);
    // Includes Done after --help, so 0 ends the program as well.
    if (parsed >= 0) {
        return parsed;
    }

    const u32 flashSize = static_cast<u32>(o.kib) * 1024;
    sim::FlashInput in;
    std::string error;
    if (o.blank) {
        in.flash.assign(flashSize, 0xFF);
        in.description = "blank, all of it erased";
    }
    const bool loaded =
        o.blank || (o.stub.empty() ? sim::loadFlashFile(o.input, flashSize, in, error)
                                   : sim::loadStubAndImage(o.stub, o.input, flashSize, in, error));
    if (!loaded) {
        // Without a stub, an error that names --stub means the file is of a kind that needs that
        // option, so it is reported as a usage error with the pointer to --help.
        return o.stub.empty() && error.find("--stub") != std::string::npos ? usage(error)
                                                                           : fileError(error);
    }
    // Checked before the run, although the file is written after it, so that a long simulation is
    // not spent on an output that would be refused. The files are compared by identity, so another
    // path to an input is caught too.
    if (!o.flashOut.empty() && sim::isInput(o.flashOut, in)) {
        return usage("--flash-out " + o.flashOut +
                     " names an input; blocksim does not write "
                     "over its inputs");
    }

    // Declared before the machine and so destroyed after it, because the machine is handed the
    // bare pointer. It stays null without --serial.
    std::unique_ptr<emu::PtyHost> pty;
    if (o.serial) {
        pty = std::make_unique<emu::PtyHost>();
        if (!pty->ok()) {
            return fileError(pty->error());
        }
    }

    emu::Machine m(static_cast<u32>(o.kib));
    // The image and all settings go in before switchOn, so that the first power-on already runs
    // with them.
    m.write(QLN_FLASH_BASE, in.flash);
    m.setTiming(o.timing);
    m.setHardwareWatchdog(o.watchdog);
    m.setBoot0(o.boot0);
    m.attachDebugger(o.debugger);
    m.attachSerial(pty.get());
    sim::Story story(stdout, m, o.instructions, o.times);
    m.setObserver(&story);
    if (o.stopAt != 0) {
        m.breakAt(static_cast<u32>(o.stopAt));
    }
    if (o.cutOp != 0) {
        m.cutPower(o.cutOp, o.cutAt);
    }
    // Without --run-ms the application's record ends the run; with it the watch is left out, so
    // that the record does not cut the requested time short.
    if (!o.runForTime) {
        m.watchWord(QLN_EX_RECORD_ADDR, QLN_EX_SIG_APPLICATION);
    }

    story.line(fmt("blocksim: STM32F100, %u KiB flash at 0x%08X, %u KiB SRAM at 0x%08X",
                   static_cast<u32>(o.kib), QLN_FLASH_BASE, QLN_SRAM_SIZE / 1024, QLN_SRAM_BASE));
    story.line("flash: " + in.description);
    if (o.timing != emu::Timing::Typical || o.watchdog || o.debugger) {
        std::string chip = std::string("chip: ") + emu::timingName(o.timing) + " timing";
        chip += o.watchdog ? ", the watchdog started by the option bytes" : "";
        chip += o.debugger ? ", a debugger attached" : "";
        story.line(chip);
    }
    if (pty) {
        story.line("serial: USART1 on " + pty->name());
    }

    // With a host on the line, slices of 1 ms, paced to the real time.
    const u64 slice = o.serial ? emu::cyclesOfMs(1) : emu::kNever;
    const u64 runCycles =
        o.runForTime ? emu::cyclesOfMs(static_cast<double>(o.runMs)) : emu::kNever;
    // A steady clock, so that setting the system time during a run does not disturb the pacing.
    const auto wallStart = std::chrono::steady_clock::now();
    u64 used = 0;
    u64 resets = 0;
    int code = Done;
    m.switchOn();
    for (;;) {
        // kNever stands for no limit and must not be reduced, or it would become an ordinary
        // deadline.
        const u64 left = runCycles == emu::kNever ? emu::kNever : runCycles - m.now();
        // The instruction limit covers the whole run, over slices, resets and power cuts: after 60
        // of 100 instructions the next call may run 40.
        const emu::Result r = m.runFor(std::min(slice, left), o.maxInstructions - used);
        used += r.instructions;
        if (r.stop == emu::Stop::SystemReset) {
            // Counts first and compares then: with the default of 16, the 17th reset ends the run.
            if (++resets > o.maxResets) {
                story.tooManyResets(static_cast<u32>(resets));
                code = Failed;
                break;
            }
            continue;
        }
        if (r.stop == emu::Stop::PowerCut) {
            story.powerCut(o.cutOp, o.cutAt);
            // A cut leaves the machine without power, so it must be switched on again, unlike
            // after a system reset, where the next runFor simply goes on. Cuts do not count as
            // resets.
            m.switchOn();
            continue;
        }
        // Time is up but the requested run is not over, so only a slice has ended. At the end of
        // --run-ms the condition is false and the stop is handled below as final.
        if (r.stop == emu::Stop::TimeUp && m.now() < runCycles) {
            // How far emulated time is ahead of real time since the start: 12 ms emulated after 10
            // ms real sleeps for 2 ms. Measured from the start and not per slice, so sleeping too
            // long once is made up by the following slices. A host slower than the chip never
            // sleeps.
            const double ahead =
                emu::msOfCycles(m.now()) - std::chrono::duration<double, std::milli>(
                                               std::chrono::steady_clock::now() - wallStart)
                                               .count();
            if (ahead > 0) {
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ahead));
            }
            continue;
        }
        story.stopped(r, o.maxInstructions);
        // Waiting in SRAM is a RAM flasher's failure stop; in flash or in the
        // loader (system memory) it is a program that has done its work.
        const bool idleInSram =
            r.stop == emu::Stop::Idle && emu::regionOf(r.pc) == emu::Region::Sram;
        // Stops that are not named here, faults and lock-ups among them, end as Failed, so a new
        // kind of stop counts as a failure until it is listed.
        code = r.stop == emu::Stop::Limit ? Limit
               : r.stop == emu::Stop::Halted || r.stop == emu::Stop::Breakpoint ||
                       r.stop == emu::Stop::Watch || r.stop == emu::Stop::TimeUp ||
                       (r.stop == emu::Stop::Idle && !idleInSram)
                   ? Done
                   : Failed;
        break;
    }
    // Reached from both ways out of the loop, so a run ended by too many resets gets its summary
    // as well.
    story.summary();
    // A cut planned beyond the last operation is only reported; the exit code stays that of the
    // run.
    if (o.cutOp != 0 && m.flashController().ops().size() < o.cutOp) {
        story.line(fmt("the power cut %s op %llu never happened: the run has %zu flash operations",
                       o.cutAt == emu::CutAt::After ? "after" : "during",
                       static_cast<unsigned long long>(o.cutOp), m.flashController().ops().size()));
    }
    if (o.dumpLen != 0) {
        story.dump(static_cast<u32>(o.dumpAddr), static_cast<u32>(o.dumpLen));
    }
    if (!o.flashOut.empty()) {
        // A failure here replaces the result of the run with the file error code.
        if (!writeFile(o.flashOut, m.flash())) {
            return fileError("cannot write " + o.flashOut + ": " + std::strerror(errno));
        }
        story.line("final flash written to " + o.flashOut);
    }
    // Comes last so that it covers every line of the story, the one about the written flash
    // included. It goes to standard error, since standard output is what failed, and its exit code
    // takes the place of the run's.
    if (story.failed()) {
        std::fprintf(stderr, "blocksim: cannot write the story to standard output: %s\n",
                     std::strerror(story.error()));
        return Usage;
    }
    return code;
}
