// Intel HEX reader: loads one file into the memory image with a console
// trace of its records. Every line that starts with ':' must be a
// well-formed record; other lines are skipped.
#pragma once

#include "qln_types.h"
#include "text.h"

// The unread rest of a line.
struct HexText {
    const char *p;
    u32 len;
};

enum class HexFault : u8 {
    None,
    TooShort,      // fewer than 11 characters
    OddLength,     // odd number of characters after ':'
    NotHex,        // a character that is not a hexadecimal digit
    CountMismatch, // byte count does not match the line's length
    Checksum,      // record checksum does not match
    TooLong,       // longer than any record can be
};

struct HexCheck {
    HexFault fault;
    u32 column;  // 1-based column of the bad character (NotHex)
    u8 stored;   // checksum field (Checksum)
    u8 expected; // checksum the record needs (Checksum)
};

// Longest line kept: a record of 255 data bytes has 521 characters.
inline constexpr u32 HexLineMax = 1024;

// Checks a line that starts with ':' (blanks already removed).
HexCheck CheckHexRecord(const char *line, u32 len);

// Text of a fault for the stop message, e.g. "checksum 12 does not match, expected 34".
void DescribeHexFault(const HexCheck &check, Text &out);

// Value of the first n (at most 4) hexadecimal characters, removed from text.
u32 TakeHexField(HexText &text, u32 n);

// Acts on one checked line: updates HexRecord, prints the trace, appends data.
// True exactly for an end-of-file record.
bool ParseHexLine(const char *line, u32 len);

// Loads base + ".HEX" of path under CurrentBlockType and closes the last block.
void LoadHexFile(const Text &path);
