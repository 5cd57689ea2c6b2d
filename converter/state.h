// All converter state: the memory image of the loaded data, the block table
// and the packed record headers. Fixed-size, lives for the whole run.
#pragma once

#include "blockimage.h"
#include "qln_types.h"
#include "shortcopy.h"
#include "text.h"

inline constexpr u32 MemoryImageSize = 0x100000;
inline constexpr u32 BlockTableSize = 256;
// The current entry must exist, so at most BlockTableSize - 1 blocks close.
inline constexpr u32 BlocksLimit = BlockTableSize - 1;

struct BlockEntry {
    u32 StartAddr;
    u32 Size; // 0: the entry holds no block
    u16 BlockType;
    u32 ImageOffset;
};

struct HexRecordState {
    u32 RecLen;
    u32 RecOffset;
    u8 RecType;
    u8 RecData[256];
    u32 BaseAddr;
    bool BaseChanged;
};

extern u8 MemoryImage[MemoryImageSize];
extern u32 ImagePos;
// The first bytes of the memory image whose pages the system has given
// (plat::MemoryPrepare); the data grow into them without a page fault each.
extern u32 ImagePrepared;
extern BlockEntry BlockTable[BlockTableSize];
// blkadr (u32), blksiz (u32), blktyp (u16) of each closed block, little-endian.
extern u8 BlockHeaderTable[BlockTableSize][qln_RecSizeField];
extern u32 BlockCount;
extern u32 CurrentBlockType;
extern Text AppHexPath;
extern Text InputPath;
extern Text InputName;
// Folder that receives every output file: the folder part of the program
// path (ends with a separator, or is empty for the current directory).
extern Text OutputFolder;
extern HexRecordState HexRecord;

// Appends a data record; starts a new block when address does not continue
// the current one. Stops the run when the data or the block count overflow.
void AppendRecordData(u32 count, u32 address, const u8 *bytes);

// The count bytes at the end of the used image and of block cur; the
// caller has made sure they fit.
[[gnu::always_inline]] inline void PutInBlock(BlockEntry &cur, u32 count, const u8 *bytes)
{
    CopyShort(MemoryImage + ImagePos, bytes, count);
    ImagePos += count;
    cur.Size += count;
}

// AppendRecordData with its commonest case inline, for the reader's loop:
// a record that continues the current block and fits in the prepared part.
[[gnu::always_inline]] inline void AppendContinuing(u32 count, u32 address, const u8 *bytes)
{
    BlockEntry &cur = BlockTable[BlockCount];
    if (count != 0 && cur.Size != 0 && cur.StartAddr + cur.Size == address &&
        count <= ImagePrepared - ImagePos) {
        PutInBlock(cur, count, bytes);
        return;
    }
    AppendRecordData(count, address, bytes);
}
void CloseBlock();
void ClearConverterState();
// Has the pages of the memory image up to end (at most its size) prepared.
void PrepareImage(u32 end);

// Bytes of the block image for the loaded blocks.
u32 BlockImageSize();
// True when the block image fits in the memory image behind the loaded data.
bool BlockImageFits();
