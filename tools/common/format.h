// printf-style formatting into a std::string, for the tools' reports and the
// tests that spell them out.
#pragma once

#include <string>

#include <cstdint>

// At most 511 characters.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An address or raw word: "0x" and 8 upper-case hexadecimal digits (more for
// a value past 32 bits, such as the end of a range at the top of memory).
std::string Hex8(uint64_t v);
