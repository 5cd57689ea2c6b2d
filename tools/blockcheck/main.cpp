// blockcheck: will this block image boot, and how?
//
// Reads ALL.BLK, ALL.TXT, Intel HEX or a raw dump of a whole flash, checks
// every rule of the image layout, of its placement on the device and of the
// program the device starts once the image is installed, lists the blocks
// as the boot stub numbers them, shows where everything lands, and runs the
// boot stub's own directory reader and boot decision (compiled for the host)
// over that flash.
//
// One run: the options, the inputs read, one analysis (analysis.h), then
// the report (verdict.h) and the output files (outputs.h) written from it.
#include <string>
#include <vector>

#include "analysis.h"
#include "exit_codes.h"
#include "flash_model.h"
#include "input.h"
#include "options.h"
#include "outputs.h"
#include "qln_version.h"
#include "report.h"
#include "sysio.h"
#include "verdict.h"

namespace
{

InputKind KindOf(const Options &o, std::span<const uint8_t> file)
{
    for (InputKind k : {InputKind::Blk, InputKind::Txt, InputKind::Flash, InputKind::Hex}) {
        if (o.kind == InputKindName(k)) {
            return k;
        }
    }
    return DetectKind(file);
}

int Run(const std::vector<std::string> &args, Report &out)
{
    Options o;
    if (const int code = ParseOptions(args, o); code >= 0) {
        return code;
    }
    if (o.help) {
        out.Put(UsageText);
        return 0;
    }
    if (o.version) {
        out.Put(std::string("blockcheck ") + qln_VersionText + "\n");
        return 0;
    }
    if (!OutputPathsAreFree(o)) {
        return ExitUsageOrFile;
    }
    FileBytes file;
    if (!ReadInputFile(o.input, "input", file)) {
        return ExitUsageOrFile;
    }
    Stub stub;
    if (!o.stub.empty()) {
        FileBytes bytes;
        if (!ReadInputFile(o.stub, "--stub", bytes)) {
            return ExitUsageOrFile;
        }
        std::string why;
        if (!LoadStub(bytes.bytes(), stub, why)) {
            Complain("--stub %s is refused: %s", o.stub.c_str(), why.c_str());
            return ExitUsageOrFile;
        }
    }

    FlashModel m;
    std::string why;
    const InputKind kind = KindOf(o, file.bytes());
    switch (BuildFlashModel(kind, std::move(file), o.flashKib, stub, m, why)) {
    case ModelResult::Malformed:
        out.Printf("%s: %s\n", o.input.c_str(), why.c_str());
        return ExitInvalid;
    case ModelResult::StubTooLarge:
        Complain("the boot stub (%zu bytes) leaves no room on a %u KiB flash", stub.bytes.size(),
                 m.flashSize / 1024);
        return ExitUsageOrFile;
    case ModelResult::Ok:
        break;
    }
    const Analysis a =
        Analyse(std::move(m), stub, o.stub.empty() ? "" : "--stub " + FileName(o.stub));
    WriteReport(out, o.input, o.stub, stub, a);
    if (!WriteOutputs(out, o, a, stub)) {
        return ExitUsageOrFile;
    }
    return a.ExitCode();
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t **argv)
#else
int main(int argc, char **argv)
#endif
{
    PrepareStandardOutput();
    Report out;
    const int code = Run(Arguments(argc, argv), out);
    return out.Finish() ? code : ExitUsageOrFile;
}
