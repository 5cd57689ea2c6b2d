#include "driver.h"

#include "console.h"
#include "errsites.h"
#include "hexreader.h"
#include "incwriter.h"
#include "output.h"
#include "platform.h"
#include "qln_version.h"
#include "state.h"
#include "transfer.h"

namespace
{

// The longest name the output stage puts into the output folder.
constexpr char LongestOutputName[] = "0000.INF";

[[noreturn]] void StopTooLong(const char *what, MessagePiece path, const char *tail)
{
    StopWithMessage({"Stop: the ", what, " path ", path, tail, " is longer than 255 characters."});
}

// Every path the run takes or builds from the command line fits in a text,
// or the run stops here, before any file is opened, created or deleted: the
// output folder with the longest output name, and each input's .HEX name
// (the RAM flasher's .inc name is as long as its .HEX name).
void CheckPathsFit(const char *program, const char *app)
{
    const u32 folder = FolderLength(program, TextLength(program));
    if (TextChars(program, folder) + TextLength(LongestOutputName) > TextMax) {
        StopTooLong("output", {program, folder}, LongestOutputName);
    }
    for (const char *input : {RamFlasherHexPath, BootStubHexPath, app}) {
        const u32 n = TextLength(input);
        if (TextChars(input, n) > TextMax) {
            StopTooLong("input", input, "");
        }
        const u32 inFolder = FolderLength(input, n);
        const u32 base = inFolder + StemLength(input + inFolder, n - inFolder);
        if (TextChars(input, base) + TextLength(".HEX") > TextMax) {
            StopTooLong("input", {input, base}, ".HEX");
        }
    }
}

// One run at a time writes into a folder: a second one stops here, before
// it reads or writes any file. A folder that does not open is left to fail
// at its first create, as it would without the lock.
void LockOutputFolder()
{
    if (plat::FolderLock(OutputFolder.s) == plat::ErrFolderBusy) {
        StopWithMessage({"Stop: another run of blockpack is writing into the output folder ",
                         OutputFolder.len != 0 ? OutputFolder.s : ".\\",
                         "; this run writes nothing."});
    }
}

void Load(u32 blockType, const char *path)
{
    Text t;
    TextSet(t, path);
    CurrentBlockType = blockType;
    LoadHexFile(t);
}

} // namespace

void RunConverter(const char *program, const char *appArg, const char *const *ignored,
                  u32 ignoredCount)
{
    ConText("HEX Converter ...");
    ConLine();
    for (u32 i = 0; i < ignoredCount; ++i) {
        ConColour(colour::Yellow);
        ConText("Warning: the argument ");
        ConText(ignored[i]);
        ConText(" is ignored: only the first argument is used.");
        ConLine();
    }
    CheckPathsFit(program, appArg[0] != '\0' ? appArg : DefaultAppHexPath);
    Text path;
    TextSet(path, program);
    OutputFolder = FolderPart(path);
    LockOutputFolder();
    TextSet(AppHexPath, appArg);
    ClearConverterState();

    Load(BLOCK_TYPES_BOOT_STATIC, RamFlasherHexPath);
    if (BlockCount == 0) {
        ConText("No block in the RAM flasher file: no include file written.");
        ConLine();
    } else {
        Text name = InputPath;
        TextAppendText(name, StripExtension(InputName));
        TextAppend(name, ".inc");
        WriteBlockIncludeFile(BlockCount - 1, name, site::RamFlasherInc);
    }

    Load(BLOCK_TYPES_BOOT_FLASH, BootStubHexPath);
    if (AppHexPath.len != 0) {
        CurrentBlockType = BLOCK_TYPES_DATA_FLASH;
        LoadHexFile(AppHexPath);
    } else {
        Load(BLOCK_TYPES_DATA_FLASH, DefaultAppHexPath);
    }

    WriteOutputFiles(true);

    ConColour(colour::LightGrey);
    ConText("Well Done ...");
}

namespace
{

constexpr char Help[] =
    "Usage: blockpack [APPLICATION.hex]\r\n"
    "       blockpack --version | --help\r\n"
    "\r\n"
    "Reads three Intel HEX files, relative to the current folder, each with its\r\n"
    "extension replaced by .HEX: the RAM flasher\r\n"
    "  ..\\..\\QuillonMemoryStatic\\STM_QuillonMemoryStatic.hex,\r\n"
    "the boot stub\r\n"
    "  ..\\..\\QuillonMemoryFlash\\STM_QuillonMemoryFlash.hex,\r\n"
    "and the application, APPLICATION.hex or\r\n"
    "  ..\\..\\..\\STM_TESSARO\\STM_TESSARO.hex.\r\n"
    "Writes the block image ALL.BLK, the same bytes as ALL.INC and ALL.TXT, and\r\n"
    "NNNN.INF, NNNN.INC and NNNN.BLK for each block into the folder of its own\r\n"
    "program path as typed (the current folder when that holds none), and the\r\n"
    "RAM flasher's .inc next to its HEX file.\r\n"
    "\r\n"
    "Exit code: 0 when all is written (\"Warning: ...\" lines included); 4 when a\r\n"
    "file or console operation fails (\"RunError #N at XXXXXXXX\") or an input is\r\n"
    "refused (\"Stop: ...\").\r\n";

// A command line that is exactly --version or --help; any other keeps its
// argument as the application's path.
bool IsOption(const plat::CommandLine &cmd, const char *option)
{
    const char *a = cmd.firstArg;
    const char *o = option;
    for (; *a != '\0' && *a == *o; ++a, ++o) {
    }
    return cmd.furtherCount == 0 && *a == '\0' && *o == '\0';
}

} // namespace

int BlockpackMain(const plat::CommandLine &cmd)
{
    plat::ConsoleInit();
    if (IsOption(cmd, "--version")) {
        ConText("blockpack ");
        ConText(qln_VersionText);
        ConLine();
        ConExit(0);
    }
    if (IsOption(cmd, "--help")) {
        ConText(Help);
        ConExit(0);
    }
    InitTransferTables();
    RunConverter(cmd.program, cmd.firstArg, cmd.further, cmd.furtherCount);
    ConExit(0);
}
