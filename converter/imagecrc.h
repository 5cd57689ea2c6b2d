// The block image's checksum on the host: crc16_blk's value for every
// input, on x86-64 with the carry-less multiply where the processor has it
// (64 bytes a step in four independent folds), else through the tables of
// crc16_table.h.
#pragma once

#include "qln_types.h"

u16 ImageCrc(const u8 *src, u32 size, u16 start);

#if defined(__x86_64__)
// The carry-less way alone, where HasPclmul().
u16 ImageCrcClmul(const u8 *src, u32 size, u16 start);
#endif
