/*
 * Tests the HEX record reader in three steps: decoding a line into a record, applying that record,
 * and adding data bytes to the block table and memory image. The reader keeps its state in
 * globals, so the tests of addresses and blocks clear it first. A growing block sits in the entry
 * at index BlockCount until it is closed, which moves the count on. Where the run has to stop,
 * EXPECT_EXIT runs the statement in a child process, so the test's own globals stay as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture.h"
#include "hexreader.h"
#include "state.h"

namespace
{

HexCheck Check(const std::string &line)
{
    return DecodeHexRecord(line.c_str(), static_cast<u32>(line.size()), HexRecord);
}

// Decodes a well-formed line and acts on it.
bool Parse(const std::string &line)
{
    EXPECT_EQ(Check(line).fault, HexFault::None) << line;
    // Nine characters lie before the data digits: the colon, two for the count, four for the
    // offset and two for the type.
    return ApplyHexRecord(HexRecord, line.c_str() + 9);
}

TEST(DecodeHexRecord, FieldsAndBytes)
{
    // Into the record given, whatever the reader's own state holds.
    const std::string line = ":0312340001aBfF0c";
    HexRecordState rec{};
    // The line's own count is 3, so a decoder that wrote to the global record as well would turn
    // this 7 into 3 and fail the last check.
    HexRecord.RecLen = 7;
    ASSERT_EQ(DecodeHexRecord(line.c_str(), static_cast<u32>(line.size()), rec).fault,
              HexFault::None);
    EXPECT_EQ(rec.RecLen, 3u);
    EXPECT_EQ(rec.RecOffset, 0x1234u);
    EXPECT_EQ(rec.RecType, 0x00);
    EXPECT_EQ(rec.RecData[0], 0x01);
    EXPECT_EQ(rec.RecData[1], 0xAB);
    EXPECT_EQ(rec.RecData[2], 0xFF);
    EXPECT_EQ(HexRecord.RecLen, 7u);
}

TEST(DecodeHexRecord, Faults)
{
    struct Case {
        const char *line;
        HexFault fault;
    };
    // The faults have an order: ":0200000001020300" has a wrong checksum too, yet the count is
    // reported, and ":0000001" has an odd number of digits but is too short first. In
    // ":04000000010203F6" the checksum fits (04+01+02+03 = 0A, 100-0A = F6), so only the count
    // gives it away.
    const Case cases[] = {
        {":00000001FF", HexFault::None},
        {":0300000001020307", HexFault::Checksum}, // one off in the last byte
        {":03000000010203F7", HexFault::None},
        {":03000000010203f7", HexFault::None}, // lower-case digits
        {":0000001", HexFault::TooShort},
        {":", HexFault::TooShort},
        {":00000001FF0", HexFault::OddLength},
        {":0300000001020G07", HexFault::NotHex},
        {":0300000001 203F7", HexFault::NotHex},
        {":04000000010203F6", HexFault::CountMismatch},
        {":0200000001020300", HexFault::CountMismatch},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Check(c.line).fault, c.fault) << c.line;
    }
    const HexCheck bad = Check(":0300000001020307");
    EXPECT_EQ(bad.stored, 0x07);
    EXPECT_EQ(bad.expected, 0xF7);
    // Columns count from 1, the colon included: the G is at index 14.
    EXPECT_EQ(Check(":0300000001020G07").column, 15u);
}

TEST(DecodeHexRecord, LongestRecordIsAccepted)
{
    // 255 data bytes of 0x00 at offset 0: sum 0xFF, checksum 0x01.
    const std::string line = ":FF000000" + std::string(510, '0') + "01";
    EXPECT_EQ(line.size(), 521u);
    EXPECT_EQ(Check(line).fault, HexFault::None);
    // Two more digits break the byte count as well, but the length is judged first.
    EXPECT_EQ(Check(line + "00").fault, HexFault::TooLong);
}

// Clears the global state before each test, as blocks, base address and image position would
// otherwise carry over from the test before.
class ApplyHexRecordTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ClearConverterState();
    }
    ConsoleCapture console;
};

TEST_F(ApplyHexRecordTest, DataRecordTraceAndAppend)
{
    EXPECT_FALSE(Parse(":020000040800F2"));
    EXPECT_FALSE(Parse(":1000000000040020ED0000080F0100080F010008A7"));
    EXPECT_EQ(console.Take(), "PA:08000000\r\n"
                              "AD:08000000100004002"
                              "0ED0000080F0100080F010008\r\n");
    EXPECT_EQ(HexRecord.BaseAddr, 0x08000000u);
    EXPECT_EQ(ImagePos, 16u);
    EXPECT_EQ(BlockTable[0].StartAddr, 0x08000000u);
    EXPECT_EQ(BlockTable[0].Size, 16u);
    EXPECT_EQ(MemoryImage[4], 0xED);
}

TEST_F(ApplyHexRecordTest, AddressRecords)
{
    // Segment base: offset + value * 16; linear base: value * 65536 + offset.
    Parse(":020000021000EC");
    EXPECT_EQ(HexRecord.BaseAddr, 0x10000u);
    Parse(":020010040800E2"); // offset field takes part
    // The new base replaces the old one: 0x0800 * 65536 + 0x10, with nothing left of 0x10000.
    EXPECT_EQ(HexRecord.BaseAddr, 0x08000010u);
    EXPECT_TRUE(HexRecord.BaseChanged);
    EXPECT_EQ(console.Take(), "PA:00010000\r\nPA:08000010\r\n");
}

TEST_F(ApplyHexRecordTest, StartAddressIsTracedAndStoresNothing)
{
    EXPECT_FALSE(Parse(":0400000508000131BD"));
    EXPECT_EQ(console.Take(), "EX:08000131\r\n");
    EXPECT_EQ(HexRecord.BaseAddr, 0u);
    EXPECT_EQ(ImagePos, 0u);
}

TEST_F(ApplyHexRecordTest, EndOfFileAndSkippedTypes)
{
    EXPECT_TRUE(Parse(":00000001FF"));
    EXPECT_FALSE(Parse(":0400000300003800C1")); // type 03
    EXPECT_FALSE(Parse(":0100000601F8"));       // unknown type
    EXPECT_EQ(console.Take(), "");
    EXPECT_EQ(ImagePos, 0u);
}

TEST_F(ApplyHexRecordTest, ZeroLengthDataRecordIsTracedButAddsNothing)
{
    Parse(":0100000011EE");
    // 0x5000 does not continue the open block, whose next address is 1, but a record without bytes
    // must not close it: the record at 1 still joins.
    EXPECT_FALSE(Parse(":00500000B0"));
    Parse(":0100010022DC");
    EXPECT_EQ(console.Take(), "AD:000000000111\r\nAD:0000500000\r\nAD:000000010122\r\n");
    EXPECT_EQ(BlockCount, 0u);
    EXPECT_EQ(BlockTable[0].Size, 2u);
}

TEST_F(ApplyHexRecordTest, RecordPassingTheSegmentEndIsNotWrapped)
{
    // The second byte belongs at 0x10000, not back at 0. The block's next address is then 0x10001,
    // which is also 0x1000 * 16 + 1, so the third byte joins.
    Parse(":02FFFF00AABB9B");
    EXPECT_EQ(BlockTable[0].StartAddr, 0xFFFFu);
    Parse(":020000021000EC");
    Parse(":01000100CC32"); // 0x10001 continues 0xFFFF + 2
    EXPECT_EQ(BlockTable[0].Size, 3u);
    EXPECT_EQ(BlockCount, 0u);
    (void)console.Take();
}

TEST(BlockTable, AppendAndClose)
{
    struct Rec {
        u32 address;
        u32 count;
        bool closeAfter; // end of file
    };
    struct Case {
        const char *what;
        std::vector<Rec> recs;
        std::vector<std::pair<u32, u32>> blocks; // StartAddr, Size
    };
    const Case cases[] = {
        {"contiguous records join", {{0x100, 16, false}, {0x110, 4, true}}, {{0x100, 20}}},
        {"one-byte gap splits", {{0x100, 16, false}, {0x111, 4, true}}, {{0x100, 16}, {0x111, 4}}},
        {"repeated address starts a second block",
         {{0x100, 2, false}, {0x100, 2, true}},
         {{0x100, 2}, {0x100, 2}}},
        {"descending records", {{0x20, 1, false}, {0x10, 1, true}}, {{0x20, 1}, {0x10, 1}}},
        {"file end closes even when the next file continues",
         {{0x100, 2, true}, {0x102, 2, true}},
         {{0x100, 2}, {0x102, 2}}},
        {"zero count changes nothing",
         {{0x100, 2, false}, {0x900, 0, false}, {0x102, 1, true}},
         {{0x100, 3}}},
        {"block at address 0", {{0, 1, true}}, {{0, 1}}},
    };
    for (const Case &c : cases) {
        ClearConverterState();
        u8 bytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        u32 type = 0;
        for (const Rec &r : c.recs) {
            // A close stands for the end of a file, so the records after it get the next type.
            CurrentBlockType = type;
            AppendRecordData(r.count, r.address, bytes);
            if (r.closeAfter) {
                CloseBlock();
                ++type;
            }
        }
        // Has to stop on a mismatch, because the loop below indexes the expected blocks up to
        // BlockCount.
        ASSERT_EQ(BlockCount, c.blocks.size()) << c.what;
        u32 offset = 0;
        for (u32 i = 0; i < BlockCount; ++i) {
            EXPECT_EQ(BlockTable[i].StartAddr, c.blocks[i].first) << c.what;
            EXPECT_EQ(BlockTable[i].Size, c.blocks[i].second) << c.what;
            EXPECT_EQ(BlockTable[i].ImageOffset, offset) << c.what << ": blocks tile the image";
            offset += BlockTable[i].Size;
            // The packed header mirrors the entry, little-endian.
            const u8 *h = BlockHeaderTable[i];
            EXPECT_EQ(h[0] | h[1] << 8 | h[2] << 16 | h[3] << 24,
                      static_cast<int>(BlockTable[i].StartAddr));
            EXPECT_EQ(h[4] | h[5] << 8, static_cast<int>(BlockTable[i].Size));
            EXPECT_EQ(h[8] | h[9] << 8, BlockTable[i].BlockType);
        }
        EXPECT_EQ(ImagePos, offset) << c.what;
        // Every case ends with a close, so the entry after the last block has to be empty.
        EXPECT_EQ(BlockTable[BlockCount].Size, 0u) << c.what;
    }
}

TEST(BlockTable, TypesFollowTheFileBeingLoaded)
{
    ClearConverterState();
    const u8 b[4] = {1, 2, 3, 4};
    for (u32 type = 0; type < 3; ++type) {
        CurrentBlockType = type;
        AppendRecordData(type + 1, 0x1000 * type, b);
        CloseBlock();
    }
    ASSERT_EQ(BlockCount, 3u);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(BlockTable[i].BlockType, i);
    }
    EXPECT_EQ(BlockTable[2].ImageOffset, 1u + 2u);
}

TEST(BlockTable, TheBlockAfterTheLastSlotStopsTheRun)
{
    const u8 b[1] = {0};
    EXPECT_EXIT(
        {
            ClearConverterState();
            for (u32 i = 0; i < 256; ++i) {
                // Every second address leaves a gap, so each record opens a block of its own: 256
                // need one more than the table takes, the 255 below just fit.
                AppendRecordData(1, 2 * i, b);
            }
        },
        ::testing::ExitedWithCode(4), "");
    ClearConverterState();
    for (u32 i = 0; i < 255; ++i) {
        AppendRecordData(1, 2 * i, b);
    }
    CloseBlock();
    EXPECT_EQ(BlockCount, 255u);
}

TEST(BlockTable, DataBeyondTheMemoryImageStopsTheRun)
{
    static u8 big[255];
    EXPECT_EXIT(
        {
            ClearConverterState();
            for (u32 a = 0; a <= MemoryImageSize; a += 255) {
                AppendRecordData(255, a, big);
            }
        },
        ::testing::ExitedWithCode(4), "");
}

// The reader's inline path up to the last byte of the memory image, past
// the steps in which its pages are prepared: every byte kept, and not one
// more taken.
TEST(BlockTable, DataFillTheMemoryImageToItsLastByte)
{
    static u8 record[255];
    ClearConverterState();
    u32 address = 0x08000000;
    while (ImagePos < MemoryImageSize) {
        // The last record is cut to the room left: an image of 1048576 bytes takes 4112 records of
        // 255 and one of 16.
        const u32 n = std::min<u32>(255, MemoryImageSize - ImagePos);
        for (u32 i = 0; i < n; ++i) {
            // The value follows from the address, so a lost or doubled byte shifts the pattern
            // compared below. Offset 10 gives 70 >> 3 = 8.
            record[i] = static_cast<u8>((address + i) * 7 >> 3);
        }
        AppendContinuing(n, address, record);
        address += n;
    }
    EXPECT_EXIT(AppendContinuing(1, address, record), ::testing::ExitedWithCode(4), "");
    CloseBlock();
    ASSERT_EQ(BlockCount, 1u);
    EXPECT_EQ(BlockTable[0].Size, MemoryImageSize);
    EXPECT_EQ(ImagePrepared, MemoryImageSize);
    // Counted and compared once, as an expectation per byte could print a failure for each byte of
    // the image.
    u32 wrong = 0;
    for (u32 i = 0; i < MemoryImageSize; ++i) {
        wrong += MemoryImage[i] != static_cast<u8>((0x08000000 + i) * 7 >> 3);
    }
    EXPECT_EQ(wrong, 0u);
    ClearConverterState();
}

} // namespace
