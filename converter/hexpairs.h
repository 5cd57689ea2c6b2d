// Hexadecimal digit pairs to bytes, the inner loop of the HEX reader: a
// portable table path, and on x86-64 an SSE2 path that takes 32 digits at a
// time. Both give the same bytes, sum and verdict for every input.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace hexpairs
{

// The half byte of each of 16 characters, and in valid the lanes of the
// characters that are hexadecimal digits (the half byte of any other is of
// no meaning).
[[gnu::always_inline]] inline __m128i Nibbles(const char *p, __m128i &valid)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    // '0'-'9' move to -128..-119, and with bit 5 set 'A'-'F' and 'a'-'f' to
    // -128..-123: one signed compare each tells the range.
    const __m128i digit =
        _mm_cmplt_epi8(_mm_add_epi8(c, _mm_set1_epi8(0x50)), _mm_set1_epi8(-128 + 10));
    const __m128i letter =
        _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(c, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x1F)),
                       _mm_set1_epi8(-128 + 6));
    valid = _mm_or_si128(digit, letter);
    // '0'-'9' are 0x30-0x39; 'A'-'F' and 'a'-'f' end in 1-6 and need 9 more.
    return _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)),
                        _mm_and_si128(letter, _mm_set1_epi8(9)));
}

// The bytes of 8 pairs of half bytes (first the high one) in each argument.
[[gnu::always_inline]] inline __m128i PackPairs(__m128i a, __m128i b)
{
    const __m128i low = _mm_set1_epi16(0xFF);
    // A lane holds the high half in its low byte and the low half above it.
    const __m128i ja = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(a, 4), _mm_srli_epi16(a, 8)), low);
    const __m128i jb = _mm_and_si128(_mm_or_si128(_mm_slli_epi16(b, 4), _mm_srli_epi16(b, 8)), low);
    return _mm_packus_epi16(ja, jb);
}

// Nibbles with the half byte 0 for a character that is no digit, its lane
// set in bad.
[[gnu::always_inline]] inline __m128i CheckedNibbles(const char *p, __m128i &bad)
{
    __m128i valid;
    const __m128i v = Nibbles(p, valid);
    bad = _mm_or_si128(bad, _mm_andnot_si128(valid, _mm_set1_epi8(-1)));
    return _mm_and_si128(v, valid);
}

// 0x00 then 0xFF: 16 bytes loaded from Beyond + 32 - k mark the lanes from
// k on (k <= 32).
alignas(16) inline constexpr u8 Beyond[64] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

[[gnu::always_inline]] inline __m128i BeyondLanes(u32 k)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(Beyond + 32 - k));
}

} // namespace hexpairs

// 32 characters to 16 bytes in a few vector steps instead of 16 table pairs;
// inline, as the reader calls it for every record.
[[gnu::always_inline]] inline PairRun DecodePairsSse2(const char *p, u32 n, u8 *out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i bad = zero;
    __m128i sums = zero;
    u32 i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i b = hexpairs::PackPairs(hexpairs::CheckedNibbles(p + 2 * i, bad),
                                              hexpairs::CheckedNibbles(p + 2 * i + 16, bad));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), b);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(b, zero));
    }
    if (i + 8 <= n) {
        const __m128i b = hexpairs::PackPairs(hexpairs::CheckedNibbles(p + 2 * i, bad), zero);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), b);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(b, zero));
        i += 8;
    }
    PairRun r{static_cast<u32>(_mm_cvtsi128_si32(sums)) +
                  static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8))),
              _mm_movemask_epi8(bad) != 0 ? NotDigit : 0};
    if (i != n) {
        const PairRun tail = DecodePairsPortable(p + 2 * i, n - i, out + i);
        r.sum += tail.sum;
        r.notDigit |= tail.notDigit;
    }
    return r;
}

// Characters a whole record of count data bytes has DecodeRecordSse2 read
// after its ':', at least those of the record itself.
constexpr u32 RecordReadChars(u32 count)
{
    return 32 * ((count + 5 + 15) / 16);
}

// The whole of a record after its ':', in one pass: the n = count + 5 pairs
// of count, offset, type, data and checksum into n bytes at out (16 bytes at
// a time: out has room for a multiple of 16). It reads RecordReadChars
// (count) characters at p, the record's and what follows it, and looks only
// at the record's. True when all its characters are digits and its bytes sum
// to 0 modulo 256, as the checksum makes them.
[[gnu::always_inline]] inline bool DecodeRecordSse2(const char *p, u32 n, u8 *out)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i valid = _mm_set1_epi8(-1);
    __m128i sums = zero;
    for (;; p += 32, out += 16, n -= 16) {
        __m128i va;
        __m128i vb = valid;
        const __m128i a = hexpairs::Nibbles(p, va);
        const __m128i b = n > 8 ? hexpairs::Nibbles(p + 16, vb) : zero;
        __m128i bytes = hexpairs::PackPairs(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
        if (n <= 16) {
            // The last step: lanes past the record pass and add nothing.
            va = _mm_or_si128(va, hexpairs::BeyondLanes(2 * n));
            if (n > 8) {
                vb = _mm_or_si128(vb, hexpairs::BeyondLanes(2 * n - 16));
            }
            bytes = _mm_andnot_si128(hexpairs::BeyondLanes(n), bytes);
            valid = _mm_and_si128(valid, _mm_and_si128(va, vb));
            sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
            break;
        }
        valid = _mm_and_si128(valid, _mm_and_si128(va, vb));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, zero));
    }
    const u32 sum = static_cast<u32>(_mm_cvtsi128_si32(sums)) +
                    static_cast<u32>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    return _mm_movemask_epi8(valid) == 0xFFFF && (sum & 0xFFu) == 0;
}

#endif

[[gnu::always_inline]] inline PairRun DecodePairs(const char *p, u32 n, u8 *out)
{
#if defined(__SSE2__)
    return DecodePairsSse2(p, n, out);
#else
    return DecodePairsPortable(p, n, out);
#endif
}
