// The lines of the include and block information files: bytes as
// hexadecimal text, a fixed count to a whole line. A portable path with one table entry per byte,
// and on x86-64 an SSSE3 path, where the processor has it, that lays out 16
// characters a store, and an AVX2 one that lays out two rows at once. All
// write the same characters for every input.
#pragma once

#include "qln_types.h"

// "0xHH" for the first of 15 bytes, ",0xHH" for each of the others.
inline constexpr u32 IncludeRowBytes = 15;
inline constexpr u32 IncludeRowChars = 4 + 5 * (IncludeRowBytes - 1);
// " HH" for each of 22 bytes.
inline constexpr u32 InfoRowBytes = 22;
inline constexpr u32 InfoRowChars = 3 * InfoRowBytes;
// Room past a row's characters that writing it may overwrite.
inline constexpr u32 RowSlack = 16;

// Whole lines, rows of them, of the bytes at bytes, at out; returns the end
// of what they take. Room: rows times the line's characters, and RowSlack.
// An include line is ",\r\n" (not before the file's first line) and a row.
inline constexpr u32 IncludeLineChars = 3 + IncludeRowChars;
char *IncludeLines(const u8 *bytes, u32 rows, bool first, char *out);
// A block information line is " DATA:" (the file's first line) or six
// blanks, a row and CR LF.
inline constexpr u32 InfoLineChars = 6 + InfoRowChars + 2;
char *InfoLines(const u8 *bytes, u32 rows, bool first, char *out);

// The file's last line when it is shorter than a row: n bytes, 0 < n < a
// row's count (no CR LF after a block information line). Room: the line and
// RowSlack.
char *IncludeShortLine(const u8 *bytes, u32 n, bool first, char *out);
char *InfoShortLine(const u8 *bytes, u32 n, bool first, char *out);

// The same by the portable path alone.
char *IncludeLinesPortable(const u8 *bytes, u32 rows, bool first, char *out);
char *InfoLinesPortable(const u8 *bytes, u32 rows, bool first, char *out);

#if defined(__x86_64__)
// The same by one vector path alone, where the processor has it: 16
// characters a store with SSSE3 (HasSsse3), two rows a step with AVX2
// (HasAvx2). Not the AVX2 one on Windows: there GCC may spill 256-bit
// registers with aligned moves to a stack that is aligned to 16 bytes only.
char *IncludeLinesSsse3(const u8 *bytes, u32 rows, bool first, char *out);
char *InfoLinesSsse3(const u8 *bytes, u32 rows, bool first, char *out);
#if !defined(_WIN32)
#define QLN_HEXROWS_AVX2 1
char *IncludeLinesAvx2(const u8 *bytes, u32 rows, bool first, char *out);
char *InfoLinesAvx2(const u8 *bytes, u32 rows, bool first, char *out);
#endif
#endif
