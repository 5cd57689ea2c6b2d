// The programs of a release next to the build tree's own, on the same inputs:
// the same exit codes, the same standard output and the same files.
//
// QLN_UNDER_TEST names a package made by the `packages` target (.tar.gz,
// .zip or .deb), unpacked into a fresh folder first (the .deb with dpkg-deb
// -x, its files below usr/), or a folder holding blockpack and blockcheck.
// QLN_LAUNCHER, when set, starts them the way tests/windows/blockpack-wine
// does (LAUNCHER PROGRAM ARGV0 ARGS...): they are then the Windows programs,
// named .exe; blockcheck's report is then the same text with CR LF line ends.
//
//   Package     a package's files: the listed layout, the boot stub's and
//               the RAM flasher's files, the README and the record header as
//               built
//   Blockpack   the example workspace packed, and its image checked and
//               placed with the package's boot stub
//   Blockcheck  images made here, with every exit code and both outputs
//   Blocksim    the packed example run in the device simulator (not in the
//               Windows package: Unicorn is not cross-built)
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "hex.h"
#include "image.h"
#include "process.h"
#include "workspace.h"

namespace fs = std::filesystem;

namespace
{

std::string Env(const char *name)
{
    const char *v = getenv(name);
    return v != nullptr ? v : "";
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The files of a tree, without content.
std::vector<std::string> Files(const std::string &root)
{
    std::vector<std::string> files;
    for (const auto &[rel, content] : Tree(root)) {
        if (content != "<folder>") {
            files.push_back(rel);
        }
    }
    return files;
}

// The same text with CR LF line ends, as a Windows program writes it to a
// standard output in text mode.
std::string CrLfLines(const std::string &s)
{
    std::string out;
    for (char c : s) {
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    return out;
}

// The programs under test; a package is unpacked once, on first use.
class UnderTest
{
  public:
    static const UnderTest &Get()
    {
        static const UnderTest u;
        return u;
    }

    std::string problem; // empty when the programs are there
    bool windows = false;
    std::string package; // the package file, or empty
    bool deb = false;    // the package is a .deb
    std::string top;     // unpacked package: its top folder (usr for a .deb)
    std::string bin;     // folder of the programs

    RunResult Run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &cwd) const
    {
        if (windows) {
            const std::string launcher = Env("QLN_LAUNCHER");
            return RunProgram(launcher,
                              Concat({launcher, bin + "/" + program + ".exe", program}, args), cwd);
        }
        // Found on PATH, as a user starts it; only there.
        return RunProgram(program, Concat({program}, args), cwd, {"PATH=" + bin});
    }

    std::string Firmware(const std::string &name) const
    {
        return top + (windows ? "/firmware/" : "/share/quillon/firmware/") + name;
    }

    std::string BootStubBin() const
    {
        return Firmware("STM_QuillonMemoryFlash.bin");
    }

  private:
    UnderTest()
    {
        const std::string path = Env("QLN_UNDER_TEST");
        windows = !Env("QLN_LAUNCHER").empty();
        if (path.empty()) {
            problem = "QLN_UNDER_TEST is not set";
        } else if (!EndsWith(path, ".tar.gz") && !EndsWith(path, ".zip") &&
                   !EndsWith(path, ".deb")) {
            bin = path;
        } else if (unpacked.path.empty()) {
            problem = "no temporary folder";
        } else if (EndsWith(path, ".deb")) {
            package = path;
            deb = true;
            const RunResult r =
                RunProgram(QLN_DPKG_DEB, {QLN_DPKG_DEB, "-x", path, unpacked.path}, unpacked.path);
            top = unpacked.path + "/usr";
            bin = top + "/bin";
            if (r.exitCode != 0) {
                problem = "cannot unpack " + path + ": " + r.out;
            }
        } else {
            package = path;
            const RunResult r =
                RunProgram(QLN_CMAKE, {QLN_CMAKE, "-E", "tar", "xf", path}, unpacked.path);
            const std::string name = fs::path(path).filename().string();
            top = unpacked.path + "/" +
                  name.substr(0, name.size() - (EndsWith(name, ".zip") ? 4 : 7));
            bin = top + "/bin";
            if (r.exitCode != 0) {
                problem = "cannot unpack " + path + ": " + r.out;
            }
        }
    }
    TempDir unpacked;
};

#define ASSERT_UNDER_TEST()                                                                        \
    const UnderTest &ut = UnderTest::Get();                                                        \
    ASSERT_EQ(ut.problem, "")

RunResult RunHost(const std::string &file, const std::string &argv0,
                  const std::vector<std::string> &args, const std::string &cwd)
{
    return RunProgram(file, Concat({argv0}, args), cwd);
}

// ---- Package ----

TEST(Package, UnpacksIntoOneFolderWithTheListedFiles)
{
    ASSERT_UNDER_TEST();
    ASSERT_NE(ut.package, "") << "not a package";
    const std::string platform = ut.windows ? "win64" : "Linux-x86_64";
    EXPECT_EQ(fs::path(ut.top).filename().string(),
              ut.deb ? std::string("usr")
                     : std::string("quillon-") + QLN_PROJECT_VERSION + "-" + platform);
    EXPECT_EQ(Files(fs::path(ut.top).parent_path()).size(), Files(ut.top).size())
        << "files beside the top folder";

    std::vector<std::string> linuxFiles = {
        "bin/blockcheck",
        "bin/blockpack",
        "bin/blocksend",
        "include/quillon/qln_example.h",
        "share/doc/quillon/README.md",
        "share/man/man1/blockcheck.1",
        "share/man/man1/blockpack.1",
        "share/man/man1/blocksend.1",
        "share/quillon/cmake/QuillonBlockImage.cmake",
        "share/quillon/cmake/quillonConfig.cmake",
        "share/quillon/cmake/quillonConfigVersion.cmake",
        "share/quillon/cmake/quillon_pack.cmake",
        "share/quillon/firmware/STM_QuillonMemoryFlash.bin",
        "share/quillon/firmware/STM_QuillonMemoryFlash.elf",
        "share/quillon/firmware/STM_QuillonMemoryFlash.hex",
        "share/quillon/firmware/STM_QuillonMemoryStatic.bin",
        "share/quillon/firmware/STM_QuillonMemoryStatic.hex",
    };
    if (QLN_HAS_BLOCKSIM) {
        linuxFiles.push_back("bin/blocksim");
        linuxFiles.push_back("share/man/man1/blocksim.1");
    }
    if (ut.deb) {
        // Debian's own: the man pages compressed, the copyright and the changelog.
        for (std::string &f : linuxFiles) {
            if (f.starts_with("share/man/")) {
                f += ".gz";
            }
        }
        for (const char *f : {"share/doc/quillon/changelog.Debian.gz",
                              "share/doc/quillon/copyright", "share/lintian/overrides/quillon"}) {
            linuxFiles.push_back(f);
        }
    }
    std::sort(linuxFiles.begin(), linuxFiles.end());
    const std::vector<std::string> windowsFiles = {
        "README.md",
        "bin/blockcheck.exe",
        "bin/blockpack.exe",
        "cmake/QuillonBlockImage.cmake",
        "cmake/quillonConfig.cmake",
        "cmake/quillonConfigVersion.cmake",
        "cmake/quillon_pack.cmake",
        "firmware/STM_QuillonMemoryFlash.bin",
        "firmware/STM_QuillonMemoryFlash.elf",
        "firmware/STM_QuillonMemoryFlash.hex",
        "firmware/STM_QuillonMemoryStatic.bin",
        "firmware/STM_QuillonMemoryStatic.hex",
        "include/quillon/qln_example.h",
    };
    EXPECT_EQ(Files(ut.top), ut.windows ? windowsFiles : linuxFiles);
}

TEST(Package, HoldsTheBootStubAndTheReadmeAsBuilt)
{
    ASSERT_UNDER_TEST();
    ASSERT_NE(ut.package, "") << "not a package";
    const std::string stub = fs::path(ut.BootStubBin()).parent_path().string();
    const std::string readme = ut.top + (ut.windows ? "" : "/share/doc/quillon") + "/README.md";
    EXPECT_EQ(ReadFile(stub + "/STM_QuillonMemoryFlash.hex"), ReadFile(QLN_FIRMWARE_HEX));
    EXPECT_EQ(ReadFile(stub + "/STM_QuillonMemoryFlash.bin"), ReadFile(QLN_FIRMWARE_BIN));
    EXPECT_EQ(ReadFile(ut.Firmware("STM_QuillonMemoryStatic.hex")),
              ReadFile(QLN_EXAMPLE_FLASHER_HEX));
    EXPECT_EQ(ReadFile(ut.Firmware("STM_QuillonMemoryStatic.bin")),
              ReadFile(QLN_EXAMPLE_FLASHER_BIN));
    EXPECT_EQ(ReadFile(readme), ReadFile(QLN_SOURCE_DIR "/README.md"));
    EXPECT_EQ(ReadFile(ut.top + "/include/quillon/qln_example.h"),
              ReadFile(QLN_SOURCE_DIR "/examples/include/qln_example.h"));

    // The .elf a programmer may load holds the bytes of the .bin.
    TempDir dir;
    const RunResult r = RunProgram(
        QLN_OBJCOPY,
        {QLN_OBJCOPY, "-O", "binary", stub + "/STM_QuillonMemoryFlash.elf", dir.path + "/elf.bin"},
        dir.path);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(ReadFile(dir.path + "/elf.bin"), ReadFile(QLN_FIRMWARE_BIN));
}

// ---- Blockpack on the example workspace ----

struct PackCase {
    const char *name;
    std::vector<std::string> args;
    int exitCode; // of the build tree's blockpack
};

void PrintTo(const PackCase &c, std::ostream *os)
{
    *os << c.name;
}

const PackCase PackCases[] = {
    {"DefaultInputs", {}, 0},
    {"ApplicationArgument", {"..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex"}, 0},
    {"MissingApplication", {"..\\..\\..\\STM_TESSARO\\MISSING.hex"}, 4},
};

class Blockpack : public ::testing::TestWithParam<PackCase>
{
};

// The three inputs of the example workspace under root; returns blockpack's
// current directory.
std::string ExampleWorkspace(const std::string &root)
{
    const std::string from = QLN_EXAMPLE_WORKSPACE;
    for (const char *hex :
         {"Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex",
          "Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex", "STM_TESSARO/STM_TESSARO.hex"}) {
        WriteFile(root + "/" + hex, ReadFile(from + "/" + hex));
    }
    fs::create_directories(root + "/Quillon/blockpack/out");
    return root + "/Quillon/blockpack/out";
}

TEST_P(Blockpack, PacksTheExampleWorkspaceAsTheBuildTree)
{
    ASSERT_UNDER_TEST();
    const PackCase &c = GetParam();
    TempDir host, test;
    const std::string hostOut = ExampleWorkspace(host.path);
    const std::string testOut = ExampleWorkspace(test.path);

    const RunResult h = RunHost(QLN_HOST_BLOCKPACK, "blockpack", c.args, hostOut);
    ASSERT_EQ(h.exitCode, c.exitCode) << h.out;
    const RunResult t = ut.Run("blockpack", c.args, testOut);
    EXPECT_EQ(t.exitCode, h.exitCode);
    EXPECT_EQ(t.out, h.out);

    if (c.exitCode == 0) {
        // The image placed with the boot stub, as a user programs a device.
        fs::copy_file(QLN_FIRMWARE_BIN, hostOut + "/STM_QuillonMemoryFlash.bin");
        fs::copy_file(ut.package.empty() ? QLN_FIRMWARE_BIN : ut.BootStubBin(),
                      testOut + "/STM_QuillonMemoryFlash.bin");
        const std::vector<std::string> args = {"--stub",    "STM_QuillonMemoryFlash.bin",
                                               "--hex-out", "device.hex",
                                               "--bin-out", "device.bin",
                                               "ALL.BLK"};
        const RunResult hc = RunHost(QLN_HOST_BLOCKCHECK, "blockcheck", args, hostOut);
        ASSERT_EQ(hc.exitCode, 0) << hc.out;
        const RunResult tc = ut.Run("blockcheck", args, testOut);
        EXPECT_EQ(tc.exitCode, hc.exitCode);
        EXPECT_EQ(tc.out, ut.windows ? CrLfLines(hc.out) : hc.out);
    }
    EXPECT_EQ(Tree(test.path), Tree(host.path));
}

INSTANTIATE_TEST_SUITE_P(Example, Blockpack, ::testing::ValuesIn(PackCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Blocksim on the packed example ----

// The example workspace packed by the build tree's blockpack under root,
// with the boot stub stub beside ALL.BLK; returns that folder.
std::string PackedExample(const std::string &root, const std::string &stub)
{
    const std::string out = ExampleWorkspace(root);
    const RunResult r = RunHost(QLN_HOST_BLOCKPACK, "blockpack", {}, out);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    fs::copy_file(stub, out + "/STM_QuillonMemoryFlash.bin");
    return out;
}

const PackCase SimCases[] = {
    {"Update",
     {"--flash-kib", "32", "--stub", "STM_QuillonMemoryFlash.bin", "--flash-out", "after.bin",
      "ALL.BLK"},
     0},
    {"PowerCut",
     {"--flash-kib", "32", "--stub", "STM_QuillonMemoryFlash.bin", "--cut-after", "5", "ALL.BLK"},
     0},
    {"Usage", {"--flash-kib", "3", "ALL.BLK"}, 3},
};

class Blocksim : public ::testing::TestWithParam<PackCase>
{
};

TEST_P(Blocksim, RunsTheExampleAsTheBuildTree)
{
    ASSERT_UNDER_TEST();
    if (ut.windows || !QLN_HAS_BLOCKSIM) {
        GTEST_SKIP() << "no blocksim here";
    }
    const PackCase &c = GetParam();
    TempDir host, test;
    const std::string hostOut = PackedExample(host.path, QLN_FIRMWARE_BIN);
    const std::string testOut =
        PackedExample(test.path, ut.package.empty() ? QLN_FIRMWARE_BIN : ut.BootStubBin());

    const RunResult h = RunHost(QLN_HOST_BLOCKSIM, "blocksim", c.args, hostOut);
    ASSERT_EQ(h.exitCode, c.exitCode) << h.out;
    const RunResult t = ut.Run("blocksim", c.args, testOut);
    EXPECT_EQ(t.exitCode, h.exitCode);
    EXPECT_EQ(t.out, h.out);
    // after.bin byte for byte, and nothing else written.
    EXPECT_EQ(Tree(test.path), Tree(host.path));
}

INSTANTIATE_TEST_SUITE_P(Example, Blocksim, ::testing::ValuesIn(SimCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Blockcheck on images made here ----

using Bytes = std::vector<u8>;

std::string AsString(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

Bytes Counting(u32 n, u8 first)
{
    Bytes b;
    for (u32 i = 0; i < n; ++i) {
        b.push_back(static_cast<u8>(first + i));
    }
    return b;
}

// n counting bytes that begin with the given vector table words.
Bytes WithVectors(u32 n, u8 first, const std::vector<u32> &words)
{
    Bytes b = Counting(n, first);
    for (size_t w = 0; w < words.size(); ++w) {
        for (int i = 0; i < 4; ++i) {
            b[4 * w + i] = static_cast<u8>(words[w] >> (8 * i));
        }
    }
    return b;
}

// 760 bytes that begin like a boot stub: stack top in SRAM, a reset vector
// inside them with bit 0 set.
Bytes StubLike()
{
    return WithVectors(760, 0x80, {0x20000410, 0x08000121});
}

// An application for 0x08000000: stack top, reset, NMI and HardFault
// vectors into its own bytes.
Bytes AppLike(u32 n, u8 first)
{
    return WithVectors(n, first, {0x20001000, 0x08000011, 0x08000011, 0x08000011});
}

// The inputs of every case, made once: images from qln::test::buildImage,
// ALL.BLK and ALL.TXT from the build tree's blockpack, a flash dump from the
// build tree's blockcheck.
class Inputs
{
  public:
    static const Inputs &Get()
    {
        static const Inputs in;
        return in;
    }
    TempDir dir;
    std::string problem;

  private:
    Inputs()
    {
        using qln::test::buildImage;
        using qln::test::ramFlasher;
        const Bytes flasher = ramFlasher(0x20000800, 0x20000009, 64);
        const Bytes app = AppLike(200, 0x30);
        const Bytes boots = buildImage({{0x20000000, 0, flasher}, {0x08000000, 2, app}});
        Bytes badCrc = boots;
        badCrc[40] ^= 0x01;
        Bytes badHeader = boots;
        badHeader[2] = 11; // recsize of record 0
        qln::test::resealImage(badHeader);
        const std::map<std::string, Bytes> images = {
            {"boots.blk", boots},
            {"thumbless.blk", buildImage({{0x20000000, 0, ramFlasher(0x20000800, 0x20000008, 64)},
                                          {0x08000000, 2, app}})},
            {"noflasher.blk", buildImage({{0x08000000, 2, app}})},
            {"offstart.blk", buildImage({{0x20000000, 0, flasher}, {0x08001000, 2, app}})},
            {"badcrc.blk", badCrc},
            {"badheader.blk", badHeader},
            {"big.blk", buildImage({{0x20000000, 0, flasher}, {0x08000000, 2, AppLike(16384, 0)}})},
            // A name outside every ANSI code page of Windows.
            {"\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.blk", boots},
            {"erased.bin", Bytes(32 * 1024, 0xFF)},
            {"stub.bin", StubLike()},
        };
        for (const auto &[name, bytes] : images) {
            WriteFile(dir.path + "/" + name, AsString(bytes));
        }

        Workspace ws;
        const std::string end = ":00000001FF\r\n";
        ws.SetInputs(HexLinearBase(0x2000) + HexRecordLine(0, AsString(flasher)) + end,
                     HexLinearBase(0x0800) + HexRecordLine(0, AsString(Counting(16, 0))) + end,
                     HexLinearBase(0x0800) + HexRecordLine(0, AsString(AppLike(40, 1))) + end);
        const RunResult packed = ws.Run();
        const RunResult dumped =
            RunHost(QLN_HOST_BLOCKCHECK, "blockcheck",
                    {"--stub", "stub.bin", "--bin-out", "flash.bin", "boots.blk"}, dir.path);
        if (packed.exitCode != 0 || dumped.exitCode != 0) {
            problem = "inputs: blockpack " + packed.out + "\nblockcheck " + dumped.out;
            return;
        }
        fs::copy_file(ws.InCwd("ALL.BLK"), dir.path + "/ALL.BLK");
        fs::copy_file(ws.InCwd("ALL.TXT"), dir.path + "/ALL.TXT");
    }
};

struct CheckCase {
    const char *name;
    std::vector<std::string> args;
    int exitCode; // of the build tree's blockcheck
};

void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

const CheckCase CheckCases[] = {
    {"Boots", {"boots.blk"}, 0},
    {"BootsPlacedAsHexAndBinary",
     {"--stub", "stub.bin", "--hex-out", "out.hex", "--bin-out", "out.bin", "boots.blk"},
     0},
    {"PackedImageOn16KiB",
     {"--flash-kib", "16", "--stub", "stub.bin", "--hex-out", "out.hex", "ALL.BLK"},
     0},
    {"TransferText", {"--bin-out", "out.bin", "ALL.TXT"}, 0},
    {"TransferTextReadAsImage", {"--input", "blk", "ALL.TXT"}, 2},
    {"FlashDump", {"--stub", "stub.bin", "--hex-out", "out.hex", "flash.bin"}, 0},
    {"ErasedFlash", {"erased.bin"}, 2},
    {"EntryWithoutThumbBit", {"thumbless.blk"}, 1},
    {"NoRamFlasher", {"--hex-out", "out.hex", "noflasher.blk"}, 1},
    {"WrongChecksum", {"badcrc.blk"}, 2},
    {"WrongRecordHeader", {"badheader.blk"}, 2},
    {"DoesNotFitTheFlash", {"--flash-kib", "16", "--stub", "stub.bin", "big.blk"}, 2},
    {"ApplicationOffTheStartOfFlash", {"--hex-out", "out.hex", "offstart.blk"}, 2},
    {"NameOutsideTheAnsiCodePage",
     {"--hex-out", "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.hex", "--map",
      "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.svg",
      "\xCE\xA9\xCE\xBC\xCE\xAD\xCE\xB3\xCE\xB1.blk"},
     0},
    {"FlashSizeOutOfRange", {"--flash-kib", "1", "boots.blk"}, 3},
    {"FlashSizeNotOfTheFamily", {"--flash-kib", "33", "boots.blk"}, 3},
    {"MissingFile", {"missing.blk"}, 3},
    {"OptionWithoutValue", {"boots.blk", "--hex-out"}, 3},
    {"Help", {"--help"}, 0},
    {"Version", {"--version"}, 0},
};

class Blockcheck : public ::testing::TestWithParam<CheckCase>
{
};

TEST_P(Blockcheck, ReportsAndWritesAsTheBuildTree)
{
    ASSERT_UNDER_TEST();
    const Inputs &in = Inputs::Get();
    ASSERT_EQ(in.problem, "");
    const CheckCase &c = GetParam();
    TempDir host, test;
    fs::copy(in.dir.path, host.path, fs::copy_options::recursive);
    fs::copy(in.dir.path, test.path, fs::copy_options::recursive);

    const RunResult h = RunHost(QLN_HOST_BLOCKCHECK, "blockcheck", c.args, host.path);
    ASSERT_EQ(h.exitCode, c.exitCode) << h.out;
    const RunResult t = ut.Run("blockcheck", c.args, test.path);
    EXPECT_EQ(t.exitCode, h.exitCode);
    EXPECT_EQ(t.out, ut.windows ? CrLfLines(h.out) : h.out);
    // out.hex, out.bin byte for byte, and nothing else written.
    EXPECT_EQ(Tree(test.path), Tree(host.path));
}

INSTANTIATE_TEST_SUITE_P(Images, Blockcheck, ::testing::ValuesIn(CheckCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
