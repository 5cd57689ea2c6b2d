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

#include "le.h"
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

// What the RAM flasher leaves in the last word of flash (the directory word
// of block 0) once it has installed the image: a back-offset of 0 puts the
// record on its own directory word, so every reader rejects the directory at
// the first word it reads, without a checksum pass.
inline constexpr u32 qln_RetiredWord = 0;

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

// The three fields a block is made of: the record header from blkadr to
// blktyp, and one entry of the converter's header table (the same 10 bytes).
struct t_qln_BlockFields {
    u32 blkadr;
    u32 blksiz;
    u16 blktyp;
};

// The header fields around them: recsize in front, dsize behind.
struct t_qln_RecHeader {
    u32 recsize;
    t_qln_BlockFields f;
    u32 dsize;
};

// Offset of the three fields in a record.
inline constexpr u32 qln_FieldsAt = offsetof(t_qln_BlockRec, blkadr);

// The 10 bytes of the fields at p (a header table entry, or a record + qln_FieldsAt).
constexpr void qlnPutBlockFields(u8 *p, const t_qln_BlockFields &b)
{
    PutLe32(p + offsetof(t_qln_BlockRec, blkadr) - qln_FieldsAt, b.blkadr);
    PutLe32(p + offsetof(t_qln_BlockRec, blksiz) - qln_FieldsAt, b.blksiz);
    PutLe16(p + offsetof(t_qln_BlockRec, blktyp) - qln_FieldsAt, b.blktyp);
}

constexpr t_qln_BlockFields qlnGetBlockFields(const u8 *p)
{
    return {GetLe32(p + offsetof(t_qln_BlockRec, blkadr) - qln_FieldsAt),
            GetLe32(p + offsetof(t_qln_BlockRec, blksiz) - qln_FieldsAt),
            GetLe16(p + offsetof(t_qln_BlockRec, blktyp) - qln_FieldsAt)};
}

// The 18-byte header of a record at rec: recsize 10, the fields, dsize = blksiz.
constexpr void qlnPutRecHeader(u8 *rec, const t_qln_BlockFields &b)
{
    PutLe32(rec + offsetof(t_qln_BlockRec, recsize), qln_RecSizeField);
    qlnPutBlockFields(rec + qln_FieldsAt, b);
    PutLe32(rec + offsetof(t_qln_BlockRec, dsize), b.blksiz);
}

// The header as it stands at rec, whatever it holds.
constexpr t_qln_RecHeader qlnGetRecHeader(const u8 *rec)
{
    return {GetLe32(rec + offsetof(t_qln_BlockRec, recsize)), qlnGetBlockFields(rec + qln_FieldsAt),
            GetLe32(rec + offsetof(t_qln_BlockRec, dsize))};
}

namespace qln_blockimage_checks
{
constexpr bool RoundTrip()
{
    u8 rec[qln_RecHeaderBytes] = {};
    qlnPutRecHeader(rec, {0x20000000, 2, BLOCK_TYPES_BOOT_STATIC});
    const t_qln_RecHeader h = qlnGetRecHeader(rec);
    // Record 0 of the two-record example: 0A 00 00 00, 00 00 00 20, 02 00 00 00, 00 00, 02 ...
    return rec[0] == 0x0A && rec[7] == 0x20 && rec[8] == 2 && rec[14] == 2 &&
           h.recsize == qln_RecSizeField && h.f.blkadr == 0x20000000 && h.f.blksiz == 2 &&
           h.f.blktyp == 0 && h.dsize == 2;
}
static_assert(RoundTrip());
} // namespace qln_blockimage_checks
