// The device simulator run on the packed example workspace: its whole printed
// story, line for line, built here from the image's records and the programs'
// symbols; the same story from blockcheck's --hex-out and --bin-out files; a
// power cut inside the window and one outside it; its usage errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "flash_ctl.h"
#include "format.h"
#include "hex.h"
#include "placement.h"

namespace
{

using namespace qln::e2e;

class Blocksim : public E2e
{
  protected:
    RunResult blocksim(std::vector<std::string> args)
    {
        args.insert(args.begin(), QLN_E2E_BLOCKSIM);
        return run(out, args);
    }

    static std::string stubInput()
    {
        return fmt("STM_QuillonMemoryFlash.bin (%zu bytes) at 0x08000000, ALL.BLK (%zu bytes) at "
                   "0x%08X to 0x%08X",
                   stub().size(), image.size(), imageStart(), kFlashTop - 1);
    }

    // Reader block number of a record: block 0 is the last record.
    static u32 blockNumber(size_t record)
    {
        return static_cast<u32>(records.size() - 1 - record);
    }

    // The story of the whole update from power-on to the application's stop,
    // its flash operations numbered from first + 1; or up to a power cut
    // after operation cutAfter, or during the erase of the page at 0x08000000.
    struct Part {
        std::string text;
        u64 erases = 0, programs = 0;
    };
    static Part update(u64 first, u64 cutAfter = 0, bool cutInStubPage = false)
    {
        const Record &rf = ramFlasher();
        const Record &app = application();
        Part p;
        auto add = [&](const std::string &l) { p.text += l + "\n"; };
        add(fmt("power on: SP 0x%08X, entry 0x%08X", le32(stub(), 0), le32(stub(), 4)));
        add(fmt("  boot stub at 0x08000000 (block %u of the image, %zu bytes): starts the RAM "
                "flasher, block %u: %u bytes to 0x%08X",
                blockNumber(1), stub().size(), blockNumber(0), rf.blksiz, rf.blkadr));
        add(fmt("hand-over to SRAM at 0x%08X: SP 0x%08X, interrupts masked", le32(rf.data, 4) & ~1u,
                le32(rf.data, 0)));
        add("  flash controller unlocked");
        u64 op = first;
        auto programs = [&](u32 page, u32 count, u32 low, u32 high) {
            const std::string ops =
                count == 1 ? fmt("op %llu", static_cast<unsigned long long>(op + 1))
                           : fmt("op %llu-%llu", static_cast<unsigned long long>(op + 1),
                                 static_cast<unsigned long long>(op + count));
            add(count == 1
                    ? fmt("  %s: program page 0x%08X, 1 halfword (0x%08X)", ops.c_str(), page, low)
                    : fmt("  %s: program page 0x%08X, %u halfwords (0x%08X to 0x%08X)", ops.c_str(),
                          page, count, low, high + 1));
            op += count;
            p.programs += count;
        };
        auto byte = [&](u32 b) -> u32 { return inBlock(b, app) ? app.data[b - app.blkadr] : 0xFF; };
        u32 halfwords = 0;
        for (u32 page = qlnFlashPageOf(app.blkadr + app.blksiz - 1);; page -= QLN_FLASH_PAGE) {
            ++op;
            ++p.erases;
            if (cutInStubPage && page == kFlashBase) {
                add(fmt("  op %llu: erase page 0x%08X, cut short: partly erased",
                        static_cast<unsigned long long>(op), page));
                add(fmt("power cut during op %llu", static_cast<unsigned long long>(op)));
                return p;
            }
            add(fmt("  op %llu: erase page 0x%08X", static_cast<unsigned long long>(op), page));
            // The halfwords to program: all but those that stay erased.
            u32 n = 0, low = 0, high = 0;
            for (u32 a = page; a < page + QLN_FLASH_PAGE; a += 2) {
                if ((byte(a) | byte(a + 1) << 8) != 0xFFFF) {
                    low = n == 0 ? a : low;
                    high = a;
                    ++n;
                }
            }
            if (cutAfter != 0 && op + n > cutAfter) {
                const u32 done = static_cast<u32>(cutAfter - op);
                programs(page, done, low, low + 2 * (done - 1));
                add(fmt("power cut after op %llu", static_cast<unsigned long long>(cutAfter)));
                return p;
            }
            programs(page, n, low, high);
            halfwords += n;
            if (page == app.blkadr) {
                break;
            }
        }
        programs(qlnFlashPageOf(imageStart()), 1, imageStart(), imageStart());
        add("  flash controller locked");
        add(fmt("system reset (SYSRESETREQ): SP 0x%08X, entry 0x%08X", le32(app.data, 0),
                le32(app.data, 4)));
        add("  no boot stub of the image at 0x08000000; image at the top of flash: invalid, the "
            "checksum does not match (3 blocks)");
        add(fmt("stop: bkpt 0x%02X at 0x%08X", QLN_EX_BKPT_DONE,
                symbol(QLN_EXAMPLE_APP_ELF, QLN_EX_HALT_SYMBOL) & ~1u));
        add(fmt("SRAM 0x%08X: application record: SP 0x%08X, PRIMASK 0, entry code at 0x%08X",
                QLN_EX_RECORD_ADDR, le32(app.data, 0), appRecordPc()));
        add(fmt("SRAM 0x%08X: RAM flasher report: installed: %llu pages, %u halfwords",
                QLN_EX_REPORT_ADDR, static_cast<unsigned long long>(p.erases), halfwords));
        return p;
    }

    // The number of the erase of the page at 0x08000000 in the update.
    static std::string stubPageEraseOp()
    {
        const Part cut = update(0, 0, true);
        return std::to_string(cut.erases + cut.programs);
    }

    static std::string header(const std::string &input)
    {
        return "blocksim: STM32F100, 32 KiB flash at 0x08000000, 4 KiB SRAM at 0x20000000\n"
               "flash: " +
               input + "\n";
    }

    static std::string totals(u64 erases, u64 programs)
    {
        const double ms = static_cast<double>(erases) * qln::emu::kPageEraseMs +
                          static_cast<double>(programs) * qln::emu::kHalfwordProgramMs;
        return fmt("flash operations: %llu page erases, %llu halfword programs, about %.1f ms on "
                   "the chip (datasheet typical: page erase 20 ms, halfword 52.5 us)\n",
                   static_cast<unsigned long long>(erases),
                   static_cast<unsigned long long>(programs), ms);
    }
};

TEST_F(Blocksim, TellsTheWholeUpdateOfTheExampleWorkspace)
{
    const std::string flashOut = root + "/after.bin";
    const RunResult r = blocksim({"--stub", QLN_FIRMWARE_BIN, "--flash-out", flashOut, "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 0);
    const Part u = update(0);
    EXPECT_EQ(r.out, header(stubInput()) + u.text + totals(u.erases, u.programs) +
                         "final flash written to " + flashOut + "\n");
    EXPECT_TRUE(readFile(flashOut) ==
                installedFlash(goodFlash(), records, imageStart(), Invalidation::Checksum));
}

TEST_F(Blocksim, TellsTheSameStoryFromBlockchecksFlashFiles)
{
    const RunResult fromBlk = blocksim({"--stub", QLN_FIRMWARE_BIN, "ALL.BLK"});
    const RunResult hex = blockcheck({"--hex-out", root + "/device.hex", "ALL.BLK"});
    const RunResult bin = blockcheck({"--bin-out", root + "/device.bin", "ALL.BLK"});
    ASSERT_EQ(hex.exitCode, 0) << hex.out;
    ASSERT_EQ(bin.exitCode, 0) << bin.out;
    const std::string rest = fromBlk.out.substr(header(stubInput()).size());
    ASSERT_FALSE(rest.empty());
    const RunResult fromHex = blocksim({root + "/device.hex"});
    EXPECT_EQ(fromHex.exitCode, 0);
    EXPECT_EQ(fromHex.out, header("device.hex (Intel HEX)") + rest);
    const RunResult fromBin = blocksim({root + "/device.bin"});
    EXPECT_EQ(fromBin.exitCode, 0);
    EXPECT_EQ(fromBin.out, header(fmt("device.bin (%u bytes at 0x08000000)", kFlashSize)) + rest);
}

// A cut early in the install: power comes back, the stub starts the RAM
// flasher again and it installs from the start.
TEST_F(Blocksim, PowerCutOutsideTheWindowEndsWithTheApplication)
{
    const RunResult r = blocksim({"--stub", QLN_FIRMWARE_BIN, "--cut-after", "10", "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 0);
    const Part cut = update(0, 10);
    const Part again = update(10);
    EXPECT_EQ(r.out, header(stubInput()) + cut.text + again.text +
                         totals(cut.erases + again.erases, cut.programs + again.programs));
}

// A cut inside the erase of the page at 0x08000000: nothing starts any more.
TEST_F(Blocksim, PowerCutInTheStubsPageLeavesNoProgram)
{
    const RunResult r =
        blocksim({"--stub", QLN_FIRMWARE_BIN, "--cut-during", stubPageEraseOp(), "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 1);
    const Part cut = update(0, 0, true);
    EXPECT_EQ(r.out, header(stubInput()) + cut.text +
                         "power on: SP 0xFFFFFFFF, entry 0xFFFFFFFF\n"
                         "  no boot stub of the image at 0x08000000; image at the top of flash: "
                         "valid (3 blocks)\n"
                         "stop: fault at 0xFFFFFFFE: reset vector 0xFFFFFFFF leads nowhere: no "
                         "program starts\n" +
                         totals(cut.erases, cut.programs));
}

struct Misuse {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const Misuse &c, std::ostream *os)
{
    *os << c.name;
}

class BlocksimMisuse : public Blocksim, public ::testing::WithParamInterface<Misuse>
{
};

INSTANTIATE_TEST_SUITE_P(
    Args, BlocksimMisuse,
    ::testing::Values(Misuse{"NoFlashFile", {}}, Misuse{"UnknownOption", {"--fast", "ALL.BLK"}},
                      Misuse{"FlashSizeNotAMultipleOf4", {"--flash-kib", "30", "ALL.BLK"}},
                      Misuse{"MissingFile", {"no-such-flash.bin"}},
                      Misuse{"ImageTooLargeForTheFlash",
                             {"--flash-kib", "4", "--stub", QLN_FIRMWARE_BIN, "ALL.BLK"}},
                      Misuse{"BinaryLargerThanTheFlash", {"--flash-kib", "4", "ALL.BLK"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(BlocksimMisuse, IsAUsageError)
{
    const RunResult r = blocksim(GetParam().args);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "") << "nothing on standard output";
}

} // namespace

namespace
{

using namespace qln::e2e;

// A flash file blocksim cannot take is refused before anything runs: the
// same HEX reader as blockcheck's, and data only where the flash is.
TEST_F(E2e, BlocksimRefusesFlashFilesItCannotPlace)
{
    struct Case {
        const char *what;
        std::string text;
        std::string error;
    };
    const std::string end = HexRecordLine(0, "", 1);
    const Case cases[] = {
        {"data below flash", HexLinearBase(0x0700) + HexRecordLine(0, "\x01\x02") + end,
         "blocksim: flash.hex: data at 0x07000000 to 0x07000001 outside the flash (0x08000000 to "
         "0x08007FFF)\n"},
        {"data beyond the flash", HexLinearBase(0x0800) + HexRecordLine(0x7FFF, "\x01\x02") + end,
         "blocksim: flash.hex: data at 0x08007FFF to 0x08008000 outside the flash (0x08000000 to "
         "0x08007FFF)\n"},
        {"a wrong record checksum", HexLinearBase(0x0800) + ":0100000001FF\r\n" + end,
         "blocksim: flash.hex line 2: record checksum FF does not match, expected FE\n"},
        {"no end-of-file record", HexLinearBase(0x0800) + HexRecordLine(0, "\x01"),
         "blocksim: flash.hex: no end-of-file record (:00000001FF): the file may be cut short\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(root + "/flash.hex", c.text);
        const RunResult r = RunProgram(
            "sh", {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", QLN_E2E_BLOCKSIM, root + "/flash.hex"},
            root);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, c.error);
    }
}

} // namespace
