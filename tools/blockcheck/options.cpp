/*
 * Turns the argument list into an Options and checks the output paths before anything is written.
 * ParseOptions walks the arguments once from left to right and stops at the first mistake, which
 * Usage prints and turns into the exit code. Empty strings and a flash size of 0 stand for what
 * was not given, so the parser refuses empty file names for options. OutputPathsAreFree needs the
 * filled Options, since it compares each output with the input, the stub and the outputs before
 * it.
 */
#include "options.h"

#include "exit_codes.h"
#include "format.h"
#include "outputs.h"
#include "qln_device.h"
#include "report.h"
#include "sysio.h"

// The sizes, defaults and rules in this text are plain words, not taken from constants, so a
// change to an option, a check or an exit code has to be made here as well. The HELP delimiter
// lets the text hold quotes and parentheses as they are.
const char UsageText[] = R"HELP(Usage: blockcheck [options] FILE

Checks a block image and its placement on the device, and tells what the
boot stub does with it after reset and what the device starts once the RAM
flasher has installed it.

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
  --flash-kib N     flash size of the device in KiB: 16, 32, 64 or 128
                    (default: a dump's length, the end of a HEX file's data
                    on a KiB boundary, else 32)
  --input KIND      blk, txt, flash or hex
  --stub FILE       boot stub at the start of flash (STM_QuillonMemoryFlash.bin
                    or .hex, read as HEX when it is one): it must begin with a
                    vector table (stack pointer inside SRAM and word-aligned,
                    reset vector inside the stub with bit 0 set); compared with
                    the image's type-1 blocks and with the program the install
                    leaves at 0x08000000; --hex-out and --bin-out include it
  --hex-out FILE    write the flash as placed (the --stub at its start, the image
                    at its top) as Intel HEX: 04 and 00 records of 16 bytes, CR LF,
                    end-of-file record
  --bin-out FILE    write the whole flash as a raw binary (FF where nothing is)
  --force           write --hex-out and --bin-out even when the image is invalid
  --map FILE.svg    draw the memory map as an SVG picture
  --help            this text
  --version         the program's name and version
An output is a regular file or a new one, never an input; one that cannot
be written completely is removed when this run created it, else left.

Layout checks: checksum and terminator present, every record header (recsize
10, dsize = blksiz, blksiz > 0, inside the image), the terminator after the
last record, one directory word per record with the right back-offset, the
stored checksum, and at most 32 records. Each failed rule is named with its
offset.

Placement checks: every block of type 1 and 2 inside main flash and clear of
the flash pages (1 KiB) that hold the image; no two blocks of one type
overlapping; the RAM flasher block the boot stub starts inside SRAM (4 KiB at
0x20000000), its initial stack pointer inside SRAM (its end included) and
word-aligned, its entry address inside its own bytes; the image and the stub
fitting in the flash. Each failed rule is named with its addresses.

The installed program: after the RAM flasher's install the core starts the
vector table at 0x08000000 as the application blocks (type 2) leave it. The
image needs an application block; the table's stack pointer and reset vector
must be installed, the stack pointer inside SRAM and word-aligned, the reset
vector with bit 0 set and leading into installed bytes, and the program must
not be the boot stub itself. An NMI or HardFault vector leading outside the
installed bytes is a warning.

Blocks are numbered as the boot stub counts them: block 0 is the last record
of the image (its directory word is the last word of flash). Each is shown
with the file blockpack wrote for it: "block 2 (0000.BLK)".

Exit code:
  0  the image is valid and the boot stub starts its RAM flasher
  1  the image is valid but the boot stub takes the flash path (says why)
  2  the image, its placement or the installed program is invalid (or no
     image is found in a flash)
  3  usage or file error, a refused --stub, or a failed write of the report
     or of an output
)HELP";

namespace
{

// Returns the exit code so that a caller can complain and leave in one statement. The message goes
// through %s because it may quote an argument, whose percent signs must not be read as a format.
int Usage(const std::string &why)
{
    Complain("%s\nTry 'blockcheck --help'.", why.c_str());
    return ExitUsageOrFile;
}

// Decimal digits only: "064" is 64, "0x40" no number.
bool ParseDecimal(const std::string &s, uint32_t &v)
{
    // Nine digits reach 999999999 at most, which fits in 32 bits, so the sum below cannot
    // overflow. Leading zeros count towards the nine.
    if (s.empty() || s.size() > 9) {
        return false;
    }
    v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') {
            // v keeps the digits read so far, 12 for "12x", so it is usable only after a true
            // result.
            return false;
        }
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

} // namespace

// Options may stand before or after the input file, and one given twice keeps its last value.
int ParseOptions(const std::vector<std::string> &args, Options &o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--help" || a == "-h") {
            // Leaves before the check for an input file, so after -1 the caller has to look at
            // help and version before it uses input. Mistakes further to the right go unreported.
            o.help = true;
            return -1;
        } else if (a == "--version") {
            o.version = true;
            return -1;
        } else if (a == "--flash-kib") {
            // The order of the tests matters: args[++i] is read only when a value is there, and
            // the size is looked at only once it has been parsed. The increment also steps over
            // the value, which the loop would else take for the input file.
            if (!hasValue || !ParseDecimal(args[++i], o.flashKib) || !qlnIsFlashKib(o.flashKib)) {
                return Usage(RuleText([](t_qln_Text &t) {
                    qlnPut(t, "--flash-kib takes ");
                    qlnPutFlashKibSizes(t);
                }));
            }
        } else if (a == "--input") {
            // A missing value becomes the empty string, which the test below refuses with the same
            // message as a wrong one.
            o.kind = hasValue ? args[++i] : "";
            if (o.kind != "blk" && o.kind != "txt" && o.kind != "flash" && o.kind != "hex") {
                return Usage("--input takes blk, txt, flash or hex");
            }
        } else if (a == "--force") {
            o.force = true;
        } else if (a == "--stub" || a == "--hex-out" || a == "--bin-out" || a == "--map") {
            // An empty name is refused because the field would then read as not given and the
            // option would be dropped without a word. The assignment below picks one of four
            // fields by reference, with --map as the one left over, so a fifth option here needs a
            // branch of its own.
            if (!hasValue || args[i + 1].empty()) {
                return Usage(a + " needs a file name");
            }
            (a == "--stub"      ? o.stub
             : a == "--hex-out" ? o.hexOut
             : a == "--bin-out" ? o.binOut
                                : o.map) = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" ends here too, as it has no meaning of its own.
            return Usage("unknown option " + a);
        } else if (o.input.empty()) {
            // An empty argument leaves input empty, so it ends in "no input file" below unless a
            // name follows.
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

// Has to run before the first output is opened, because opening empties a file that is already
// there. It stops at the first conflict, so one run names one problem.
bool OutputPathsAreFree(const Options &o)
{
    struct Named {
        const char *option;
        const std::string &path;
    };
    // The loop below counts to 3 to match this table; a new output option needs an entry here and
    // a higher bound.
    const Named outputs[] = {{"--hex-out", o.hexOut}, {"--bin-out", o.binOut}, {"--map", o.map}};
    for (size_t i = 0; i < 3; ++i) {
        const Named &n = outputs[i];
        if (n.path.empty()) {
            continue;
        }
        // The stub is compared only when one was given, as an empty path names no file.
        const char *what = SameFile(n.path, o.input)                     ? "the input file"
                           : !o.stub.empty() && SameFile(n.path, o.stub) ? "the --stub file"
                                                                         : nullptr;
        if (what != nullptr) {
            Complain("%s %s names %s; blockcheck does not write over its inputs", n.option,
                     n.path.c_str(), what);
            return false;
        }
        // Looking back at earlier entries only compares each pair once: --bin-out with --hex-out,
        // then --map with both.
        for (size_t j = 0; j < i; ++j) {
            if (!outputs[j].path.empty() && SameFile(n.path, outputs[j].path)) {
                Complain("%s and %s name the same file %s", outputs[j].option, n.option,
                         n.path.c_str());
                return false;
            }
        }
        const PathInfo info = QueryPath(n.path);
        // A path whose query fails passes as well: usually the file is just not there yet, and any
        // other trouble shows when it is created.
        if (info.exists && !info.regular) {
            Complain("%s %s is not a regular file (a FIFO, device or folder); blockcheck writes "
                     "regular files",
                     n.option, n.path.c_str());
            return false;
        }
    }
    return true;
}
