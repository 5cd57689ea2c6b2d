// Fixed-size texts of at most 255 characters and the text forms of numbers.
// Texts are UTF-8; a character is one UTF-8 sequence, and a byte that
// belongs to no sequence counts as a character of its own, so both builds
// count the characters of a path alike (Windows converts its UTF-16 names).
#pragma once

#include <string.h>

#include <bit>

#include "qln_types.h"

inline constexpr u32 TextMax = 255;              // characters
inline constexpr u32 TextBytesMax = 4 * TextMax; // a character takes at most 4 bytes

struct Text {
    char s[TextBytesMax + 1]; // always NUL-terminated
    u32 len;                  // bytes
};

// Length of a NUL-terminated text.
constexpr u32 TextLength(const char *s)
{
    u32 n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}

// A blank: space or tab.
constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Characters of the n bytes at s.
u32 TextChars(const char *s, u32 n);

// All operations cut their result at TextMax characters, never inside one.
void TextClear(Text &t);
void TextSet(Text &t, const char *s);
void TextAppend(Text &t, const char *s);
void TextAppendN(Text &t, const char *s, u32 n);
void TextAppendText(Text &t, const Text &s);

// True for a folder separator: '\', and '/' where the platform uses it too.
bool IsPathSeparator(char c);

// Of the n bytes of a path at s: the length of its folder part, up to and
// including the last separator (0 when there is none).
u32 FolderLength(const char *s, u32 n);
// Of the n bytes of a text at s: the length up to, not including, its last
// full stop (n when there is none).
u32 StemLength(const char *s, u32 n);

// Up to and including the last separator; empty when there is none.
Text FolderPart(const Text &path);
// After the last separator; the whole path when there is none.
Text NamePart(const Text &path);
// Up to, not including, the last full stop; the whole text when there is none.
Text StripExtension(const Text &text);

inline constexpr char HexDigits[] = "0123456789ABCDEF";

// For every byte, a prefix and the byte's two digits, each entry Width
// bytes (the rest zero), so that a writer copies an entry in one move.
template <u32 Width> struct ByteTexts {
    char entry[256][Width];
};

template <u32 Width> constexpr ByteTexts<Width> MakeByteTexts(const char *prefix)
{
    ByteTexts<Width> t{};
    for (u32 b = 0; b < 256; ++b) {
        u32 n = 0;
        for (const char *p = prefix; *p != '\0'; ++p) {
            t.entry[b][n++] = *p;
        }
        t.entry[b][n] = HexDigits[b >> 4];
        t.entry[b][n + 1] = HexDigits[b & 0xFu];
    }
    return t;
}

inline constexpr ByteTexts<2> HexPairs = MakeByteTexts<2>("");

// The last two digits of Hex8; no NUL.
constexpr void Hex2(u32 v, char out[2])
{
    out[0] = HexPairs.entry[v & 0xFFu][0];
    out[1] = HexPairs.entry[v & 0xFFu][1];
}

// The 8 digits of v as the bytes of a word, the first digit in the low
// byte: computed in a register, so that they go out in one store.
constexpr u64 HexWord(u32 v)
{
    // Nibble k of v to byte 7 - k: the most significant nibble comes first.
    u64 x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
    x = __builtin_bswap64(x);
    // '0' + nibble, and 7 more from 10 on ('A' follows '9' + 8).
    const u64 letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    return x + 0x3030303030303030ull + letters * 7;
}

// 8 upper-case hexadecimal digits, most significant first; no NUL.
inline void Hex8(u32 v, char out[8])
{
    const u64 w = HexWord(v);
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(out, &w, 8);
    } else {
        for (u32 i = 0; i < 8; ++i) {
            out[i] = static_cast<char>(w >> (8 * i));
        }
    }
}
// Unsigned decimal without leading zeros; returns the digit count (1..10); no NUL.
u32 Decimal(u32 v, char out[10]);
