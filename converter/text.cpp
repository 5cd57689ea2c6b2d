/*
 * Builds fixed-size texts and cuts paths into parts. All appended bytes go through TextAppendN,
 * which counts characters, stops at the limits and writes the closing NUL. A Text must be cleared
 * or set before the first append, because appending reads its len.
 */
#include "text.h"

#include "platform.h"

void TextClear(Text &t)
{
    t.len = 0;
    t.s[0] = '\0';
}

namespace
{

// Whether byte b starts a character; expect holds the continuation bytes the
// sequence before it still lacks, and is updated.
u32 StartsCharacter(u8 b, u32 &expect)
{
    if (expect > 0 && (b & 0xC0u) == 0x80u) {
        --expect;
        return 0;
    }
    // 0xE2 sets expect to 2, so 0x82 and 0xAC after it return 0 and the three bytes count once. A
    // stray continuation byte sets 0 and counts by itself.
    expect = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 && b < 0xF0 ? 2 : b >= 0xC0 && b < 0xE0 ? 1 : 0;
    return 1;
}

} // namespace

u32 TextChars(const char *s, u32 n)
{
    u32 expect = 0;
    u32 chars = 0;
    for (u32 i = 0; i < n; ++i) {
        chars += StartsCharacter(static_cast<u8>(s[i]), expect);
    }
    return chars;
}

void TextAppendN(Text &t, const char *s, u32 n)
{
    u32 expect = 0;
    u32 chars = 0;
    // Only bytes are stored, so the characters are recounted; expect carries on into the new
    // bytes, and a sequence split over two appends counts once.
    for (u32 i = 0; i < t.len; ++i) {
        chars += StartsCharacter(static_cast<u8>(t.s[i]), expect);
    }
    for (u32 i = 0; i < n && s[i] != '\0' && t.len < TextBytesMax; ++i) {
        const u32 starts = StartsCharacter(static_cast<u8>(s[i]), expect);
        // Continuation bytes still pass at the limit, which completes the 255th character.
        if (starts != 0 && chars == TextMax) {
            break;
        }
        chars += starts;
        t.s[t.len++] = s[i];
    }
    t.s[t.len] = '\0';
}

void TextAppend(Text &t, const char *s)
{
    TextAppendN(t, s, TextLength(s));
}

void TextAppendText(Text &t, const Text &s)
{
    TextAppendN(t, s.s, s.len);
}

void TextSet(Text &t, const char *s)
{
    TextClear(t);
    TextAppend(t, s);
}

bool IsPathSeparator(char c)
{
    return c == '\\' || (plat::SlashSeparates && c == '/');
}

u32 FolderLength(const char *s, u32 n)
{
    u32 folder = 0;
    for (u32 i = 0; i < n; ++i) {
        if (IsPathSeparator(s[i])) {
            folder = i + 1;
        }
    }
    return folder;
}

u32 StemLength(const char *s, u32 n)
{
    u32 stem = n;
    for (u32 i = 0; i < n; ++i) {
        if (s[i] == '.') {
            stem = i;
        }
    }
    return stem;
}

Text FolderPart(const Text &path)
{
    Text t;
    TextClear(t);
    TextAppendN(t, path.s, FolderLength(path.s, path.len));
    return t;
}

Text NamePart(const Text &path)
{
    Text t;
    TextClear(t);
    const u32 n = FolderLength(path.s, path.len);
    TextAppendN(t, path.s + n, path.len - n);
    return t;
}

Text StripExtension(const Text &text)
{
    Text t;
    TextClear(t);
    TextAppendN(t, text.s, StemLength(text.s, text.len));
    return t;
}

u32 Decimal(u32 v, char out[10])
{
    char rev[10];
    u32 n = 0;
    // Tests after the first digit, so that 0 gives "0" and not an empty result.
    do {
        rev[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (u32 i = 0; i < n; ++i) {
        out[i] = rev[n - 1 - i];
    }
    return n;
}
