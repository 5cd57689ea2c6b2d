// The text transfer file ALL.TXT as the tools read it: its kind told by its
// content, and the bytes of ALL.BLK it carries, decoded with the symbols of
// common/transfer_code.h. blockcheck checks it, blocksim boots it and
// blocksend sends it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Printable text whose last line that is not blank is "$FINISH".
bool IsTransferText(std::span<const uint8_t> file);

// The bytes of a transfer file: a count line, full data lines of 32 bytes
// and one shorter last one, "$FINISH" and nothing after it; lines end with
// CR (as written), LF or CR LF. On a malformed file returns false and says
// why, with the line. With lines, also its lines without their ends.
bool DecodeTransferText(std::span<const uint8_t> text, std::vector<uint8_t> &bytes,
                        std::string &error, std::vector<std::string> *lines = nullptr);
