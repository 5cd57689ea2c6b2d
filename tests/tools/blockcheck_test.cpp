// Runs the built blockcheck on images made here and checks its verdicts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "crc16.h"

namespace fs = std::filesystem;

namespace
{

struct Result {
    int exitCode;
    std::string out;
};

Result RunBlockcheck(const std::string &args)
{
    const std::string cmd = std::string(QLN_BLOCKCHECK) + " " + args + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    Result r{-1, ""};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    const int status = pclose(p);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

using Bytes = std::vector<uint8_t>;

void Put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

struct Block {
    uint32_t adr;
    uint16_t type;
    Bytes data;
};

// An image laid out as blockpack writes it.
Bytes MakeImage(const std::vector<Block> &blocks)
{
    Bytes img = {0, 0};
    std::vector<uint32_t> starts;
    for (const Block &b : blocks) {
        starts.push_back(static_cast<uint32_t>(img.size()));
        Put32(img, 10);
        Put32(img, b.adr);
        Put32(img, static_cast<uint32_t>(b.data.size()));
        img.push_back(static_cast<uint8_t>(b.type));
        img.push_back(static_cast<uint8_t>(b.type >> 8));
        Put32(img, static_cast<uint32_t>(b.data.size()));
        img.insert(img.end(), b.data.begin(), b.data.end());
    }
    Put32(img, 0xFFFFFFFF);
    for (uint32_t s : starts) {
        Put32(img, static_cast<uint32_t>(img.size()) - s);
    }
    const uint16_t crc = crc16_blk_CCITT(img.data() + 2, static_cast<uint32_t>(img.size() - 2));
    img[0] = static_cast<uint8_t>(crc);
    img[1] = static_cast<uint8_t>(crc >> 8);
    return img;
}

// A RAM flasher at 0x20000000: stack 0x20000800, entry 0x20000009.
Bytes RamFlasher()
{
    Bytes d;
    Put32(d, 0x20000800);
    Put32(d, 0x20000009);
    for (int i = 0; i < 8; ++i) {
        d.push_back(0xFE);
        d.push_back(0xE7);
    }
    return d;
}

class Blockcheck : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char name[] = "/tmp/qln_bc_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override
    {
        fs::remove_all(dir);
    }
    std::string Write(const std::string &name, const Bytes &b)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()),
                   static_cast<std::streamsize>(b.size()));
        return path;
    }
    Bytes Read(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::string dir;
};

TEST_F(Blockcheck, ValidImageWithRamFlasherBoots)
{
    const Bytes img = MakeImage({{0x20000000, 0, RamFlasher()}, {0x08001000, 2, {1, 2, 3}}});
    const Result r = RunBlockcheck(Write("ALL.BLK", img));
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("layout: every rule holds"), std::string::npos) << r.out;
    // Block 0 is the last record; block 1 the RAM flasher.
    EXPECT_NE(r.out.find("      1       0  0x0002   0x20000000      24  0 RAM flasher"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("starts the RAM flasher, block 1: copies 24 bytes to 0x20000000, stack "
                         "pointer 0x20000800, entry 0x20000009"),
              std::string::npos)
        << r.out;
}

TEST_F(Blockcheck, TwoBlockExamplePlacementAndFlashPath)
{
    // The 2-byte type-0 block is no program: the stub takes the flash path.
    const Bytes img = MakeImage({{0x20000000, 0, {0xAA, 0xBB}}, {0x08000000, 1, {1, 2, 3}}});
    ASSERT_EQ(img.size(), 55u);
    ASSERT_EQ(img[0], 0x1A);
    ASSERT_EQ(img[1], 0xFC);
    const Result r = RunBlockcheck("--flash-kib 16 " + Write("ALL.BLK", img));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("image from 0x08003FC9 (stored checksum), first record 0x08003FCB"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("terminator 0x08003FF4, directory 0x08003FF8 to 0x08003FFF"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("RAM flasher block 1 shorter than its 8-byte vector pair"),
              std::string::npos)
        << r.out;
}

TEST_F(Blockcheck, FlashPathReasons)
{
    struct Case {
        const char *what;
        std::vector<Block> blocks;
        const char *reason;
    };
    Bytes noThumb = RamFlasher();
    noThumb[4] &= 0xFE;
    const Case cases[] = {
        {"no type 0", {{0x08001000, 2, {1, 2, 3}}}, "holds no RAM flasher block"},
        {"outside SRAM", {{0x20000FF0, 0, RamFlasher()}}, "reaches outside the 4 KiB of SRAM"},
        {"entry without bit 0", {{0x20000000, 0, noThumb}}, "lacks bit 0"},
    };
    for (const Case &c : cases) {
        const Result r = RunBlockcheck(Write("ALL.BLK", MakeImage(c.blocks)));
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.reason), std::string::npos) << c.what << "\n" << r.out;
    }
}

TEST_F(Blockcheck, EachBrokenRuleIsNamedWithItsOffset)
{
    const Bytes good = MakeImage({{0x20000000, 0, RamFlasher()}, {0x08001000, 2, {1, 2, 3}}});
    struct Case {
        const char *what;
        size_t offset;
        uint8_t value;
        const char *fault;
    };
    const Case cases[] = {
        {"checksum", 1, 0x00, "FAULT at offset 0x0000: stored checksum"},
        {"recsize", 2, 11, "FAULT at offset 0x0002: recsize is 11, not 10"},
        {"dsize", 2 + 14, 25, "FAULT at offset 0x0010: dsize 25 differs from blksiz 24"},
        {"directory word", good.size() - 1, 0x01,
         "directory word 1 is 0x100001D, record 1 needs 0x1D"},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        bad[c.offset] = c.value;
        const Result r = RunBlockcheck(Write("ALL.BLK", bad));
        EXPECT_EQ(r.exitCode, 2) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.fault), std::string::npos) << c.what << "\n" << r.out;
    }
    Bytes noTerminator(good.begin(), good.begin() + 2 + 24 + 18 + 21);
    const Result r = RunBlockcheck(Write("ALL.BLK", noTerminator));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find("no terminator"), std::string::npos) << r.out;
}

TEST_F(Blockcheck, MoreThan32RecordsAreRefused)
{
    std::vector<Block> blocks;
    for (uint32_t i = 0; i < 33; ++i) {
        blocks.push_back({0x08001000 + i, 2, {static_cast<uint8_t>(i)}});
    }
    Result r = RunBlockcheck(Write("ALL.BLK", MakeImage(blocks)));
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("33 records, the boot stub accepts at most 32"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("the directory is empty or rejected"), std::string::npos) << r.out;
    blocks.pop_back();
    blocks[5] = {0x20000000, 0, RamFlasher()};
    r = RunBlockcheck(Write("ALL.BLK", MakeImage(blocks)));
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST_F(Blockcheck, FlashOutputsPlaceTheImageAtTheTop)
{
    const Bytes img = MakeImage({{0x20000000, 0, RamFlasher()}});
    const Bytes stub(600, 0x5A);
    const std::string args = "--flash-kib 16 --stub " + Write("stub.bin", stub) + " --bin-out " +
                             dir + "/flash.bin --hex-out " + dir + "/flash.hex " +
                             Write("ALL.BLK", img);
    const Result r = RunBlockcheck(args);
    ASSERT_EQ(r.exitCode, 0) << r.out;
    const Bytes flash = Read(dir + "/flash.bin");
    ASSERT_EQ(flash.size(), 16u * 1024);
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), flash.begin()));
    EXPECT_TRUE(std::equal(img.begin(), img.end(), flash.end() - static_cast<long>(img.size())));
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF),
              static_cast<long>(flash.size() - stub.size() - img.size()) + 4 /* terminator */);

    // The raw flash reads back to the same verdict.
    const Result again =
        RunBlockcheck("--flash-kib 16 --stub " + dir + "/stub.bin " + dir + "/flash.bin");
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("flash dump of 16 KiB, image of " + std::to_string(img.size())),
              std::string::npos)
        << again.out;

    // srec_cat, an independent reader, turns the HEX file into the same flash.
    const std::string conv = "srec_cat " + dir +
                             "/flash.hex -intel -offset -0x08000000 -fill 0xFF 0 " + "0x4000 -o " +
                             dir + "/fromhex.bin -binary";
    ASSERT_EQ(system(conv.c_str()), 0);
    EXPECT_EQ(Read(dir + "/fromhex.bin"), flash);
    std::ifstream hex(dir + "/flash.hex");
    std::string line, last;
    while (std::getline(hex, line)) {
        EXPECT_EQ(line.back(), '\r');
        EXPECT_LE(line.size(), 2u + 2 * (5u + 16)) << line; // ":" ... CR
        last = line;
    }
    EXPECT_EQ(last, ":00000001FF\r");
}

TEST_F(Blockcheck, ErasedOrDamagedFlashDump)
{
    Bytes flash(32 * 1024, 0xFF);
    Result r = RunBlockcheck(Write("erased.bin", flash));
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("(erased)"), std::string::npos) << r.out;
    // A directory word pointing below flash.
    flash[flash.size() - 4] = 0x00;
    flash[flash.size() - 1] = 0x10;
    r = RunBlockcheck(Write("damaged.bin", flash));
    EXPECT_EQ(r.exitCode, 2) << r.out;
    EXPECT_NE(r.out.find("empty or rejected"), std::string::npos) << r.out;
}

// The transfer encoding: 6-bit symbols, least significant bits first, runs of 32 bytes.
std::string TransferText(const Bytes &b)
{
    static const char *alphabet =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#";
    auto enc = [](const uint8_t *p, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i += 3) {
            const size_t k = std::min<size_t>(3, n - i);
            uint32_t v = 0;
            for (size_t j = 0; j < k; ++j) {
                v |= static_cast<uint32_t>(p[i + j]) << (8 * j);
            }
            for (size_t j = 0; j < (k == 3 ? 4 : k + 1); ++j) {
                s += alphabet[(v >> (6 * j)) & 0x3F];
            }
        }
        return s;
    };
    const uint8_t count[4] = {static_cast<uint8_t>(b.size()), static_cast<uint8_t>(b.size() >> 8),
                              0, 0};
    std::string t = "*" + enc(count, 4) + "\r";
    for (size_t i = 0; i < b.size(); i += 32) {
        t += "+" + enc(b.data() + i, std::min<size_t>(32, b.size() - i)) + "\r";
    }
    return t + "$FINISH\r";
}

TEST_F(Blockcheck, TransferFileReportsAsTheImage)
{
    const Bytes img = MakeImage({{0x20000000, 0, RamFlasher()}, {0x08001000, 2, Bytes(40, 7)}});
    const std::string text = TransferText(img);
    const std::string txt = dir + "/ALL.TXT";
    std::ofstream(txt, std::ios::binary) << text;
    const Result fromBlk = RunBlockcheck(Write("ALL.BLK", img));
    const Result fromTxt = RunBlockcheck(txt);
    EXPECT_EQ(fromTxt.exitCode, 0) << fromTxt.out;
    EXPECT_EQ(fromTxt.out.substr(fromTxt.out.find('\n')),
              fromBlk.out.substr(fromBlk.out.find('\n')));

    struct Case {
        std::string text;
        const char *error;
    };
    const Case cases[] = {
        {text.substr(0, text.size() - 8), "\"$FINISH\" expected"},
        {"*200000\r+#3\r$FINISH\r", "count line says 2 bytes, the data lines hold 1"},
        {"*100000\r+~3\r$FINISH\r", "'~' is not a transfer symbol"},
        {"+#3\r$FINISH\r", "no count line"},
    };
    for (const Case &c : cases) {
        std::ofstream(txt, std::ios::binary | std::ios::trunc) << c.text;
        const Result r = RunBlockcheck("--input txt " + txt);
        EXPECT_EQ(r.exitCode, 2) << c.text;
        EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
    }
}

TEST_F(Blockcheck, UsageErrors)
{
    EXPECT_EQ(RunBlockcheck("").exitCode, 3);
    EXPECT_EQ(RunBlockcheck("--flash-kib x a").exitCode, 3);
    EXPECT_EQ(RunBlockcheck(dir + "/missing.blk").exitCode, 3);
    const Result help = RunBlockcheck("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Exit code:"), std::string::npos);
}

} // namespace
