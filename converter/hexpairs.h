// Hexadecimal digit pairs to bytes, the inner loop of the HEX reader: a
// portable table path, and on x86-64 an SSE2 path that takes 32 digits at a
// time. Both give the same bytes, sum and verdict for every input.
#pragma once

#include "qln_types.h"

// The digit of each character as the high and as the low half of a byte;
// NotDigit for a character that is not one, so that one OR over a record's
// bytes tells whether all its characters were digits.
inline constexpr u32 NotDigit = 0x100;
struct DigitTables {
    u16 high[256];
    u16 low[256];
};

inline constexpr DigitTables Digits = [] {
    DigitTables t{};
    for (u32 c = 0; c < 256; ++c) {
        const u32 d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : NotDigit;
        t.high[c] = static_cast<u16>(d == NotDigit ? d : d << 4);
        t.low[c] = static_cast<u16>(d);
    }
    return t;
}();

// The byte of the two characters at p, with NotDigit set when either is no digit.
inline u32 PairAt(const char *p)
{
    return Digits.high[static_cast<u8>(p[0])] | Digits.low[static_cast<u8>(p[1])];
}

// What decoding a run of pairs found: the sum of its bytes, and NotDigit
// when a character was no digit (such a character gives the half byte 0).
struct PairRun {
    u32 sum;
    u32 notDigit;
};

// Decodes the n pairs (2 n characters) at p into n bytes at out.
PairRun DecodePairsPortable(const char *p, u32 n, u8 *out);
#if defined(__SSE2__)
PairRun DecodePairsSse2(const char *p, u32 n, u8 *out);
#endif

inline PairRun DecodePairs(const char *p, u32 n, u8 *out)
{
#if defined(__SSE2__)
    return DecodePairsSse2(p, n, out);
#else
    return DecodePairsPortable(p, n, out);
#endif
}
