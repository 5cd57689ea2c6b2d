#include "transfer.h"

#include <string.h>

#include <bit>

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

    for (i32 i = 0; i < count;) {
        w = OutReserve(OutLinesAtOnce * LineMax);
        for (u32 lines = 0; lines < OutLinesAtOnce && i < count; ++lines, i += RunBytes) {
            u32 run = static_cast<u32>(count - i);
            if (run > RunBytes) {
                run = RunBytes;
            }
            *w++ = '+';
            w += EncodeSixBit(MemoryImage + offset + static_cast<u32>(i), run, w);
            *w++ = '\r';
        }
        OutCommit(w);
    }
    OutText(qln_TransferEnd);
    OutText("\r");
    OutClose();
}
