#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "cpu.h"
#include "hexrows.h"

namespace
{

std::string Hex2(u8 b)
{
    static const char digits[] = "0123456789ABCDEF";
    return {digits[b >> 4], digits[b & 0xF]};
}

// The rows as the file formats spell them, built here independently.
std::string ExpectedInclude(const u8 *b)
{
    std::string s;
    for (u32 k = 0; k < IncludeRowBytes; ++k) {
        s += (k == 0 ? "0x" : ",0x") + Hex2(b[k]);
    }
    return s;
}

std::string ExpectedInfo(const u8 *b)
{
    std::string s;
    for (u32 k = 0; k < InfoRowBytes; ++k) {
        s += " " + Hex2(b[k]);
    }
    return s;
}

using RowWriter = void (*)(const u8 *, char *);

// One row written into a sentinel-filled buffer: its characters as
// expected, and nothing touched past its room. The bytes lie at the very
// end of their buffer, so that a read past the row is a fault under ASan.
void ExpectRow(RowWriter write, const char *way, const std::vector<u8> &row, u32 chars,
               const std::string &want)
{
    std::vector<u8> bytes(row);
    std::vector<char> out(chars + RowSlack + 8, '~');
    write(bytes.data(), out.data());
    EXPECT_EQ(std::string(out.data(), chars), want) << way;
    for (u32 i = chars + RowSlack; i < out.size(); ++i) {
        ASSERT_EQ(out[i], '~') << way << ": written at " << i;
    }
}

struct Kind {
    const char *name;
    u32 bytes;
    u32 chars;
    RowWriter chosen;
    RowWriter portable;
    std::string (*expected)(const u8 *);
};

const Kind Kinds[] = {
    {"include", IncludeRowBytes, IncludeRowChars, IncludeRow, IncludeRowPortable, ExpectedInclude},
    {"info", InfoRowBytes, InfoRowChars, InfoRow, InfoRowPortable, ExpectedInfo},
};

TEST(HexRows, EveryByteValueInEveryPlaceOfARow)
{
    for (const Kind &k : Kinds) {
        // Row r holds byte value (r + place) % 256 in each place: every value
        // meets every place of the row.
        for (u32 r = 0; r < 256; ++r) {
            std::vector<u8> row(k.bytes);
            for (u32 p = 0; p < k.bytes; ++p) {
                row[p] = static_cast<u8>(r + p);
            }
            const std::string want = k.expected(row.data());
            ExpectRow(k.chosen, k.name, row, k.chars, want);
            ExpectRow(k.portable, k.name, row, k.chars, want);
        }
    }
}

TEST(HexRows, RandomRowsAgreeWithThePortableWay)
{
    std::mt19937 random(2026);
    for (const Kind &k : Kinds) {
        for (int n = 0; n < 2000; ++n) {
            std::vector<u8> row(k.bytes);
            for (u8 &b : row) {
                b = static_cast<u8>(random());
            }
            ExpectRow(k.chosen, k.name, row, k.chars, k.expected(row.data()));
        }
    }
}

TEST(Cpu, Ssse3AsTheProcessorSays)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(HasSsse3(), __builtin_cpu_supports("ssse3") != 0);
#else
    EXPECT_FALSE(HasSsse3());
#endif
}

} // namespace
