// blockcheck: will this block image boot, and how?
//
// Reads ALL.BLK, ALL.TXT or a raw dump of a whole flash, checks every rule of
// the image layout, lists the blocks as the boot stub numbers them, shows
// where the image lands at the top of the flash, and runs the boot stub's own
// directory reader and boot decision (compiled for the host) over that flash.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "blockimage.h"
#include "image_check.h"
#include "qln_host.h"
#include "qln_version.h"
#include "ramblock.h"

namespace
{

constexpr uint32_t FlashBase = 0x08000000;

enum Exit { BootsRamFlasher = 0, FlashPath = 1, Invalid = 2, UsageOrFile = 3 };

const char Help[] = R"(Usage: blockcheck [options] FILE

Checks a block image and tells what the boot stub does with it after reset.

FILE is one of:
  ALL.BLK         the block image as blockpack writes it
  ALL.TXT         the text transfer file (count line, data lines, "$FINISH")
  a flash dump    the raw contents of a whole flash (its size is --flash-kib)
The kind is taken from the content and size; --input overrides it.

Options:
  --flash-kib N     flash size of the device in KiB (default 32)
  --input KIND      blk, txt or flash
  --stub FILE       boot stub binary at the start of flash (STM_QuillonMemoryFlash.bin):
                    its size bounds the image from below, and --hex-out and
                    --bin-out include it
  --hex-out FILE    write the image placed at the top of the flash (with the
                    --stub binary at its start) as Intel HEX: 04 and 00 records
                    of 16 bytes, CR LF, end-of-file record
  --bin-out FILE    write the whole flash as a raw binary: erased (FF) but for
                    the --stub binary at its start and the image at its top
  --help            this text
  --version         the program's name and version

Checks: checksum and terminator present, every record header (recsize 10,
dsize = blksiz, blksiz > 0, inside the image), the terminator after the last
record, one directory word per record with the right back-offset, the stored
checksum, and at most 32 records. Each failed rule is named with its offset.

Blocks are numbered as the boot stub counts them: block 0 is the last record
of the image (its directory word is the last word of flash).

Exit code:
  0  the image is valid and the boot stub starts its RAM flasher
  1  the image is valid but the boot stub takes the flash path (says why)
  2  the image is invalid (or no image is found in a flash dump)
  3  usage or file error
)";

bool ReadAll(const char *path, std::vector<uint8_t> &out)
{
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        fprintf(stderr, "blockcheck: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    const bool ok = ferror(f) == 0;
    if (fclose(f) != 0 || !ok) {
        fprintf(stderr, "blockcheck: cannot read %s\n", path);
        return false;
    }
    return true;
}

bool WriteAll(const char *path, const void *data, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (f == nullptr) {
        fprintf(stderr, "blockcheck: cannot create %s: %s\n", path, strerror(errno));
        return false;
    }
    const bool ok = fwrite(data, 1, n, f) == n;
    if (fclose(f) != 0 || !ok) {
        fprintf(stderr, "blockcheck: cannot write %s\n", path);
        return false;
    }
    return true;
}

uint32_t Le32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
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

struct Options {
    uint32_t flashKib = 32;
    std::string input;
    const char *kind = nullptr;
    const char *stub = nullptr;
    const char *hexOut = nullptr;
    const char *binOut = nullptr;
};

int Usage(const char *why)
{
    fprintf(stderr, "blockcheck: %s\nTry 'blockcheck --help'.\n", why);
    return UsageOrFile;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            fputs(Help, stdout);
            return 0;
        } else if (a == "--version") {
            printf("blockcheck %s\n", qln_VersionText);
            return 0;
        } else if (a == "--flash-kib") {
            const char *v = value();
            char *end = nullptr;
            const unsigned long k = v != nullptr ? strtoul(v, &end, 10) : 0;
            if (v == nullptr || *end != '\0' || k < 2 || k > 65535) {
                return Usage("--flash-kib needs a size in KiB from 2 to 65535");
            }
            o.flashKib = static_cast<uint32_t>(k);
        } else if (a == "--input") {
            o.kind = value();
            if (o.kind == nullptr || (strcmp(o.kind, "blk") != 0 && strcmp(o.kind, "txt") != 0 &&
                                      strcmp(o.kind, "flash") != 0)) {
                return Usage("--input takes blk, txt or flash");
            }
        } else if (a == "--stub" || a == "--hex-out" || a == "--bin-out") {
            const char *v = value();
            if (v == nullptr) {
                return Usage((a + " needs a file name").c_str());
            }
            (a == "--stub" ? o.stub : a == "--hex-out" ? o.hexOut : o.binOut) = v;
        } else if (!a.empty() && a[0] == '-') {
            return Usage(("unknown option " + a).c_str());
        } else if (o.input.empty()) {
            o.input = a;
        } else {
            return Usage("one input file only");
        }
    }
    if (o.input.empty()) {
        return Usage("no input file");
    }

    std::vector<uint8_t> file;
    if (!ReadAll(o.input.c_str(), file)) {
        return UsageOrFile;
    }
    std::vector<uint8_t> stub;
    if (o.stub != nullptr && !ReadAll(o.stub, stub)) {
        return UsageOrFile;
    }
    const uint32_t flashSize = o.flashKib * 1024;
    const uint32_t flashTop = FlashBase + flashSize;
    if (stub.size() > flashSize - 1024) {
        fprintf(stderr, "blockcheck: the boot stub (%zu bytes) leaves no room on a %u KiB flash\n",
                stub.size(), o.flashKib);
        return UsageOrFile;
    }

    std::string kind = o.kind != nullptr ? o.kind : "";
    if (kind.empty()) {
        kind = !file.empty() && file[0] == '*' ? "txt" : file.size() == flashSize ? "flash" : "blk";
    }

    // The flash the boot stub sees, and the image bytes in it.
    std::vector<uint8_t> flash(flashSize, 0xFF);
    std::vector<uint8_t> image;
    bool placed = true;
    printf("%s: ", o.input.c_str());
    if (kind == "flash") {
        if (file.size() != flashSize) {
            printf("flash dump of %zu bytes, but the flash holds %u\n", file.size(), flashSize);
            return Invalid;
        }
        flash = file;
        qlnHostSetFlash(flash.data(), flashSize, static_cast<u32>(stub.size()));
        if (qlnBootBlocks() == 0) {
            printf(
                "flash dump of %u KiB; the directory at its top is empty or rejected: no image\n",
                o.flashKib);
            const uint32_t last = Le32(flash.data() + flashSize - 4);
            printf("  last word of flash: 0x%08X%s\n", last,
                   last == qln_Terminator ? " (erased)" : "");
            printf("Boot stub: takes the flash path (no blocks)\n");
            return Invalid;
        }
        const uint32_t start = qlnHostAddr(qlnRecBlocksStart) - FlashBase - 2;
        image.assign(flash.begin() + start, flash.end());
        printf("flash dump of %u KiB, image of %zu bytes at its top\n", o.flashKib, image.size());
    } else {
        if (kind == "txt") {
            std::string error;
            if (!DecodeTransferText(std::string(file.begin(), file.end()), image, error)) {
                printf("text transfer file, malformed: %s\n", error.c_str());
                return Invalid;
            }
            printf("text transfer file of a %zu-byte block image\n", image.size());
        } else {
            image = file;
            printf("block image of %zu bytes\n", image.size());
        }
        if (image.size() > flashSize - stub.size()) {
            placed = false;
        } else {
            std::copy(image.begin(), image.end(), flash.end() - static_cast<long>(image.size()));
        }
    }
    std::copy(stub.begin(), stub.end(), flash.begin());

    const ImageCheck check = CheckImage(image);
    const size_t n = check.records.size();
    printf("  %zu records, checksum stored 0x%04X, computed 0x%04X\n", n, check.storedCrc,
           check.computedCrc);
    if (check.ok()) {
        printf("  layout: every rule holds\n");
    }
    for (const ImageFinding &f : check.faults) {
        printf("  FAULT at offset 0x%04X: %s\n", f.offset, f.what.c_str());
    }

    if (n != 0) {
        printf("Blocks as the boot stub numbers them:\n");
        printf("  block  record  offset   blkadr      blksiz  type\n");
        for (size_t b = 0; b < n; ++b) {
            const ImageRecord &r = check.records[n - 1 - b];
            printf("  %5zu  %6zu  0x%04X   0x%08X  %6u  %u %s\n", b, n - 1 - b, r.offset, r.blkadr,
                   r.blksiz, r.blktyp, BlockTypeName(r.blktyp));
        }
    }

    const uint32_t length = static_cast<uint32_t>(image.size());
    printf("On a %u KiB flash (0x%08X to 0x%08X):\n", o.flashKib, FlashBase, flashTop - 1);
    if (!placed) {
        printf("  the image (%u bytes) does not fit above the %zu-byte boot stub\n", length,
               stub.size());
        return Invalid;
    }
    printf("  image from 0x%08X (stored checksum), first record 0x%08X\n", flashTop - length,
           flashTop - length + 2);
    const uint32_t dir = flashTop - 4 * static_cast<uint32_t>(n);
    if (n != 0) {
        printf("  terminator 0x%08X, directory 0x%08X to 0x%08X\n", dir - 4, dir, flashTop - 1);
    } else {
        printf("  terminator 0x%08X, no directory words\n", dir - 4);
    }

    if (o.hexOut != nullptr) {
        std::string hex = IntelHex(stub, FlashBase);
        hex.resize(hex.size() - (stub.empty() ? hex.size() : 13)); // drop its end-of-file record
        hex += IntelHex(image, flashTop - length);
        if (!WriteAll(o.hexOut, hex.data(), hex.size())) {
            return UsageOrFile;
        }
    }
    if (o.binOut != nullptr && !WriteAll(o.binOut, flash.data(), flash.size())) {
        return UsageOrFile;
    }

    // The boot stub's own reader and decision over this flash.
    qlnHostSetFlash(flash.data(), flashSize, static_cast<u32>(stub.size()));
    const QlnHostBoot boot = qlnHostBoot();
    if (boot.ram) {
        const uint8_t *data = flash.data() + (boot.src - FlashBase);
        const u16 bnum = boot.decision.bnum;
        printf("Boot stub: starts the RAM flasher, block %u: copies %u bytes to 0x%08X, "
               "stack pointer 0x%08X, entry 0x%08X, interrupts masked\n",
               bnum, boot.count, boot.dst, Le32(data), Le32(data + 4));
        return check.ok() ? BootsRamFlasher : Invalid;
    }
    printf("Boot stub: takes the flash path (starts the program at 0x%08X): ", FlashBase);
    switch (boot.decision.reason) {
    case QLN_BOOT_NO_IMAGE:
        printf("the directory is empty or rejected\n");
        break;
    case QLN_BOOT_BAD_CHECKSUM:
        printf("the checksum does not match\n");
        break;
    case QLN_BOOT_NO_RAM_FLASHER:
        printf("the image holds no RAM flasher block (type 0)\n");
        break;
    default:
        printf("RAM flasher block %u %s\n", boot.decision.bnum,
               RamFaultText(boot.decision.ramFault));
        break;
    }
    return check.ok() ? FlashPath : Invalid;
}
