#include "output.h"

#include "blockimage.h"
#include "console.h"
#include "crc16.h"
#include "fileio.h"
#include "incwriter.h"
#include "le.h"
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
