// Whole lines of the include and block information files: a fixed count of
// bytes as hexadecimal text. A portable path with one table entry per byte,
// and on x86-64 an SSSE3 path, where the processor has it, that lays out 16
// characters a store. Both write the same characters for every input.
#pragma once

#include "qln_types.h"
#include "text.h"

// ",0xHH" and " HH" of every byte, padded: an entry is stored whole and the
// next one overwrites the padding. The include file's first literal is the
// entry from its second byte.
inline constexpr ByteTexts<8> IncludeLiterals = MakeByteTexts<8>(",0x");
inline constexpr ByteTexts<4> InfoBytes = MakeByteTexts<4>(" ");

// "0xHH" for the first of 15 bytes, ",0xHH" for each of the others.
inline constexpr u32 IncludeRowBytes = 15;
inline constexpr u32 IncludeRowChars = 4 + 5 * (IncludeRowBytes - 1);
// " HH" for each of 22 bytes.
inline constexpr u32 InfoRowBytes = 22;
inline constexpr u32 InfoRowChars = 3 * InfoRowBytes;
// Room past a row's characters that writing it may overwrite.
inline constexpr u32 RowSlack = 16;

// The row of the bytes at bytes (IncludeRowBytes or InfoRowBytes of them)
// at out, which has the row's characters and RowSlack bytes of room.
void IncludeRow(const u8 *bytes, char *out);
void InfoRow(const u8 *bytes, char *out);

// The portable paths alone.
void IncludeRowPortable(const u8 *bytes, char *out);
void InfoRowPortable(const u8 *bytes, char *out);
