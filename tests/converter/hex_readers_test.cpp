// The converter's HEX reader against the tools' (tools/common/intel_hex.h)
// on files both accept: the same bytes at the same addresses. Where the two
// part on purpose, the offset field of 02 and 04 records, the cases pin it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "files.h"
#include "hex.h"
#include "hexreader.h"
#include "intel_hex.h"
#include "state.h"

namespace
{

// Bytes at their addresses: runs of contiguous bytes in address order.
using Bytes = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

Bytes Merged(Bytes runs)
{
    std::sort(runs.begin(), runs.end());
    Bytes out;
    for (auto &[address, bytes] : runs) {
        if (!out.empty() && out.back().first + out.back().second.size() == address) {
            out.back().second.insert(out.back().second.end(), bytes.begin(), bytes.end());
        } else {
            EXPECT_TRUE(out.empty() || out.back().first + out.back().second.size() < address)
                << "the files put no address twice";
            out.emplace_back(address, std::move(bytes));
        }
    }
    return out;
}

// What the converter loads from the file: every block's bytes at their addresses.
Bytes ConverterLoads(const std::string &file)
{
    TempDir dir;
    WriteFile(dir.File("in.HEX"), file);
    ConsoleCapture console;
    ClearConverterState();
    CurrentBlockType = 2;
    Text path;
    TextSet(path, dir.File("in.hex").c_str());
    LoadHexFile(path);
    (void)console.Take();
    Bytes b;
    for (u32 i = 0; i < BlockCount; ++i) {
        const BlockEntry &e = BlockTable[i];
        const u8 *data = MemoryImage + e.ImageOffset;
        b.emplace_back(e.StartAddr, std::vector<uint8_t>(data, data + e.Size));
    }
    return Merged(std::move(b));
}

// What the tools read from it; a file they refuse fails the test.
Bytes ToolsRead(const std::string &file)
{
    std::vector<HexRun> runs;
    std::string error;
    EXPECT_TRUE(ParseIntelHex(std::vector<uint8_t>(file.begin(), file.end()), runs, error))
        << error;
    Bytes b;
    for (HexRun &r : runs) {
        b.emplace_back(r.address, std::move(r.bytes));
    }
    return Merged(std::move(b));
}

std::string Be16(unsigned v)
{
    return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

TEST(HexReaders, HandMadeFilesLoadTheSameBytes)
{
    struct Case {
        const char *what;
        std::string file;
    };
    const std::string eof = HexRecordLine(0, "", 1);
    const Case cases[] = {
        {"data before any address record", HexRecordLine(0x10, "\x01\x02\x03") + eof},
        {"linear bases", HexLinearBase(0x0800) + HexRecordLine(0, "ab") + HexLinearBase(0x2000) +
                             HexRecordLine(0xFFF0, "cd") + eof},
        {"a record across a 64 KiB boundary",
         HexLinearBase(0x0800) + HexRecordLine(0xFFF8, std::string(16, 'x')) + eof},
        {"segment bases with offset 0000",
         HexRecordLine(0, Be16(0x1000), 2) + HexRecordLine(0x20, "seg") +
             HexRecordLine(0, Be16(0xF000), 2) + HexRecordLine(0xFFFF, "\x7F\x80") + eof},
        {"start address and empty data records",
         HexLinearBase(0x0800) + HexRecordLine(0, "\x08\x00\x01\x31", 5) + HexRecordLine(0x40, "") +
             HexRecordLine(0x41, "z") + eof},
        {"255 data bytes, lower-case digits, LF line ends",
         [] {
             std::string big;
             for (int i = 0; i < 255; ++i) {
                 big.push_back(static_cast<char>(i));
             }
             std::string s =
                 HexLinearBase(0x0801) + HexRecordLine(0x100, big) + HexRecordLine(0, "", 1);
             std::string out;
             for (char c : s) {
                 if (c != '\r') {
                     out.push_back(static_cast<char>(tolower(static_cast<unsigned char>(c))));
                 }
             }
             return out;
         }()},
        {"nothing after the end-of-file record",
         HexRecordLine(0, "a") + eof + HexRecordLine(1, "b") + eof},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes loaded = ConverterLoads(c.file);
        EXPECT_FALSE(loaded.empty());
        EXPECT_EQ(loaded, ToolsRead(c.file));
    }
}

// Files of 00, 01, 02 and 04 records (and 05) at random places, in random
// order: every address base record has offset 0000, as both readers agree.
std::string RandomFile(std::mt19937 &rng)
{
    std::uniform_int_distribution<unsigned> pick(0, 0xFFFFFFFF);
    std::string file;
    // Non-overlapping ranges: each in its own 64 KiB window.
    std::vector<unsigned> windows;
    const unsigned ranges = 1 + pick(rng) % 12;
    while (windows.size() < ranges) {
        const unsigned w = 0x0800 + pick(rng) % 0x2000;
        if (std::find(windows.begin(), windows.end(), w) == windows.end()) {
            windows.push_back(w);
        }
    }
    for (const unsigned w : windows) {
        const bool segment = pick(rng) % 3 == 0 && w < 0x1000;
        if (segment) {
            // The same window as a segment base: w << 16 == (w << 12) * 16.
            file += HexRecordLine(0, Be16(w << 12), 2);
        } else {
            file += HexLinearBase(w);
        }
        unsigned offset = pick(rng) % 0x8000;
        const unsigned records = 1 + pick(rng) % 20;
        for (unsigned r = 0; r < records; ++r) {
            const unsigned n = pick(rng) % 4 == 0 ? 255 : pick(rng) % 33;
            std::string data;
            for (unsigned k = 0; k < n; ++k) {
                data.push_back(static_cast<char>(pick(rng)));
            }
            file += HexRecordLine(offset, data);
            // Contiguous most of the time, else a gap.
            offset += n + (pick(rng) % 4 == 0 ? 1 + pick(rng) % 64 : 0);
            if (pick(rng) % 16 == 0) {
                file += HexRecordLine(0, "\x08\x00\x01\x31", 5);
            }
        }
    }
    return file + HexRecordLine(0, "", 1);
}

TEST(HexReaders, RandomFilesLoadTheSameBytes)
{
    std::mt19937 rng(20240521);
    for (int i = 0; i < 200; ++i) {
        const std::string file = RandomFile(rng);
        const Bytes loaded = ConverterLoads(file);
        ASSERT_EQ(loaded, ToolsRead(file)) << "file " << i << ":\n" << file;
    }
}

// Where the two part: the converter takes the offset field of an address
// record into the base; the tools, as the format has it, do not.
TEST(HexReaders, OffsetFieldOfAddressRecords)
{
    struct Case {
        const char *what;
        std::string base;     // an address record with a non-zero offset field
        uint32_t converterAt; // where the converter puts the data byte
        uint32_t toolsAt;     // where the tools put it
    };
    const Case cases[] = {
        {"linear", HexRecordLine(0x0010, Be16(0x0800), 4), 0x08000010 + 0x20, 0x08000020},
        {"segment", HexRecordLine(0x0010, Be16(0x1000), 2), 0x10010 + 0x20, 0x10020},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.base + HexRecordLine(0x20, "\x5A") + HexRecordLine(0, "", 1);
        EXPECT_EQ(ConverterLoads(file), (Bytes{{c.converterAt, {0x5A}}}));
        EXPECT_EQ(ToolsRead(file), (Bytes{{c.toolsAt, {0x5A}}}));
    }
}

} // namespace
