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
    if (n > 64) {
        memcpy(d, s, n);
    } else if (n >= 16) {
        // Whole 16-byte moves, the last one ending at the piece's end.
        for (u32 i = 0; i + 16 < n; i += 16) {
            memcpy(d + i, s + i, 16);
        }
        memcpy(d + n - 16, s + n - 16, 16);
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
