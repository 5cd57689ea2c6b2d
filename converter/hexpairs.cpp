/*
 * Decodes by table lookup, four pairs a step and the rest singly, and gathers bad digits in one OR
 * instead of branching.
 */
#include "hexpairs.h"

PairRun DecodePairsPortable(const char *p, u32 n, u8 *out)
{
    u32 any = 0;
    u32 sum = 0;
    u32 i = 0;
    for (; i + 4 <= n; i += 4, p += 8) {
        const u32 b0 = PairAt(p);
        const u32 b1 = PairAt(p + 2);
        const u32 b2 = PairAt(p + 4);
        const u32 b3 = PairAt(p + 6);
        any |= b0 | b1 | b2 | b3;
        // The mask keeps NotDigit out of the sum: "G1" looks up as 0x101 and adds 1.
        sum += (b0 & 0xFFu) + (b1 & 0xFFu) + (b2 & 0xFFu) + (b3 & 0xFFu);
        out[i] = static_cast<u8>(b0);
        out[i + 1] = static_cast<u8>(b1);
        out[i + 2] = static_cast<u8>(b2);
        out[i + 3] = static_cast<u8>(b3);
    }
    for (; i < n; ++i, p += 2) {
        const u32 b = PairAt(p);
        any |= b;
        sum += b & 0xFFu;
        out[i] = static_cast<u8>(b);
    }
    // any also holds data bits; masking leaves 0 or NotDigit.
    return {sum, any & NotDigit};
}
