// Intel HEX reader: loads one file into the memory image with a console
// trace of its records. Every line that starts with ':' is decoded once,
// strictly (a malformed one stops the run naming the file and line); the
// record then acts on the state. Other lines are skipped. A record that lies
// whole in the piece read, with room behind it, is decoded in one vector
// pass from count to checksum; any other line, and any record that pass
// does not take, goes field by field into HexRecord, which names the fault.
//
// Address records: an 02 or 04 record takes its own offset field into the
// new base (offset + value * 16, value * 65536 + offset) and its value from
// its first two data bytes. The tools' reader (tools/common/intel_hex.h)
// follows the format's convention instead: the offset field is ignored and
// the record must hold 2 data bytes. Files with offset 0000 there, as every
// HEX writer makes them, load the same bytes in both.
#pragma once

#include "qln_types.h"
#include "state.h"
#include "text.h"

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

// Checks a line that starts with ':' (blanks already removed) and, when it
// is well formed, decodes it into rec: RecLen, RecOffset, RecType and the
// RecLen bytes of RecData.
HexCheck DecodeHexRecord(const char *line, u32 len, HexRecordState &rec);

// Text of a fault for the stop message, e.g. "checksum 12 does not match, expected 34".
void DescribeHexFault(const HexCheck &check, Text &out);

// Acts on a decoded record: updates the address base in rec, prints the
// trace (field: the record's data field as written in its line), appends
// the data to the memory image. True exactly for an end-of-file record.
bool ApplyHexRecord(HexRecordState &rec, const char *field);

// Loads base + ".HEX" of path under CurrentBlockType and closes the last block.
void LoadHexFile(const Text &path);
