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

// The lines as the file formats spell them, built here independently.
std::string ExpectedInclude(const std::vector<u8> &b, bool first)
{
    std::string s;
    for (size_t k = 0; k < b.size(); ++k) {
        const bool lineStart = k % IncludeRowBytes == 0;
        s += lineStart ? (first && k == 0 ? "" : ",\r\n") : ",";
        s += "0x" + Hex2(b[k]);
    }
    return s;
}

std::string ExpectedInfo(const std::vector<u8> &b, bool first)
{
    std::string s;
    for (size_t k = 0; k < b.size(); ++k) {
        if (k % InfoRowBytes == 0) {
            s += first && k == 0 ? " DATA:" : "      ";
        }
        s += ' ';
        s += Hex2(b[k]);
        if (k % InfoRowBytes == InfoRowBytes - 1) {
            s += "\r\n";
        }
    }
    return s;
}

using LinesWriter = char *(*)(const u8 *, u32, bool, char *);

struct Kind {
    const char *name;
    u32 rowBytes;
    LinesWriter chosen;
    LinesWriter portable;
    std::string (*expected)(const std::vector<u8> &, bool);
    LinesWriter ssse3; // nullptr: not in this build
    LinesWriter avx2;
};

#if QLN_HEXROWS_AVX2
const Kind Kinds[] = {
    {"include", IncludeRowBytes, IncludeLines, IncludeLinesPortable, ExpectedInclude,
     IncludeLinesSsse3, IncludeLinesAvx2},
    {"info", InfoRowBytes, InfoLines, InfoLinesPortable, ExpectedInfo, InfoLinesSsse3,
     InfoLinesAvx2},
};
#elif defined(__x86_64__)
const Kind Kinds[] = {
    {"include", IncludeRowBytes, IncludeLines, IncludeLinesPortable, ExpectedInclude,
     IncludeLinesSsse3, nullptr},
    {"info", InfoRowBytes, InfoLines, InfoLinesPortable, ExpectedInfo, InfoLinesSsse3, nullptr},
};
#else
const Kind Kinds[] = {
    {"include", IncludeRowBytes, IncludeLines, IncludeLinesPortable, ExpectedInclude, nullptr,
     nullptr},
    {"info", InfoRowBytes, InfoLines, InfoLinesPortable, ExpectedInfo, nullptr, nullptr},
};
#endif

// Every way of writing the lines on this processor: the one chosen, the
// portable one, and each vector path of the build that the processor has.
// Asked when a test runs: the processor's answers are set while the
// program starts, in an order the table above cannot rely on.
std::vector<LinesWriter> Ways(const Kind &k)
{
    std::vector<LinesWriter> ways{k.chosen, k.portable};
    if (k.ssse3 != nullptr && HasSsse3()) {
        ways.push_back(k.ssse3);
    }
    if (k.avx2 != nullptr && HasAvx2()) {
        ways.push_back(k.avx2);
    }
    return ways;
}

// The lines of bytes written into a sentinel-filled buffer: the text as
// expected up to the returned end, nothing touched past its room. The
// bytes end their buffer, so that a read past them is a fault under ASan.
void ExpectLines(const Kind &k, LinesWriter write, const std::vector<u8> &bytes, bool first)
{
    const std::string want = k.expected(bytes, first);
    const u32 rows = static_cast<u32>(bytes.size() / k.rowBytes);
    std::vector<char> out(want.size() + RowSlack + 8, '~');
    const char *end = write(bytes.data(), rows, first, out.data());
    ASSERT_EQ(end - out.data(), static_cast<ptrdiff_t>(want.size())) << k.name;
    EXPECT_EQ(std::string(out.data(), want.size()), want) << k.name;
    for (size_t i = want.size() + RowSlack; i < out.size(); ++i) {
        ASSERT_EQ(out[i], '~') << k.name << ": written at " << i;
    }
}

TEST(HexRows, EveryByteValueInEveryPlaceOfARow)
{
    for (const Kind &k : Kinds) {
        // Row r holds byte value (r + place) % 256 in each place: every value
        // meets every place of a row.
        std::vector<u8> bytes(256 * k.rowBytes);
        for (u32 r = 0; r < 256; ++r) {
            for (u32 p = 0; p < k.rowBytes; ++p) {
                bytes[r * k.rowBytes + p] = static_cast<u8>(r + p);
            }
        }
        for (const bool first : {true, false}) {
            for (const LinesWriter w : Ways(k)) {
                ExpectLines(k, w, bytes, first);
            }
        }
    }
}

TEST(HexRows, RandomLinesOfEachCountAgree)
{
    std::mt19937 random(2026);
    for (const Kind &k : Kinds) {
        for (u32 rows = 0; rows <= 33; ++rows) {
            std::vector<u8> bytes(rows * k.rowBytes);
            for (u8 &b : bytes) {
                b = static_cast<u8>(random());
            }
            for (const bool first : {true, false}) {
                for (const LinesWriter w : Ways(k)) {
                    ExpectLines(k, w, bytes, first);
                }
            }
        }
    }
}

// A last line shorter than a row: each length, both first-line forms.
TEST(HexRows, ShortLastLines)
{
    using ShortWriter = char *(*)(const u8 *, u32, bool, char *);
    const ShortWriter writers[] = {IncludeShortLine, InfoShortLine};
    std::mt19937 random(11);
    for (u32 w = 0; w < 2; ++w) {
        const Kind &k = Kinds[w];
        for (u32 n = 1; n < k.rowBytes; ++n) {
            for (const bool first : {true, false}) {
                std::vector<u8> bytes(n);
                for (u8 &b : bytes) {
                    b = static_cast<u8>(random());
                }
                std::string want = k.expected(bytes, first);
                std::vector<char> out(want.size() + RowSlack + 8, '~');
                const char *end = writers[w](bytes.data(), n, first, out.data());
                ASSERT_EQ(end - out.data(), static_cast<ptrdiff_t>(want.size())) << k.name << n;
                EXPECT_EQ(std::string(out.data(), want.size()), want) << k.name << " " << n;
                for (size_t i = want.size() + RowSlack; i < out.size(); ++i) {
                    ASSERT_EQ(out[i], '~') << k.name << ": written at " << i;
                }
            }
        }
    }
}

TEST(Cpu, ExtensionsAsTheProcessorSays)
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    EXPECT_EQ(HasSsse3(), __builtin_cpu_supports("ssse3") != 0);
    EXPECT_EQ(HasPclmul(), __builtin_cpu_supports("pclmul") != 0);
    EXPECT_EQ(HasAvx2(), __builtin_cpu_supports("avx2") != 0);
#else
    EXPECT_FALSE(HasSsse3());
    EXPECT_FALSE(HasPclmul());
    EXPECT_FALSE(HasAvx2());
#endif
}

} // namespace
