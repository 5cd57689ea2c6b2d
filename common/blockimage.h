// Byte layout of the block image, written by the converter and read in place
// by the boot stub. Every field is little-endian and packed.
//
//   u16  checksum      crc16_blk_CCITT over everything behind it
//   ...  records       t_qln_BlockRec, back to back
//   u32  terminator    0xFFFFFFFF
//   u32  directory[N]  word i = (offset of word i) - (offset of record i)
//
// The image is placed so that its last byte is the last byte of flash; the
// directory is read downward from there.
#pragma once

#include <stddef.h>

#include "qln_types.h"

// Block types: the index of the input file a block came from.
inline constexpr u16 BLOCK_TYPES_BOOT_STATIC = 0; // RAM flasher, started from RAM
inline constexpr u16 BLOCK_TYPES_BOOT_FLASH = 1;  // flash boot stub
inline constexpr u16 BLOCK_TYPES_DATA_FLASH = 2;  // application

// Word that ends the directory; also what erased flash reads.
inline constexpr u32 qln_Terminator = 0xFFFFFFFFu;

// Most directory words the boot stub accepts.
inline constexpr u32 qln_BlocksMax = 32;

// Value of recsize: the bytes of blkadr, blksiz and blktyp.
inline constexpr u32 qln_RecSizeField = 10;

// Bytes of the record header in front of the data.
inline constexpr u32 qln_RecHeaderBytes = 18;

// Bytes an image adds around the data: checksum and terminator.
inline constexpr u32 qln_ImageFrameBytes = 6;

// Bytes an image adds per record: header and directory word.
inline constexpr u32 qln_PerRecordBytes = qln_RecHeaderBytes + 4;

struct __attribute__((packed)) t_qln_BlockRec {
    u32 recsize; // always qln_RecSizeField
    u32 blkadr;  // device address of data[0]
    u32 blksiz;  // number of data bytes
    u16 blktyp;  // BLOCK_TYPES_*
    u32 dsize;   // always equal to blksiz
    u8 data[];   // blksiz bytes, data[k] belongs at blkadr + k
};

static_assert(sizeof(t_qln_BlockRec) == qln_RecHeaderBytes);
static_assert(offsetof(t_qln_BlockRec, recsize) == 0);
static_assert(offsetof(t_qln_BlockRec, blkadr) == 4);
static_assert(offsetof(t_qln_BlockRec, blksiz) == 8);
static_assert(offsetof(t_qln_BlockRec, blktyp) == 12);
static_assert(offsetof(t_qln_BlockRec, dsize) == 14);
static_assert(offsetof(t_qln_BlockRec, data) == 18);
