// Runs the built converter in a workspace and checks its console text, exit
// code and output files as whole files.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include "files.h"
#include "hex.h"
#include "process.h"
#include "qln_version.h"
#include "transfer_codec.h"
#include "workspace.h"

namespace fs = std::filesystem;

namespace
{

// Type 0 at 0x20000000 with AA BB, type 1 at 0x08000000 with 01 02 03, no application data.
const std::string RamHex = ":020000042000DA\r\n:02000000AABB99\r\n:00000001FF\r\n";
const std::string StubHex = ":020000040800F2\r\n:03000000010203F7\r\n:00000001FF\r\n";
const std::string EmptyHex = ":00000001FF\r\n";

const std::string RamFileLines =
    "File Path: ..\\..\\QuillonMemoryStatic\\\r\n"
    "File Name: STM_QuillonMemoryStatic.hex\r\n"
    "File Full: ..\\..\\QuillonMemoryStatic\\STM_QuillonMemoryStatic\r\n";
const std::string StubFileLines =
    "File Path: ..\\..\\QuillonMemoryFlash\\\r\n"
    "File Name: STM_QuillonMemoryFlash.hex\r\n"
    "File Full: ..\\..\\QuillonMemoryFlash\\STM_QuillonMemoryFlash\r\n";
// RamHex's type-0 block is two bytes, no vector pair.
const std::string TooShortWarning = "Warning: the RAM flasher block 0000 is shorter than its "
                                    "8-byte vector pair: the boot stub will not start it.\r\n";
// None of the examples' inputs puts an application block in the image.
const std::string NoAppWarning =
    "Warning: no application block: the RAM flasher has nothing to install.\r\n";
const std::string AppFileLines = "File Path: ..\\..\\..\\STM_TESSARO\\\r\n"
                                 "File Name: STM_TESSARO.hex\r\n"
                                 "File Full: ..\\..\\..\\STM_TESSARO\\STM_TESSARO\r\n";

// blktyp of a block record file.
int GetBlockType(const std::string &record)
{
    return static_cast<unsigned char>(record.at(12)) | static_cast<unsigned char>(record.at(13))
                                                           << 8;
}

std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b) {
        s.push_back(static_cast<char>(v));
    }
    return s;
}

class Blockpack : public ::testing::Test
{
  protected:
    Workspace ws;
};

TEST_F(Blockpack, TwoBlockExample)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "HEX Converter ...\r\n" + RamFileLines +
                         "PA:20000000\r\n"
                         "AD:2000000002AABB\r\n" +
                         StubFileLines +
                         "PA:08000000\r\n"
                         "AD:0800000003010203\r\n" +
                         AppFileLines +
                         "BLK:20000000,2\r\n"
                         "BLK:08000000,3\r\n" +
                         TooShortWarning + NoAppWarning + "Well Done ...");

    const std::string all =
        Bytes({0x1A, 0xFC, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x02, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x08, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02,
               0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x2D, 0x00, 0x00, 0x00, 0x1D, 0x00, 0x00, 0x00});
    EXPECT_EQ(ReadFile(ws.InCwd("ALL.BLK")), all);
    EXPECT_EQ(ReadFile(ws.InCwd("0000.BLK")), all.substr(2, 20));
    EXPECT_EQ(ReadFile(ws.InCwd("0001.BLK")), all.substr(22, 21));
    EXPECT_EQ(ReadFile(ws.InCwd("0000.INF")),
              "File Name: ..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex\r\n"
              " BLK ADDR: 20000000\r\n"
              "     SIZE: 00000002\r\n"
              "     TYPE: 0\r\n"
              " DATA: AA BB");
    EXPECT_EQ(ReadFile(ws.InCwd("0000.INF")).size(), 117u);
    EXPECT_EQ(ReadFile(ws.InCwd("0001.INC")), "0x01,0x02,0x03");
    const std::string inc = ReadFile(ws.InCwd("ALL.INC"));
    EXPECT_EQ(inc.substr(0, 10), "0x1A,0xFC,");
    EXPECT_EQ(DecodeIncludeFile(inc), all);
    EXPECT_EQ(DecodeTransferFile(ReadFile(ws.InCwd("ALL.TXT"))), all);
    // The RAM flasher's include file lies next to its HEX file.
    EXPECT_EQ(ReadFile(ws.root + "/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc"),
              "0xAA,0xBB");
    EXPECT_FALSE(Exists(ws.InCwd("0002.INF")));
}

TEST_F(Blockpack, TwoRunsGiveIdenticalFiles)
{
    ws.SetInputs(":020000042000DA\r\n" + HexRecordLine(0x100, std::string(40, 'x')) + EmptyHex,
                 StubHex, HexRecordLine(0x40, "app") + EmptyHex);
    const RunResult first = ws.Run();
    ASSERT_EQ(first.exitCode, 0);
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto &e : fs::directory_iterator(ws.cwd)) {
        files.emplace_back(e.path().filename(), ReadFile(e.path()));
    }
    EXPECT_EQ(files.size(), 12u); // 3 blocks x 3 files + ALL.*
    const RunResult second = ws.Run();
    EXPECT_EQ(second.out, first.out);
    for (const auto &[name, content] : files) {
        EXPECT_EQ(ReadFile(ws.InCwd(name)), content) << name;
    }
}

TEST_F(Blockpack, NoBlockAtAllRemovesStaleFiles)
{
    ws.SetInputs(EmptyHex, EmptyHex, "");
    for (const char *stale :
         {"0000.BLK", "0000.INC", "0000.INF", "0005.INC", "00FE.INF", "00FF.BLK"}) {
        WriteFile(ws.InCwd(stale), "stale");
    }
    // Neither a folder of that name nor a read-only file opens for reading and writing.
    fs::create_directory(ws.InCwd("0007.BLK"));
    WriteFile(ws.InCwd("0003.INF"), "read-only");
    chmod(ws.InCwd("0003.INF").c_str(), 0444);

    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "HEX Converter ...\r\n" + RamFileLines +
                         "No block in the RAM flasher file: no include file written.\r\n" +
                         StubFileLines + AppFileLines +
                         "Warning: no block of type 0: the boot stub has no RAM flasher to "
                         "start.\r\n" +
                         NoAppWarning + "Well Done ...");
    const std::string empty = Bytes({0xCE, 0x43, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(ReadFile(ws.InCwd("ALL.BLK")), empty);
    EXPECT_EQ(ReadFile(ws.InCwd("ALL.INC")), "0xCE,0x43,0xFF,0xFF,0xFF,0xFF");
    EXPECT_EQ(DecodeTransferFile(ReadFile(ws.InCwd("ALL.TXT"))), empty);
    for (const char *gone :
         {"0000.BLK", "0000.INC", "0000.INF", "0005.INC", "00FE.INF", "00FF.BLK"}) {
        EXPECT_FALSE(Exists(ws.InCwd(gone))) << gone;
    }
    EXPECT_TRUE(fs::is_directory(ws.InCwd("0007.BLK")));
    EXPECT_EQ(ReadFile(ws.InCwd("0003.INF")), "read-only");
    EXPECT_FALSE(Exists(ws.root + "/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc"));
}

// Stale per-block files are found by their names without regard to case,
// as the Windows file system finds them; other names stay.
TEST_F(Blockpack, StaleFilesMatchWithoutRegardToCase)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    const char *stale[] = {"0005.blk", "00fe.Inf", "00Fa.INC", "00FF.BLK"};
    const char *kept[] = {"0100.BLK", "00FG.INF", "0005.BLKX", "x0005.BLK",
                          "0005.TXT", "0005.BL",  "1005.INC",  "0005.INC.old"};
    for (const char *name : stale) {
        WriteFile(ws.InCwd(name), "stale");
    }
    for (const char *name : kept) {
        WriteFile(ws.InCwd(name), "not a block file");
    }
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    for (const char *name : stale) {
        EXPECT_FALSE(Exists(ws.InCwd(name))) << name;
    }
    for (const char *name : kept) {
        EXPECT_EQ(ReadFile(ws.InCwd(name)), "not a block file") << name;
    }
    // Slot 1's files are this run's own, whatever an earlier run left.
    EXPECT_EQ(ReadFile(ws.InCwd("0001.BLK")).size(), 21u);
}

TEST_F(Blockpack, MissingInputStopsWithRunError)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    fs::remove(ws.BootStubHex());
    WriteFile(ws.InCwd("ALL.BLK"), "earlier run");
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, "HEX Converter ...\r\n" + RamFileLines +
                         "PA:20000000\r\n"
                         "AD:2000000002AABB\r\n" +
                         StubFileLines + "\r\nRunError #2 at 00001001\r\n");
    EXPECT_EQ(ReadFile(ws.InCwd("ALL.BLK")), "earlier run");
    // Written before the failing load.
    EXPECT_TRUE(Exists(ws.root + "/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc"));
}

TEST_F(Blockpack, MissingFolderOfInputIsPathNotFound)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    const RunResult r = ws.Run({"nowhere\\app.hex"});
    EXPECT_EQ(r.exitCode, 4);
    const std::string tail = "File Full: nowhere\\app\r\n\r\nRunError #3 at 00001001\r\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST_F(Blockpack, ApplicationArgument)
{
    fs::create_directories(ws.cwd + "/my app");
    // Another extension is replaced by .HEX, matched here against a lower-case .hex.
    WriteFile(ws.cwd + "/my app/app file.hex",
              HexLinearBase(0x0800) + HexRecordLine(0x4000, "\x11\x22"));
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    const RunResult r = ws.Run({"", "my app\\app file.ihx", "ignored.hex"});
    EXPECT_EQ(r.exitCode, 0);
    // A further argument is named once, in its warning, and read nowhere.
    const std::string warning =
        "HEX Converter ...\r\nWarning: the argument ignored.hex is ignored: only the first "
        "argument is used.\r\n" +
        RamFileLines;
    EXPECT_EQ(r.out.rfind(warning, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("File Path: my app\\\r\n"
                         "File Name: app file.ihx\r\n"
                         "File Full: my app\\app file\r\n"
                         "PA:08000000\r\n"
                         "AD:08004000021122\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("BLK:08004000,2\r\n"), std::string::npos);
    EXPECT_EQ(r.out.find("ignored", warning.size()), std::string::npos);
    EXPECT_EQ(ReadFile(ws.InCwd("0002.INF")).substr(0, 36),
              "File Name: my app\\app file.ihx\r\n BLK");
}

// Only the first argument is used; each further one gets a warning line
// naming it, right after the banner. Empty arguments do not count.
TEST_F(Blockpack, FurtherArgumentsEachGetAWarning)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    const RunResult r =
        ws.Run({"", "..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex", "two words", "", "third.hex"});
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out.rfind("HEX Converter ...\r\n"
                          "Warning: the argument two words is ignored: only the first argument "
                          "is used.\r\n"
                          "Warning: the argument third.hex is ignored: only the first argument "
                          "is used.\r\n" +
                              RamFileLines,
                          0),
              0u)
        << r.out;
    EXPECT_TRUE(EndsWith(r.out, "Well Done ..."));
}

TEST_F(Blockpack, LenientInputLoadsTheSameBlocks)
{
    // LF line ends, blanks around records, lower-case digits, a comment, a
    // blank line, a DOS end-of-file character, a 255-byte record, and lines
    // after the end-of-file record that are never read.
    std::string big(255, '\0');
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>(i);
    }
    std::string lower = HexRecordLine(0x00FF, big);
    for (char &c : lower) {
        c = static_cast<char>(tolower(c));
    }
    const std::string ram = "; RAM flasher\n\n  " + HexLinearBase(0x2000).substr(0, 15) + " \t\n" +
                            HexRecordLine(0, "\xAA\xBB").substr(0, 15) + "\r" +
                            lower.substr(0, 521) + "\n:00000001FF\n:02000000CCDD55\n";
    ws.SetInputs(ram, StubHex, "\x1A");
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("BLK:20000000,2\r\nBLK:200000FF,255\r\nBLK:08000000,3\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("AD:200000FFFF000102030405060708090a0b0c"), std::string::npos)
        << "data shown as written";
    const std::string blk = ReadFile(ws.InCwd("0001.BLK"));
    EXPECT_EQ(blk.substr(18), big);
}

TEST_F(Blockpack, MalformedRecordStopsBeforeAnyOutput)
{
    struct Case {
        std::string line;
        std::string fault;
    };
    const Case cases[] = {
        {":0300000001020307", "checksum 07 does not match, expected F7"},
        {":0000000", "record shorter than 11 characters"},
        {":030000000102030", "odd number of characters after ':'"},
        {":030000000102O3F7", "character in column 14 is not a hexadecimal digit"},
        {":04000000010203F6", "byte count does not match the line length"},
        {":10000000000102030405060708090A0B0C0D0E0F00", "checksum 00 does not match, expected 78"},
        {":10000000000102030405g60708090A0B0C0D0E0F78",
         "character in column 22 is not a hexadecimal digit"},
    };
    // The line number counts a CR LF as one line end, as LF or CR alone. A
    // record with room behind it in the piece is read in one pass, else
    // field by field: both find the same fault.
    const std::string room(80, ';');
    for (const std::string end : {"\n", "\r\n", "\r"}) {
        for (const Case &c : cases) {
            for (const std::string &behind : {std::string(), end + room}) {
                SCOPED_TRACE(c.line +
                             (end.size() == 2 ? " CR LF"
                              : end == "\r"   ? " CR"
                                              : " LF") +
                             (behind.empty() ? "" : ", room behind"));
                ws.SetInputs(RamHex,
                             "; boot stub" + end + ":020000040800F2" + end + c.line + end +
                                 ":00000001FF" + behind + end,
                             EmptyHex);
                WriteFile(ws.InCwd("0000.BLK"), "earlier run");
                const RunResult r = ws.Run();
                EXPECT_EQ(r.exitCode, 4);
                const std::string tail =
                    "PA:08000000\r\n\r\nStop: bad HEX record in "
                    "..\\..\\QuillonMemoryFlash\\STM_QuillonMemoryFlash.hex line 3: " +
                    c.fault + "\r\n";
                ASSERT_GE(r.out.size(), tail.size());
                EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
                EXPECT_EQ(ReadFile(ws.InCwd("0000.BLK")), "earlier run");
                EXPECT_FALSE(Exists(ws.InCwd("ALL.BLK")));
            }
        }
    }
}

// The line limit is counted on the record, not on the blanks around it:
// any record, however many blanks follow it, loads; more than blanks after
// the record's room is refused.
TEST_F(Blockpack, BlanksAroundARecordDoNotCountAgainstTheLineLimit)
{
    struct Case {
        const char *what;
        std::string tail;  // after the record, before its line end
        std::string fault; // empty: the record loads
    };
    const Case cases[] = {
        {"600 blanks", std::string(600, ' '), ""},
        {"2000 blanks and tabs", std::string(1000, ' ') + std::string(1000, '\t'), ""},
        {"blanks, then more", std::string(600, ' ') + "x", "line longer than any record"},
    };
    for (const size_t bytes : {1u, 255u}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + " after " + std::to_string(bytes) + " data bytes");
            const std::string record = HexRecordLine(0, std::string(bytes, '\x5A'));
            ws.SetInputs(RamHex, StubHex,
                         HexLinearBase(0x0801) + "   " + record.substr(0, record.size() - 2) +
                             c.tail + "\r\n" + EmptyHex);
            const RunResult r = ws.Run();
            if (c.fault.empty()) {
                EXPECT_EQ(r.exitCode, 0) << r.out;
                EXPECT_NE(r.out.find("BLK:08010000," + std::to_string(bytes) + "\r\n"),
                          std::string::npos)
                    << r.out;
                continue;
            }
            EXPECT_EQ(r.exitCode, 4) << r.out;
            EXPECT_TRUE(EndsWith(r.out, "\r\nStop: bad HEX record in "
                                        "..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex line 2: " +
                                            c.fault + "\r\n"))
                << r.out;
        }
    }
}

// The address base is kept from file to file: data that come before a
// file's own extended address record land at the base the file before left.
TEST_F(Blockpack, AddressBaseCarriesIntoTheNextFile)
{
    ws.SetInputs(RamHex, HexRecordLine(0x0100, "\x01\x02") + StubHex, EmptyHex);
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find(StubFileLines + "AD:2000010002"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("BLK:20000000,2\r\nBLK:20000100,2\r\nBLK:08000000,3\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(GetBlockType(ReadFile(ws.InCwd("0001.BLK"))), 1);
}

TEST_F(Blockpack, RamFlasherWithTwoBlocksIncludesTheSecond)
{
    ws.SetInputs(":020000042000DA\r\n:02000000AABB99\r\n" + HexRecordLine(0x10, "\x01\x02\x03") +
                     ":00000001FF\r\n",
                 StubHex, EmptyHex);
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(ws.root + "/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc"),
              "0x01,0x02,0x03");
    EXPECT_NE(r.out.find("BLK:20000000,2\r\nBLK:20000010,3\r\nBLK:08000000,3\r\n"),
              std::string::npos);
}

// Standard error of this process, and of the programs it starts, into a
// file while it lives.
class ErrorsCaught
{
  public:
    ErrorsCaught() : fd_(open(dir_.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600))
    {
        saved_ = dup(2);
        dup2(fd_, 2);
    }
    ~ErrorsCaught()
    {
        Restore();
    }
    // Standard error back; what was caught.
    std::string Take()
    {
        Restore();
        return ReadFile(dir_.File("stderr"));
    }

  private:
    void Restore()
    {
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
            close(fd_);
            saved_ = -1;
        }
    }
    TempDir dir_;
    int fd_;
    int saved_;
};

// A run with its standard error caught as well.
struct RunAndErrors {
    RunResult run;
    std::string errors;
};

RunAndErrors RunCatchingErrors(const Workspace &ws, const std::vector<std::string> &args,
                               const std::string &argv0)
{
    ErrorsCaught caught;
    const RunResult r = ws.Run(args, argv0);
    return {r, caught.Take()};
}

// A run error report keeps its form on standard output; standard error
// says the same in words: what was done to which file, and why.
TEST_F(Blockpack, RunErrorInWordsOnStandardError)
{
    struct Case {
        const char *what;
        std::function<void(const Workspace &)> prepare;
        std::vector<std::string> args;
        std::string argv0;
        std::string report; // on standard output
        std::string words;  // on standard error
    };
    const Case cases[] = {
        {"missing input",
         [](const Workspace &w) { fs::remove(w.BootStubHex()); },
         {},
         "blockpack",
         "RunError #2 at 00001001",
         "blockpack: opening ..\\..\\QuillonMemoryFlash\\STM_QuillonMemoryFlash.HEX failed: the "
         "file does not exist (error 2)."},
        {"missing folder of the input",
         [](const Workspace &) {},
         {"nowhere\\app.hex"},
         "blockpack",
         "RunError #3 at 00001001",
         "blockpack: opening nowhere\\app.HEX failed: the folder does not exist (error 3)."},
        {"missing output folder",
         [](const Workspace &) {},
         {},
         "nowhere\\blockpack",
         "RunError #3 at 00003001",
         "blockpack: creating nowhere\\0000.INF failed: the folder does not exist (error 3)."},
        {"a folder in place of the image",
         [](const Workspace &w) { fs::create_directory(w.InCwd("ALL.BLK")); },
         {},
         "blockpack",
         "RunError #5 at 00004001",
         "blockpack: creating ALL.BLK failed: access is denied (error 5)."},
        {"a read-only record file",
         [](const Workspace &w) {
             WriteFile(w.InCwd("0001.BLK"), "read-only");
             chmod(w.InCwd("0001.BLK").c_str(), 0444);
         },
         {},
         "..\\out\\blockpack",
         "RunError #5 at 00003201",
         "blockpack: creating ..\\out\\0001.BLK failed: access is denied (error 5)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.SetInputs(RamHex, StubHex, EmptyHex);
        c.prepare(w);
        const RunAndErrors r = RunCatchingErrors(w, c.args, c.argv0);
        EXPECT_EQ(r.run.exitCode, 4) << r.run.out;
        EXPECT_TRUE(EndsWith(r.run.out, "\r\n" + c.report + "\r\n")) << r.run.out;
        EXPECT_EQ(r.errors, c.words + "\r\n");
    }
}

TEST_F(Blockpack, OutputFolderIsTheFolderOfTheProgramPath)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    fs::create_directories(ws.root + "/proj/tools/bin");
    const RunResult r = ws.Run({}, "..\\bin\\blockpack");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(ws.root + "/proj/tools/bin/ALL.BLK").size(), 55u);
    EXPECT_TRUE(Exists(ws.root + "/proj/tools/bin/0001.INF"));
    EXPECT_FALSE(Exists(ws.InCwd("ALL.BLK")));
    EXPECT_FALSE(Exists(ws.InCwd("0000.INF")));
}

TEST_F(Blockpack, OutputFolderMissingStopsAtTheFirstCreate)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    RunResult r = ws.Run({}, "nowhere\\blockpack");
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out.substr(r.out.size() - 43), "BLK:20000000,2\r\n\r\nRunError #3 at 00003001\r\n");
    // Without blocks the first create is ALL.BLK.
    ws.SetInputs(EmptyHex, EmptyHex, EmptyHex);
    r = ws.Run({}, "nowhere\\blockpack");
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out.substr(r.out.size() - 27), "\r\nRunError #3 at 00004001\r\n");
}

TEST_F(Blockpack, UnwritableImageStopsAfterTheBlockFiles)
{
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    fs::create_directory(ws.InCwd("ALL.BLK"));
    WriteFile(ws.InCwd("ALL.TXT"), "earlier run");
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 4);
    const std::string tail =
        "BLK:08000000,3\r\n" + TooShortWarning + NoAppWarning + "\r\nRunError #5 at 00004001\r\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(ReadFile(ws.InCwd("0001.BLK")).size(), 21u);
    EXPECT_EQ(ReadFile(ws.InCwd("ALL.TXT")), "earlier run");
}

// A read-only file is never replaced, whoever runs the converter (root
// too): access denied at its create, the file as it was. A stale one stays.
TEST_F(Blockpack, ReadOnlyFilesAreNeitherReplacedNorRemoved)
{
    struct Case {
        const char *file;
        std::string error;
    };
    const Case cases[] = {
        {"ALL.BLK", "RunError #5 at 00004001"},
        {"0001.INF", "RunError #5 at 00003001"},
        {"0000.BLK", "RunError #5 at 00003201"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Workspace w;
        w.SetInputs(RamHex, StubHex, EmptyHex);
        WriteFile(w.InCwd(c.file), "read-only");
        chmod(w.InCwd(c.file).c_str(), 0444);
        WriteFile(w.InCwd("0009.INC"), "read-only and stale");
        chmod(w.InCwd("0009.INC").c_str(), 0444);
        const RunResult r = w.Run();
        EXPECT_EQ(r.exitCode, 4) << r.out;
        EXPECT_TRUE(EndsWith(r.out, "\r\n" + c.error + "\r\n")) << r.out;
        EXPECT_EQ(ReadFile(w.InCwd(c.file)), "read-only");
        EXPECT_EQ(ReadFile(w.InCwd("0009.INC")), "read-only and stale");
    }
}

TEST_F(Blockpack, TooManyBlocksStops)
{
    std::string app = HexLinearBase(0x0800);
    for (unsigned i = 0; i < 256; ++i) {
        app += HexRecordLine(2 * i, "\x5A");
    }
    ws.SetInputs(EmptyHex, EmptyHex, app);
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 4);
    const std::string tail = "\r\nStop: the input holds more than 255 blocks.\r\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_FALSE(Exists(ws.InCwd("ALL.BLK")));
}

TEST_F(Blockpack, DataThatLeaveNoRoomForTheImageStopBeforeAnyFile)
{
    // 0x80000 bytes load, but data and image need twice that.
    std::string app;
    const std::string chunk(255, '\x33');
    uint32_t address = 0x08000000;
    uint32_t base = 0;
    for (uint32_t left = 0x80000; left > 0;) {
        const uint32_t n = left < 255 ? left : 255;
        if (app.empty() || address >> 16 != base) {
            base = address >> 16;
            app += HexLinearBase(base);
        }
        app += HexRecordLine(address & 0xFFFF, chunk.substr(0, n));
        address += n;
        left -= n;
    }
    ws.SetInputs(EmptyHex, EmptyHex, app);
    WriteFile(ws.InCwd("0000.INF"), "earlier run");
    const RunResult r = ws.Run();
    EXPECT_EQ(r.exitCode, 4);
    const std::string tail = "\r\nStop: the loaded data and the block image do not fit the 1 MiB "
                             "memory image; no block or ALL file written.\r\n";
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(ReadFile(ws.InCwd("0000.INF")), "earlier run");
}

TEST_F(Blockpack, TransferFileCarriesTheImageAtEverySize)
{
    // One block of n bytes gives an image of 28 + n bytes: cross the 3-byte
    // group and 32-byte run boundaries.
    for (unsigned n : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 35u, 36u, 37u, 38u, 39u}) {
        ws.SetInputs(EmptyHex, EmptyHex, HexRecordLine(0, std::string(n, '\xC3')));
        const RunResult r = ws.Run();
        ASSERT_EQ(r.exitCode, 0);
        const std::string all = ReadFile(ws.InCwd("ALL.BLK"));
        EXPECT_EQ(all.size(), 28u + n);
        EXPECT_EQ(DecodeTransferFile(ReadFile(ws.InCwd("ALL.TXT"))), all) << n << " data bytes";
        EXPECT_EQ(DecodeIncludeFile(ReadFile(ws.InCwd("ALL.INC"))), all) << n << " data bytes";
    }
}

} // namespace

// Native only: a terminal and a signal.
namespace
{

// The converter on a pseudo-terminal; NO_COLOR set to noColour ("" counts as unset).
RunResult RunOnTerminal(const Workspace &ws, const char *noColour)
{
    StartOptions o;
    o.terminal = true;
    o.env = {std::string("NO_COLOR=") + noColour};
    Started s = StartProgram(BlockpackProgram(), {"blockpack"}, ws.cwd, o);
    return FinishProgram(s);
}

std::string WithoutEscapes(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\x1b') {
            i = s.find('m', i);
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

TEST_F(Blockpack, ColoursOnATerminal)
{
    if (!RunsNatively()) {
        GTEST_SKIP() << "terminal colours are checked for the native build";
    }
    ws.SetInputs(RamHex, StubHex.substr(0, 36) + ":0400000508000131BD\r\n" + EmptyHex, EmptyHex);
    const RunResult piped = ws.Run();
    const RunResult tty = RunOnTerminal(ws, "");
    EXPECT_EQ(tty.exitCode, 0);
    // The banner in the start colour; each piece in its colour; the start colour back at the end.
    EXPECT_EQ(tty.out.rfind("HEX Converter ...\r\n\x1b[37mFile Path: \x1b[93m..\\..\\Quillon", 0),
              0u);
    for (const char *piece : {
             "\x1b[97mAD:\x1b[93m20000000\x1b[33m02\x1b[37mAABB\r\n",
             "\x1b[96mPA:\x1b[93m08000000\r\n\x1b[37m",
             "\x1b[92mEX:\x1b[93m08000131\r\n\x1b[37m",
             "\x1b[37mBLK:\x1b[93m20000000\x1b[37m,\x1b[93m2\r\n",
         }) {
        EXPECT_NE(tty.out.find(piece), std::string::npos) << piece;
    }
    const std::string end = "\x1b[37mWell Done ...\x1b[39m";
    EXPECT_EQ(tty.out.substr(tty.out.size() - end.size()), end);
    EXPECT_EQ(WithoutEscapes(tty.out), piped.out);
    EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);

    const RunResult plain = RunOnTerminal(ws, "1");
    EXPECT_EQ(plain.out, piped.out) << "NO_COLOR: no escape codes at all";
}

// An application of `records` data records of 16 bytes: a trace far longer than a pipe holds.
std::string LongApplication(unsigned records)
{
    std::string app;
    for (unsigned i = 0; i < records; ++i) {
        if (i % 4096 == 0) {
            app += HexLinearBase(0x0801 + i / 4096);
        }
        app += HexRecordLine((i % 4096) * 16, std::string(16, static_cast<char>(i)));
    }
    return app + EmptyHex;
}

// Ctrl-C while the converter waits to write its trace into a full pipe.
TEST_F(Blockpack, CtrlCEndsTheRunAtOnce)
{
    if (!RunsNatively()) {
        GTEST_SKIP() << "signals are checked for the native build";
    }
    ws.SetInputs(RamHex, StubHex, LongApplication(8000));
    Started s = StartProgram(BlockpackProgram(), {"blockpack"}, ws.cwd);
    // The converter waits once the pipe is full: nothing read here yet.
    const bool full = WaitForFullPipe(s.out);
    kill(s.pid, SIGINT);
    const RunResult r = FinishProgram(s);
    ASSERT_TRUE(full);
    EXPECT_EQ(r.exitCode, 130);
    const std::string &out = r.out;
    EXPECT_GT(out.size(), 32768u);
    EXPECT_EQ(out.substr(out.size() - 4), "^C\r\n");
    EXPECT_EQ(out.rfind("HEX Converter ...\r\n", 0), 0u);
    EXPECT_EQ(out.find("Well Done"), std::string::npos);
    EXPECT_FALSE(Exists(ws.InCwd("ALL.BLK")));
}

} // namespace

// ---- pieces of the input ----
namespace
{

// The reader takes its input in pieces: a record, or a CR LF, split between
// two pieces reads as any other. Comment lines of every length shift the
// records across the piece boundaries; the run is the same.
TEST_F(Blockpack, RecordsAcrossTheReadersPieces)
{
    std::string records = HexLinearBase(0x0801);
    for (unsigned i = 0; i < 1600; ++i) {
        records += HexRecordLine(16 * i, std::string(16, static_cast<char>(i)));
    }
    records += EmptyHex;
    ws.SetInputs(RamHex, StubHex, records);
    const RunResult base = ws.Run();
    ASSERT_EQ(base.exitCode, 0) << base.out;
    const std::string image = ReadFile(ws.InCwd("ALL.BLK"));
    // A record line with its CR LF is 45 characters; "; " and k more make
    // each shift, through the comment line's own CR LF.
    for (unsigned k = 0; k < 45; ++k) {
        SCOPED_TRACE(std::to_string(k) + " characters of comment");
        ws.SetInputs(RamHex, StubHex, "; " + std::string(k, 'x') + "\r\n" + records);
        const RunResult r = ws.Run();
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out == base.out);
        EXPECT_TRUE(ReadFile(ws.InCwd("ALL.BLK")) == image);
    }
}

} // namespace

// ---- runs at once ----
namespace
{

// The converter of the workspace started as Workspace::Run starts it, its
// standard output left for the caller to read.
Started StartInWorkspace(const Workspace &ws)
{
    if (RunsNatively()) {
        return StartProgram(BlockpackProgram(), {"blockpack"}, ws.cwd);
    }
    const std::string launcher = getenv("QLN_BLOCKPACK_LAUNCHER");
    return StartProgram(launcher, {launcher, BlockpackProgram(), "blockpack"}, ws.cwd);
}

// Two runs into one output folder at once: the second stops before it
// touches a file, the first writes its files whole.
TEST_F(Blockpack, SecondRunIntoAFolderInUseStops)
{
    ws.SetInputs(RamHex, StubHex, LongApplication(8000));
    Started first = StartInWorkspace(ws);
    // The first run waits to write its trace into a full pipe, its lock held.
    ASSERT_TRUE(WaitForFullPipe(first.out));
    const auto before = Tree(ws.root);
    const RunResult second = ws.Run();
    EXPECT_EQ(second.exitCode, 4) << second.out;
    EXPECT_EQ(second.out, "HEX Converter ...\r\n\r\nStop: another run of blockpack is writing "
                          "into the output folder .\\; this run writes nothing.\r\n");
    EXPECT_TRUE(Tree(ws.root) == before) << "the second run touched a file";
    const RunResult r = FinishProgram(first);
    EXPECT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    // Whole: the very files a run of its own writes.
    const auto written = Tree(ws.root);
    const RunResult alone = ws.Run();
    EXPECT_EQ(alone.exitCode, 0);
    EXPECT_EQ(alone.out, r.out);
    EXPECT_TRUE(Tree(ws.root) == written);
    EXPECT_EQ(written.count("proj/tools/out/ALL.TXT"), 1u);
    // Once the first has ended, the folder is free again: through another
    // name of it too.
    fs::create_directories(ws.root + "/proj/tools/bin");
    EXPECT_EQ(ws.Run({}, "..\\out\\blockpack").exitCode, 0);
}

// Ctrl-C: the text formatted up to then comes out whole, and "^C" after it.
TEST_F(Blockpack, CtrlCWritesTheTextSoFarFirst)
{
    if (!RunsNatively()) {
        GTEST_SKIP() << "signals are checked for the native build";
    }
    ws.SetInputs(RamHex, StubHex, LongApplication(8000));
    const RunResult whole = ws.Run();
    ASSERT_EQ(whole.exitCode, 0);
    fs::remove(ws.InCwd("ALL.BLK"));
    Started s = StartProgram(BlockpackProgram(), {"blockpack"}, ws.cwd);
    const bool full = WaitForFullPipe(s.out);
    kill(s.pid, SIGINT);
    const RunResult r = FinishProgram(s);
    ASSERT_TRUE(full);
    EXPECT_EQ(r.exitCode, 130);
    ASSERT_GT(r.out.size(), 4u);
    const std::string before = r.out.substr(0, r.out.size() - 4);
    EXPECT_EQ(r.out.substr(before.size()), "^C\r\n");
    EXPECT_TRUE(EndsWith(before, "\r\n")) << "a whole line before \"^C\"";
    EXPECT_TRUE(whole.out.compare(0, before.size(), before) == 0)
        << "the run's own text up to there";
    EXPECT_FALSE(Exists(ws.InCwd("ALL.BLK")));
}

} // namespace

namespace
{

TEST_F(Blockpack, FailedConsoleWriteEndsWithExitCode4)
{
    if (!RunsNatively()) {
        GTEST_SKIP() << "checked for the native build";
    }
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    StartOptions o;
    o.stdoutPath = "/dev/full";
    ErrorsCaught caught;
    Started s = StartProgram(BlockpackProgram(), {"blockpack"}, ws.cwd, o);
    EXPECT_EQ(FinishProgram(s).exitCode, 4);
    // The report cannot reach standard output; standard error has it in words.
    EXPECT_EQ(caught.Take(), "blockpack: writing to standard output failed: fewer bytes were "
                             "written than asked (error 305).\r\n");
}

} // namespace

// ---- options ----
namespace
{

// Exactly --version or --help is an option: its text, exit code 0, no file
// read or written. Anything else is the application's path as ever.
TEST_F(Blockpack, VersionAndHelpTouchNoFile)
{
    // No inputs at all: a run that read any would fail.
    for (const char *option : {"--version", "--help"}) {
        SCOPED_TRACE(option);
        const RunResult r = ws.Run({option});
        EXPECT_EQ(r.exitCode, 0) << r.out;
        if (std::string(option) == "--version") {
            EXPECT_EQ(r.out, std::string("blockpack ") + qln_VersionText + "\r\n");
        } else {
            EXPECT_EQ(r.out.rfind("Usage: blockpack [APPLICATION.hex]\r\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("Exit code: 0"), std::string::npos);
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "\r\n");
        }
        EXPECT_TRUE(fs::is_empty(ws.cwd));
    }
    ws.SetInputs(RamHex, StubHex, EmptyHex);
    const RunResult asPath = ws.Run({"--version", "more"});
    EXPECT_EQ(asPath.exitCode, 4);
    EXPECT_NE(asPath.out.find("File Name: --version\r\nFile Full: --version\r\n\r\nRunError #2 "
                              "at 00001001\r\n"),
              std::string::npos)
        << asPath.out;
}

} // namespace

// ---- hostile paths, odd encodings, things that are not files, system limits ----
namespace
{

// ".\" k times: a folder that is the current one, 2k characters long.
std::string Dots(int k)
{
    std::string s;
    for (int i = 0; i < k; ++i) {
        s += ".\\";
    }
    return s;
}

// Paths that would not fit in 255 characters stop the run before any file
// is opened, created or deleted; paths up to the limit work as ever.
TEST_F(Blockpack, PathsAroundTheLimit)
{
    const std::string app = "..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex"; // 36 characters
    const std::string here = "..\\out\\"; // the current folder again, 7 characters
    const std::string longFolder = "/" + std::string(300, 'q') + "/";
    struct Case {
        const char *what;
        std::string argv0;
        std::vector<std::string> args;
        std::string stop; // empty: the run works
    };
    const Case cases[] = {
        {"output path of 254", Dots(123) + "blockpack", {}, ""},
        {"output path of 255", here + Dots(120) + "blockpack", {}, ""},
        {"output path of 256",
         Dots(124) + "blockpack",
         {},
         "the output path " + Dots(124) + "0000.INF"},
        {"long absolute program path", longFolder + "blockpack", {}, "the output path "},
        {"application path of 254", "blockpack", {Dots(109) + app}, ""},
        {"application path of 255", "blockpack", {here + Dots(106) + app}, ""},
        {"application path of 256",
         "blockpack",
         {Dots(110) + app},
         "the input path " + Dots(110) + app},
        {"application path whose .HEX name is 256",
         "blockpack",
         {Dots(110) + app.substr(0, 32)},
         "the input path " + Dots(110) + app.substr(0, 32) + ".HEX"},
        {"application path of 400",
         "blockpack",
         {Dots(182) + app},
         "the input path " + Dots(182) + app},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws.SetInputs(RamHex, StubHex, EmptyHex);
        const std::string inc = ws.root + "/proj/QuillonMemoryStatic/STM_QuillonMemoryStatic.inc";
        fs::remove(inc);
        WriteFile(ws.InCwd("ALL.BLK"), "earlier run");
        WriteFile(ws.InCwd("0007.BLK"), "stale");
        const RunResult r = ws.Run(c.args, c.argv0);
        if (c.stop.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_EQ(ReadFile(ws.InCwd("ALL.BLK")).size(), 55u);
            EXPECT_EQ(ReadFile(ws.InCwd("0000.INF")).size(),
                      117u - 36 + (c.args.empty() ? 36 : c.args[0].size()));
            EXPECT_FALSE(Exists(ws.InCwd("0007.BLK")));
            continue;
        }
        EXPECT_EQ(r.exitCode, 4) << r.out;
        const std::string start = "HEX Converter ...\r\n\r\nStop: " + c.stop;
        const std::string end = " is longer than 255 characters.\r\n";
        EXPECT_EQ(r.out.substr(0, start.size()), start);
        ASSERT_GE(r.out.size(), end.size());
        EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
        EXPECT_EQ(ReadFile(ws.InCwd("ALL.BLK")), "earlier run");
        EXPECT_EQ(ReadFile(ws.InCwd("0007.BLK")), "stale");
        EXPECT_FALSE(Exists(inc));
    }
}

// The 255-character limit counts characters, not the bytes of UTF-8: a
// path of 255 characters works however many bytes they take.
TEST_F(Blockpack, PathLimitCountsCharacters)
{
    std::string folder;
    std::string name;
    for (int i = 0; i < 100; ++i) {
        folder += "\xC3\xA4"; // ä
        name += "\xC3\xB6";   // ö
    }
    WriteFile(ws.cwd + "/" + folder + "/" + name + ".hex",
              HexLinearBase(0x0801) + HexRecordLine(0, "\x5A") + EmptyHex);
    const std::string app = folder + "\\" + name + ".hex"; // 205 characters, 405 bytes
    struct Case {
        int dots;
        bool works;
    };
    for (const Case c : {Case{0, true}, Case{25, true}, Case{26, false}}) {
        SCOPED_TRACE(std::to_string(205 + 2 * c.dots) + " characters");
        ws.SetInputs(RamHex, StubHex, EmptyHex);
        const std::string path = Dots(c.dots) + app;
        const RunResult r = ws.Run({path});
        if (c.works) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find("BLK:08010000,1\r\n"), std::string::npos) << r.out;
            EXPECT_EQ(ReadFile(ws.InCwd("0002.INF")).substr(0, 11 + path.size()),
                      "File Name: " + path);
        } else {
            EXPECT_EQ(r.exitCode, 4) << r.out;
            EXPECT_EQ(r.out, "HEX Converter ...\r\n\r\nStop: the input path " + path +
                                 " is longer than 255 characters.\r\n");
        }
    }
}

// UTF-16 text of an ASCII text, least significant byte first.
std::string Utf16Le(const std::string &s)
{
    std::string w;
    for (char c : s) {
        w += c;
        w += '\0';
    }
    return w;
}

// Text that would hide records from the reader: a UTF-8 byte-order mark is
// passed over, control characters before a record are blanks, and a file
// of another encoding stops the run before the output stage.
TEST_F(Blockpack, EncodingsOfTheInput)
{
    // The stub leaves the base at 0x08000000; the application's own base
    // record places its data at 0x08014000.
    const std::string app = HexLinearBase(0x0801) + HexRecordLine(0x4000, "\x11\x22") + EmptyHex;
    struct Case {
        const char *what;
        std::string text;
        std::string stop; // empty: the data load at 0x08014000
    };
    const Case cases[] = {
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + app, ""},
        {"control characters before the records",
         "\v" + HexLinearBase(0x0801) + "\f\x1A" + HexRecordLine(0x4000, "\x11\x22") + EmptyHex,
         ""},
        {"UTF-16, least significant byte first", "\xFF\xFE" + Utf16Le(app),
         "it starts with a UTF-16 byte-order mark."},
        {"UTF-16, most significant byte first", "\xFE\xFF" + Utf16Le(app).substr(1) + '\0',
         "it starts with a UTF-16 byte-order mark."},
        {"UTF-32", std::string("\xFF\xFE\0\0", 4) + app,
         "it starts with a UTF-32 byte-order mark."},
        {"a lone UTF-16 mark", "\xFF\xFE", "it starts with a UTF-16 byte-order mark."},
        {"UTF-16 without a mark", Utf16Le(app), "it holds a NUL byte in line 1."},
        {"NUL in line 3", HexLinearBase(0x0801) + std::string("\r\n; note\0\r\n", 11) + app,
         "it holds a NUL byte in line 3."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws.SetInputs(RamHex, StubHex, c.text);
        fs::remove(ws.InCwd("ALL.BLK"));
        WriteFile(ws.InCwd("0000.BLK"), "earlier run");
        const RunResult r = ws.Run();
        if (c.stop.empty()) {
            EXPECT_EQ(r.exitCode, 0) << r.out;
            EXPECT_NE(r.out.find("BLK:08014000,2\r\n"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.exitCode, 4) << r.out;
        // The file lines, the trace of the lines before the fault, the stop.
        EXPECT_NE(r.out.find(AppFileLines), std::string::npos) << r.out;
        const std::string tail =
            "\r\n\r\nStop: ..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex is not an ASCII HEX file: " +
            c.stop + "\r\n";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
        EXPECT_EQ(ReadFile(ws.InCwd("0000.BLK")), "earlier run");
        EXPECT_FALSE(Exists(ws.InCwd("ALL.BLK")));
    }
}

// Where names are case-sensitive: the .HEX name as built, else the name as
// given, else the one file that matches without regard to case; several
// matches stop the run. A file's own data tell which was read.
TEST_F(Blockpack, CaseVariantsOfTheHexName)
{
    if (!RunsNatively()) {
        GTEST_SKIP() << "the Windows file system matches names without regard to case itself";
    }
    auto at = [](unsigned offset) {
        return HexLinearBase(0x0801) + HexRecordLine(offset, "\x5A") + EmptyHex;
    };
    struct Case {
        const char *what;
        std::vector<std::string> files; // each holds a byte at 0x08010000 + 0x100 * its index
        std::string arg;
        std::string loaded; // BLK line, or the stop message
    };
    const Case cases[] = {
        {"the name as given", {"app.Hex", "app.hex"}, "app.hex", "BLK:08010100,1"},
        {"the .HEX name first", {"app.HEX", "app.hex"}, "app.hex", "BLK:08010000,1"},
        {"the one match", {"APP.hex"}, "app.hex", "BLK:08010000,1"},
        {"several matches",
         {"app.Hex", "app.hEx"},
         "app.hex",
         "Stop: several files match app.HEX without regard to case: app.Hex, app.hEx."},
        {"another extension given",
         {"app.Hex", "app.hEx"},
         "app.ihx",
         "Stop: several files match app.HEX without regard to case: app.Hex, app.hEx."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.SetInputs(RamHex, StubHex, EmptyHex);
        for (size_t i = 0; i < c.files.size(); ++i) {
            WriteFile(w.InCwd(c.files[i]), at(0x100 * static_cast<unsigned>(i)));
        }
        const RunResult r = w.Run({c.arg});
        EXPECT_EQ(r.exitCode, c.loaded.rfind("Stop", 0) == 0 ? 4 : 0) << r.out;
        EXPECT_NE(r.out.find(c.loaded + "\r\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("File Name: " + c.arg + "\r\n"), std::string::npos);
    }
}

// A pipe or a device where an input or an output file belongs is no file:
// access denied at that file's check, at once.
TEST_F(Blockpack, NotARegularFile)
{
    struct Case {
        const char *what;
        std::string name;  // in the current folder
        bool fifo;         // else a link to /dev/zero
        std::string error; // the run error report
    };
    const Case cases[] = {
        {"pipe as the input", "slow.HEX", true, "RunError #5 at 00001001"},
        {"device as the input", "slow.HEX", false, "RunError #5 at 00001001"},
        {"pipe as ALL.BLK", "ALL.BLK", true, "RunError #5 at 00004001"},
        {"device as ALL.BLK", "ALL.BLK", false, "RunError #5 at 00004001"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Workspace w;
        w.SetInputs(RamHex, StubHex, EmptyHex);
        if (c.fifo) {
            ASSERT_EQ(mkfifo(w.InCwd(c.name).c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", w.InCwd(c.name));
        }
        const std::vector<std::string> args = c.name == "slow.HEX"
                                                  ? std::vector<std::string>{"slow.hex"}
                                                  : std::vector<std::string>{};
        const RunResult r = w.Run(args, "blockpack", {}, 20);
        EXPECT_EQ(r.exitCode, 4) << r.out;
        const std::string tail = "\r\n" + c.error + "\r\n";
        ASSERT_GE(r.out.size(), tail.size()) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    }
}

// A file-size limit makes the write fail and report, instead of ending the
// process by a signal.
TEST_F(Blockpack, FileSizeLimitIsDiskFull)
{
    if (!RunsNatively()) {
        GTEST_SKIP() << "checked for the native build";
    }
    ws.SetInputs(RamHex, StubHex,
                 HexLinearBase(0x0801) + HexRecordLine(0, std::string(200, 'x')) +
                     HexRecordLine(200, std::string(200, 'y')) + EmptyHex);
    // ulimit -f 1: 512 bytes; 0002.INF holds 400 data bytes, more than that.
    const RunResult r = RunProgram(
        "/bin/bash", {"bash", "-c", "ulimit -f 1 && exec -a blockpack \"$0\"", BlockpackProgram()},
        ws.cwd);
    EXPECT_EQ(r.exitCode, 4) << r.out;
    const std::string tail = "BLK:08010000,400\r\n\r\nRunError #112 at 00003002\r\n";
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// Standard output left without waiting by the parent: a full pipe makes the
// converter wait, not fail.
TEST_F(Blockpack, StandardOutputThatDoesNotWait)
{
    if (!RunsNatively()) {
        GTEST_SKIP() << "checked for the native build";
    }
    ws.SetInputs(RamHex, StubHex, LongApplication(4000));
    const RunResult expected = ws.Run();
    ASSERT_EQ(expected.exitCode, 0);
    StartOptions o;
    o.nonBlocking = true;
    Started s = StartProgram(BlockpackProgram(), {"blockpack"}, ws.cwd, o);
    // Let the pipe fill before reading.
    EXPECT_TRUE(WaitForFullPipe(s.out));
    const RunResult r = FinishProgram(s);
    EXPECT_EQ(r.exitCode, 0) << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
    const std::string &out = r.out;
    EXPECT_TRUE(out == expected.out);
}

// Little-endian words.
std::string Words(std::initializer_list<uint32_t> words)
{
    std::string s;
    for (uint32_t w : words) {
        for (int k = 0; k < 4; ++k) {
            s.push_back(static_cast<char>(w >> (8 * k)));
        }
    }
    return s;
}

// Images the boot stub will not start, or whose installed program cannot
// run, are written as ever, with a warning line for each reason after the
// block list.
TEST_F(Blockpack, WarningsForImagesTheBootStubRejects)
{
    // A RAM flasher the stub starts: stack top, entry with bit 0, code.
    const auto ramFlasher = [](uint32_t sp, uint32_t entry) {
        return HexLinearBase(0x2000) + HexRecordLine(0, Words({sp, entry}) + "\xFE\xE7") + EmptyHex;
    };
    const std::string flasher = ramFlasher(0x20001000, 0x20000009);
    // An application the core can start once it is installed: stack pointer,
    // reset, NMI and HardFault vectors, code at 0x08000010.
    const auto application = [](uint32_t sp, uint32_t reset, uint32_t nmi) {
        return HexLinearBase(0x0800) +
               HexRecordLine(0, Words({sp, reset, nmi, 0x08000011}) + "\xFE\xE7") + EmptyHex;
    };
    const std::string app = application(0x20001000, 0x08000011, 0x08000011);
    // A boot stub with its vector table and code, packed as the application too.
    const std::string stub =
        HexLinearBase(0x0800) +
        HexRecordLine(0, Words({0x20000410, 0x08000011, 0x08000011, 0x08000011}) + "\xFE\xE7") +
        EmptyHex;
    std::string many = HexLinearBase(0x0801);
    for (unsigned i = 0; i < 33; ++i) {
        many += HexRecordLine(0x10 * i, "\x33");
    }
    const std::string overlap = HexLinearBase(0x0801) + HexRecordLine(0x100, std::string(16, 'a')) +
                                HexRecordLine(0x000, std::string(8, 'b')) +
                                HexRecordLine(0x108, std::string(16, 'c'));
    const std::string at0x08010000 = HexLinearBase(0x0801) + HexRecordLine(0, "app");
    const std::string offTheStart = "Warning: no application at 0x08000000 (its lowest byte is at "
                                    "0x08010000): after the install the device starts the boot "
                                    "stub left there, which restarts without end.\r\n";
    // 64 bytes at 0x08000000 starting FFFFFFFF 40000008, the rest zero.
    const std::string badVectors =
        HexLinearBase(0x0800) +
        HexRecordLine(0, Words({0xFFFFFFFF, 0x40000008}) + std::string(24, '\0')) +
        HexRecordLine(32, std::string(32, '\0')) + EmptyHex;
    struct Case {
        const char *what;
        std::string ram, stub, app;
        std::string warnings;
    };
    const Case cases[] = {
        {"a startable image", flasher, StubHex, app, ""},
        {"more than 32 blocks", flasher, StubHex, many,
         "Warning: 35 blocks, but the boot stub accepts at most 32: it will take the flash "
         "path.\r\n" +
             offTheStart},
        {"no block of type 0", EmptyHex, StubHex, at0x08010000,
         "Warning: no block of type 0: the boot stub has no RAM flasher to start.\r\n" +
             offTheStart},
        {"RAM flasher too short", RamHex, StubHex, "", TooShortWarning + NoAppWarning},
        {"RAM flasher outside SRAM",
         HexLinearBase(0x2000) + HexRecordLine(0xFFF8, std::string(10, '\x01')), StubHex, "",
         "Warning: the RAM flasher block 0000 reaches outside the 4 KiB of SRAM at 20000000: the "
         "boot stub will not start it.\r\n" +
             NoAppWarning},
        {"RAM flasher entry in ARM state",
         HexLinearBase(0x2000) + HexRecordLine(0, std::string(8, '\x02')), StubHex, "",
         "Warning: the RAM flasher block 0000 has an entry address without bit 0 (Thumb): the "
         "boot stub will not start it.\r\n" +
             NoAppWarning},
        {"RAM flasher entry outside its bytes", ramFlasher(0x20001000, 0x20001001), StubHex, app,
         "Warning: the RAM flasher block 0000 has its entry address 0x20001001 outside its own "
         "bytes: it faults right after the boot stub starts it.\r\n"},
        {"RAM flasher stack pointer outside SRAM", ramFlasher(0x30001000, 0x20000009), StubHex, app,
         "Warning: the RAM flasher block 0000's initial stack pointer 0x30001000 lies outside "
         "SRAM (0x20000000 to 0x20001000, its end included): it faults right after the boot stub "
         "starts it.\r\n"},
        {"RAM flasher stack pointer not word-aligned", ramFlasher(0x20000FFE, 0x20000009), StubHex,
         app,
         "Warning: the RAM flasher block 0000's initial stack pointer 0x20000FFE is not "
         "word-aligned: it faults right after the boot stub starts it.\r\n"},
        {"overlapping application blocks", flasher, StubHex, overlap,
         offTheStart + "Warning: blocks 0002 and 0004 of type 2 overlap at 08010108 to "
                       "0801010F.\r\n"},
        {"blocks of different types may overlap", flasher, StubHex, app, ""},
        {"application off 0x08000000", flasher, StubHex,
         HexLinearBase(0x0800) + HexRecordLine(0x1000, Words({0x20001000, 0x08001009})),
         "Warning: no application at 0x08000000 (its lowest byte is at 0x08001000): after the "
         "install the device starts the boot stub left there, which restarts without end.\r\n"},
        {"application in the first page but off 0x08000000", flasher, StubHex,
         HexLinearBase(0x0800) + HexRecordLine(0x100, Words({0x20001000, 0x08000109})),
         "Warning: no application at 0x08000000 (its lowest byte is at 0x08000100): after the "
         "install the device starts erased flash, and no program runs.\r\n"},
        {"application file of S-records", flasher, StubHex,
         "S00600004844521B\r\nS1070000AABBCCDDEA\r\nS9030000FC\r\n", NoAppWarning},
        {"the boot stub packed as the application", flasher, stub, stub,
         "Warning: the application is the boot stub: the device restarts it without end.\r\n"},
        {"application stack pointer and handlers", flasher, StubHex, badVectors,
         "Warning: the application's initial stack pointer 0xFFFFFFFF lies outside SRAM "
         "(0x20000000 to 0x20001000, its end included).\r\n"
         "Warning: the application's NMI vector 0x00000000 (at 0x08000008) leads outside the "
         "installed bytes: an NMI would run whatever lies there.\r\n"
         "Warning: the application's HardFault vector 0x00000000 (at 0x0800000C) leads outside "
         "the installed bytes: a fault would run whatever lies there.\r\n"},
        {"application reset vector in ARM state", flasher, StubHex,
         application(0x20001000, 0x08000010, 0x08000011),
         "Warning: the application's reset vector 0x08000010 lacks bit 0 (Thumb state).\r\n"},
        {"application reset vector outside its bytes", flasher, StubHex,
         application(0x20001000, 0x08004001, 0x08000011),
         "Warning: the application's reset vector 0x08004001 leads to 0x08004000, which no "
         "application block installs.\r\n"},
        {"application NMI vector outside its bytes", flasher, StubHex,
         application(0x20001000, 0x08000011, 0x08004001),
         "Warning: the application's NMI vector 0x08004001 (at 0x08000008) leads outside the "
         "installed bytes: an NMI would run whatever lies there.\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ws.SetInputs(c.ram, c.stub, c.app);
        const RunResult r = ws.Run();
        EXPECT_EQ(r.exitCode, 0) << r.out;
        const size_t lastBlk = r.out.rfind("BLK:");
        ASSERT_NE(lastBlk, std::string::npos) << r.out;
        const size_t afterList = r.out.find("\r\n", lastBlk) + 2;
        EXPECT_EQ(r.out.substr(afterList), c.warnings + "Well Done ...");
        EXPECT_TRUE(Exists(ws.InCwd("ALL.TXT")));
    }
}

} // namespace
