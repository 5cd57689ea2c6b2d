// The 6-bit symbols of the text transfer file ALL.TXT. The converter fills
// its symbol table from this alphabet and encodes with it; every reader of a
// transfer file (blockcheck, the device's update agent, the tests' own codec)
// decodes with the same constant, and the host sender encodes with it.
//
// Three bytes b0 b1 b2 give v = b0 | b1 << 8 | b2 << 16 and four symbols,
// bits 0-5 first; a last group of two bytes gives three symbols (bits 0-15),
// of one byte two (bits 0-7). Nothing pads. Lines: "*" and the 6 symbols of
// the byte count (4 bytes, least significant first), "+" and up to 32 bytes
// each, "$FINISH"; each ended by CR.
#pragma once

#include "qln_types.h"

// 87 characters; only the first 64 are transfer symbols.
inline constexpr char qln_TransferAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&()*+,-./:;<=>?[\\]^_@";
inline constexpr u32 qln_TransferAlphabetLen = sizeof qln_TransferAlphabet - 1;
inline constexpr u32 qln_TransferSymbols = 64;
// Bytes on a full data line, and the symbols they take.
inline constexpr u32 qln_TransferRunBytes = 32;
inline constexpr u32 qln_TransferRunSymbols = 43;
inline constexpr char qln_TransferEnd[] = "$FINISH";

static_assert(qln_TransferAlphabetLen == 87);

// The value of a transfer symbol, or -1 for a character that is none.
constexpr int qlnTransferValue(char c)
{
    for (u32 i = 0; i < qln_TransferSymbols; ++i) {
        if (qln_TransferAlphabet[i] == c) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Why symbols do not decode; 0 when they do.
enum : u8 {
    QLN_SIXBIT_OK = 0,
    QLN_SIXBIT_NOT_SYMBOL = 1, // a character that is not a transfer symbol
    QLN_SIXBIT_LONE = 2,       // a last group of one symbol, which no byte count gives
    QLN_SIXBIT_EXCESS = 3,     // a short last group with bits beyond its bytes
};

struct t_qln_SixBit {
    u8 fault;  // QLN_SIXBIT_*
    u32 bytes; // bytes written to out
    u32 at;    // the symbol the fault is about
};

// Decodes n symbols into out, which takes 3 * ceil(n / 4) bytes. A group of
// k symbols gives k - 1 bytes (3 for 4), and the encoder leaves no set bit
// above them: a text that breaks that was not written by it.
constexpr t_qln_SixBit qlnDecodeSixBit(const char *sym, u32 n, u8 *out)
{
    t_qln_SixBit r{QLN_SIXBIT_OK, 0, 0};
    for (u32 g = 0; g < n; g += 4) {
        const u32 k = n - g < 4 ? n - g : 4;
        if (k == 1) {
            r.fault = QLN_SIXBIT_LONE;
            r.at = g;
            return r;
        }
        u32 v = 0;
        for (u32 j = 0; j < k; ++j) {
            const int s = qlnTransferValue(sym[g + j]);
            if (s < 0) {
                r.fault = QLN_SIXBIT_NOT_SYMBOL;
                r.at = g + j;
                return r;
            }
            v |= static_cast<u32>(s) << (6 * j);
        }
        const u32 bytes = k == 4 ? 3 : k - 1;
        if ((v >> (8 * bytes)) != 0) {
            r.fault = QLN_SIXBIT_EXCESS;
            r.at = g + k - 1;
            return r;
        }
        for (u32 j = 0; j < bytes; ++j) {
            out[r.bytes++] = static_cast<u8>(v >> (8 * j));
        }
    }
    return r;
}

// Encodes n bytes into out, which takes 4 * ceil(n / 3) symbols; returns
// how many it wrote. The inverse of qlnDecodeSixBit.
constexpr u32 qlnEncodeSixBit(const u8 *bytes, u32 n, char *out)
{
    u32 k = 0;
    for (u32 g = 0; g < n; g += 3) {
        const u32 m = n - g < 3 ? n - g : 3;
        u32 v = 0;
        for (u32 j = 0; j < m; ++j) {
            v |= u32{bytes[g + j]} << (8 * j);
        }
        for (u32 j = 0; j < (m == 3 ? 4 : m + 1); ++j) {
            out[k++] = qln_TransferAlphabet[(v >> (6 * j)) & 0x3Fu];
        }
    }
    return k;
}

namespace qln_transfer_checks
{
constexpr bool Decodes(const char *sym, u32 n, const char *bytes, u32 m)
{
    u8 out[8] = {};
    const t_qln_SixBit r = qlnDecodeSixBit(sym, n, out);
    if (r.fault != QLN_SIXBIT_OK || r.bytes != m) {
        return false;
    }
    for (u32 i = 0; i < m; ++i) {
        if (out[i] != static_cast<u8>(bytes[i])) {
            return false;
        }
    }
    return true;
}
static_assert(Decodes("X9sO", 4, "abc", 3));
static_assert(Decodes("#3", 2, "\xFF", 1));
static_assert(Decodes("##F", 3, "\xFF\xFF", 2));
static_assert(Decodes("240000", 6, "\x02\x01\x00\x00", 4));
static_assert(qlnTransferValue('$') == -1 && qlnTransferValue('#') == 63);
constexpr bool Encodes(const char *bytes, u32 n, const char *sym)
{
    u8 in[8] = {};
    char out[12] = {};
    for (u32 i = 0; i < n; ++i) {
        in[i] = static_cast<u8>(bytes[i]);
    }
    const u32 k = qlnEncodeSixBit(in, n, out);
    for (u32 i = 0; i < k; ++i) {
        if (out[i] != sym[i]) {
            return false;
        }
    }
    return sym[k] == '\0';
}
static_assert(Encodes("abc", 3, "X9sO") && Encodes("\xFF", 1, "#3") &&
              Encodes("\xFF\xFF", 2, "##F"));
static_assert(Encodes("\x02\x01\x00\x00", 4, "240000"));
} // namespace qln_transfer_checks
