#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "hexpairs.h"

namespace
{

// The half byte of a character as the format reads it, or -1.
int Nibble(unsigned char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

struct Decoded {
    std::vector<u8> bytes;
    u32 sum;
    bool digits;
};

// The pairs of text as decoded here, independently: 0 for a half byte that
// is no digit.
Decoded Expected(const std::string &text)
{
    Decoded d{{}, 0, true};
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int hi = Nibble(static_cast<unsigned char>(text[i]));
        const int lo = Nibble(static_cast<unsigned char>(text[i + 1]));
        d.digits = d.digits && hi >= 0 && lo >= 0;
        const u8 b = static_cast<u8>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
        d.bytes.push_back(b);
        d.sum += b;
    }
    return d;
}

using Decoder = PairRun (*)(const char *, u32, u8 *);

// Each way of decoding against the independent one: the bytes, their sum
// and the verdict; nothing written past the n bytes.
void ExpectDecodes(Decoder decode, const char *way, const std::string &text)
{
    const Decoded want = Expected(text);
    const u32 n = static_cast<u32>(want.bytes.size());
    std::vector<u8> out(n + 16, 0xA5);
    const PairRun got = decode(text.data(), n, out.data());
    EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + n), want.bytes) << way << ": " << text;
    EXPECT_EQ(got.sum, want.sum) << way << ": " << text;
    EXPECT_EQ(got.notDigit, want.digits ? 0u : NotDigit) << way << ": " << text;
    EXPECT_EQ(std::vector<u8>(out.begin() + n, out.end()), std::vector<u8>(16, 0xA5))
        << way << ": wrote past its bytes";
}

const struct {
    Decoder decode;
    const char *way;
} Ways[] = {
    {DecodePairsPortable, "portable"},
#if defined(__SSE2__)
    {DecodePairsSse2, "SSE2"},
#endif
};

// Every character value in every place of a run as long as the SSE2 path's
// widest step, and in the tail behind it: digits of both cases and all
// the characters next to the digit ranges included.
TEST(DecodePairs, EveryCharacterInEveryPlace)
{
    const std::string base = "0123456789abcdefABCDEF0f9Aa5F00F9e"; // 17 pairs
    ASSERT_EQ(base.size(), 34u);
    for (const auto &w : Ways) {
        for (size_t at = 0; at < base.size(); ++at) {
            for (int c = 0; c < 256; ++c) {
                std::string text = base;
                text[at] = static_cast<char>(c);
                ExpectDecodes(w.decode, w.way, text);
            }
        }
    }
}

// Runs of every length up to a record's 255 bytes, of digits alone and with
// now and then a character that is none.
TEST(DecodePairs, RunsOfEveryLength)
{
    const std::string digits = "0123456789ABCDEFabcdef";
    std::mt19937 rng(21);
    for (const auto &w : Ways) {
        for (u32 n = 0; n <= 255; ++n) {
            for (const bool clean : {true, false}) {
                std::string text(2 * n, '0');
                for (char &c : text) {
                    c = digits[rng() % digits.size()];
                    if (!clean && rng() % 40 == 0) {
                        c = static_cast<char>(rng());
                    }
                }
                ExpectDecodes(w.decode, w.way, text);
            }
        }
    }
}

#if defined(__SSE2__)

// The one-pass record decoder against the independent one: n pairs of a
// record (count, offset, type, data, checksum) followed by other bytes it
// reads but must not look at. Its verdict: all digits, bytes summing to 0.
void ExpectRecord(const std::string &pairs, const std::string &after)
{
    const Decoded want = Expected(pairs);
    const u32 n = static_cast<u32>(want.bytes.size());
    ASSERT_GE(n, 5u);
    std::string text = pairs + after;
    text.resize(1 + RecordReadChars(n - 5), '#');
    std::vector<u8> out(RecordReadChars(255) / 2, 0xA5);
    const bool ok = DecodeRecordSse2(text.data(), n, out.data());
    EXPECT_EQ(ok, want.digits && (want.sum & 0xFF) == 0) << pairs << " | " << after;
    if (want.digits) {
        EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + n), want.bytes) << pairs;
    }
}

// Turns the last pair into the checksum that makes the record's bytes sum to 0.
std::string WithChecksum(std::string pairs)
{
    const Decoded d = Expected(pairs.substr(0, pairs.size() - 2));
    static const char hex[] = "0123456789ABCDEF";
    const u32 c = (0x100 - (d.sum & 0xFF)) & 0xFF;
    pairs[pairs.size() - 2] = hex[c >> 4];
    pairs[pairs.size() - 1] = hex[c & 0xF];
    return pairs;
}

// Every character value in every place of a record of 16 data bytes and of
// one of 3, the characters after the record all digits (which would pass)
// or all not (which would fail): only the record's own count.
TEST(DecodeRecord, EveryCharacterInEveryPlace)
{
    for (const std::string &base : {WithChecksum("10123400" + std::string(32, '7') + "00"),
                                    WithChecksum("03ABCD00aBfF0c00")}) {
        ASSERT_EQ(Expected(base).sum & 0xFF, 0u);
        for (const std::string &after : {std::string(64, 'F'), std::string(64, '\r')}) {
            ExpectRecord(base, after);
            for (size_t at = 0; at < base.size(); ++at) {
                for (int c = 0; c < 256; ++c) {
                    std::string text = base;
                    text[at] = static_cast<char>(c);
                    ExpectRecord(text, after);
                }
            }
        }
    }
}

// Records of every length, well formed, with a checksum one off, and with
// now and then a character that is no digit.
TEST(DecodeRecord, RecordsOfEveryLength)
{
    const std::string digits = "0123456789ABCDEFabcdef";
    std::mt19937 rng(22);
    for (u32 count = 0; count <= 255; ++count) {
        for (int kind = 0; kind < 3; ++kind) {
            std::string pairs(2 * (count + 5), '0');
            for (char &c : pairs) {
                c = digits[rng() % digits.size()];
            }
            pairs = WithChecksum(pairs);
            if (kind == 1) {
                pairs[pairs.size() - 1] = pairs[pairs.size() - 1] == '0' ? '1' : '0';
            } else if (kind == 2) {
                pairs[rng() % pairs.size()] = static_cast<char>(rng() % 2 ? ':' : 'G');
            }
            std::string after(32, '0');
            for (char &c : after) {
                c = static_cast<char>(rng());
            }
            ExpectRecord(pairs, after);
        }
    }
}

#endif

} // namespace
