#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cmdline.h"
#include "text.h"

namespace
{

Text T(const char *s)
{
    Text t;
    TextSet(t, s);
    return t;
}

std::string S(const Text &t)
{
    return std::string(t.s, t.len);
}

TEST(TextOps, PathParts)
{
    struct Case {
        const char *path, *folder, *name, *stripped;
    };
    const Case cases[] = {
        {"..\\..\\QuillonMemoryStatic\\STM_QuillonMemoryStatic.hex",
         "..\\..\\QuillonMemoryStatic\\", "STM_QuillonMemoryStatic.hex", "STM_QuillonMemoryStatic"},
        {"app.hex", "", "app.hex", "app"},
        {"a.b.hex", "", "a.b.hex", "a.b"},
        {"noext", "", "noext", "noext"},
        {"dir.x\\name", "dir.x\\", "name", "name"},
        {"C:app.hex", "", "C:app.hex", "C:app"},
        // The slash separates folders here too, mixed with backslashes.
        {"./build/bin/blockpack", "./build/bin/", "blockpack", "blockpack"},
        {"out/sub\\x.hex", "out/sub\\", "x.hex", "x"},
        {"trailing\\", "trailing\\", "", ""},
    };
    for (const Case &c : cases) {
        const Text p = T(c.path);
        EXPECT_EQ(S(FolderPart(p)), c.folder) << c.path;
        EXPECT_EQ(S(NamePart(p)), c.name) << c.path;
        EXPECT_EQ(S(StripExtension(NamePart(p))), c.stripped) << c.path;
    }
    // The last full stop over the whole text, folders included.
    EXPECT_EQ(S(StripExtension(T("dir.x\\name"))), "dir");
}

TEST(TextOps, CutAt255)
{
    Text t = T(std::string(300, 'a').c_str());
    EXPECT_EQ(t.len, 255u);
    TextAppend(t, "more");
    EXPECT_EQ(t.len, 255u);
    EXPECT_EQ(t.s[255], '\0');
}

// Characters, not bytes: a UTF-8 sequence counts one and is never cut apart;
// a byte of no sequence counts one of its own.
TEST(TextOps, CutAt255Characters)
{
    std::string umlauts;
    for (int i = 0; i < 300; ++i) {
        umlauts += "\xC3\xBC"; // ü
    }
    Text t = T(umlauts.c_str());
    EXPECT_EQ(S(t), umlauts.substr(0, 510));
    EXPECT_EQ(TextChars(t.s, t.len), 255u);
    Text mixed = T(std::string(254, 'a').c_str());
    TextAppend(mixed, "\xF0\x9F\x98\x80z"); // one character of 4 bytes, then one more
    EXPECT_EQ(S(mixed), std::string(254, 'a') + "\xF0\x9F\x98\x80");
    struct Case {
        std::string text;
        u32 chars;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"Gr\xC3\xB6\xC3\x9F"
         "e",
         5},
        {"\xE2\x82\xAC", 1}, // a 3-byte sequence
        {"\x80\x80", 2},     // continuation bytes of no sequence
        {"\xC3", 1},         // a sequence cut short
        {"\xC3\xC3\xBC", 2}, // a lead byte where a continuation belongs
        {"\xFF\xFE", 2},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TextChars(c.text.data(), static_cast<u32>(c.text.size())), c.chars) << c.text;
    }
}

TEST(TextOps, NumberForms)
{
    char d[10];
    Hex8(0x2A, d);
    EXPECT_EQ(std::string(d, 8), "0000002A");
    Hex8(0xDEADBEEF, d);
    EXPECT_EQ(std::string(d, 8), "DEADBEEF");
    Hex2(0x1AB, d);
    EXPECT_EQ(std::string(d, 2), "AB");
    EXPECT_EQ(std::string(d, Decimal(0, d)), "0");
    EXPECT_EQ(std::string(d, Decimal(1024, d)), "1024");
    EXPECT_EQ(std::string(d, Decimal(4294967295u, d)), "4294967295");
}

// Hex8 against the C library's form: every digit value in every place, and
// random words.
TEST(TextOps, Hex8OfEveryDigitInEveryPlace)
{
    std::vector<u32> values = {0, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x0A0A0A0Au, 0x99999999u};
    for (u32 place = 0; place < 8; ++place) {
        for (u32 digit = 0; digit < 16; ++digit) {
            values.push_back(digit << (4 * place));
            values.push_back(~(digit << (4 * place)));
        }
    }
    std::mt19937 rng(8);
    for (int i = 0; i < 10000; ++i) {
        values.push_back(static_cast<u32>(rng()));
    }
    for (const u32 v : values) {
        char want[9];
        snprintf(want, sizeof want, "%08X", v);
        char got[8];
        Hex8(v, got);
        EXPECT_EQ(std::string(got, 8), want);
    }
}

TEST(CommandLine, Splitting)
{
    struct Case {
        const char *line, *program, *arg;
        std::vector<std::string> further;
    };
    const Case cases[] = {
        {"blockpack", "blockpack", "", {}},
        {"blockpack app.hex", "blockpack", "app.hex", {}},
        {"  blockpack \t app.hex  second.hex", "blockpack", "app.hex", {"second.hex"}},
        {"blockpack \"my dir\\app file.hex\" other",
         "blockpack",
         "my dir\\app file.hex",
         {"other"}},
        {"\"C:\\Program Files\\bp\\blockpack.exe\" x",
         "C:\\Program Files\\bp\\blockpack.exe",
         "x",
         {}},
        // An empty quoted argument is not counted.
        {"blockpack \"\" app.hex", "blockpack", "app.hex", {}},
        {"blockpack \"\"", "blockpack", "", {}},
        {"blockpack app.hex \"\"", "blockpack", "app.hex", {}},
        {"blockpack a \"\" b \"c d\" \"\"", "blockpack", "a", {"b", "c d"}},
        // Two double quotes inside a group stand for one.
        {"blockpack \"a\"\"b\"", "blockpack", "a\"b", {}},
        {"blockpack a\"b c\"d", "blockpack", "ab cd", {}},
        // An unclosed group runs to the end of the line.
        {"blockpack \"a b", "blockpack", "a b", {}},
        {"", "", "", {}},
    };
    for (const Case &c : cases) {
        std::string line = c.line;
        const plat::CommandLine cmd = SplitCommandLine(line.data());
        EXPECT_EQ(std::string(cmd.program), c.program) << c.line;
        EXPECT_EQ(std::string(cmd.firstArg), c.arg) << c.line;
        EXPECT_EQ(std::vector<std::string>(cmd.further, cmd.further + cmd.furtherCount), c.further)
            << c.line;
    }
}

TEST(CommandLine, ItemsAreKeptWhole)
{
    std::string line = "blockpack \"" + std::string(400, 'x') + "\" next";
    char *cursor = line.data();
    char *item = nullptr;
    ASSERT_TRUE(NextCommandItem(cursor, item));
    EXPECT_EQ(std::string(item), "blockpack");
    ASSERT_TRUE(NextCommandItem(cursor, item));
    EXPECT_EQ(std::string(item), std::string(400, 'x'));
    ASSERT_TRUE(NextCommandItem(cursor, item));
    EXPECT_EQ(std::string(item), "next");
    EXPECT_FALSE(NextCommandItem(cursor, item));
}

} // namespace
