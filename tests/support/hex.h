// Test support: Intel HEX text, CR LF line ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One record: data (or another type) at a 16-bit offset.
std::string HexRecordLine(unsigned offset, const std::string &data, unsigned type = 0);
// An extended linear address record: the upper 16 bits of what follows.
std::string HexLinearBase(unsigned upper);
// A whole file of bytes placed at address: extended linear address records
// where needed, data records of up to 16 bytes, the end-of-file record.
std::string HexFileOf(uint32_t address, const std::vector<uint8_t> &bytes);
