// The built boot stub binary, run from reset in the Unicorn harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "elf.h"
#include "files.h"
#include "hex.h"
#include "image.h"
#include "qln_emu.h"
#include "qln_host.h"
#include "store_log.h"
#include "workspace.h"

namespace
{

using qln::emu::Machine;
using qln::emu::Result;
using qln::emu::Stop;
using qln::emu::Write;
using qln::test::Block;
using qln::test::buildImage;
using qln::test::ramFlasher;
using qln::test::StoreLog;

// Runs the built stub in the emulator and checks which way it leaves: by starting a RAM flasher
// found in the image at the top of flash, or by restarting from the vectors at the start of flash.
// A typical test builds an image, lets machine() load it beneath the flash top and fill SRAM with
// a known byte, resets, and passes the Result to expectRamPath or expectFlashPath. Those two also
// check the stores gathered in log, which machine() empties, so it has to run before the reset
// under test. Several tests then compare the outcome with predict, the host build's answer for the
// same flash bytes.
constexpr u32 kFill = 0xA5; // SRAM contents before reset

const std::vector<u8> &stubBin()
{
    // Read from disk on the first call and then shared by the tests of this process.
    static const std::vector<u8> bin = ReadBytes(QLN_FIRMWARE_BIN);
    return bin;
}

u32 symbol(const char *name)
{
    const u32 v = ElfSymbol(QLN_FIRMWARE_ELF, name);
    // A value of 0 counts as not found. The check is non-fatal because gtest's ASSERT macros need
    // a void function, so the caller goes on with 0.
    EXPECT_NE(v, 0u) << name;
    return v;
}

class Stub : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // 72 vectors of 4 bytes are 288 bytes. VectorTable indexes up to word 71, and a fatal
        // failure here keeps the test body from running on a missing or short binary.
        ASSERT_GE(stubBin().size(), 72u * 4) << QLN_FIRMWARE_BIN;
    }

    // A device with the stub and the image; its stores go to log.
    std::unique_ptr<Machine> machine(u32 kib, const std::vector<u8> &img)
    {
        // The stub goes in before the image, since loadTop measures the free space from the end of
        // the stub. An empty img leaves everything above the stub erased (0xFF).
        auto m = std::make_unique<Machine>(kib);
        m->loadStub(stubBin());
        m->loadTop(img);
        m->fillSram(kFill);
        log.clear();
        m->setStoreListener(&log);
        return m;
    }

    // The machine is given a pointer to this log. As a fixture member it outlives the machines,
    // which are locals of the test bodies.
    StoreLog log;

    // What the host build of the reader predicts for the same flash.
    static QlnHostBoot predict(const Machine &m, u32 kib)
    {
        // Static so that the pointer handed to the host reader still refers to live memory after
        // the return. The next call overwrites the contents with the current flash, including
        // bytes a test has patched.
        static std::vector<u8> flash;
        flash = m.read(qln::emu::kFlashBase, kib * 1024);
        qlnHostSetFlash(flash.data(), kib * 1024, static_cast<u32>(stubBin().size()));
        return qlnHostBoot();
    }

    // The RAM flasher at dst with size bytes was copied and started: stack
    // pointer and entry from its vector pair, interrupts masked, no SCB
    // write, and while masked nothing but the copy written, byte by byte.
    void expectRamPath(Machine &m, const Result &r, const std::vector<u8> &data, u32 dst)
    {
        EXPECT_EQ(r.stop, Stop::LeftStub) << r.error;
        // The reported pc has bit 0 cleared, so the Thumb bit of the entry is dropped too: entry
        // 0x20000811 is expected as pc 0x20000810.
        EXPECT_EQ(r.pc, GetLe32(&data[4]) & ~1u);
        EXPECT_EQ(r.sp, GetLe32(&data[0]));
        EXPECT_TRUE(r.primask);
        EXPECT_TRUE(log.scb.empty());
        // The run stops before the flasher's first instruction, so this sees SRAM exactly as the
        // stub left it.
        EXPECT_EQ(m.read(dst, static_cast<u32>(data.size())), data);

        // Stores made before masking are the stub's ordinary use of its variables and stack. After
        // masking, a push or variable update could land inside a flasher copied over that same
        // RAM, so only the copy may store.
        std::vector<Write> masked;
        for (const Write &w : log.sram) {
            if (w.masked) {
                masked.push_back(w);
            }
        }
        // Equal counts, together with the address check below, mean one store per destination byte
        // in ascending order: 0x40 bytes give 64 stores.
        ASSERT_EQ(masked.size(), data.size());
        for (size_t i = 0; i < masked.size(); ++i) {
            EXPECT_EQ(masked[i].addr, dst + i);
            EXPECT_EQ(masked[i].size, 1u);
        }
    }

    // Fell back to the program at the start of flash (the stub itself):
    // SCB reset in order, interrupts unmasked, SP and PC from 0x08000000.
    void expectFlashPath(Machine &m, const Result &r)
    {
        EXPECT_EQ(r.stop, Stop::Reentered) << r.error;
        EXPECT_EQ(r.pc, m.read32(qln::emu::kFlashBase + 4) & ~1u);
        EXPECT_EQ(r.sp, m.read32(qln::emu::kFlashBase));
        EXPECT_FALSE(r.primask);
        const std::vector<std::pair<u32, u32>> &expected = qln::test::kFlashPathScbWrites;
        std::vector<std::pair<u32, u32>> seen;
        for (const Write &w : log.scb) {
            EXPECT_EQ(w.size, 4u);
            seen.emplace_back(w.addr, w.value);
        }
        // Compared as a sequence, so a missing, extra or swapped SCB write fails as well as a
        // wrong value.
        EXPECT_EQ(seen, expected);
        for (const Write &w : log.sram) {
            EXPECT_FALSE(w.masked) << std::hex << w.addr;
        }
        // Nothing above the stub's own RAM was touched.
        const u32 used = symbol("__initial_sp");
        // The stack grows down from __initial_sp, so the stub's own RAM ends there and the rest
        // must still hold the fill from machine().
        const u32 rest = qln::emu::kSramBase + qln::emu::kSramSize - used;
        EXPECT_EQ(m.read(used, rest), std::vector<u8>(rest, kFill));
    }
};

TEST_F(Stub, VectorTable)
{
    const std::vector<u8> &bin = stubBin();
    auto word = [&](u32 i) { return GetLe32(&bin[4 * i]); };
    const u32 loop = symbol("Default_Handler");
    EXPECT_EQ(loop & 1u, 1u);
    EXPECT_EQ(word(0), symbol("__initial_sp"));
    // The ARM procedure call standard wants the stack 8-byte aligned at public interfaces.
    EXPECT_EQ(word(0) % 8, 0u);
    EXPECT_EQ(word(0) - qln::emu::kSramBase, 0x400u + 16) << "1 KiB stack above the globals";
    EXPECT_EQ(word(1), symbol("Reset_Handler"));
    EXPECT_EQ(word(1) & 1u, 1u);
    // Words 0 to 15 belong to the core and 16 + n is interrupt n. The entries listed here, and
    // interrupts 43 to 53 below, have no handler and must be zero.
    const std::vector<u32> reserved = {7,       8,       9,       10,      13,
                                       16 + 19, 16 + 20, 16 + 21, 16 + 22, 16 + 30,
                                       16 + 33, 16 + 34, 16 + 36, 16 + 39};
    for (u32 i = 2; i < 72; ++i) {
        const bool zero = std::find(reserved.begin(), reserved.end(), i) != reserved.end() ||
                          (i >= 16 + 43 && i <= 16 + 53);
        EXPECT_EQ(word(i), zero ? 0u : loop) << "word " << i;
    }
    // These handlers have names of their own but must resolve to the address of the default loop.
    for (const char *name : {"NMI_Handler", "HardFault_Handler", "SysTick_Handler",
                             "WWDG_IRQHandler", "CEC_IRQHandler", "TIM7_IRQHandler"}) {
        EXPECT_EQ(symbol(name), loop) << name;
    }
}

// The parameter is the flash size in KiB. It moves the image: flash ends at 0x08004000 for 16 and
// at 0x08008000 for 32, so the stub has to find the top from the size register.
class StubOnFlashSize : public Stub, public ::testing::WithParamInterface<u32>
{
};

INSTANTIATE_TEST_SUITE_P(Flash, StubOnFlashSize, ::testing::Values(16u, 32u),
                         [](const auto &info) { return std::to_string(info.param) + "KiB"; });

TEST_P(StubOnFlashSize, RamPathCopiesTheRamFlasherAndStartsIt)
{
    const u32 dst = 0x20000800;
    // 0x123 is not a multiple of 4, so a copy rounded up to whole words would overwrite the byte
    // behind the block, which is checked below.
    const std::vector<u8> data = ramFlasher(0x20000F00, 0x20000811, 0x123);
    auto m = machine(GetParam(), buildImage({
                                     {dst, BLOCK_TYPES_BOOT_STATIC, data},
                                     {0x08001000, BLOCK_TYPES_DATA_FLASH, {1, 2, 3, 4, 5}},
                                 }));
    const Result r = m->reset();
    expectRamPath(*m, r, data, dst);
    EXPECT_EQ(m->read(dst + 0x123, 1)[0], kFill);
    EXPECT_TRUE(predict(*m, GetParam()).ram);
}

TEST_P(StubOnFlashSize, RamFlasherMayCoverTheStubsOwnDataAndStack)
{
    // The block spans 0x20000000 to 0x200007FF and so covers the 0x410 bytes of globals and stack
    // that the stub is using while it copies.
    const std::vector<u8> data = ramFlasher(0x20001000, 0x20000101, 0x800);
    auto m = machine(GetParam(), buildImage({{0x20000000, BLOCK_TYPES_BOOT_STATIC, data}}));
    expectRamPath(*m, m->reset(), data, 0x20000000);
}

// The layout the converter writes from its three inputs: RAM flasher, this
// stub's own binary, application.
TEST_P(StubOnFlashSize, ConverterLayoutImageBootsItsRamFlasher)
{
    const u32 kib = GetParam();
    const std::vector<u8> flasher = ramFlasher(0x20001000, 0x20000009, 0x600);
    // Sized to leave room for the rest: the image carries a second copy of the stub and must fit
    // above the one already loaded, or loadTop throws.
    const std::vector<u8> app(kib == 16 ? 0x2000 : 0x6000, 0x3C);
    const std::vector<u8> img = buildImage({
        {0x20000000, BLOCK_TYPES_BOOT_STATIC, flasher},
        {0x08000000, BLOCK_TYPES_BOOT_FLASH, stubBin()},
        {0x08000800, BLOCK_TYPES_DATA_FLASH, app},
    });
    auto m = machine(kib, img);
    expectRamPath(*m, m->reset(), flasher, 0x20000000);
}

TEST_P(StubOnFlashSize, TwoRamFlashersStartOnlyTheLowerBlockNumber)
{
    // Both above the stub's own RAM, so that untouched means never copied.
    const std::vector<u8> record0 = ramFlasher(0x20000800, 0x20000601, 0x40, 0x11);
    // A different seed, stack pointer and entry make it evident which of the two was started. This
    // block comes last in the image and therefore gets block number 0.
    const std::vector<u8> record2 = ramFlasher(0x20000F00, 0x20000901, 0x30, 0x77);
    auto m = machine(GetParam(), buildImage({
                                     {0x20000600, BLOCK_TYPES_BOOT_STATIC, record0},
                                     {0x08001000, BLOCK_TYPES_DATA_FLASH, {9, 9, 9}},
                                     {0x20000900, BLOCK_TYPES_BOOT_STATIC, record2},
                                 }));
    const Result r = m->reset();
    expectRamPath(*m, r, record2, 0x20000900);
    EXPECT_EQ(m->read(0x20000600, 0x40), std::vector<u8>(0x40, kFill));
}

// The image is a plain function pointer, so the captureless lambdas below fit and each image is
// built only when its test runs. The name becomes part of the test name, which gtest limits to
// letters, digits and underscores.
struct FlashCase {
    const char *name;
    std::vector<u8> (*image)();
};

// Found by gtest through argument-dependent lookup; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const FlashCase &c, std::ostream *os)
{
    *os << c.name;
}

const FlashCase kFlashCases[] = {
    {"ErasedFlash", [] { return std::vector<u8>{}; }},
    {"EmptyImage", [] { return buildImage({}); }},
    {"NoRamFlasher",
     [] {
         return buildImage({{0x08001000, BLOCK_TYPES_DATA_FLASH, std::vector<u8>(0x40, 1)}});
     }},
    {"WrongChecksum",
     [] {
         auto img = buildImage(
             {{0x20000800, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000F00, 0x20000801, 0x40)}});
         // Byte 1 is the high half of the stored checksum, which does not cover itself, so one
         // flipped bit is a certain mismatch.
         img[1] ^= 0x40;
         return img;
     }},
    {"EntryInArmState",
     [] {
         // Bit 0 of the entry is clear. The block is otherwise like those that boot, and its
         // checksum is valid.
         return buildImage(
             {{0x20000800, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000F00, 0x20000800, 0x40)}});
     }},
    {"RamFlasherBeyondSram",
     [] {
         // 0x20000FF0 + 0x40 is 0x20001030, so only the first 0x10 bytes lie below 0x20001000.
         return buildImage(
             {{0x20000FF0, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000F00, 0x20000FF1, 0x40)}});
     }},
    {"RecordOverTheStub",
     [] {
         auto img = buildImage(
             {{0x20000800, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000F00, 0x20000801, 0x40)}});
         img[img.size() - 2] = 0x7F; // directory word 0x7Fxx: record inside the stub
         // Without a fresh checksum the stub would already reject the image for that, and the
         // altered directory word would go untested.
         qln::test::resealImage(img);
         return img;
     }},
};

class StubFlashPath : public Stub, public ::testing::WithParamInterface<FlashCase>
{
};

INSTANTIATE_TEST_SUITE_P(Images, StubFlashPath, ::testing::ValuesIn(kFlashCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_P(StubFlashPath, StartsTheProgramAtTheStartOfFlash)
{
    for (u32 kib : {16u, 32u}) {
        SCOPED_TRACE(kib);
        auto m = machine(kib, GetParam().image());
        expectFlashPath(*m, m->reset());
        EXPECT_FALSE(predict(*m, kib).ram);
    }
}

TEST_F(Stub, FlashPathRestartsTheStubWithItsRamZeroed)
{
    auto m = machine(16, {});
    ASSERT_EQ(m->reset().stop, Stop::Reentered);
    // The first pass left its scan in RAM.
    EXPECT_EQ(m->read32(symbol("qlnRecBlocksStart")), m->flashTop());

    // Set only after the first pass, which would otherwise have stopped at main instead of coming
    // round to the reset entry.
    m->breakAt(symbol("main"));
    const Result atMain = m->resume();
    ASSERT_EQ(atMain.stop, Stop::Breakpoint) << atMain.error;
    EXPECT_EQ(atMain.sp, symbol("__initial_sp"));
    const u32 used = symbol("__initial_sp") - qln::emu::kSramBase;
    // The range includes the stack. The nonzero scan result seen above shows that these zeros come
    // from the restart and were not there before.
    EXPECT_EQ(m->read(qln::emu::kSramBase, used), std::vector<u8>(used, 0));

    // Address 0 lies outside the stub and cannot match, so this removes the breakpoint.
    m->breakAt(0);
    const Result again = m->resume();
    EXPECT_EQ(again.stop, Stop::Reentered);
    // The log is not cleared between the runs: two passes with 12 SCB writes each make 24.
    EXPECT_EQ(log.scb.size(), 2u * 12);
}

// Any one damaged byte of a valid image, checksum and directory included,
// must keep the RAM flasher from starting.
TEST_F(Stub, EverySingleByteCorruptionTakesTheFlashPath)
{
    // Kept tiny because each byte costs three runs: 2 + 30 + 21 + 4 + 8 = 65 bytes, hence 195
    // resets.
    const std::vector<u8> img = buildImage({
        {0x20000800, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000F00, 0x20000809, 0x0C)},
        {0x08001000, BLOCK_TYPES_DATA_FLASH, {0x10, 0x20, 0x30}},
    });
    auto m = machine(16, img);
    // The intact image must boot first, or the failures to boot below would prove nothing.
    ASSERT_EQ(m->reset().stop, Stop::LeftStub);
    const u32 base = m->flashTop() - static_cast<u32>(img.size());
    for (u32 i = 0; i < img.size(); ++i) {
        // Lowest bit, highest bit and all bits. None of the masks is zero, so the byte really
        // changes.
        for (u8 flip : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(testing::Message() << "offset " << i << " xor " << int{flip});
            m->write(base + i, {static_cast<u8>(img[i] ^ flip)});
            m->fillSram(kFill);
            log.clear();
            const Result r = m->reset();
            EXPECT_EQ(r.stop, Stop::Reentered) << r.error;
            EXPECT_FALSE(r.primask);
            EXPECT_FALSE(predict(*m, 16).ram);
            // Put the original back so that the next round has exactly one damaged byte.
            m->write(base + i, {img[i]});
        }
    }
}

// ALL.BLK as the converter writes it from HEX inputs: a RAM flasher of two
// address ranges, this boot stub's own HEX file and an application.
TEST_F(Stub, ConverterOutputBootsItsRamFlasher)
{
    const std::vector<u8> flasher = ramFlasher(0x20000C00, 0x20000101, 200);
    // Eight bytes at 0x20000000, then a gap up to 0x20000100, give the RAM input its two separate
    // ranges.
    std::string ram =
        HexLinearBase(0x2000) + HexRecordLine(0x0000, "\x11\x22\x33\x44\x55\x66\x77\x88");
    for (size_t i = 0; i < flasher.size(); i += 16) {
        // 200 bytes make twelve full records and a last one of 8 bytes.
        const size_t n = std::min<size_t>(16, flasher.size() - i);
        ram += HexRecordLine(static_cast<unsigned>(0x100 + i),
                             std::string(reinterpret_cast<const char *>(&flasher[i]), n));
    }
    const std::vector<u8> stubHex = ReadBytes(QLN_FIRMWARE_HEX);
    Workspace ws;
    ws.SetInputs(ram + ":00000001FF\r\n", std::string(stubHex.begin(), stubHex.end()),
                 HexLinearBase(0x0800) + HexRecordLine(0x1000, "application") + ":00000001FF\r\n");
    const RunResult run = ws.Run();
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string all = ReadFile(ws.InCwd("ALL.BLK"));
    const std::vector<u8> img(all.begin(), all.end());

    for (u32 kib : {16u, 32u}) {
        SCOPED_TRACE(testing::Message() << kib << " KiB");
        // The same image serves both sizes, as its directory holds distances back to the records
        // and no absolute positions.
        auto m = machine(kib, img);
        // The flasher's later range is the last type-0 record, so the lowest block number.
        expectRamPath(*m, m->reset(), flasher, 0x20000100);
        const QlnHostBoot boot = predict(*m, kib);
        EXPECT_TRUE(boot.ram);
        EXPECT_EQ(boot.dst, 0x20000100u);
        EXPECT_EQ(boot.count, flasher.size());
    }
}

} // namespace
