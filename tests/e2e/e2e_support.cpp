/*
 * Supports the end-to-end tests: it packs an example workspace once per suite, runs the
 * command-line tools on it, compares their output with golden templates and prepares simulated
 * machines. The suite setup fills a temporary folder and leaves the packed image and its parsed
 * records in shared state, which the per-test check verifies before a test body uses them. Small
 * helpers read little-endian words, ELF symbols and program binaries, from which expected
 * addresses and flash contents are worked out independently of the run being tested.
 */
#include "e2e_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "blockimage.h"
#include "le.h"
#include "placement.h"

namespace qln::e2e
{

namespace fs = std::filesystem;

// Asking at() for the last byte needed makes a short vector throw before any byte is read;
// stepping back 3 then gives the start of the word.
u32 le32(const std::vector<u8> &b, size_t at)
{
    return GetLe32(&b.at(at + 3) - 3);
}

u16 le16(const std::vector<u8> &b, size_t at)
{
    return GetLe16(&b.at(at + 1) - 1);
}

void writeFile(const std::string &path, const std::vector<u8> &bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<u8> readFile(const std::string &path)
{
    return ReadBytes(path);
}

// A value of 0 counts as not found: the test is marked failed, but the caller still gets the 0 and
// goes on.
u32 symbol(const char *elf, const char *name)
{
    const u32 v = ElfSymbol(elf, name);
    EXPECT_NE(v, 0u) << name << " in " << elf;
    return v;
}

RunResult run(const std::string &cwd, const std::vector<std::string> &argv)
{
    const char *path = getenv("PATH");
    const std::string p = std::string(QLN_E2E_BIN_DIR) + ":" + (path != nullptr ? path : "");
    return RunProgram(argv[0], argv, cwd, {"PATH=" + p});
}

std::string golden(const std::string &name)
{
    // An empty text fails here, since an empty template would match empty output.
    const std::string text = ReadFile(std::string(QLN_E2E_GOLDEN) + "/" + name);
    EXPECT_FALSE(text.empty()) << "golden text " << name;
    return text;
}

namespace
{

// One line of a template against one line of text.
bool matchLine(const std::string &tmpl, const Values &values, const std::string &line,
               Values *captured, std::string &expected)
{
    // Stays at or below line.size(), because it advances only over text that matched; substr and
    // compare below rely on this.
    size_t at = 0; // in line
    expected.clear();
    for (size_t i = 0; i < tmpl.size();) {
        if (tmpl[i] != '{') {
            expected += tmpl[i];
            if (at >= line.size() || line[at] != tmpl[i]) {
                // The rest of the template goes in unfilled, so a failure message shows values up
                // to the mismatch and raw placeholders after it.
                expected += tmpl.substr(i + 1);
                return false;
            }
            ++at;
            ++i;
            continue;
        }
        const size_t close = tmpl.find('}', i);
        // {key} must equal its value, while {?key} accepts whatever stands there. Each opening
        // brace needs a closing one on the same line, so a template cannot hold a literal brace.
        const bool any = tmpl[i + 1] == '?';
        const std::string key = tmpl.substr(i + (any ? 2 : 1), close - i - (any ? 2 : 1));
        i = close + 1;
        if (any) {
            // A capture runs to the next space or the end of the line, and may be empty. For
            // template "took {?ms} ms" and line "took 12.5 ms" it stores "12.5".
            const size_t end = std::min(line.find(' ', at), line.size());
            if (captured != nullptr) {
                (*captured)[key] = line.substr(at, end - at);
            }
            expected += line.substr(at, end - at);
            at = end;
            continue;
        }
        const auto v = values.find(key);
        // A key without a value becomes visible text, so the mismatch names the missing key.
        const std::string value = v != values.end() ? v->second : "{" + key + ": no value}";
        expected += value;
        if (line.compare(at, value.size(), value) != 0) {
            expected += tmpl.substr(i);
            return false;
        }
        at += value.size();
    }
    return at == line.size();
}

} // namespace

::testing::AssertionResult matchGolden(const std::string &tmpl, const Values &values,
                                       const std::string &text, Values *captured)
{
    std::istringstream t(tmpl);
    std::istringstream x(text);
    std::string tl;
    std::string xl;
    std::string expected;
    for (int n = 1;; ++n) {
        // Both streams are read before either result is tested, so a text that is longer or
        // shorter than its template is noticed.
        const bool moreT = static_cast<bool>(std::getline(t, tl));
        const bool moreX = static_cast<bool>(std::getline(x, xl));
        if (!moreT && !moreX) {
            return ::testing::AssertionSuccess();
        }
        if (!moreT || !moreX || !matchLine(tl, values, xl, captured, expected)) {
            return ::testing::AssertionFailure()
                   << "line " << n << "\n  expected: " << (moreT ? expected : "(the end)")
                   << "\n  got:      " << (moreX ? xl : "(the end)") << "\nwhole text:\n"
                   << text;
        }
    }
}

bool inBlock(u32 addr, const Record &r)
{
    // Subtracting instead of adding blkadr and blksiz avoids overflow for a block that ends at the
    // top of the address space; the first test keeps the subtraction from wrapping.
    return addr >= r.blkadr && addr - r.blkadr < r.blksiz;
}

ExRecord readRecord(const Machine &m, u32 addr)
{
    const std::vector<u8> b = m.read(addr, QLN_EX_RECORD_SIZE);
    return {le32(b, 0), le32(b, 4), le32(b, 8), le32(b, 12)};
}

ExReport readReport(const Machine &m)
{
    const std::vector<u8> b = m.read(QLN_EX_REPORT_ADDR, 16);
    return {le32(b, 0), le32(b, 4), le32(b, 8), le32(b, 12)};
}

const std::vector<u8> &stubBin()
{
    // Read once, at the first call; later calls return the same vector.
    static const std::vector<u8> bin = readFile(QLN_FIRMWARE_BIN);
    return bin;
}

const std::vector<u8> &flasherBin()
{
    static const std::vector<u8> bin = readFile(QLN_EXAMPLE_FLASHER_BIN);
    return bin;
}

const std::vector<u8> &appBin()
{
    static const std::vector<u8> bin = readFile(QLN_EXAMPLE_APP_BIN);
    return bin;
}

u32 appRecordPc()
{
    const u32 base = symbol(QLN_EXAMPLE_APP_ELF, "qlnExVectors");
    const u32 entry = symbol(QLN_EXAMPLE_APP_ELF, "qlnExApplicationEntry") & ~1u;
    const std::vector<u8> &app = appBin();
    // Looks at no more than eight halfwords from the entry. Taking base off an address gives the
    // offset in the binary, which therefore has to begin at qlnExVectors.
    for (u32 a = entry; a + 2 <= base + app.size() && a < entry + 16; a += 2) {
        if (le16(app, a - base) == 0x467A) { // mov r2, pc: reads its own address + 4
            // In Thumb code pc reads as the instruction's address plus 4, so a match at 0x08000010
            // gives 0x08000014.
            return a + 4;
        }
    }
    ADD_FAILURE() << "no mov r2, pc in the application's entry code";
    return 0;
}

// Takes over after a run that has already ended with r, and restarts only after a system reset.
// The limit covers all runs together, r included: with a limit of 1000 and 300 instructions used,
// the next run gets 700. The used < limit test also keeps that unsigned subtraction from wrapping.
DeviceRun continueDevice(Machine &m, Result r, u64 limit, u32 maxResets)
{
    DeviceRun d{r, 0};
    u64 used = r.instructions;
    while (d.last.stop == Stop::SystemReset && d.resets < maxResets && used < limit) {
        ++d.resets;
        d.last = m.run(limit - used);
        used += d.last.instructions;
    }
    return d;
}

DeviceRun runDevice(Machine &m, u64 limit, u32 maxResets)
{
    return continueDevice(m, m.powerOn(limit), limit, maxResets);
}

std::vector<u8> installedFlash(const std::vector<u8> &before, const std::vector<Record> &recs)
{
    std::vector<u8> f = before;
    // All pages are erased before any data is copied; in a single pass, a record sharing a page
    // with an earlier one would wipe the earlier data. Whole pages are erased, even where a record
    // starts or ends inside one.
    for (const Record &r : recs) {
        if (r.blktyp != BLOCK_TYPES_DATA_FLASH) {
            continue;
        }
        for (u32 p = qlnFlashPageOf(r.blkadr); p < r.blkadr + r.blksiz; p += QLN_FLASH_PAGE) {
            std::fill_n(f.begin() + (p - kFlashBase), QLN_FLASH_PAGE, 0xFF);
        }
    }
    for (const Record &r : recs) {
        if (r.blktyp == BLOCK_TYPES_DATA_FLASH) {
            std::copy(r.data.begin(), r.data.end(), f.begin() + (r.blkadr - kFlashBase));
        }
    }
    // Written last, so the retired word stands in the final four bytes whatever the records put
    // there.
    PutLe32(&f[f.size() - 4], qln_RetiredWord);
    return f;
}

bool inStop(u32 pc, const char *elf, const char *stop)
{
    // The symbol's Thumb bit is cleared, and a pc up to 31 bytes past the start still counts as
    // being in the stop.
    const u32 at = symbol(elf, stop) & ~1u;
    return pc >= at && pc < at + 32;
}

void E2e::SetUpTestSuite()
{
    dir = std::make_unique<TempDir>("qln_e2e");
    root = dir->path;
    out = root + "/Quillon/blockpack/out";
    fs::create_directories(out);
    for (const char *hex :
         {"Quillon/QuillonMemoryStatic/STM_QuillonMemoryStatic.hex",
          "Quillon/QuillonMemoryFlash/STM_QuillonMemoryFlash.hex", "STM_TESSARO/STM_TESSARO.hex"}) {
        const fs::path to = fs::path(root) / hex;
        fs::create_directories(to.parent_path());
        fs::copy_file(fs::path(QLN_E2E_WORKSPACE) / hex, to);
    }
    // Needs the three hex files in place. The result is only kept here; SetUp fails each test if
    // packing did not succeed.
    packed = run(out, {"blockpack"});
    image = readFile(out + "/ALL.BLK");
    records = parseImage(image);
}

void E2e::TearDownTestSuite()
{
    dir.reset();
}

void E2e::SetUp()
{
    ASSERT_EQ(packed.exitCode, 0) << packed.out;
    ASSERT_EQ(records.size(), 3u) << "ALL.BLK of " << image.size() << " bytes";
    ASSERT_GE(stub().size(), 72u * 4) << QLN_FIRMWARE_BIN;
}

RunResult E2e::blockcheck(std::vector<std::string> args)
{
    args.insert(args.begin(), {QLN_E2E_BLOCKCHECK, "--flash-kib", std::to_string(kFlashKiB),
                               "--stub", QLN_FIRMWARE_BIN});
    return run(out, args);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<u8> E2e::goodFlash()
{
    const RunResult p = blockcheck({"--bin-out", root + "/flash.bin", "ALL.BLK"});
    EXPECT_EQ(p.exitCode, 0) << p.out;
    return readFile(root + "/flash.bin");
}

std::unique_ptr<Machine> E2e::machine(const std::vector<u8> &flash)
{
    auto m = std::make_unique<Machine>(kFlashKiB);
    m->loadStub(stub());
    // Comes after loadStub, so the given flash contents win wherever the two overlap.
    m->write(kFlashBase, flash);
    m->fillSram(kFill);
    // The log is shared by the fixture's machines, so making another one discards the earlier
    // entries. The listener is attached last, which keeps the preparation above out of the log.
    log.clear();
    m->setStoreListener(&log);
    return m;
}

} // namespace qln::e2e
