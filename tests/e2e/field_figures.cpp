// Prints the field update's figures, all in emulated time on the simulated
// chip (32 KiB, USART1 at 115200 baud): a whole update of the example from
// v1 to v2 with a host that sends each line as soon as the last is taken,
// the bytes on the wire per image byte, the page-0 window of the install
// (from the start of page 0's erase to the end of its last halfword, CPU
// time included) and its share of the update, and what the boot check costs
// an application start. Target field-figures.
#include <cstdio>
#include <string>

#include "field_support.h"
#include "placement.h"
#include "qln_app.h"
#include "qln_frame.h"
#include "transfer_codec.h"

namespace
{

using namespace qln::field;

constexpr u64 kSlice = emu::cyclesOfMs(0.1);
constexpr u64 kLimit = 1'000'000'000;

double ms(u64 cycles)
{
    return emu::msOfCycles(cycles);
}

// Runs m until pred holds, at most maxMs of emulated time; false when it did not.
template <class P> bool runUntil(Machine &m, P pred, double maxMs)
{
    const u64 end = m.now() + emu::cyclesOfMs(maxMs);
    while (!pred()) {
        const Result r = m.runFor(kSlice, kLimit);
        if (r.stop != Stop::TimeUp && r.stop != Stop::SystemReset && r.stop != Stop::Idle) {
            std::fprintf(stderr, "field_figures: the device stopped: %s %s\n",
                         emu::stopName(r.stop), r.error.c_str());
            return false;
        }
        if (m.now() >= end) {
            return false;
        }
    }
    return true;
}

struct Update {
    u64 transfer = 0; // the count line's first byte out to the device's final answer in
    u64 install = 0;  // that answer to the new version's record
    u64 window = 0;   // page 0 erased until its last halfword
    u64 windowErase = 0, windowPrograms = 0;
    size_t toDevice = 0, fromDevice = 0, lines = 0;
};

// The host: each frame sent once the answer to the last has come.
bool update(Machine &m, emu::PipeHost &host, const Version &to, Update &u)
{
    size_t seen = 0;
    std::string answer;
    auto next = [&]() {
        const std::vector<u8> r = host.received();
        for (size_t i = seen; i < r.size(); ++i) {
            if (r[i] == qln_FrameEnd) {
                answer.assign(r.begin() + static_cast<long>(seen),
                              r.begin() + static_cast<long>(i));
                seen = i + 1;
                return true;
            }
        }
        return false;
    };
    auto send = [&](const std::string &body) {
        char room[qln_HostFrameMax + 8];
        t_qln_Text t = qlnText(room, sizeof room);
        qlnPut(t, body.c_str());
        qlnFrameSeal(t);
        host.send(std::vector<u8>(t.s, t.s + t.len));
        u.toDevice += t.len;
    };
    if (!runUntil(m, next, 1000)) { // the identity of the running version
        return false;
    }
    const u64 start = m.now();
    for (const std::string &line : TransferTextLines(ReadFile(to.folder + "/ALL.TXT"))) {
        char no[8];
        std::snprintf(no, sizeof no, "L%04zX", u.lines++);
        send(no + line);
        if (!runUntil(m, next, 1000)) {
            return false;
        }
        u.fromDevice += answer.size() + 1;
        if (answer[0] != QLN_FRAME_ACCEPTED && answer[0] != QLN_FRAME_DONE) {
            std::fprintf(stderr, "field_figures: the device answers %s\n", answer.c_str());
            return false;
        }
    }
    const u64 stored = m.now();
    const size_t agentOps = m.flashController().ops().size();
    if (!runUntil(
            m,
            [&] {
                return m.read32(QLN_EX_VERSION_ADDR) == to.number &&
                       m.read32(QLN_EX_RECORD_ADDR) == QLN_EX_SIG_APPLICATION;
            },
            10000)) {
        return false;
    }
    u.transfer = stored - start;
    u.install = m.now() - stored;
    const std::vector<FlashOp> &ops = m.flashController().ops();
    u64 eraseAt = 0;
    for (size_t i = agentOps; i < ops.size(); ++i) {
        if (ops[i].kind == emu::FlashOpKind::PageErase && ops[i].addr == kFlashBase) {
            eraseAt = ops[i].start;
            u.windowErase = ops[i].end - ops[i].start;
        } else if (eraseAt != 0 && ops[i].addr < kFlashBase + QLN_FLASH_PAGE) {
            u.window = ops[i].end - eraseAt;
            u.windowPrograms += ops[i].end - ops[i].start;
        }
    }
    return true;
}

// Cycles from power-on to the application's own start-up, past the check.
u64 bootCheck(const std::vector<u8> &flash, const Version &v)
{
    Machine m(kFlashKiB);
    m.reload(flash);
    m.breakAt(ElfSymbol(v.elf, QLN_EX_CHECKED_SYMBOL) & ~1u);
    const Result r = m.powerOn(kLimit);
    return r.stop == Stop::Breakpoint ? r.cycles : 0;
}

} // namespace

int main()
{
    TempDir dir("qln_field_figures");
    Version v[4];
    std::vector<u8> factory;
    const std::string error = packVersions(dir.path, v, factory);
    if (!error.empty()) {
        std::fprintf(stderr, "field_figures: %s\n", error.c_str());
        return 1;
    }
    const std::vector<u8> fielded = installedFlash(factory, v[1].records);

    for (const emu::Timing timing : {emu::Timing::Typical, emu::Timing::Slowest}) {
        emu::PipeHost host(115200);
        Machine m(kFlashKiB);
        m.reload(fielded);
        m.setTiming(timing);
        m.attachSerial(&host);
        m.switchOn();
        Update u;
        if (!update(m, host, v[2], u)) {
            std::fprintf(stderr, "field_figures: the update from v1 to v2 did not end\n");
            return 1;
        }
        const double image = static_cast<double>(v[2].image.size());
        const double whole = ms(u.transfer + u.install);
        std::printf("update from v1 to v2, %s flash timing, USART1 at 115200 baud 8N1:\n",
                    emu::timingName(timing));
        std::printf("  image:          %zu bytes, %zu lines of ALL.TXT\n", v[2].image.size(),
                    u.lines);
        std::printf("  on the wire:    %zu bytes to the device (%.2f per image byte), %zu from it "
                    "(%.2f), %.2f in all\n",
                    u.toDevice, u.toDevice / image, u.fromDevice, u.fromDevice / image,
                    (u.toDevice + u.fromDevice) / image);
        std::printf("  transfer:       %.0f ms, the count line out to the device's answer to "
                    "$FINISH (%.1f KiB/s)\n",
                    ms(u.transfer), image / 1024.0 / (ms(u.transfer) / 1000.0));
        std::printf("  install:        %.0f ms, that answer to v2's record\n", ms(u.install));
        std::printf("  whole update:   %.0f ms\n", whole);
        std::printf(
            "  page-0 window:  %.1f ms (erase %.1f ms, 512 halfwords %.1f ms, CPU %.1f ms), "
            "%.1f %% of the update\n",
            ms(u.window), ms(u.windowErase), ms(u.windowPrograms),
            ms(u.window - u.windowErase - u.windowPrograms), 100.0 * ms(u.window) / whole);
    }

    std::vector<u8> erasedTop = fielded;
    std::fill(erasedTop.end() - QLN_FLASH_PAGE, erasedTop.end(), 0xFF);
    // A cut between the last word and the checksum's halfword leaves a
    // directory whose checksum does not match: a checksum pass at every start.
    std::vector<u8> unfinished = fielded;
    std::fill(unfinished.begin() + (qlnFlashPageOf(v[2].start()) - kFlashBase), unfinished.end(),
              0xFF);
    std::copy(v[2].image.begin(), v[2].image.end(),
              unfinished.begin() + (v[2].start() - kFlashBase));
    PutLe16(&unfinished[v[2].start() - kFlashBase], 0xFFFF);
    std::printf("boot check at every start of v1, from reset to its own start-up:\n");
    for (const auto &[what, flash] :
         {std::pair<const char *, const std::vector<u8> *>{"image retired", &fielded},
          {"top of flash erased", &erasedTop},
          {"image stored, its checksum not yet (a cut before it)", &unfinished}}) {
        const u64 c = bootCheck(*flash, v[1]);
        std::printf("  %-52s %7llu cycles, %8.1f us\n", what, static_cast<unsigned long long>(c),
                    ms(c) * 1000.0);
    }
    return 0;
}
