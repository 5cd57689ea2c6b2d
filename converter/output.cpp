#include "output.h"

#include "blockimage.h"
#include "console.h"
#include "crc16.h"
#include "fileio.h"
#include "incwriter.h"
#include "le.h"
#include "ramblock.h"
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

// Slot name of a block: 0000 to 00FF, as its files are named.
void ConSlot(u32 slot)
{
    char d[8];
    Hex8(slot, d);
    ConWrite(d + 4, 4);
}

void WarningStart()
{
    ConColour(colour::Yellow);
    ConText("Warning: ");
}

// The boot stub's view of the image: a warning line for each reason it will
// not start the RAM flasher, and for blocks of one program that overlap.
void ShowWarnings()
{
    char d[10];
    if (BlockCount > qln_BlocksMax) {
        WarningStart();
        ConWrite(d, Decimal(BlockCount, d));
        ConText(" blocks, but the boot stub accepts at most 32: it will take the flash path.");
        ConLine();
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
        WarningStart();
        ConText("no block of type 0: the boot stub has no RAM flasher to start.");
        ConLine();
    } else {
        const BlockEntry &e = BlockTable[ram];
        const u8 fault = qlnRamBlockFault(e.StartAddr, e.Size, MemoryImage + e.ImageOffset);
        if (fault != QLN_RAM_STARTABLE) {
            WarningStart();
            ConText("the RAM flasher block ");
            ConSlot(ram);
            ConText(fault == QLN_RAM_TOO_SHORT ? " is shorter than its 8-byte vector pair"
                    : fault == QLN_RAM_OUTSIDE_SRAM
                        ? " reaches outside the 4 KiB of SRAM at 20000000"
                        : " has an entry address without bit 0 (Thumb)");
            ConText(": the boot stub will not start it.");
            ConLine();
        }
    }
    // Overlapping blocks of one type hold contradictory data for one program;
    // blocks of different types may overlap on purpose.
    for (u32 i = 0; i < BlockCount; ++i) {
        for (u32 j = i + 1; j < BlockCount; ++j) {
            const BlockEntry &a = BlockTable[i];
            const BlockEntry &b = BlockTable[j];
            const u64 from = a.StartAddr > b.StartAddr ? a.StartAddr : b.StartAddr;
            const u64 aEnd = u64{a.StartAddr} + a.Size;
            const u64 bEnd = u64{b.StartAddr} + b.Size;
            const u64 to = aEnd < bEnd ? aEnd : bEnd;
            if (a.BlockType != b.BlockType || from >= to) {
                continue;
            }
            WarningStart();
            ConText("blocks ");
            ConSlot(i);
            ConText(" and ");
            ConSlot(j);
            ConText(" of type ");
            ConWrite(d, Decimal(a.BlockType, d));
            ConText(" overlap at ");
            ConHex8(static_cast<u32>(from));
            ConText(" to ");
            ConHex8(static_cast<u32>(to - 1));
            ConText(".");
            ConLine();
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
    const u8 *h = BlockHeaderTable[slot];
    const BlockEntry &e = BlockTable[slot];
    char d[10];
    OutCreate(SlotFile(slot, ".INF"), site::BlockInf);
    OutText("File Name: ");
    OutWrite(InputPath.s, InputPath.len);
    OutWrite(InputName.s, InputName.len);
    OutText("\r\n BLK ADDR: ");
    OutHex8(GetLe32(h));
    OutText("\r\n     SIZE: ");
    OutHex8(GetLe32(h + 4));
    OutText("\r\n     TYPE: ");
    OutWrite(d, Decimal(GetLe16(h + 8), d));
    OutText("\r\n");
    // 22 bytes to a line: " DATA: " or seven blanks, then "HH" each with a
    // blank between, CR LF after the 22nd. Gathered into a chunk as the
    // include files are (incwriter.cpp), each piece at most PieceMax bytes.
    constexpr u32 PieceMax = 11; // 7 lead + "HH" + CR LF
    char chunk[256];
    u32 used = 0;
    for (u32 k = 0; k < e.Size; ++k) {
        char *piece = chunk + used;
        if (k % 22 == 0) {
            const char *lead = k == 0 ? " DATA: " : "       ";
            for (u32 i = 0; i < 7; ++i) {
                *piece++ = lead[i];
            }
        } else {
            *piece++ = ' ';
        }
        Hex2(MemoryImage[e.ImageOffset + k], piece);
        piece += 2;
        if (k % 22 == 21) {
            *piece++ = '\r';
            *piece++ = '\n';
        }
        used = static_cast<u32>(piece - chunk);
        if (used > sizeof chunk - PieceMax) {
            OutWrite(chunk, used);
            used = 0;
        }
    }
    OutWrite(chunk, used);
    OutClose();
}

void WriteRecordFile(u32 slot)
{
    const u8 *h = BlockHeaderTable[slot];
    const BlockEntry &e = BlockTable[slot];
    u8 word[4];
    OutCreate(SlotFile(slot, ".BLK"), site::BlockBlk);
    PutLe32(word, qln_RecSizeField);
    OutWrite(word, 4);
    OutWrite(h, qln_RecSizeField);
    OutWrite(h + 4, 4);
    OutWrite(MemoryImage + e.ImageOffset, GetLe32(h + 4));
    OutClose();
}

} // namespace

u32 AssembleBlockImage()
{
    static u32 recordStart[BlockTableSize];
    const u32 base = ImagePos;
    u32 p = base + 2;
    for (u32 i = 0; i < BlockCount; ++i) {
        recordStart[i] = p;
        const u8 *h = BlockHeaderTable[i];
        const u32 size = GetLe32(h + 4);
        PutLe32(MemoryImage + p, qln_RecSizeField);
        for (u32 k = 0; k < qln_RecSizeField; ++k) {
            MemoryImage[p + 4 + k] = h[k];
        }
        PutLe32(MemoryImage + p + 14, size);
        p += qln_RecHeaderBytes;
        const u8 *src = MemoryImage + BlockTable[i].ImageOffset;
        for (u32 k = 0; k < size; ++k) {
            MemoryImage[p + k] = src[k];
        }
        p += size;
    }
    PutLe32(MemoryImage + p, qln_Terminator);
    p += 4;
    for (u32 i = 0; i < BlockCount; ++i) {
        PutLe32(MemoryImage + p, p - recordStart[i]);
        p += 4;
    }
    const u32 n = p - (base + 2);
    PutLe16(MemoryImage + base, crc16_blk_CCITT(MemoryImage + base + 2, n));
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
        } else {
            DeleteFileIfExists(SlotFile(slot, ".BLK"));
            DeleteFileIfExists(SlotFile(slot, ".INC"));
            DeleteFileIfExists(SlotFile(slot, ".INF"));
        }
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
