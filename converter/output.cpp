#include "output.h"

#include <string.h>

#include "blockimage.h"
#include "console.h"
#include "crc16.h"
#include "fileio.h"
#include "hexrows.h"
#include "imagecrc.h"
#include "incwriter.h"
#include "installed.h"
#include "le.h"
#include "placement.h"
#include "platform.h"
#include "qln_text.h"
#include "ramblock.h"
#include "stack_rule.h"
#include "state.h"
#include "transfer.h"

namespace
{

Text SlotFile(u32 slot, const char *extension)
{
    char d[8];
    Hex8(slot, d);
    Text t = OutputFolder;
    TextAppendN(t, d + 4, 4);
    TextAppend(t, extension);
    return t;
}

Text OutputFile(const char *name)
{
    Text t = OutputFolder;
    TextAppend(t, name);
    return t;
}

void ShowBlock(u32 slot)
{
    const BlockEntry &e = BlockTable[slot];
    char d[10];
    ConColour(colour::LightGrey);
    ConText("BLK:");
    ConColour(colour::Yellow);
    ConHex8(e.StartAddr);
    ConColour(colour::LightGrey);
    ConText(",");
    ConColour(colour::Yellow);
    ConWrite(d, Decimal(e.Size, d));
    ConLine();
}

// Slot name of a block, 0000 to 00FF, as its files are named.
void PutSlot(t_qln_Text &t, u32 slot)
{
    char d[8];
    Hex8(slot, d);
    for (u32 i = 4; i < 8; ++i) {
        qlnPutChar(t, d[i]);
    }
}

// A yellow "Warning: " line of its own with the sentence in t.
void ShowWarning(const t_qln_Text &t)
{
    ConColour(colour::Yellow);
    ConText("Warning: ");
    ConWrite(t.s, t.len);
    ConLine();
}

// The room of one warning sentence.
struct Sentence {
    char room[256];
    t_qln_Text t = qlnText(room, sizeof room);
};

// What the boot stub starts without looking: the entry address among the
// bytes it copies, and the initial stack pointer.
void ShowRamFlasherStart(u32 ram)
{
    const BlockEntry &e = BlockTable[ram];
    const u8 *data = MemoryImage + e.ImageOffset;
    constexpr char Faults[] = ": it faults right after the boot stub starts it.";
    if (qlnRamEntryFault(e.StartAddr, e.Size, data) != QLN_RAM_STARTABLE) {
        Sentence w;
        qlnPut(w.t, "the RAM flasher block ");
        PutSlot(w.t, ram);
        qlnPutChar(w.t, ' ');
        qlnPutRamFault(w.t, QLN_RAM_ENTRY_OUTSIDE, qlnRamEntry(data));
        qlnPut(w.t, Faults);
        ShowWarning(w.t);
    }
    const u32 sp = GetLe32(data);
    if (const u8 fault = qlnStackFault(sp); fault != QLN_SP_OK) {
        Sentence w;
        qlnPut(w.t, "the RAM flasher block ");
        PutSlot(w.t, ram);
        qlnPut(w.t, "'s ");
        qlnPutStackFault(w.t, fault, sp);
        qlnPut(w.t, Faults);
        ShowWarning(w.t);
    }
}

// The loaded blocks as the image rules read them.
struct LoadedBlocks {
    u32 count() const
    {
        return BlockCount;
    }
    t_qln_BlockView at(u32 i) const
    {
        const BlockEntry &e = BlockTable[i];
        return {e.StartAddr, e.Size, e.BlockType, MemoryImage + e.ImageOffset};
    }
};

// The program the core starts once the RAM flasher has installed the image:
// a line for its fault, one for each handler that leads outside it. The
// type-1 blocks stand for the boot stub.
void ShowInstalledProgram()
{
    const t_qln_AppCheck app = qlnCheckInstalled(LoadedBlocks{}, nullptr, 0);
    if (app.fault != QLN_APP_OK) {
        Sentence w;
        qlnPutAppFault(w.t, app);
        qlnPutChar(w.t, '.');
        ShowWarning(w.t);
    }
    for (const u8 which : {QLN_APP_WARN_NMI, QLN_APP_WARN_HARDFAULT}) {
        if ((app.warnings & which) != 0) {
            Sentence w;
            qlnPutAppWarning(w.t, app, which);
            qlnPutChar(w.t, '.');
            ShowWarning(w.t);
        }
    }
}

// The boot stub's view of the image and what runs after the install: a
// warning line for each reason the RAM flasher will not start or run, for
// each fault of the installed program, and for blocks of one program that
// overlap.
void ShowWarnings()
{
    if (BlockCount > qln_BlocksMax) {
        Sentence w;
        qlnPutDec(w.t, BlockCount);
        qlnPut(w.t, " blocks, but the boot stub accepts at most ");
        qlnPutDec(w.t, qln_BlocksMax);
        qlnPut(w.t, ": it will take the flash path.");
        ShowWarning(w.t);
    }
    // The stub starts the type-0 block of the lowest block number: the last
    // such record of the image.
    u32 ram = BlockCount;
    for (u32 i = 0; i < BlockCount; ++i) {
        if (BlockTable[i].BlockType == BLOCK_TYPES_BOOT_STATIC) {
            ram = i;
        }
    }
    if (ram == BlockCount) {
        Sentence w;
        qlnPut(w.t, "no block of type 0: the boot stub has no RAM flasher to start.");
        ShowWarning(w.t);
    } else {
        const BlockEntry &e = BlockTable[ram];
        const u8 fault = qlnRamBlockFault(e.StartAddr, e.Size, MemoryImage + e.ImageOffset);
        if (fault != QLN_RAM_STARTABLE) {
            Sentence w;
            qlnPut(w.t, "the RAM flasher block ");
            PutSlot(w.t, ram);
            qlnPutChar(w.t, ' ');
            qlnPutRamFault(w.t, fault, 0);
            qlnPut(w.t, ": the boot stub will not start it.");
            ShowWarning(w.t);
        } else {
            ShowRamFlasherStart(ram);
        }
    }
    ShowInstalledProgram();
    // Overlapping blocks of one type hold contradictory data for one program;
    // blocks of different types may overlap on purpose.
    for (u32 i = 0; i < BlockCount; ++i) {
        for (u32 j = i + 1; j < BlockCount; ++j) {
            const BlockEntry &a = BlockTable[i];
            const BlockEntry &b = BlockTable[j];
            const t_qln_Shared shared = qlnOverlap(a.StartAddr, a.Size, b.StartAddr, b.Size);
            if (a.BlockType != b.BlockType || !shared.any()) {
                continue;
            }
            Sentence w;
            qlnPut(w.t, "blocks ");
            PutSlot(w.t, i);
            qlnPut(w.t, " and ");
            PutSlot(w.t, j);
            qlnPut(w.t, " of type ");
            qlnPutDec(w.t, a.BlockType);
            qlnPut(w.t, " overlap at ");
            qlnPutHex8(w.t, static_cast<u32>(shared.from));
            qlnPut(w.t, " to ");
            qlnPutHex8(w.t, static_cast<u32>(shared.to - 1));
            qlnPutChar(w.t, '.');
            ShowWarning(w.t);
        }
    }
}

void OutHex8(u32 v)
{
    char d[8];
    Hex8(v, d);
    OutWrite(d, 8);
}

void WriteInfoFile(u32 slot)
{
    const t_qln_BlockFields f = qlnGetBlockFields(BlockHeaderTable[slot]);
    const BlockEntry &e = BlockTable[slot];
    char d[10];
    OutCreate(SlotFile(slot, ".INF"), site::BlockInf);
    OutText("File Name: ");
    OutWrite(InputPath.s, InputPath.len);
    OutWrite(InputName.s, InputName.len);
    OutText("\r\n BLK ADDR: ");
    OutHex8(f.blkadr);
    OutText("\r\n     SIZE: ");
    OutHex8(f.blksiz);
    OutText("\r\n     TYPE: ");
    OutWrite(d, Decimal(f.blktyp, d));
    OutText("\r\n");
    // 22 bytes to a line, CR LF after the 22nd: " DATA:" or six blanks,
    // then " HH" for each byte.
    const u8 *bytes = MemoryImage + e.ImageOffset;
    constexpr u32 Room = OutLinesAtOnce * InfoLineChars + RowSlack;
    for (u32 k = 0; k < e.Size;) {
        char *w = OutReserve(Room);
        u32 rows = (e.Size - k) / InfoRowBytes;
        rows = rows < OutLinesAtOnce ? rows : OutLinesAtOnce;
        if (rows != 0) {
            w = InfoLines(bytes + k, rows, k == 0, w);
            k += rows * InfoRowBytes;
        } else {
            w = InfoShortLine(bytes + k, e.Size - k, k == 0, w);
            k = e.Size;
        }
        OutCommit(w);
    }
    OutClose();
}

void WriteRecordFile(u32 slot)
{
    const t_qln_BlockFields f = qlnGetBlockFields(BlockHeaderTable[slot]);
    u8 header[qln_RecHeaderBytes];
    qlnPutRecHeader(header, f);
    OutCreate(SlotFile(slot, ".BLK"), site::BlockBlk);
    OutWrite(header, sizeof header);
    OutWrite(MemoryImage + BlockTable[slot].ImageOffset, f.blksiz);
    OutClose();
}

// The slot of a per-block file name, "0000.BLK" to "00FF.INF", matched
// without regard to case as the Windows file system matches it; false for
// any other name.
bool SlotOfFileName(const Text &name, u32 &slot)
{
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (name.len != 8 || name.s[0] != '0' || name.s[1] != '0' || name.s[4] != '.') {
        return false;
    }
    slot = 0;
    for (u32 i = 2; i < 4; ++i) {
        const char c = upper(name.s[i]);
        const u32 d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16;
        if (d == 16) {
            return false;
        }
        slot = slot * 16 + d;
    }
    const char ext[3] = {upper(name.s[5]), upper(name.s[6]), upper(name.s[7])};
    for (const char *known : {"BLK", "INC", "INF"}) {
        if (ext[0] == known[0] && ext[1] == known[1] && ext[2] == known[2]) {
            return true;
        }
    }
    return false;
}

// The per-block files of slots without a block, found in one listing of
// the output folder: each is removed when it opens for reading and
// writing; a folder that does not list has none to remove.
void RemoveStaleFiles()
{
    plat::Folder folder;
    if (plat::FolderOpen(OutputFolder.s, folder) != 0) {
        return;
    }
    Text entry;
    while (plat::FolderNext(folder, entry)) {
        u32 slot = 0;
        if (SlotOfFileName(entry, slot) && slot >= BlockCount) {
            Text name = OutputFolder;
            TextAppendText(name, entry);
            DeleteFileIfExists(name);
        }
    }
    plat::FolderClose(folder);
}

} // namespace

u32 AssembleBlockImage()
{
    static u32 recordStart[BlockTableSize];
    const u32 base = ImagePos;
    PrepareImage(base + BlockImageSize());
    u32 p = base + 2;
    for (u32 i = 0; i < BlockCount; ++i) {
        recordStart[i] = p;
        const t_qln_BlockFields f = qlnGetBlockFields(BlockHeaderTable[i]);
        qlnPutRecHeader(MemoryImage + p, f);
        p += qln_RecHeaderBytes;
        memcpy(MemoryImage + p, MemoryImage + BlockTable[i].ImageOffset, f.blksiz);
        p += f.blksiz;
    }
    PutLe32(MemoryImage + p, qln_Terminator);
    p += 4;
    for (u32 i = 0; i < BlockCount; ++i) {
        PutLe32(MemoryImage + p, p - recordStart[i]);
        p += 4;
    }
    const u32 n = p - (base + 2);
    // crc16_blk_CCITT, by the host's fastest way.
    PutLe16(MemoryImage + base, ImageCrc(MemoryImage + base + 2, n, qln_CrcStart));
    return n + 2;
}

void WriteOutputFiles(bool writeFiles)
{
    if (writeFiles && !BlockImageFits()) {
        StopWithMessage({"Stop: the loaded data and the block image do not fit the 1 MiB memory "
                         "image; no block or ALL file written."});
    }
    for (u32 slot = 0; slot < BlockTableSize; ++slot) {
        if (slot < BlockCount) {
            ShowBlock(slot);
        }
        if (!writeFiles) {
            continue;
        }
        if (slot < BlockCount) {
            WriteInfoFile(slot);
            WriteBlockIncludeFile(slot, SlotFile(slot, ".INC"), site::BlockInc);
            WriteRecordFile(slot);
        }
    }
    if (writeFiles) {
        RemoveStaleFiles();
    }
    ShowWarnings();
    if (!writeFiles) {
        return;
    }
    const u32 base = ImagePos;
    const u32 size = AssembleBlockImage();
    OutCreate(OutputFile("ALL.BLK"), site::AllBlk);
    OutWrite(MemoryImage + base, size);
    OutClose();
    WriteIncludeFile(static_cast<i32>(size), base, OutputFile("ALL.INC"), site::AllInc);
    WriteTransferFile(static_cast<i32>(size), base, OutputFile("ALL.TXT"), site::AllTxt);
}
