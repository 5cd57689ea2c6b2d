// The device simulator run on the packed example workspace: its whole printed
// story against the golden texts of golden/, filled with what the image's
// records and the programs' own bytes say; the same story from blockcheck's
// --hex-out and --bin-out files and from the stub as Intel HEX; a power cut
// inside the window and one outside it; what it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "e2e_support.h"
#include "format.h"
#include "hex.h"
#include "image.h"
#include "le.h"
#include "placement.h"

namespace
{

namespace fs = std::filesystem;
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

    // The golden texts' values: the programs' vector pairs and sizes, and
    // the install's pages from the top down (p0, p1, p2) with their flash
    // operations numbered from first + 1: each page's erase, then its
    // halfwords that do not stay erased, then the retirement.
    static Values values(u64 first = 0)
    {
        const Record &rf = ramFlasher();
        const Record &app = application();
        Values v;
        v["stub.sp"] = Hex8(le32(stub(), 0));
        v["stub.entry"] = Hex8(le32(stub(), 4));
        v["stub.size"] = std::to_string(stub().size());
        v["flasher.size"] = std::to_string(rf.blksiz);
        v["flasher.addr"] = Hex8(rf.blkadr);
        v["flasher.sp"] = Hex8(le32(rf.data, 0));
        v["flasher.entry"] = Hex8(le32(rf.data, 4) & ~1u);
        v["app.sp"] = Hex8(le32(app.data, 0));
        v["app.entry"] = Hex8(le32(app.data, 4));
        v["app.recordPc"] = Hex8(appRecordPc());
        auto byte = [&](u32 b) -> u32 { return inBlock(b, app) ? app.data[b - app.blkadr] : 0xFF; };
        u64 op = first;
        u32 halfwords = 0;
        u32 erases = 0;
        int n = 0;
        for (u32 page = qlnFlashPageOf(app.blkadr + app.blksiz - 1);; page -= QLN_FLASH_PAGE, ++n) {
            const std::string p = "p" + std::to_string(n) + ".";
            v[p + "page"] = Hex8(page);
            v[p + "erase"] = std::to_string(++op);
            ++erases;
            u32 count = 0;
            for (u32 a = page; a < page + QLN_FLASH_PAGE; a += 2) {
                if ((byte(a) | byte(a + 1) << 8) != 0xFFFF) {
                    v[p + (count == 0 ? "low" : "high")] = Hex8(count == 0 ? a : a + 1);
                    ++count;
                }
            }
            v[p + "first"] = std::to_string(op + 1);
            op += count;
            v[p + "last"] = std::to_string(op);
            v[p + "count"] = std::to_string(count);
            halfwords += count;
            if (page == app.blkadr) {
                break;
            }
        }
        v["retire.first"] = std::to_string(op + 1);
        v["retire.last"] = std::to_string(op + 2);
        v["retire.page"] = Hex8(qlnFlashPageOf(kFlashTop - 4));
        v["retire.low"] = Hex8(kFlashTop - 4);
        v["retire.high"] = Hex8(kFlashTop - 1);
        v["halfwords"] = std::to_string(halfwords);
        v["erases"] = std::to_string(erases);
        v["programs"] = std::to_string(halfwords + 2);
        return v;
    }

    static std::string header(const std::string &input)
    {
        return fmt("blocksim: STM32F100, 32 KiB flash at 0x08000000, 4 KiB SRAM at 0x20000000\n"
                   "flash: %s\n",
                   input.c_str());
    }

    // The summary's emulated time is the instructions at 8 MHz: the RAM
    // flasher runs from SRAM, so nothing stalls it.
    static void expectTime(const Values &captured)
    {
        ASSERT_EQ(captured.count("ms"), 1u);
        const double ms = std::stod(captured.at("ms"));
        const double instructions = std::stod(captured.at("instructions"));
        EXPECT_GT(instructions, 0);
        EXPECT_NEAR(ms, instructions / 8000.0, 0.051);
    }
};

TEST_F(Blocksim, TellsTheWholeUpdateOfTheExampleWorkspace)
{
    const std::string flashOut = root + "/after.bin";
    const RunResult r = blocksim({"--stub", QLN_FIRMWARE_BIN, "--flash-out", flashOut, "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 0);
    Values v = values();
    v["input"] = stubInput();
    Values captured;
    EXPECT_TRUE(matchGolden(golden("story_header.txt") + golden("story_start.txt") +
                                golden("story_install.txt") + golden("story_summary.txt") +
                                "final flash written to " + flashOut + "\n",
                            v, r.out, &captured));
    expectTime(captured);
    EXPECT_TRUE(readFile(flashOut) == installedFlash(goodFlash(), records));
}

TEST_F(Blocksim, TellsTheSameStoryFromBlockchecksFlashFilesTheTransferTextAndAStubInIntelHex)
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
    const RunResult fromTxt = blocksim({"--stub", QLN_FIRMWARE_BIN, "ALL.TXT"});
    EXPECT_EQ(fromTxt.exitCode, 0);
    EXPECT_EQ(fromTxt.out, header(fmt("STM_QuillonMemoryFlash.bin (%zu bytes) at 0x08000000, "
                                      "ALL.TXT (%zu bytes carried as text) at 0x%08X to 0x%08X",
                                      stub().size(), image.size(), imageStart(), kFlashTop - 1)) +
                               rest);
    const RunResult stubHex = blocksim({"--stub", QLN_FIRMWARE_HEX, "ALL.BLK"});
    EXPECT_EQ(stubHex.exitCode, 0);
    EXPECT_EQ(stubHex.out,
              header(fmt("STM_QuillonMemoryFlash.hex (%zu bytes, Intel HEX) at 0x08000000, "
                         "ALL.BLK (%zu bytes) at 0x%08X to 0x%08X",
                         stub().size(), image.size(), imageStart(), kFlashTop - 1)) +
                  rest);
}

// A cut early in the install: power comes back, the stub starts the RAM
// flasher again and it installs from the start.
TEST_F(Blocksim, PowerCutOutsideTheWindowEndsWithTheApplication)
{
    const RunResult r = blocksim({"--stub", QLN_FIRMWARE_BIN, "--cut-after", "10", "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 0);
    Values cut = values();
    cut["input"] = stubInput();
    cut["cut.high"] = Hex8(std::stoul(cut["p0.low"], nullptr, 16) + 2 * 8 + 1);
    Values again = values(10);
    const Values once = values();
    again["erases"] = std::to_string(std::stoul(once.at("erases")) + 1);
    again["programs"] = std::to_string(std::stoul(once.at("programs")) + 9);
    const std::string head =
        golden("story_header.txt") + golden("story_start.txt") + golden("story_cut_early.txt");
    ASSERT_TRUE(
        matchGolden(head, cut, r.out.substr(0, r.out.find("power cut after op 10\n") + 22)));
    Values captured;
    EXPECT_TRUE(matchGolden(
        golden("story_start.txt") + golden("story_install.txt") + golden("story_summary.txt"),
        again, r.out.substr(r.out.find("power cut after op 10\n") + 22), &captured));
    expectTime(captured);
}

// A cut inside the erase of the page at 0x08000000: nothing starts any more.
TEST_F(Blocksim, PowerCutInTheStubsPageLeavesNoProgram)
{
    Values v = values();
    v["input"] = stubInput();
    const RunResult r =
        blocksim({"--stub", QLN_FIRMWARE_BIN, "--cut-during", v["p2.erase"], "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 1);
    v["erases"] = "3";
    v["programs"] = std::to_string(std::stoul(v["p1.last"]) - 2);
    Values captured;
    EXPECT_TRUE(matchGolden(golden("story_header.txt") + golden("story_start.txt") +
                                golden("story_cut_window.txt") + golden("story_summary.txt"),
                            v, r.out, &captured));
}

// A cut planned beyond the run's last flash operation: the story says it
// never came.
TEST_F(Blocksim, SaysWhenThePlannedCutNeverCame)
{
    const RunResult r = blocksim({"--stub", QLN_FIRMWARE_BIN, "--cut-after", "5000", "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 0);
    const Values v = values();
    EXPECT_NE(r.out.find("the power cut after op 5000 never happened: the run has " +
                         v.at("retire.last") + " flash operations\n"),
              std::string::npos)
        << r.out;
}

// Numbers are decimal, with or without leading zeros; hexadecimal takes 0x.
TEST_F(Blocksim, ReadsNumbersAsDecimalAndHexadecimalOnlyWith0x)
{
    const RunResult r = blocksim({"--flash-kib", "064", "--max-instructions", "0x10", "--stub",
                                  QLN_FIRMWARE_BIN, "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "blocksim: STM32F100, 64 KiB flash at 0x08000000, 4 KiB SRAM at 0x20000000");
    EXPECT_NE(r.out.find("stop: 16 instructions run (--max-instructions)"), std::string::npos)
        << r.out;
}

// The story says which rule the program the install would leave breaks, and
// the RAM flasher refuses the image before it erases anything.
TEST_F(Blocksim, SaysWhyTheProgramTheInstallLeavesCannotRun)
{
    const std::vector<u8> img =
        qln::test::buildImage({{symbol(QLN_EXAMPLE_FLASHER_ELF, "qlnExVectorPair"),
                                BLOCK_TYPES_BOOT_STATIC, flasherBin()},
                               {kFlashBase, BLOCK_TYPES_BOOT_FLASH, stubBin()},
                               {0x08001000, BLOCK_TYPES_DATA_FLASH, appBin()}});
    writeFile(out + "/OFF.BLK", img);
    const RunResult r = blocksim({"--stub", QLN_FIRMWARE_BIN, "OFF.BLK"});
    EXPECT_EQ(r.exitCode, 1) << "the RAM flasher waits in its failure stop";
    const std::string why = "no application at 0x08000000 (its lowest byte is at 0x08001000): "
                            "after the install the device starts the boot stub left there, which "
                            "restarts without end";
    EXPECT_NE(r.out.find("  the program the install leaves cannot run: " + why + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("install report (QLNI): refused, " + why + "\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("flash operations: 0 page erases, 0 halfword programs\n"),
              std::string::npos)
        << r.out;
}

// A one-page application: the report counts it in the singular.
TEST_F(Blocksim, InstallsAOnePageApplication)
{
    // The vector pair, then a nop at the entry and a branch to itself.
    std::vector<u8> app = {0x00, 0x10, 0x00, 0x20, 0x09, 0x00, 0x00, 0x08,
                           0x00, 0xBF, 0xFE, 0xE7, 0xFE, 0xE7, 0xFE, 0xE7};
    writeFile(out + "/ONE.BLK",
              qln::test::buildImage({{symbol(QLN_EXAMPLE_FLASHER_ELF, "qlnExVectorPair"),
                                      BLOCK_TYPES_BOOT_STATIC, flasherBin()},
                                     {kFlashBase, BLOCK_TYPES_BOOT_FLASH, stubBin()},
                                     {kFlashBase, BLOCK_TYPES_DATA_FLASH, app}}));
    const RunResult r = blocksim({"--stub", QLN_FIRMWARE_BIN, "ONE.BLK"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("install report (QLNI): installed: 1 page, 8 halfwords\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("stop: idle: it waits in a loop at 0x0800000A that nothing can end\n"),
              std::string::npos)
        << r.out;
}

// With --run-ms the run goes on past the application's record: with the
// watchdog started and never reloaded by the application, it resets the
// chip 409.6 ms after each reset, and the application starts again.
TEST_F(Blocksim, RunsTheTimeGivenAndTheWatchdogRestartsTheApplication)
{
    const RunResult r =
        blocksim({"--watchdog", "--run-ms", "1000", "--stub", QLN_FIRMWARE_BIN, "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    const Values v = values();
    const std::string start =
        fmt("SP %s, entry %s\n", v.at("app.sp").c_str(), v.at("app.entry").c_str());
    EXPECT_NE(r.out.find("system reset (SYSRESETREQ): " + start), std::string::npos) << r.out;
    const size_t dog = r.out.find("watchdog reset: " + start);
    EXPECT_NE(dog, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("watchdog reset:", dog + 1), std::string::npos) << "one in 1 s";
    EXPECT_NE(r.out.find("stop: 1000.0 ms of emulated time run (--run-ms)\n"), std::string::npos)
        << r.out;
}

TEST_F(Blocksim, DumpsAnSramRangeOnRequest)
{
    const RunResult r =
        blocksim({"--dump-sram", "0x20000FE0,20", "--stub", QLN_FIRMWARE_BIN, "ALL.BLK"});
    EXPECT_EQ(r.exitCode, 0);
    // The install report: "QLNI", status 0 (done), 3 pages; then the record's signature "QLNA".
    EXPECT_NE(r.out.find("SRAM 0x20000FE0: 51 4C 4E 49 00 00 00 00 03 00 00 00 "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nSRAM 0x20000FF0: 51 4C 4E 41\n"), std::string::npos) << r.out;
}

struct Misuse {
    const char *name;
    std::vector<std::string> args;
    const char *says; // in the message on standard error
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
    ::testing::Values(
        Misuse{"NoFlashFile", {}, "no flash file"},
        Misuse{"UnknownOption", {"--fast", "ALL.BLK"}, "unknown option --fast"},
        Misuse{"FlashSizeThatNoPartHas",
               {"--flash-kib", "33", "ALL.BLK"},
               "--flash-kib takes 16, 32, 64 or 128"},
        Misuse{"FlashSizeInOctal",
               {"--flash-kib", "040", "ALL.BLK"},
               "--flash-kib takes 16, 32, 64 or 128"},
        Misuse{"NotANumber", {"--max-resets", "010x", "ALL.BLK"}, "--max-resets takes"},
        Misuse{"NegativeCut", {"--cut-after", "-1", "ALL.BLK"}, "--cut-after takes"},
        Misuse{"MissingFile", {"no-such-flash.bin"}, "cannot open no-such-flash.bin"},
        Misuse{"ImageWithoutItsStub", {"ALL.BLK"}, "give the boot stub with --stub"},
        Misuse{"TransferTextWithoutItsStub", {"ALL.TXT"}, "give the boot stub with --stub"},
        Misuse{"ImageTooLargeForTheFlash",
               {"--flash-kib", "16", "--stub", QLN_FIRMWARE_BIN, "ALL.INC"},
               "do not fit a flash of 16384 bytes"},
        Misuse{"FlashOutOverTheImage",
               {"--stub", QLN_FIRMWARE_BIN, "--flash-out", "ALL.BLK", "ALL.BLK"},
               "--flash-out ALL.BLK names an input"},
        Misuse{"FlashOutOverTheStub",
               {"--stub", QLN_FIRMWARE_BIN, "--flash-out", QLN_FIRMWARE_BIN, "ALL.BLK"},
               "names an input"},
        Misuse{"AFolder", {"--stub", QLN_FIRMWARE_BIN, "."}, "is not a regular file"},
        Misuse{"ADevice", {"/dev/zero"}, "is not a regular file"},
        Misuse{"Boot0WithoutASerialLine", {"--boot0", "ALL.BLK"}, "--boot0 needs --serial pty"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_P(BlocksimMisuse, IsAUsageErrorAndSaysWhy)
{
    std::vector<std::string> args = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/null",
                                     QLN_E2E_BLOCKSIM};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult err = RunProgram("sh", args, out);
    EXPECT_EQ(err.exitCode, 3);
    EXPECT_NE(err.out.find(GetParam().says), std::string::npos) << err.out;
    const RunResult r = blocksim(GetParam().args);
    EXPECT_EQ(r.out, "") << "nothing on standard output";
}

// A FIFO with no writer and a file over the 16 MiB bound are refused before
// blocksim reads them (neither hangs nor runs out of memory).
TEST_F(Blocksim, RefusesAFifoAndAnInputOverTheBound)
{
    const std::string fifo = root + "/flash.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = root + "/big.bin";
    {
        std::FILE *f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fseek(f, (16 << 20), SEEK_SET), 0);
        ASSERT_EQ(std::fputc(0, f), 0);
        ASSERT_EQ(std::fclose(f), 0);
    }
    const RunResult fromFifo = RunProgram(QLN_E2E_BLOCKSIM, {QLN_E2E_BLOCKSIM, fifo}, out, {}, 20);
    EXPECT_EQ(fromFifo.exitCode, 3);
    const RunResult fromBig = RunProgram(QLN_E2E_BLOCKSIM, {QLN_E2E_BLOCKSIM, big}, out, {}, 20);
    EXPECT_EQ(fromBig.exitCode, 3);
    EXPECT_EQ(fromBig.out, "");
    fs::remove(big);
}

// A story that cannot be written is an error, as a report would be.
TEST_F(Blocksim, AStoryThatCannotBeWrittenEndsWithExitCode3)
{
    StartOptions o;
    o.stdoutPath = "/dev/full";
    Started s = StartProgram(QLN_E2E_BLOCKSIM,
                             {QLN_E2E_BLOCKSIM, "--stub", QLN_FIRMWARE_BIN, "ALL.BLK"}, out, o);
    EXPECT_EQ(FinishProgram(s).exitCode, 3);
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
