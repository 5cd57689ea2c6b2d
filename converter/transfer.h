// Text transfer file: the block image as 6-bit symbols in short lines,
// each ended by a single CR:
//   "*" + count (4 bytes, LSB first)   "+" + up to 32 bytes ...   "$FINISH"
// Every group of three bytes b0 b1 b2 is v = b0 | b1 << 8 | b2 << 16 and gives
// four symbols, the least significant six bits first; a short last group
// gives 2 (one byte) or 3 (two bytes) symbols. No padding.
#pragma once

#include "errsites.h"
#include "qln_types.h"
#include "text.h"

extern char SymbolTable[256];

void InitTransferTables();

// Encodes n (at most 255) bytes; returns the symbol count. out needs room for
// 4 * ceil(n / 3) symbols; no NUL is written.
u32 EncodeSixBit(const u8 *bytes, u32 n, char *out);

// Whole lines of runs of 32 bytes each ("+", 43 symbols, CR) at w; returns
// their end. Room: the lines, and TransferRunSlack more that may be written.
// With SSSE3 where the processor has it, a run in three stores; the portable
// way by EncodeSixBit.
inline constexpr u32 TransferRunSlack = 16;
char *TransferRuns(const u8 *bytes, u32 runs, char *w);
char *TransferRunsPortable(const u8 *bytes, u32 runs, char *w);

void WriteTransferFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites);
