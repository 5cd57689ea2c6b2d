#include "driver.h"

#include "console.h"
#include "errsites.h"
#include "hexreader.h"
#include "incwriter.h"
#include "output.h"
#include "platform.h"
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
    if (folder + TextLength(LongestOutputName) > TextMax) {
        StopTooLong("output", {program, folder}, LongestOutputName);
    }
    for (const char *input : {RamFlasherHexPath, BootStubHexPath, app}) {
        const u32 n = TextLength(input);
        if (n > TextMax) {
            StopTooLong("input", input, "");
        }
        const u32 inFolder = FolderLength(input, n);
        const u32 base = inFolder + StemLength(input + inFolder, n - inFolder);
        if (base + TextLength(".HEX") > TextMax) {
            StopTooLong("input", {input, base}, ".HEX");
        }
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

void RunConverter(const char *program, const char *appArg)
{
    ConText("HEX Converter ...");
    ConLine();
    CheckPathsFit(program, appArg[0] != '\0' ? appArg : DefaultAppHexPath);
    Text path;
    TextSet(path, program);
    OutputFolder = FolderPart(path);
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

int BlockpackMain(const plat::CommandLine &cmd)
{
    plat::ConsoleInit();
    InitTransferTables();
    RunConverter(cmd.program, cmd.firstArg);
    ConExit(0);
}
