#include "hexrows.h"

#include <string.h>

#include "cpu.h"
#include "text.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QLN_HEXROWS_SSSE3 1
#endif

namespace
{

// ",0xHH" and " HH" of every byte, padded: an entry is stored whole and the
// next one overwrites the padding. An include line's first literal is the
// entry from its second byte.
constexpr ByteTexts<8> IncludeLiterals = MakeByteTexts<8>(",0x");
constexpr ByteTexts<4> InfoBytes = MakeByteTexts<4>(" ");

// What each line format puts around its row: Start before it (the file's
// first line or another), End after its characters.
struct IncludeFormat {
    static constexpr u32 RowBytes = IncludeRowBytes;
    static constexpr u32 RowChars = IncludeRowChars;
    // ",\r\n", but not before the file's first line.
    [[gnu::always_inline]] static char *Start(char *out, bool firstLine)
    {
        if (!firstLine) {
            memcpy(out, ",\r\n", 3);
            out += 3;
        }
        return out;
    }
    [[gnu::always_inline]] static char *End(char *out)
    {
        return out;
    }
};

struct InfoFormat {
    static constexpr u32 RowBytes = InfoRowBytes;
    static constexpr u32 RowChars = InfoRowChars;
    [[gnu::always_inline]] static char *Start(char *out, bool firstLine)
    {
        memcpy(out, firstLine ? " DATA:" : "      ", 6);
        return out + 6;
    }
    // CR LF, which also overwrites the slack of a row writer.
    [[gnu::always_inline]] static char *End(char *out)
    {
        memcpy(out, "\r\n", 2);
        return out + 2;
    }
};
static_assert(IncludeLineChars == 3 + IncludeRowChars && InfoLineChars == 6 + InfoRowChars + 2);

// The lines around the rows, by a row writer of any path.
template <typename Format, typename Row>
[[gnu::always_inline]] inline char *PutLines(const u8 *bytes, u32 rows, bool first, char *out,
                                             Row row)
{
    for (u32 r = 0; r < rows; ++r, bytes += Format::RowBytes) {
        out = Format::Start(out, first && r == 0);
        row(bytes, out);
        out = Format::End(out + Format::RowChars);
    }
    return out;
}

[[gnu::always_inline]] inline void IncludeRowByTable(const u8 *bytes, char *out)
{
    memcpy(out, IncludeLiterals.entry[bytes[0]] + 1, 4);
#pragma GCC unroll 14
    for (u32 k = 1; k < IncludeRowBytes; ++k) {
        memcpy(out + 4 + 5 * (k - 1), IncludeLiterals.entry[bytes[k]], 8);
    }
}

[[gnu::always_inline]] inline void InfoRowByTable(const u8 *bytes, char *out)
{
#pragma GCC unroll 22
    for (u32 k = 0; k < InfoRowBytes; ++k) {
        memcpy(out + 3 * k, InfoBytes.entry[bytes[k]], 4);
    }
}

} // namespace

char *IncludeShortLine(const u8 *bytes, u32 n, bool first, char *out)
{
    out = IncludeFormat::Start(out, first);
    memcpy(out, IncludeLiterals.entry[bytes[0]] + 1, 4);
    out += 4;
    for (u32 k = 1; k < n; ++k, out += 5) {
        memcpy(out, IncludeLiterals.entry[bytes[k]], 8);
    }
    return out;
}

char *InfoShortLine(const u8 *bytes, u32 n, bool first, char *out)
{
    out = InfoFormat::Start(out, first);
    for (u32 k = 0; k < n; ++k, out += 3) {
        memcpy(out, InfoBytes.entry[bytes[k]], 4);
    }
    return out;
}

char *IncludeLinesPortable(const u8 *bytes, u32 rows, bool first, char *out)
{
    return PutLines<IncludeFormat>(bytes, rows, first, out, IncludeRowByTable);
}

char *InfoLinesPortable(const u8 *bytes, u32 rows, bool first, char *out)
{
    return PutLines<InfoFormat>(bytes, rows, first, out, InfoRowByTable);
}

#if QLN_HEXROWS_SSSE3

namespace
{

// What goes at one place of a row: a fixed character, or the high (half 0)
// or low (half 1) digit of one of its bytes.
struct Place {
    i32 byte; // -1: the fixed character
    u32 half;
    char fixed;
};

constexpr Place IncludePlace(u32 p)
{
    if (p >= IncludeRowChars) {
        return {-1, 0, 0};
    }
    const i32 k = static_cast<i32>(p / 5);
    switch (p % 5) {
    case 0:
        return {-1, 0, '0'};
    case 1:
        return {-1, 0, 'x'};
    case 2:
        return {k, 0, 0};
    case 3:
        return {k, 1, 0};
    default:
        return {-1, 0, ','};
    }
}

constexpr Place InfoPlace(u32 p)
{
    if (p >= InfoRowChars) {
        return {-1, 0, 0};
    }
    const i32 k = static_cast<i32>(p / 3);
    switch (p % 3) {
    case 0:
        return {-1, 0, ' '};
    case 1:
        return {k, 0, 0};
    default:
        return {k, 1, 0};
    }
}

// How a row is laid out 16 characters at a time. A source is the digits of
// 8 bytes of the row from byte base on, high and low digit of each byte
// side by side; each 16 characters take their digits from the sources by
// shuffle masks (0x80: none) and their fixed characters from fixed.
template <u32 Sources, u32 Chunks> struct RowPlan {
    u32 base[Sources];
    bool used[Chunks][Sources];
    alignas(16) u8 mask[Chunks][Sources][16];
    alignas(16) u8 fixed[Chunks][16];
};

template <u32 Sources, u32 Chunks, typename PlaceOf>
constexpr RowPlan<Sources, Chunks> MakePlan(const u32 (&base)[Sources], PlaceOf placeOf)
{
    RowPlan<Sources, Chunks> plan{};
    for (u32 s = 0; s < Sources; ++s) {
        plan.base[s] = base[s];
    }
    for (u32 c = 0; c < Chunks; ++c) {
        for (u32 i = 0; i < 16; ++i) {
            const Place place = placeOf(16 * c + i);
            for (u32 s = 0; s < Sources; ++s) {
                plan.mask[c][s][i] = 0x80;
            }
            if (place.byte < 0) {
                plan.fixed[c][i] = static_cast<u8>(place.fixed);
                continue;
            }
            const u32 k = static_cast<u32>(place.byte);
            u32 s = 0;
            while (!(base[s] <= k && k < base[s] + 8)) {
                ++s;
            }
            plan.mask[c][s][i] = static_cast<u8>(2 * (k - base[s]) + place.half);
            plan.used[c][s] = true;
        }
    }
    return plan;
}

constexpr u32 ChunksOf(u32 chars)
{
    return (chars + 15) / 16;
}

// 15 bytes: bytes 0 to 7, and 7 to 14; 22 bytes: 0 to 7, 8 to 15 and 14 to
// 21. Each load stays inside the row.
constexpr u32 IncludeBases[] = {0, 7};
constexpr u32 InfoBases[] = {0, 8, 14};
constexpr auto IncludePlan = MakePlan<2, ChunksOf(IncludeRowChars)>(IncludeBases, IncludePlace);
constexpr auto InfoPlan = MakePlan<3, ChunksOf(InfoRowChars)>(InfoBases, InfoPlace);
static_assert(16 * ChunksOf(IncludeRowChars) <= IncludeRowChars + RowSlack);
static_assert(16 * ChunksOf(InfoRowChars) <= InfoRowChars + RowSlack);

template <const auto &Plan, u32 Sources, u32 Chunks>
[[gnu::target("ssse3"), gnu::always_inline]] inline void RowSsse3(const u8 *bytes, char *out)
{
    const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B',
                                         'C', 'D', 'E', 'F');
    const __m128i nibble = _mm_set1_epi8(0x0F);
    __m128i source[Sources];
#pragma GCC unroll 3
    for (u32 s = 0; s < Sources; ++s) {
        const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(bytes + Plan.base[s]));
        const __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, nibble));
        source[s] = _mm_unpacklo_epi8(high, low);
    }
#pragma GCC unroll 5
    for (u32 c = 0; c < Chunks; ++c) {
        __m128i r = _mm_load_si128(reinterpret_cast<const __m128i *>(Plan.fixed[c]));
#pragma GCC unroll 3
        for (u32 s = 0; s < Sources; ++s) {
            if (Plan.used[c][s]) {
                const __m128i m =
                    _mm_load_si128(reinterpret_cast<const __m128i *>(Plan.mask[c][s]));
                r = _mm_or_si128(r, _mm_shuffle_epi8(source[s], m));
            }
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * c), r);
    }
}

struct IncludeRowSsse3 {
    [[gnu::target("ssse3")]] void operator()(const u8 *bytes, char *out) const
    {
        RowSsse3<IncludePlan, 2, ChunksOf(IncludeRowChars)>(bytes, out);
    }
};

struct InfoRowSsse3 {
    [[gnu::target("ssse3")]] void operator()(const u8 *bytes, char *out) const
    {
        RowSsse3<InfoPlan, 3, ChunksOf(InfoRowChars)>(bytes, out);
    }
};

#if QLN_HEXROWS_AVX2

// Two rows at once with AVX2, the first in the low 16 bytes of each
// register and the second in the high: the plan's masks and fixed
// characters serve both halves. The 16 characters of chunk c of each row
// come out in chunk[c].
template <const auto &Plan, u32 Sources, u32 Chunks>
[[gnu::target("avx2"), gnu::always_inline]] inline void
RowPairAvx2(const u8 *first, const u8 *second, __m256i (&chunk)[Chunks])
{
    const __m256i digits = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i source[Sources];
#pragma GCC unroll 3
    for (u32 s = 0; s < Sources; ++s) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadl_epi64(reinterpret_cast<const __m128i *>(first + Plan.base[s]))),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(second + Plan.base[s])), 1);
        const __m256i high =
            _mm256_shuffle_epi8(digits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
        const __m256i low = _mm256_shuffle_epi8(digits, _mm256_and_si256(v, nibble));
        source[s] = _mm256_unpacklo_epi8(high, low);
    }
#pragma GCC unroll 5
    for (u32 c = 0; c < Chunks; ++c) {
        __m256i r = _mm256_broadcastsi128_si256(
            _mm_load_si128(reinterpret_cast<const __m128i *>(Plan.fixed[c])));
#pragma GCC unroll 3
        for (u32 s = 0; s < Sources; ++s) {
            if (Plan.used[c][s]) {
                const __m256i m = _mm256_broadcastsi128_si256(
                    _mm_load_si128(reinterpret_cast<const __m128i *>(Plan.mask[c][s])));
                r = _mm256_or_si256(r, _mm256_shuffle_epi8(source[s], m));
            }
        }
        chunk[c] = r;
    }
}

// The chunks of one of the two rows (Half 0 or 1) at out.
template <u32 Half, u32 Chunks>
[[gnu::target("avx2"), gnu::always_inline]] inline void PutRowHalf(const __m256i (&chunk)[Chunks],
                                                                   char *out)
{
#pragma GCC unroll 5
    for (u32 c = 0; c < Chunks; ++c) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16 * c),
                         _mm256_extracti128_si256(chunk[c], Half));
    }
}

// The lines as PutLines lays them out, two rows a step; an odd last row by
// the SSSE3 row. Each row's characters are stored before the line text that
// follows them, which overwrites the row's slack.
template <typename Format, const auto &Plan, u32 Sources, typename LastRow>
[[gnu::target("avx2"), gnu::always_inline]] inline char *LinesAvx2(const u8 *bytes, u32 rows,
                                                                   bool first, char *out)
{
    constexpr u32 Chunks = ChunksOf(Format::RowChars);
    u32 r = 0;
    for (; r + 2 <= rows; r += 2, bytes += 2 * Format::RowBytes) {
        __m256i chunk[Chunks];
        RowPairAvx2<Plan, Sources, Chunks>(bytes, bytes + Format::RowBytes, chunk);
        out = Format::Start(out, first && r == 0);
        PutRowHalf<0>(chunk, out);
        out = Format::Start(Format::End(out + Format::RowChars), false);
        PutRowHalf<1>(chunk, out);
        out = Format::End(out + Format::RowChars);
    }
    return PutLines<Format>(bytes, rows - r, first && r == 0, out, LastRow{});
}

#endif

} // namespace

[[gnu::target("ssse3")]] char *IncludeLinesSsse3(const u8 *bytes, u32 rows, bool first, char *out)
{
    return PutLines<IncludeFormat>(bytes, rows, first, out, IncludeRowSsse3{});
}

[[gnu::target("ssse3")]] char *InfoLinesSsse3(const u8 *bytes, u32 rows, bool first, char *out)
{
    return PutLines<InfoFormat>(bytes, rows, first, out, InfoRowSsse3{});
}

#if QLN_HEXROWS_AVX2

[[gnu::target("avx2")]] char *IncludeLinesAvx2(const u8 *bytes, u32 rows, bool first, char *out)
{
    return LinesAvx2<IncludeFormat, IncludePlan, 2, IncludeRowSsse3>(bytes, rows, first, out);
}

[[gnu::target("avx2")]] char *InfoLinesAvx2(const u8 *bytes, u32 rows, bool first, char *out)
{
    return LinesAvx2<InfoFormat, InfoPlan, 3, InfoRowSsse3>(bytes, rows, first, out);
}

#endif

char *IncludeLines(const u8 *bytes, u32 rows, bool first, char *out)
{
#if QLN_HEXROWS_AVX2
    if (HasAvx2()) {
        return IncludeLinesAvx2(bytes, rows, first, out);
    }
#endif
    return HasSsse3() ? IncludeLinesSsse3(bytes, rows, first, out)
                      : IncludeLinesPortable(bytes, rows, first, out);
}

char *InfoLines(const u8 *bytes, u32 rows, bool first, char *out)
{
#if QLN_HEXROWS_AVX2
    if (HasAvx2()) {
        return InfoLinesAvx2(bytes, rows, first, out);
    }
#endif
    return HasSsse3() ? InfoLinesSsse3(bytes, rows, first, out)
                      : InfoLinesPortable(bytes, rows, first, out);
}

#else

char *IncludeLines(const u8 *bytes, u32 rows, bool first, char *out)
{
    return IncludeLinesPortable(bytes, rows, first, out);
}

char *InfoLines(const u8 *bytes, u32 rows, bool first, char *out)
{
    return InfoLinesPortable(bytes, rows, first, out);
}

#endif
