// Test support: the built programs as files: their bytes, and the value of
// a symbol in their ELF file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whole file; empty when it cannot be read.
std::vector<uint8_t> ReadBytes(const std::string &path);

// Value of a symbol in a 32-bit little-endian ELF file (Thumb functions have
// bit 0 set); 0 when the file or the symbol is missing.
uint32_t ElfSymbol(const std::string &elfPath, const std::string &name);
