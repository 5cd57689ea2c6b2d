// End to end: blockpack packs the example workspace (the example RAM flasher
// and application, the real boot stub), blockcheck places the image at the top
// of a 32 KiB flash, and the boot stub runs from reset in the Unicorn harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace
{

namespace fs = std::filesystem;
using namespace qln::e2e;

TEST_F(E2e, BlockpackPacksTheExamplePrograms)
{
    EXPECT_NE(packed.out.find("Well Done ..."), std::string::npos) << packed.out;
    // An image the boot stub starts: no warning, though the application's
    // block lies where the stub's does (blocks of different types).
    EXPECT_EQ(packed.out.find("Warning:"), std::string::npos) << packed.out;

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
    const RunResult check = blockcheck({"ALL.BLK"});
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
    EXPECT_TRUE(log.scb.empty());

    // It installed the application and asked for a system reset.
    r = m->run();
    ASSERT_EQ(r.stop, Stop::SystemReset) << r.error;
    const ExReport rep = readReport(*m);
    EXPECT_EQ(rep.signature, QLN_EX_SIG_REPORT);
    EXPECT_EQ(rep.status, QLN_EX_INSTALL_DONE);

    // What it recorded about its start, outside its own image; SRAM is kept
    // through the reset.
    const u32 at = symbol(QLN_EXAMPLE_FLASHER_ELF, QLN_EX_RECORD_SYMBOL);
    EXPECT_FALSE(inBlock(at, rf));
    EXPECT_TRUE(at >= kSramBase && at + QLN_EX_RECORD_SIZE <= kSramBase + kSramSize);
    const ExRecord rec = readRecord(*m, at);
    EXPECT_EQ(rec.signature, QLN_EX_SIG_RAM_FLASHER);
    EXPECT_EQ(rec.sp, sp);
    EXPECT_EQ(rec.primask & 1u, 1u);
    EXPECT_TRUE(inBlock(rec.pc, rf)) << std::hex << rec.pc;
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
    const RunResult check = blockcheck({dump});
    EXPECT_EQ(check.exitCode, 2) << check.out;
    EXPECT_NE(check.out.find("the checksum does not match"), std::string::npos) << check.out;

    auto m = machine(flash);
    const Result r = m->reset();
    ASSERT_EQ(r.stop, Stop::Reentered) << r.error;
    EXPECT_EQ(r.pc, symbol(QLN_FIRMWARE_ELF, "Reset_Handler") & ~1u);
    EXPECT_EQ(r.sp, le32(stub(), 0));
    EXPECT_FALSE(r.primask);

    const std::vector<std::pair<u32, u32>> &expected = qln::test::kFlashPathScbWrites;
    std::vector<std::pair<u32, u32>> seen;
    for (const Write &w : log.scb) {
        seen.emplace_back(w.addr, w.value);
    }
    EXPECT_EQ(seen, expected);

    // Nothing copied (the copy runs masked), no record written.
    for (const Write &w : log.sram) {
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
    const RunResult blk = blockcheck({"--bin-out", root + "/from_blk.bin", "ALL.BLK"});
    const RunResult txt = blockcheck({"--bin-out", root + "/from_txt.bin", "ALL.TXT"});
    EXPECT_EQ(blk.exitCode, 0) << blk.out;
    EXPECT_EQ(txt.exitCode, blk.exitCode) << txt.out;
    EXPECT_NE(afterFirstLine(blk.out), "");
    EXPECT_EQ(afterFirstLine(txt.out), afterFirstLine(blk.out));
    const std::vector<u8> fromBlk = readFile(root + "/from_blk.bin");
    EXPECT_EQ(fromBlk.size(), kFlashSize);
    EXPECT_TRUE(readFile(root + "/from_txt.bin") == fromBlk);
}

// The application as packed, alone at its flash address, the start of flash,
// runs from its own vector table after power-on, and stops where its stop
// is: in a loop on the chip as it is, at the bkpt with a debugger.
TEST_F(E2e, ExampleApplicationRunsFromItsVectorTable)
{
    const Record &app = application();
    const u32 sp = le32(app.data, 0);
    EXPECT_EQ(app.blkadr, kFlashBase);
    for (const bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "with a debugger" : "without a debugger");
        Machine m(kFlashKiB);
        m.attachDebugger(debugger);
        m.write(app.blkadr, app.data);
        const Result r = m.powerOn();
        ASSERT_EQ(r.stop, debugger ? Stop::Halted : Stop::Idle) << r.error;
        EXPECT_TRUE(inStop(r.pc, QLN_EXAMPLE_APP_ELF, QLN_EX_HALT_SYMBOL)) << std::hex << r.pc;
        EXPECT_EQ(r.bkpt, debugger ? QLN_EX_BKPT_DONE : 0);
        EXPECT_TRUE(inBlock(r.pc, app));

        const ExRecord rec = readRecord(m, symbol(QLN_EXAMPLE_APP_ELF, QLN_EX_RECORD_SYMBOL));
        EXPECT_EQ(rec.signature, QLN_EX_SIG_APPLICATION);
        EXPECT_EQ(rec.sp, sp);
        EXPECT_EQ(rec.primask & 1u, 0u);
        EXPECT_TRUE(inBlock(rec.pc, app)) << std::hex << rec.pc;
    }
}

} // namespace
