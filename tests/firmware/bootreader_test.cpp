// The boot stub's directory reader and boot decision, built for the host over
// a flash buffer (qln_bootreader_host). The host seam aborts on any read
// outside the buffer, so every case also proves the reader stays in flash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crc16.h"
#include "image.h"
#include "qln_device.h"
#include "qln_host.h"
#include "ramblock.h"

namespace
{

using qln::test::Block;
using qln::test::buildImage;
using qln::test::flashWith;
using qln::test::ramFlasher;

constexpr u32 K16 = 16 * 1024;
constexpr u32 K32 = 32 * 1024;
constexpr u32 kStub = 0x300; // length of the stub's image at the start of flash

// Fixture that puts one image at a time in front of the reader. A test may call use() several
// times; each call replaces the flash contents and the stub length the reader sees.
class Reader : public ::testing::Test
{
  protected:
    std::vector<u8> flash;

    // Hands over the buffer only after the assignment, because assigning to the vector may move
    // its storage. Tests that fill the buffer themselves must call qlnHostSetFlash again in the
    // same way.
    void use(u32 flashSize, const std::vector<u8> &img, u32 stub = kStub)
    {
        flash = flashWith(flashSize, img);
        qlnHostSetFlash(flash.data(), flashSize, stub);
    }

    // First address past flash. It follows the size given to the last use(), so the same checks
    // work for 16 and 32 KiB.
    u32 top() const
    {
        return QLN_FLASH_BASE + static_cast<u32>(flash.size());
    }

    // Device address of a byte offset into the flash buffer.
    static u32 at(u32 offset)
    {
        return QLN_FLASH_BASE + offset;
    }

    // Checks every sign of an empty directory at once. The scan runs first and its globals are
    // read afterwards: no blocks, size 0, and a start that sits at the top of flash, not at the
    // terminator. The reason must be QLN_BOOT_NO_IMAGE; QLN_BOOT_BAD_CHECKSUM would mean that the
    // directory had been accepted.
    void expectEmptyDirectory()
    {
        EXPECT_EQ(qlnBootBlocks(), 0);
        EXPECT_EQ(qlnRecBlocksNum, 0u);
        EXPECT_EQ(qlnRecBlocksSize, 0u);
        EXPECT_EQ(qlnHostAddr(qlnRecBlocksStart), top());
        EXPECT_EQ(qlnBootFindByType(BLOCK_TYPES_BOOT_STATIC), qln_NoBlock);
        EXPECT_EQ(qlnBootBlocksGetCRC(), 0);
        EXPECT_EQ(qlnBootCheckNeedFlashing(), 0);
        const QlnHostBoot boot = qlnHostBoot();
        EXPECT_FALSE(boot.ram);
        EXPECT_EQ(boot.decision.reason, QLN_BOOT_NO_IMAGE);
    }
};

// A two-block image: record 0 of type 0 (two bytes, no program), record 1 of
// type 1.
const std::vector<Block> kTwoBlocks = {
    {0x20000000, BLOCK_TYPES_BOOT_STATIC, {0xAA, 0xBB}},
    {0x08000000, BLOCK_TYPES_BOOT_FLASH, {0x01, 0x02, 0x03}},
};

// Pins the builder to literal bytes, since the reader tests take their images from it. A directory
// word is the distance from itself back to its record: the word at offset 47 holds 0x2D (45),
// giving record 0 at offset 2, and the word at 51 holds 0x1D (29), giving record 1 at 22.
TEST(ImageBuilder, TwoBlockImageBytes)
{
    const std::vector<u8> expected = {
        0x1A, 0xFC,                                                 // checksum
        0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, // record 0
        0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, //
        0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x03, 0x00, // record 1
        0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, //
        0x03,                                                       //
        0xFF, 0xFF, 0xFF, 0xFF,                                     // terminator
        0x2D, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00,             // directory
    };
    EXPECT_EQ(buildImage(kTwoBlocks), expected);
    // With no blocks, only the checksum and the terminator remain, 6 bytes in all; the checksum
    // then covers just the four 0xFF bytes.
    EXPECT_EQ(buildImage({}), (std::vector<u8>{0xCE, 0x43, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Two sizes in one test show that neither value is kept from the device set up before.
TEST_F(Reader, FlashGeometryFollowsTheFlashSizeRegister)
{
    use(K16, {});
    EXPECT_EQ(flashsize(), 0x4000u);
    EXPECT_EQ(flashtop(), 0x08004000u);
    use(K32, {});
    EXPECT_EQ(flashsize(), 0x8000u);
    EXPECT_EQ(flashtop(), 0x08008000u);
}

TEST_F(Reader, TwoBlockImageOn16KiB)
{
    use(K16, buildImage(kTwoBlocks));
    ASSERT_EQ(qlnBootBlocks(), 2);
    // 20 and 21 bytes of records, 4 of terminator and 8 of directory. The 2-byte checksum lies
    // below the start and is not counted, so the start is 0x08004000 - 53 = 0x08003FCB.
    EXPECT_EQ(qlnRecBlocksSize, 53u);
    EXPECT_EQ(qlnHostAddr(qlnRecBlocksStart), 0x08003FCBu);
    // Blocks are numbered from the top of flash down, the reverse of image order. Block 0 uses the
    // last directory word: 0x08003FFC - 0x1D = 0x08003FDF, which is record 1. Block 1 uses the
    // word below it: 0x08003FF8 - 0x2D = 0x08003FCB.
    EXPECT_EQ(qlnBootBlockAddr(0), 0x08003FDFu);
    EXPECT_EQ(qlnBootBlockAddr(1), 0x08003FCBu);
    EXPECT_EQ(qlnBootBlockPTR(0)->blktyp, BLOCK_TYPES_BOOT_FLASH);
    EXPECT_EQ(qlnBootFindByType(BLOCK_TYPES_BOOT_STATIC), 1);
    EXPECT_EQ(qlnBootFindByType(BLOCK_TYPES_BOOT_FLASH), 0);
    EXPECT_EQ(qlnBootFindByType(BLOCK_TYPES_DATA_FLASH), qln_NoBlock);
    // The stored bytes 0x1A, 0xFC read as a little-endian halfword.
    EXPECT_EQ(qlnBootBlocksGetCRC(), 0xFC1A);
    EXPECT_EQ(qlnBootCheckNeedFlashing(), 1);
    // Valid, but its type-0 block holds no vector pair: not started.
    EXPECT_FALSE(qlnHostBoot().ram);
}

TEST_F(Reader, RamFlasherAndApplicationOn32KiB)
{
    std::vector<Block> blocks = {
        {0x20000200, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000C00, 0x20000209, 0x100)},
        {0x08001000, BLOCK_TYPES_DATA_FLASH, std::vector<u8>(0x10, 0x42)},
    };
    const std::vector<u8> img = buildImage(blocks);
    // 2 bytes of checksum, records of 18 + 0x100 and 18 + 0x10 bytes, 4 of terminator and 8 of
    // directory: 322 = 0x142.
    ASSERT_EQ(img.size(), 0x142u);
    use(K32, img);
    EXPECT_EQ(GetLe32(&flash[0x7FF4]), qln_Terminator);
    EXPECT_EQ(GetLe32(&flash[0x7FF8]), 0x138u);
    EXPECT_EQ(GetLe32(&flash[0x7FFC]), 0x2Au);

    ASSERT_EQ(qlnBootBlocks(), 2);
    EXPECT_EQ(qlnRecBlocksSize, 0x140u);
    EXPECT_EQ(qlnHostAddr(qlnRecBlocksStart), 0x08007EC0u);
    EXPECT_EQ(qlnBootBlockAddr(0), 0x08007FD2u);
    EXPECT_EQ(qlnBootBlockAddr(1), 0x08007EC0u);
    EXPECT_EQ(qlnBootBlockPTR(0)->blktyp, BLOCK_TYPES_DATA_FLASH);
    EXPECT_EQ(qlnBootBlockPTR(1)->blktyp, BLOCK_TYPES_BOOT_STATIC);
    EXPECT_EQ(qlnBootFindByType(BLOCK_TYPES_BOOT_STATIC), 1);
    EXPECT_EQ(qlnBootFindByType(BLOCK_TYPES_BOOT_FLASH), qln_NoBlock);
    // The checksum runs from the lowest record to the top of flash, so it covers the terminator
    // and directory as well as the records.
    EXPECT_EQ(qlnBootBlocksGetCRC(), crc16_blk_CCITT(&flash[0x7EC0], 0x140));
    EXPECT_EQ(qlnBootCheckNeedFlashing(), 1);

    const QlnHostBoot boot = qlnHostBoot();
    EXPECT_TRUE(boot.ram);
    EXPECT_EQ(boot.dst, 0x20000200u);
    // The copy starts after the record header, so the header itself never reaches RAM.
    EXPECT_EQ(boot.src, 0x08007EC0u + qln_RecHeaderBytes);
    EXPECT_EQ(boot.count, 0x100u);
}

TEST_F(Reader, BlockNumbersOutOfRange)
{
    use(K32, buildImage(kTwoBlocks));
    ASSERT_EQ(qlnBootBlocks(), 2);
    // 2 is the first number past the end. Out-of-range numbers give address 0 and a null pointer,
    // so callers can tell them from a block.
    EXPECT_EQ(qlnBootBlockAddr(2), 0u);
    EXPECT_EQ(qlnBootBlockPTR(2), nullptr);
    EXPECT_EQ(qlnBootBlockAddr(0xFFFF), 0u);
    EXPECT_EQ(qlnBootBlockPTR(0xFFFF), nullptr);
    EXPECT_EQ(qlnBootBlockAddr(1), qlnHostAddr(qlnRecBlocksStart));
}

// One block over the limit empties the whole directory; the reader does not fall back to the first
// 32.
TEST_F(Reader, ThirtyTwoDirectoryWordsAreAcceptedThirtyThreeAreNot)
{
    std::vector<Block> blocks;
    for (u32 i = 0; i < 33; ++i) {
        blocks.push_back({0x08001000 + i, BLOCK_TYPES_DATA_FLASH, {static_cast<u8>(i)}});
    }
    const std::vector<Block> first32(blocks.begin(), blocks.begin() + 32);
    const std::vector<u8> img32 = buildImage(first32);
    use(K16, img32);
    EXPECT_EQ(qlnBootBlocks(), 32);
    // The image is 2 + 32 * 19 + 4 + 32 * 4 = 742 bytes. Adding 2 steps over the checksum to the
    // lowest record, which belongs to block 31.
    EXPECT_EQ(qlnHostAddr(qlnRecBlocksStart), top() - img32.size() + 2);
    EXPECT_EQ(qlnBootBlockAddr(31), qlnHostAddr(qlnRecBlocksStart));
    EXPECT_EQ(qlnBootCheckNeedFlashing(), 1);

    use(K16, buildImage(blocks));
    expectEmptyDirectory();
}

// The terminator is four 0xFF bytes, so an empty image has the same top word as erased flash, and
// its checksum below makes no difference.
TEST_F(Reader, ErasedFlashAndTheEmptyImageHoldNoBlock)
{
    use(K16, {});
    expectEmptyDirectory();
    use(K16, buildImage({}));
    expectEmptyDirectory();
}

TEST_F(Reader, ChecksumWrongInEitherByte)
{
    for (int byte = 0; byte < 2; ++byte) {
        std::vector<u8> img = buildImage(kTwoBlocks);
        // Flips one bit in the low byte, then in the high byte, so a comparison of only half the
        // checksum would fail here.
        img[byte] ^= 0x01;
        use(K16, img);
        EXPECT_EQ(qlnBootCheckNeedFlashing(), 0) << "byte " << byte;
        // A wrong checksum leaves the directory readable: the count and start stay filled in, and
        // only the boot decision refuses the image. No separate scan is made here, so the check
        // itself has to fill these globals.
        EXPECT_EQ(qlnRecBlocksNum, 2u);
        EXPECT_EQ(qlnHostAddr(qlnRecBlocksStart), 0x08003FCBu);
        const QlnHostBoot boot = qlnHostBoot();
        EXPECT_FALSE(boot.ram);
        EXPECT_EQ(boot.decision.reason, QLN_BOOT_BAD_CHECKSUM);
    }
}

// Directory words that would send a read outside flash or over the stub: the
// directory counts as empty, and (the seam would abort otherwise) nothing
// outside flash is read.
TEST_F(Reader, DamagedDirectoryWordsCountAsEmpty)
{
    struct Case {
        const char *what;
        u32 word; // new value of the last directory word (block 0)
    };
    const u32 p = 0x08003FFC; // address of block 0's word on 16 KiB
    // The reader computes p - word. With 17, an 18-byte header would end on the first byte of its
    // own word; 0xFFFFFFFE wraps to p + 2, above the word. A record at stub end + 1 is itself
    // clear of the stub, but its checksum starts on the stub's last byte, so that case must fail
    // too.
    const Case cases[] = {
        {"zero: record on its own word", 0},
        {"header would overlap its word", qln_RecHeaderBytes - 1},
        {"record on the stub's last byte", p - (QLN_FLASH_BASE + kStub - 1)},
        {"checksum on the stub's last byte", p - (QLN_FLASH_BASE + kStub + 1)},
        {"record at the start of flash", p - QLN_FLASH_BASE},
        {"record below flash", p - QLN_FLASH_BASE + 1},
        {"distance wraps around", 0xFFFFFFFE},
        {"distance far above the top", 0x80000000},
    };
    for (const Case &c : cases) {
        std::vector<u8> img = buildImage(kTwoBlocks);
        const size_t w = img.size() - 4;
        for (int i = 0; i < 4; ++i) {
            img[w + i] = static_cast<u8>(c.word >> (8 * i));
        }
        qln::test::resealImage(img);
        SCOPED_TRACE(c.what);
        use(K16, img);
        expectEmptyDirectory();
    }
}

TEST_F(Reader, RecordWhoseDataReachesOverItsDirectoryWordCountsAsEmpty)
{
    // The distance 0x1D leaves 29 - 18 = 11 bytes for data. A size of 11 runs over the terminator
    // and block 1's word yet stops just short of block 0's own word and is accepted; 12 reaches
    // that word. Block 1's record is untouched, but one bad record still empties the whole
    // directory.
    std::vector<u8> img = buildImage(kTwoBlocks);
    // blksiz of record 1 (block 0), one byte longer than room below its word.
    const size_t blksiz = 2 + 20 + 8;
    const u32 room = 0x1D - qln_RecHeaderBytes;
    for (u32 extra : {0u, 1u}) {
        std::vector<u8> bad = img;
        const u32 v = room + extra;
        for (int i = 0; i < 4; ++i) {
            bad[blksiz + i] = static_cast<u8>(v >> (8 * i));
        }
        qln::test::resealImage(bad);
        use(K16, bad);
        EXPECT_EQ(qlnBootBlocks(), extra == 0 ? 2 : 0) << "extra " << extra;
    }
}

// The lowest accepted image has its checksum on the first byte above the stub
// (or, with no stub, on the first byte of flash).
TEST_F(Reader, ImageMayReachDownToTheStubButNotBelow)
{
    for (u32 stub : {kStub, 0u}) {
        for (u32 below : {0u, 1u}) {
            // Fills the space from the stub to the top exactly, or overshoots it by one byte. For
            // the 0x300 stub that is 15616 or 15617 bytes.
            const u32 length = K16 - stub + below;
            const u32 data = length - qln::test::buildImage({}).size() - qln_PerRecordBytes;
            const std::vector<u8> img =
                buildImage({{0x08001000, BLOCK_TYPES_DATA_FLASH, std::vector<u8>(data, 0x33)}});
            ASSERT_EQ(img.size(), length);
            flash.assign(K16, 0xFF);
            // Leaves out the first byte of the overshooting image, which would land on the stub
            // or, without a stub, before the buffer. The copy therefore starts at offset stub in
            // each case.
            std::memcpy(flash.data() + (K16 - length + below), img.data() + below, length - below);
            qlnHostSetFlash(flash.data(), K16, stub);
            SCOPED_TRACE("stub " + std::to_string(stub) + " below " + std::to_string(below));
            if (below == 0) {
                EXPECT_EQ(qlnBootBlocks(), 1);
                EXPECT_EQ(qlnHostAddr(qlnRecBlocksStart), QLN_FLASH_BASE + stub + 2);
                EXPECT_EQ(qlnBootCheckNeedFlashing(), 1);
            } else {
                expectEmptyDirectory();
            }
        }
    }
}

// Boot decision over valid images: which type-0 block, if any, is started.
TEST_F(Reader, TwoRamFlashersStartTheLowerBlockNumber)
{
    // The flasher listed last is block 0, so it wins over the one listed first, which is block 2.
    use(K32, buildImage({
                 {0x20000100, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000800, 0x20000109, 0x40)},
                 {0x08001000, BLOCK_TYPES_DATA_FLASH, std::vector<u8>(0x20, 0x11)},
                 {0x20000400, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000900, 0x20000401, 0x30)},
             }));
    const QlnHostBoot boot = qlnHostBoot();
    ASSERT_TRUE(boot.ram);
    EXPECT_EQ(boot.dst, 0x20000400u);
    EXPECT_EQ(boot.count, 0x30u);
    EXPECT_EQ(boot.src, qlnBootBlockAddr(0) + qln_RecHeaderBytes);
}

TEST_F(Reader, ValidImageWithoutRamFlasherTakesTheFlashPath)
{
    use(K32, buildImage({
                 {0x08000000, BLOCK_TYPES_BOOT_FLASH, std::vector<u8>(0x40, 0x22)},
                 {0x08001000, BLOCK_TYPES_DATA_FLASH, std::vector<u8>(0x20, 0x11)},
             }));
    EXPECT_EQ(qlnBootCheckNeedFlashing(), 1);
    const QlnHostBoot boot = qlnHostBoot();
    EXPECT_FALSE(boot.ram);
    EXPECT_EQ(boot.decision.reason, QLN_BOOT_NO_RAM_FLASHER);
    EXPECT_EQ(boot.decision.bnum, qln_NoBlock);
}

TEST_F(Reader, RamFlasherBlockRules)
{
    struct Case {
        const char *what;
        u32 adr;
        u32 size;
        u32 entry;
        u8 fault;
    };
    // Each refused row breaks one rule, so the expected fault is unambiguous. SRAM ends at
    // 0x20001000: 0x20000FC0 + 0x40 just fits, 0x20000FC1 + 0x40 is one byte over. 0xFFFFFFF8 +
    // 0x40 wraps to 0x38, so a test of the end address alone would let it pass. Bit 0 of the entry
    // must be set for Thumb state.
    const Case cases[] = {
        {"ordinary", 0x20000100, 0x80, 0x20000101, QLN_RAM_STARTABLE},
        {"vector pair alone", 0x20000000, 8, 0x20000001, QLN_RAM_STARTABLE},
        {"ends on the last SRAM byte", 0x20001000 - 0x40, 0x40, 0x20000FC1, QLN_RAM_STARTABLE},
        {"whole SRAM", 0x20000000, 0x1000, 0x20000001, QLN_RAM_STARTABLE},
        {"shorter than its vector pair", 0x20000100, 7, 0x20000101, QLN_RAM_TOO_SHORT},
        {"one byte over the end of SRAM", 0x20001000 - 0x3F, 0x40, 0x20000FC1,
         QLN_RAM_OUTSIDE_SRAM},
        {"starts at the end of SRAM", 0x20001000, 8, 0x20001001, QLN_RAM_OUTSIDE_SRAM},
        {"below SRAM", 0x1FFFFFF8, 0x40, 0x20000001, QLN_RAM_OUTSIDE_SRAM},
        {"in flash", 0x08000000, 0x40, 0x08000001, QLN_RAM_OUTSIDE_SRAM},
        {"wraps the address space", 0xFFFFFFF8, 0x40, 0x20000001, QLN_RAM_OUTSIDE_SRAM},
        {"entry in ARM state", 0x20000100, 0x80, 0x20000100, QLN_RAM_NOT_THUMB},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use(K32, buildImage({
                     {c.adr, BLOCK_TYPES_BOOT_STATIC, ramFlasher(0x20000C00, c.entry, c.size)},
                     {0x08001000, BLOCK_TYPES_DATA_FLASH, std::vector<u8>(0x10, 0x11)},
                 }));
        // The image stays valid in every row, so a refusal comes from the block rules and not from
        // the checksum.
        ASSERT_EQ(qlnBootCheckNeedFlashing(), 1);
        const QlnHostBoot boot = qlnHostBoot();
        const bool started = c.fault == QLN_RAM_STARTABLE;
        EXPECT_EQ(boot.ram, started);
        EXPECT_EQ(boot.decision.reason, started ? QLN_BOOT_RAM_FLASHER : QLN_BOOT_RAM_REFUSED);
        EXPECT_EQ(boot.decision.ramFault, c.fault);
        // The flasher is listed first of two, which makes it block 1. A refused block is still
        // reported by number, unlike an image with no flasher, which gives qln_NoBlock.
        EXPECT_EQ(boot.decision.bnum, 1);
        if (started) {
            EXPECT_EQ(boot.dst, c.adr);
            EXPECT_EQ(boot.count, c.size);
        }
    }
}

} // namespace
