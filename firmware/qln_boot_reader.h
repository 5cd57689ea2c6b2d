// Block directory reader: finds the block image at the top of flash by its
// directory of back-offsets, locates records and verifies the checksum.
// Every operation but qlnBootBlockAddr/qlnBootBlockPTR rescans the directory.
#pragma once

#include "blockimage.h"
#include "qln_types.h"

// Block number meaning "no block of that type".
inline constexpr u16 qln_NoBlock = 0xFFFF;

extern "C" {

// Set by every scan: lowest record, bytes from there up to flashtop, and the
// number of directory words. All three read 0 before the first scan.
extern const u8 *qlnRecBlocksStart;
extern u32 qlnRecBlocksSize;
extern u32 qlnRecBlocksNum;

// Flash size in bytes, from the flash size register.
u32 flashsize();

// First address above flash.
u32 flashtop();

// Scans the directory and sets the globals; returns the block count. A
// directory counts as empty when it has more than qln_BlocksMax words, or a
// word whose record does not lie whole (header and blksiz data bytes) below
// the word itself and, with the stored checksum in front of it, above the
// end of the stub's image.
u16 qlnBootBlocks();

// Address of block bnum's record, 0 when bnum >= qlnRecBlocksNum of the last scan.
u32 qlnBootBlockAddr(u16 bnum);

// The record at qlnBootBlockAddr(bnum), nullptr when out of range.
const t_qln_BlockRec *qlnBootBlockPTR(u16 bnum);

// Lowest block number with blktyp == typ, or qln_NoBlock.
u16 qlnBootFindByType(u16 typ);

// Checksum over the qlnRecBlocksSize bytes from qlnRecBlocksStart, 0 when
// there are no blocks.
u16 qlnBootBlocksGetCRC();

// 1 when there are blocks and the checksum matches the stored one, else 0.
u8 qlnBootCheckNeedFlashing();
}
