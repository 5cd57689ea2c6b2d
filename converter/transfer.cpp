#include "transfer.h"

#include "fileio.h"
#include "le.h"
#include "state.h"
#include "transfer_code.h"

namespace
{

constexpr u32 RunBytes = qln_TransferRunBytes;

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
}

u32 EncodeSixBit(const u8 *bytes, u32 n, char *out)
{
    u32 k = 0;
    u32 i = 0;
    for (; i + 3 <= n; i += 3) {
        const u32 v = bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16;
        out[k++] = SymbolTable[v & 0x3F];
        out[k++] = SymbolTable[(v >> 6) & 0x3F];
        out[k++] = SymbolTable[(v >> 12) & 0x3F];
        out[k++] = SymbolTable[(v >> 18) & 0x3F];
    }
    if (n - i == 2) {
        const u32 v = bytes[i] | bytes[i + 1] << 8;
        out[k++] = SymbolTable[v & 0x3F];
        out[k++] = SymbolTable[(v >> 6) & 0x3F];
        out[k++] = SymbolTable[(v >> 12) & 0x0F];
    } else if (n - i == 1) {
        out[k++] = SymbolTable[bytes[i] & 0x3F];
        out[k++] = SymbolTable[bytes[i] >> 6];
    }
    return k;
}

void WriteTransferFile(i32 count, u32 offset, const Text &name, const site::FileSites &sites)
{
    // "+", 43 symbols, CR
    char lineText[2 + 4 * ((RunBytes + 2) / 3)];

    OutCreate(name, sites);
    u8 countBytes[4];
    PutLe32(countBytes, static_cast<u32>(count));
    u32 n = 0;
    lineText[n++] = '*';
    n += EncodeSixBit(countBytes, 4, lineText + n);
    lineText[n++] = '\r';
    OutWrite(lineText, n);

    for (i32 i = 0; i < count; i += RunBytes) {
        u32 run = static_cast<u32>(count - i);
        if (run > RunBytes) {
            run = RunBytes;
        }
        n = 0;
        lineText[n++] = '+';
        n += EncodeSixBit(MemoryImage + offset + static_cast<u32>(i), run, lineText + n);
        lineText[n++] = '\r';
        OutWrite(lineText, n);
    }
    OutText(qln_TransferEnd);
    OutText("\r");
    OutClose();
}
