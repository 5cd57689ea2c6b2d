#include "state.h"

#include <string.h>

#include "blockimage.h"
#include "console.h"
#include "platform.h"

// On a page boundary, so that prepared pages are whole pages of it.
alignas(4096) u8 MemoryImage[MemoryImageSize];
u32 ImagePos;
u32 ImagePrepared;
BlockEntry BlockTable[BlockTableSize];
u8 BlockHeaderTable[BlockTableSize][qln_RecSizeField];
u32 BlockCount;
u32 CurrentBlockType;
Text AppHexPath;
Text InputPath;
Text InputName;
Text OutputFolder;
HexRecordState HexRecord;

void AppendRecordData(u32 count, u32 address, const u8 *bytes)
{
    if (count == 0) {
        return;
    }
    BlockEntry *cur = &BlockTable[BlockCount];
    if (cur->StartAddr + cur->Size != address) {
        CloseBlock();
        cur = &BlockTable[BlockCount];
    }
    if (cur->Size == 0) {
        if (BlockCount == BlocksLimit) {
            StopWithMessage({"Stop: the input holds more than 255 blocks."});
        }
        cur->StartAddr = address;
        cur->ImageOffset = ImagePos;
        cur->BlockType = static_cast<u16>(CurrentBlockType);
    }
    if (count > MemoryImageSize - ImagePos) {
        StopWithMessage({"Stop: the input data do not fit the 1 MiB memory image."});
    }
    if (count > ImagePrepared - ImagePos) {
        // The data grow in steps: a call per step, not a fault per page.
        constexpr u32 Step = 0x10000;
        PrepareImage(ImagePos + count + Step);
    }
    PutInBlock(*cur, count, bytes);
}

void PrepareImage(u32 end)
{
    if (end > MemoryImageSize) {
        end = MemoryImageSize;
    }
    if (end > ImagePrepared) {
        plat::MemoryPrepare(MemoryImage + ImagePrepared, end - ImagePrepared);
        ImagePrepared = end;
    }
}

void CloseBlock()
{
    const BlockEntry &cur = BlockTable[BlockCount];
    if (cur.Size == 0) {
        return;
    }
    qlnPutBlockFields(BlockHeaderTable[BlockCount], {cur.StartAddr, cur.Size, cur.BlockType});
    ++BlockCount;
    BlockTable[BlockCount].Size = 0;
}

void ClearConverterState()
{
    // Of the memory image, the part the state describes is all a run uses:
    // the data below ImagePos and the block image behind it. The rest is
    // still zero from the program's start.
    const u32 used = ImagePos + BlockImageSize();
    memset(MemoryImage, 0, used < MemoryImageSize ? used : MemoryImageSize);
    HexRecord = HexRecordState{};
    for (BlockEntry &e : BlockTable) {
        e = BlockEntry{};
    }
    for (auto &h : BlockHeaderTable) {
        for (u8 &b : h) {
            b = 0;
        }
    }
    BlockCount = 0;
    ImagePos = 0;
    CurrentBlockType = 0;
}

u32 BlockImageSize()
{
    return qln_ImageFrameBytes + ImagePos + qln_PerRecordBytes * BlockCount;
}

bool BlockImageFits()
{
    // Both terms stay far below 2^32: the data fill at most the memory image.
    return ImagePos + BlockImageSize() <= MemoryImageSize;
}
