// The field update on the simulated chip, twice in a row: a device that runs
// v1 after its factory install takes v2 and then v3 from blocksend over its
// serial line (a pseudo-terminal). Each update ends with the new version's
// record, the flash holding exactly what the update writes, the image
// retired; blocksend says so and exits with 0. Also: the factory install
// itself, the boot check's cost at every start, and the watchdog enabled.
#include <gtest/gtest.h>

#include "field_support.h"
#include <unistd.h>

#include "format.h"
#include "placement.h"
#include "qln_app.h"

namespace
{

using namespace qln::field;

bool Has(const std::string &out, const std::string &words)
{
    return out.find(words) != std::string::npos;
}

TEST_F(Field, TheFactoryInstallLeavesV1RunningAndItsImageRetired)
{
    // The stub and v1's image, programmed as blockcheck places them, then a
    // power-on: the stub starts the RAM flasher, which installs v1.
    Device d(factory);
    d.start();
    ASSERT_TRUE(d.waitForVersion(1)) << d.why();
    expectRuns(d, v[1]);
    const std::vector<u8> after = d.flash();
    EXPECT_TRUE(after == fielded) << "v1 installed, the rest as it was, the image retired";
    EXPECT_EQ(le32(after, kFlashSize - 4), qln_RetiredWord);
}

// The device's whole life from a blank chip: the real stm32flash writes v1's
// device HEX through the chip's ROM loader (BOOT0 high), verifies it and
// starts it; the stub starts the RAM flasher, which installs v1. With BOOT0
// low again v1 runs from that flash, and takes v2 from blocksend.
TEST_F(Field, Stm32flashWritesV1IntoABlankChipAndV1TakesV2)
{
    const std::string after = dir->path + "/after-factory.bin";
    Started sim = StartProgram(
        QLN_E2E_BLOCKSIM,
        {QLN_E2E_BLOCKSIM, "--blank", "--boot0", "--serial", "pty", "--flash-out", after},
        dir->path);
    std::string story;
    std::string pts;
    for (char c; pts.empty() && read(sim.out, &c, 1) == 1;) {
        story += c;
        const size_t at = story.find("serial: USART1 on ");
        if (c == '\n' && at != std::string::npos) {
            pts = story.substr(at + 18, story.find('\n', at) - at - 18);
        }
    }
    ASSERT_FALSE(pts.empty()) << story;
    // The pseudo-terminal carries no parity: 8N1 instead of the loader's 8E1.
    const RunResult client = RunProgram(QLN_STM32FLASH,
                                        {QLN_STM32FLASH, "-b", "115200", "-m", "8n1", "-w",
                                         dir->path + "/v1.hex", "-v", "-g", "0x0", pts},
                                        dir->path, {}, 120);
    EXPECT_EQ(client.exitCode, 0) << client.out;
    const RunResult ended = FinishProgram(sim, 120);
    EXPECT_EQ(ended.exitCode, 0) << story << ended.out;
    const std::vector<u8> flash = readFile(after);
    EXPECT_TRUE(flash == fielded) << "v1 installed, the image retired";

    Device d(flash);
    d.start();
    ASSERT_TRUE(d.waitForVersion(1)) << d.why();
    expectRuns(d, v[1]);
    const RunResult r = blocksend(d.port(), v[2].folder + "/ALL.TXT");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    ASSERT_TRUE(d.waitForVersion(2)) << d.why();
    expectRuns(d, v[2]);
    EXPECT_TRUE(d.flash() == updatedFlash(fielded, v[2]));
}

TEST_F(Field, V1TakesV2AndThenV3ThroughBlocksend)
{
    Device d(fielded);
    d.start();
    ASSERT_TRUE(d.waitForVersion(1)) << d.why();
    expectRuns(d, v[1]);

    std::vector<u8> expected = fielded;
    for (const u32 n : {2u, 3u}) {
        const RunResult r = blocksend(d.port(), v[n].folder + "/ALL.TXT");
        EXPECT_EQ(r.exitCode, 0) << r.out << d.why();
        EXPECT_TRUE(Has(r.out, "device: version " + std::to_string(n - 1) + ", 32 KiB of flash"))
            << r.out;
        EXPECT_TRUE(Has(r.out, "device: stored " + std::to_string(v[n].image.size()) +
                                   " bytes at " + fmt("0x%08X", v[n].start())))
            << r.out;
        EXPECT_TRUE(Has(r.out, "device: version " + std::to_string(n) + " runs, image retired"))
            << r.out;
        ASSERT_TRUE(d.waitForVersion(n)) << d.why();
        expectRuns(d, v[n]);
        expected = updatedFlash(expected, v[n]);
        EXPECT_TRUE(d.flash() == expected) << "after v" << n;
    }
    EXPECT_EQ(d.resets(ResetCause::Software), 4u) << "the agent's and the RAM flasher's, twice";
}

TEST_F(Field, TheSameUpdateFromAllBlkWithTheWatchdogRunning)
{
    Device d(fielded, Chip{true});
    d.start();
    ASSERT_TRUE(d.waitForVersion(1)) << d.why();
    const RunResult r = blocksend(d.port(), v[2].folder + "/ALL.BLK");
    EXPECT_EQ(r.exitCode, 0) << r.out << d.why();
    ASSERT_TRUE(d.waitForVersion(2)) << d.why();
    expectRuns(d, v[2]);
    EXPECT_TRUE(d.flash() == updatedFlash(fielded, v[2]));
    EXPECT_EQ(d.resets(ResetCause::Watchdog), 0u);
}

// Everything the boot check runs lies in page 0: with v1's page 0 alone and
// v2's image at the top (all flash between them erased), a power-on starts
// the RAM flasher, which installs v2.
TEST_F(Field, TheBootCheckRunsFromPage0Alone)
{
    std::vector<u8> flash = updatedFlash(fielded, v[2]);
    std::copy(fielded.begin(), fielded.begin() + QLN_FLASH_PAGE, flash.begin()); // v1's page 0
    const u32 firstImagePage = qlnFlashPageOf(v[2].start());
    std::fill(flash.begin() + QLN_FLASH_PAGE, flash.begin() + (firstImagePage - kFlashBase), 0xFF);
    std::copy(v[2].image.begin(), v[2].image.end(), flash.begin() + (v[2].start() - kFlashBase));
    Device d(flash);
    d.start();
    ASSERT_TRUE(d.waitForVersion(2)) << d.why();
    expectRuns(d, v[2]);
    EXPECT_TRUE(d.flash() == updatedFlash(fielded, v[2]));
}

// A retired image is recognised at the first word: the boot check returns to
// the application's start-up within 100 us of emulated time (800 cycles at
// 8 MHz) of the reset. Erased flash at the top costs as little.
TEST_F(Field, TheBootCheckCostsAnApplicationStartNoMoreThan100us)
{
    const u32 checked = symbol(v[1].elf.c_str(), QLN_EX_CHECKED_SYMBOL) & ~1u;
    std::vector<u8> erasedTop = fielded;
    std::fill(erasedTop.end() - QLN_FLASH_PAGE, erasedTop.end(), 0xFF);
    for (const std::vector<u8> *f : {&fielded, &erasedTop}) {
        Machine m(kFlashKiB);
        m.reload(*f);
        m.breakAt(checked);
        const Result r = m.powerOn();
        ASSERT_EQ(r.stop, Stop::Breakpoint) << r.error;
        EXPECT_LE(r.cycles, emu::cyclesOfUs(100)) << "cycles from reset to the start-up";
    }
}

} // namespace
