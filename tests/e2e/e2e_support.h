// Shared by the end-to-end suites: the example workspace packed by blockpack
// in a temporary copy, blockcheck on it, the block image's records read by
// the layout alone, the example programs' SRAM records, and whole-device runs
// in the emulated machine.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "elf.h"
#include "files.h"
#include "image.h"
#include "process.h"
#include "qln_emu.h"
#include "qln_example.h"
#include "store_log.h"

namespace qln::emu
{
// Readable failure messages.
inline void PrintTo(Stop s, std::ostream *os)
{
    *os << stopName(s);
}
} // namespace qln::emu

namespace qln::e2e
{

namespace emu = qln::emu;
using emu::kFlashBase;
using emu::kSramBase;
using emu::kSramSize;
using emu::Machine;
using emu::Result;
using emu::Stop;
using emu::u64;
using emu::Write;

inline constexpr u32 kFlashKiB = 32;
inline constexpr u32 kFlashSize = kFlashKiB * 1024;
inline constexpr u32 kFlashTop = kFlashBase + kFlashSize;
inline constexpr u8 kFill = 0xA5; // SRAM contents before reset

// Little-endian words of b, bounds checked.
u32 le32(const std::vector<u8> &b, size_t at);
u16 le16(const std::vector<u8> &b, size_t at);
void writeFile(const std::string &path, const std::vector<u8> &bytes);

// The whole file; empty when it cannot be read.
std::vector<u8> readFile(const std::string &path);
// A symbol of an ELF file; fails the test when it is missing.
u32 symbol(const char *elf, const char *name);

// Runs argv[0] found on PATH, with the build's bin folder first on PATH, in cwd.
RunResult run(const std::string &cwd, const std::vector<std::string> &argv);

using qln::test::parseImage;
using qln::test::Record;

bool inBlock(u32 addr, const Record &r);

// The record an example program leaves in SRAM, and the RAM flasher's report.
struct ExRecord {
    u32 signature, sp, primask, pc;
};
struct ExReport {
    u32 signature, status, addr, detail;
};
ExRecord readRecord(const Machine &m, u32 addr = QLN_EX_RECORD_ADDR);
ExReport readReport(const Machine &m);

// The built programs.
const std::vector<u8> &stubBin();
const std::vector<u8> &flasherBin();
const std::vector<u8> &appBin();

// Where the example application's entry code reads the PC ("mov r2, pc"),
// as its record reports it: found in the application's own bytes.
u32 appRecordPc();

// A whole-device run from power-on, through at most maxResets system resets.
struct DeviceRun {
    Result last;
    u32 resets = 0;
};
DeviceRun runDevice(Machine &m, u64 limit = 50'000'000, u32 maxResets = 4);
// The same from where m stopped, with r its last stop.
DeviceRun continueDevice(Machine &m, Result r, u64 limit = 50'000'000, u32 maxResets = 4);

// The flash an install leaves: before, with every page holding a byte of an
// application block erased and then holding the blocks' bytes, and the image
// retired: the last word of flash qln_RetiredWord.
std::vector<u8> installedFlash(const std::vector<u8> &before, const std::vector<Record> &recs);

// Where the example programs' stops are: the bkpt a debugger halts at, or
// the loop the core waits in without one, inside the stop's few instructions.
bool inStop(u32 pc, const char *elf, const char *stop);

// A golden text of tests/e2e/golden: name's lines with {key} replaced by
// values[key]; a {?key} stands for any text without blanks, which match
// puts into captured.
using Values = std::map<std::string, std::string>;
std::string golden(const std::string &name);
// Whether text is the template filled in; on failure, says where they part.
::testing::AssertionResult matchGolden(const std::string &tmpl, const Values &values,
                                       const std::string &text, Values *captured = nullptr);

// The example workspace, packed once per test program.
class E2e : public ::testing::Test
{
  protected:
    static inline std::unique_ptr<TempDir> dir;
    static inline std::string root;         // temporary copy of the workspace
    static inline std::string out;          // blockpack's current directory
    static inline RunResult packed{-1, ""}; // blockpack's run
    static inline std::vector<u8> image;    // ALL.BLK
    static inline std::vector<Record> records;

    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static const std::vector<u8> &stub()
    {
        return stubBin();
    }
    static const Record &ramFlasher()
    {
        return records[0];
    }
    static const Record &application()
    {
        return records[2];
    }
    // Address of the stored checksum of ALL.BLK placed at the top of flash.
    static u32 imageStart()
    {
        return kFlashTop - static_cast<u32>(image.size());
    }

    // blockcheck with the boot stub binary and a 32 KiB flash.
    static RunResult blockcheck(std::vector<std::string> args);
    // The whole flash as blockcheck places ALL.BLK above the stub.
    static std::vector<u8> goodFlash();
    // A machine with the stub's extent known and flash as given, SRAM filled,
    // its stores in log.
    static std::unique_ptr<Machine> machine(const std::vector<u8> &flash);
    static inline qln::test::StoreLog log;
};

} // namespace qln::e2e
