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

void Load(u32 blockType, const char *path)
{
    Text t;
    TextSet(t, path);
    CurrentBlockType = blockType;
    LoadHexFile(t);
}

} // namespace

void RunConverter(const Text &program, const Text &appArg)
{
    OutputFolder = FolderPart(program);
    TextClear(AppHexPath);
    if (appArg.len != 0) {
        AppHexPath = appArg;
    }
    ConText("HEX Converter ...");
    ConLine();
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
    Text program;
    Text arg;
    TextSet(program, cmd.program);
    TextSet(arg, cmd.firstArg);
    RunConverter(program, arg);
    ConExit(0);
}
