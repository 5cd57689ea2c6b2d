#include "transfer.h"

#include <string.h>

#include <bit>

#if defined(__x86_64__)
#include <tmmintrin.h>
#define QLN_SIXBIT_SSSE3 1
#endif

#include "cpu.h"
#include "fileio.h"
#include "le.h"
#include "state.h"
#include "transfer_code.h"

namespace
{

constexpr u32 RunBytes = qln_TransferRunBytes;

// The two symbols of every 12 bits, bits 0-5 in the low byte: half of a
// group of three bytes, or a whole last group of one byte.
u16 SymbolPairs[4096];

// Four symbols, the pairs of the 12-bit fields from bit 0 of v, in their order.
[[gnu::always_inline]] inline u64 FourPairs(u64 v)
{
    return u64{SymbolPairs[v & 0xFFF]} | u64{SymbolPairs[(v >> 12) & 0xFFF]} << 16 |
           u64{SymbolPairs[(v >> 24) & 0xFFF]} << 32 | u64{SymbolPairs[(v >> 36) & 0xFFF]} << 48;
}

void PutSymbols(char *w, u64 symbols, u32 n)
{
    for (u32 i = 0; i < n; ++i) {
        w[i] = static_cast<char>(symbols >> (8 * i));
    }
}

#if QLN_SIXBIT_SSSE3

// The symbols of the groups in the 32-bit lanes (b0 | b1 << 8 | b2 << 16).
[[gnu::target("ssse3")]] inline __m128i LaneSymbols(__m128i groups)
{
    // Field k of each group (bits 6k to 6k + 5) to byte k of its lane.
    const __m128i six = _mm_set1_epi32(0x3F);
    __m128i idx = _mm_and_si128(groups, six);
    idx = _mm_or_si128(idx, _mm_and_si128(_mm_slli_epi32(groups, 2), _mm_slli_epi32(six, 8)));
    idx = _mm_or_si128(idx, _mm_and_si128(_mm_slli_epi32(groups, 4), _mm_slli_epi32(six, 16)));
    idx = _mm_or_si128(idx, _mm_and_si128(_mm_slli_epi32(groups, 6), _mm_slli_epi32(six, 24)));
    // The alphabet's ranges: 0-9 from '0', 10-35 from 'A', 36-61 from 'a',
    // then '!' and '#'.
    __m128i r = _mm_add_epi8(idx, _mm_set1_epi8('0'));
    r = _mm_add_epi8(
        r, _mm_and_si128(_mm_cmpgt_epi8(idx, _mm_set1_epi8(9)), _mm_set1_epi8('A' - 10 - '0')));
    r = _mm_add_epi8(r, _mm_and_si128(_mm_cmpgt_epi8(idx, _mm_set1_epi8(35)),
                                      _mm_set1_epi8('a' - 36 - ('A' - 10))));
    r = _mm_add_epi8(r, _mm_and_si128(_mm_cmpgt_epi8(idx, _mm_set1_epi8(61)),
                                      _mm_set1_epi8(static_cast<char>('!' - 62 - ('a' - 36)))));
    r = _mm_add_epi8(r, _mm_and_si128(_mm_cmpgt_epi8(idx, _mm_set1_epi8(62)),
                                      _mm_set1_epi8('#' - 63 - ('!' - 62))));
    return r;
}

// The 16 symbols of the 4 groups in the first 12 of 16 bytes.
[[gnu::target("ssse3")]] inline __m128i SixteenSymbols(__m128i v)
{
    return LaneSymbols(
        _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1)));
}

// Whole runs: 16 and 16 symbols from bytes 0 to 23, then from the last 16
// bytes of the run the groups of bytes 24 to 29 and the last one of bytes
// 30 and 31 (11 symbols; the 5 stored after them are overwritten by what
// follows, and are within TransferRunSlack).
[[gnu::target("ssse3")]] char *TransferRunsSsse3(const u8 *bytes, u32 runs, char *w)
{
    static_assert(RunBytes == 32 && qln_TransferRunSymbols == 43);
    const __m128i tail =
        _mm_setr_epi8(8, 9, 10, -1, 11, 12, 13, -1, 14, 15, -1, -1, -1, -1, -1, -1);
    for (u32 r = 0; r < runs; ++r, bytes += RunBytes) {
        *w++ = '+';
        const __m128i *in = reinterpret_cast<const __m128i *>(bytes);
        __m128i *out = reinterpret_cast<__m128i *>(w);
        _mm_storeu_si128(out, SixteenSymbols(_mm_loadu_si128(in)));
        _mm_storeu_si128(out + 1, SixteenSymbols(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i *>(bytes + 12))));
        _mm_storeu_si128(out + 2, LaneSymbols(_mm_shuffle_epi8(_mm_loadu_si128(in + 1), tail)));
        w += qln_TransferRunSymbols;
        *w++ = '\r';
    }
    return w;
}

static_assert(qln_TransferSymbols == 64 && qln_TransferAlphabet[9] == '9' &&
                  qln_TransferAlphabet[10] == 'A' && qln_TransferAlphabet[36] == 'a' &&
                  qln_TransferAlphabet[62] == '!' && qln_TransferAlphabet[63] == '#',
              "the ranges of LaneSymbols");

#endif

} // namespace

char SymbolTable[256];

void InitTransferTables()
{
    for (char &c : SymbolTable) {
        c = 0;
    }
    for (u32 i = 0; i < qln_TransferAlphabetLen; ++i) {
        SymbolTable[i] = qln_TransferAlphabet[i];
    }
    for (u32 v = 0; v < 4096; ++v) {
        SymbolPairs[v] = static_cast<u16>(static_cast<u8>(SymbolTable[v & 0x3F]) |
                                          static_cast<u8>(SymbolTable[v >> 6]) << 8);
    }
}

u32 EncodeSixBit(const u8 *bytes, u32 n, char *out)
{
    char *w = out;
    u32 i = 0;
    // Two groups from one 8-byte read, their 8 symbols in one store.
    for (; i + 8 <= n; i += 6, w += 8) {
        u64 v = 0;
        memcpy(&v, bytes + i, 8);
        if constexpr (std::endian::native != std::endian::little) {
            v = __builtin_bswap64(v);
        }
        const u64 symbols = FourPairs(v);
        if constexpr (std::endian::native == std::endian::little) {
            memcpy(w, &symbols, 8);
        } else {
            PutSymbols(w, symbols, 8);
        }
    }
    for (; i + 3 <= n; i += 3, w += 4) {
        PutSymbols(w, FourPairs(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16), 4);
    }
    // A last group of two bytes gives three symbols, of one byte two.
    if (n - i == 2) {
        PutSymbols(w, FourPairs(bytes[i] | bytes[i + 1] << 8), 3);
        w += 3;
    } else if (n - i == 1) {
        PutSymbols(w, FourPairs(bytes[i]), 2);
        w += 2;
    }
    return static_cast<u32>(w - out);
}

char *TransferRunsPortable(const u8 *bytes, u32 runs, char *w)
{
    for (u32 r = 0; r < runs; ++r, bytes += RunBytes) {
        *w++ = '+';
        w += EncodeSixBit(bytes, RunBytes, w);
        *w++ = '\r';
    }
    return w;
}

char *TransferRuns(const u8 *bytes, u32 runs, char *w)
{
#if QLN_SIXBIT_SSSE3
    if (HasSsse3()) {
        return TransferRunsSsse3(bytes, runs, w);
    }
#endif
    return TransferRunsPortable(bytes, runs, w);
}

void WriteTransferFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites)
{
    // "+", 43 symbols, CR
    constexpr u32 LineMax = 2 + qln_TransferRunSymbols;

    OutCreate(name, sites);
    u8 countBytes[4];
    PutLe32(countBytes, static_cast<u32>(count));
    char *w = OutReserve(LineMax);
    *w++ = '*';
    w += EncodeSixBit(countBytes, 4, w);
    *w++ = '\r';
    OutCommit(w);

    const u8 *bytes = MemoryImage + offset;
    const u32 n = count > 0 ? static_cast<u32>(count) : 0;
    for (u32 i = 0; i < n;) {
        w = OutReserve(OutLinesAtOnce * LineMax + TransferRunSlack);
        u32 runs = (n - i) / RunBytes;
        runs = runs < OutLinesAtOnce ? runs : OutLinesAtOnce;
        if (runs != 0) {
            w = TransferRuns(bytes + i, runs, w);
            i += runs * RunBytes;
        } else {
            // The last line, shorter than a run.
            *w++ = '+';
            w += EncodeSixBit(bytes + i, n - i, w);
            *w++ = '\r';
            i = n;
        }
        OutCommit(w);
    }
    OutText(qln_TransferEnd);
    OutText("\r");
    OutClose();
}
