#include "transfer.h"

#include <string.h>

#include "fileio.h"
#include "le.h"
#include "state.h"
#include "transfer_code.h"

namespace
{

constexpr u32 RunBytes = qln_TransferRunBytes;

// The two symbols of every 12 bits, bits 0-5 first: half of a group of
// three bytes, or a whole last group of one byte.
char SymbolPairs[4096][2];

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
        SymbolPairs[v][0] = SymbolTable[v & 0x3F];
        SymbolPairs[v][1] = SymbolTable[v >> 6];
    }
}

u32 EncodeSixBit(const u8 *bytes, u32 n, char *out)
{
    char *w = out;
    u32 i = 0;
    for (; i + 3 <= n; i += 3) {
        const u32 v = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16;
        memcpy(w, SymbolPairs[v & 0xFFF], 2);
        memcpy(w + 2, SymbolPairs[v >> 12], 2);
        w += 4;
    }
    if (n - i == 2) {
        const u32 v = bytes[i] | bytes[i + 1] << 8;
        memcpy(w, SymbolPairs[v & 0xFFF], 2);
        w[2] = SymbolTable[v >> 12];
        w += 3;
    } else if (n - i == 1) {
        memcpy(w, SymbolPairs[bytes[i]], 2);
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

    for (i32 i = 0; i < count; i += RunBytes) {
        u32 run = static_cast<u32>(count - i);
        if (run > RunBytes) {
            run = RunBytes;
        }
        w = OutReserve(LineMax);
        *w++ = '+';
        w += EncodeSixBit(MemoryImage + offset + static_cast<u32>(i), run, w);
        *w++ = '\r';
        OutCommit(w);
    }
    OutText(qln_TransferEnd);
    OutText("\r");
    OutClose();
}
