#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "blockimage.h"
#include "crc16.h"

namespace
{

const u8 *Bytes(std::string_view s)
{
    return reinterpret_cast<const u8 *>(s.data());
}

// Bit-at-a-time reflected CRC-16 over 0x8408: an independent form of the same checksum.
u16 BitwiseCrc(const u8 *p, size_t n, u16 crc)
{
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) {
            crc =
                (crc & 1) != 0 ? static_cast<u16>((crc >> 1) ^ 0x8408) : static_cast<u16>(crc >> 1);
        }
    }
    return crc;
}

// The 53 bytes behind the checksum of a two-record image: type 0 at
// 0x20000000 with AA BB, type 1 at 0x08000000 with 01 02 03.
constexpr u8 TwoRecordBody[53] = {0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x0A, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x03, 0x00, 0x00, 0x00, 0x01,
                                  0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0x2D, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00};

// Usable at compile time, as the firmware needs it.
static_assert(crc16_blk_CCITT(TwoRecordBody, sizeof TwoRecordBody) == 0xFC1A);
static_assert(crc16_blk_CCITT(nullptr, 0) == 0x15AE);

// The check values over the nine digits, and the empty input, are pinned by
// the header's own static_asserts; these rows are the others.
TEST(Crc16, CheckValues)
{
    struct Case {
        std::string_view data;
        u16 expected;
    };
    const Case cases[] = {{"abc", 0xAC0C}, {{"\0", 1}, 0x4C61}};
    for (const Case &c : cases) {
        EXPECT_EQ(crc16_blk_CCITT(Bytes(c.data), static_cast<u32>(c.data.size())), c.expected)
            << "data \"" << c.data << "\"";
        EXPECT_EQ(BitwiseCrc(Bytes(c.data), c.data.size(), qln_CrcStart), c.expected)
            << "bitwise, data \"" << c.data << "\"";
    }
}

TEST(Crc16, EmptyImageChecksumCoversTheTerminatorAlone)
{
    const u8 terminator[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(crc16_blk_CCITT(terminator, 4), 0x43CE);
}

TEST(Crc16, AgreesWithBitwiseFormOnRandomData)
{
    std::mt19937 rng(12345);
    std::vector<u8> data(4096);
    for (u8 &b : data) {
        b = static_cast<u8>(rng());
    }
    for (size_t n : {size_t{1}, size_t{2}, size_t{17}, size_t{255}, size_t{4096}}) {
        const u16 start = static_cast<u16>(rng());
        EXPECT_EQ(crc16_blk(data.data(), static_cast<u32>(n), start),
                  BitwiseCrc(data.data(), n, start))
            << n << " bytes";
    }
}

// The block function reads two bytes at a time: every length (odd and even)
// and every alignment of the start.
TEST(Crc16, AgreesWithBitwiseFormForEveryLengthAndAlignment)
{
    std::vector<u8> bytes(80);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<u8>(i * 151 + 7);
    }
    for (u32 start = 0; start < 4; ++start) {
        for (u32 size = 0; start + size <= bytes.size(); ++size) {
            EXPECT_EQ(crc16_blk_CCITT(bytes.data() + start, size),
                      BitwiseCrc(bytes.data() + start, size, qln_CrcStart))
                << "start " << start << " size " << size;
        }
    }
}

TEST(Crc16, ByteStepChainsLikeTheBlockFunction)
{
    u16 c = qln_CrcStart;
    for (u8 b : TwoRecordBody) {
        c = crc16_byte(b, c);
    }
    EXPECT_EQ(c, crc16_blk_CCITT(TwoRecordBody, sizeof TwoRecordBody));
}

TEST(BlockRecord, ViewReadsUnalignedFieldsOfAStoredRecord)
{
    alignas(4) u8 buffer[1 + sizeof TwoRecordBody];
    for (size_t i = 0; i < sizeof TwoRecordBody; ++i) {
        buffer[1 + i] = TwoRecordBody[i];
    }
    // Record 1 starts 20 bytes in, so at an odd address here.
    const auto *rec = reinterpret_cast<const t_qln_BlockRec *>(buffer + 1 + 20);
    EXPECT_EQ(rec->recsize, qln_RecSizeField);
    EXPECT_EQ(rec->blkadr, 0x08000000u);
    EXPECT_EQ(rec->blksiz, 3u);
    EXPECT_EQ(rec->blktyp, BLOCK_TYPES_BOOT_FLASH);
    EXPECT_EQ(rec->dsize, 3u);
    EXPECT_EQ(rec->data[2], 0x03);
}

} // namespace
