// A bounded text under construction, for the rules' messages: the same words
// in every program that reports a rule, whatever its output. Freestanding:
// no allocation, no library; a text that would pass its room is cut.
#pragma once

#include "qln_types.h"

struct t_qln_Text {
    char *s; // room of cap bytes, NUL-terminated after len
    u32 cap; // at least 1
    u32 len;
};

constexpr t_qln_Text qlnText(char *room, u32 cap)
{
    room[0] = '\0';
    return {room, cap, 0};
}

constexpr void qlnPutChar(t_qln_Text &t, char c)
{
    if (t.len + 1 < t.cap) {
        t.s[t.len++] = c;
        t.s[t.len] = '\0';
    }
}

constexpr void qlnPut(t_qln_Text &t, const char *text)
{
    for (; *text != '\0'; ++text) {
        qlnPutChar(t, *text);
    }
}

// Eight upper-case hexadecimal digits, most significant first ("0800ABCD").
constexpr void qlnPutHex8(t_qln_Text &t, u32 v)
{
    for (int shift = 28; shift >= 0; shift -= 4) {
        qlnPutChar(t, "0123456789ABCDEF"[(v >> shift) & 0xFu]);
    }
}

// Four upper-case hexadecimal digits of the low 16 bits ("15AE").
constexpr void qlnPutHex4(t_qln_Text &t, u32 v)
{
    for (int shift = 12; shift >= 0; shift -= 4) {
        qlnPutChar(t, "0123456789ABCDEF"[(v >> shift) & 0xFu]);
    }
}

// An address as the tools print it: "0x0800ABCD".
constexpr void qlnPutAddr(t_qln_Text &t, u32 v)
{
    qlnPut(t, "0x");
    qlnPutHex8(t, v);
}

// Unsigned decimal, no leading zeros.
constexpr void qlnPutDec(t_qln_Text &t, u32 v)
{
    char d[10] = {};
    int n = 0;
    do {
        d[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) {
        qlnPutChar(t, d[--n]);
    }
}
