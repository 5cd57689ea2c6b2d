// printf-style formatting into a std::string, for the tools' reports and the
// tests that spell them out, and the sentences of the image rules (common/)
// as strings.
#pragma once

#include <string>

#include <cstdint>

#include "qln_text.h"

// At most 511 characters.
std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));

// An address or raw word: "0x" and 8 upper-case hexadecimal digits (more for
// a value past 32 bits, such as the end of a range at the top of memory).
std::string Hex8(uint64_t v);

// What put writes into a bounded text (at most 511 characters), such as
// RuleText([&](t_qln_Text &t) { qlnPutStackFault(t, fault, sp); }).
template <class Put> std::string RuleText(Put put)
{
    char room[512];
    t_qln_Text t = qlnText(room, sizeof room);
    put(t);
    return std::string(t.s, t.len);
}
