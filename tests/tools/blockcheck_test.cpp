// Runs the built blockcheck on images, stubs and flash files made here and on
// the example workspace packed by blockpack, and checks its verdicts, its
// report, the files it writes and the map it draws (rendered by rsvg-convert).
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "hex.h"
#include "image.h"
#include "le.h"
#include "picture.h"
#include "process.h"
#include "transfer_codec.h"
#include "workspace.h"

namespace fs = std::filesystem;
using qln::test::Block;
using qln::test::buildImage;
using qln::test::flashWith;
using qln::test::ramFlasher;

namespace
{

using Bytes = std::vector<u8>;
using Result = RunResult;

// blockcheck with its standard error after its standard output.
RunResult Check(const std::vector<std::string> &args, const std::string &cwd = "/tmp")
{
    // The shell joins standard error to the standard output that RunProgram reads, then execs
    // blockcheck, so the exit code is blockcheck's own. After sh -c the word behind the script
    // becomes $0 and the rest "$@", which passes names with spaces or odd bytes through unsplit.
    std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" 2>&1", QLN_BLOCKCHECK};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram("sh", argv, cwd);
}

// Its standard output alone.
RunResult CheckStdout(const std::vector<std::string> &args, const std::string &cwd = "/tmp")
{
    // No shell here: the program is started directly, with the first item as its argv[0]. Messages
    // on standard error are not in the result, so a match shows that a text went to standard
    // output.
    std::vector<std::string> argv = {"blockcheck"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(QLN_BLOCKCHECK, argv, cwd);
}

bool Has(const RunResult &r, const std::string &text)
{
    // The match may be anywhere in the output. Callers that care where a line begins put the
    // newline or the indent into text, as in "\n  INSTALL FAULT: ".
    return r.out.find(text) != std::string::npos;
}

size_t Count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search goes on one character after a match, so overlapping matches would count too: "aa"
    // occurs twice in "aaa". The fault marks counted in these tests do not overlap themselves.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::string AfterFirstLine(const std::string &s)
{
    // A report's first line names the input and its kind. Without it, the reports of one image
    // read as a block image, a transfer file, HEX or a dump can be compared as equal text. A text
    // with no newline gives an empty string.
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? "" : s.substr(nl + 1);
}

// The report without its lines about the output files.
std::string WithoutOutputLines(const std::string &s)
{
    std::string kept;
    for (size_t at = 0; at < s.size();) {
        // Without a further newline find returns npos, which min clamps to the last index, so an
        // unfinished last line runs to the end of s. For "a\nb" the second pass has at = 2 and end
        // = 3. An empty s does not enter the loop, where size() - 1 would wrap around.
        const size_t end = std::min(s.find('\n', at), s.size() - 1) + 1;
        const std::string line = s.substr(at, end - at);
        // rfind with position 0 can match at the start of the line only, which makes it a prefix
        // test. A report line that mentions one of these options further on is kept.
        if (line.rfind("--hex-out ", 0) != 0 && line.rfind("--bin-out ", 0) != 0 &&
            line.rfind("--map ", 0) != 0) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

// A RAM flasher at 0x20000000: stack 0x20000800, entry 0x20000009.
Bytes RamFlasher()
{
    // The entry leads to offset 8, the first byte after the stack pointer and entry words, with
    // bit 0 set for Thumb state. The 24 bytes make a record of 42, on which offsets in several
    // tests build.
    return ramFlasher(0x20000800, 0x20000009, 24);
}

// A boot stub: stack pointer, reset vector into itself, then its code.
Bytes Stub(u32 size, u8 seed = 0x33)
{
    // The reset vector leads to offset 0x40, so size must be above 0x40 for the target to lie
    // inside the stub. Stubs of different seed share their 8 vector bytes and differ from offset 8
    // on, which the tests with a differing --stub expect.
    return ramFlasher(0x20000400, 0x08000041, size, seed);
}

// An application for 0x08000000: its vector table (stack top, reset, NMI and
// HardFault into its own bytes), then its code.
Bytes App(u32 size, u8 seed = 0x77)
{
    Bytes b = ramFlasher(0x20001000, 0x08000011, size, seed);
    // These words overwrite generated bytes at offsets 8 to 15, so size must be at least 16, and
    // larger for the reset target at offset 0x10 to exist. Left as they were, the generated bytes
    // would be read as handler addresses and could add warnings to a report.
    for (u32 at : {8u, 12u}) {
        PutLe32(b.data() + at, 0x08000011);
    }
    return b;
}

Block AppBlock(u32 size = 32)
{
    // Type 2 is an application. At 0x08000000 it brings the vector table the device starts from
    // after the install, so together with a RAM flasher it makes an image that ends with exit code
    // 0.
    return {0x08000000, 2, App(size)};
}

// The stub as Intel HEX at 0x08000000, 16 bytes a line.
std::string StubHex(const Bytes &stub)
{
    return HexFileOf(0x08000000, stub);
}

std::string Hex8(u32 v)
{
    char s[16];
    // Eight upper-case digits, as the report prints addresses, so expected lines can be put
    // together from computed values: 0x0800004F comes out as "0x0800004F". That takes 10
    // characters and the final zero.
    snprintf(s, sizeof s, "0x%08X", v);
    return s;
}

// Gives a test its scratch directory and the helpers that put inputs there and read outputs back.
// The writers return the path under dir, which suits runs in the default /tmp. Tests that pin
// names in the report pass bare names and run blockcheck in dir instead. gtest constructs the
// fixture anew for each test.
class Blockcheck : public ::testing::Test
{
  protected:
    std::string Write(const std::string &name, const Bytes &b)
    {
        // The iterator range carries zero bytes along, at which a conversion from a C string would
        // stop.
        return WriteText(name, std::string(b.begin(), b.end()));
    }
    std::string WriteText(const std::string &name, const std::string &text)
    {
        const std::string path = dir + "/" + name;
        WriteFile(path, text);
        return path;
    }
    Bytes Read(const std::string &path)
    {
        const std::string s = ReadFile(path);
        return Bytes(s.begin(), s.end());
    }
    // Declared before dir, since members are initialised in this order and dir is copied from
    // scratch.path.
    TempDir scratch{"qln_bc"};
    const std::string dir = scratch.path;
};

// --- The report -------------------------------------------------------------

TEST_F(Blockcheck, ReportOfAValidImage)
{
    // The figures in the report follow from the sizes. Two checksum bytes, records of 18 bytes
    // plus data, a 4-byte terminator and 3 directory words make 2 + 50 + 98 + 38 + 4 + 12 = 204
    // bytes. At the top of 16 KiB the image starts at 0x08004000 - 204 = 0x08003F34, and 0x3F34 -
    // 0x50 leaves 16100 bytes erased.
    const Bytes stub = Stub(0x50);
    const Bytes img = buildImage({{0x20000000, 0, ramFlasher(0x20001000, 0x20000009, 32)},
                                  {0x08000000, 1, stub},
                                  {0x08000000, 2, App(20)}});
    Write("ALL.BLK", img);
    Write("stub.bin", stub);
    // Bare names, with dir as the current directory, keep the temporary path out of a report that
    // is compared as a whole.
    const RunResult r = CheckStdout({"--flash-kib", "16", "--stub", "stub.bin", "ALL.BLK"}, dir);
    EXPECT_EQ(r.exitCode, 0);
    // The boot stub counts from the last record, so block 0 is the third one written, at offset 2
    // + 50 + 98 = 0x96. The stub's block and the application share 0x08000000 without a fault; the
    // overlap faults tested further down concern blocks of one type.
    EXPECT_EQ(r.out, R"(ALL.BLK: block image of 204 bytes
  --stub stub.bin: boot stub of 80 bytes from a binary file, stack pointer 0x20000400, reset vector 0x08000041
  3 records, checksum stored 0xD45B, computed 0xD45B
  layout: every rule holds
Blocks as the boot stub numbers them, with the file blockpack wrote for each:
  block               offset  blkadr      blksiz        type
  block 0 (0002.BLK)  0x0096  0x08000000  0x14 (20)     2 application
  block 1 (0001.BLK)  0x0034  0x08000000  0x50 (80)     1 boot stub
  block 2 (0000.BLK)  0x0002  0x20000000  0x20 (32)     0 RAM flasher
On a 16 KiB flash (0x08000000 to 0x08003FFF):
  image from 0x08003F34 (stored checksum), first record 0x08003F36
  terminator 0x08003FF0, directory 0x08003FF4 to 0x08003FFF
  placement: every rule holds
  boot stub: the image's type-1 blocks hold the --stub bytes
After the install (the vector table at 0x08000000 as the application blocks leave it):
  the application starts: stack pointer 0x20001000, reset vector 0x08000011: every rule holds
Memory map, in address order (flash: as programmed; block: where a block is installed; SRAM: after the boot stub's copy):
  0x08000000-0x0800004F  flash  boot stub (--stub stub.bin), 80 bytes
  0x08000000-0x0800004F  block  block 1 (0001.BLK) boot stub, 80 bytes
  0x08000000-0x08000013  block  block 0 (0002.BLK) application, 20 bytes
  0x08000050-0x08003F33  flash  erased, 16100 bytes
  0x08003C00-0x08003FFF  block  image's flash pages: no flash block here
  0x08003F34-0x08003F35  flash  image: stored checksum 0xD45B
  0x08003F36-0x08003F67  flash  image: record of block 2 (0000.BLK), RAM flasher, 50 bytes
  0x08003F68-0x08003FC9  flash  image: record of block 1 (0001.BLK), boot stub, 98 bytes
  0x08003FCA-0x08003FEF  flash  image: record of block 0 (0002.BLK), application, 38 bytes
  0x08003FF0-0x08003FF3  flash  image: terminator FFFFFFFF
  0x08003FF4-0x08003FFF  flash  image: directory, 3 words
  0x20000000-0x2000001F  SRAM   block 2 (0000.BLK) RAM flasher, 32 bytes, copied and started
  0x20001000             SRAM   stack top 0x20001000 of block 2 (0000.BLK)
Boot stub: starts the RAM flasher, block 2 (0000.BLK): copies 32 bytes to 0x20000000, stack pointer 0x20001000, entry 0x20000009, interrupts masked
)");
}

TEST_F(Blockcheck, ValidImageWithRamFlasherBoots)
{
    const Bytes img = buildImage({{0x20000000, 0, RamFlasher()}, AppBlock()});
    const Result r = Check({Write("ALL.BLK", img)});
    // Exit codes as these tests pin them: 0 for a valid image whose RAM flasher is started, 1 for
    // a valid image that takes the flash path, 2 for an input with a fault, 3 for wrong arguments,
    // refused files and failed output.
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r, "layout: every rule holds")) << r.out;
    // Block 0 is the last record; block 1 the RAM flasher, blockpack's 0000.BLK.
    EXPECT_TRUE(Has(r, "\n  block 1 (0000.BLK)  0x0002  0x20000000  0x18 (24)     0 RAM flasher\n"))
        << r.out;
    EXPECT_TRUE(Has(r, "starts the RAM flasher, block 1 (0000.BLK): copies 24 bytes to 0x20000000, "
                       "stack pointer 0x20000800, entry 0x20000009"))
        << r.out;
}

TEST_F(Blockcheck, TwoBlockExamplePlacementAndFlashPath)
{
    // The 2-byte type-0 block is no program: the stub takes the flash path.
    // Without an application block the image is invalid as well.
    const Bytes img = buildImage({{0x20000000, 0, {0xAA, 0xBB}}, {0x08000000, 1, {1, 2, 3}}});
    // These pin the test's own image builder before blockcheck is judged by it. Records of 20 and
    // 21 bytes give 2 + 20 + 21 + 4 + 8 = 55, so on 16 KiB the image starts at 0x08004000 - 55 =
    // 0x08003FC9.
    ASSERT_EQ(img.size(), 55u);
    ASSERT_EQ(img[0], 0x1A);
    ASSERT_EQ(img[1], 0xFC);
    const Result r = Check({"--flash-kib", "16", Write("ALL.BLK", img)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "  INSTALL FAULT: no application block: the RAM flasher has nothing to "
                       "install\n"))
        << r.out;
    EXPECT_TRUE(Has(r, "image from 0x08003FC9 (stored checksum), first record 0x08003FCB"))
        << r.out;
    EXPECT_TRUE(Has(r, "terminator 0x08003FF4, directory 0x08003FF8 to 0x08003FFF")) << r.out;
    EXPECT_TRUE(Has(r, "the RAM flasher block 1 (0000.BLK) is shorter than its 8-byte vector pair"))
        << r.out;
}

TEST_F(Blockcheck, FlashPathReasons)
{
    struct Case {
        const char *what;
        std::vector<Block> blocks;
        int exitCode;
        const char *reason;
    };
    Bytes noThumb = RamFlasher();
    // Byte 4 is the low byte of the little-endian entry word: 0x20000009 becomes 0x20000008.
    noThumb[4] &= 0xFE;
    // The first two images are valid, so the flash path alone gives exit code 1. In the third, 24
    // bytes from 0x20000FF0 would end at 0x20001007, past the last SRAM byte 0x20000FFF. That is a
    // fault and raises the code to 2.
    const Case cases[] = {
        {"no type 0", {AppBlock()}, 1, "holds no RAM flasher block"},
        {"entry without bit 0", {{0x20000000, 0, noThumb}, AppBlock()}, 1, "without bit 0"},
        // Also a placement fault, so the image is invalid.
        {"outside SRAM",
         {{0x20000FF0, 0, RamFlasher()}, AppBlock()},
         2,
         "reaches outside the 4 KiB of SRAM"},
    };
    for (const Case &c : cases) {
        const Result r = Check({Write("ALL.BLK", buildImage(c.blocks))});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, "Boot stub: takes the flash path")) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, c.reason)) << c.what << "\n" << r.out;
    }
}

TEST_F(Blockcheck, EachBrokenRuleIsNamedWithItsOffset)
{
    // The offsets below are counted from this layout: checksum at 0, record 0 at 2 (18 + 24
    // bytes), record 1 at 44 (18 + 3), terminator at 65, directory words at 69 and 73, 77 bytes
    // together.
    const Bytes good = buildImage({{0x20000000, 0, RamFlasher()}, {0x08001000, 2, {1, 2, 3}}});
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
        const char *fault;
    };
    // The dsize field lies 14 bytes into a record, so at 2 + 14 = 0x10 for the first. The last
    // byte of the image is the high byte of the last directory word, which becomes 0x0100001D. Its
    // right value is 73 - 44 = 0x1D, the distance from the record's start to the word.
    const Case cases[] = {
        {"checksum", 1, 0x00, "FAULT at offset 0x0000: stored checksum"},
        {"recsize", 2, 11, "FAULT at offset 0x0002: recsize is 0xB (11), not 0xA (10)"},
        {"dsize", 2 + 14, 25,
         "FAULT at offset 0x0010: dsize 0x19 (25) differs from blksiz 0x18 (24)"},
        {"directory word", good.size() - 1, 0x01,
         "directory word 1 is 0x100001D, record 1 needs 0x1D"},
    };
    for (const Case &c : cases) {
        // A fresh copy for each case keeps the damage to one byte. A change behind the first two
        // bytes upsets the checksum as well, so the expected fault is searched for and the report
        // is not compared as a whole.
        Bytes bad = good;
        bad[c.offset] = c.value;
        const Result r = Check({Write("ALL.BLK", bad)});
        EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, c.fault)) << c.what << "\n" << r.out;
    }
    // Cut short before its terminator; the checksum stored is still shown.
    Bytes noTerminator(good.begin(), good.begin() + 2 + 24 + 18 + 21);
    // The cut is at 2 + 42 + 21 = 65 bytes, right behind the second record, so both records are
    // whole and the terminator is the first thing missing.
    const Result r = Check({Write("ALL.BLK", noTerminator)});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r, "no terminator")) << r.out;
    char stored[64];
    // The checksum is stored low byte first, so good[1] supplies the leading two digits.
    snprintf(stored, sizeof stored, "checksum stored 0x%02X%02X", good[1], good[0]);
    EXPECT_TRUE(Has(r, stored)) << r.out;

    // A file of zeros read as an image: the first faults, not one per record.
    const Result zeros = Check({"--input", "blk", Write("ZERO.BLK", Bytes(65536, 0))});
    EXPECT_EQ(zeros.exitCode, 2);
    // The exact counts pin the limits of both lists, faults and records. Without limits an input
    // of 65536 zeros, which reads as one type-0 record after another, would fill the report.
    EXPECT_EQ(Count(zeros.out, "  FAULT at offset "), 65u) << zeros.out;
    EXPECT_TRUE(Has(zeros, "further faults are not listed")) << zeros.out;
    EXPECT_EQ(Count(zeros.out, "  0 RAM flasher\n"), 255u) << "255 records listed";
}

TEST_F(Blockcheck, MoreThan32RecordsAreRefused)
{
    // One-byte applications at consecutive addresses do not overlap, so no overlap fault is mixed
    // in with the record count.
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 33; ++i) {
        blocks.push_back({0x08001000 + i, 2, {static_cast<uint8_t>(i)}});
    }
    Result r = Check({Write("ALL.BLK", buildImage(blocks))});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "33 records, the boot stub accepts at most 32")) << r.out;
    EXPECT_TRUE(Has(r, "the directory is empty or rejected")) << r.out;
    // Removing one block leaves 32, the largest number accepted. Two others give way to a RAM
    // flasher and an application with a vector table, because exit code 0 needs a program to start
    // now and another to start after the install.
    blocks.pop_back();
    blocks[5] = {0x20000000, 0, RamFlasher()};
    blocks[6] = AppBlock();
    r = Check({Write("ALL.BLK", buildImage(blocks))});
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(Blockcheck, FlashOutputsPlaceTheImageAtTheTop)
{
    // The image has 2 + 42 + 50 + 4 + 8 = 106 bytes and no type-1 block, so the boot stub in the
    // outputs comes from --stub alone.
    const Bytes img = buildImage({{0x20000000, 0, RamFlasher()}, AppBlock()});
    const Bytes stub = Stub(600);
    const Result r =
        Check({"--flash-kib", "16", "--stub", Write("stub.bin", stub), "--bin-out",
               dir + "/flash.bin", "--hex-out", dir + "/flash.hex", Write("ALL.BLK", img)});
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Bytes flash = Read(dir + "/flash.bin");
    ASSERT_EQ(flash.size(), 16u * 1024);
    // Each output named where it went, after the report.
    const std::string written =
        "\n--hex-out " + dir + "/flash.hex: written: Intel HEX of the " + "flash as placed, " +
        std::to_string(ReadFile(dir + "/flash.hex").size()) + " bytes\n" + "--bin-out " + dir +
        "/flash.bin: written: the whole flash, " + "16384 bytes\n";
    // The HEX file is reported before the binary, although --bin-out comes first on the command
    // line. Matching the end of the output shows that no text follows these two lines.
    EXPECT_TRUE(EndsWith(r.out, written)) << r.out;
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), flash.begin()));
    EXPECT_TRUE(std::equal(img.begin(), img.end(), flash.end() - static_cast<long>(img.size())));
    // Erased everywhere else.
    EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(stub.size()),
                            flash.end() - static_cast<long>(img.size()),
                            [](u8 b) { return b == 0xFF; }));

    // The raw flash reads back to the same verdict.
    const Result again =
        Check({"--flash-kib", "16", "--stub", dir + "/stub.bin", dir + "/flash.bin"});
    // Reading the written flash back shows that placing an image and finding one in a dump agree
    // on where it lies.
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_TRUE(Has(again, "flash dump of 16 KiB, image of " + std::to_string(img.size())))
        << again.out;

    // srec_cat, an independent reader, turns the HEX file into the same flash.
    const std::string conv = "srec_cat " + dir +
                             "/flash.hex -intel -offset -0x08000000 -fill 0xFF 0 " + "0x4000 -o " +
                             dir + "/fromhex.bin -binary";
    // -offset moves the data from 0x08000000 down to 0, and -fill puts 0xFF into the gap between
    // stub and image up to 0x4000. The result can then be compared with flash.bin byte by byte.
    ASSERT_EQ(system(conv.c_str()), 0);
    EXPECT_EQ(Read(dir + "/fromhex.bin"), flash);
    const std::string hex = ReadFile(dir + "/flash.hex");
    std::string last;
    // Splitting at LF leaves the CR on the line, where it is checked. The ASSERT in the loop also
    // demands that the last line is ended.
    for (size_t at = 0; at < hex.size();) {
        const size_t nl = hex.find('\n', at);
        ASSERT_NE(nl, std::string::npos);
        const std::string line = hex.substr(at, nl - at);
        EXPECT_EQ(line.back(), '\r');
        // The bound is ':' and CR, then two digits for each of 5 + 16 bytes: the count, two
        // address bytes, the type and the checksum around at most 16 data bytes. That is 44
        // characters.
        EXPECT_LE(line.size(), 2u + 2 * (5u + 16)) << line; // ":" ... CR
        last = line;
        at = nl + 1;
    }
    EXPECT_EQ(last, ":00000001FF\r");
}

TEST_F(Blockcheck, ErasedOrDamagedFlashDump)
{
    // Being a whole number of KiB, the file is taken as a dump. An erased device is reported with
    // exit code 2, like other flashes in which no image is found.
    Bytes flash(32 * 1024, 0xFF);
    Result r = Check({Write("erased.bin", flash)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "(erased)")) << r.out;
    EXPECT_FALSE(Has(r, "as a block image")) << r.out;
    // A directory word pointing below flash.
    flash[flash.size() - 4] = 0x00;
    flash[flash.size() - 1] = 0x10;
    // Stored low byte first, the last directory word is now 0x10FFFF00, far more than the size of
    // the flash. The rest is still erased.
    r = Check({Write("damaged.bin", flash)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "empty or rejected")) << r.out;
}

std::string TransferText(const Bytes &b)
{
    return EncodeTransferText(std::string(b.begin(), b.end()));
}

TEST_F(Blockcheck, TransferFileReportsAsTheImage)
{
    const Bytes img = buildImage({{0x20000000, 0, RamFlasher()}, AppBlock(40)});
    const std::string text = TransferText(img);
    const std::string txt = WriteText("ALL.TXT", text);
    const Result fromBlk = Check({Write("ALL.BLK", img)});
    const Result fromTxt = Check({txt});
    EXPECT_EQ(fromTxt.exitCode, 0) << fromTxt.out;
    // Both files hold one image, so the reports must be equal from the second line on: offsets,
    // placement, map and verdict do not depend on the form it came in.
    EXPECT_EQ(AfterFirstLine(fromTxt.out), AfterFirstLine(fromBlk.out));
    // Line ends changed by a text-mode transfer.
    std::string crlf;
    for (char c : text) {
        crlf += c == '\r' ? std::string("\r\n") : std::string(1, c);
    }
    const Result fromCrlf = Check({WriteText("CRLF.TXT", crlf)});
    EXPECT_EQ(AfterFirstLine(fromCrlf.out), AfterFirstLine(fromBlk.out));

    struct Case {
        std::string text;
        const char *error;
    };
    // "*200000" announces 2 bytes, low bits first. "#3" holds one byte, 63 + 3 * 64 = 255, so one
    // byte is missing. Cutting 8 characters removes "$FINISH" and its CR, and '~' is not among the
    // 64 symbols.
    const Case cases[] = {
        {text.substr(0, text.size() - 8), "\"$FINISH\" expected"},
        {"*200000\r+#3\r$FINISH\r", "count line says 2 bytes, the data lines hold 1"},
        {"*100000\r+~3\r$FINISH\r", "'~' is not a transfer symbol"},
        {"+#3\r$FINISH\r", "no count line"},
    };
    for (const Case &c : cases) {
        // --input txt settles the kind. Judged by its content, the text without "$FINISH" would be
        // read as a block image, and the faults named would be those of an image.
        const Result r = Check({"--input", "txt", WriteText("ALL.TXT", c.text)});
        EXPECT_EQ(r.exitCode, 2) << c.text;
        EXPECT_TRUE(Has(r, c.error)) << r.out;
    }
}

TEST_F(Blockcheck, UsageErrors)
{
    // Exit code 3 keeps mistakes on the command line and missing files apart from verdicts on an
    // image. The list has no input, values outside the sizes offered, an unknown kind, an option
    // without its value, two inputs and a file that does not exist.
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{},
                                               {"--flash-kib", "x", "a"},
                                               {"--flash-kib", "16385", "a"},
                                               {"--flash-kib", "1", "a"},
                                               {"--input", "elf", "a"},
                                               {"--map"},
                                               {"a", "b"},
                                               {dir + "/missing.blk"}}) {
        const Result r = Check(args);
        EXPECT_EQ(r.exitCode, 3) << r.out;
        EXPECT_TRUE(Has(r, "blockcheck: ")) << r.out;
    }
    // Help that was asked for is a result, not an error: it goes to standard output and ends with
    // 0.
    const Result help = CheckStdout({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *part : {"Exit code:", "--map FILE.svg", "--force", "--input KIND"}) {
        EXPECT_TRUE(Has(help, part)) << part;
    }
}

TEST_F(Blockcheck, FlashSizesAreThoseOfTheFamily)
{
    const std::string img =
        Write("ALL.BLK", buildImage({{0x20000000, 0, RamFlasher()}, AppBlock()}));
    for (const char *kib : {"16", "32", "64", "128", "064"}) {
        const Result r = Check({"--flash-kib", kib, img});
        EXPECT_EQ(r.exitCode, 0) << kib << "\n" << r.out;
        // std::stoi reads "064" as decimal 64, and the report has to agree. A reader that took the
        // leading zero for octal would get 52.
        EXPECT_TRUE(Has(r, "On a " + std::to_string(std::stoi(kib)) + " KiB flash")) << r.out;
    }
    // The refused values are sizes outside the four offered, numbers between them, a hexadecimal
    // notation, a sign, a suffix and an empty text. The whole output is compared, so no report may
    // come along with the message.
    for (const char *kib : {"2", "8", "24", "33", "256", "16384", "0x20", "-16", "32k", ""}) {
        const Result r = Check({"--flash-kib", kib, img});
        EXPECT_EQ(r.exitCode, 3) << kib << "\n" << r.out;
        EXPECT_EQ(r.out, "blockcheck: --flash-kib takes 16, 32, 64 or 128\n"
                         "Try 'blockcheck --help'.\n")
            << kib;
    }
    // A dump still tells its own size, whatever it is.
    Bytes dump(8 * 1024, 0xFF);
    const Bytes image = buildImage({{0x20000000, 0, RamFlasher()}, AppBlock()});
    std::copy(image.begin(), image.end(), dump.end() - static_cast<long>(image.size()));
    // 8 KiB was refused as an option value just above, but as the length of a dump it is a fact
    // about the device, and the image is looked for at the top of that size.
    const Result r = Check({Write("dump.bin", dump)});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r, "flash dump of 8 KiB (the flash size, taken from its length)")) << r.out;
}

// --- Placement on the device ------------------------------------------------

// On 16 KiB: a RAM flasher with its stack at the end of SRAM, the stub's
// block, an application of 64 bytes over it at 0x08000000; the image of 680
// bytes begins at 0x08003D58, in the flash page from 0x08003C00.
std::vector<Block> Placeable(const Bytes &stub)
{
    // Tests change these as b[0], b[1] and b[2], while the report numbers them backwards: b[2] is
    // block 0 (0002.BLK). A block appended becomes block 0 and moves the others up by one. A block
    // put in front takes the name 0000.BLK.
    return {{0x20000000, 0, ramFlasher(0x20001000, 0x20000009, 32)},
            {0x08000000, 1, stub},
            {0x08000000, 2, App(0x40)}};
}

TEST_F(Blockcheck, PlacementRules)
{
    const Bytes stub = Stub(0x200);
    // 2 + 50 + 530 + 82 + 4 + 12 = 680. The addresses in the cases depend on this size, so a
    // different one stops the test here and does not fail one case after another.
    ASSERT_EQ(buildImage(Placeable(stub)).size(), 680u);
    const std::string stubPath = Write("stub.bin", stub);
    struct Case {
        const char *what;
        std::function<void(std::vector<Block> &)> change;
        int exitCode;
        std::string fault; // empty: every rule holds
    };
    // Many values sit on the edge of a rule. A stack pointer of 0x20001000, the end of SRAM, is
    // allowed, and 0x20001004 is not. The entry 0x2000001F leads to 0x2000001E, the last halfword
    // of the 32 bytes. Enlarging the application from 64 to 0x4000 bytes makes an image of 680 -
    // 64 + 16384 = 17000 bytes.
    const Case cases[] = {
        {"as built", [](auto &) {}, 0, ""},
        {"application above flash", [](auto &b) { b[2].adr = 0x08004000; }, 2,
         "block 0 (0002.BLK), application at 0x08004000 to 0x0800403F: lies outside main flash "
         "(0x08000000 to 0x08003FFF)"},
        {"application across the start of flash", [](auto &b) { b[2].adr = 0x07FFFFF0; }, 2,
         "block 0 (0002.BLK), application at 0x07FFFFF0 to 0x0800002F: lies outside main flash "
         "(0x08000000 to 0x08003FFF)"},
        {"boot stub block in SRAM", [](auto &b) { b[1].adr = 0x20000000; }, 2,
         "block 1 (0001.BLK), boot stub at 0x20000000 to 0x200001FF: lies outside main flash "
         "(0x08000000 to 0x08003FFF)"},
        {"application over the image", [](auto &b) { b[2].adr = 0x08003D40; }, 2,
         "block 0 (0002.BLK), application at 0x08003D40 to 0x08003D7F: reaches into a flash page "
         "of the block image: it overlaps the image (0x08003D58 to 0x08003FFF); installing it "
         "would overwrite the image"},
        {"application in the image's first page", [](auto &b) { b[2].adr = 0x08003C00; }, 2,
         "block 0 (0002.BLK), application at 0x08003C00 to 0x08003C3F: reaches into a flash page "
         "of the block image: it shares the flash page 0x08003C00 to 0x08003FFF with the image "
         "(0x08003D58 to 0x08003FFF); installing it would erase part of the image"},
        {"an application block ending below that page",
         [](auto &b) {
             // The block ends at 0x08003BFF, the last byte below the image's first page. Its
             // record and directory word add 64 + 18 + 4 bytes, so the image grows to 766 and
             // starts at 0x08003D02, still in the page from 0x08003C00.
             b.push_back({0x08003BC0, 2, Bytes(0x40, 0x5A)});
         },
         0, ""},
        {"two applications overlapping",
         [](auto &b) {
             // Offsets 0x30 to 0x4F meet the application's 0x00 to 0x3F in the 16 bytes from 0x30.
             // Appended last, the new block is block 0 (0003.BLK), and the application becomes
             // block 1.
             b.push_back({0x08000030, 2, Bytes(0x20, 1)});
         },
         2,
         "block 1 (0002.BLK) and block 0 (0003.BLK), both application, overlap at 0x08000030 to "
         "0x0800003F"},
        {"two RAM flasher blocks overlapping",
         [](auto &b) {
             // Put in front, this block takes the name 0000.BLK and the RAM flasher with the
             // vectors becomes 0001.BLK. Its 16 bytes lie over the upper half of the other's 32.
             b.insert(b.begin(), {0x20000010, 0, Bytes(0x10, 2)});
         },
         2,
         "block 3 (0000.BLK) and block 2 (0001.BLK), both RAM flasher, overlap at 0x20000010 to "
         "0x2000001F"},
        {"application over the stub", [](auto &b) { b[2].adr = 0x08000000; }, 0, ""},
        {"RAM flasher past the end of SRAM", [](auto &b) { b[0].adr = 0x20000FF0; }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000FF0 to 0x2000100F: reaches outside the 4 KiB "
         "of SRAM at 20000000"},
        {"stack pointer above SRAM",
         [](auto &b) { b[0].data = ramFlasher(0x20001004, 0x20000009, 32); }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: its initial stack pointer "
         "0x20001004 lies outside SRAM (0x20000000 to 0x20001000, its end included)"},
        {"stack pointer below SRAM",
         [](auto &b) { b[0].data = ramFlasher(0x1FFFFFF0, 0x20000009, 32); }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: its initial stack pointer "
         "0x1FFFFFF0 lies outside SRAM (0x20000000 to 0x20001000, its end included)"},
        {"stack pointer not word-aligned",
         [](auto &b) { b[0].data = ramFlasher(0x20000FFE, 0x20000009, 32); }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: its initial stack pointer "
         "0x20000FFE is not word-aligned"},
        // The boot stub does not check where the entry leads; the RAM flasher would fault.
        {"RAM flasher entry at 0x00000001",
         [](auto &b) { b[0].data = ramFlasher(0x20001000, 0x00000001, 32); }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: has its entry address "
         "0x00000001 outside its own bytes"},
        {"RAM flasher entry at 0xFFFFFFFF",
         [](auto &b) { b[0].data = ramFlasher(0x20001000, 0xFFFFFFFF, 32); }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: has its entry address "
         "0xFFFFFFFF outside its own bytes"},
        {"RAM flasher entry at the end of SRAM",
         [](auto &b) { b[0].data = ramFlasher(0x20001000, 0x20001001, 32); }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: has its entry address "
         "0x20001001 outside its own bytes"},
        {"RAM flasher entry in flash",
         [](auto &b) { b[0].data = ramFlasher(0x20001000, 0x08000123, 32); }, 2,
         "block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: has its entry address "
         "0x08000123 outside its own bytes"},
        {"RAM flasher entry on its last halfword",
         [](auto &b) { b[0].data = ramFlasher(0x20001000, 0x2000001F, 32); }, 0, ""},
        {"image and stub larger than the flash", [](auto &b) { b[2].data.resize(0x4000); }, 2,
         "the image (17000 bytes) and the boot stub (512 bytes) do not fit in the 16 KiB flash "
         "(16384 bytes)"},
    };
    for (const Case &c : cases) {
        std::vector<Block> blocks = Placeable(stub);
        c.change(blocks);
        const std::string img = Write("ALL.BLK", buildImage(blocks));
        const Result r = Check({"--flash-kib", "16", "--stub", stubPath, img}, dir);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out;
        // The image is built from the changed blocks, so its checksum and directory fit them. The
        // fault expected next then comes from where a block lies and not from a damaged file.
        EXPECT_TRUE(Has(r, "layout: every rule holds")) << c.what << "\n" << r.out;
        if (c.fault.empty()) {
            EXPECT_TRUE(Has(r, "  placement: every rule holds\n")) << c.what << "\n" << r.out;
            // The plain word also covers placement and install faults, so a case without an
            // expected fault may not show one of another kind.
            EXPECT_EQ(Count(r.out, "FAULT"), 0u) << c.what << "\n" << r.out;
        } else {
            // Named once among the rules, and once at its place in the map.
            EXPECT_TRUE(Has(r, "  PLACEMENT FAULT: " + c.fault + "\n")) << c.what << "\n" << r.out;
            // One cause must not be reported under several placement rules. Cases that move the
            // application away from 0x08000000 bring an install fault too, which has another name
            // and is not counted here.
            EXPECT_EQ(Count(r.out, "PLACEMENT FAULT"), 1u) << c.what << "\n" << r.out;
            EXPECT_TRUE(Has(r, "  FAULT: " + c.fault + "\n")) << c.what << "\n" << r.out;
        }
    }
}

// --- The program the device starts after the install -----------------------

TEST_F(Blockcheck, InstalledProgramRule)
{
    const Bytes stub = Stub(0x200);
    const std::string stubPath = Write("stub.bin", stub);
    // Offset 0 of the table is the initial stack pointer and offset 4 the reset vector. 0x08002001
    // is a proper Thumb address, but its target 0x08002000 lies outside the 64 bytes installed. In
    // erasedStart both words are wrong, and the stack pointer's fault is the one looked for.
    Bytes noThumb = App(0x40);
    PutLe32(noThumb.data() + 4, 0x08000010);
    Bytes nowhere = App(0x40);
    PutLe32(nowhere.data() + 4, 0x08002001);
    Bytes highStack = App(0x40);
    PutLe32(highStack.data(), 0x30001000);
    Bytes erasedStart(64, 0);
    PutLe32(erasedStart.data(), 0xFFFFFFFF);
    PutLe32(erasedStart.data() + 4, 0x40000008);
    struct Case {
        const char *what;
        std::function<void(std::vector<Block> &)> change;
        std::string fault; // at the vector table's place in the application's lane
        std::string at;
    };
    // The field at is the map's address column, 21 characters wide, so a single address is padded
    // to the width of a range. An application at 0x08001000 leaves the stub's page alone and the
    // stub starts again. One at 0x08000004 has the first page erased for it but does not fill the
    // first word.
    const Case cases[] = {
        {"application built for 0x08001000", [](auto &b) { b[2].adr = 0x08001000; },
         "no application at 0x08000000 (its lowest byte is at 0x08001000): after the install the "
         "device starts the boot stub left there, which restarts without end",
         "0x08000000-0x08000007"},
        {"application from 0x08000004", [](auto &b) { b[2].adr = 0x08000004; },
         "no application at 0x08000000 (its lowest byte is at 0x08000004): after the install the "
         "device starts erased flash, and no program runs",
         "0x08000000-0x08000007"},
        {"64 bytes starting FFFFFFFF 40000008", [&](auto &b) { b[2].data = erasedStart; },
         "the application's initial stack pointer 0xFFFFFFFF lies outside SRAM (0x20000000 to "
         "0x20001000, its end included)",
         "0x08000000-0x08000003"},
        {"stack pointer 0x30001000", [&](auto &b) { b[2].data = highStack; },
         "the application's initial stack pointer 0x30001000 lies outside SRAM (0x20000000 to "
         "0x20001000, its end included)",
         "0x08000000-0x08000003"},
        {"reset vector without bit 0", [&](auto &b) { b[2].data = noThumb; },
         "the application's reset vector 0x08000010 lacks bit 0 (Thumb state)",
         "0x08000004-0x08000007"},
        {"reset vector into erased flash", [&](auto &b) { b[2].data = nowhere; },
         "the application's reset vector 0x08002001 leads to 0x08002000, which no application "
         "block installs",
         "0x08002000           "},
        {"no application block", [](auto &b) { b.pop_back(); },
         "no application block: the RAM flasher has nothing to install", "0x08000000-0x08000007"},
        {"the stub as the application", [&](auto &b) { b[2].data = stub; },
         "the application is the boot stub: the device restarts it without end",
         "0x08000000-0x08000007"},
    };
    for (const Case &c : cases) {
        std::vector<Block> blocks = Placeable(stub);
        c.change(blocks);
        const std::string img = Write("ALL.BLK", buildImage(blocks));
        const Result r = Check(
            {"--flash-kib", "16", "--stub", stubPath, "--hex-out", dir + "/dev.hex", img}, dir);
        EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.out;
        // With the placement rules intact, exit code 2 can be put down to the install rule.
        EXPECT_TRUE(Has(r, "  placement: every rule holds\n")) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, "\n  INSTALL FAULT: " + c.fault + "\n")) << c.what << "\n" << r.out;
        // The map has to repeat the fault word for word at the vector or address that causes it,
        // so the reader finds it by address as well as in the list of rules.
        EXPECT_TRUE(Has(r, "\n  " + c.at + "  block  FAULT: " + c.fault + "\n")) << c.what << "\n"
                                                                                 << r.out;
        EXPECT_TRUE(Has(r, "--hex-out " + dir + "/dev.hex: not written, the image is invalid"))
            << c.what << "\n"
            << r.out;
        // The message alone would not show that no empty or partial file was left behind.
        EXPECT_FALSE(Exists(dir + "/dev.hex")) << c.what;
    }

    // Handlers that lead nowhere are worth a warning, not a fault.
    std::vector<Block> blocks = Placeable(stub);
    // Offset 8 is the NMI vector, here null. The HardFault vector at offset 12 leads to
    // 0x08000040, the first address after the 64 bytes of the application. The program itself
    // still starts, so the exit code remains 0.
    PutLe32(blocks[2].data.data() + 8, 0);
    PutLe32(blocks[2].data.data() + 12, 0x08000041);
    const Result r =
        Check({"--flash-kib", "16", "--stub", stubPath, Write("ALL.BLK", buildImage(blocks))});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r, "\n  the application starts: stack pointer 0x20001000, reset vector "
                       "0x08000011: every rule holds\n"
                       "  WARNING: the application's NMI vector 0x00000000 (at 0x08000008) leads "
                       "outside the installed bytes: an NMI would run whatever lies there\n"
                       "  WARNING: the application's HardFault vector 0x08000041 (at 0x0800000C) "
                       "leads outside the installed bytes: a fault would run whatever lies "
                       "there\n"))
        << r.out;
}

// blockpack packs what it is given; blockcheck tells what the device would
// start from it.
TEST_F(Blockcheck, InstalledProgramOfWhatBlockpackPacked)
{
    const std::string flasher = ReadFile(QLN_EXAMPLE_FLASHER_HEX);
    const std::string stub = ReadFile(QLN_FIRMWARE_HEX);
    struct Case {
        const char *what;
        std::string app;
        int exitCode;
        std::string line;
    };
    // The S-record text stands for a file in another format under the expected name: blockpack
    // ends with 0, but the image gets no application block.
    const Case cases[] = {
        {"the example", ReadFile(QLN_EXAMPLE_APP_HEX), 0, "  the application starts: "},
        {"the stub packed as the application", stub, 2,
         "  INSTALL FAULT: the application is the boot stub: the device restarts it without end\n"},
        {"an application file of S-records",
         "S00600004844521B\nS1130000000102030405060708090A0B0C0D0E0F74\n", 2,
         "  INSTALL FAULT: no application block: the RAM flasher has nothing to install\n"},
    };
    for (const Case &c : cases) {
        // blockpack writes ALL.BLK into ws.cwd, where blockcheck is started with the bare name. A
        // new workspace per case keeps the image of the case before from being checked by mistake.
        Workspace ws;
        ws.SetInputs(flasher, stub, c.app);
        const RunResult packed = ws.Run();
        ASSERT_EQ(packed.exitCode, 0) << c.what << "\n" << packed.out;
        // The verdict must not depend on the option. The image carries the stub as a type-1 block,
        // so a stub packed as the application is recognised without --stub too.
        for (const std::vector<std::string> &stubArgs :
             {std::vector<std::string>{}, {"--stub", QLN_FIRMWARE_BIN}}) {
            std::vector<std::string> args = stubArgs;
            args.push_back("ALL.BLK");
            const Result r = Check(args, ws.cwd);
            EXPECT_EQ(r.exitCode, c.exitCode) << c.what << "\n" << r.out;
            EXPECT_TRUE(Has(r, c.line)) << c.what << "\n" << r.out;
        }
    }
}

// --- The boot stub given ----------------------------------------------------

TEST_F(Blockcheck, StubAsHexOrBinaryPlacesTheSameBytes)
{
    // 291 is 18 * 16 + 3, so the HEX form ends with a short data line, and a reader that rounded
    // up to whole lines would place more bytes than the binary has.
    const Bytes stub = Stub(0x123);
    const std::string img = Write("ALL.BLK", buildImage(Placeable(stub)));
    const std::string bin = Write("stub.bin", stub);
    const std::string hex = WriteText("stub.hex", StubHex(stub));
    const Result fromBin =
        Check({"--flash-kib", "16", "--stub", bin, "--bin-out", dir + "/a.bin", img});
    const Result fromHex =
        Check({"--flash-kib", "16", "--stub", hex, "--bin-out", dir + "/b.bin", img});
    EXPECT_EQ(fromBin.exitCode, 0) << fromBin.out;
    EXPECT_EQ(fromHex.exitCode, 0) << fromHex.out;
    EXPECT_TRUE(Has(fromBin, "boot stub of 291 bytes from a binary file, stack pointer 0x20000400, "
                             "reset vector 0x08000041"))
        << fromBin.out;
    EXPECT_TRUE(Has(fromHex, "boot stub of 291 bytes from Intel HEX, stack pointer 0x20000400"))
        << fromHex.out;
    EXPECT_TRUE(Has(fromHex, "the image's type-1 blocks hold the --stub bytes")) << fromHex.out;
    const Bytes flash = Read(dir + "/a.bin");
    EXPECT_EQ(Read(dir + "/b.bin"), flash);
    // The output is the flash before the install. The stub's bytes stand at 0x08000000 although
    // the image holds an application for that address, and the byte behind the stub is still
    // erased.
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), flash.begin()));
    EXPECT_EQ(flash[stub.size()], 0xFF);
}

TEST_F(Blockcheck, StubThatIsNoBootStubIsRefused)
{
    const std::string img = Write("ALL.BLK", buildImage(Placeable(Stub(0x100))));
    std::string badSum = StubHex(Stub(0x100));
    // Changing the lowest bit of the last character leaves the line at its length, so the fault
    // lies in the checksum and not in a missing digit.
    badSum[badSum.find("\r\n", 20) - 1] ^= 1; // the second line's checksum
    struct Case {
        const char *what;
        std::string file;
        std::string why;
    };
    // The first four characters of the text, "this", read little-endian as 0x73696874, which is
    // outside SRAM. The 4-byte file needs an explicit length because it begins with a zero byte.
    // With 256 bytes, the reset vector 0x08000101 leads to 0x08000100, just past the stub.
    const Case cases[] = {
        {"text", "this is no boot stub\n",
         "no boot stub: its first word, the initial stack pointer 0x73696874 lies outside SRAM "
         "(0x20000000 to 0x20001000, its end included) (a text file, but no Intel HEX)"},
        {"zeros", std::string(256, '\0'), "the initial stack pointer 0x00000000 lies outside SRAM"},
        {"too short", std::string("\x00\x04\x00\x20", 4),
         "no boot stub: 4 bytes, shorter than a vector table's"},
        {"stack pointer past SRAM",
         [] {
             // One word above 0x20001000, the highest value allowed, since a stack pointer may
             // equal the end of SRAM.
             const Bytes b = ramFlasher(0x20001004, 0x08000041, 256);
             return std::string(b.begin(), b.end());
         }(),
         "the initial stack pointer 0x20001004 lies outside SRAM"},
        {"stack pointer not word-aligned",
         [] {
             const Bytes b = ramFlasher(0x20000402, 0x08000041, 256);
             return std::string(b.begin(), b.end());
         }(),
         "its first word, the initial stack pointer 0x20000402 is not word-aligned"},
        {"reset vector without bit 0",
         [] {
             const Bytes b = ramFlasher(0x20000400, 0x08000040, 256);
             return std::string(b.begin(), b.end());
         }(),
         "its reset vector 0x08000040 lacks bit 0 (Thumb state)"},
        {"reset vector past the stub",
         [] {
             const Bytes b = ramFlasher(0x20000400, 0x08000101, 256);
             return std::string(b.begin(), b.end());
         }(),
         "its reset vector 0x08000101 lies outside the stub (0x08000000 to 0x080000FF)"},
        {"HEX with a bad record checksum", badSum,
         "a malformed Intel HEX file: line 2: record checksum"},
        {"HEX elsewhere in flash",
         HexLinearBase(0x0800) + HexRecordLine(0x1000, std::string(16, '\x20')) +
             HexRecordLine(0, "", 1),
         "an Intel HEX file whose data begin at 0x08001000, not at the start of flash"},
        {"HEX cut short",
         [] {
             // The cut falls right behind a line end, so the records that remain are whole and the
             // missing end-of-file record is what gives the file away.
             const std::string hex = StubHex(Stub(0x100));
             return hex.substr(0, hex.find("\r\n", 200) + 2);
         }(),
         "no end-of-file record (:00000001FF): the file may be cut short"},
    };
    for (const Case &c : cases) {
        // The name stub.x hints at no format, so whether a case is taken as HEX or as binary rests
        // on its content.
        const std::string stub = WriteText("stub.x", c.file);
        const Result r =
            Check({"--flash-kib", "16", "--stub", stub, "--hex-out", dir + "/dev.hex", img});
        // The image is valid, but a refused stub counts as a wrong argument: the run ends with 3,
        // before an output file is created.
        EXPECT_EQ(r.exitCode, 3) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, "blockcheck: --stub " + stub + " is refused: ")) << c.what << "\n"
                                                                            << r.out;
        EXPECT_TRUE(Has(r, c.why)) << c.what << "\n" << r.out;
        EXPECT_FALSE(Exists(dir + "/dev.hex")) << c.what;
    }
}

TEST_F(Blockcheck, AnotherStubThanTheImagesIsWarnedOf)
{
    // Both stubs have the same 8 vector bytes, so the first difference is at offset 8. The
    // expected warning takes its two values from there.
    const Bytes carried = Stub(0x200, 0x33);
    const Bytes given = Stub(0x200, 0x44);
    const std::string img = Write("ALL.BLK", buildImage(Placeable(carried)));
    const Result r = Check({"--flash-kib", "16", "--stub", Write("stub.bin", given), img});
    // A differing stub does not make the image invalid, so the warning leaves the exit code at 0.
    EXPECT_EQ(r.exitCode, 0) << r.out;
    char want[160];
    snprintf(want, sizeof want,
             "  WARNING: the image carries another boot stub than --stub: at 0x08000008 block 1 "
             "(0001.BLK) holds 0x%02X, --stub 0x%02X\n",
             carried[8], given[8]);
    EXPECT_TRUE(Has(r, want)) << r.out;

    // A flash that holds another program at its start than the stub given.
    Bytes flash = flashWith(16 * 1024, buildImage(Placeable(carried)));
    // The dump gets the carried stub at its start, while --stub names the other one. This time the
    // comparison is with what the flash holds at 0x08000000, not with the type-1 block of the
    // image.
    std::copy(carried.begin(), carried.end(), flash.begin());
    const Result dump = Check({"--stub", dir + "/stub.bin", Write("dump.bin", flash)});
    EXPECT_TRUE(Has(dump, "  WARNING: the flash holds another program at 0x08000000 than --stub: "
                          "first difference at 0x08000008\n"))
        << dump.out;

    // The stub carried is shorter than the one given.
    const Result shorter =
        Check({"--flash-kib", "16", "--stub", Write("long.bin", Stub(0x240, 0x33)), img});
    // With equal seeds the first 0x200 bytes agree, so the first difference is the length: --stub
    // goes on at offset 0x200, where the type-1 block has ended.
    EXPECT_TRUE(Has(shorter, "at 0x08000200 --stub holds a byte that no type-1 block of the image "
                             "has"))
        << shorter.out;
}

// --- Inputs: HEX, dumps, kinds by content -----------------------------------

TEST_F(Blockcheck, DeviceHexReadsBackToTheSameReport)
{
    const Bytes stub = Stub(0x200);
    const std::string stubPath = Write("stub.bin", stub);
    const std::string img = Write("ALL.BLK", buildImage(Placeable(stub)));
    const Result placed = Check({"--flash-kib", "16", "--stub", stubPath, "--hex-out",
                                 dir + "/dev.hex", "--bin-out", dir + "/dev.bin", img});
    // The files written here are the inputs of the steps below, so a failure ends the test.
    ASSERT_EQ(placed.exitCode, 0) << placed.out;

    // The flash size comes from the end of the HEX data.
    const Result back =
        Check({"--stub", stubPath, "--hex-out", dir + "/again.hex", dir + "/dev.hex"});
    EXPECT_EQ(back.exitCode, 0) << back.out;
    // 680 bytes of image and 512 of stub make 1192: the erased bytes between them are not in the
    // HEX file. The last data byte is at 0x08003FFF, from which the 16 KiB are taken.
    EXPECT_EQ(back.out.substr(0, back.out.find('\n')),
              dir + "/dev.hex: Intel HEX of 1192 data bytes on a 16 KiB flash (the flash size, "
                    "taken from the end of its data), image of 680 bytes at its top");
    // Lines about outputs are left out on both sides, since the two runs write different files.
    // The rest must be equal, down to the map.
    EXPECT_EQ(WithoutOutputLines(AfterFirstLine(back.out)),
              WithoutOutputLines(AfterFirstLine(placed.out)));

    // The HEX written from a HEX input holds the same flash.
    const Result again =
        Check({"--stub", stubPath, "--bin-out", dir + "/again.bin", dir + "/again.hex"});
    EXPECT_EQ(again.exitCode, 0) << again.out;
    // After two passes through HEX the flash is compared with the binary of the first run, so a
    // byte lost or moved on the way would show.
    EXPECT_EQ(Read(dir + "/again.bin"), Read(dir + "/dev.bin"));

    // A whole flash saved as HEX by another tool.
    ASSERT_EQ(system(("srec_cat " + dir + "/dev.bin -binary -offset 0x08000000 -o " + dir +
                      "/dump.hex -intel")
                         .c_str()),
              0);
    const Result dump = Check({"--stub", stubPath, dir + "/dump.hex"});
    EXPECT_EQ(dump.exitCode, 0) << dump.out;
    // The file from srec_cat holds the erased bytes as data, which must not change the report.
    // This run has no outputs, so the filter is needed on the other side only.
    EXPECT_EQ(AfterFirstLine(dump.out), WithoutOutputLines(AfterFirstLine(placed.out)));
}

TEST_F(Blockcheck, HexInputFaults)
{
    const Bytes stub = Stub(0x200);
    const Bytes flash = flashWith(16 * 1024, buildImage(Placeable(stub)));
    const std::string end = HexRecordLine(0, "", 1);
    // The flash as HEX, without its end-of-file record.
    std::string hex = HexFileOf(0x08000000, flash);
    // What remains is a body without its end, which the cases below extend, close again or use as
    // it is.
    hex.resize(hex.size() - end.size());
    // Data past the end of the flash given.
    const std::string beyond = hex + HexRecordLine(0x4000, std::string(16, '\x11')) + end;
    // Offset 0x4000 above 0x08000000 is the first address past 16 KiB. The image below it is
    // intact, so the stray record alone makes the input invalid.
    Result r = Check({"--flash-kib", "16", WriteText("beyond.hex", beyond)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "PLACEMENT FAULT: Intel HEX data at 0x08004000 to 0x0800400F lie outside "
                       "the flash (0x08000000 to 0x08003FFF)"))
        << r.out;
    // Without --flash-kib, data that end inside a KiB leave the default size,
    // where no image ends.
    r = Check({WriteText("beyond.hex", beyond)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "on a 32 KiB flash (the default flash size: its data do not end on a KiB "
                       "boundary); the directory at its top is empty or rejected: no image"))
        << r.out;
    // A damaged record.
    std::string damaged = hex + end;
    damaged[damaged.find("\r\n", 40) - 1] ^= 1;
    r = Check({WriteText("damaged.hex", damaged)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "Intel HEX, malformed: line 2: record checksum")) << r.out;
    // Here the records are in order and the end-of-file record is missing, as when a copy was
    // broken off at a line end.
    r = Check({WriteText("cut.hex", hex)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "no end-of-file record")) << r.out;
}

TEST_F(Blockcheck, FlashSizeFromTheDumpsLength)
{
    const Bytes stub = Stub(0x200);
    Bytes flash = flashWith(16 * 1024, buildImage(Placeable(stub)));
    // With the stub at the start and the image at the top, the dump is that of a device ready to
    // boot, and exit code 0 is expected.
    std::copy(stub.begin(), stub.end(), flash.begin());
    const std::string dump = Write("dump.bin", flash);
    Result r = Check({"--stub", Write("stub.bin", stub), dump});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r, "flash dump of 16 KiB (the flash size, taken from its length), image of 680 "
                       "bytes at its top"))
        << r.out;
    EXPECT_TRUE(Has(r, "On a 16 KiB flash (0x08000000 to 0x08003FFF):")) << r.out;
    // Without --stub the program at the start of flash is data the flash path starts.
    const size_t last = static_cast<size_t>(
        std::find_if(stub.rbegin(), stub.rend(), [](u8 b) { return b != 0xFF; }).base() -
        stub.begin());
    r = Check({dump});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // last is the length up to the stub's last byte that is not 0xFF. Trailing 0xFF bytes cannot
    // be told from erased flash, so the data region ends there and may be shorter than the stub.
    EXPECT_TRUE(Has(r, "  0x08000000-" + Hex8(0x08000000 + static_cast<u32>(last) - 1) +
                           "  flash  data, " + std::to_string(last) +
                           " bytes: the program the flash path starts\n"))
        << r.out;
    r = Check({"--flash-kib", "32", dump});
    // A dump shorter than the flash given is a fault. The image is looked for at the top of flash,
    // and the file does not reach up to it.
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "flash dump of 16384 bytes, but the flash holds 32768")) << r.out;

    // A valid image a whole number of KiB long stays an image.
    const Bytes kib2 = buildImage({AppBlock(2048 - 28)});
    // 28 is the cost of an image with one record: 2 checksum bytes, an 18-byte header, the
    // terminator and one directory word, 4 bytes each. The length would fit a 2 KiB dump too, but
    // the content is a valid image. Exit code 1 follows from the missing RAM flasher.
    ASSERT_EQ(kib2.size(), 2048u);
    r = Check({Write("ALL.BLK", kib2)});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(Has(r, "ALL.BLK: block image of 2048 bytes\n")) << r.out;
    EXPECT_TRUE(Has(r, "On a 32 KiB flash")) << r.out;
}

TEST_F(Blockcheck, KindIsTakenFromTheContent)
{
    // One image in 256 has a checksum whose low byte is '*'.
    std::vector<Block> blocks = {{0x20000000, 0, RamFlasher()}, AppBlock(34)};
    Bytes img = buildImage(blocks);
    // The last two of the 34 application bytes, behind the vectors and the reset target, serve as
    // a counter. The image is rebuilt until the low byte of its checksum is '*', the character
    // that opens a transfer file. The ASSERT ends the search when the 16-bit values are used up.
    for (unsigned v = 0; img[0] != '*'; ++v) {
        ASSERT_LT(v, 65536u);
        PutLe16(blocks[1].data.data() + 32, static_cast<u16>(v));
        img = buildImage(blocks);
    }
    Result r = Check({Write("ALL.BLK", img)});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r, "ALL.BLK: block image of " + std::to_string(img.size()) + " bytes\n"))
        << r.out;
    // Its transfer file is read as one, whatever it is called.
    r = Check({WriteText("image.dat", TransferText(img))});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_TRUE(Has(r, "text transfer file of a " + std::to_string(img.size()) + "-byte block"))
        << r.out;
    // A transfer file cut short is no transfer file.
    const std::string cut = TransferText(img).substr(0, 30);
    // The 30 characters are the 8 of the count line and 22 of the first data line, without its CR.
    // The name ends in .TXT, yet the content decides, and the missing "$FINISH" makes it a damaged
    // block image.
    r = Check({WriteText("ALL.TXT", cut)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "block image of 30 bytes (a text file, but no transfer file: those end "
                       "with \"$FINISH\")"))
        << r.out;
    // --input still decides.
    r = Check({"--input", "txt", dir + "/ALL.TXT"});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "ALL.TXT: text transfer file, malformed: line 2: ")) << r.out;
}

// A damaged ALL.BLK a whole number of KiB long is read as a flash dump; when
// the boot stub's reader finds no image in it either, blockcheck says what
// it would be as an image too.
TEST_F(Blockcheck, DamagedImageOfWholeKiBIsToldAsBothKinds)
{
    // Checksum and terminator take 6 bytes, each record 18 for its header and 4 for its directory
    // word, and the RAM flasher 24. The application fills up the rest of the 2048 with 1974 bytes.
    const Bytes good =
        buildImage({{0x20000000, 0, RamFlasher()}, AppBlock(2048 - 6 - 2 * 22 - 24)});
    ASSERT_EQ(good.size(), 2048u);
    const std::string stub = Write("stub.bin", Stub(0x200));
    struct Case {
        const char *what;
        size_t offset; // of the byte damaged
        std::vector<std::string> args;
        std::string fault; // as an image
    };
    // Record 1 starts at offset 44 and its data at 62, so offset 100 is an application byte. The
    // right value of the last directory word is 2044 - 44 = 0x7D0, the distance from the record to
    // the word. Damage in the top byte makes it 0x10007D0.
    const Case cases[] = {
        // Placed above a stub, the reader's image may not reach below it.
        {"a byte of the application, above a --stub", 100, {"--stub", stub}, "stored checksum"},
        {"its last directory word",
         good.size() - 1,
         {},
         "directory word 1 is 0x10007D0, record 1 needs 0x7D0"},
    };
    for (const Case &c : cases) {
        Bytes img = good;
        img[c.offset] ^= 0x01;
        // Taken after the damage and over the bytes behind the stored checksum, as the note gives
        // both values. The damage lies outside the first two bytes, so the stored one is still
        // that of the good image.
        const u16 computed = crc16_blk_CCITT(img.data() + 2, static_cast<u32>(img.size() - 2));
        std::vector<std::string> args = c.args;
        args.push_back(Write("ALL.BLK", img));
        const Result r = Check(args);
        EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, "ALL.BLK: flash dump of 2 KiB (the flash size, taken from its length); "
                           "the directory at its top is empty or rejected: no image\n"))
            << c.what << "\n"
            << r.out;
        char note[160];
        snprintf(note, sizeof note,
                 "\n  read as a block image (--input blk) instead: 2 records, checksum stored "
                 "0x%04X, computed 0x%04X\n",
                 GetLe16(img.data()), computed);
        EXPECT_TRUE(Has(r, note)) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, "\n  as a block image: FAULT at offset 0x")) << c.what << "\n" << r.out;
        EXPECT_TRUE(Has(r, c.fault)) << c.what << "\n" << r.out;
        // Read as what it is, the same fault.
        const Result blk = Check({"--input", "blk", dir + "/ALL.BLK"});
        // The verdict is 2 either way. Naming the kind changes what is listed: the image's fault
        // stands in the report itself and not in a note.
        EXPECT_EQ(blk.exitCode, 2) << blk.out;
        EXPECT_TRUE(Has(blk, c.fault)) << c.what << "\n" << blk.out;
    }
    // A dump that is no image at all gets no such note.
    for (const Bytes &dump : {Bytes(2048, 0xFF), Bytes(2048, 0x00)}) {
        // The note needs more than a suitable length. The zeros would be listed as records under
        // --input blk, and even they get none.
        const Result r = Check({Write("dump.bin", dump)});
        EXPECT_EQ(r.exitCode, 2) << r.out;
        EXPECT_FALSE(Has(r, "as a block image")) << r.out;
    }
}

// The map's flash column from runs: erased gaps under 16 bytes belong to the
// data around them, more than 32 runs are drawn as one.
TEST_F(Blockcheck, FlashRunsOfADump)
{
    Bytes flash(16 * 1024, 0xFF);
    // The gap from 0x110 to 0x11E has 15 bytes and joins its neighbours to one run, 0x100 to
    // 0x11F. The gap from 0x120 to 0x12F has 16 and is listed. The 15 erased bytes at the very end
    // are listed too, since no data follow that they could belong to.
    std::fill(flash.begin() + 0x100, flash.begin() + 0x110, 0x00);
    flash[0x11F] = 0x11; // after 15 erased bytes: the same run
    flash[0x130] = 0x12; // after 16: a run of its own
    flash[0x3FF0] = 0x13;
    Result r = Check({Write("runs.bin", flash)});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "\n  0x08000000-0x080000FF  flash  erased, 256 bytes\n"
                       "  0x08000100-0x0800011F  flash  data, 32 bytes\n"
                       "  0x08000120-0x0800012F  flash  erased, 16 bytes\n"
                       "  0x08000130-0x08000130  flash  data, 1 byte\n"
                       "  0x08000131-0x08003FEF  flash  erased, 16063 bytes\n"
                       "  0x08003FF0-0x08003FF0  flash  data, 1 byte\n"
                       "  0x08003FF1-0x08003FFF  flash  erased, 15 bytes\n"))
        << r.out;

    // 40 runs from the start of flash: one region, the program the flash path starts.
    flash.assign(16 * 1024, 0xFF);
    for (size_t i = 0; i < 40; ++i) {
        // One byte in 40 leaves gaps of 39, so there are 40 separate runs, more than the 32
        // allowed. The last is at 39 * 40 + 3 = 0x61B, which makes 0x61B - 3 + 1 = 1561 bytes. The
        // values 0 to 39 differ from 0xFF, so each byte counts as data.
        flash[i * 40 + 3] = static_cast<u8>(i);
    }
    r = Check({Write("runs.bin", flash)});
    EXPECT_TRUE(Has(r, "\n  0x08000000-0x08000002  flash  erased, 3 bytes\n"
                       "  0x08000003-0x0800061B  flash  data, 1561 bytes\n"
                       "  0x0800061C-0x08003FFF  flash  erased, 14820 bytes\n"))
        << r.out;
    // A byte at offset 0 joins the rest over a gap of 2. The region now begins at the start of
    // flash, which is what earns it the note about the flash path, and has 1564 bytes.
    flash[0] = 0;
    r = Check({Write("runs.bin", flash)});
    EXPECT_TRUE(Has(r, "\n  0x08000000-0x0800061B  flash  data, 1564 bytes: the program the flash "
                       "path starts\n"))
        << r.out;
}

// --- Hostile inputs and outputs ---------------------------------------------

TEST_F(Blockcheck, InputsThatAreNoRegularFilesOrTooLargeAreRefused)
{
    // For want of an application this image would end with exit code 2. The 3 expected when the
    // FIFO is given as --stub shows that the file is refused before a verdict is reached.
    const std::string img = Write("ALL.BLK", buildImage({{0x20000000, 0, RamFlasher()}}));
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir + "/big.bin";
    WriteFile(big, "");
    // Growing the file needs no data on disk. One byte above 16 MiB is the smallest size that must
    // be refused.
    fs::resize_file(big, (16u << 20) + 1); // sparse
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{fifo}, "input " + fifo + " is not a regular file (a FIFO, device or folder)"},
        {{"--stub", fifo, img}, "--stub " + fifo + " is not a regular file"},
        {{"/dev/zero"}, "input /dev/zero is not a regular file"},
        {{dir}, "input " + dir + " is not a regular file"},
        {{big}, "input " + big + " has 16777217 bytes, more than the 16 MiB"},
    };
    for (const Case &c : cases) {
        // A read of the FIFO would wait for a writer for ever: bounded here.
        std::vector<std::string> argv = {"timeout",     "20", "sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                         QLN_BLOCKCHECK};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // A run that hangs is ended by timeout after 20 seconds with exit code 124, which fails
        // the check for 3 long before RunProgram's own limit of 120 seconds.
        const Result r = RunProgram("timeout", argv, dir);
        EXPECT_EQ(r.exitCode, 3) << c.args[0] << "\n" << r.out;
        EXPECT_TRUE(Has(r, "blockcheck: " + c.message)) << r.out;
    }
    // Exactly at the limit the file is read: a 16 MiB dump of zeros holds no image.
    fs::resize_file(big, 16u << 20);
    const Result r = Check({big});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "flash dump of 16384 KiB")) << r.out;
}

TEST_F(Blockcheck, FailedWritesOfTheReportEndWithExitCode3)
{
    const std::string img = Write("ALL.BLK", buildImage({{0x20000000, 0, RamFlasher()}}));
    // Standard output on a full disk; standard error still captured.
    Result r = RunProgram(
        "sh", {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >/dev/full", QLN_BLOCKCHECK, img}, dir);
    // The order of the redirections matters: standard error joins the pipe the test reads first,
    // and standard output alone goes to /dev/full after that. The failed report outranks the
    // verdict, so the code is 3 and not the 2 this image would get.
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(r.out, "blockcheck: cannot write the report to standard output: No space left on "
                     "device\n");
    // The help text takes another way through the program than a report, and its failed write must
    // not pass for success either.
    r = RunProgram("sh", {"sh", "-c", "exec \"$0\" --help 2>&1 >/dev/full", QLN_BLOCKCHECK}, dir);
    EXPECT_EQ(r.exitCode, 3) << r.out;

    // Standard output a pipe whose reader is gone: an error, not SIGPIPE.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // From here on a write to the pipe raises SIGPIPE, or fails with EPIPE where that signal is
    // ignored.
    close(p[0]);
    const int fd = 9;
    // F_GETFD fails with -1 on a descriptor that is not open. Without this check dup2 would
    // silently close a descriptor the test program has in use. The number is a single digit
    // because the script names it in ">&9".
    ASSERT_EQ(fcntl(fd, F_GETFD), -1) << "fd 9 is free";
    ASSERT_EQ(dup2(p[1], fd), fd);
    close(p[1]);
    // An ignored signal stays ignored through exec, so a test runner that ignores SIGPIPE would
    // hide how blockcheck deals with it. With the default action, a blockcheck that left the
    // signal alone would end as 128 + 13 = 141 and without a message.
    const sighandler_t before = signal(SIGPIPE, SIG_DFL); // what the child inherits
    r = RunProgram("sh", {"sh", "-c", "exec \"$0\" \"$@\" 2>&1 >&9", QLN_BLOCKCHECK, img}, dir);
    // Put back before the checks, so that the rest of the test process goes on with the action it
    // had.
    signal(SIGPIPE, before);
    close(fd);
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_EQ(r.out, "blockcheck: cannot write the report to standard output: Broken pipe\n");
}

TEST_F(Blockcheck, OutputsOfAnInvalidImageNeedForce)
{
    const Bytes stub = Stub(0x200);
    const std::string stubPath = Write("stub.bin", stub);
    Bytes bad = buildImage(Placeable(stub));
    // One bit of the stored checksum makes the image invalid but leaves its size and place as they
    // were. The outputs could be written, and the verdict alone holds them back.
    bad[0] ^= 1;
    const std::string img = Write("ALL.BLK", bad);
    const std::string hex = dir + "/dev.hex", bin = dir + "/dev.bin";
    Result r =
        Check({"--flash-kib", "16", "--stub", stubPath, "--hex-out", hex, "--bin-out", bin, img});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "--hex-out " + hex +
                           ": not written, the image is invalid (--force writes "
                           "it anyway)"))
        << r.out;
    EXPECT_TRUE(Has(r, "--bin-out " + bin + ": not written")) << r.out;
    EXPECT_FALSE(Exists(hex));
    EXPECT_FALSE(Exists(bin));

    // A placement fault guards them too.
    std::vector<Block> blocks = Placeable(stub);
    // Here the checksum and the records are right and only the application's address is wrong, so
    // the guard has to look at more than the layout.
    blocks[2].adr = 0x08003C00;
    r = Check({"--flash-kib", "16", "--stub", stubPath, "--bin-out", bin,
               Write("PLACE.BLK", buildImage(blocks))});
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_FALSE(Exists(bin));

    r = Check({"--flash-kib", "16", "--stub", stubPath, "--hex-out", hex, "--bin-out", bin,
               "--force", img});
    // --force decides whether files are written and does not touch the verdict.
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_TRUE(Has(r, "--hex-out " + hex + ": written although the image is invalid (--force)"))
        << r.out;
    const Bytes flash = Read(bin);
    ASSERT_EQ(flash.size(), 16u * 1024);
    // The forced output carries the image as it was given, wrong checksum included; it is not
    // repaired on the way.
    EXPECT_TRUE(std::equal(bad.begin(), bad.end(), flash.end() - static_cast<long>(bad.size())));
    EXPECT_TRUE(Exists(hex));
}

TEST_F(Blockcheck, OutputsNeverReplaceAnInput)
{
    const Bytes stub = Stub(0x200);
    const Bytes image = buildImage(Placeable(stub));
    const std::string img = Write("ALL.BLK", image);
    const std::string stubPath = Write("stub.bin", stub);
    // The folder has to exist for "sub/../ALL.BLK" to resolve. Such spellings name one file with
    // different texts, so a comparison of the arguments as text would miss them.
    fs::create_directories(dir + "/sub");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // In the last case neither output exists yet, so the two names must be matched without a file
    // to look at.
    const Case cases[] = {
        {{"--hex-out", "ALL.BLK", "ALL.BLK"},
         "--hex-out ALL.BLK names the input file; blockcheck does not write over its inputs"},
        {{"--bin-out", "sub/../ALL.BLK", img}, "--bin-out sub/../ALL.BLK names the input file"},
        {{"--map", img, "ALL.BLK"}, "--map " + img + " names the input file"},
        {{"--stub", "stub.bin", "--bin-out", "./stub.bin", "ALL.BLK"},
         "--bin-out ./stub.bin names the --stub file"},
        {{"--hex-out", "dev.out", "--bin-out", "sub/../dev.out", "ALL.BLK"},
         "--hex-out and --bin-out name the same file sub/../dev.out"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--flash-kib", "16"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = Check(args, dir);
        EXPECT_EQ(r.exitCode, 3) << r.out;
        EXPECT_TRUE(Has(r, "blockcheck: " + c.message)) << r.out;
        // A file opened for writing is cut to nothing before the first byte goes out. Reading the
        // inputs back shows that the names were compared before that.
        EXPECT_EQ(Read(img), image);
        EXPECT_EQ(Read(stubPath), stub);
        EXPECT_FALSE(Exists(dir + "/dev.out"));
    }
    // An output that cannot be created.
    const Result r = Check({"--hex-out", dir + "/missing/dev.hex", img});
    // A missing folder is not made for the output, and the failure is reported with the code for
    // failed output.
    EXPECT_EQ(r.exitCode, 3) << r.out;
    EXPECT_TRUE(Has(r, "blockcheck: cannot create " + dir + "/missing/dev.hex")) << r.out;
}

TEST_F(Blockcheck, OutputsThatAreNoRegularFilesAreRefusedAndKept)
{
    const std::string img =
        Write("ALL.BLK", buildImage({{0x20000000, 0, RamFlasher()}, AppBlock()}));
    const std::string fifo = dir + "/fifo", full = dir + "/full", node = dir + "/node";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/full", full);
    fs::create_directories(dir + "/folder");
    // The link passes as an ordinary name in dir but leads to a device, so the test of the kind
    // has to follow it.
    std::vector<std::string> outputs = {fifo, full, dir + "/folder"};
    // A device node of its own where the test may make one (as root).
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0) {
        // Major 1, minor 7 is /dev/full on Linux. Without the privilege mknod fails and the case
        // is left out, not failed.
        outputs.push_back(node);
    }
    for (const std::string &path : outputs) {
        for (const char *option : {"--hex-out", "--bin-out", "--map"}) {
            // A FIFO without a reader would block its writer: bounded here.
            const Result r = RunProgram("timeout",
                                        {"timeout", "20", "sh", "-c", "exec \"$0\" \"$@\" 2>&1",
                                         QLN_BLOCKCHECK, option, path, img},
                                        dir);
            EXPECT_EQ(r.exitCode, 3) << option << " " << path << "\n" << r.out;
            // The output is compared as a whole, so the refusal has to come before the report is
            // printed.
            EXPECT_EQ(r.out, std::string("blockcheck: ") + option + " " + path +
                                 " is not a regular file (a FIFO, device or folder); blockcheck "
                                 "writes regular files\n")
                << r.out;
            // symlink_status looks at the entry itself. Following the link would ask about
            // /dev/full and miss that the link had been removed.
            EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path << " is gone";
        }
    }
    // Existing is not enough, since a regular file put in the place of one of these would exist
    // too, so the kinds are checked as well.
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(full)));
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// Writes that fail part way (here: past a file size limit) remove only what
// this run created; a file that was there, or a link to one, stays.
TEST_F(Blockcheck, AFailedWriteRemovesOnlyWhatThisRunCreated)
{
    const Bytes stub = Stub(0x200);
    const std::string img = Write("ALL.BLK", buildImage(Placeable(stub)));
    const std::string before = WriteText("before.bin", "was here");
    fs::create_symlink(before, dir + "/link.bin");
    struct Case {
        std::string output;
        bool stays;
    };
    // The link leads to before.bin, which the case ahead of it has already cut short. That does
    // not matter here: what is checked is that the entry is still there.
    const Case cases[] = {{dir + "/new.bin", false}, {before, true}, {dir + "/link.bin", true}};
    for (const Case &c : cases) {
        // 4 KiB allowed, and the 16 KiB flash to write; SIGXFSZ ignored, so
        // the write fails with EFBIG.
        const Result r =
            RunProgram("sh",
                       {"sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\" 2>&1",
                        QLN_BLOCKCHECK, "--flash-kib", "16", "--bin-out", c.output, img},
                       dir);
        // The shell's exec keeps an ignored signal ignored. With the default action SIGXFSZ would
        // end blockcheck before it could print a message or remove its file.
        EXPECT_EQ(r.exitCode, 3) << c.output << "\n" << r.out;
        EXPECT_TRUE(Has(r, "blockcheck: cannot write " + c.output + ": File too large")) << r.out;
        EXPECT_EQ(Exists(c.output), c.stays) << c.output << "\n" << r.out;
        // The user is told of a damaged file exactly when one remains. For a file that was
        // removed, the sentence would be wrong.
        EXPECT_EQ(Has(r, "it was there before this run, so it stays, cut short"), c.stays) << r.out;
    }
    // A write that replaced the link by a regular file of that name would pass the check for
    // existence, so the link is looked at itself.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir + "/link.bin")));
    EXPECT_TRUE(fs::is_regular_file(before));
}

// --- The map, as a person sees it -------------------------------------------

// The paints a map's legend explains, by class.
const std::vector<std::string> &LegendClasses()
{
    // Render looks for a swatch under each of these names, and CheckStructure demands one. A class
    // the map starts to use has to be added here, or its regions find no colour in the legend.
    static const std::vector<std::string> classes = {
        "erased",   "data",       "ram-flasher", "ram-flasher-idle", "boot-stub", "application",
        "checksum", "terminator", "directory",   "image-pages",      "stack-top", "fault"};
    return classes;
}

// One map in two forms: the SVG tree tells where things should be, the pixels what is seen. The
// legend connects them, since a test names a class and gets the colour to look for in the pixels.
struct Picture {
    XmlElement svg;
    Png png;
    std::map<std::string, uint32_t> legend; // each class's colour, as its swatch is filled

    // The legend's colour of a class.
    uint32_t operator[](const std::string &cls) const
    {
        const auto it = legend.find(cls);
        if (it == legend.end()) {
            ADD_FAILURE() << "no legend entry for " << cls;
            // The value lies outside the six-digit colours, so a comparison with it fails as well.
            // The test goes on after the recorded failure.
            return 0xFFFFFFFF;
        }
        return it->second;
    }
};

// Renders the SVG with rsvg-convert and reads back both, and the legend.
Picture Render(const std::string &svg, const std::string &png)
{
    const RunResult r = RunProgram(QLN_RSVG_CONVERT, {"rsvg-convert", "-o", png, svg}, "/tmp");
    // ASSERT cannot be used in a function that returns a value, so a failed conversion is recorded
    // and the reading goes on.
    EXPECT_EQ(r.exitCode, 0) << "rsvg-convert " << svg;
    Picture p{ParseXml(ReadFile(svg)), ReadPng(ReadFile(png)), {}};
    for (const std::string &cls : LegendClasses()) {
        // A class without a swatch is left out without a message. The failure is recorded when a
        // test asks for its colour, and by CheckStructure.
        if (const XmlElement *swatch = p.svg.ById("legend-" + cls)) {
            p.legend[cls] = Colour(swatch->Attr("fill"));
        }
    }
    return p;
}

int IntAttr(const XmlElement &e, const char *name)
{
    // std::stoi takes the leading whole number, drops a fraction and throws when there is none.
    // Positions that are compared exactly therefore have to be whole numbers in the SVG.
    return std::stoi(e.Attr(name));
}

// A vertical line through the middle of a bar, from its top to its bottom.
struct Bar {
    // bottom is the first row below the bar, not a part of it, so bottom - top is the height.
    uint32_t x, top, bottom;
};

Bar BarOfRect(const XmlElement &rect)
{
    const int x = IntAttr(rect, "x"), y = IntAttr(rect, "y");
    // Attributes serve as pixel positions because the picture is rendered one pixel to a unit,
    // which CheckStructure verifies. For x = 100 and a width of 41 the column is 100 + 20 = 120.
    return {static_cast<uint32_t>(x + IntAttr(rect, "width") / 2), static_cast<uint32_t>(y),
            static_cast<uint32_t>(y + IntAttr(rect, "height"))};
}

// The bar all rectangles of a group make.
Bar BarOfGroup(const XmlElement &g)
{
    // An empty group makes at() throw. The rectangles must share their middle column, or a single
    // line down the picture would not cross them all. Gaps between them go unnoticed here; for the
    // flash CheckStructure looks for them.
    Bar bar = BarOfRect(g.children.at(0));
    for (const XmlElement &r : g.children) {
        const Bar b = BarOfRect(r);
        EXPECT_EQ(b.x, bar.x) << r.Attr("id");
        bar.top = std::min(bar.top, b.top);
        bar.bottom = std::max(bar.bottom, b.bottom);
    }
    return bar;
}

struct Run_ {
    // top is the first row of the run, so top + height is the row after its last.
    uint32_t colour, top, height;
};

// The colours met going down the bar, one entry per run of one colour.
std::vector<Run_> RunsDown(const Png &png, const Bar &bar)
{
    std::vector<Run_> runs;
    for (uint32_t y = bar.top; y < bar.bottom; ++y) {
        const uint32_t c = png.At(bar.x, y);
        // Neighbouring regions of one colour come out as one run, so the expected lists do not
        // name a class twice in succession. A blended row at an edge would become a run of its
        // own, which is why the edges have to fall on whole pixels.
        if (!runs.empty() && runs.back().colour == c) {
            ++runs.back().height;
        } else {
            runs.push_back({c, y, 1});
        }
    }
    return runs;
}

std::vector<uint32_t> ColoursDown(const Png &png, const Bar &bar)
{
    std::vector<uint32_t> colours;
    for (const Run_ &r : RunsDown(png, bar)) {
        colours.push_back(r.colour);
    }
    return colours;
}

// The colours by their names in the picture's legend.
std::string Names(const Picture &pic, const std::vector<uint32_t> &colours)
{
    std::string s;
    for (uint32_t c : colours) {
        // The question mark stays for a pixel colour the legend does not have. The hexadecimal
        // value behind the name then helps to find out what was drawn there.
        std::string name = "?";
        for (const auto &[n, colour] : pic.legend) {
            if (colour == c) {
                name = n;
            }
        }
        char hex[16];
        snprintf(hex, sizeof hex, "#%06X", c);
        s += (s.empty() ? "" : ", ") + name + " " + hex;
    }
    return s;
}

// The runs down a bar in the colours the legend gives these classes.
#define EXPECT_COLOURS(pic, bar, ...)                                                              \
    do {                                                                                           \
        std::vector<uint32_t> want;                                                                \
        for (const char *cls : {__VA_ARGS__}) {                                                    \
            want.push_back((pic)[cls]);                                                            \
        }                                                                                          \
        const std::vector<uint32_t> seen = ColoursDown((pic).png, bar);                            \
        EXPECT_EQ(seen, want) << "seen: " << Names(pic, seen) << "\nwant: " << Names(pic, want);   \
    } while (0)

// What every map holds: the SVG frame, its groups, a legend of distinct
// colours drawn as filled, the flash regions tiling the flash from its top
// down, every fill the legend's colour of its class.
void CheckStructure(const Picture &p, uint32_t flashTop)
{
    const XmlElement &svg = p.svg;
    EXPECT_EQ(svg.name, "svg");
    EXPECT_EQ(svg.Attr("xmlns"), "http://www.w3.org/2000/svg");
    // Equal sizes, together with a viewBox from 0 0, mean that one SVG unit is one pixel. The bar
    // functions rely on this.
    EXPECT_EQ(IntAttr(svg, "width"), static_cast<int>(p.png.width));
    EXPECT_EQ(IntAttr(svg, "height"), static_cast<int>(p.png.height));
    EXPECT_EQ(svg.Attr("viewBox"),
              "0 0 " + std::to_string(p.png.width) + " " + std::to_string(p.png.height));
    ASSERT_FALSE(svg.children.empty());
    EXPECT_EQ(svg.children[0].name, "title");
    for (const char *id : {"background", "headings", "lanes", "flash", "blocks", "sram", "faults",
                           "addresses", "labels", "legend", "fault-list"}) {
        EXPECT_NE(svg.ById(id), nullptr) << id;
    }
    const XmlElement *flash = svg.ById("flash");
    ASSERT_NE(flash, nullptr);
    ASSERT_FALSE(flash->children.empty());
    for (const char *group : {"flash", "blocks", "sram"}) {
        for (const XmlElement &r : svg.ById(group)->children) {
            EXPECT_EQ(r.name, "rect");
            const std::string cls = r.Attr("class");
            ASSERT_EQ(cls.rfind("region ", 0), 0u) << cls;
            // "region " has 7 characters, and what follows is the class as the legend names it.
            // The fill is compared with the legend's, so a region painted in the colour of another
            // class is found even where no pixel is read.
            EXPECT_EQ(Colour(r.Attr("fill")), p[cls.substr(7)]) << r.Attr("id");
            // The title child is what an SVG viewer shows when the pointer rests on the region, so
            // each region has to carry exactly one, with text in it.
            ASSERT_EQ(r.children.size(), 1u);
            EXPECT_EQ(r.children[0].name, "title");
            EXPECT_FALSE(r.children[0].text.empty());
        }
    }
    std::vector<const XmlElement *> rects;
    for (const XmlElement &r : flash->children) {
        rects.push_back(&r);
    }
    // Pointers are sorted, so the tree keeps its order. The regions may stand in the file in
    // another order; what counts is their place in the picture, top first.
    std::sort(rects.begin(), rects.end(), [](const XmlElement *a, const XmlElement *b) {
        return IntAttr(*a, "y") < IntAttr(*b, "y");
    });
    // Addresses fall as y grows. data-end is the first address past a region, so the topmost one
    // ends at flashTop itself.
    EXPECT_EQ(rects.front()->Attr("data-end"), Hex8(flashTop));
    EXPECT_EQ(rects.back()->Attr("data-start"), "0x08000000");
    for (size_t i = 1; i < rects.size(); ++i) {
        // Rows and addresses are checked separately: the rectangles must touch without gap or
        // overlap, and the upper region must start at the address where the lower one ends.
        EXPECT_EQ(IntAttr(*rects[i - 1], "y") + IntAttr(*rects[i - 1], "height"),
                  IntAttr(*rects[i], "y"))
            << rects[i]->Attr("id");
        EXPECT_EQ(rects[i - 1]->Attr("data-start"), rects[i]->Attr("data-end"))
            << rects[i]->Attr("id");
    }
    for (const std::string &cls : LegendClasses()) {
        const XmlElement *swatch = svg.ById("legend-" + cls);
        ASSERT_NE(swatch, nullptr) << cls;
        const Bar b = BarOfRect(*swatch);
        // The fill is what the file says and the pixel what is seen. They differ when text or
        // another shape lies over the middle of the swatch.
        EXPECT_EQ(p.png.At(b.x, (b.top + b.bottom) / 2), p[cls]) << cls << " as rendered";
        for (const auto &[other, colour] : p.legend) {
            // The bars are judged by colour alone, which tells classes apart only as long as no
            // two share a colour.
            EXPECT_TRUE(other == cls || colour != p[cls]) << cls << " and " << other;
        }
    }
    for (const XmlElement &f : svg.ById("faults")->children) {
        EXPECT_EQ(Colour(f.Attr("fill")), p["fault"]) << f.Attr("id");
    }
}

std::vector<std::string> Texts(const XmlElement &g)
{
    std::vector<std::string> texts;
    for (const XmlElement &t : g.children) {
        texts.push_back(t.text);
    }
    return texts;
}

bool Contains(const std::vector<std::string> &texts, const std::string &text)
{
    // The whole text has to match, unlike in Has, so a label with something added to it is not
    // found.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST_F(Blockcheck, MapOfTheExampleWorkspace)
{
    Workspace ws;
    ws.SetInputs(ReadFile(QLN_EXAMPLE_FLASHER_HEX), ReadFile(QLN_FIRMWARE_HEX),
                 ReadFile(QLN_EXAMPLE_APP_HEX));
    const RunResult packed = ws.Run();
    ASSERT_EQ(packed.exitCode, 0) << packed.out;
    const std::string svg = dir + "/map.svg";
    const Result r = Check({"--stub", QLN_FIRMWARE_BIN, "--map", svg, "ALL.BLK"}, ws.cwd);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Picture pic = Render(svg, dir + "/map.png");
    // No --flash-kib is given, so the default of 32 KiB applies and the flash ends at 0x08008000.
    CheckStructure(pic, 0x08008000);

    // The text map, from the sizes of the parts: the example RAM flasher
    // runs from the start of SRAM, the application is built for the start
    // of flash (where it replaces the stub when it is installed).
    const u32 stub = static_cast<u32>(ReadFile(QLN_FIRMWARE_BIN).size());
    // Sizes and vectors are read from the built binaries, so the expected lines follow a change in
    // the firmware or the example without an edit here.
    const std::string flasherBin = ReadFile(QLN_EXAMPLE_FLASHER_BIN);
    const u32 flasher = static_cast<u32>(flasherBin.size());
    const std::string appBin = ReadFile(QLN_EXAMPLE_APP_BIN);
    const u32 app = static_cast<u32>(appBin.size());
    const u32 stackTop = GetLe32(reinterpret_cast<const u8 *>(flasherBin.data()));
    const u8 *appVectors = reinterpret_cast<const u8 *>(appBin.data());
    const u32 image = static_cast<u32>(ReadFile(ws.InCwd("ALL.BLK")).size());
    // The image's last byte is the last byte of flash, so its length alone gives the start.
    const u32 start = 0x08008000 - image;
    auto bytes = [](u32 n) { return std::to_string(n) + " bytes"; };
    // The 18 added to a size is the record's header. Three directory words and the 4-byte
    // terminator take the last 16 bytes, hence 0x08007FF0. Where an entry breaks off, as after the
    // stored checksum or the first record's start, the rest of the line is not computed here.
    const std::vector<std::string> lines = {
        "  0x08000000-" + Hex8(0x08000000 + stub - 1) +
            "  flash  boot stub (--stub STM_QuillonMemoryFlash.bin), " + bytes(stub),
        "  0x08000000-" + Hex8(0x08000000 + stub - 1) + "  block  block 1 (0001.BLK) boot stub, " +
            bytes(stub),
        "  0x08000000-" + Hex8(0x08000000 + app - 1) + "  block  block 0 (0002.BLK) application, " +
            bytes(app),
        "  " + Hex8(0x08000000 + stub) + "-" + Hex8(start - 1) + "  flash  erased, " +
            bytes(start - 0x08000000 - stub),
        "  " + Hex8(start) + "-" + Hex8(start + 1) + "  flash  image: stored checksum",
        "  " + Hex8(start + 2) + "-",
        "  flash  image: record of block 2 (0000.BLK), RAM flasher, " + bytes(flasher + 18),
        "  flash  image: record of block 1 (0001.BLK), boot stub, " + bytes(stub + 18),
        "  flash  image: record of block 0 (0002.BLK), application, " + bytes(app + 18),
        "  0x08007FF0-0x08007FF3  flash  image: terminator FFFFFFFF",
        "  0x08007FF4-0x08007FFF  flash  image: directory, 3 words",
        "  0x20000000-" + Hex8(0x20000000 + flasher - 1) +
            "  SRAM   block 2 (0000.BLK) RAM flasher, " + bytes(flasher) + ", copied and started",
        "  " + Hex8(stackTop) + "             SRAM   stack top " + Hex8(stackTop) +
            " of block 2 (0000.BLK)",
        // The installed program is the application, from its own vector table.
        "\n  the application starts: stack pointer " + Hex8(GetLe32(appVectors)) +
            ", reset vector " + Hex8(GetLe32(appVectors + 4)) + ": every rule holds\n",
        "\n--map " + svg + ": written: the memory map as an SVG picture, " +
            bytes(static_cast<u32>(ReadFile(svg).size())) + "\n"};
    for (const std::string &line : lines) {
        EXPECT_TRUE(Has(r, line)) << line << "\n" << r.out;
    }
    EXPECT_FALSE(Has(r, "WARNING")) << r.out;

    // Down each column, as drawn: the image at the top of flash and the stub
    // at its start; the stub's block and the application's beside the stub,
    // both below the flash pages of the image; the RAM flasher at the start
    // of SRAM with its stack top near the end.
    const Png &png = pic.png;
    // The stub's block and the application's both begin at 0x08000000, so each is drawn in a lane
    // of its own. sram-free is the background of the SRAM column and gives its full height.
    const Bar flash = BarOfGroup(*pic.svg.ById("flash"));
    const Bar lane1 = BarOfRect(*pic.svg.ById("lane-1"));
    const Bar lane2 = BarOfRect(*pic.svg.ById("lane-2"));
    const Bar sram = BarOfRect(*pic.svg.ById("sram-free"));
    // The list goes from the highest address down. The records appear in the reverse of their
    // order in the file, since the last one, the application, lies highest.
    EXPECT_COLOURS(pic, flash, "directory", "terminator", "application", "boot-stub", "ram-flasher",
                   "checksum", "erased", "boot-stub");
    EXPECT_COLOURS(pic, lane1, "image-pages", "erased", "boot-stub");
    EXPECT_COLOURS(pic, lane2, "image-pages", "erased", "application");
    EXPECT_COLOURS(pic, sram, "erased", "stack-top", "erased", "ram-flasher");

    const std::vector<Run_> f = RunsDown(png, flash), l1 = RunsDown(png, lane1),
                            l2 = RunsDown(png, lane2), s = RunsDown(png, sram);
    // The indices below need exactly these counts. When one differs, a comparison above has
    // already failed, so nothing is hidden by leaving the block out.
    if (f.size() == 8 && l1.size() == 3 && l2.size() == 3 && s.size() == 4) {
        EXPECT_EQ(l1[0].top, f[0].top);
        // f[5] is the checksum, the lowest part of the image. Pages are marked whole, so their bar
        // ends on the same row or further down, towards lower addresses.
        EXPECT_GE(l1[0].top + l1[0].height, f[5].top + f[5].height) << "image inside its pages";
        EXPECT_EQ(l1[2].top, f[7].top) << "stub's block where the stub is";
        EXPECT_EQ(l1[2].height, f[7].height);
        // Bottoms are compared here, because the two begin at one address but differ in length,
        // which puts their tops on different rows.
        EXPECT_EQ(l2[2].top + l2[2].height, f[7].top + f[7].height)
            << "application from the start of flash";
        EXPECT_GT(l2[2].height, f[7].height) << "application longer than the stub";
        EXPECT_EQ(s[1].height, 2u) << "stack top line";
        EXPECT_EQ(s[3].top + s[3].height, sram.bottom) << "RAM flasher at 0x20000000";
    }

    // Labels name each block with both numbers, its address at the axis.
    const std::vector<std::string> labels = Texts(*pic.svg.ById("labels"));
    for (const std::string &label :
         {"block 0 (0002.BLK) application, " + bytes(app),
          "block 2 (0000.BLK) RAM flasher, " + bytes(flasher) + ", copied and started",
          "stack top " + Hex8(stackTop) + " of block 2 (0000.BLK)",
          "image: record of block 2 (0000.BLK), RAM flasher, " + bytes(flasher + 18)}) {
        EXPECT_TRUE(Contains(labels, label)) << label;
    }
    const std::vector<std::string> addresses = Texts(*pic.svg.ById("addresses"));
    // Ends are on the axis as well as starts: the address behind the application, the end of flash
    // and the end of SRAM each lie one past the last byte.
    for (const std::string &a :
         std::vector<std::string>{"0x08000000", Hex8(0x08000000 + app), "0x08008000", Hex8(start),
                                  "0x20000000", Hex8(stackTop), "0x20001000"}) {
        EXPECT_TRUE(Contains(addresses, a)) << a;
    }
    EXPECT_TRUE(pic.svg.ById("faults")->children.empty());
    // The list is compared as a whole, so a valid map says so in one line and holds no numbered
    // entry.
    EXPECT_EQ(Texts(*pic.svg.ById("fault-list")), std::vector<std::string>{"No faults."});
}

TEST_F(Blockcheck, MapDrawsEachFaultInRedWhereItIs)
{
    const Bytes stub = Stub(0x200);
    std::vector<Block> blocks = Placeable(stub);
    blocks[0].data = ramFlasher(0x20000FFE, 0x20000009, 32); // stack pointer not aligned
    blocks[2].adr = 0x08003C00;                              // in the image's first page
    Bytes img = buildImage(blocks);
    // Changed after buildImage, which computes the checksum for the blocks it is given.
    img[0] ^= 1; // the stored checksum
    const std::string svg = dir + "/map.svg";
    const Result r = Check({"--flash-kib", "16", "--stub", Write("stub.bin", stub), "--map", svg,
                            Write("ALL.BLK", img)});
    ASSERT_EQ(r.exitCode, 2) << r.out;
    const Picture pic = Render(svg, dir + "/map.png");
    CheckStructure(pic, 0x08004000);

    // The red run takes the place the checksum has in a valid map. The parts around it keep their
    // colours, so the fault is confined to the bytes it concerns.
    EXPECT_COLOURS(pic, BarOfGroup(*pic.svg.ById("flash")), "directory", "terminator",
                   "application", "boot-stub", "ram-flasher", "fault", "erased", "boot-stub");
    EXPECT_COLOURS(pic, BarOfRect(*pic.svg.ById("lane-1")), "image-pages", "erased", "boot-stub");
    // The application moved into the image's page: no program at 0x08000000.
    EXPECT_COLOURS(pic, BarOfRect(*pic.svg.ById("lane-2")), "image-pages", "fault", "erased",
                   "fault");
    // The fault takes the place of the stack-top line, since a misaligned stack pointer still has
    // an address in SRAM at which it can be shown.
    EXPECT_COLOURS(pic, BarOfRect(*pic.svg.ById("sram-free")), "erased", "fault", "erased",
                   "ram-flasher");

    // Each fault once, by number, where it is and in the list.
    const XmlElement &faults = *pic.svg.ById("faults");
    // Three things were changed, but four faults follow: with the application moved to 0x08003C00,
    // there is none left at 0x08000000 to start after the install.
    ASSERT_EQ(faults.children.size(), 4u);
    // The numbers follow the report: first the layout, then placement, then the install, so they
    // do not rise with the address. 0x08003D58 is where the 680-byte image starts.
    const std::vector<std::pair<std::string, std::string>> where = {{"fault-1", "0x08003D58"},
                                                                    {"fault-2", "0x08003C00"},
                                                                    {"fault-3", "0x20000FFE"},
                                                                    {"fault-4", "0x08000000"}};
    for (size_t i = 0; i < where.size(); ++i) {
        EXPECT_EQ(faults.children[i].Attr("id"), where[i].first);
        EXPECT_EQ(faults.children[i].Attr("data-start"), where[i].second);
        EXPECT_EQ(Colour(faults.children[i].Attr("fill")), pic["fault"]);
    }
    const std::vector<std::string> list = Texts(*pic.svg.ById("fault-list"));
    // Five texts for four faults: the first is not a numbered entry, so fault n stands at list[n].
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[1].rfind("1. at offset 0x0000: stored checksum", 0), 0u) << list[1];
    EXPECT_EQ(list[2].rfind("2. block 0 (0002.BLK), application at 0x08003C00", 0), 0u) << list[2];
    EXPECT_EQ(list[3].rfind("3. block 2 (0000.BLK), RAM flasher at 0x20000000 to 0x2000001F: its "
                            "initial stack pointer 0x20000FFE is not word-aligned",
                            0),
              0u)
        << list[3];
    EXPECT_EQ(
        list[4].rfind("4. no application at 0x08000000 (its lowest byte is at 0x08003C00)", 0), 0u)
        << list[4];
    // And in the text map, at their addresses.
    EXPECT_TRUE(Has(r, "  0x08003C00-0x08003C3F  block  FAULT: block 0 (0002.BLK), application"))
        << r.out;
    EXPECT_TRUE(Has(r, "  0x20000FFE             SRAM   FAULT: block 2 (0000.BLK)")) << r.out;
    EXPECT_TRUE(Has(r, "  0x08000000-0x08000007  block  FAULT: no application at 0x08000000"))
        << r.out;
}

// A name that is no UTF-8 (a Latin-1 byte, a control character) still makes
// a well-formed picture: rsvg-convert's XML parser reads every byte.
TEST_F(Blockcheck, MapOfAnInputWhoseNameIsNoUtf8)
{
    const Bytes stub = Stub(0x200);
    // A hex escape takes as many hex digits as follow, so the literal is split to keep the f of
    // "fung" out of \xFC. \xC3 opens a two-byte UTF-8 sequence that the dot does not continue.
    // \x01 is UTF-8, but XML 1.0 does not allow it.
    const std::string name = "Pr\xFC"
                             "fung\x01\xC3.BLK";
    const std::string stubName = "stub\xE9.bin";
    Write(name, buildImage(Placeable(stub)));
    Write(stubName, stub);
    const std::string svg = dir + "/map.svg";
    const Result r = Check({"--flash-kib", "16", "--stub", stubName, "--map", svg, name}, dir);
    // Odd bytes in a name are no fault of the image: the files are opened under their real names
    // and the verdict is 0.
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Picture pic = Render(svg, dir + "/map.png");
    CheckStructure(pic, 0x08004000);
    const std::string title = pic.svg.children.at(0).text;
    // EF BF BD is U+FFFD, the replacement character. Each of the three bytes becomes one, and the
    // characters next to them stay, the dot behind the unfinished sequence included.
    EXPECT_EQ(title, "Memory map: Pr\xEF\xBF\xBD"
                     "fung\xEF\xBF\xBD\xEF\xBF\xBD.BLK on a 16 KiB flash (0x08000000 to "
                     "0x08003FFF) and 4 KiB of SRAM");
    // The name given to --stub reaches the picture through a label and not through the title, so
    // it needs the same treatment there.
    EXPECT_TRUE(Contains(Texts(*pic.svg.ById("labels")),
                         "boot stub (--stub stub\xEF\xBF\xBD.bin), 512 bytes"));
}

} // namespace
