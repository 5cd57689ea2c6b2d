// End to end: blockpack packs the example workspace (the example RAM flasher
// and application, the real boot stub), blockcheck places the image at the top
// of a 32 KiB flash, and the boot stub runs from reset in the Unicorn harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "process.h"
#include "qln_emu.h"
#include "qln_example.h"

namespace qln::emu
{
// Readable failure messages.
void PrintTo(Stop s, std::ostream *os)
{
    static const char *const names[] = {"LeftStub", "Reentered", "Breakpoint", "Limit", "Fault"};
    *os << names[static_cast<int>(s)];
}
} // namespace qln::emu

namespace
{

namespace fs = std::filesystem;
using qln::emu::elfSymbol;
using qln::emu::kFlashBase;
using qln::emu::kSramBase;
using qln::emu::kSramSize;
using qln::emu::Machine;
using qln::emu::readFile;
using qln::emu::Result;
using qln::emu::Stop;
using qln::emu::Write;

constexpr u32 kFlashKiB = 32;
constexpr u32 kFlashSize = kFlashKiB * 1024;
constexpr u8 kFill = 0xA5; // SRAM contents before reset

u32 le32(const std::vector<u8> &b, size_t at)
{
    return u32{b.at(at)} | u32{b.at(at + 1)} << 8 | u32{b.at(at + 2)} << 16 |
           u32{b.at(at + 3)} << 24;
}

void writeFile(const std::string &path, const std::vector<u8> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

u32 symbol(const char *elf, const char *name)
{
    const u32 v = elfSymbol(elf, name);
    EXPECT_NE(v, 0u) << name << " in " << elf;
    return v;
}

using Proc = RunResult;

// Runs argv[0] found on PATH, with the build's bin folder first on PATH, in cwd.
Proc run(const std::string &cwd, const std::vector<std::string> &argv)
{
    const char *path = getenv("PATH");
    const std::string p = std::string(QLN_E2E_BIN_DIR) + ":" + (path != nullptr ? path : "");
    return RunProgram(argv[0], argv, cwd, {"PATH=" + p});
}

// One record of a block image, read by the layout alone.
struct Record {
    size_t offset; // in the image
    u32 blkadr;
    u32 blksiz;
    u16 blktyp;
    std::vector<u8> data;
};

// Records from offset 2 up to the terminator; empty when the layout is broken.
std::vector<Record> parseImage(const std::vector<u8> &img)
{
    std::vector<Record> recs;
    size_t p = 2;
    while (p + 4 <= img.size() && le32(img, p) != 0xFFFFFFFF) {
        if (p + 18 > img.size() || le32(img, p) != 10) {
            return {};
        }
        Record r{p,
                 le32(img, p + 4),
                 le32(img, p + 8),
                 static_cast<u16>(img[p + 12] | img[p + 13] << 8),
                 {}};
        if (le32(img, p + 14) != r.blksiz || r.blksiz > img.size() - p - 18) {
            return {};
        }
        r.data.assign(img.begin() + static_cast<long>(p + 18),
                      img.begin() + static_cast<long>(p + 18 + r.blksiz));
        p += 18 + r.blksiz;
        recs.push_back(std::move(r));
    }
    return recs;
}

// The record an example program leaves in RAM.
struct ExRecord {
    u32 signature, sp, primask, pc;
};

ExRecord readRecord(const Machine &m, u32 addr)
{
    const std::vector<u8> b = m.read(addr, QLN_EX_RECORD_SIZE);
    return {le32(b, 0), le32(b, 4), le32(b, 8), le32(b, 12)};
}

// Single steps (the harness stops before every instruction outside the stub)
// until the next instruction is at target.
Result stepTo(Machine &m, u32 target, int maxSteps = 1000)
{
    Result r = m.resume(1);
    for (int i = 1; i < maxSteps && r.pc != target && r.stop != Stop::Fault; ++i) {
        r = m.resume(1);
    }
    return r;
}

bool inBlock(u32 addr, const Record &r)
{
    return addr >= r.blkadr && addr - r.blkadr < r.blksiz;
}

class E2e : public ::testing::Test
{
  protected:
    static inline std::string root;      // temporary copy of the workspace
    static inline std::string out;       // blockpack's current directory
    static inline Proc packed{-1, ""};   // blockpack's run
    static inline std::vector<u8> image; // ALL.BLK
    static inline std::vector<Record> records;

    static void SetUpTestSuite()
    {
        char name[] = "/tmp/qln_e2e_XXXXXX";
        if (mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        root = name;
        out = root + "/Quillon/blockpack/out";
        fs::create_directories(out);
        for (const char *hex : {"Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex",
                                "Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex",
                                "STM_TESSARO/STM_TESSARO.hex"}) {
            const fs::path to = fs::path(root) / hex;
            fs::create_directories(to.parent_path());
            fs::copy_file(fs::path(QLN_E2E_WORKSPACE) / hex, to);
        }
        packed = run(out, {"blockpack"});
        image = readFile(out + "/ALL.BLK");
        records = parseImage(image);
    }

    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    void SetUp() override
    {
        ASSERT_EQ(packed.exitCode, 0) << packed.out;
        ASSERT_EQ(records.size(), 3u) << "ALL.BLK of " << image.size() << " bytes";
        ASSERT_GE(stub().size(), 72u * 4) << QLN_FIRMWARE_BIN;
    }

    static const std::vector<u8> &stub()
    {
        static const std::vector<u8> bin = readFile(QLN_FIRMWARE_BIN);
        return bin;
    }

    static const Record &ramFlasher()
    {
        return records[0];
    }

    static const Record &application()
    {
        return records[2];
    }

    // blockcheck with the boot stub binary and a 32 KiB flash.
    static Proc blockcheck(std::vector<std::string> args)
    {
        args.insert(args.begin(), {QLN_E2E_BLOCKCHECK, "--flash-kib", std::to_string(kFlashKiB),
                                   "--stub", QLN_FIRMWARE_BIN});
        return run(out, args);
    }

    // The whole flash as blockcheck places ALL.BLK above the stub.
    static std::vector<u8> goodFlash()
    {
        const Proc p = blockcheck({"--bin-out", root + "/flash.bin", "ALL.BLK"});
        EXPECT_EQ(p.exitCode, 0) << p.out;
        return readFile(root + "/flash.bin");
    }

    static std::unique_ptr<Machine> machine(const std::vector<u8> &flash)
    {
        auto m = std::make_unique<Machine>(kFlashKiB);
        m->loadStub(stub());
        m->write(kFlashBase, flash);
        m->fillSram(kFill);
        return m;
    }
};

TEST_F(E2e, BlockpackPacksTheExamplePrograms)
{
    EXPECT_NE(packed.out.find("Well Done ..."), std::string::npos) << packed.out;

    const Record &rf = records[0];
    EXPECT_EQ(rf.blktyp, 0u);
    EXPECT_EQ(rf.blkadr, symbol(QLN_EXAMPLE_FLASHER_ELF, "qlnExVectorPair"));
    EXPECT_EQ(rf.data, readFile(QLN_EXAMPLE_FLASHER_BIN));

    const Record &bs = records[1];
    EXPECT_EQ(bs.blktyp, 1u);
    EXPECT_EQ(bs.blkadr, kFlashBase);
    EXPECT_EQ(bs.data, stub());

    const Record &app = records[2];
    EXPECT_EQ(app.blktyp, 2u);
    EXPECT_EQ(app.blkadr, symbol(QLN_EXAMPLE_APP_ELF, "qlnExVectors"));
    EXPECT_EQ(app.data, readFile(QLN_EXAMPLE_APP_BIN));

    EXPECT_TRUE(fs::exists(out + "/ALL.TXT"));
    EXPECT_TRUE(fs::exists(root + "/Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc"));
}

TEST_F(E2e, BlockcheckPlacesTheImageAboveTheStub)
{
    const std::vector<u8> flash = goodFlash();
    ASSERT_EQ(flash.size(), kFlashSize);
    std::vector<u8> expected(kFlashSize, 0xFF);
    std::copy(stub().begin(), stub().end(), expected.begin());
    std::copy(image.begin(), image.end(), expected.end() - static_cast<long>(image.size()));
    EXPECT_TRUE(flash == expected);
}

TEST_F(E2e, GoodImageStartsTheExampleRamFlasher)
{
    const Proc check = blockcheck({"ALL.BLK"});
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_NE(check.out.find("Boot stub: starts the RAM flasher"), std::string::npos) << check.out;

    const std::vector<u8> flash = goodFlash();
    ASSERT_EQ(flash.size(), kFlashSize);
    auto m = machine(flash);
    const Record &rf = ramFlasher();
    const u32 sp = le32(rf.data, 0);
    const u32 entry = le32(rf.data, 4);

    // The stub copied the RAM flasher and jumped into it.
    Result r = m->reset();
    ASSERT_EQ(r.stop, Stop::LeftStub) << r.error;
    EXPECT_EQ(r.pc, entry & ~1u);
    EXPECT_TRUE(inBlock(r.pc, rf));
    EXPECT_EQ(r.sp, sp);
    EXPECT_TRUE(r.primask);
    EXPECT_EQ(m->read(rf.blkadr, rf.blksiz), rf.data);

    // It ran to its breakpoint.
    const u32 halt = symbol(QLN_EXAMPLE_FLASHER_ELF, QLN_EX_HALT_SYMBOL) & ~1u;
    r = stepTo(*m, halt);
    ASSERT_EQ(r.pc, halt) << r.error;
    EXPECT_TRUE(inBlock(halt, rf));
    const std::vector<u8> insn = m->read(halt, 2);
    EXPECT_EQ(insn[1], 0xBE) << "bkpt";
    EXPECT_EQ(insn[0], QLN_EX_BKPT_DONE);

    // What it recorded about its start, outside its own image.
    const u32 at = symbol(QLN_EXAMPLE_FLASHER_ELF, QLN_EX_RECORD_SYMBOL);
    EXPECT_FALSE(inBlock(at, rf));
    EXPECT_TRUE(at >= kSramBase && at + QLN_EX_RECORD_SIZE <= kSramBase + kSramSize);
    const ExRecord rec = readRecord(*m, at);
    EXPECT_EQ(rec.signature, QLN_EX_SIG_RAM_FLASHER);
    EXPECT_EQ(rec.sp, sp);
    EXPECT_EQ(rec.primask & 1u, 1u);
    EXPECT_TRUE(inBlock(rec.pc, rf)) << std::hex << rec.pc;
    EXPECT_TRUE(m->scbWrites().empty());
}

// Where one byte of the image is flipped.
enum class Flip { StoredChecksum, RamFlasherEntry, BootStubBlock, ApplicationLastByte };

std::string flipName(Flip f)
{
    static const char *const names[] = {"StoredChecksum", "RamFlasherEntry", "BootStubBlock",
                                        "ApplicationLastByte"};
    return names[static_cast<int>(f)];
}

void PrintTo(Flip f, std::ostream *os)
{
    *os << flipName(f);
}

class E2eFlip : public E2e, public ::testing::WithParamInterface<Flip>
{
  protected:
    static size_t offset(Flip f)
    {
        switch (f) {
        case Flip::StoredChecksum:
            return 0;
        case Flip::RamFlasherEntry:
            return ramFlasher().offset + 18 + 8;
        case Flip::BootStubBlock:
            return records[1].offset + 18 + records[1].blksiz / 2;
        case Flip::ApplicationLastByte:
            return application().offset + 18 + application().blksiz - 1;
        }
        return 0;
    }
};

TEST_P(E2eFlip, CorruptedImageTakesTheFlashPath)
{
    std::vector<u8> flash = goodFlash();
    ASSERT_EQ(flash.size(), kFlashSize);
    flash[kFlashSize - image.size() + offset(GetParam())] ^= 0x01;

    const std::string dump = root + "/corrupted.bin";
    writeFile(dump, flash);
    const Proc check = blockcheck({dump});
    EXPECT_EQ(check.exitCode, 2) << check.out;
    EXPECT_NE(check.out.find("the checksum does not match"), std::string::npos) << check.out;

    auto m = machine(flash);
    const Result r = m->reset();
    ASSERT_EQ(r.stop, Stop::Reentered) << r.error;
    EXPECT_EQ(r.pc, symbol(QLN_FIRMWARE_ELF, "Reset_Handler") & ~1u);
    EXPECT_EQ(r.sp, le32(stub(), 0));
    EXPECT_FALSE(r.primask);

    const std::vector<std::pair<u32, u32>> &expected = qln::emu::kFlashPathScbWrites;
    std::vector<std::pair<u32, u32>> seen;
    for (const Write &w : m->scbWrites()) {
        seen.emplace_back(w.addr, w.value);
    }
    EXPECT_EQ(seen, expected);

    // Nothing copied (the copy runs masked), no record written.
    for (const Write &w : m->sramWrites()) {
        EXPECT_FALSE(w.masked) << std::hex << w.addr;
    }
    const u32 at = symbol(QLN_EXAMPLE_FLASHER_ELF, QLN_EX_RECORD_SYMBOL);
    EXPECT_EQ(m->read(at, QLN_EX_RECORD_SIZE), std::vector<u8>(QLN_EX_RECORD_SIZE, kFill));
}

INSTANTIATE_TEST_SUITE_P(Bytes, E2eFlip,
                         ::testing::Values(Flip::StoredChecksum, Flip::RamFlasherEntry,
                                           Flip::BootStubBlock, Flip::ApplicationLastByte),
                         [](const ::testing::TestParamInfo<Flip> &i) { return flipName(i.param); });

// All but the first line, which names the input and its kind.
std::string afterFirstLine(const std::string &s)
{
    const size_t nl = s.find('\n');
    return nl == std::string::npos ? "" : s.substr(nl + 1);
}

TEST_F(E2e, BlockcheckReportsTheSameForTheTransferFile)
{
    const Proc blk = blockcheck({"--bin-out", root + "/from_blk.bin", "ALL.BLK"});
    const Proc txt = blockcheck({"--bin-out", root + "/from_txt.bin", "ALL.TXT"});
    EXPECT_EQ(blk.exitCode, 0) << blk.out;
    EXPECT_EQ(txt.exitCode, blk.exitCode) << txt.out;
    EXPECT_NE(afterFirstLine(blk.out), "");
    EXPECT_EQ(afterFirstLine(txt.out), afterFirstLine(blk.out));
    const std::vector<u8> fromBlk = readFile(root + "/from_blk.bin");
    EXPECT_EQ(fromBlk.size(), kFlashSize);
    EXPECT_TRUE(readFile(root + "/from_txt.bin") == fromBlk);
}

// The application as packed, at its flash address, started through its own
// vector table (placed at 0x08000000 as the boot vector of this run).
TEST_F(E2e, ExampleApplicationRunsFromItsVectorTable)
{
    const Record &app = application();
    const u32 sp = le32(app.data, 0);
    Machine m(kFlashKiB);
    m.loadStub(std::vector<u8>(app.data.begin(), app.data.begin() + 8));
    m.write(app.blkadr, app.data);
    m.fillSram(kFill);

    const u32 halt = symbol(QLN_EXAMPLE_APP_ELF, QLN_EX_HALT_SYMBOL) & ~1u;
    m.reset();
    const Result r = stepTo(m, halt);
    ASSERT_EQ(r.pc, halt) << r.error;
    EXPECT_TRUE(inBlock(halt, app));

    const ExRecord rec = readRecord(m, symbol(QLN_EXAMPLE_APP_ELF, QLN_EX_RECORD_SYMBOL));
    EXPECT_EQ(rec.signature, QLN_EX_SIG_APPLICATION);
    EXPECT_EQ(rec.sp, sp);
    EXPECT_EQ(rec.primask & 1u, 0u);
    EXPECT_TRUE(inBlock(rec.pc, app)) << std::hex << rec.pc;
}

} // namespace
