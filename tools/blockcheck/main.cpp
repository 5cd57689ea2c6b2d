// blockcheck: will this block image boot, and how?
//
// Reads ALL.BLK, ALL.TXT, Intel HEX or a raw dump of a whole flash, checks
// every rule of the image layout and of its placement on the device, lists
// the blocks as the boot stub numbers them, shows where everything lands, and
// runs the boot stub's own directory reader and boot decision (compiled for
// the host) over that flash.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blockimage.h"
#include "device_check.h"
#include "flash_model.h"
#include "image_check.h"
#include "input.h"
#include "le.h"
#include "memory_map.h"
#include "outputs.h"
#include "qln_device.h"
#include "qln_host.h"
#include "qln_version.h"
#include "ramblock.h"
#include "report.h"
#include "sysio.h"

namespace
{

enum Exit { BootsRamFlasher = 0, FlashPath = 1, Invalid = 2, UsageOrFile = 3 };

const char Help[] = R"HELP(Usage: blockcheck [options] FILE

Checks a block image and its placement on the device, and tells what the
boot stub does with it after reset.

FILE is one of:
  ALL.BLK         the block image as blockpack writes it
  ALL.TXT         the text transfer file (count line, data lines, "$FINISH")
  a flash dump    the raw contents of a whole flash
  Intel HEX       a flash saved as HEX, such as the file --hex-out writes;
                  its data are placed at their addresses
The kind is taken from the content: text whose last line is "$FINISH" is a
transfer file, text of ':' records is Intel HEX, binary that is a whole
number of KiB and no valid image is a flash dump, anything else ALL.BLK.
--input overrides it. Files larger than 16 MiB and paths that name no
regular file (FIFOs, devices) are refused.

Options:
  --flash-kib N     flash size of the device in KiB, 2 to 16384 (default: a
                    dump's length, the end of a HEX file's data on a KiB
                    boundary, else 32)
  --input KIND      blk, txt, flash or hex
  --stub FILE       boot stub at the start of flash (STM_QuillonMemoryFlash.bin
                    or .hex, read as HEX when it is one): it must begin with a
                    vector table (stack pointer inside SRAM, reset vector inside
                    the stub with bit 0 set); compared with the image's type-1
                    blocks; --hex-out and --bin-out include it
  --hex-out FILE    write the flash as placed (the --stub at its start, the image
                    at its top) as Intel HEX: 04 and 00 records of 16 bytes, CR LF,
                    end-of-file record
  --bin-out FILE    write the whole flash as a raw binary (FF where nothing is)
  --force           write --hex-out and --bin-out even when the image is invalid
  --map FILE.svg    draw the memory map as an SVG picture
  --help            this text
  --version         the program's name and version

Layout checks: checksum and terminator present, every record header (recsize
10, dsize = blksiz, blksiz > 0, inside the image), the terminator after the
last record, one directory word per record with the right back-offset, the
stored checksum, and at most 32 records. Each failed rule is named with its
offset.

Placement checks: every block of type 1 and 2 inside main flash and clear of
the flash pages (1 KiB) that hold the image; no two blocks of one type
overlapping; the RAM flasher block the boot stub starts inside SRAM (4 KiB at
0x20000000), its initial stack pointer inside SRAM (its end included) and
word-aligned; the image and the stub fitting in the flash. Each failed rule
is named with its addresses.

Blocks are numbered as the boot stub counts them: block 0 is the last record
of the image (its directory word is the last word of flash). Each is shown
with the file blockpack wrote for it: "block 2 (0000.BLK)".

Exit code:
  0  the image is valid and the boot stub starts its RAM flasher
  1  the image is valid but the boot stub takes the flash path (says why)
  2  the image or its placement is invalid (or no image is found in a flash)
  3  usage or file error, a refused --stub, or a failed write of the report
)HELP";

struct Options {
    uint32_t flashKib = 0; // 0: not given
    std::string input;
    const char *kind = nullptr;
    const char *stub = nullptr;
    const char *hexOut = nullptr;
    const char *binOut = nullptr;
    const char *map = nullptr;
    bool force = false;
    bool help = false;
    bool version = false;
};

int Usage(const std::string &why)
{
    Complain("%s\nTry 'blockcheck --help'.", why.c_str());
    return UsageOrFile;
}

// Why the boot stub refuses a RAM flasher block, by its fault code.
const char *RamFaultText(u8 fault)
{
    switch (fault) {
    case QLN_RAM_TOO_SHORT:
        return "shorter than its 8-byte vector pair";
    case QLN_RAM_OUTSIDE_SRAM:
        return "reaches outside the 4 KiB of SRAM (0x20000000 to 0x20001000)";
    case QLN_RAM_NOT_THUMB:
        return "its entry address lacks bit 0 (Thumb state)";
    default:
        return "is refused";
    }
}

std::string FileName(const std::string &path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// -1 when the options are complete and the run goes on, else the exit code.
int ParseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            o.help = true;
            return -1;
        } else if (a == "--version") {
            o.version = true;
            return -1;
        } else if (a == "--flash-kib") {
            const char *v = value();
            char *end = nullptr;
            const unsigned long k = v != nullptr ? strtoul(v, &end, 10) : 0;
            if (v == nullptr || *end != '\0' || k < 2 || k > MaxFlashKib) {
                return Usage("--flash-kib needs a size in KiB from 2 to 16384");
            }
            o.flashKib = static_cast<uint32_t>(k);
        } else if (a == "--input") {
            o.kind = value();
            if (o.kind == nullptr || (strcmp(o.kind, "blk") != 0 && strcmp(o.kind, "txt") != 0 &&
                                      strcmp(o.kind, "flash") != 0 && strcmp(o.kind, "hex") != 0)) {
                return Usage("--input takes blk, txt, flash or hex");
            }
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--stub" || a == "--hex-out" || a == "--bin-out" || a == "--map") {
            const char *v = value();
            if (v == nullptr) {
                return Usage(a + " needs a file name");
            }
            (a == "--stub"      ? o.stub
             : a == "--hex-out" ? o.hexOut
             : a == "--bin-out" ? o.binOut
                                : o.map) = v;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            return Usage("one input file only");
        }
    }
    if (o.input.empty()) {
        return Usage("no input file");
    }
    return -1;
}

// No output may replace an input or another output.
bool OutputsAreNoInputs(const Options &o)
{
    struct Named {
        const char *option;
        const char *path;
    };
    std::vector<Named> outputs;
    for (const Named &n :
         {Named{"--hex-out", o.hexOut}, Named{"--bin-out", o.binOut}, Named{"--map", o.map}}) {
        if (n.path == nullptr) {
            continue;
        }
        if (SameFile(n.path, o.input)) {
            Complain("%s %s names the input file; blockcheck does not write over its inputs",
                     n.option, n.path);
            return false;
        }
        if (o.stub != nullptr && SameFile(n.path, o.stub)) {
            Complain("%s %s names the --stub file; blockcheck does not write over its inputs",
                     n.option, n.path);
            return false;
        }
        for (const Named &m : outputs) {
            if (SameFile(n.path, m.path)) {
                Complain("%s and %s name the same file %s", m.option, n.option, n.path);
                return false;
            }
        }
        outputs.push_back(n);
    }
    return true;
}

// The layout of the image and its blocks as the boot stub numbers them.
void ReportLayout(Report &out, const FlashModel &m, const ImageCheck &check)
{
    const size_t n = check.records.size();
    if (m.haveImage || !m.fromFlash) {
        out.Printf("  %zu records, checksum stored 0x%04X, computed 0x%04X\n", n, check.storedCrc,
                   check.computedCrc);
        if (check.ok()) {
            out.Printf("  layout: every rule holds\n");
        }
        for (const ImageFinding &f : check.faults) {
            out.Printf("  FAULT at offset 0x%04X: %s\n", f.offset, f.what.c_str());
        }
    } else {
        const uint32_t last = GetLe32(m.flash.data() + m.flashSize - 4);
        out.Printf("  last word of flash: 0x%08X%s\n", last,
                   last == qln_Terminator ? " (erased)" : "");
    }
    if (n == 0) {
        return;
    }
    out.Printf("Blocks as the boot stub numbers them, with the file blockpack wrote for each:\n");
    out.Printf("  %-20s%-8s%-12s%-14s%s\n", "block", "offset", "blkadr", "blksiz", "type");
    for (size_t b = 0; b < n; ++b) {
        const size_t i = n - 1 - b;
        const ImageRecord &r = check.records[i];
        char offset[16], adr[16];
        snprintf(offset, sizeof offset, "0x%04X", r.offset);
        snprintf(adr, sizeof adr, "0x%08X", r.blkadr);
        out.Printf("  %-20s%-8s%-12s%-14s%u %s\n", BlockName(i, n).c_str(), offset, adr,
                   HexDec(r.blksiz).c_str(), r.blktyp, BlockTypeName(r.blktyp));
    }
}

// The record the boot stub's own reader picks as the RAM flasher, -1 none.
int RamFlasherRecord(const FlashModel &m, const ImageCheck &check, uint32_t stubBytes)
{
    if (!m.haveImage) {
        return -1;
    }
    qlnHostSetFlash(m.flash.data(), m.flashSize, stubBytes);
    const u16 b = qlnBootFindByType(BLOCK_TYPES_BOOT_STATIC);
    if (b == qln_NoBlock) {
        return -1;
    }
    const uint32_t at = qlnHostAddr(qlnBootBlockPTR(b)) - m.imageStart;
    for (size_t i = 0; i < check.records.size(); ++i) {
        if (check.records[i].offset == at) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ReportBoot(Report &out, const QlnHostBoot &boot, const FlashModel &m)
{
    if (boot.ram) {
        out.Printf("Boot stub: starts the RAM flasher, %s: copies %u bytes to 0x%08X, "
                   "stack pointer 0x%08X, entry 0x%08X, interrupts masked\n",
                   BlockName(qlnRecBlocksNum - 1u - boot.decision.bnum, qlnRecBlocksNum).c_str(),
                   boot.count, boot.dst, GetLe32(m.flash.data() + boot.src - QLN_FLASH_BASE),
                   GetLe32(m.flash.data() + boot.src - QLN_FLASH_BASE + 4));
        return;
    }
    out.Printf("Boot stub: takes the flash path (starts the program at 0x%08X): ", QLN_FLASH_BASE);
    switch (boot.decision.reason) {
    case QLN_BOOT_NO_IMAGE:
        out.Printf("the directory is empty or rejected\n");
        break;
    case QLN_BOOT_BAD_CHECKSUM:
        out.Printf("the checksum does not match\n");
        break;
    case QLN_BOOT_NO_RAM_FLASHER:
        out.Printf("the image holds no RAM flasher block (type 0)\n");
        break;
    default:
        out.Printf("RAM flasher %s is refused: %s\n",
                   BlockName(qlnRecBlocksNum - 1u - boot.decision.bnum, qlnRecBlocksNum).c_str(),
                   RamFaultText(boot.decision.ramFault));
        break;
    }
}

// Pieces of a flash read from a file to write as HEX: every 16-byte line
// that holds a programmed byte.
std::vector<HexPiece> ProgrammedLines(const std::vector<uint8_t> &flash)
{
    std::vector<HexPiece> pieces;
    for (size_t i = 0; i < flash.size(); i += 16) {
        const size_t n = std::min<size_t>(16, flash.size() - i);
        if (std::all_of(flash.begin() + static_cast<long>(i),
                        flash.begin() + static_cast<long>(i + n),
                        [](uint8_t b) { return b == 0xFF; })) {
            continue;
        }
        const uint32_t a = QLN_FLASH_BASE + static_cast<uint32_t>(i);
        if (!pieces.empty() && pieces.back().address + pieces.back().size == a) {
            pieces.back().size += n;
        } else {
            pieces.push_back({a, flash.data() + i, n});
        }
    }
    return pieces;
}

// --hex-out and --bin-out: the placed flash, only of a valid image unless forced.
bool WriteFlashOutputs(Report &out, const Options &o, const FlashModel &m, uint32_t stubBytes,
                       bool invalid)
{
    for (const char *path : {o.hexOut, o.binOut}) {
        if (path == nullptr) {
            continue;
        }
        const char *option = path == o.hexOut ? "--hex-out" : "--bin-out";
        if (!m.fits) {
            out.Printf("%s %s: not written, the image does not fit in the flash\n", option, path);
            continue;
        }
        if (invalid && !o.force) {
            out.Printf("%s %s: not written, the image is invalid (--force writes it anyway)\n",
                       option, path);
            continue;
        }
        if (invalid) {
            out.Printf("%s %s: written although the image is invalid (--force)\n", option, path);
        }
        if (path == o.binOut) {
            if (!WriteOutputFile(path, m.flash.data(), m.flash.size())) {
                return false;
            }
            continue;
        }
        std::vector<HexPiece> pieces;
        if (m.fromFlash) {
            pieces = ProgrammedLines(m.flash);
        } else {
            if (stubBytes != 0) {
                pieces.push_back({QLN_FLASH_BASE, m.flash.data(), stubBytes});
            }
            pieces.push_back(
                {m.imageStart, m.flash.data() + (m.imageStart - QLN_FLASH_BASE), m.image.size()});
        }
        const std::string hex = IntelHex(pieces);
        if (!WriteOutputFile(path, hex.data(), hex.size())) {
            return false;
        }
    }
    return true;
}

int Run(int argc, char **argv, Report &out)
{
    Options o;
    if (const int code = ParseOptions(argc, argv, o); code >= 0) {
        return code;
    }
    if (o.help) {
        out.Put(Help);
        return 0;
    }
    if (o.version) {
        out.Put("blockcheck ");
        out.Put(qln_VersionText);
        out.Put("\n");
        return 0;
    }
    if (!OutputsAreNoInputs(o)) {
        return UsageOrFile;
    }
    std::vector<uint8_t> file;
    if (!ReadInputFile(o.input, "input", file)) {
        return UsageOrFile;
    }
    Stub stub;
    if (o.stub != nullptr) {
        std::vector<uint8_t> bytes;
        if (!ReadInputFile(o.stub, "--stub", bytes)) {
            return UsageOrFile;
        }
        std::string why;
        if (!LoadStub(bytes, stub, why)) {
            Complain("--stub %s is refused: %s", o.stub, why.c_str());
            return UsageOrFile;
        }
    }

    // The flash the boot stub sees, and the image in it.
    InputKind kind = DetectKind(file);
    for (InputKind k : {InputKind::Blk, InputKind::Txt, InputKind::Flash, InputKind::Hex}) {
        if (o.kind != nullptr && strcmp(o.kind, InputKindName(k)) == 0) {
            kind = k;
        }
    }
    FlashModel m;
    std::string why;
    switch (BuildFlashModel(kind, file, o.flashKib, stub, m, why)) {
    case ModelResult::Malformed:
        out.Printf("%s: %s\n", o.input.c_str(), why.c_str());
        return Invalid;
    case ModelResult::StubTooLarge:
        Complain("the boot stub (%zu bytes) leaves no room on a %u KiB flash", stub.bytes.size(),
                 m.flashSize / 1024);
        return UsageOrFile;
    case ModelResult::Ok:
        break;
    }
    const Device device{m.flashSize};
    const uint32_t flashTop = device.flashTop();
    const uint32_t stubBytes = static_cast<uint32_t>(stub.bytes.size());
    out.Printf("%s: %s\n", o.input.c_str(), m.description.c_str());
    if (o.stub != nullptr) {
        out.Printf("  --stub %s: boot stub of %u bytes from %s, stack pointer 0x%08X, reset vector "
                   "0x%08X\n",
                   o.stub, stubBytes, stub.fromHex ? "Intel HEX" : "a binary file",
                   stub.stackPointer, stub.reset);
    }
    if (!m.stubWarning.empty()) {
        out.Printf("  WARNING: %s\n", m.stubWarning.c_str());
    }

    const bool haveBytes = m.haveImage || !m.fromFlash;
    const ImageCheck check = haveBytes ? CheckImage(m.image) : ImageCheck{};
    const size_t n = check.records.size();
    ReportLayout(out, m, check);

    // Placement on the device.
    const int ramRecord = RamFlasherRecord(m, check, stubBytes);
    std::vector<Fault> faults = m.faults;
    out.Printf("On a %u KiB flash (0x%08X to 0x%08X):\n", m.flashSize / 1024, QLN_FLASH_BASE,
               flashTop - 1);
    if (m.haveImage) {
        out.Printf("  image from 0x%08X (stored checksum), first record 0x%08X\n", m.imageStart,
                   m.imageStart + 2);
        const uint32_t dir = flashTop - 4 * static_cast<uint32_t>(n);
        if (n != 0 && check.terminator >= 0) {
            out.Printf("  terminator 0x%08X, directory 0x%08X to 0x%08X\n", dir - 4, dir,
                       flashTop - 1);
        } else if (check.terminator >= 0) {
            out.Printf("  terminator 0x%08X, no directory words\n", dir - 4);
        }
        const std::vector<Fault> more =
            CheckPlacement(device, {m.image, check, m.imageStart, ramRecord});
        faults.insert(faults.end(), more.begin(), more.end());
    }
    if (faults.empty()) {
        out.Printf("  placement: every rule holds\n");
    }
    for (const Fault &f : faults) {
        out.Printf("  PLACEMENT FAULT: %s\n", f.what.c_str());
    }
    if (o.stub != nullptr && haveBytes &&
        std::any_of(check.records.begin(), check.records.end(),
                    [](const ImageRecord &r) { return r.blktyp == BLOCK_TYPES_BOOT_FLASH; })) {
        const std::string d = CompareStubBlocks({m.image, check, m.imageStart, -1}, stub.bytes);
        if (d.empty()) {
            out.Printf("  boot stub: the image's type-1 blocks hold the --stub bytes\n");
        } else {
            out.Printf("  WARNING: the image carries another boot stub than --stub: %s\n",
                       d.c_str());
        }
    }

    // The boot stub's own decision over this flash.
    const bool predicted = m.haveImage || m.fromFlash;
    QlnHostBoot boot{};
    if (predicted) {
        qlnHostSetFlash(m.flash.data(), m.flashSize, stubBytes);
        boot = qlnHostBoot();
    }

    // The memory map, with every fault where it is.
    std::vector<Fault> mapFaults;
    if (m.haveImage) {
        for (const ImageFinding &f : check.faults) {
            char at[32];
            snprintf(at, sizeof at, "at offset 0x%04X: ", f.offset);
            mapFaults.push_back({at + f.what,
                                 {Column::Flash, 0, uint64_t{m.imageStart} + f.offset,
                                  uint64_t{m.imageStart} + f.offset + f.length}});
        }
    } else if (m.fromFlash) {
        mapFaults.push_back({"no image: the directory at the top of flash is empty or rejected",
                             {Column::Flash, 0, flashTop - 4u, flashTop}});
    }
    mapFaults.insert(mapFaults.end(), faults.begin(), faults.end());
    const MemoryMap map =
        BuildMap({device, m.flash, stubBytes, o.stub != nullptr ? "--stub " + FileName(o.stub) : "",
                  m.haveImage ? &m.image : nullptr, &check, m.imageStart, ramRecord,
                  predicted && boot.ram, mapFaults});
    PrintTextMap(out, map);

    if (predicted) {
        ReportBoot(out, boot, m);
    } else {
        out.Printf("Boot stub: not predicted, the image does not lie in the flash\n");
    }

    const bool invalid =
        !m.fits || !faults.empty() || (haveBytes && !check.ok()) || (m.fromFlash && !m.haveImage);
    if (!WriteFlashOutputs(out, o, m, stubBytes, invalid)) {
        return UsageOrFile;
    }
    if (o.map != nullptr) {
        const std::string svg = MapSvg(
            map, FileName(o.input) + " on a " + std::to_string(m.flashSize / 1024) +
                     " KiB flash (0x08000000 to " + Hex8(flashTop - 1) + ") and 4 KiB of SRAM");
        if (!WriteOutputFile(o.map, svg.data(), svg.size())) {
            return UsageOrFile;
        }
    }
    return invalid ? Invalid : boot.ram ? BootsRamFlasher : FlashPath;
}

} // namespace

int main(int argc, char **argv)
{
    PrepareStandardOutput();
    Report out;
    const int code = Run(argc, argv, out);
    return out.Finish() ? code : UsageOrFile;
}
