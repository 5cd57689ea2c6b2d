// Power cuts at every step of the field update: a cut once each flash
// operation of the install has ended, and a cut inside each erase (which
// leaves its page partly erased); then power comes back and the device runs
// until the application runs or a bound is reached. Only a cut inside the
// erase and programming of the page at 0x08000000 may leave no program that
// starts; every other cut must end with the application running, and
// whenever it runs, flash must hold exactly the installed bytes (the image's
// stored checksum aside).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "placement.h"
#include "qln_host.h"

namespace
{

using namespace qln::e2e;

enum class End { Installed, ImageStillValid, NoProgram, WrongFlash };

struct Cut {
    u64 op;
    emu::CutAt at;
};

std::string cutName(const Cut &c)
{
    return std::string(c.at == emu::CutAt::After ? "after" : "during") + " op " +
           std::to_string(c.op);
}

TEST_F(E2e, PowerCutAtEveryFlashOperationOfTheUpdate)
{
    const auto started = std::chrono::steady_clock::now();
    const std::vector<u8> before = goodFlash();
    ASSERT_EQ(before.size(), kFlashSize);
    const std::vector<u8> installed = installedFlash(before, records);
    const u32 appSp = le32(appBin(), 0);
    const u32 appPc = appRecordPc();
    const size_t lastWord = kFlashSize - 4;

    // Power on with flash as given: the application runs, or no program does.
    auto outcome = [&](Machine &m, const DeviceRun &d, std::string &why) {
        const ExRecord rec = readRecord(m);
        const bool runs = d.last.stop == Stop::Idle &&
                          inStop(d.last.pc, QLN_EXAMPLE_APP_ELF, QLN_EX_HALT_SYMBOL) &&
                          rec.signature == QLN_EX_SIG_APPLICATION && rec.sp == appSp &&
                          (rec.primask & 1u) == 0 && rec.pc == appPc;
        if (!runs) {
            why = std::string(emu::stopName(d.last.stop)) + ": " + d.last.error;
            return End::NoProgram;
        }
        std::vector<u8> f = m.flash();
        if (f == installed) {
            return End::Installed;
        }
        // Cut before the image was retired: all else installed.
        std::copy(installed.begin() + lastWord, installed.end(), f.begin() + lastWord);
        if (f != installed) {
            why = "the application runs over flash that differs from the install";
            return End::WrongFlash;
        }
        return End::ImageStillValid;
    };

    // The update without a cut, and its operations.
    std::vector<emu::FlashOp> ops;
    {
        Machine m(kFlashKiB);
        m.write(kFlashBase, before);
        std::string why;
        ASSERT_EQ(outcome(m, runDevice(m), why), End::Installed) << why;
        ops = m.flashController().ops();
    }
    ASSERT_FALSE(ops.empty());
    u64 stubErase = 0;
    u64 stubLast = 0;
    for (const emu::FlashOp &op : ops) {
        if (qlnFlashPageOf(op.addr) == kFlashBase) {
            stubErase = stubErase == 0 ? op.index : stubErase;
            stubLast = op.index;
        }
    }
    ASSERT_EQ(ops[stubErase - 1].kind, emu::FlashOpKind::PageErase);

    // A cut after every operation, and one inside every erase.
    std::vector<Cut> cuts;
    for (const emu::FlashOp &op : ops) {
        if (op.kind != emu::FlashOpKind::Program) {
            cuts.push_back({op.index, emu::CutAt::During});
        }
        cuts.push_back({op.index, emu::CutAt::After});
    }
    // Each cut on a fresh device: one machine per thread, reloaded.
    struct Seen {
        bool cut = false;
        std::string cutError;
        End end = End::NoProgram;
        std::string why;
    };
    std::vector<Seen> seen(cuts.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        Machine m(kFlashKiB);
        for (size_t i = next++; i < cuts.size(); i = next++) {
            m.reload(before);
            m.cutPower(cuts[i].op, cuts[i].at);
            const DeviceRun cut = runDevice(m);
            seen[i].cut = cut.last.stop == Stop::PowerCut;
            seen[i].cutError = cut.last.error;
            seen[i].end = outcome(m, runDevice(m), seen[i].why);
        }
    };
    // Up to 8 threads: more only contend for memory under the sanitizers.
    std::vector<std::thread> workers(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    for (std::thread &t : workers) {
        t = std::thread(work);
    }
    for (std::thread &t : workers) {
        t.join();
    }

    u32 counts[4] = {};
    std::vector<Cut> dead;
    for (size_t i = 0; i < cuts.size(); ++i) {
        const Cut &c = cuts[i];
        ASSERT_TRUE(seen[i].cut) << cutName(c) << ": " << seen[i].cutError;
        const End e = seen[i].end;
        ++counts[static_cast<int>(e)];
        EXPECT_NE(e, End::WrongFlash) << cutName(c) << ": " << seen[i].why;
        const bool inWindow = c.op >= stubErase &&
                              (c.op < stubLast || (c.op == stubLast && c.at == emu::CutAt::During));
        if (e == End::NoProgram) {
            dead.push_back(c);
            EXPECT_TRUE(inWindow) << "no program starts after the cut " << cutName(c) << ": "
                                  << seen[i].why;
        } else {
            EXPECT_FALSE(inWindow) << "the application runs after the cut " << cutName(c);
        }
    }

    const u64 windowOps = stubLast - stubErase + 1;
    // From the start of the erase to the end of the last halfword, in emulated time.
    const double windowMs = emu::msOfCycles(ops[stubLast - 1].end - ops[stubErase - 1].start);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("power-cut sweep: %zu flash operations, %zu cut points (after each, inside "
                "each erase)\n"
                "  application runs: %u (%u installed and the image retired, %u with the "
                "image still valid)\n"
                "  no program starts: %u, all inside ops %llu to %llu: the erase of the page at "
                "0x08000000 and its %llu halfwords, %.1f ms of emulated time\n"
                "  sweep run time: %.1f s\n",
                ops.size(), cuts.size(), counts[0] + counts[1], counts[0], counts[1], counts[2],
                static_cast<unsigned long long>(stubErase),
                static_cast<unsigned long long>(stubLast),
                static_cast<unsigned long long>(windowOps - 1), windowMs, seconds);
    EXPECT_EQ(dead.size(), windowOps);
    RecordProperty("cut_points", static_cast<int>(cuts.size()));
    RecordProperty("no_program", static_cast<int>(counts[2]));
}

} // namespace
