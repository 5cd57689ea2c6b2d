/*
 * Turns bytes into the text transfer form and back, and reads the bytes of an include file.
 * Encoding packs a count and runs of 32 bytes into symbols. Decoding splits the text at CR,
 * reverses the packing with the same symbol table and compares the count with the data. Departures
 * from the form are recorded with EXPECT, which does not stop, so the decoders belong inside a
 * running test and still return what they could read.
 */
#include "transfer_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

// A symbol's index is its 6-bit value, for encoder and decoder alike: '2' is 2, 'A' is 10, '#' is
// 63.
const std::string Alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#";

// Symbols of n bytes: four for three bytes, n + 1 for a short last group.
std::string Symbols(const unsigned char *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i += 3) {
        const size_t k = n - i < 3 ? n - i : 3;
        uint32_t v = 0;
        for (size_t j = 0; j < k; ++j) {
            // The first byte takes the lowest bits. The single byte 0xFF gives v = 255, then
            // symbols 63 and 3, so "#3".
            v |= static_cast<uint32_t>(p[i + j]) << (8 * j);
        }
        for (size_t j = 0; j < (k == 3 ? 4 : k + 1); ++j) {
            s += Alphabet[(v >> (6 * j)) & 0x3F];
        }
    }
    return s;
}

} // namespace

std::string EncodeTransferText(const std::string &bytes)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    const uint32_t n = static_cast<uint32_t>(bytes.size());
    const unsigned char count[4] = {
        static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
        static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    // Appended piece by piece: "+" + std::string&& inserts at the front, which
    // GCC 12 at -O2 takes for an overlapping copy (-Wrestrict).
    std::string t = "*";
    // The count's four bytes make groups of three and one, so 4 + 2 symbols: 2 bytes of data are
    // announced as "200000".
    t += Symbols(count, 4);
    t += '\r';
    for (size_t i = 0; i < bytes.size(); i += 32) {
        t += '+';
        // A full run of 32 bytes is ten groups of three and one of two: 40 + 3 = 43 symbols.
        t += Symbols(b + i, bytes.size() - i < 32 ? bytes.size() - i : 32);
        t += '\r';
    }
    t += "$FINISH\r";
    return t;
}

std::vector<std::string> TransferTextLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return lines;
}

std::string DecodeTransferFile(const std::string &text)
{
    // Lines end with CR alone.
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        EXPECT_NE(text[i], '\n') << "no LF in a transfer file";
        if (text[i] == '\r') {
            lines.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    EXPECT_EQ(start, text.size()) << "file ends with CR";

    auto groups = [](const std::string &symbols) {
        std::string bytes;
        for (size_t g = 0; g < symbols.size(); g += 4) {
            const std::string part = symbols.substr(g, 4);
            uint32_t v = 0;
            for (size_t k = 0; k < part.size(); ++k) {
                const size_t i = Alphabet.find(part[k]);
                EXPECT_NE(i, std::string::npos) << "symbol " << part[k];
                v |= static_cast<uint32_t>(i) << (6 * k);
            }
            // A short group of 2 symbols holds 1 byte and one of 3 holds 2, the reverse of the k +
            // 1 in Symbols.
            const size_t nbytes = part.size() == 4 ? 3 : part.size() - 1;
            EXPECT_GE(part.size(), 2u);
            for (size_t k = 0; k < nbytes; ++k) {
                bytes.push_back(static_cast<char>(v >> (8 * k)));
            }
        }
        return bytes;
    };

    EXPECT_GE(lines.size(), 2u);
    // EXPECT_GE goes on after a failure, so this return is what keeps front() and back() from an
    // empty vector.
    if (lines.size() < 2) {
        return "";
    }
    EXPECT_EQ(lines.front().substr(0, 1), "*");
    EXPECT_EQ(lines.front().size(), 7u);
    const std::string countBytes = groups(lines.front().substr(1));
    EXPECT_EQ(countBytes.size(), 4u);
    uint32_t count = 0;
    for (size_t k = 0; k < countBytes.size() && k < 4; ++k) {
        count |= static_cast<uint32_t>(static_cast<unsigned char>(countBytes[k])) << (8 * k);
    }
    EXPECT_EQ(lines.back(), "$FINISH");
    std::string data;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, 1), "+");
        const std::string run = groups(lines[i].substr(1));
        if (i + 2 < lines.size()) {
            EXPECT_EQ(run.size(), 32u) << "only the last run is short";
        }
        data += run;
    }
    EXPECT_EQ(data.size(), count);
    return data;
}

std::string DecodeIncludeFile(const std::string &text)
{
    std::string bytes;
    for (size_t i = 0; i < text.size();) {
        EXPECT_EQ(text.compare(i, 2, "0x"), 0) << "at " << i;
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
        // Four characters are one literal, such as "0x1F". A comma then has to follow unless the
        // text ends, and a CR LF after it is skipped.
        i += 4;
        if (i < text.size()) {
            EXPECT_EQ(text[i], ',');
            ++i;
            if (text.compare(i, 2, "\r\n") == 0) {
                i += 2;
            }
        }
    }
    return bytes;
}
