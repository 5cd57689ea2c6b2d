// The whole field update in the emulated device as the chip runs it: the
// boot stub starts the example RAM flasher, which installs the example
// application in place of the stub, retires the image and resets; then the
// application runs. Also with the watchdog started by the option bytes, at
// the datasheet's slowest times; the images the RAM flasher must refuse
// before it erases anything; the flash faults and exceptions it must stop at
// with the image left valid, without a debugger and with one; and other
// layouts of the image.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crc16.h"
#include "e2e_support.h"
#include "image.h"
#include "installed.h"
#include "placement.h"
#include "qln_host.h"

namespace
{

using namespace qln::e2e;

using qln::test::Block;
using qln::test::buildImage;

// The halfword flash must hold at addr when the application is installed.
u16 appHalfword(u32 addr)
{
    const std::vector<u8> &app = appBin();
    auto byte = [&](u32 a) -> u32 {
        return a - kFlashBase < app.size() ? app[a - kFlashBase] : 0xFF;
    };
    return static_cast<u16>(byte(addr) | byte(addr + 1) << 8);
}

// What the boot stub's reader makes of a flash.
t_qln_BootDecision stubDecision(const std::vector<u8> &flash)
{
    qlnHostSetFlash(flash.data(), static_cast<u32>(flash.size()),
                    static_cast<u32>(stubBin().size()));
    return qlnBootDecide();
}

// The application ran from its own vector table: it waits in its stop, its
// record as its entry code saw the start.
void expectApplicationRan(const Machine &m, const Result &r)
{
    ASSERT_EQ(r.stop, Stop::Idle) << r.error << " at 0x" << std::hex << r.pc;
    EXPECT_TRUE(inStop(r.pc, QLN_EXAMPLE_APP_ELF, QLN_EX_HALT_SYMBOL)) << std::hex << r.pc;
    const ExRecord rec = readRecord(m);
    EXPECT_EQ(rec.signature, QLN_EX_SIG_APPLICATION);
    EXPECT_EQ(rec.sp, le32(appBin(), 0)) << "the stack pointer of its own vector table";
    EXPECT_EQ(rec.primask & 1u, 0u);
    EXPECT_EQ(rec.pc, appRecordPc());
}

TEST_F(E2e, UpdateInstallsTheApplicationInPlaceOfTheStubAndItRuns)
{
    const std::vector<u8> before = goodFlash();
    ASSERT_EQ(before.size(), kFlashSize);
    auto m = machine(before);
    const Record &rf = ramFlasher();

    // The stub starts the RAM flasher, which installs and asks for a reset.
    const Result first = m->powerOn();
    ASSERT_EQ(first.stop, Stop::SystemReset) << first.error << " at 0x" << std::hex << first.pc;
    EXPECT_EQ(first.cause, emu::ResetCause::Software);
    const ExRecord rec = readRecord(*m);
    EXPECT_EQ(rec.signature, QLN_EX_SIG_RAM_FLASHER);
    EXPECT_EQ(rec.sp, le32(rf.data, 0));
    EXPECT_EQ(rec.primask & 1u, 1u) << "started with interrupts masked";
    EXPECT_TRUE(inBlock(rec.pc, rf));
    u32 halfwords = 0;
    for (u32 a = kFlashBase; a < kFlashBase + appBin().size(); a += 2) {
        halfwords += appHalfword(a) != 0xFFFF ? 1 : 0;
    }
    const ExReport rep = readReport(*m);
    EXPECT_EQ(rep.signature, QLN_EX_SIG_REPORT);
    EXPECT_EQ(rep.status, QLN_EX_INSTALL_DONE);
    EXPECT_EQ(rep.addr, 3u) << "pages";
    EXPECT_EQ(rep.detail, halfwords);

    // Flash holds the application at its addresses, the last word of flash
    // is the retire mark, and no other byte changed; every reader rejects
    // the image at its first directory word.
    const std::vector<u8> after = m->flash();
    EXPECT_TRUE(after == installedFlash(before, records));
    EXPECT_EQ(le32(after, kFlashSize - 4), qln_RetiredWord);
    const t_qln_BootDecision d = stubDecision(after);
    EXPECT_EQ(d.reason, QLN_BOOT_NO_IMAGE) << "the stub's reader finds no image";
    EXPECT_EQ(qlnRecBlocksNum, 0u);

    // The order of work: pages from the top down, each erased before it is
    // programmed, the stub's page last and in it the vector pair last of all,
    // then the last word of flash.
    const std::vector<emu::FlashOp> &ops = m->flashController().ops();
    std::vector<u32> erased;
    u32 page = 0;
    for (size_t i = 0; i < ops.size(); ++i) {
        const emu::FlashOp &op = ops[i];
        EXPECT_EQ(op.result, emu::fpec::kSrEop) << "op " << op.index;
        if (op.kind == emu::FlashOpKind::PageErase) {
            erased.push_back(op.addr);
            page = op.addr;
        } else if (i + 2 < ops.size()) {
            EXPECT_EQ(qlnFlashPageOf(op.addr), page) << "op " << op.index;
            EXPECT_EQ(op.value, appHalfword(op.addr)) << "op " << op.index;
        }
    }
    EXPECT_EQ(erased, (std::vector<u32>{0x08000800, 0x08000400, 0x08000000}));
    ASSERT_GE(ops.size(), 7u);
    EXPECT_EQ(ops[ops.size() - 3].addr, kFlashBase + 6) << "the entry's upper halfword last";
    EXPECT_EQ(ops[ops.size() - 6].addr, kFlashBase) << "then the vector pair from its start";
    EXPECT_EQ(ops[ops.size() - 2].addr, kFlashTop - 4);
    EXPECT_EQ(ops.back().addr, kFlashTop - 2);
    EXPECT_EQ(ops.size(), 3 + halfwords + 2);
    // No operation started while another ran: BSY was waited out before each;
    // and the next halfword follows at once (the time a waiting loop takes
    // passes no further than the end it waits for).
    for (size_t i = 1; i < ops.size(); ++i) {
        EXPECT_GE(ops[i].start, ops[i - 1].end) << "op " << ops[i].index;
        if (ops[i].kind == emu::FlashOpKind::Program &&
            ops[i - 1].kind == emu::FlashOpKind::Program && ops[i].addr == ops[i - 1].addr + 2) {
            EXPECT_LT(ops[i].start - ops[i - 1].end, 1000u) << "op " << ops[i].index;
        }
    }

    // After the reset the core starts the application from its own table.
    expectApplicationRan(*m, m->run());
    EXPECT_EQ(readReport(*m).status, QLN_EX_INSTALL_DONE) << "kept through the reset";
    EXPECT_TRUE(m->flash() == after);
}

// The watchdog, started by the option bytes, expires after 273 ms at the
// fastest LSI; the install takes longer at the slowest flash times, and
// completes all the same, since the RAM flasher reloads it as it works.
TEST_F(E2e, WithTheWatchdogStartedTheInstallStillCompletes)
{
    for (const emu::Timing t : {emu::Timing::Typical, emu::Timing::Slowest}) {
        SCOPED_TRACE(emu::timingName(t));
        auto m = machine(goodFlash());
        m->setTiming(t);
        m->setHardwareWatchdog(true);
        const Result first = m->powerOn(50'000'000);
        ASSERT_EQ(first.stop, Stop::SystemReset) << first.error;
        EXPECT_EQ(first.cause, emu::ResetCause::Software)
            << "the RAM flasher's, not the watchdog's";
        if (t == emu::Timing::Slowest) {
            EXPECT_GT(first.cycles, emu::cyclesOfMs(4096.0 * 4 / 60)) << "longer than its timeout";
        }
        EXPECT_EQ(readReport(*m).status, QLN_EX_INSTALL_DONE);
        m->watchWord(QLN_EX_RECORD_ADDR, QLN_EX_SIG_APPLICATION);
        const Result app = m->run(50'000'000);
        EXPECT_EQ(app.stop, Stop::Watch) << app.error;
        EXPECT_TRUE(m->flash() == installedFlash(goodFlash(), records));
    }
}

// The figures of the example's install in emulated time, typical and
// slowest, beside the flash time alone the datasheet gives: printed for the
// README; what is asserted is only how the parts nest.
TEST_F(E2e, InstallFiguresInEmulatedTime)
{
    struct HandOver : emu::Observer {
        u64 at = 0;
        const Machine *m = nullptr;
        void crossed(emu::Region to, u32, u32, bool) override
        {
            if (to == emu::Region::Sram && at == 0) {
                at = m->now();
            }
        }
    };
    for (const emu::Timing t : {emu::Timing::Typical, emu::Timing::Slowest}) {
        auto m = machine(goodFlash());
        HandOver h;
        h.m = m.get();
        m->setObserver(&h);
        m->setTiming(t);
        const Result r = m->powerOn();
        ASSERT_EQ(r.stop, Stop::SystemReset) << r.error;
        const std::vector<emu::FlashOp> &ops = m->flashController().ops();
        size_t first = 0;
        size_t last = 0;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (qlnFlashPageOf(ops[i].addr) == kFlashBase) {
                first = first == 0 ? i : first;
                last = i;
            }
        }
        const emu::FlashTimes ft = emu::flashTimes(t);
        const u64 flashOnly = 3 * ft.pageErase + (ops.size() - 3) * ft.program;
        const u64 windowFlash = ft.pageErase + (last - first) * ft.program;
        const u64 window = ops[last].end - ops[first].start;
        EXPECT_GT(h.at, 0u);
        EXPECT_LT(window, r.cycles - h.at);
        EXPECT_GE(window, windowFlash);
        std::printf("install, %s timing: %.1f ms from power-on to the reset request (stub %.1f ms, "
                    "RAM flasher %.1f ms; its flash operations alone %.1f ms); page 0 window "
                    "%.1f ms (its flash operations alone %.1f ms)\n",
                    emu::timingName(t), emu::msOfCycles(r.cycles), emu::msOfCycles(h.at),
                    emu::msOfCycles(r.cycles - h.at), emu::msOfCycles(flashOnly),
                    emu::msOfCycles(window), emu::msOfCycles(windowFlash));
    }
}

// Images built around the real RAM flasher, stub and application.
Block flasherBlock()
{
    return {symbol(QLN_EXAMPLE_FLASHER_ELF, "qlnExVectorPair"), BLOCK_TYPES_BOOT_STATIC,
            flasherBin()};
}
Block stubBlock()
{
    return {kFlashBase, BLOCK_TYPES_BOOT_FLASH, stubBin()};
}
Block appBlock()
{
    return {kFlashBase, BLOCK_TYPES_DATA_FLASH, appBin()};
}

std::vector<u8> flashWithImage(const std::vector<u8> &img)
{
    std::vector<u8> f(kFlashSize, 0xFF);
    std::copy(stubBin().begin(), stubBin().end(), f.begin());
    std::copy(img.begin(), img.end(), f.end() - static_cast<long>(img.size()));
    return f;
}

// Where the image of the three programs begins in a 32 KiB flash.
u32 standardImageStart()
{
    return kFlashTop -
           static_cast<u32>(buildImage({flasherBlock(), stubBlock(), appBlock()}).size());
}

// 64 bytes at 0x08000000 with the stack pointer 0xFFFFFFFF and the entry
// 0x40000008.
std::vector<u8> badVectorTable()
{
    std::vector<u8> v(64, 0);
    PutLe32(&v[0], 0xFFFFFFFF);
    PutLe32(&v[4], 0x40000008);
    return v;
}

struct Refusal {
    const char *name;
    std::function<std::vector<Block>()> blocks;
    std::function<void(Machine &)> setUp; // faults of the device after power-on, or nullptr
    u32 status;
    std::function<u32()> addr;
    std::function<u32()> detail;
    bool erasesNothing;
};

void PrintTo(const Refusal &c, std::ostream *os)
{
    *os << c.name;
}

// The lowest bit that the halfword at addr is to be programmed to 0.
u16 zeroBitOf(u32 addr)
{
    const u32 zeros = ~u32{appHalfword(addr)} & 0xFFFFu;
    EXPECT_NE(zeros, 0u);
    return static_cast<u16>(zeros & (~zeros + 1u));
}

std::vector<Block> standard()
{
    return {flasherBlock(), stubBlock(), appBlock()};
}

const Refusal kRefusals[] = {
    {"BlockInAPageOfTheImage",
     [] {
         return std::vector<Block>{flasherBlock(),
                                   stubBlock(),
                                   appBlock(),
                                   {qlnFlashPageOf(standardImageStart() - 22 - 16),
                                    BLOCK_TYPES_DATA_FLASH, std::vector<u8>(16, 0x11)}};
     },
     nullptr, QLN_EX_INSTALL_REFUSED, [] { return qlnFlashPageOf(standardImageStart() - 22 - 16); },
     [] { return u32{QLN_PLACE_IMAGE_PAGE}; }, true},
    {"BlockBeyondTheFlash",
     [] {
         return std::vector<Block>{
             flasherBlock(), stubBlock(), appBlock(), {kFlashTop, BLOCK_TYPES_DATA_FLASH, {1, 2}}};
     },
     nullptr, QLN_EX_INSTALL_REFUSED, [] { return kFlashTop; },
     [] { return u32{QLN_PLACE_OUTSIDE_FLASH}; }, true},
    {"BlockInSram",
     [] {
         return std::vector<Block>{flasherBlock(),
                                   stubBlock(),
                                   appBlock(),
                                   {kSramBase + 0x800, BLOCK_TYPES_DATA_FLASH, {1, 2}}};
     },
     nullptr, QLN_EX_INSTALL_REFUSED, [] { return kSramBase + 0x800; },
     [] { return u32{QLN_PLACE_OUTSIDE_FLASH}; }, true},
    {"OverlappingBlocks",
     [] {
         return std::vector<Block>{flasherBlock(),
                                   stubBlock(),
                                   appBlock(),
                                   {kFlashBase + 0x100, BLOCK_TYPES_DATA_FLASH, {1, 2, 3}}};
     },
     nullptr, QLN_EX_INSTALL_OVERLAP, [] { return kFlashBase; }, [] { return kFlashBase + 0x100; },
     true},
    {"NoApplicationBlock",
     [] {
         return std::vector<Block>{flasherBlock(), stubBlock()};
     },
     nullptr, QLN_EX_INSTALL_NOTHING, [] { return 0u; }, [] { return 0u; }, true},
    {"ApplicationOffTheStartOfFlash",
     [] {
         return std::vector<Block>{
             flasherBlock(), stubBlock(), {0x08001000, BLOCK_TYPES_DATA_FLASH, appBin()}};
     },
     nullptr, QLN_EX_INSTALL_APPLICATION, [] { return u32{QLN_APP_NO_VECTORS}; },
     [] { return 0x08001000u; }, true},
    {"ApplicationWithABadStackPointer",
     [] {
         return std::vector<Block>{
             flasherBlock(), stubBlock(), {kFlashBase, BLOCK_TYPES_DATA_FLASH, badVectorTable()}};
     },
     nullptr, QLN_EX_INSTALL_APPLICATION, [] { return u32{QLN_APP_STACK}; },
     [] { return 0xFFFFFFFFu; }, true},
    {"TheStubPackedAsTheApplication",
     [] {
         return std::vector<Block>{
             flasherBlock(), stubBlock(), {kFlashBase, BLOCK_TYPES_DATA_FLASH, stubBin()}};
     },
     nullptr, QLN_EX_INSTALL_APPLICATION, [] { return u32{QLN_APP_IS_STUB}; },
     [] { return kFlashBase; }, true},
    {"WriteProtectedPage", standard,
     [](Machine &m) { m.flashController().setWriteProtection(~1u); }, QLN_EX_INSTALL_ERASE,
     [] { return 0x08000800u; }, [] { return emu::fpec::kSrWrprterr; }, true},
    {"WornCellReadsBackWrong", standard,
     [](Machine &m) { m.flashController().stickBits(0x08000400, zeroBitOf(0x08000400)); },
     QLN_EX_INSTALL_VERIFY, [] { return 0x08000400u; },
     [] { return u32{appHalfword(0x08000400)} | zeroBitOf(0x08000400); }, false},
    {"OperationThatNeverEnds", standard,
     [](Machine &m) { m.flashController().hangOperations(true); }, QLN_EX_INSTALL_ERASE,
     [] { return 0x08000800u; }, [] { return 0xFFFFFFFFu; }, false},
    {"EraseThatEndsWithNoFlagAtAll", standard,
     [](Machine &m) { m.flashController().dropEop(m.flashController().ops().size() + 1); },
     QLN_EX_INSTALL_ERASE, [] { return 0x08000800u; }, [] { return 0u; }, false},
    {"ControllerBusyBeforeTheFirstOperation", standard,
     [](Machine &m) { m.flashController().holdBusy(m.now(), emu::kNever); },
     QLN_EX_INSTALL_CONTROLLER_BUSY, [] { return 0x08000800u; }, [] { return emu::fpec::kSrBsy; },
     true},
    {"AFaultEndsInItsOwnHandler", standard, [](Machine &m) { m.flashController().lockOut(); },
     QLN_EX_INSTALL_FAULT, [] { return 0u; }, [] { return 1u << 10; }, true},
};

class InstallRefusal : public E2e, public ::testing::WithParamInterface<Refusal>
{
};

INSTANTIATE_TEST_SUITE_P(Images, InstallRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

// The RAM flasher ends in its own failure stop with its report, the image
// still valid, so that every later power-on starts it again, to the same
// end: without a debugger it waits there, with one it halts at its bkpt.
TEST_P(InstallRefusal, StopsWithTheImageValid)
{
    const Refusal &c = GetParam();
    const std::vector<u8> img = buildImage(c.blocks());
    const std::vector<u8> before = flashWithImage(img);
    ASSERT_EQ(stubDecision(before).reason, QLN_BOOT_RAM_FLASHER);

    Machine m(kFlashKiB);
    m.write(kFlashBase, before);
    for (const bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "power-on with a debugger" : "power-on without a debugger");
        m.attachDebugger(debugger);
        m.switchOn();
        if (c.setUp) {
            c.setUp(m);
        }
        const DeviceRun d = continueDevice(m, m.run(50'000'000));
        EXPECT_EQ(d.resets, 0u);
        if (debugger && c.status == QLN_EX_INSTALL_FAULT) {
            // A debugger catches the fault at HardFault entry, before the handler.
            EXPECT_EQ(d.last.stop, Stop::Fault);
            EXPECT_TRUE(inBlock(d.last.pc, ramFlasher()));
            EXPECT_EQ(readReport(m).status, QLN_EX_INSTALL_BUSY);
            continue;
        }
        ASSERT_EQ(d.last.stop, debugger ? Stop::Halted : Stop::Idle) << d.last.error;
        EXPECT_EQ(d.last.bkpt, debugger ? QLN_EX_BKPT_FAIL : 0);
        EXPECT_TRUE(inStop(d.last.pc, QLN_EXAMPLE_FLASHER_ELF, QLN_EX_FAIL_SYMBOL))
            << std::hex << d.last.pc;
        const ExReport rep = readReport(m);
        EXPECT_EQ(rep.signature, QLN_EX_SIG_REPORT);
        EXPECT_EQ(rep.status, c.status);
        if (c.status == QLN_EX_INSTALL_FAULT) {
            EXPECT_TRUE(inBlock(rep.addr, ramFlasher())) << "the stacked PC, in the RAM flasher";
        } else {
            EXPECT_EQ(rep.addr, c.addr());
        }
        EXPECT_EQ(rep.detail, c.detail());
        if (!m.flashController().busy(m.now())) {
            EXPECT_TRUE(m.flashController().locked());
        }
        EXPECT_EQ(stubDecision(m.flash()).reason, QLN_BOOT_RAM_FLASHER) << "the image stays valid";
        if (c.erasesNothing) {
            EXPECT_TRUE(m.flash() == before);
            EXPECT_EQ(
                m.flashController().stats().operations() - m.flashController().stats().refused, 0u);
        }
    }
}

// A failure the chip can recover from: once the write protection is gone,
// the next power-on installs.
TEST_F(E2e, AfterAFailedInstallTheNextPowerOnInstalls)
{
    Machine m(kFlashKiB);
    m.write(kFlashBase, goodFlash());
    m.flashController().setWriteProtection(~1u);
    const Result failed = m.powerOn(50'000'000);
    ASSERT_EQ(failed.stop, Stop::Idle) << failed.error;
    ASSERT_EQ(readReport(m).status, QLN_EX_INSTALL_ERASE);
    m.flashController().setWriteProtection(0xFFFFFFFF);
    const DeviceRun d = runDevice(m);
    EXPECT_EQ(d.resets, 1u);
    expectApplicationRan(m, d.last);
    EXPECT_TRUE(m.flash() == installedFlash(goodFlash(), records));
}

// The controller still busy for a while when the RAM flasher starts (an
// operation it did not start): it waits, then installs.
TEST_F(E2e, ABusyControllerIsWaitedOutBeforeTheFirstOperation)
{
    Machine m(kFlashKiB);
    m.write(kFlashBase, goodFlash());
    m.switchOn();
    m.flashController().holdBusy(m.now(), emu::cyclesOfMs(30));
    const DeviceRun d = continueDevice(m, m.run(50'000'000));
    EXPECT_EQ(d.resets, 1u);
    expectApplicationRan(m, d.last);
    ASSERT_FALSE(m.flashController().ops().empty());
    EXPECT_GE(m.flashController().ops()[0].start, emu::cyclesOfMs(30));
}

// Installs of other layouts: blocks that share a halfword, a stored
// checksum on an odd address, a stored checksum that is 0x0000. Every one
// is retired by the last word of flash.
struct Layout {
    const char *name;
    std::function<std::vector<u8>()> image;
    u32 pages;
};

void PrintTo(const Layout &c, std::ostream *os)
{
    *os << c.name;
}

// The standard image with a last block of two bytes at 0x08001000 chosen so
// that the image's checksum comes out as 0x0000.
std::vector<u8> imageWithChecksumZero()
{
    std::vector<u8> img = buildImage(
        {flasherBlock(), stubBlock(), appBlock(), {0x08001000, BLOCK_TYPES_DATA_FLASH, {0, 0}}});
    // The block's data, right before the terminator and the four directory words.
    const size_t at = img.size() - 4 * 4 - 4 - 2;
    const u16 prefix = crc16_blk_CCITT(img.data() + 2, static_cast<u32>(at - 2));
    for (u32 v = 0; v < 0x10000; ++v) {
        img[at] = static_cast<u8>(v);
        img[at + 1] = static_cast<u8>(v >> 8);
        if (crc16_blk(img.data() + at, static_cast<u32>(img.size() - at), prefix) == 0) {
            qln::test::resealImage(img);
            return img;
        }
    }
    ADD_FAILURE() << "no two bytes give the checksum 0";
    return img;
}

const Layout kLayouts[] = {
    {"BlocksSharingAHalfword",
     [] {
         const std::vector<u8> &app = appBin();
         return buildImage(
             {flasherBlock(),
              stubBlock(),
              {kFlashBase, BLOCK_TYPES_DATA_FLASH, {app.begin(), app.begin() + 0x101}},
              {kFlashBase + 0x101, BLOCK_TYPES_DATA_FLASH, {app.begin() + 0x101, app.end()}}});
     },
     3},
    {"ChecksumOnAnOddAddress",
     [] {
         return buildImage({flasherBlock(),
                            stubBlock(),
                            appBlock(),
                            {0x08001000, BLOCK_TYPES_DATA_FLASH, {0x42}}});
     },
     4},
    {"ChecksumZero", imageWithChecksumZero, 4},
};

class InstallLayout : public E2e, public ::testing::WithParamInterface<Layout>
{
};

INSTANTIATE_TEST_SUITE_P(Images, InstallLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(InstallLayout, InstallsAndRetires)
{
    const Layout &c = GetParam();
    const std::vector<u8> img = c.image();
    const std::vector<u8> before = flashWithImage(img);
    ASSERT_EQ(stubDecision(before).reason, QLN_BOOT_RAM_FLASHER);

    Machine m(kFlashKiB);
    m.write(kFlashBase, before);
    const DeviceRun d = runDevice(m);
    EXPECT_EQ(d.resets, 1u);
    expectApplicationRan(m, d.last);
    EXPECT_EQ(readReport(m).status, QLN_EX_INSTALL_DONE);
    EXPECT_EQ(readReport(m).addr, c.pages);
    EXPECT_TRUE(m.flash() == installedFlash(before, parseImage(img)));
    EXPECT_EQ(stubDecision(m.flash()).reason, QLN_BOOT_NO_IMAGE);
    EXPECT_EQ(m.flashController().stats().refused, 0u);
}

} // namespace
