// Intel HEX files as the tools read them (blockcheck's inputs and --stub,
// blocksim's flash): every line a well-formed record, strictly.
//
// Address records (02, 04) follow the format's convention: the base is the
// value of their 2 data bytes times 16 or 65536, and their offset field is
// ignored. blockpack's reader (converter/hexreader.h) adds that field to the
// base instead, so a file with anything but 0000 there places its data
// differently in blockpack; with 0000, as HEX writers make it, both agree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The lines of a text, split at CR, LF or CR LF, blanks and tabs trimmed.
std::vector<std::string> TextLines(std::span<const uint8_t> file);

// Printable ASCII, blanks, tabs, CR and LF only.
bool IsPrintableText(std::span<const uint8_t> file);

// Text whose first line that is not blank starts with ':'.
bool IsIntelHexText(std::span<const uint8_t> file);

// Bytes of an Intel HEX file at their addresses.
struct HexRun {
    uint32_t address;
    std::vector<uint8_t> bytes;
};

// Reads every line as a record (types 00 to 05; blank lines skipped, nothing
// read after the end-of-file record, which must be there). Returns the data
// as runs of contiguous bytes in address order; bytes given twice must agree.
// On a malformed file returns false and says where and why.
bool ParseIntelHex(const std::vector<uint8_t> &file, std::vector<HexRun> &runs, std::string &error);
