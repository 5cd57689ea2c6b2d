/*
 * Loads small known images into the converter's global state, runs the include, transfer and
 * output writers on them, and compares the files and console text with expected bytes worked out
 * by hand or by formula. The state is shared by the whole process, so the loading helper clears it
 * before each use, and the symbol tables must be set up before anything is encoded. Checksums and
 * transfer lines are also compared with a second implementation, the boot stub's loop or the
 * shared encoder. The output tests run in a temporary folder of their own with the console
 * captured.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "cpu.h"
#include "crc16.h"
#include "crc16_table.h"
#include "errsites.h"
#include "imagecrc.h"
#include "incwriter.h"
#include "output.h"
#include "state.h"
#include "transfer.h"
#include "transfer_code.h"

namespace
{

// TextSet keeps at most 255 characters, so a longer path would arrive cut and the file would not
// be found under its full name.
Text T(const std::string &s)
{
    Text t;
    TextSet(t, s.c_str());
    return t;
}

// Loads one block per entry of sizes, bytes counting up from first.
void LoadBlocks(const std::vector<u32> &sizes, u8 first = 0)
{
    ClearConverterState();
    u8 next = first;
    u32 address = 0x08000000;
    for (u32 size : sizes) {
        std::vector<u8> bytes(size);
        for (u8 &b : bytes) {
            // The count runs on from one block to the next and wraps after 0xFF, so a byte's value
            // tells which block it came from: with sizes 3 and 1000 from 0xF0, the second block
            // starts at 0xF3.
            b = next++;
        }
        AppendRecordData(size, address, bytes.data());
        CloseBlock();
        // The gap of 0x100 keeps neighbouring blocks from touching. Sizes 1, 22 and 23 give the
        // addresses 08000000, 08000101 and 08000217 that the output tests expect.
        address += size + 0x100;
    }
}

std::string IncludeOf(u32 n)
{
    TempDir dir;
    LoadBlocks({});
    // The bytes go straight into MemoryImage with no block opened, so the writer learns the length
    // from its count argument alone.
    for (u32 i = 0; i < n; ++i) {
        MemoryImage[i] = static_cast<u8>(i);
    }
    WriteIncludeFile(static_cast<i32>(n), 0, T(dir.File("x.inc")), site::AllInc);
    return ReadFile(dir.File("x.inc"));
}

TEST(IncludeFile, Layout)
{
    EXPECT_EQ(IncludeOf(0), "");
    EXPECT_EQ(IncludeOf(1), "0x00");
    EXPECT_EQ(IncludeOf(17),
              "0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0A,0x0B,0x0C,0x0D,"
              "0x0E,\r\n0x0F,0x10");
    const std::string line15 =
        "0x00,0x01,0x02,0x03,0x04,0x05,0x06,0x07,0x08,0x09,0x0A,0x0B,0x0C,0x0D,0x0E";
    EXPECT_EQ(IncludeOf(15), line15);
    EXPECT_EQ(IncludeOf(16), line15 + ",\r\n0x0F");
    const std::string thirty = IncludeOf(30);
    EXPECT_EQ(thirty.substr(thirty.size() - 9), "0x1C,0x1D")
        << "no comma or line end after the last";
    for (u32 n : {1u, 14u, 15u, 16u, 30u, 31u, 256u, 1000u}) {
        // A byte takes four characters and a comma, except the last, which has no comma; CR LF
        // follows each 15 bytes that have more after them. For 16 bytes that is 80 - 1 + 2 = 81.
        // Zero is left out of the list because n - 1 would wrap; it is checked above.
        EXPECT_EQ(IncludeOf(n).size(), 5 * n - 1 + 2 * ((n - 1) / 15)) << n << " bytes";
    }
}

TEST(IncludeFile, NegativeCountWritesAnEmptyFile)
{
    TempDir dir;
    // The earlier content shows that the file is really emptied, not merely left alone when the
    // count is negative.
    WriteFile(dir.File("x.inc"), "old content");
    WriteIncludeFile(-5, 0, T(dir.File("x.inc")), site::AllInc);
    EXPECT_EQ(ReadFile(dir.File("x.inc")), "");
}

TEST(IncludeFile, BlockFormTakesTheBlocksOwnBytes)
{
    TempDir dir;
    LoadBlocks({3, 1000}, 0xF0);
    WriteBlockIncludeFile(1, T(dir.File("b.INC")), site::BlockInc);
    const std::string inc = ReadFile(dir.File("b.INC"));
    EXPECT_EQ(inc.substr(0, 15), "0xF3,0xF4,0xF5,");
    EXPECT_EQ(std::count(inc.begin(), inc.end(), '\n'), 66) << "1000 bytes make 67 lines";
    const std::string last = inc.substr(inc.rfind('\n') + 1);
    // Hex digits are written in upper case, so each value holds exactly one 'x' and counting them
    // counts bytes: 66 lines of 15 make 990, which leaves 10.
    EXPECT_EQ(std::count(last.begin(), last.end(), 'x'), 10);
}

std::string Encode(const std::vector<u8> &bytes)
{
    // The longest input used here, 255 bytes, gives 340 symbols. They carry no terminator, so the
    // returned count sets the string's length.
    char out[400];
    return std::string(out, EncodeSixBit(bytes.data(), static_cast<u32>(bytes.size()), out));
}

TEST(TransferFile, SixBitEncoding)
{
    InitTransferTables();
    // Bits are taken from the low end. 0x61 gives its low six bits, 33, as 'X'; its top two bits
    // with the low four of 0x62 give 9; the rest of 0x62 with the low two bits of 0x63 gives 54,
    // 's'; the last six bits give 24, 'O'.
    EXPECT_EQ(Encode({0x61, 0x62, 0x63}), "X9sO");
    EXPECT_EQ(Encode({0xFF}), "#3");
    EXPECT_EQ(Encode({0xFF, 0xFF}), "##F");
    EXPECT_EQ(Encode({0xFF, 0xFF, 0xFF}), "####");
    EXPECT_EQ(Encode({0x02, 0x01, 0x00, 0x00}), "240000");
    EXPECT_EQ(Encode({37, 0, 0, 0}), "b00000");
    EXPECT_EQ(Encode({}), "");
    for (u32 k = 0; k <= 40; ++k) {
        // Three bytes fill four symbols; one or two left over take one symbol more than their
        // number, with no padding. For 40 bytes: 4 * 13 + 2 = 54.
        const size_t expected = 4 * (k / 3) + (k % 3 != 0 ? k % 3 + 1 : 0);
        EXPECT_EQ(Encode(std::vector<u8>(k, 0x5A)).size(), expected) << k << " bytes";
    }
    EXPECT_EQ(SymbolTable[86], '@');
    EXPECT_EQ(SymbolTable[87], 0);
}

// The converter's encoder and the one the device's side
// uses (transfer_code.h) write the same symbols for every byte string: each
// length, random bytes and a run that gives every symbol in every place of
// a group. The bytes end their buffer, so that ASan sees a read past them.
TEST(TransferFile, SixBitEncodingAgreesWithTheSharedEncoder)
{
    InitTransferTables();
    std::mt19937 rng(2026);
    for (u32 k = 0; k <= 255; ++k) {
        for (const bool random : {true, false}) {
            std::vector<u8> bytes(k);
            for (u32 i = 0; i < k; ++i) {
                bytes[i] = static_cast<u8>(random ? rng() : i * 0x55u + i / 3);
            }
            char shared[4 * 86];
            const u32 n = qlnEncodeSixBit(bytes.data(), k, shared);
            EXPECT_EQ(Encode(bytes), std::string(shared, n)) << k << " bytes";
        }
    }
}

// Whole runs of 32 bytes, each a line: both ways give "+", the shared
// encoder's 43 symbols and CR, and write nothing past their room; the bytes
// end their buffer (ASan).
TEST(TransferFile, WholeRunsAgreeWithTheSharedEncoder)
{
    InitTransferTables();
    std::mt19937 rng(7);
    for (const u32 runs : {0u, 1u, 2u, 31u, 32u}) {
        std::vector<u8> bytes(runs * qln_TransferRunBytes);
        for (u8 &b : bytes) {
            b = static_cast<u8>(rng());
        }
        std::string want;
        for (u32 r = 0; r < runs; ++r) {
            char sym[64];
            const u32 n =
                qlnEncodeSixBit(&bytes[r * qln_TransferRunBytes], qln_TransferRunBytes, sym);
            want += '+';
            want.append(sym, n);
            want += '\r';
        }
        for (auto *way : {TransferRuns, TransferRunsPortable}) {
            // A way may use up to TransferRunSlack bytes past its result as scratch room. The
            // eight '~' after that must survive, which the last loop checks.
            std::vector<char> out(want.size() + TransferRunSlack + 8, '~');
            const char *end = way(bytes.data(), runs, out.data());
            ASSERT_EQ(end - out.data(), static_cast<ptrdiff_t>(want.size())) << runs;
            EXPECT_EQ(std::string(out.data(), want.size()), want) << runs << " runs";
            for (size_t i = want.size() + TransferRunSlack; i < out.size(); ++i) {
                ASSERT_EQ(out[i], '~') << "written at " << i;
            }
        }
    }
}

std::string TransferOf(u32 n)
{
    TempDir dir;
    InitTransferTables();
    LoadBlocks({});
    // With every byte 0xFF the full symbols are '#'. A run of 32 bytes ends in a group of two,
    // whose last symbol holds only four bits, hence the closing 'F'.
    for (u32 i = 0; i < n; ++i) {
        MemoryImage[i] = static_cast<u8>(0xFF);
    }
    WriteTransferFile(static_cast<i32>(n), 0, T(dir.File("x.txt")), site::AllTxt);
    return ReadFile(dir.File("x.txt"));
}

TEST(TransferFile, Lines)
{
    EXPECT_EQ(TransferOf(0), "*000000\r$FINISH\r");
    EXPECT_EQ(TransferOf(1), "*100000\r+#3\r$FINISH\r");
    EXPECT_EQ(TransferOf(32), "*W00000\r+" + std::string(42, '#') + "F\r$FINISH\r");
    EXPECT_EQ(TransferOf(33), "*X00000\r+" + std::string(42, '#') + "F\r+#3\r$FINISH\r");
    for (u32 n : {0u, 1u, 31u, 32u, 33u, 34u, 35u, 64u, 65u, 1000u}) {
        const std::string t = TransferOf(n);
        const u32 r = n % 32;
        const size_t last = r == 0 ? 0 : 2 + 4 * (r / 3) + (r % 3 != 0 ? r % 3 + 1 : 0);
        EXPECT_EQ(t.size(), 16 + 45 * (n / 32) + last) << n << " bytes";
        EXPECT_EQ(t.find('\n'), std::string::npos);
    }
}

// The table form of the block checksum, which the converter uses, against
// the boot stub's loop: every byte from every checksum so far, and random
// runs of every length up to two tables' worth, odd lengths included.
TEST(BlockChecksum, TableFormGivesTheValueOfTheBootStubsLoop)
{
    // The step of 0x101 gives 256 starts, 0x0000, 0x0101 up to 0xFFFF, in which both halves of the
    // checksum run through their values together. The counter is wider than the checksum so that
    // it can pass 0xFFFF and end the loop.
    for (u32 start = 0; start <= 0xFFFF; start += 0x101) {
        for (u32 b = 0; b < 256; ++b) {
            const u8 byte = static_cast<u8>(b);
            ASSERT_EQ(crc16_blk_table(&byte, 1, static_cast<u16>(start)),
                      crc16_blk(&byte, 1, static_cast<u16>(start)))
                << "start " << start << ", byte " << b;
        }
    }
    std::mt19937 rng(16);
    std::vector<u8> bytes(520);
    for (u8 &b : bytes) {
        b = static_cast<u8>(rng());
    }
    for (u32 n = 0; n <= bytes.size(); ++n) {
        const u16 start = static_cast<u16>(rng());
        EXPECT_EQ(crc16_blk_table(bytes.data(), n, start), crc16_blk(bytes.data(), n, start))
            << n << " bytes";
    }
}

// The checksum the converter stores, by the carry-less multiply where the
// processor has it, against the boot stub's loop: every length past each
// step of its folds (the four 64-byte folds, the 16-byte ones, the tail by
// table), from random checksums so far, and a whole 1 MiB image.
TEST(BlockChecksum, ConverterWayGivesTheValueOfTheBootStubsLoop)
{
    std::mt19937 rng(17);
    std::vector<u8> bytes(0x100000);
    for (u8 &b : bytes) {
        b = static_cast<u8>(rng());
    }
    std::vector<u32> lengths;
    for (u32 n = 0; n <= 700; ++n) {
        lengths.push_back(n);
    }
    for (const u32 n : {0xFFFFFu, 0x100000u}) {
        lengths.push_back(n);
    }
    for (const u32 n : lengths) {
        const u16 start = static_cast<u16>(rng());
        const u16 want = crc16_blk(bytes.data(), n, start);
        EXPECT_EQ(ImageCrc(bytes.data(), n, start), want) << n << " bytes";
#if defined(__x86_64__)
        // The direct call needs the processor's instruction, so it is made only after asking for
        // it.
        if (HasPclmul()) {
            EXPECT_EQ(ImageCrcClmul(bytes.data(), n, start), want) << n << " bytes";
        }
#endif
    }
    // All ones and all zeros, where a lost carry or a wrong constant shows
    // at once.
    for (const u8 fill : {u8{0x00}, u8{0xFF}}) {
        // The seven extra bytes leave a tail that fills no 16-byte step.
        const std::vector<u8> same(4096 + 7, fill);
        for (const u32 start : {0x0000u, 0xFFFFu, u32{qln_CrcStart}}) {
            EXPECT_EQ(
                ImageCrc(same.data(), static_cast<u32>(same.size()), static_cast<u16>(start)),
                crc16_blk(same.data(), static_cast<u32>(same.size()), static_cast<u16>(start)));
        }
    }
}

class OutputStage : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        InitTransferTables();
        // File names are joined to the folder as they stand, so it must end in a separator, as
        // InputPath does. The tests load their blocks after this, so ClearConverterState has to
        // leave these three texts alone.
        OutputFolder = T(dir.path + "/");
        TextSet(InputPath, "..\\..\\..\\STM_TESSARO\\");
        TextSet(InputName, "STM_TESSARO.hex");
    }
    std::string Info(u32 slot)
    {
        char name[16];
        snprintf(name, sizeof name, "%04X.INF", slot);
        return ReadFile(dir.File(name));
    }
    TempDir dir;
    ConsoleCapture console;
};

TEST_F(OutputStage, InfoFileDataLines)
{
    // The blocks hold A0, then A1 to B6, then B7 to CD: one byte, exactly one full line, and one
    // byte more than a line.
    LoadBlocks({1, 22, 23}, 0xA0);
    WriteOutputFiles(true);
    const std::string head = "File Name: ..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex\r\n"
                             " BLK ADDR: 08000000\r\n"
                             "     SIZE: 00000001\r\n"
                             "     TYPE: 0\r\n";
    EXPECT_EQ(Info(0), head + " DATA: A0");
    const std::string one = Info(1);
    // The line end comes after every 22nd byte, even when no byte follows, while a shorter line
    // such as block 0's ends without one.
    EXPECT_EQ(one.substr(one.find(" DATA:")),
              " DATA: A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF B0 B1 B2 B3 B4 B5 B6\r\n");
    const std::string two = Info(2);
    EXPECT_EQ(two.substr(two.size() - 11), "\r\n       CD") << "23rd byte on a line of its own";
    // Data part length 6L + 3n + 2*floor(n/22)
    EXPECT_EQ(one.size() - one.find(" DATA:"), 6u + 3 * 22 + 2);
    EXPECT_EQ(console.Take(), "BLK:08000000,1\r\nBLK:08000101,22\r\nBLK:08000217,23\r\n"
                              "Warning: the RAM flasher block 0002 reaches outside the 4 KiB of "
                              "SRAM at 20000000: the boot stub will not start it.\r\n"
                              "Warning: no application block: the RAM flasher has nothing to "
                              "install.\r\n");
}

TEST_F(OutputStage, ListOnlyTouchesNoFile)
{
    LoadBlocks({4});
    WriteFile(dir.File("0003.BLK"), "stale");
    WriteOutputFiles(false);
    // A block of four bytes also lies outside SRAM, but only the warning about its length is
    // given.
    EXPECT_EQ(console.Take(), "BLK:08000000,4\r\n"
                              "Warning: the RAM flasher block 0000 is shorter than its 8-byte "
                              "vector pair: the boot stub will not start it.\r\n"
                              "Warning: no application block: the RAM flasher has nothing to "
                              "install.\r\n");
    EXPECT_EQ(ReadFile(dir.File("0003.BLK")), "stale");
    EXPECT_FALSE(std::ifstream(dir.File("ALL.BLK")).good());
}

TEST_F(OutputStage, ImageFollowsTheLoadedDataAndLeavesItIntact)
{
    LoadBlocks({5, 7, 9});
    const u32 before = ImagePos;
    const std::vector<u8> data(MemoryImage, MemoryImage + ImagePos);
    WriteOutputFiles(true);
    EXPECT_EQ(ImagePos, before);
    EXPECT_EQ(std::vector<u8>(MemoryImage, MemoryImage + ImagePos), data);
    const std::string all = ReadFile(dir.File("ALL.BLK"));
    // Each block adds 22 bytes to its data: 18 in its record and a directory word of 4. The other
    // 6 bytes do not depend on the number of blocks.
    EXPECT_EQ(all.size(), 6u + 21 + 66);
    // The block image is built in MemoryImage right behind the loaded data, and ImagePos is not
    // moved past it.
    EXPECT_EQ(all, std::string(reinterpret_cast<char *>(MemoryImage + before), all.size()));
    // Each record file is the record inside ALL.BLK.
    EXPECT_EQ(all.substr(2, 18 + 5), ReadFile(dir.File("0000.BLK")));
    // Two leading bytes, then records of 23 and 25 bytes, put the third record at offset 50.
    EXPECT_EQ(all.substr(2 + 23 + 25, 18 + 9), ReadFile(dir.File("0002.BLK")));
}

// A run clears what it used of the memory image, data and block image: the
// next run finds it all zero again.
TEST_F(OutputStage, ClearingTheStateClearsWhatTheRunUsed)
{
    LoadBlocks({300, 70000, 9}, 1);
    WriteOutputFiles(true);
    const u32 used = ImagePos + BlockImageSize();
    // Nothing past the used part may be written, since clearing covers only that part.
    ASSERT_EQ(std::count(MemoryImage + used, MemoryImage + MemoryImageSize, 0),
              MemoryImageSize - used);
    ASSERT_EQ(MemoryImage[used - 13], 0xFF) << "the terminator, before three directory words";
    ClearConverterState();
    EXPECT_EQ(std::count(MemoryImage, MemoryImage + MemoryImageSize, 0), MemoryImageSize);
    (void)console.Take();
}

} // namespace
