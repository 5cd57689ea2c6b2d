// Copies of short pieces in moves of a fixed size, without a call: the
// pieces of a trace line and the data of a record are short, most of a
// constant size, where a library call would cost more than the move.
#pragma once

#include <string.h>

#include "qln_types.h"

// n bytes from s to d; the moves overlap, and touch no byte outside the n.
[[gnu::always_inline]] inline void CopyShort(void *dest, const void *src, u32 n)
{
    char *d = static_cast<char *>(dest);
    const char *s = static_cast<const char *>(src);
    if (n >= 16 && n <= 64) {
        // The first and the last 16 bytes, and for more than 32 the 16
        // after the first and before the last.
        memcpy(d, s, 16);
        memcpy(d + n - 16, s + n - 16, 16);
        if (n > 32) {
            memcpy(d + 16, s + 16, 16);
            memcpy(d + n - 32, s + n - 32, 16);
        }
    } else if (n > 64) {
        memcpy(d, s, n);
    } else if (n >= 8) {
        memcpy(d, s, 8);
        memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        memcpy(d, s, 4);
        memcpy(d + n - 4, s + n - 4, 4);
    } else if (n >= 2) {
        memcpy(d, s, 2);
        memcpy(d + n - 2, s + n - 2, 2);
    } else if (n == 1) {
        *d = *s;
    }
}
