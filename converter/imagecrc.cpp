#include "imagecrc.h"

#include "cpu.h"
#include "crc16_table.h"

#if defined(__x86_64__)
#include <wmmintrin.h>

namespace
{

// x^d modulo the checksum's polynomial x^16 + x^12 + x^5 + 1 (bit j: x^j).
constexpr u32 XPowMod(u32 d)
{
    u32 r = 1;
    for (u32 i = 0; i < d; ++i) {
        r <<= 1;
        if ((r & 0x10000u) != 0) {
            r ^= 0x11021u;
        }
    }
    return r;
}

// A polynomial as a reflected operand of the carry-less multiply: the
// coefficient of x^j at bit 63 - j.
constexpr u64 Reflected(u32 r)
{
    u64 v = 0;
    for (u32 j = 0; j < 16; ++j) {
        if (((r >> j) & 1u) != 0) {
            v |= u64{1} << (63 - j);
        }
    }
    return v;
}

// The checksum reads each byte from bit 0 up, so 16 bytes loaded as they lie
// are a polynomial of degree 127 with bit i of the register the coefficient
// of x^(127 - i): the low half A_H carries x^127..x^64, the high half A_L
// x^63..x^0. Folding A over the n bits that follow it is A_H x^(n+64) +
// A_L x^n, reduced: each half times x^(n+64) or x^n modulo the polynomial.
// The multiply of two reflected operands gives the product one place too
// low, so each constant is one power less. Products stay below 80 bits.
struct Fold {
    u64 high; // for A_H: x^(n + 63) mod P
    u64 low;  // for A_L: x^(n - 1) mod P
};
constexpr Fold By16{Reflected(XPowMod(128 + 63)), Reflected(XPowMod(128 - 1))};
constexpr Fold By64{Reflected(XPowMod(512 + 63)), Reflected(XPowMod(512 - 1))};

[[gnu::target("pclmul"), gnu::always_inline]] inline __m128i Folded(__m128i a, __m128i k)
{
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11));
}

[[gnu::always_inline]] inline __m128i Constants(const Fold &f)
{
    return _mm_set_epi64x(static_cast<long long>(f.low), static_cast<long long>(f.high));
}

[[gnu::always_inline]] inline __m128i Load(const u8 *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

} // namespace

[[gnu::target("pclmul")]] u16 ImageCrcClmul(const u8 *src, u32 size, u16 start)
{
    if (size < 64) {
        return crc16_blk_table(src, size, start);
    }
    const __m128i k64 = Constants(By64);
    const __m128i k16 = Constants(By16);
    // The checksum so far enters through the first two bytes.
    __m128i a0 = _mm_xor_si128(Load(src), _mm_cvtsi32_si128(start));
    __m128i a1 = Load(src + 16);
    __m128i a2 = Load(src + 32);
    __m128i a3 = Load(src + 48);
    src += 64;
    size -= 64;
    for (; size >= 64; src += 64, size -= 64) {
        a0 = _mm_xor_si128(Folded(a0, k64), Load(src));
        a1 = _mm_xor_si128(Folded(a1, k64), Load(src + 16));
        a2 = _mm_xor_si128(Folded(a2, k64), Load(src + 32));
        a3 = _mm_xor_si128(Folded(a3, k64), Load(src + 48));
    }
    __m128i a = _mm_xor_si128(Folded(a0, k16), a1);
    a = _mm_xor_si128(Folded(a, k16), a2);
    a = _mm_xor_si128(Folded(a, k16), a3);
    for (; size >= 16; src += 16, size -= 16) {
        a = _mm_xor_si128(Folded(a, k16), Load(src));
    }
    // 16 bytes with the same checksum as all read so far, from 0.
    alignas(16) u8 folded[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(folded), a);
    return crc16_blk_table(src, size, crc16_blk_table(folded, 16, 0));
}

u16 ImageCrc(const u8 *src, u32 size, u16 start)
{
    return HasPclmul() ? ImageCrcClmul(src, size, start) : crc16_blk_table(src, size, start);
}

#else

u16 ImageCrc(const u8 *src, u32 size, u16 start)
{
    return crc16_blk_table(src, size, start);
}

#endif
