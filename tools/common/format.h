// printf-style formatting into a std::string, for the tools' reports and the
// tests that spell them out.
#pragma once

#include <string>

// At most 511 characters.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
